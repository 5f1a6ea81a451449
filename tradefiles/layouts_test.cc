#include "tradefiles/layouts.h"
