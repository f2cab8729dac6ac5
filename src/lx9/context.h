// Everything the LX9 library keeps between calls, in one place: the link
// (host functions, TxBuffer, RxBuffer, RxCount) and the current sensor object.
// The C exports work on DefaultContext().
#pragma once

#include <memory>

#include "lx9/link.h"
#include "lx9/sensor.h"

namespace lx9 {

struct Context {
    Link link;
    std::unique_ptr<Sensor> CurrentSensor;

    // Back to the state at load (used by tests between cases).
    void Reset() {
        CurrentSensor.reset();
        link.Reset();
    }
};

Context& DefaultContext();

}  // namespace lx9
