#include "tradefiles/readers.h"
