#include "app/ui_services.h"
