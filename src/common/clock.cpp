/*
 * The portable Clock. SleepMs pauses through sleep_for and TickMs reads the steady clock in whole
 * milliseconds, so the tick never decreases. SteadyClock hands out one shared instance.
 */
#include "common/clock.h"

#include <chrono>
#include <thread>

namespace lx {
namespace {

class SteadyClockImpl final : public Clock {
public:
    void SleepMs(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    std::uint64_t TickMs() override {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

}  // namespace

Clock& SteadyClock() {
    static SteadyClockImpl clock;
    return clock;
}

}  // namespace lx
