/*
 * Starts the emulator and any child program with posix_spawn, and checks what comes back.
 * Emulator::Start launches lxsim with a fault rate and waits for it to print its port path; Stop
 * terminates it and reads its fault report. ReadStamp and CheckSpectrum verify a spectrum's
 * embedded header and CRC-32 and keep the caller's last sequence. The bound functions turn the
 * documented per-call limits into milliseconds. RunProgram runs a child under a wall-time limit,
 * and RunQueueWaitMs reads the kernel's scheduler statistics.
 */
#include "soak_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

// Children get this process's environment through posix_spawn.
extern char** environ;

namespace soak {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// The stamp's first word must equal this value, or the spectrum counts as unstamped.
constexpr std::uint16_t kMagic = 0x5354;
// Words 0 to 5 are the stamp: magic, sequence low and high, exposure, CRC low and high.
constexpr std::size_t kStampSamples = 6;

// Feeds one byte into a reflected CRC-32, bit by bit. `0u - (crc & 1u)` is all ones when the low
// bit is set and zero otherwise, so the polynomial is XORed in only for odd values.
std::uint32_t Crc32(std::uint32_t crc, std::uint8_t byte) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    return crc;
}

// Uses default stream formatting, so 0.01 becomes "0.01" and 0.0025 becomes "0.0025".
std::string Number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

}  // namespace

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The CRC covers the low then high byte of every word, all the samples included, except words 4
// and 5, which hold the CRC itself. Sequence and exposure are filled in even when the CRC does not
// match. A short or unmarked buffer gives a default stamp that is invalid and has sequence 0.
Stamp ReadStamp(const std::uint16_t* s, std::size_t n) {
    Stamp stamp;
    if (n < kStampSamples || s[0] != kMagic) return stamp;
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 4 || i == 5) continue;
        crc = Crc32(crc, static_cast<std::uint8_t>(s[i] & 0xFF));
        crc = Crc32(crc, static_cast<std::uint8_t>(s[i] >> 8));
    }
    stamp.valid = ~crc == (s[4] | static_cast<std::uint32_t>(s[5]) << 16);
    stamp.sequence = s[1] | static_cast<std::uint32_t>(s[2]) << 16;
    stamp.exposure = s[3];
    return stamp;
}

// Sequences must rise strictly but may skip: 5 after 3 passes, while 3 after 3 fails.
// `lastSequence` starts at 0, so the first stamp needs sequence 1 or more. It moves only on
// success, so a rejected spectrum does not shift the baseline.
std::string CheckSpectrum(const std::uint16_t* samples, std::size_t n, std::int32_t exposure,
                          std::uint32_t& lastSequence, Stamp* out) {
    const Stamp stamp = ReadStamp(samples, n);
    if (out != nullptr) *out = stamp;
    if (!stamp.valid) return "no valid stamp";
    if (stamp.sequence <= lastSequence)
        return "sequence " + std::to_string(stamp.sequence) + " after " + std::to_string(lastSequence);
    if (stamp.exposure != exposure)
        return "exposure " + std::to_string(stamp.exposure) + ", asked " + std::to_string(exposure);
    lastSequence = stamp.sequence;
    return "";
}

// Writes the port, fault report and stderr log as files in `dir_` named after the model. With rate
// 0.01 and no silence rate, silence defaults to 0.0025.
bool Emulator::Start(const Options& o, const std::string& model) {
    link_ = (dir_ / ("port-" + model)).string();
    report_ = (dir_ / ("faults-" + model)).string();
    const double silence = o.silenceRate >= 0 ? o.silenceRate : o.rate / 4;
    std::vector<std::string> args = {o.lxsim,
                                     "--link",
                                     link_,
                                     "--model",
                                     model,
                                     "--stamp",
                                     "--seed",
                                     std::to_string(o.seed),
                                     "--baud",
                                     std::to_string(o.baud),
                                     "--fault-all",
                                     Number(o.rate),
                                     "--fault-report",
                                     report_};
    // The short runs make silent stretches rarer and shorter, so that they
    // fit their time; one long run takes every fault as --fault-all sets it.
    if (!o.oneRun || o.silenceRate >= 0)
        args.insert(args.end(), {"--fault-silence", Number(silence), "--fault-silence-length", "2"});
    if (!o.keep) args.push_back("--quiet");
    std::vector<char*> argv;
    // The pointers point into `args`, which must stay alive until posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child's stdout goes to this pipe. Its stderr goes to the log file.
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string log = (dir_ / ("log-" + model)).string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so read() returns 0 once the child exits and the loop below
    // ends instead of waiting out the deadline.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        // Reset so that Stop and the destructor do nothing.
        pid_ = -1;
        return false;
    }
    // The first line is the port's path: the emulator is ready.
    std::string line;
    const auto deadline = Clock::now() + milliseconds(5000);
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char c[256];
        const ssize_t n = read(out[0], c, sizeof c);
        if (n <= 0) break;
        line.append(c, static_cast<std::size_t>(n));
    }
    close(out[0]);
    // Ready only when everything read so far is exactly the link path plus a newline. Extra
    // output, an early exit or 5 s of silence all give false.
    return line == link_ + "\n";
}

// A missing or empty report gives an empty map. A name that appears twice keeps its last count.
std::map<std::string, long> Emulator::Stop() {
    std::map<std::string, long> counts;
    if (pid_ <= 0) return counts;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::ifstream in(report_);
    std::string name;
    long count = 0;
    while (in >> name >> count) counts[name] = count;
    return counts;
}

// The transfer time is ignored. For exposure 2: 10 × (4 + 2000) = 20040 ms, or 30040 ms when the
// exposure changed.
double Lx5Bound(std::int32_t exposure, bool exposureChanged, double) {
    return 10.0 * (2.0 * exposure + 2000.0) + (exposureChanged ? 10000.0 : 0.0);
}

// The header's bound whatever the line brings, per exchange: 20 ms of
// discarding before the request, the reply's deadline of 2 s plus 1 ms per
// byte (which covers the transfer from 9600 baud up) and 100 ms of waiting
// for quiet after a spoiled reply. The spectrum's block may announce up to
// 8973 bytes.
double Lx9ExchangeBoundMs(double replyBytes) { return 20.0 + 2000.0 + replyBytes + 100.0; }

// For exposure 2 with a change: 2128 for the echo, plus 2, plus 11099 for the largest block, gives
// 13229 ms. Without a change it is 11101 ms.
double Lx9Bound(std::int32_t exposure, bool exposureChanged, double) {
    const double echo = 8;
    const double largestBlock = 8973 + 6;
    return (exposureChanged ? Lx9ExchangeBoundMs(echo) : 0.0) + exposure + Lx9ExchangeBoundMs(largestBlock);
}

// 4 × (20 + 2000 + 260 + 100) = 9520 ms.
double Lx9InitBound() {
    const double largestStandardReply = 5 + 255;
    return 4 * Lx9ExchangeBoundMs(largestStandardReply);
}

// A bound of 10000 ms allows 10750 ms, or 11000 ms under AddressSanitizer.
double Allowed(double boundMs) { return boundMs * 1.05 + (kSanitized ? 500.0 : 250.0); }

// 3000000 baud gives 14 ms, and 9600 baud gives 4375 ms.
double TransferMs(const Options& o) { return 4200.0 * 10000.0 / static_cast<double>(o.baud); }

// Children's stdin is /dev/null. The stdout and stderr files are truncated first.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& out, const std::string& err,
                     double limitMs) {
    RunResult result;
    // posix_spawn takes non-const `char*`, so the strings are copied.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const auto start = Clock::now();
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return result;
    result.started = true;
    int status = 0;
    for (;;) {
        // Polls every 5 ms rather than blocking, so the limit can be enforced.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (MsSince(start) > limitMs) {
            result.hung = true;
            kill(pid, SIGKILL);
            // Reaps the killed child so that no zombie is left. A hung result keeps exitStatus -1
            // and signal 0.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    result.ms = MsSince(start);
    if (!result.hung) {
        if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    return result;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

double RunQueueWaitMs(pid_t pid) {
    const fs::path tasks = pid == 0 ? fs::path("/proc/self/task") : fs::path("/proc") / std::to_string(pid) / "task";
    std::error_code error;
    double ns = 0;
    // The error_code turns a missing directory into an empty loop, which gives 0. A thread whose
    // schedstat cannot be read is skipped.
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "schedstat");
        double running = 0, waiting = 0;
        // The first two fields of schedstat are nanoseconds on the CPU and nanoseconds waiting to
        // run. Only the wait is summed.
        if (in >> running >> waiting) ns += waiting;
    }
    return ns / 1e6;
}

}  // namespace soak
