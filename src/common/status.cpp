#include "common/status.h"

namespace lx {

const char* StatusText(std::int32_t status) {
    switch (static_cast<Status>(status)) {
        case Status::Ok:
            return "ok";
        case Status::Timeout:
            return "no reply within the time limit";
        case Status::Checksum:
            return "reply failed its checksum";
        case Status::WrongReply:
            return "reply to another command or from another address";
        case Status::Busy:
            return "device busy";
        case Status::Oversized:
            return "reply longer than the receive buffer";
        case Status::DeviceException:
            return "device answered with an exception";
        case Status::LineGone:
            return "serial line gone or not registered";
        case Status::Cancelled:
            return "cancelled";
        case Status::NoSensor:
            return "no sensor object: initialise first";
        case Status::BadArgument:
            return "bad argument";
    }
    return "unknown status";
}

}  // namespace lx
