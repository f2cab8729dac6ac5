// The acquisition layer's own rate on the emulator in this process, taken
// as lxtango's devices take spectra (one Acquire after the other), with the
// CPU this process spent per spectrum: what the Tango server's figures are
// compared with (tests/lxtango/tango_test.py).
//
//   lxtango_layer_rate SECONDS EXPOSURE EMULATOR-OPTION...
//
// prints one JSON line: {"spectra":N,"seconds":S,"per_second":R,"cpu_us_per_spectrum":C}
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "emulator/config.h"
#include "station/station.h"

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    long long seconds = 0;
    long long exposure = 0;
    if (argc < 3 || !lxsim::ParseWholeNumber(argv[1], 1, 3600, seconds) ||
        !lxsim::ParseWholeNumber(argv[2], 1, 65535, exposure)) {
        std::fprintf(stderr, "usage: lxtango_layer_rate SECONDS EXPOSURE EMULATOR-OPTION...\n");
        return 2;
    }
    const lxsim::ParsedEmulatorOptions parsed =
        lxsim::ParseEmulatorOptions(std::vector<std::string>(argv + 3, argv + argc));
    if (!parsed.ok) {
        std::fprintf(stderr, "lxtango_layer_rate: %s\n", parsed.error.c_str());
        return 2;
    }
    lxstation::Station station;
    lxstation::Failure why;
    std::string error;
    if (!station.OpenEmulator(parsed.config, why) || !station.SetExposure(static_cast<int>(exposure), error)) {
        std::fprintf(stderr, "lxtango_layer_rate: %s%s\n", why.reason.c_str(), error.c_str());
        return 1;
    }
    const auto began = std::chrono::steady_clock::now();
    const auto end = began + std::chrono::seconds(seconds);
    const double cpuBefore = CpuSeconds();
    long long spectra = 0;
    lxstation::Spectrum spectrum;
    while (std::chrono::steady_clock::now() < end) {
        if (!station.Acquire(spectrum, why)) {
            std::fprintf(stderr, "lxtango_layer_rate: %s\n", why.reason.c_str());
            return 1;
        }
        ++spectra;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double cpu = CpuSeconds() - cpuBefore;
    std::printf("{\"spectra\":%lld,\"seconds\":%.3f,\"per_second\":%.2f,\"cpu_us_per_spectrum\":%.1f}\n", spectra,
                elapsed, static_cast<double>(spectra) / elapsed, spectra > 0 ? 1e6 * cpu / spectra : 0.0);
    return 0;
}
