#include "tradefiles/text_table.h"
