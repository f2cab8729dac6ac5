// Why an operation of the layer failed, in the drivers' error model (an
// LXStatus) and in words a person can act on; and how many times a failed
// call is made again.
#pragma once

#include <cstdint>
#include <string>

#include "lx_sensor_types.h"

namespace lxstation {

struct Failure {
    std::int32_t status = LX_OK;   // an LXStatus
    std::string reason;            // "no reply (3 requests in 20.0 s)"
    bool nothingAnswered = false;  // not one byte came back during the attempts

    // The status's one-line description (LXStatusText).
    const char* StatusText() const;
};

// What a failed driver call comes to, from the driver's last error and what
// the line saw during the call: "no reply (3 requests in 20.0 s)",
// "replies failed their checksum (10 requests in 1.2 s)", "the device stayed
// busy (...)", or for a line gone `lineFailure` (Line::FailureSentence).
std::string ReasonText(std::int32_t status, int requests, std::uint64_t elapsedMs, std::uint64_t bytesReceived,
                       const std::string& lineFailure);

// A failed call of this status is made again as a whole: not a line gone
// (reconnecting is for that), a cancel, or a refused argument.
bool Retriable(std::int32_t status);

// The retry policy: a failed spectrum (or start-up query) is made again up
// to `retries` times, each failure reported as a retry event.
constexpr int DEFAULT_RETRIES = 3;
constexpr int MAX_RETRIES = 100;

}  // namespace lxstation
