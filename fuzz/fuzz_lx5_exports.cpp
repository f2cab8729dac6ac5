// The LX5 library end to end through its C interface, with the fuzz input as
// the device: a line that serves the input in chunks (fuzz_line.h) under a
// clock that moves only on silence, so every time-out ends in a few reads.
//
// Input: the number of calls (1..8, from the first byte), then for each call
// a selector byte and a 32-bit argument (big-endian), then the line script.
// After every call the results are checked against what the interface
// promises: spectra never longer than reported, nothing written on failure,
// records with terminated texts, exposures in range, the caller's
// coefficients unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lx5/context.h"
#include "fuzz_line.h"
#include "tamsel_lx5lib.h"

namespace {

constexpr std::int32_t kSpectrumCapacity = 2048;
constexpr std::int32_t kMaxCoefficients = 124;

enum Call : std::uint8_t {
    kInit,
    kInfo,
    kGetData,
    kSearch,
    kCoefficients,
    kShutter,
    kGetDataNull,
    kCallKinds,
};

void CheckRecord(const SensorInfo& info) { FUZZ_CHECK(lxfuzz::TextsTerminated(info), "record text without its end"); }

void GetData(std::int32_t exposure) {
    lxfuzz::GuardedSpectrum spectrum(kSpectrumCapacity);
    const std::int32_t n = LX5GetData(spectrum.data(), exposure);
    FUZZ_TRACE("LX5GetData(%d) -> %d\n", exposure, n);
    FUZZ_CHECK(n >= 0 && n <= kSpectrumCapacity, "LX5GetData returned %d", n);
    FUZZ_CHECK(spectrum.UntouchedFrom(static_cast<std::size_t>(n)), "LX5GetData wrote past the %d samples it returned",
               n);
    if (n > 0) {
        const SensorInfo info = LX5Get_SensorInfo();
        FUZZ_CHECK(n == std::clamp(info.bandnumber, 0, kSpectrumCapacity), "%d samples for a pixel count of %d", n,
                   info.bandnumber);
    }
}

void WriteCoefficients(std::int32_t arg) {
    // Counts around the accepted range 0..124, and an array exactly as long
    // as the interface asks for (four, or `count`), so reading beyond it is
    // caught.
    const std::int32_t count = static_cast<std::int32_t>(static_cast<std::uint32_t>(arg) % 131) - 3;
    const std::size_t length = static_cast<std::size_t>(std::max(4, std::min(count, kMaxCoefficients)));
    std::vector<double> a(length);
    for (std::size_t i = 0; i < length; ++i) a[i] = static_cast<double>(arg) / (1.0 + static_cast<double>(i));
    const std::vector<double> before = a;
    const std::int32_t r = LX5SetWeaveLenthCoeff(a.data(), count);
    FUZZ_TRACE("LX5SetWeaveLenthCoeff(a, %d) -> %d\n", count, r);
    FUZZ_CHECK(r == 0 || r == 1, "LX5SetWeaveLenthCoeff returned %d", r);
    FUZZ_CHECK(std::memcmp(a.data(), before.data(), length * sizeof(double)) == 0, "the caller's coefficients changed");
    if (count < 0 || count > kMaxCoefficients) FUZZ_CHECK(r == 0, "count %d accepted", count);
}

void Run(const lxfuzz::PlannedCall& p) {
    switch (static_cast<Call>(p.selector)) {
        case kInit: {
            const std::int32_t r = LX5SensorInit();
            FUZZ_TRACE("LX5SensorInit() -> %d\n", r);
            FUZZ_CHECK(r == 0 || r == 1, "LX5SensorInit returned %d", r);
            CheckRecord(LX5Get_SensorInfo());
            break;
        }
        case kInfo: {
            const SensorInfo first = LX5Get_SensorInfo();
            const SensorInfo second = LX5Get_SensorInfo();
            CheckRecord(first);
            FUZZ_CHECK(std::memcmp(&first, &second, sizeof first) == 0, "two records differ");
            break;
        }
        case kGetData:
            GetData(p.arg);
            break;
        case kSearch: {
            const std::int32_t r = LX5OptSnenser(p.arg);
            FUZZ_TRACE("LX5OptSnenser(%d) -> %d\n", p.arg, r);
            FUZZ_CHECK(r == 0 || (r >= 12 && r <= 10000), "LX5OptSnenser returned %d", r);
            break;
        }
        case kCoefficients:
            WriteCoefficients(p.arg);
            break;
        case kShutter:
            // Mostly 0 and 1, sometimes another mode (which sends nothing).
            LX5SetShutterOpen(p.arg % 3);
            break;
        case kGetDataNull:
            FUZZ_CHECK(LX5GetData(nullptr, p.arg) == 0, "LX5GetData filled a null buffer");
            break;
        case kCallKinds:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static lxfuzz::LineClock clock;
    lx5::Context& ctx = lx5::DefaultContext();
    lxfuzz::StartRun(ctx, clock);
    lxfuzz::FuzzLine line(data, size, clock);
    const std::vector<lxfuzz::PlannedCall> plan = lxfuzz::TakePlan(line, kCallKinds);

    LX5Set_Serial_FUN(&lxfuzz::FuzzLine::Write, &lxfuzz::FuzzLine::Read);
    for (const lxfuzz::PlannedCall& p : plan) Run(p);
    ctx.Reset();
    return 0;
}
