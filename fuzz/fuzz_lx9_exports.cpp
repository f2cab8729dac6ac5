// The LX9 library end to end through its C interface, with the fuzz input as
// the device (standard replies, echoes of writes, spectrum blocks with noise
// before them), on the same line and clock as the LX5 target (fuzz_line.h).
//
// Input: the number of calls (1..8, from the first byte), then for each call
// a selector byte and a 32-bit argument (big-endian), then the line script.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lx9/context.h"
#include "fuzz_line.h"
#include "lx9lib.h"

namespace {

constexpr std::int32_t kSpectrumSamples = 2048;

enum Call : std::uint8_t {
    kInit,
    kInfo,
    kGetData,
    kSearch,
    kGetDataNull,
    kCallKinds,
};

void GetData(std::int32_t arg) {
    // Mostly exposures the device takes (0..65535), sometimes any value.
    const std::int32_t exposure = (arg & 0x40000000) != 0 ? arg : (arg & 0xFFFF);
    lxfuzz::GuardedSpectrum spectrum(kSpectrumSamples);
    const std::int32_t n = LX9GetData(spectrum.data(), exposure);
    FUZZ_TRACE("LX9GetData(%d) -> %d\n", exposure, n);
    FUZZ_CHECK(n == 0 || n == kSpectrumSamples, "LX9GetData returned %d", n);
    FUZZ_CHECK(spectrum.UntouchedFrom(static_cast<std::size_t>(n)), "LX9GetData wrote past the %d samples it returned",
               n);
    if (exposure < 0 || exposure > 65535) FUZZ_CHECK(n == 0, "exposure %d accepted", exposure);
}

void Run(const lxfuzz::PlannedCall& p) {
    switch (static_cast<Call>(p.selector)) {
        case kInit: {
            const std::int32_t r = LX9SensorInit();
            FUZZ_TRACE("LX9SensorInit() -> %d\n", r);
            FUZZ_CHECK(r == 0 || r == 1, "LX9SensorInit returned %d", r);
            const SensorInfo info = Get_SensorInfo();
            FUZZ_CHECK(lxfuzz::TextsTerminated(info), "record text without its end");
            FUZZ_CHECK(std::strlen(info.SensorName) <= 4 && std::strlen(info.serialnumber) <= 4,
                       "a text longer than its register");
            break;
        }
        case kInfo: {
            const SensorInfo first = Get_SensorInfo();
            const SensorInfo second = Get_SensorInfo();
            FUZZ_CHECK(lxfuzz::TextsTerminated(first), "record text without its end");
            FUZZ_CHECK(std::memcmp(&first, &second, sizeof first) == 0, "two records differ");
            break;
        }
        case kGetData:
            GetData(p.arg);
            break;
        case kSearch: {
            const std::int32_t r = LX9OptSnenser(p.arg);
            FUZZ_TRACE("LX9OptSnenser(%d) -> %d\n", p.arg, r);
            FUZZ_CHECK(r >= 0 && r <= 20000, "LX9OptSnenser returned %d", r);
            break;
        }
        case kGetDataNull:
            FUZZ_CHECK(LX9GetData(nullptr, p.arg & 0xFFFF) == 0, "LX9GetData filled a null buffer");
            break;
        case kCallKinds:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static lxfuzz::LineClock clock;
    lx9::Context& ctx = lx9::DefaultContext();
    lxfuzz::StartRun(ctx, clock);
    lxfuzz::FuzzLine line(data, size, clock);
    const std::vector<lxfuzz::PlannedCall> plan = lxfuzz::TakePlan(line, kCallKinds);

    Set_Serial_FUN(&lxfuzz::FuzzLine::Write, &lxfuzz::FuzzLine::Read);
    for (const lxfuzz::PlannedCall& p : plan) Run(p);
    ctx.Reset();
    return 0;
}
