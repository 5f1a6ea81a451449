#include "matching/export_rows.h"
