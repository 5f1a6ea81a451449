#include "matching/workbook.h"
