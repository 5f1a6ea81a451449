#include "app/export_job.h"
