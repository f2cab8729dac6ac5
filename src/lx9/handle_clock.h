// The clock a handle paces itself with, for programs built with the driver's
// static library (the acquisition layer's tests run its time-outs on a
// virtual clock). Not exported from the shared library.
#pragma once

#include "common/clock.h"
#include "lx9lib.h"

namespace lx9 {

// `clock` from now on (null: the real one again). Call while no call runs
// on the handle; a null handle is ignored.
void UseHandleClock(LX9Sensor* sensor, lx::Clock* clock);

}  // namespace lx9
