#include "app/json_viewer.h"
