#include "tradefiles/fixed_width.h"
