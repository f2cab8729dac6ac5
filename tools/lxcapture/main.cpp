// lxcapture: captures spectra from an LX5 or LX9 sensor (or the emulator) and
// writes them as CSV and as an SVG plot against wavelength.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lxcapture/calibration_file.h"
#include "lxcapture/capture.h"
#include "lxcapture/csv_output.h"
#include "lxcapture/device.h"
#include "lxcapture/emulator.h"
#include "lxcapture/options.h"
#include "lxcapture/probe.h"
#include "lxcapture/processing.h"
#include "lxcapture/reconnect.h"
#include "lxcapture/series_output.h"
#include "lxcapture/svg_plot.h"
#include "lxspectra.h"

#ifdef _WIN32
// The Windows C runtime's open() has neither flag, and needs neither: its
// descriptors are not inherited, and files do not block.
#define O_NONBLOCK 0
#define O_CLOEXEC 0
#endif

namespace {

using namespace lxcapture;

// Room for every sample either driver can deliver.
constexpr std::size_t kMaxSamples = 2048;

volatile std::sig_atomic_t g_interrupted = 0;
// The sensor whose running call an interruption cancels; null while there is
// none. The handler does nothing else: the cancel is an atomic flag.
std::atomic<Sensor*> g_cancelTarget{nullptr};
static_assert(std::atomic<Sensor*>::is_always_lock_free, "the signal handler reads it");
// Handlers between reading the target and being done with it. On Windows a
// console interrupt runs its handler on a thread of its own, so a sensor is
// let go of only once no handler can still be using it.
std::atomic<int> g_handlersRunning{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler counts itself");
void OnInterrupt(int) {
    g_interrupted = 1;
    ++g_handlersRunning;
    if (Sensor* sensor = g_cancelTarget.load()) sensor->Cancel();
    --g_handlersRunning;
}
// Takes the sensor out of the handler's reach and waits until no handler
// holds it. A handler that interrupts this thread runs to its end before
// the wait resumes, so the wait cannot block itself.
void ReleaseCancelTarget() {
    g_cancelTarget = nullptr;
    while (g_handlersRunning.load() != 0) std::this_thread::yield();
}

// A text field of the device's record, up to its first zero byte.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The \r-updated status line on standard error.
class Progress {
public:
    explicit Progress(bool enabled) : enabled_(enabled) {}
    void Show(const std::string& text) {
        if (!enabled_) return;
        std::string line = "\r" + text;
        // Blank out the rest of a longer earlier line.
        if (text.size() < width_) line.append(width_ - text.size(), ' ');
        width_ = text.size();
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        showing_ = true;
    }
    // Ends the status line so that other text starts on a line of its own.
    void Break() {
        if (!showing_) return;
        std::fputc('\n', stderr);
        showing_ = false;
        width_ = 0;
    }

private:
    bool enabled_;
    bool showing_ = false;
    std::size_t width_ = 0;
};

// Everything that must be let go of however the program ends, including from
// inside a driver call.
struct Session {
    ~Session() { ReleaseCancelTarget(); }
    // Replaces the sensor; the old one is out of the signal handler's reach
    // before it goes.
    void SetSensor(std::unique_ptr<Sensor> next) {
        ReleaseCancelTarget();
        sensor = std::move(next);
        g_cancelTarget = sensor.get();
    }
    Emulator emulator;
    SerialLine line;
    std::unique_ptr<Sensor> sensor;
    Progress progress{true};
};
Session* g_session = nullptr;

[[noreturn]] void Exit(int code, const std::string& message) {
    if (g_session != nullptr) {
        g_session->progress.Break();
        // The sensor handle is left alone: this may run inside one of its calls.
        g_session->line.Close();
        g_session->emulator.Stop();
    }
    if (!message.empty()) std::fprintf(stderr, "lxcapture: %s\n", message.c_str());
    std::fflush(stdout);
    std::exit(code);
}

// Refuses, before any time is spent acquiring, an output that could not be
// written afterwards: a directory, a missing or read-only directory, a
// read-only file, a place where no files live (/proc, /sys). A file that
// does not exist yet is made and removed again, which proves it can be.
bool CanWrite(const std::string& path, std::string& error) {
    if (path.empty() || path == "-") return true;
    const auto refuse = [&](const char* verb, int err) {
        error = std::string(verb) + " " + path + ": " + std::strerror(err);
        return false;
    };
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return refuse("cannot write", errno);
    if (exists && S_ISDIR(st.st_mode)) return refuse("cannot write", EISDIR);
#ifdef __linux__
    const std::size_t slash = path.rfind('/');
    const std::string where = exists ? path : slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct statfs fs {};
    if (::statfs(where.c_str(), &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC)) {
        error = "cannot write " + path + ": not a place for files";
        return false;
    }
#endif
    if (exists) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // not truncated
        if (fd < 0) return refuse("cannot write", errno);
        ::close(fd);
        return true;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return refuse("cannot create", errno);
    ::close(fd);
    ::unlink(path.c_str());
    return true;
}

// 60, 2.5
std::string FormatSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

bool WriteOutput(const std::string& path, const char* what, const Capture& capture,
                 void (*writer)(std::ostream&, const Capture&), std::string& error) {
    if (path == "-") {
        writer(std::cout, capture);
        std::cout.flush();
        if (!std::cout) error = std::string("cannot write the ") + what + " to standard output";
        return static_cast<bool>(std::cout);
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    writer(file, capture);
    file.close();
    if (!file) error = "cannot write " + path;
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    const ParsedOptions parsed = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok) {
        std::fprintf(stderr, "lxcapture: %s\nTry 'lxcapture --help' for the options.\n", parsed.error.c_str());
        return kExitUsage;
    }
    Options options = parsed.options;
    if (options.help) {
        std::fputs(UsageText(), stdout);
        return kExitOk;
    }

    if (options.list) {
        const std::vector<ListedPort> ports = ListPorts();
        for (const ListedPort& port : ports) std::printf("%s\n", ListLine(port).c_str());
        if (ports.empty()) std::fprintf(stderr, "lxcapture: no serial ports found\n");
        return kExitOk;
    }
    if (options.probe || !options.serialNumber.empty()) {
        std::vector<std::string> ports;
        if (!options.port.empty())
            ports.push_back(options.port);
        else
            for (const ListedPort& port : ListPorts()) ports.push_back(port.port);
        bool found = false;
        for (const std::string& port : ports) {
            const ProbeResult result = Probe(port, options.baud);
            if (options.probe) {
                std::printf("%s\n", ProbeLine(port, result).c_str());
                std::fflush(stdout);
            } else if (result.kind == ProbeResult::Kind::Found && result.serialNumber == options.serialNumber) {
                options.port = port;
                options.model = result.model;
                found = true;
                break;
            }
        }
        if (options.probe) {
            if (ports.empty()) std::fprintf(stderr, "lxcapture: no serial ports found\n");
            return kExitOk;
        }
        if (!found)
            Exit(kExitNoPort, "no sensor with serial number " + options.serialNumber + " answered on " +
                                  (ports.empty() ? std::string("any port (none found)")
                                                 : std::to_string(ports.size()) + " port(s)"));
    }

#ifdef _WIN32
    // Ctrl+C and Ctrl+Break reach a console program as these two.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGBREAK, OnInterrupt);
#else
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
#endif

    static Session session;
    g_session = &session;
    session.progress = Progress(!options.quiet);
    Progress& progress = session.progress;
    const char* modelLabel = options.model == Model::Lx9 ? "LX9" : "LX5";

    std::string port = options.port;
    std::string error;
    if (!CanWrite(options.csvPath, error) || !CanWrite(options.svgPath, error) ||
        !CanWrite(options.saveDarkPath, error) || !CanWrite(options.saveReferencePath, error) ||
        !CanWrite(options.seriesCsvPath, error) || !CanWrite(options.jsonlPath, error) ||
        !CanWrite(options.saveCalibrationPath, error))
        Exit(kExitOther, error);
    StoredSpectrum dark, reference;
    if (!options.darkPath.empty() && !ReadStoredSpectrum(options.darkPath, dark, error)) Exit(kExitOther, error);
    if (!options.referencePath.empty() && !ReadStoredSpectrum(options.referencePath, reference, error))
        Exit(kExitOther, error);
    if (options.sim) {
        const std::string program = options.lxsimPath.empty() ? Emulator::BesideThisProgram() : options.lxsimPath;
        progress.Show(std::string("starting the ") + modelLabel + " emulator");
        if (!session.emulator.Start(program, options.model, options.baud, error)) Exit(kExitOther, error);
        port = session.emulator.port();
    }

    switch (session.line.Open(port, options.baud, error)) {
        case SerialLine::OpenResult::Ok:
            break;
        case SerialLine::OpenResult::Missing:
            Exit(kExitNoPort, error);
        case SerialLine::OpenResult::Busy:
            Exit(kExitPortBusy, error);
        case SerialLine::OpenResult::Failed:
            Exit(kExitNoPort, error);
    }
    // An interruption makes the host functions end any call at once.
    session.line.shouldStop = [] { return g_interrupted != 0; };
    // A call that failed: interrupted, the port gone (which code depends on
    // whether the device had answered yet), or else `message`.
    bool answered = false;
    auto fail = [&](int code, const std::string& message) {
        if (g_interrupted) Exit(kExitInterrupted, "interrupted");
        if (session.line.Gone())
            Exit(answered ? kExitAcquisition : kExitNoAnswer, "the port failed while " + session.line.FailureText());
        Exit(code, message);
    };

    std::function<void(const char*, std::size_t)> sink;
    if (options.verbose) {
        // The drivers dump what they receive; the requests are dumped here.
        sink = [](const char* text, std::size_t length) {
            g_session->progress.Break();
            std::fwrite(text, 1, length, stderr);
        };
        session.line.onWrite = [](const uint8_t* data, uint64_t length) {
            g_session->progress.Break();
            std::string dump = "write data:";
            char byte[4];
            for (uint64_t i = 0; i < length; ++i) {
                std::snprintf(byte, sizeof byte, "%02x ", data[i]);
                dump += byte;
            }
            dump += '\n';
            std::fputs(dump.c_str(), stderr);
        };
    }
    session.SetSensor(Sensor::Create(options.model, session.line, sink));
    // The sensor of the moment: --reconnect replaces it.
    auto sensor = [&]() -> Sensor& { return *session.sensor; };

    progress.Show(std::string("querying the ") + modelLabel + " on " + (options.sim ? "the emulator" : port));
    const bool initialised = sensor().Init();
    const SensorInfo info = sensor().Info();
    if (!initialised)
        fail(kExitNoAnswer, "the device on " + port + " does not answer as an " + modelLabel +
                                " (check the port, --model and --baud, and that the sensor has power)");
    if (info.bandnumber <= 0 || static_cast<std::size_t>(info.bandnumber) > kMaxSamples)
        Exit(kExitNoAnswer,
             "the device on " + port + " reports " + std::to_string(info.bandnumber) + " pixels; expected 1 to 2048");
    answered = true;
    for (const StoredSpectrum* stored : {&dark, &reference})
        if (!stored->path.empty() && stored->values.size() != static_cast<std::size_t>(info.bandnumber))
            Exit(kExitOther, stored->path + " holds " + std::to_string(stored->values.size()) +
                                 " pixels, the sensor has " + std::to_string(info.bandnumber));
    const int fullScale = info.maxValue > 0 ? info.maxValue : 65535;

    Capture capture;
    capture.sensorName = FieldText(info.SensorName);
    capture.serialNumber = FieldText(info.serialnumber);
    capture.model = ModelName(options.model);
    for (int i = 0; i < 4; ++i) capture.coefficients[static_cast<std::size_t>(i)] = info.a[i];
    capture.date = UtcTimestamp();
    const std::string device = DeviceLabel(capture);

    // The calibration: saved before anything else, written only as asked.
    auto readCalibration = [&]() {
        CalibrationFile current{capture.model, capture.sensorName, capture.serialNumber, UtcTimestamp(), {}};
        if (!sensor().Coefficients(current.coefficients.data()))
            fail(kExitNoAnswer, "the calibration of " + device + " could not be read");
        return current;
    };
    auto saveCalibration = [&](const std::string& path, const CalibrationFile& calibration) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        WriteCalibration(file, calibration);
        file.close();
        if (!file) Exit(kExitOther, "cannot write " + path);
    };
    if (!options.saveCalibrationPath.empty()) saveCalibration(options.saveCalibrationPath, readCalibration());
    if (!options.writeCalibrationPath.empty()) {
        std::ifstream in(options.writeCalibrationPath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        CalibrationFile wanted;
        if (!in || !ReadCalibration(text.str(), wanted, error))
            Exit(kExitOther,
                 options.writeCalibrationPath + " is not a calibration file" + (error.empty() ? "" : ": " + error));
        if (wanted.serialNumber != capture.serialNumber && !options.force)
            Exit(kExitUsage, options.writeCalibrationPath + " is for serial number " + wanted.serialNumber +
                                 ", the sensor is " + device + "; nothing written (--force writes it all the same)");
        const CalibrationFile previous = readCalibration();
        std::string stamp = previous.date;
        stamp.erase(std::remove(stamp.begin(), stamp.end(), ':'), stamp.end());
        const std::size_t slash = options.writeCalibrationPath.rfind('/');
        const std::string dir = slash == std::string::npos ? "" : options.writeCalibrationPath.substr(0, slash + 1);
        const std::string backup = dir + "calibration-" +
                                   (capture.serialNumber.empty() ? "unknown" : capture.serialNumber) + "-previous-" +
                                   stamp + ".json";
        saveCalibration(backup, previous);
        if (!sensor().WriteCoefficients(wanted.coefficients.data()))
            fail(kExitAcquisition,
                 "the device did not acknowledge the calibration write; the previous coefficients are in " + backup);
        double readBack[4] = {};
        if (!sensor().Init() || !sensor().Coefficients(readBack) ||
            !std::equal(readBack, readBack + 4, wanted.coefficients.begin()))
            fail(kExitAcquisition,
                 "the device does not report the coefficients written; the previous ones are in " + backup);
        progress.Break();
        std::fprintf(stderr, "lxcapture: calibration written to %s; the previous one is in %s\n", device.c_str(),
                     backup.c_str());
    }
    if (options.csvPath.empty() && options.svgPath.empty() && options.saveDarkPath.empty() &&
        options.saveReferencePath.empty() && options.seriesCsvPath.empty() && options.jsonlPath.empty()) {
        progress.Break();
        session.SetSensor(nullptr);
        session.line.Close();
        session.emulator.Stop();
        return kExitOk;
    }

    const bool savingDark = !options.saveDarkPath.empty();
    bool shutterClosed = false;  // for the dark, by the shutter command
    // The time series files get their lines as the spectra come (opened
    // once the exposure is known).
    std::ofstream seriesCsv, seriesJson;

    // The line went away during spectrum `index` (0: the exposure search):
    // with --reconnect, wait for the port to come back with the same sensor
    // and record the gap; false when interrupted meanwhile. Ends the program
    // when the port stays away or another sensor comes back.
    const SensorIdentity identity{capture.sensorName, capture.serialNumber, info.bandnumber};
    auto reconnect = [&](int index) {
        const std::string lost = UtcTimestampMs(std::chrono::system_clock::now());
        progress.Break();
        std::fprintf(stderr, "lxcapture: the port failed while %s; waiting up to %g s for it to come back\n",
                     session.line.FailureText().c_str(), options.reconnectTimeout);
        progress.Show("waiting for " + port + " to come back");
        auto attempt = [&]() {
            ReturnAttempt tried;
            session.SetSensor(nullptr);
            session.line.Close();
            std::string ignored;
            if (session.line.Open(port, options.baud, ignored) != SerialLine::OpenResult::Ok) return tried;
            session.SetSensor(Sensor::Create(options.model, session.line, sink));
            if (!sensor().Init()) return tried;
            const SensorInfo now = sensor().Info();
            tried.answered = true;
            tried.identity = {FieldText(now.SensorName), FieldText(now.serialnumber), now.bandnumber};
            return tried;
        };
        const ReconnectPolicy policy{std::chrono::milliseconds(200),
                                     std::chrono::milliseconds(static_cast<long long>(options.reconnectTimeout * 1000))};
        const ReturnResult result =
            AwaitReturn(attempt, identity, policy, SystemWaitClock(), [] { return g_interrupted != 0; });
        switch (result.outcome) {
            case ReturnOutcome::Back:
                break;
            case ReturnOutcome::Interrupted:
                return false;
            case ReturnOutcome::TimedOut:
                Exit(kExitAcquisition, port + " did not come back within " + FormatSeconds(options.reconnectTimeout) +
                                           " s (" + std::to_string(result.attempts) + " tries)");
            case ReturnOutcome::OtherSensor:
                Exit(kExitOtherSensor, "another sensor came back on " + port + ": " + result.found.name + " " +
                                           result.found.serialNumber + " with " +
                                           std::to_string(result.found.pixels) + " pixels, not " + device +
                                           " with " + std::to_string(info.bandnumber) + "; stopping");
        }
        const Gap gap{index, lost, UtcTimestampMs(std::chrono::system_clock::now())};
        capture.notes.push_back(GapNote(gap));
        if (seriesCsv.is_open()) WriteSeriesCsvGap(seriesCsv, gap);
        if (seriesJson.is_open()) WriteSeriesJsonGap(seriesJson, gap);
        progress.Break();
        std::fprintf(stderr, "lxcapture: %s is back with %s; going on\n", port.c_str(), device.c_str());
        if (shutterClosed && !sensor().SetShutter(0))
            fail(kExitAcquisition, "the shutter command (mode 0) was not acknowledged");
        return true;
    };

    std::vector<std::uint16_t> buffer(kMaxSamples);
    // One scan into `buffer`, for spectrum `index`; false when interrupted.
    // With --reconnect a scan cut off by the line going away is taken again
    // once the port is back, so it is never counted twice.
    // When the last scan that `acquire` took began: after a gap, its attempt
    // after the port came back.
    std::chrono::steady_clock::time_point scanBegan{};
    std::chrono::system_clock::time_point scanBeganUtc{};
    auto acquire = [&](int exposure, const std::string& what, int index) {
        for (;;) {
            scanBegan = std::chrono::steady_clock::now();
            scanBeganUtc = std::chrono::system_clock::now();
            const int got = sensor().Acquire(buffer.data(), exposure);
            if (got >= info.bandnumber) return true;
            if (g_interrupted) return false;
            if (options.reconnect && session.line.Gone()) {
                if (!reconnect(index)) return false;
                continue;
            }
            fail(kExitAcquisition, what + " could not be acquired from " + device);
        }
    };
    auto saturated = [&]() { return LXSSaturation(buffer.data(), info.bandnumber, fullScale, 0) > 0; };

    int exposure = options.exposure;
    bool scanPending = false;  // the buffer holds a scan at `exposure` not yet used
    if (options.autoPercent > 0) {
        progress.Show("searching the exposure for " + std::to_string(options.autoPercent) + " % of full scale");
        for (;;) {
            exposure = sensor().SearchExposure(options.autoPercent);
            if (exposure > 0) break;
            if (options.reconnect && !g_interrupted && session.line.Gone()) {
                if (!reconnect(0)) Exit(kExitInterrupted, "interrupted");
                continue;
            }
            fail(kExitAcquisition, "the exposure search failed: a spectrum could not be acquired");
        }
        if (exposure >= sensor().SearchLimit()) {
            progress.Break();
            std::fprintf(stderr, "lxcapture: warning: the exposure search stopped at its limit %d\n", exposure);
        }
        // Never settle on an exposure that saturates: shorten it until a scan
        // stays below full scale.
        for (int tries = 0;; ++tries) {
            if (!acquire(exposure, "a spectrum at the exposure found", 0)) Exit(kExitInterrupted, "interrupted");
            scanPending = !saturated();
            if (scanPending) break;
            if (tries == 10 || exposure <= 1)
                Exit(kExitAcquisition,
                     "every exposure tried saturates the sensor, down to " + std::to_string(exposure));
            const int shorter = std::max(1, exposure * 4 / 5);
            progress.Break();
            std::fprintf(stderr, "lxcapture: warning: exposure %d saturates; trying %d\n", exposure, shorter);
            exposure = shorter;
        }
        capture.autoPercent = options.autoPercent;
    }
    capture.exposure = exposure;
    for (const StoredSpectrum* stored : {&dark, &reference})
        if (!stored->path.empty() && stored->exposure != exposure) {
            progress.Break();
            std::fprintf(stderr, "lxcapture: warning: %s was taken at exposure %d, these spectra at %d\n",
                         stored->path.c_str(), stored->exposure, exposure);
        }

    if (savingDark && options.shutter) {
        if (!sensor().SetShutter(0)) fail(kExitAcquisition, "the shutter command (mode 0) was not acknowledged");
        shutterClosed = true;
    } else if (savingDark && ::isatty(STDIN_FILENO)) {
        progress.Break();
        std::fputs("lxcapture: block the light to the sensor, then press Enter ", stderr);
        std::string ignored;
        std::getline(std::cin, ignored);
    }

    const StoredSpectrum* darkUsed = dark.path.empty() ? nullptr : &dark;
    const StoredSpectrum* referenceUsed = reference.path.empty() ? nullptr : &reference;
    const std::string what = savingDark                           ? "dark spectrum"
                             : !options.saveReferencePath.empty() ? "reference spectrum"
                                                                  : "spectrum";
    capture.averaged = options.average > 1;
    capture.wavelengths = Wavelengths(capture.coefficients, info.bandnumber);
    capture.column = Describe(options.mode).column;
    capture.axisTitle = Describe(options.mode).axisTitle;
    capture.decimals = Decimals(options.mode, options.average > 1 || options.boxcar > 0 || darkUsed != nullptr);
    const bool timeSeries = options.count > 1 || options.duration > 0;
    if (timeSeries && options.average > 1)
        capture.notes.push_back("scans per spectrum: " + std::to_string(options.average));
    if (options.boxcar > 0) capture.notes.push_back("boxcar: half-width " + std::to_string(options.boxcar));
    if (options.mode != Mode::Counts) capture.notes.push_back(std::string("mode: ") + ModeName(options.mode));
    for (const StoredSpectrum* stored : {darkUsed, referenceUsed})
        if (stored != nullptr)
            capture.notes.push_back(std::string(stored == darkUsed ? "dark: " : "reference: ") + stored->path +
                                    " (exposure " + std::to_string(stored->exposure) + ")");

    auto openSeries = [&](std::ofstream& file, const std::string& path, void (*header)(std::ostream&, const Capture&)) {
        if (path.empty()) return;
        file.open(path, std::ios::binary | std::ios::trunc);
        if (file) header(file, capture);
        if (!file) Exit(kExitOther, "cannot write " + path + ": " + std::strerror(errno));
    };
    openSeries(seriesCsv, options.seriesCsvPath, &WriteSeriesCsvHeader);
    openSeries(seriesJson, options.jsonlPath, &WriteSeriesJsonHeader);
    // Only the pixel-wise CSV and the plot need the spectra kept.
    const bool keep = !options.csvPath.empty() || !options.svgPath.empty() || !options.saveDarkPath.empty() ||
                      !options.saveReferencePath.empty();

    using SteadyClock = std::chrono::steady_clock;
    const SteadyClock::time_point start = SteadyClock::now();
    auto since = [&](SteadyClock::time_point t) { return std::chrono::duration<double>(t - start).count(); };
    int saturatedSpectra = 0, ruledPixels = 0, taken = 0;
    bool interrupted = false;  // the spectra taken so far are all there is
    for (int n = 1; n <= options.count && !interrupted; ++n) {
        if (n > 1 && options.interval > 0) {
            // Wait for this spectrum's slot, in short steps so that an
            // interruption ends the wait.
            const double due = options.interval * (n - 1);
            while (since(SteadyClock::now()) < due && !g_interrupted) {
                progress.Show("waiting for spectrum " + std::to_string(n));
                const double left = due - since(SteadyClock::now());
                std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, 0.02)));
            }
        }
        if (g_interrupted) {
            interrupted = true;
            break;
        }
        if (options.duration > 0 && since(SteadyClock::now()) >= options.duration) break;
        SteadyClock::time_point began = SteadyClock::now();
        std::string beganUtc = UtcTimestampMs(std::chrono::system_clock::now());
        ScanAverage scans(info.bandnumber, fullScale);
        const std::string of = options.duration > 0 ? "" : "/" + std::to_string(options.count);
        for (int s = 1; s <= options.average; ++s) {
            std::string status = "acquiring " + what + " " + std::to_string(n) + of;
            if (options.average > 1) status += ", scan " + std::to_string(s) + "/" + std::to_string(options.average);
            progress.Show(status + " from " + device + " at exposure " + std::to_string(exposure));
            if (!scanPending &&
                !acquire(exposure, what + " " + std::to_string(n) + " of " + std::to_string(options.count), n)) {
                interrupted = true;  // this spectrum is incomplete: left out
                break;
            }
            // The spectrum's time is when its first scan began: a first scan
            // taken again after a gap began once the port was back.
            if (s == 1 && !scanPending) {
                began = scanBegan;
                beganUtc = UtcTimestampMs(scanBeganUtc);
            }
            scanPending = false;
            scans.Add(buffer.data());
        }
        if (interrupted) break;
        if (scans.saturatedScans() > 0) {
            ++saturatedSpectra;
            progress.Break();
            std::fprintf(
                stderr,
                "lxcapture: warning: %s %d is saturated: %d of %d scans reach full scale (%d), up to %d pixels\n",
                what.c_str(), n, scans.saturatedScans(), options.average, fullScale, scans.saturatedPixels());
        }
        Processed processed = Process(scans.mean(), options.boxcar, options.mode, darkUsed, referenceUsed);
        ruledPixels = std::max(ruledPixels, processed.ruledPixels);
        const SeriesEntry entry{n, beganUtc, since(began), scans.saturatedScans() > 0, &processed.values};
        if (seriesCsv.is_open()) WriteSeriesCsvRow(seriesCsv, entry, capture.decimals);
        if (seriesJson.is_open()) WriteSeriesJsonRow(seriesJson, entry, capture.decimals);
        if ((seriesCsv.is_open() && !seriesCsv) || (seriesJson.is_open() && !seriesJson))
            Exit(kExitOther, "cannot write the time series: " + std::string(std::strerror(errno)));
        if (keep) capture.series.push_back(std::move(processed.values));
        taken = n;
    }
    progress.Show("acquired " + std::to_string(taken) + " " + what + (taken == 1 ? "" : "s") + " from " + device +
                  " at exposure " + std::to_string(exposure));
    progress.Break();
    if (interrupted && options.discardPartial) {
        seriesCsv.close();
        seriesJson.close();
        for (const std::string& path : {options.seriesCsvPath, options.jsonlPath})
            if (!path.empty()) std::remove(path.c_str());
        Exit(kExitInterrupted, "interrupted; nothing written (--discard-partial)");
    }
    if (interrupted) {
        if (seriesCsv.is_open()) WriteSeriesCsvPartial(seriesCsv, taken);
        if (seriesJson.is_open()) WriteSeriesJsonPartial(seriesJson, taken);
        if (taken == 0) Exit(kExitInterrupted, "interrupted before the first spectrum was complete");
    }
    // (Once interrupted the line takes no more commands.)
    if (shutterClosed && !interrupted && !sensor().SetShutter(1))
        std::fprintf(
            stderr, "lxcapture: warning: the shutter command (mode 1) to let the light through was not acknowledged\n");
    if (ruledPixels > 0)
        std::fprintf(stderr,
                     "lxcapture: note: %d pixels have no %s of their own (reference not above the dark, or the sample "
                     "at or below it)\n",
                     ruledPixels, ModeName(options.mode));

    capture.spectraTaken = taken * options.average;
    capture.notes.push_back(saturatedSpectra == 0 ? std::string("saturated: no")
                                                  : "saturated: yes (" + std::to_string(saturatedSpectra) + " of " +
                                                        std::to_string(taken) + " spectra)");
    if (interrupted) capture.notes.push_back(PartialNote(taken));

    // The device is no longer needed; let it go before writing.
    session.SetSensor(nullptr);
    session.line.Close();
    session.emulator.Stop();

    for (const std::string& path : {options.saveDarkPath, options.saveReferencePath})
        if (!path.empty() && !WriteOutput(path, "CSV", capture, &WriteCsv, error)) Exit(kExitOther, error);
    if (!options.csvPath.empty() && !WriteOutput(options.csvPath, "CSV", capture, &WriteCsv, error))
        Exit(kExitOther, error);
    if (!options.svgPath.empty() && !WriteOutput(options.svgPath, "SVG", capture, &WriteSvg, error))
        Exit(kExitOther, error);
    if (interrupted) {
        const std::string written =
            taken == 1 ? "the spectrum taken is" : "the " + std::to_string(taken) + " spectra taken are";
        std::fprintf(stderr, "lxcapture: interrupted; %s written, marked partial\n", written.c_str());
        return kExitInterrupted;
    }
    return kExitOk;
}
