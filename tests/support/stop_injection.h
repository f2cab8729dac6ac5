// The ways a test stops a running call: the host's read or write function
// fails for good (the line is gone), or the host cancels the call 100 ms in.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

#include "fake_line.h"
#include "virtual_clock.h"

namespace lxtest {

enum class Stop { ReadFails, WriteFails, CancelAfter100Ms };

constexpr Stop kEveryStop[] = {Stop::ReadFails, Stop::WriteFails, Stop::CancelAfter100Ms};

// The part of a test's name that says how the call is stopped.
inline const char* StopName(Stop stop) {
    switch (stop) {
        case Stop::ReadFails:
            return "read_fails";
        case Stop::WriteFails:
            return "write_fails";
        case Stop::CancelAfter100Ms:
            break;
    }
    return "cancel";
}

// Makes `line` fail from now on, or has `cancel` called once the clock has
// moved 100 ms on from now.
inline void ArmStop(Stop stop, FakeLine& line, VirtualClock& clock, std::function<void()> cancel) {
    switch (stop) {
        case Stop::ReadFails:
            line.ForceReadResults(std::deque<std::int64_t>(100000, -1));
            break;
        case Stop::WriteFails:
            line.FailWrites();
            break;
        case Stop::CancelAfter100Ms:
            clock.OnAdvance([cancel = std::move(cancel), at = clock.Now() + 100](std::uint64_t now) {
                if (now >= at) cancel();
            });
            break;
    }
}

}  // namespace lxtest
