// The real clock on Windows: the kernel's millisecond tick and pause.
#include <windows.h>

#include "common/clock.h"

namespace lx {
namespace {

class KernelClock final : public Clock {
public:
    // Sleep() lasts at least `ms`, rounded up to the system timer's period
    // (about 1 ms under Wine; up to one scheduler tick on Windows unless
    // a program of the machine has raised the timer resolution).
    void SleepMs(std::uint32_t ms) override { ::Sleep(ms); }
    std::uint64_t TickMs() override { return ::GetTickCount64(); }
};

}  // namespace

Clock& SteadyClock() {
    static KernelClock clock;
    return clock;
}

}  // namespace lx
