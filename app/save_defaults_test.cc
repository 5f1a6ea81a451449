#include "app/save_defaults.h"
