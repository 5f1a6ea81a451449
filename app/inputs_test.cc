#include "app/inputs.h"
