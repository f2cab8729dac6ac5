// End to end: the console tool against the emulator, paced at the line rate.
//
// For each exposure the tool runs with --spectra N and with --spectra 0
// (start-up, device queries, calibration and exposure search only); the
// difference is the acquisition loop. Wall time is taken around the
// child, CPU time (user + system) from wait4(). Medians over the repeats.
//
// The limit a perfect host reaches: per spectrum, the 8-byte request and the
// reply frame (7 bytes + 2 per pixel) at 10 bits per byte, plus the exposure.
//
// With --wine WRAPPER the tool is the Windows build's lx5test.exe, run under
// Wine through WRAPPER on the COM port --com (default COM24), which is linked
// to the emulator in $WINEPREFIX/dosdevices; the CPU time of the Wine server
// (--wineserver PID) is added to the tool's, since Wine does part of every
// port operation there. The tool's standard output goes to /dev/null, under
// Wine to a file (see main); --tool-output names another place.
//
// With --host LABEL=COMMAND (repeatable) other hosts that take lx5test's
// command line (PORT --spectra N --exposure E) run beside lx5test at
// --host-exposure (default 1), interleaved with it, in a table of their own:
// the acquisition layer's stream, Python's stream on it. COMMAND is split at
// blanks. A host's CPU per spectrum is held to lx5test's plus the
// processing (--processing-us), or, with --host-relative
// LABEL=FACTOR:OTHER, to FACTOR times that of the host labelled OTHER.
//
// Each target line ends in "met", "MISSED", or, for a figure more than twice
// off its target, "MISSED, more than 2x off" (target_verdict.h), which fails
// scripts/bench.sh --quick.
//
// usage: lx_endtoend_bench --lx5test PATH --lxsim PATH [--exposures 0,50,...]
//        [--seconds S] [--repeat R] [--svg FILE] [--baud N] [--pixels N]
//        [--wine WRAPPER [--com COMn] [--wineserver PID]] [--tool-output FILE]
//        [--host LABEL=COMMAND ... [--host-exposure E] [--processing-us U]
//         [--host-relative LABEL=FACTOR:OTHER ...]]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/reply_pacing.h"
#include "target_verdict.h"

namespace {

struct Options {
    std::string lx5test;
    std::string lxsim;
    std::vector<int> exposures{0, 50, 100, 200, 500};
    double seconds = 4.0;  // length of each measured loop
    int repeat = 3;
    std::string svg;
    int baud = 921600;
    int pixels = 512;
    std::string wine;
    std::string com = "COM24";
    long wineserver = 0;
    std::string toolOutput;  // where the tool's standard output goes; empty: the default
    // Hosts measured beside lx5test at one exposure: a label and a command.
    std::vector<std::pair<std::string, std::vector<std::string>>> hosts;
    int hostExposure = 1;
    // What the hosts' CPU per spectrum may exceed lx5test's by: the
    // processing they do and lx5test does not (the layer's peaks, saturation
    // and copies of a 512-pixel spectrum take a few microseconds in-process).
    double processingUs = 10;
    // Hosts held to a multiple of another host's CPU instead (lx5test is
    // "lx5test"): label, factor, the other's label.
    struct Relative {
        std::string host;
        double factor = 1;
        std::string other;
    };
    std::vector<Relative> relative;
};

// lx5test's targets (the Linux build).
// At exposure 200: the share of a core while it waits through the exposures.
constexpr double CORE_SHARE_AT_200 = 0.005;
// At exposure 0: CPU per spectrum, as a multiple of its wake-up floor (the
// wake-ups a paced host cannot avoid, at the cost of one measured in the
// same run); the rest is the scheduler's switching between the tool and the
// emulator, which grows with the load.
constexpr double FLOOR_FACTOR_AT_0 = 3;
// Every host: at least this share of the wire-and-exposure limit.
constexpr double RATE_SHARE = 0.97;

struct Run {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds, user + system
};

struct Result {
    int exposure = 0;
    long long spectra = 0;
    double limitPerSecond = 0;
    double perSecond = 0;
    double cpuPerSpectrum = 0;  // seconds
    double coreShare = 0;       // CPU time / wall time of the loop
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The running emulator, which a failure must not leave behind: it would
// keep its pseudo-terminal, and the output pipe of whoever started us, open.
pid_t runningEmulator = -1;

[[noreturn]] void Die(const std::string& message) {
    std::fprintf(stderr, "lx_endtoend_bench: %s\n", message.c_str());
    if (runningEmulator > 0) ::kill(runningEmulator, SIGTERM);
    std::exit(1);
}

// The emulator, until this object goes.
class Emulator {
public:
    Emulator(const Options& o, const std::string& link) {
        int out[2];
        if (::pipe(out) != 0) Die("pipe");
        pid_ = ::fork();
        if (pid_ < 0) Die("fork");
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            const std::string baud = std::to_string(o.baud), pixels = std::to_string(o.pixels);
            ::execl(o.lxsim.c_str(), o.lxsim.c_str(), "--link", link.c_str(), "--baud", baud.c_str(), "--pixels",
                    pixels.c_str(), "--quiet", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(out[1]);
        runningEmulator = pid_;
        // The emulator prints the port's path once it is ready.
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') {
        }
        ::close(out[0]);
    }
    ~Emulator() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        runningEmulator = -1;
    }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

private:
    pid_t pid_ = -1;
};

// User + system CPU seconds that process `pid` has used so far (0 for none).
double ProcessCpu(long pid) {
    if (pid <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) Die("cannot read the CPU time of process " + std::to_string(pid));
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // Fields 3 onwards; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::atof(field.c_str());
        if (i == 15) stime = std::atof(field.c_str());
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// One run of the console tool (or of `command`, which takes its command
// line), its output discarded.
Run RunTool(const Options& o, const std::string& port, long long spectra, int exposure,
            const std::vector<std::string>* command = nullptr) {
    using Clock = std::chrono::steady_clock;
    const double serverBefore = ProcessCpu(o.wineserver);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) Die("fork");
    if (pid == 0) {
        const int out = ::open(o.toolOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        const std::string n = std::to_string(spectra), e = std::to_string(exposure);
        if (command != nullptr) {
            std::vector<std::string> words = *command;
            words.insert(words.end(), {port, "--spectra", n, "--exposure", e});
            std::vector<char*> argv;
            for (std::string& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            _exit(127);
        }
        if (!o.wine.empty())
            ::execl(o.wine.c_str(), o.wine.c_str(), o.lx5test.c_str(), o.com.c_str(), "--spectra", n.c_str(),
                    "--exposure", e.c_str(), static_cast<char*>(nullptr));
        else
            ::execl(o.lx5test.c_str(), o.lx5test.c_str(), port.c_str(), "--spectra", n.c_str(), "--exposure", e.c_str(),
                    static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) Die("wait4");
    const auto end = Clock::now();
    const double serverCpu = ProcessCpu(o.wineserver) - serverBefore;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Die((command != nullptr ? command->front() : std::string("lx5test")) + " failed (status " +
            std::to_string(status) + ")");
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    Run r;
    r.wall = std::chrono::duration<double>(end - start).count();
    r.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime) + serverCpu;
    return r;
}

double LimitPerSecond(const Options& o, int exposure) {
    const double bytes = 8 + 7 + 2.0 * o.pixels;
    return 1.0 / (bytes * 10.0 / o.baud + exposure / 1000.0);
}

Result Measure(const Options& o, const std::string& port, int exposure) {
    Result r;
    r.exposure = exposure;
    r.limitPerSecond = LimitPerSecond(o, exposure);
    r.spectra = std::max<long long>(5, std::llround(o.seconds * r.limitPerSecond));
    std::vector<double> wall, cpu;
    for (int i = 0; i < o.repeat; ++i) {
        // Interleaved, so that a change of load touches both alike.
        const Run base = RunTool(o, port, 0, exposure);
        const Run loop = RunTool(o, port, r.spectra, exposure);
        wall.push_back(loop.wall - base.wall);
        cpu.push_back(loop.cpu - base.cpu);
    }
    const double w = Median(wall), c = Median(cpu);
    r.perSecond = r.spectra / w;
    r.cpuPerSpectrum = c / r.spectra;
    r.coreShare = c / w;
    return r;
}

// The CPU that one sleep and wake-up costs this process on this machine: a
// host that takes each piece of a reply as it arrives pays it once a piece.
double WakeUpCost() {
    constexpr int kWakeUps = 2000;
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    for (int i = 0; i < kWakeUps; ++i) ::poll(nullptr, 0, 1);
    ::getrusage(RUSAGE_SELF, &after);
    auto seconds = [](const rusage& u) {
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    return (seconds(after) - seconds(before)) / kWakeUps;
}

// The wake-ups of one spectrum at exposure 0 for a host that paces its
// reads as lx5test does: the driver's pause before the receive, the first
// piece (which brings the header), one a slice of the sleep through the
// rest, and one a piece of what is left after the last slice.
long PacedWakeUps(const Options& o, long frame, long piece) {
    using serial::ReplyPacing;
    long wakeUps = 2;
    const double bytesPerUs = o.baud / 10.0 / 1e6;
    double rest = static_cast<double>(frame - piece), arrived = 0;
    for (;;) {
        const double us = (rest - arrived) / bytesPerUs;
        if (us < ReplyPacing::MIN_US) break;
        const double sleepMs =
            std::min(std::floor((us - ReplyPacing::MARGIN_US) / 1000), static_cast<double>(ReplyPacing::SLICE_MS));
        arrived += sleepMs * 1000 * bytesPerUs;
        ++wakeUps;
    }
    return wakeUps + static_cast<long>(std::ceil((rest - arrived) / static_cast<double>(piece)));
}

// lx5test and the other hosts at one exposure, interleaved repeat by
// repeat so that a change of load touches all alike; lx5test first.
std::vector<Result> MeasureHosts(const Options& o, const std::string& port) {
    const int exposure = o.hostExposure;
    const std::size_t n = o.hosts.size() + 1;
    std::vector<std::vector<double>> wall(n), cpu(n);
    const double limit = LimitPerSecond(o, exposure);
    const long long spectra = std::max<long long>(5, std::llround(o.seconds * limit));
    for (int i = 0; i < o.repeat; ++i) {
        for (std::size_t h = 0; h < n; ++h) {
            const std::vector<std::string>* command = h == 0 ? nullptr : &o.hosts[h - 1].second;
            const Run base = RunTool(o, port, 0, exposure, command);
            const Run loop = RunTool(o, port, spectra, exposure, command);
            wall[h].push_back(loop.wall - base.wall);
            cpu[h].push_back(loop.cpu - base.cpu);
        }
    }
    std::vector<Result> results;
    for (std::size_t h = 0; h < n; ++h) {
        Result r;
        r.exposure = exposure;
        r.limitPerSecond = limit;
        r.spectra = spectra;
        const double w = Median(wall[h]), c = Median(cpu[h]);
        r.perSecond = spectra / w;
        r.cpuPerSpectrum = c / spectra;
        r.coreShare = c / w;
        results.push_back(r);
    }
    return results;
}

std::vector<int> ParseList(const std::string& text) {
    std::vector<int> v;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) v.push_back(std::atoi(item.c_str()));
    return v;
}

// Spectra per second against exposure, measured points beside the limit, on
// a logarithmic rate axis.
void WriteSvg(const Options& o, const std::vector<Result>& results, const std::string& path) {
    const double W = 640, H = 400, left = 70, right = 20, top = 40, bottom = 60;
    const double xMax = std::max(1, *std::max_element(o.exposures.begin(), o.exposures.end()));
    const double yMin = 1, yMax = 200;
    auto X = [&](double e) { return left + (W - left - right) * e / xMax; };
    auto Y = [&](double r) {
        return top +
               (H - top - bottom) * (1 - (std::log10(r) - std::log10(yMin)) / (std::log10(yMax) - std::log10(yMin)));
    };
    std::ofstream out(path);
    if (!out) Die("cannot write " + path);
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << W / 2 << "\" y=\"22\" text-anchor=\"middle\" font-size=\"14\">lx5test against lxsim at "
        << o.baud << " baud, " << o.pixels << " pixels: spectra per second</text>\n";
    for (double r : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0, 200.0}) {
        out << "<line x1=\"" << left << "\" x2=\"" << W - right << "\" y1=\"" << Y(r) << "\" y2=\"" << Y(r)
            << "\" stroke=\"#ddd\"/>\n<text x=\"" << left - 6 << "\" y=\"" << Y(r) + 4 << "\" text-anchor=\"end\">" << r
            << "</text>\n";
    }
    for (int e : o.exposures) {
        out << "<line x1=\"" << X(e) << "\" x2=\"" << X(e) << "\" y1=\"" << top << "\" y2=\"" << H - bottom
            << "\" stroke=\"#eee\"/>\n<text x=\"" << X(e) << "\" y=\"" << H - bottom + 16
            << "\" text-anchor=\"middle\">" << e << "</text>\n";
    }
    out << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << W - left - right << "\" height=\""
        << H - top - bottom << "\" fill=\"none\" stroke=\"black\"/>\n"
        << "<text x=\"" << (left + W - right) / 2 << "\" y=\"" << H - 18
        << "\" text-anchor=\"middle\">exposure (ms)</text>\n"
        << "<text transform=\"translate(18," << (top + H - bottom) / 2
        << ") rotate(-90)\" text-anchor=\"middle\">spectra per second (log)</text>\n";
    out << "<polyline fill=\"none\" stroke=\"#888\" stroke-width=\"2\" stroke-dasharray=\"6 4\" points=\"";
    for (int i = 0; i <= 200; ++i) {
        const double e = xMax * i / 200;
        out << X(e) << "," << Y(LimitPerSecond(o, static_cast<int>(std::lround(e)))) << " ";
    }
    out << "\"/>\n";
    for (const Result& r : results) {
        char label[64];
        std::snprintf(label, sizeof label, "%.3f", r.perSecond / r.limitPerSecond);
        const bool nearRight = X(r.exposure) > W - right - 60;
        out << "<circle cx=\"" << X(r.exposure) << "\" cy=\"" << Y(r.perSecond)
            << "\" r=\"4\" fill=\"#1f5fbf\"/>\n<text x=\"" << X(r.exposure) + (nearRight ? -6 : 6) << "\" y=\""
            << Y(r.perSecond) - 8 << "\" text-anchor=\"" << (nearRight ? "end" : "start") << "\" fill=\"#1f5fbf\">"
            << label << "</text>\n";
    }
    const double lx = W - right - 230, ly = top + 16;
    out << "<line x1=\"" << lx << "\" x2=\"" << lx + 30 << "\" y1=\"" << ly << "\" y2=\"" << ly
        << "\" stroke=\"#888\" stroke-width=\"2\" stroke-dasharray=\"6 4\"/>\n<text x=\"" << lx + 36 << "\" y=\""
        << ly + 4 << "\">limit: wire time + exposure</text>\n"
        << "<circle cx=\"" << lx + 15 << "\" cy=\"" << ly + 20 << "\" r=\"4\" fill=\"#1f5fbf\"/>\n<text x=\"" << lx + 36
        << "\" y=\"" << ly + 24 << "\">measured (label: share of limit)</text>\n</svg>\n";
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (v == nullptr) Die("option " + a + " needs a value");
        ++i;
        if (a == "--lx5test")
            o.lx5test = v;
        else if (a == "--lxsim")
            o.lxsim = v;
        else if (a == "--exposures")
            o.exposures = ParseList(v);
        else if (a == "--seconds")
            o.seconds = std::atof(v);
        else if (a == "--repeat")
            o.repeat = std::max(1, std::atoi(v));
        else if (a == "--svg")
            o.svg = v;
        else if (a == "--baud")
            o.baud = std::atoi(v);
        else if (a == "--pixels")
            o.pixels = std::atoi(v);
        else if (a == "--wine")
            o.wine = v;
        else if (a == "--com")
            o.com = v;
        else if (a == "--wineserver")
            o.wineserver = std::atol(v);
        else if (a == "--tool-output")
            o.toolOutput = v;
        else if (a == "--host") {
            const std::string text = v;
            const std::size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0) Die("--host needs LABEL=COMMAND");
            std::vector<std::string> words;
            std::istringstream in(text.substr(equals + 1));
            for (std::string w; in >> w;) words.push_back(w);
            if (words.empty()) Die("--host needs LABEL=COMMAND");
            o.hosts.emplace_back(text.substr(0, equals), words);
        } else if (a == "--host-exposure")
            o.hostExposure = std::atoi(v);
        else if (a == "--processing-us")
            o.processingUs = std::atof(v);
        else if (a == "--host-relative") {
            const std::string text = v;
            const std::size_t equals = text.find('='), colon = text.find(':', equals == std::string::npos ? 0 : equals);
            if (equals == std::string::npos || colon == std::string::npos)
                Die("--host-relative needs LABEL=FACTOR:OTHER");
            Options::Relative r;
            r.host = text.substr(0, equals);
            r.factor = std::atof(text.substr(equals + 1, colon - equals - 1).c_str());
            r.other = text.substr(colon + 1);
            if (r.factor <= 0) Die("--host-relative needs a factor above 0");
            o.relative.push_back(r);
        } else
            Die("unknown option " + a);
    }
    if (o.lx5test.empty() || o.lxsim.empty()) Die("--lx5test and --lxsim are needed");
    if (o.exposures.empty()) Die("no exposures");

    char dir[] = "/tmp/lx-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) Die("mkdtemp");
    const std::string port = std::string(dir) + "/port";
    std::vector<Result> results, hostResults;
    {
        Emulator emulator(o, port);
        std::string comLink, toolOutput;
        if (o.wine.empty() && o.toolOutput.empty()) o.toolOutput = "/dev/null";
        if (!o.wine.empty()) {
            const char* prefix = std::getenv("WINEPREFIX");
            if (prefix == nullptr) Die("--wine needs WINEPREFIX");
            std::string name = o.com;
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            comLink = std::string(prefix) + "/dosdevices/" + name;
            // Not /dev/null: Windows' C runtime takes a character device for
            // a console and writes to it a character at a time, each with a
            // console query that costs a Wine server round trip, a cost that
            // the Linux tool writing to /dev/null does not have. A file gets
            // the buffered output that a log or a pipe gets.
            if (o.toolOutput.empty()) {
                toolOutput = std::string(dir) + "/stdout.txt";
                o.toolOutput = toolOutput;
            }
            ::unlink(comLink.c_str());
            if (::symlink(port.c_str(), comLink.c_str()) != 0) Die("cannot link " + comLink);
        }
        std::printf(
            "| exposure (ms) | spectra | limit (/s) | measured (/s) | ratio | CPU per spectrum (us) | CPU share of a "
            "core |\n");
        std::printf("|---:|---:|---:|---:|---:|---:|---:|\n");
        for (int e : o.exposures) {
            const Result r = Measure(o, port, e);
            results.push_back(r);
            std::printf("| %d | %lld | %.2f | %.2f | %.3f | %.0f | %.2f %% |\n", r.exposure, r.spectra,
                        r.limitPerSecond, r.perSecond, r.perSecond / r.limitPerSecond, r.cpuPerSpectrum * 1e6,
                        r.coreShare * 100);
            std::fflush(stdout);
        }
        if (!o.hosts.empty() && o.wine.empty()) {
            hostResults = MeasureHosts(o, port);
            std::printf("\nHosts at exposure %d, interleaved (median of %d):\n\n", o.hostExposure, o.repeat);
            std::printf(
                "| host | spectra | limit (/s) | measured (/s) | ratio | CPU per spectrum (us) | CPU share of a "
                "core |\n");
            std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
            for (std::size_t h = 0; h < hostResults.size(); ++h) {
                const Result& r = hostResults[h];
                std::printf("| %s | %lld | %.2f | %.2f | %.3f | %.0f | %.2f %% |\n",
                            h == 0 ? "lx5test" : o.hosts[h - 1].first.c_str(), r.spectra, r.limitPerSecond, r.perSecond,
                            r.perSecond / r.limitPerSecond, r.cpuPerSpectrum * 1e6, r.coreShare * 100);
            }
            std::fflush(stdout);
        }
        if (!comLink.empty()) ::unlink(comLink.c_str());
        if (!toolOutput.empty()) ::unlink(toolOutput.c_str());
    }
    ::rmdir(dir);
    if (!o.svg.empty()) WriteSvg(o, results, o.svg);

    // The Linux targets and the wake-up floor are about the native build.
    if (!o.wine.empty()) return 0;

    // What a host cannot go below at exposure 0: the emulator (like a USB
    // adapter) hands a reply over in pieces of about a millisecond of line
    // time. A host that reads each piece as it comes wakes once a piece, one
    // more for the driver's pause before the receive. lx5test paces its reads
    // (serial/reply_pacing.h): after the first piece it sleeps through most of
    // the announced rest in slices and reads only the last millisecond or so
    // as it comes.
    const double wake = WakeUpCost();
    const long piece = std::max(1L, std::lround(1e-3 * o.baud / 10));
    const long frame = 7 + 2L * o.pixels;
    const long eachPiece = (frame + piece - 1) / piece + 1;
    const long paced = PacedWakeUps(o, frame, piece);
    std::printf(
        "\none sleep and wake-up costs %.1f us CPU here; a spectrum reply arrives in %ld pieces of %ld bytes: "
        "%ld wake-ups per spectrum read piece by piece (at least %.0f us), %ld paced as lx5test reads "
        "(at least %.0f us)\n",
        wake * 1e6, eachPiece - 1, piece, eachPiece, wake * 1e6 * static_cast<double>(eachPiece), paced,
        wake * 1e6 * static_cast<double>(paced));

    std::printf("\n");
    auto hostIndex = [&](const std::string& label) -> std::size_t {
        if (label == "lx5test") return 0;
        for (std::size_t h = 1; h < hostResults.size(); ++h)
            if (o.hosts[h - 1].first == label) return h;
        Die("--host-relative names no host " + label);
    };
    for (std::size_t h = 1; h < hostResults.size(); ++h) {
        const Result& r = hostResults[h];
        const std::string& label = o.hosts[h - 1].first;
        const double ratio = r.perSecond / r.limitPerSecond;
        std::printf("target: %s at exposure %d, at least %.2f of the limit: %.3f %s\n", label.c_str(), r.exposure,
                    RATE_SHARE, ratio, lxbench::Verdict(ratio, RATE_SHARE, false));
        const double us = r.cpuPerSpectrum * 1e6;
        const Options::Relative* relative = nullptr;
        for (const Options::Relative& rel : o.relative)
            if (rel.host == label) relative = &rel;
        if (relative != nullptr) {
            const double other = hostResults[hostIndex(relative->other)].cpuPerSpectrum * 1e6;
            std::printf("target: %s, CPU per spectrum at most %gx %s's (%g x %.0f us): %.0f us %s\n", label.c_str(),
                        relative->factor, relative->other.c_str(), relative->factor, other, us,
                        lxbench::Verdict(us, relative->factor * other, true));
        } else {
            const double budget = hostResults[0].cpuPerSpectrum * 1e6 + o.processingUs;
            std::printf(
                "target: %s, CPU per spectrum at most lx5test's plus the processing (%.0f + %.0f us): %.0f us %s\n",
                label.c_str(), hostResults[0].cpuPerSpectrum * 1e6, o.processingUs, us,
                lxbench::Verdict(us, budget, true));
        }
    }
    for (const Result& r : results) {
        const double ratio = r.perSecond / r.limitPerSecond;
        if (r.exposure == 0 || r.exposure == 200)
            std::printf("target: at exposure %d, at least %.2f of the limit: %.3f %s\n", r.exposure, RATE_SHARE, ratio,
                        lxbench::Verdict(ratio, RATE_SHARE, false));
        if (r.exposure == 200)
            std::printf("target: at exposure 200, at most %.1f %% of a core: %.2f %% %s\n", CORE_SHARE_AT_200 * 100,
                        r.coreShare * 100, lxbench::Verdict(r.coreShare, CORE_SHARE_AT_200, true));
        if (r.exposure == 0) {
            const double floor = wake * static_cast<double>(paced);
            std::printf(
                "target: at exposure 0, CPU per spectrum at most %gx the paced wake-up floor (%g x %.0f us): "
                "%.0f us %s\n",
                FLOOR_FACTOR_AT_0, FLOOR_FACTOR_AT_0, floor * 1e6, r.cpuPerSpectrum * 1e6,
                lxbench::Verdict(r.cpuPerSpectrum, FLOOR_FACTOR_AT_0 * floor, true));
        }
    }
    return 0;
}
