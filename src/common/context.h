// Everything one library keeps between calls, in one place: the link (host
// functions, TxBuffer, RxBuffer, RxCount), the current sensor object and why
// the last call failed. The module-wide exports work on the library's
// DefaultContext(), each handle on a context of its own.
#pragma once

#include <memory>

#include "common/status.h"

namespace lx {

template <class LinkType, class SensorType>
struct Context {
    using Link = LinkType;
    using Sensor = SensorType;

    Link link;
    std::unique_ptr<Sensor> CurrentSensor;
    // The status of the last call that can fail (Ok after one that succeeded).
    Status lastError = Status::Ok;

    // Back to the state at load (used by tests between cases).
    void Reset() {
        CurrentSensor.reset();
        link.Reset();
        lastError = Status::Ok;
    }
};

}  // namespace lx
