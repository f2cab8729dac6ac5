// The exports every library carries (the drivers, lxports), compiled into each.
#include "common/status.h"
#include "lx_sensor_types.h"

extern "C" LX_SHARED_API const char* LXStatusText(int32_t status) { return lx::StatusText(status); }
