// A clock that moves only when told: sleeps advance it, and the fake line
// advances it on every poll that finds nothing, so time-out paths that take
// seconds on a real line run in microseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "common/clock.h"

namespace lxtest {

class VirtualClock final : public lx::Clock {
public:
    void SleepMs(std::uint32_t ms) override {
        slept_ += ms;
        Advance(ms);
    }
    std::uint64_t TickMs() override {
        if (tickStepMs != 0) Advance(tickStepMs);
        return now_;
    }
    // Time that passes with every reading of the tick (for loops that poll
    // nothing that would advance the clock, such as an unregistered line).
    std::uint64_t tickStepMs = 0;

    void Advance(std::uint64_t ms) {
        now_ += ms;
        if (onAdvance_) onAdvance_(now_);
    }
    // Called with the new time whenever the clock moves (to act, for
    // instance cancel a call, at a chosen moment of a wait).
    void OnAdvance(std::function<void(std::uint64_t now)> hook) { onAdvance_ = std::move(hook); }
    std::uint64_t Now() const { return now_; }
    std::uint64_t Slept() const { return slept_; }

private:
    std::uint64_t now_ = 1000000;  // an arbitrary start, as a real tick has
    std::uint64_t slept_ = 0;
    std::function<void(std::uint64_t)> onAdvance_;
};

}  // namespace lxtest
