#include "tradefiles/decode.h"
