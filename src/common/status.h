// Why an exchange or a call failed, in one type for both libraries: the
// links, the sensor objects and the C interface's last error all use it.
#pragma once

#include <cstdint>

#include "lx_sensor_types.h"

namespace lx {

enum class Status : std::int32_t {
    Ok = LX_OK,
    Timeout = LX_TIMEOUT,
    Checksum = LX_CHECKSUM,
    WrongReply = LX_WRONG_REPLY,
    Busy = LX_BUSY,
    Oversized = LX_OVERSIZED,
    DeviceException = LX_DEVICE_EXCEPTION,
    LineGone = LX_LINE_GONE,
    Cancelled = LX_CANCELLED,
    NoSensor = LX_NO_SENSOR,
    BadArgument = LX_BAD_ARGUMENT,
    NoMemory = LX_NO_MEMORY,
    PortMissing = LX_PORT_MISSING,
    PortBusy = LX_PORT_BUSY,
    PortFailed = LX_PORT_FAILED,
    NotFound = LX_NOT_FOUND,
    OtherSensor = LX_OTHER_SENSOR,
    File = LX_FILE,
};

// One line of text for `status`; "unknown status" for a value outside the
// enumeration. Never null.
const char* StatusText(std::int32_t status);
inline const char* StatusText(Status status) { return StatusText(static_cast<std::int32_t>(status)); }

// What one exchange with the device gives: a status and, when it is Ok, the
// number of payload or data bytes received.
struct Result {
    Status status = Status::Ok;
    std::int32_t length = 0;

    static constexpr Result Received(std::int32_t bytes) { return Result{Status::Ok, bytes}; }
    static constexpr Result Failed(Status why) { return Result{why, 0}; }
    constexpr bool Ok() const { return status == Status::Ok; }
};

}  // namespace lx
