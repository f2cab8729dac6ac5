// The platform layer the libraries pace themselves with: a millisecond pause
// and a monotonic millisecond tick. The libraries use SteadyClock(); tests
// replace it with a virtual clock.
#pragma once

#include <cstdint>

namespace lx {

class Clock {
public:
    virtual ~Clock() = default;
    // Pauses the calling thread for at least `ms` milliseconds.
    virtual void SleepMs(std::uint32_t ms) = 0;
    // Milliseconds since an arbitrary start; never decreases.
    virtual std::uint64_t TickMs() = 0;
};

// The real clock, on the standard library's steady clock.
Clock& SteadyClock();

}  // namespace lx
