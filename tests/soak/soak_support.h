// What the soak's phases share: its options, the stamp check, the emulator
// as a child process, the documented bound of each call, and a child
// program run with a wall-time limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace soak {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start);

struct Options {
    std::string lxsim = LXSIM_PATH;
    std::string lxcapture = LXCAPTURE_PATH;
    std::string lx5test = LX5TEST_PATH;
    long lx5Spectra = 200;
    long lx9Spectra = 150;
    double rate = 0.01;
    double silenceRate = -1;
    long seed = 1;
    long baud = 3000000;
    long maxRssMb = kSanitized ? 512 : 64;
    long progress = 0;
    bool verbose = false;
    bool keep = false;
    // Which host drives the emulator: "handles" (this program through the
    // libraries), "lxcapture" or "lx5test" (the programs, run again and again).
    std::string through = "handles";
    // lxcapture only: the whole series in one run at exposure 1, against
    // the emulator with exactly `--fault-all rate` (its silent stretches of
    // three requests included), every index accounted for.
    bool oneRun = false;
};

// ---------------------------------------------------------------------------
// The stamp, checked independently of the emulator's code.

struct Stamp {
    bool valid = false;
    std::uint32_t sequence = 0;
    std::uint16_t exposure = 0;
};

Stamp ReadStamp(const std::uint16_t* samples, std::size_t n);

// Why a spectrum handed over is not one the emulator sent, in order, at the
// exposure asked for; empty when it is. Moves `lastSequence` on when it is.
std::string CheckSpectrum(const std::uint16_t* samples, std::size_t n, std::int32_t exposure,
                          std::uint32_t& lastSequence, Stamp* stamp = nullptr);

// ---------------------------------------------------------------------------
// The emulator as a child process: stamped spectra, every fault at one rate.

class Emulator {
public:
    explicit Emulator(const std::filesystem::path& dir) : dir_(dir) {}
    ~Emulator() { Stop(); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    bool Start(const Options& o, const std::string& model);
    // Ends the emulator; its fault report, one "name count" per line.
    std::map<std::string, long> Stop();
    const std::string& link() const { return link_; }
    pid_t pid() const { return pid_; }

private:
    std::filesystem::path dir_;
    std::string link_;
    std::string report_;
    pid_t pid_ = -1;
};

// ---------------------------------------------------------------------------
// The bounds the headers document, in ms.

// tamsel_lx5lib.h: with a silent device up to ten attempts of
// (2 * exposure + 2000) ms, plus up to 10 s for the exposure.
double Lx5Bound(std::int32_t exposure, bool exposureChanged, double transferMs);
// lx9lib.h, whatever the line brings (faults are injected): up to about
// 2.1 s for the exposure write plus the exposure plus 11.1 s; LX9SensorInit
// four exchanges of up to about 2.4 s.
double Lx9Bound(std::int32_t exposure, bool exposureChanged, double transferMs);
double Lx9InitBound();
// What a measured call may take beyond its bound: scheduling, the read
// function's own short waits and the sanitizers' cost.
double Allowed(double boundMs);

// A spectrum block's transfer at the emulator's line rate, in ms.
double TransferMs(const Options& o);

// ---------------------------------------------------------------------------
// A child program with its output in files, ended after `limitMs`.

struct RunResult {
    bool started = false;
    bool hung = false;    // still running at the limit: killed
    int exitStatus = -1;  // when it exited
    int signal = 0;       // when a signal ended it
    double ms = 0;
};

RunResult RunProgram(const std::vector<std::string>& args, const std::string& out, const std::string& err,
                     double limitMs);

std::string ReadFile(const std::string& path);

// Time the threads of process `pid` (0: this one) have spent runnable but
// waiting for a CPU, in ms, from /proc/PID/task/*/schedstat; 0 where the
// system does not say. On a busy machine, and niced, a call's wall time
// holds this wait besides the library's own.
double RunQueueWaitMs(pid_t pid);

}  // namespace soak
