#include "matching/value_parsers.h"
