/*
 * Turns a driver status, plus the request count, time and bytes a line saw during a call, into one
 * reason sentence. It also sorts statuses into those worth calling again and those not.
 */
#include "station/failure.h"

#include <cstdio>

#include "common/status.h"

namespace lxstation {

const char* Failure::StatusText() const { return lx::StatusText(status); }

std::string ReasonText(std::int32_t status, int requests, std::uint64_t elapsedMs, std::uint64_t bytesReceived,
                       const std::string& lineFailure) {
    std::string what;
    // The status is cast to LXStatus so each known value picks its own wording. Any other value
    // falls to default and takes the library's status text.
    switch (static_cast<LXStatus>(status)) {
        case LX_TIMEOUT:
            // A timeout with zero bytes received reads "no reply". With any bytes at all it reads
            // "no complete reply".
            what = bytesReceived == 0 ? "no reply" : "no complete reply";
            break;
        case LX_CHECKSUM:
            what = "replies failed their checksum";
            break;
        case LX_WRONG_REPLY:
            what = "replies to another request or from another address";
            break;
        case LX_BUSY:
            what = "the device stayed busy";
            break;
        case LX_OVERSIZED:
            what = "a reply announced more bytes than a reply holds";
            break;
        case LX_DEVICE_EXCEPTION:
            what = "the device answered with an exception";
            break;
        case LX_LINE_GONE:
            // A line gone and a cancel return early without the counts suffix. The line's own
            // sentence is used whenever it is non-empty.
            return lineFailure.empty() ? std::string("the line is gone") : lineFailure;
        case LX_CANCELLED:
            return "cancelled";
        case LX_OK:
            what = "a short spectrum";
            break;
        default:
            what = lx::StatusText(status);
            break;
    }
    char counts[80];
    // For example, requests 3 and elapsedMs 20000 give " (3 requests in 20.0 s)", while requests 1
    // drops the plural "s". snprintf cuts the text at the 80-byte buffer.
    std::snprintf(counts, sizeof counts, " (%d request%s in %.1f s)", requests, requests == 1 ? "" : "s",
                  static_cast<double>(elapsedMs) / 1000.0);
    return what + counts;
}

bool Retriable(std::int32_t status) {
    // Every status other than these four counts as retriable, LX_OK and unknown values included.
    return status != LX_LINE_GONE && status != LX_CANCELLED && status != LX_BAD_ARGUMENT && status != LX_NO_SENSOR;
}

}  // namespace lxstation
