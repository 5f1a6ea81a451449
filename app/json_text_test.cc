#include "app/json_text.h"
