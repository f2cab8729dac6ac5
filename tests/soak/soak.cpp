// lx_soak: acquires many spectra from lxsim, with faults switched on and
// every spectrum stamped, through our serial layer and the sensor-handle
// interface of each driver library, and checks that nothing bad was handed
// over:
//
//   - every spectrum handed over (result > 0) carries a valid stamp (magic
//     and CRC-32: bit for bit what the emulator generated), its sequence
//     number is above that of every spectrum handed over before (never one
//     twice, never an older one), and it was taken at the exposure asked for;
//   - every other call returned 0 and left the caller's buffer untouched;
//   - no call took longer than the bound its header documents;
//   - the process's peak resident memory stayed under a fixed bound.
//
// Retries inside a call may request a spectrum several times; the emulator
// numbers every spectrum request it answers, so gaps in the sequence numbers
// handed over are expected (spectra spoiled, dropped, or superseded by a
// retry), repeats and reversals are not.
//
// Since the emulator's sequence number is the count of spectrum requests it
// has received, and the host counts the requests it writes, the soak also
// counts spectra that answered a request written before the call began: a
// reply later than every time-out, taken by the next call. Neither protocol
// can tell such a reply from a fresh one (no request numbers on the wire),
// so these are reported, not failed: the spectrum itself is intact and in
// order.
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lx9lib.h"
#include "serial/serial_port.h"
#include "soak_support.h"
#include "tamsel_lx5lib.h"
#include "tool_soak.h"

namespace {

using namespace soak;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

const char kUsage[] =
    "usage: lx_soak [options]\n"
    "Acquires spectra from lxsim (started here with --stamp and faults on) through\n"
    "the LX5 and LX9 driver libraries and checks every result.\n"
    "\n"
    "  --lxsim PATH        the emulator (default: the one built with this program)\n"
    "  --lx5-spectra N     LX5 acquisitions (default 200; 0 skips the LX5 phase)\n"
    "  --lx9-spectra N     LX9 acquisitions (default 150; 0 skips the LX9 phase)\n"
    "  --rate P            probability per reply of each fault (default 0.01)\n"
    "  --silence-rate P    probability per reply that a silent stretch of 2\n"
    "                      requests begins (default: --rate / 4)\n"
    "  --seed N            emulator seed (default 1)\n"
    "  --baud N            line rate of the emulator (default 3000000)\n"
    "  --max-rss-mb N      peak resident memory allowed (default 64; 512 when\n"
    "                      built with AddressSanitizer)\n"
    "  --progress N        a line with the figures so far after every N calls\n"
    "                      (default 0: none)\n"
    "  --verbose           print the libraries' diagnostics on standard error\n"
    "  --keep              keep the emulator's request logs and fault reports (the\n"
    "                      directory is named at the end)\n"
    "  --through HOST      handles (default): this program drives the libraries;\n"
    "                      lxcapture or lx5test (LX5 only): the program is run\n"
    "                      again and again against the emulator, its output checked\n"
    "  --one-run           lxcapture: the whole series of each model in one run at\n"
    "                      exposure 1, every index delivered once or named in a gap;\n"
    "                      the faults exactly as --fault-all RATE sets them unless\n"
    "                      --silence-rate is given\n"
    "  --lxcapture PATH    the capture tool (default: the one built with this program)\n"
    "  --lx5test PATH      the console tool (default: the one built with this program)\n";

// ---------------------------------------------------------------------------
// The host side: our serial layer behind the libraries' handle functions.

struct Host {
    serial::CSerialPort port;
    // Bytes that begin a spectrum request of the model in use.
    std::vector<std::uint8_t> spectrumRequest;
    std::uint64_t spectrumRequests = 0;  // written so far
    bool verbose = false;
};

// As the console tool does, unread input is discarded before a request goes
// out; and, as a Modbus master must, the request waits for a quiet line
// (nothing for the few milliseconds a read waits), so that the rest of a
// reply to an earlier request cannot be taken for the answer to this one.
// Bounded: a line that never falls quiet gets the request after 1 s.
std::int64_t HostWrite(void* user, const std::uint8_t* data, std::uint64_t length) {
    Host& host = *static_cast<Host*>(user);
    const std::vector<std::uint8_t>& r = host.spectrumRequest;
    if (length >= r.size() && std::equal(r.begin(), r.end(), data)) ++host.spectrumRequests;
    const auto giveUp = Clock::now() + milliseconds(1000);
    std::uint8_t scratch[4096];
    do host.port.flushReadBuffers();
    while (host.port.readData(scratch, sizeof scratch) > 0 && Clock::now() < giveUp);
    return host.port.writeData(data, static_cast<int>(std::min<std::uint64_t>(length, INT_MAX)));
}

std::int64_t HostRead(void* user, std::uint8_t* buffer, std::uint64_t capacity) {
    Host& host = *static_cast<Host*>(user);
    return host.port.readData(buffer, static_cast<int>(std::min<std::uint64_t>(capacity, INT_MAX)));
}

void Diagnostics(void* user, const char* text, std::size_t length) {
    if (static_cast<Host*>(user)->verbose) std::cerr.write(text, static_cast<std::streamsize>(length));
}

long MaxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// What one phase found.
struct Tally {
    long calls = 0;
    long ok = 0;
    long failures = 0;        // result 0, buffer untouched
    long garbage = 0;         // result > 0 but not a spectrum as sent, or a repeat
    long misreported = 0;     // result neither 0 nor the pixel count, or a 0 that wrote the buffer
    long earlierRequest = 0;  // a spectrum that answered a request of an earlier call
    long overBound = 0;
    long overBoundWaiting = 0;  // over the bound only by the time spent waiting for a CPU
    long initAttempts = 0;
    double longestMs = 0;
    double longestRatio = 0;  // the call closest to its bound: time / bound
    std::uint32_t firstSequence = 0;
    std::uint32_t lastSequence = 0;
};

struct Model {
    const char* name;
    bool lx9;
    std::vector<std::uint8_t> spectrumRequest;
    int pixels;
    // The header's bound of one acquisition in ms.
    double (*getDataBoundMs)(std::int32_t exposure, bool exposureChanged, double transferMs);
    double initBoundMs;
};

// One sensor handle of either library.
class Driver {
public:
    virtual ~Driver() = default;
    virtual std::int32_t Init() = 0;
    virtual SensorInfo Info() = 0;
    virtual std::int32_t GetData(std::uint16_t* buffer, std::int32_t exposure) = 0;
};

void Diagnostics(void* user, const char* text, std::size_t length);

class Lx5Driver final : public Driver {
public:
    explicit Lx5Driver(Host& host) : sensor_(LX5CreateSensor(HostWrite, HostRead, &host)) {
        LX5SetDiagnosticSink(sensor_, Diagnostics, &host);
    }
    ~Lx5Driver() override { LX5DestroySensor(sensor_); }
    std::int32_t Init() override { return LX5SensorInitEx(sensor_); }
    SensorInfo Info() override { return LX5Get_SensorInfoEx(sensor_); }
    std::int32_t GetData(std::uint16_t* buffer, std::int32_t exposure) override {
        return LX5GetDataEx(sensor_, buffer, exposure);
    }

private:
    LX5Sensor* sensor_;
};

class Lx9Driver final : public Driver {
public:
    explicit Lx9Driver(Host& host) : sensor_(LX9CreateSensor(HostWrite, HostRead, &host)) {
        LX9SetDiagnosticSink(sensor_, Diagnostics, &host);
    }
    ~Lx9Driver() override { LX9DestroySensor(sensor_); }
    std::int32_t Init() override { return LX9SensorInitEx(sensor_); }
    SensorInfo Info() override { return Get_SensorInfoEx(sensor_); }
    std::int32_t GetData(std::uint16_t* buffer, std::int32_t exposure) override {
        return LX9GetDataEx(sensor_, buffer, exposure);
    }

private:
    LX9Sensor* sensor_;
};

// Runs one phase; false when it could not start (port, emulator, init).
bool RunPhase(const Options& o, const fs::path& dir, const Model& model, long spectra, Tally& t,
              std::map<std::string, long>& faults) {
    Emulator emulator(dir);
    if (!emulator.Start(o, model.name)) {
        std::cerr << "lx_soak: cannot start " << o.lxsim << "\n";
        return false;
    }
    Host host;
    host.spectrumRequest = model.spectrumRequest;
    host.verbose = o.verbose;
    host.port.init(emulator.link().c_str(), 921600, serial::ParityNone, serial::DataBits8, serial::StopOne,
                   serial::FlowNone, 262144);
    host.port.setOperateMode(serial::SynchronousOperate);
    if (!host.port.open()) {
        std::cerr << "lx_soak: cannot open " << emulator.link() << ": " << host.port.lastError() << "\n";
        return false;
    }
    std::unique_ptr<Driver> driver;
    if (model.lx9)
        driver = std::make_unique<Lx9Driver>(host);
    else
        driver = std::make_unique<Lx5Driver>(host);

    // The wall time of a call, less what the soak or the emulator spent
    // waiting for a CPU (the larger of the two: they may overlap), is the
    // library's own.
    auto timed = [&](double boundMs, auto call) {
        const double soakWait = RunQueueWaitMs(0), emulatorWait = RunQueueWaitMs(emulator.pid());
        const auto start = Clock::now();
        const auto result = call();
        const double took = MsSince(start);
        const double waited = std::max(RunQueueWaitMs(0) - soakWait, RunQueueWaitMs(emulator.pid()) - emulatorWait);
        t.longestMs = std::max(t.longestMs, took);
        t.longestRatio = std::max(t.longestRatio, took / boundMs);
        if (took > Allowed(boundMs)) {
            const bool own = took - waited > Allowed(boundMs);
            ++(own ? t.overBound : t.overBoundWaiting);
            std::cerr << "lx_soak: " << model.name << " call " << t.calls << " took " << took << " ms, bound "
                      << boundMs << " ms; " << waited << " ms of it waiting for a CPU\n";
        }
        return result;
    };

    // Faults may spoil the start-up queries too: try again, a few times.
    bool ready = false;
    while (!ready && t.initAttempts < 10) {
        ++t.initAttempts;
        ready = timed(model.initBoundMs, [&] { return driver->Init(); }) == 1;
    }
    const SensorInfo info = driver->Info();
    if (!ready || info.bandnumber != model.pixels) {
        std::cerr << "lx_soak: " << model.name << " initialisation failed " << t.initAttempts << " times (pixels "
                  << info.bandnumber << ")\n";
        driver.reset();
        faults = emulator.Stop();
        return false;
    }

    // A long run says how it goes, so that it can be watched.
    const auto phaseStart = Clock::now();
    auto report = [&] {
        if (o.progress <= 0 || t.calls % o.progress != 0) return;
        std::printf(
            "%s: %ld of %ld calls: %ld ok, %ld failures, %ld garbage, %ld misreported, %ld over their bound; "
            "%.0f s\n",
            model.name, t.calls, spectra, t.ok, t.failures, t.garbage, t.misreported, t.overBound,
            MsSince(phaseStart) / 1000.0);
        std::fflush(stdout);
    };

    constexpr std::uint16_t kCanary = 0xA5C3;
    const std::int32_t exposures[] = {2, 3};
    std::vector<std::uint16_t> buffer(2048 + 16);
    std::int32_t lastExposure = -1;
    const double transferMs = TransferMs(o);
    for (long i = 0; i < spectra; ++i) {
        // A new exposure every eight calls, so the exposure command is faulted too.
        const std::int32_t exposure = exposures[(i / 8) % 2];
        const bool changed = exposure != lastExposure;
        lastExposure = exposure;
        std::fill(buffer.begin(), buffer.end(), kCanary);
        const std::uint64_t requestsBefore = host.spectrumRequests;
        ++t.calls;
        const std::int32_t n = timed(model.getDataBoundMs(exposure, changed, transferMs),
                                     [&] { return driver->GetData(buffer.data(), exposure); });
        const bool beyondUntouched =
            std::all_of(buffer.begin() + model.pixels, buffer.end(), [](std::uint16_t s) { return s == kCanary; });
        if (n == 0) {
            if (std::all_of(buffer.begin(), buffer.end(), [](std::uint16_t s) { return s == kCanary; })) {
                ++t.failures;
            } else {
                ++t.misreported;
                std::cerr << "lx_soak: " << model.name << " call " << t.calls << " returned 0 but wrote the buffer\n";
            }
            report();
            continue;
        }
        if (n != model.pixels || !beyondUntouched) {
            ++t.misreported;
            std::cerr << "lx_soak: " << model.name << " call " << t.calls << " returned " << n << "\n";
            report();
            continue;
        }
        Stamp stamp;
        const std::string wrong =
            CheckSpectrum(buffer.data(), static_cast<std::size_t>(n), exposure, t.lastSequence, &stamp);
        if (!wrong.empty()) {
            ++t.garbage;
            std::cerr << "lx_soak: " << model.name << " call " << t.calls << " handed over garbage: " << wrong << "\n";
            report();
            continue;
        }
        if (stamp.sequence <= requestsBefore) {
            ++t.earlierRequest;
            std::cerr << "lx_soak: " << model.name << " call " << t.calls << " got the answer to request "
                      << stamp.sequence << ", written before the call (after request " << requestsBefore << ")\n";
        }
        if (t.firstSequence == 0) t.firstSequence = stamp.sequence;
        ++t.ok;
        report();
    }
    driver.reset();
    host.port.close();
    faults = emulator.Stop();
    return true;
}

void PrintPhase(const char* name, const Tally& t, const std::map<std::string, long>& faults) {
    std::printf(
        "%s: %ld calls: %ld spectra ok, %ld failures reported (result 0), %ld garbage, %ld misreported, "
        "%ld over their bound (and %ld more only by waiting for a CPU), %ld answered an earlier call's request\n",
        name, t.calls, t.ok, t.failures, t.garbage, t.misreported, t.overBound, t.overBoundWaiting, t.earlierRequest);
    std::printf(
        "%s: initialisation attempts %ld; longest call %.0f ms; closest to its bound %.0f %%; "
        "sequence numbers %u to %u\n",
        name, t.initAttempts, t.longestMs, 100.0 * t.longestRatio, t.firstSequence, t.lastSequence);
    std::printf("%s: emulator faults:", name);
    const char* separator = " ";
    for (const auto& [kind, count] : faults) {
        std::printf("%s%s %ld", separator, kind.c_str(), count);
        separator = ", ";
    }
    std::printf("\n");
}

bool ParseLong(const char* text, long min, long& value) {
    if (text == nullptr) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= min;
}

bool ParseRate(const char* text, double& value) {
    if (text == nullptr) return false;
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0.0 && value <= 1.0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--verbose") {
            o.verbose = true;
            continue;
        } else if (arg == "--one-run") {
            o.oneRun = true;
            o.through = "lxcapture";
            continue;
        } else if (arg == "--keep") {
            o.keep = true;
            continue;
        } else if (arg == "--lxsim") {
            ok = value != nullptr;
            if (ok) o.lxsim = value;
        } else if (arg == "--through") {
            ok = value != nullptr && (std::strcmp(value, "handles") == 0 || std::strcmp(value, "lxcapture") == 0 ||
                                      std::strcmp(value, "lx5test") == 0);
            if (ok) o.through = value;
        } else if (arg == "--lxcapture") {
            ok = value != nullptr;
            if (ok) o.lxcapture = value;
        } else if (arg == "--lx5test") {
            ok = value != nullptr;
            if (ok) o.lx5test = value;
        } else if (arg == "--lx5-spectra") {
            ok = ParseLong(value, 0, o.lx5Spectra);
        } else if (arg == "--lx9-spectra") {
            ok = ParseLong(value, 0, o.lx9Spectra);
        } else if (arg == "--rate") {
            ok = ParseRate(value, o.rate);
        } else if (arg == "--silence-rate") {
            ok = ParseRate(value, o.silenceRate);
        } else if (arg == "--seed") {
            ok = ParseLong(value, 0, o.seed);
        } else if (arg == "--baud") {
            ok = ParseLong(value, 50, o.baud);
        } else if (arg == "--progress") {
            ok = ParseLong(value, 0, o.progress);
        } else if (arg == "--max-rss-mb") {
            ok = ParseLong(value, 1, o.maxRssMb);
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << "lx_soak: bad option " << arg << "\n" << kUsage;
            return 2;
        }
        ++i;
    }

    char pattern[] = "/tmp/lx-soak-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("lx_soak: mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const auto start = Clock::now();
    bool pass = true;
    auto check = [&](const char* name, const Tally& t) {
        const bool clean = t.garbage == 0 && t.misreported == 0 && t.overBound == 0;
        // Faults at low rates must leave most acquisitions intact.
        const bool enough = t.ok * 2 >= t.calls;
        if (!clean || !enough) {
            std::printf("%s: FAILED%s\n", name, enough ? "" : " (fewer than half of the spectra ok)");
            pass = false;
        }
    };

    std::printf("lx_soak: seed %ld, fault rate %g per reply, line %ld baud, through %s\n", o.seed, o.rate, o.baud,
                o.through.c_str());
    if (o.through != "handles") {
        if (o.lx5Spectra > 0) pass = RunToolPhase(o, dir, "lx5", o.lx5Spectra) && pass;
        // lx5test drives the LX5 only.
        if (o.lx9Spectra > 0 && o.through == "lxcapture") pass = RunToolPhase(o, dir, "lx9", o.lx9Spectra) && pass;
    }
    if (o.through == "handles" && o.lx5Spectra > 0) {
        const Model lx5{"lx5", false, {0x55, 0xAA, 0x61, 0x00, 0x01, 0x00, 0x00, 0x00}, 512, Lx5Bound, 3 * 1000.0};
        Tally t;
        std::map<std::string, long> faults;
        if (RunPhase(o, dir, lx5, o.lx5Spectra, t, faults)) {
            PrintPhase("lx5", t, faults);
            check("lx5", t);
        } else {
            pass = false;
        }
    }
    if (o.through == "handles" && o.lx9Spectra > 0) {
        const Model lx9{"lx9", true, {0x01, 0x03, 0x01, 0x00, 0x10, 0x00, 0x49, 0xF6}, 2048, Lx9Bound, Lx9InitBound()};
        Tally t;
        std::map<std::string, long> faults;
        if (RunPhase(o, dir, lx9, o.lx9Spectra, t, faults)) {
            PrintPhase("lx9", t, faults);
            check("lx9", t);
        } else {
            pass = false;
        }
    }

    const long rssKb = MaxRssKb();
    const bool rssOk = rssKb <= o.maxRssMb * 1024;
    std::printf("lx_soak: max RSS %ld kB (bound %ld MB)%s; %.1f s\n", rssKb, o.maxRssMb, rssOk ? "" : ": FAILED",
                MsSince(start) / 1000.0);
    pass = pass && rssOk;
    std::error_code ignored;
    if (o.keep)
        std::printf("lx_soak: logs kept in %s\n", dir.c_str());
    else
        fs::remove_all(dir, ignored);
    std::printf("lx_soak: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
