// How long each export of both libraries blocks when the device says
// nothing, measured on the virtual clock against the bound its header
// documents. The device either never answered, or answered the
// initialisation (and, where it says so, one acquisition) and then fell
// silent, so that each call goes as far as it can before it gives up.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "console_capture.h"
#include "fake_line.h"
#include "lx5/context.h"
#include "lx5_fixture.h"
#include "lx9/context.h"
#include "lx9_fixture.h"
#include "lx9lib.h"
#include "tamsel_lx5lib.h"
#include "virtual_clock.h"

namespace {

using lxtest::Bytes;
using lxtest::ConsoleCapture;
using lxtest::FakeLine;
using lxtest::VirtualClock;

enum class Model { Lx5, Lx9 };

// What the device did before it fell silent.
enum class Before {
    Nothing,   // never answered
    Queried,   // answered the initialisation
    Acquired,  // answered the initialisation and one acquisition at exposure 100
};

std::uint16_t g_samples[2048];

// One library's default context on a virtual clock and a fake line.
template <class Context, class Device>
class Bench {
public:
    explicit Bench(Context& ctx) : ctx_(ctx), console_(ctx.link.Console()) {
        ctx_.Reset();
        ctx_.link.SetClock(&clock);
        ctx_.link.Register(&FakeLine::Write, &FakeLine::Read);
    }
    ~Bench() {
        ctx_.Reset();
        ctx_.link.SetClock(nullptr);
    }
    void FallSilent() {
        line.SetResponder([](const Bytes&) {});
    }

    VirtualClock clock;
    FakeLine line{clock};
    Device device{line};

private:
    Context& ctx_;
    ConsoleCapture console_;
};

const double kLx5Calibration[4] = {352.0, 0.001, 1.0, 350.0};

struct Row {
    const char* call;
    Model model;
    Before before;
    std::function<void()> run;
    double silentMs;  // what it takes with a silent device (docs/reliability.md)
    double boundMs;   // the header's bound
};

// The headers' bounds, from the libraries' constants: LX5 commands and
// queries ten attempts of 1 s (the initialisation's three queries 1 s
// each), a spectrum ten attempts of 2 * exposure + 2 s plus 10 s for a new
// exposure; LX9 1 s per exchange, a spectrum its exposure plus 1 s, plus
// 1 s for a new exposure. "About" in the headers: 1 % over.
double Lx5Spectrum(std::int32_t exposure, bool changed) {
    return 10.0 * (2.0 * exposure + 2000.0) + (changed ? 10000.0 : 0.0);
}
double Lx9Spectrum(std::int32_t exposure, bool changed) { return (changed ? 1000.0 : 0.0) + exposure + 1000.0; }

const Row kRows[] = {
    {"LX5SensorInit", Model::Lx5, Before::Nothing, [] { LX5SensorInit(); }, 3000, 3 * 1000},
    {"LX5SetWeaveLenthCoeff", Model::Lx5, Before::Queried,
     [] { LX5SetWeaveLenthCoeff(const_cast<double*>(kLx5Calibration), 4); }, 10000, 10000},
    {"LX5GetData, exposure held", Model::Lx5, Before::Queried, [] { LX5GetData(g_samples, 0); }, 20000,
     Lx5Spectrum(0, false)},
    // An unconfirmed exposure command does not end the call: the spectrum
    // is asked for all the same, so both waits run out.
    {"LX5GetData, new exposure", Model::Lx5, Before::Queried, [] { LX5GetData(g_samples, 500); },
     Lx5Spectrum(500, true), Lx5Spectrum(500, true)},
    // The search's first acquisition, at its start exposure, fails.
    {"LX5OptSnenser", Model::Lx5, Before::Queried, [] { LX5OptSnenser(80); },
     Lx5Spectrum(lx5::EXPOSURE_SEARCH.start, true), Lx5Spectrum(lx5::EXPOSURE_SEARCH.start, true)},
    {"LX5SetShutterOpen", Model::Lx5, Before::Queried, [] { LX5SetShutterOpen(1); }, 10000, 10000},
    {"LX5Get_SensorInfo", Model::Lx5, Before::Queried, [] { LX5Get_SensorInfo(); }, 0, 0},
    {"LX5GetCoefficients", Model::Lx5, Before::Queried,
     [] {
         double a[4];
         LX5GetCoefficients(a);
     },
     0, 0},
    {"LX5GetLastError", Model::Lx5, Before::Queried, [] { LX5GetLastError(nullptr); }, 0, 0},
    {"LX5GetVersion", Model::Lx5, Before::Nothing, [] { LX5GetVersion(); }, 0, 0},
    {"LX9SensorInit", Model::Lx9, Before::Nothing, [] { LX9SensorInit(); }, 4000, 4 * 1000},
    {"LX9GetData, exposure held", Model::Lx9, Before::Acquired, [] { LX9GetData(g_samples, 100); }, 1100,
     Lx9Spectrum(100, false)},
    {"LX9GetData, new exposure", Model::Lx9, Before::Queried, [] { LX9GetData(g_samples, 500); }, 1000,
     Lx9Spectrum(500, true)},
    {"LX9OptSnenser", Model::Lx9, Before::Queried, [] { LX9OptSnenser(80); }, 1000,
     Lx9Spectrum(lx9::EXPOSURE_SEARCH.start, true)},
    {"Get_SensorInfo", Model::Lx9, Before::Queried, [] { Get_SensorInfo(); }, 0, 0},
    {"LX9GetLastError", Model::Lx9, Before::Queried, [] { LX9GetLastError(nullptr); }, 0, 0},
    {"LX9GetVersion", Model::Lx9, Before::Nothing, [] { LX9GetVersion(); }, 0, 0},
    {"abs1", Model::Lx9, Before::Nothing, [] { abs1(); }, 0, 0},
};

template <class BenchType>
std::uint64_t Measure(BenchType& bench, const Row& row, const std::function<bool()>& query,
                      const std::function<bool()>& acquire) {
    if (row.before != Before::Nothing) {
        EXPECT_TRUE(query()) << "the working device was not queried";
    }
    if (row.before == Before::Acquired) {
        EXPECT_TRUE(acquire()) << "the working device gave no spectrum";
    }
    bench.FallSilent();
    const std::uint64_t start = bench.clock.Now();
    row.run();
    return bench.clock.Now() - start;
}

TEST(SilentDevice, EveryExportEndsWithinItsDocumentedBound) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.call);
        std::uint64_t took = 0;
        if (row.model == Model::Lx5) {
            Bench<lx5::Context, lxtest::ScriptedLx5> bench(lx5::DefaultContext());
            bench.device.Standard("LX5-1", 16, kLx5Calibration);
            took = Measure(
                bench, row, [] { return LX5SensorInit() == 1; }, [] { return LX5GetData(g_samples, 100) > 0; });
        } else {
            Bench<lx9::Context, lx9test::ScriptedLx9> bench(lx9::DefaultContext());
            bench.device.Standard("1234", "LX9A", lx9test::kCalibration);
            took = Measure(
                bench, row, [] { return LX9SensorInit() == 1; }, [] { return LX9GetData(g_samples, 100) > 0; });
        }
        EXPECT_LE(static_cast<double>(took), row.boundMs * 1.01) << "over the documented bound";
        // The figure in the documentation: the whole of the wait, not far below it.
        EXPECT_NEAR(static_cast<double>(took), row.silentMs, row.silentMs * 0.01 + 5.0);
    }
}

}  // namespace
