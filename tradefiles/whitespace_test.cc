#include "tradefiles/whitespace.h"
