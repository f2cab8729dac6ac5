/*
 * Waits for a sensor to return by calling `attempt` on a fixed poll schedule until it answers, the
 * timeout passes or `interrupted` turns true. Time comes through WaitClock, which SystemWaitClock
 * backs with steady_clock. Sleeps are cut into slices of at most kLookEvery, so an interruption is
 * seen within about 20 ms.
 */
#include "station/reconnect.h"

#include <algorithm>
#include <thread>

namespace lxstation {
namespace {

// Longest sleep between two looks at `interrupted`.
constexpr std::chrono::milliseconds kLookEvery{20};

class SteadyWaitClock final : public WaitClock {
public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void SleepUntil(TimePoint until) override { std::this_thread::sleep_until(until); }
};

}  // namespace

WaitClock& SystemWaitClock() {
    // One shared clock, built on the first call.
    static SteadyWaitClock clock;
    return clock;
}

ReturnResult AwaitReturn(const std::function<ReturnAttempt()>& attempt, const SensorIdentity& expected,
                         const ReconnectPolicy& policy, WaitClock& clock, const std::function<bool()>& interrupted) {
    ReturnResult result;
    const WaitClock::TimePoint start = clock.Now();
    const WaitClock::TimePoint last = start + policy.timeout;
    WaitClock::TimePoint next = start;
    for (;;) {
        // Because `next` starts at `start`, the first try happens at once.
        while (clock.Now() < next) {
            if (interrupted()) {
                result.outcome = ReturnOutcome::Interrupted;
                return result;
            }
            clock.SleepUntil(std::min(next, clock.Now() + kLookEvery));
        }
        if (interrupted()) {
            result.outcome = ReturnOutcome::Interrupted;
            return result;
        }
        ++result.attempts;
        const ReturnAttempt tried = attempt();
        if (tried.answered) {
            result.found = tried.identity;
            // A sensor that answers but is not the expected one ends the wait as OtherSensor.
            result.outcome = tried.identity == expected ? ReturnOutcome::Back : ReturnOutcome::OtherSensor;
            return result;
        }
        next += policy.poll;
        // Tries stay at start + k·poll unless one overruns its slot.
        if (next < clock.Now()) next = clock.Now();  // a slow try: the next one at once
        // With a timeout of 10 s and a poll of 2 s, tries run at 0, 2, 4, 6, 8 and 10 s; `next`
        // then becomes 12 > 10. An interruption during that last try is reported as such.
        if (next > last) {
            result.outcome = interrupted() ? ReturnOutcome::Interrupted : ReturnOutcome::TimedOut;
            return result;
        }
    }
}

}  // namespace lxstation
