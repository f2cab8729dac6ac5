// Waiting for a port that went away to come back with the same sensor: the
// schedule of tries and what ends the wait, apart from the port itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/clock.h"
#include "station/identity.h"

namespace lxstation {

// What one try at the port came to: whether it opened and its sensor
// answered the queries, and then who it is.
struct ReturnAttempt {
    bool answered = false;
    SensorIdentity identity;
};

// The time the wait runs on; tests hand in a virtual one.
class WaitClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~WaitClock() = default;
    virtual TimePoint Now() = 0;
    // Returns at `until`, or a little earlier when a signal arrives.
    virtual void SleepUntil(TimePoint until) = 0;
};
// The steady clock and real sleeps.
WaitClock& SystemWaitClock();

// The wait on the layer's millisecond clock (real, or a test's virtual one).
class TickWaitClock final : public WaitClock {
public:
    explicit TickWaitClock(lx::Clock& clock) : clock_(clock) {}
    TimePoint Now() override { return TimePoint(std::chrono::milliseconds(clock_.TickMs())); }
    void SleepUntil(TimePoint until) override {
        const TimePoint now = Now();
        if (until > now)
            clock_.SleepMs(
                static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()));
    }

private:
    lx::Clock& clock_;
};

struct ReconnectPolicy {
    std::chrono::milliseconds poll{200};       // from the start of one try to the next
    std::chrono::milliseconds timeout{60000};  // no try starts later than this after the wait began
};

enum class ReturnOutcome { Back, TimedOut, OtherSensor, Interrupted };

struct ReturnResult {
    ReturnOutcome outcome = ReturnOutcome::TimedOut;
    SensorIdentity found;  // who answered (Back, OtherSensor)
    int attempts = 0;
};

// Calls `attempt` at once and then every policy.poll (a try that takes
// longer is followed by the next at once) until one answers: Back when it is
// `expected`, OtherSensor when it is not. TimedOut when the next try would
// start more than policy.timeout after the call; Interrupted as soon as
// `interrupted` says so, which is asked before every try and at least every
// 20 ms of waiting. Never waits longer than policy.timeout plus one try.
ReturnResult AwaitReturn(const std::function<ReturnAttempt()>& attempt, const SensorIdentity& expected,
                         const ReconnectPolicy& policy, WaitClock& clock, const std::function<bool()>& interrupted);

}  // namespace lxstation
