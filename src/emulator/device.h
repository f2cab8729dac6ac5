// What an emulated sensor is to the transport: bytes in, replies out, each
// reply with the time it may start after the request that caused it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lxsim {

using Bytes = std::vector<std::uint8_t>;

// One request the device recognised (or one frame it threw away).
struct Exchange {
    std::string summary;        // one short line for the log
    Bytes reply;                // empty: the device stays silent
    std::uint32_t delayMs = 0;  // from the request's arrival to the reply's first byte
    bool spectrum = false;      // the reply carries a spectrum
};

class Device {
public:
    virtual ~Device() = default;
    // Takes bytes as they arrive at `nowMs` (any monotonic millisecond count)
    // and returns what each complete request asks for, in order.
    virtual std::vector<Exchange> Receive(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) = 0;
    // Forgets a half-received request (the line was dropped); settings stay.
    virtual void ResetLine() = 0;
};

}  // namespace lxsim
