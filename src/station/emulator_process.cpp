/*
 * Runs lxsim as a child process that serves a port linked inside a new temporary directory, and
 * tears both down again. Start first stops any earlier child, then forks and execs the program
 * with its stdout on a pipe. The start is accepted only when the child prints exactly the link
 * path. Stop signals and reaps the child and removes the directory; the destructor calls it.
 */
#include "station/emulator_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace lxstation {
namespace {

using Clock = std::chrono::steady_clock;
// The longest wait for the child's first line.
constexpr auto kStartLimit = std::chrono::seconds(5);
// How long a SIGTERM gets before SIGKILL follows.
constexpr auto kStopLimit = std::chrono::seconds(2);

}  // namespace

std::string Emulator::BesideThisProgram() {
    char self[4096];
    // readlink does not terminate its text, so the string is built from its length n; a failure or
    // empty result falls back to the bare name.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "lxsim";
    std::string path(self, static_cast<std::size_t>(n));
    // With no slash, npos + 1 wraps to 0 and the result is "lxsim" alone; "/usr/bin/x" gives
    // "/usr/bin/lxsim".
    const std::size_t slash = path.rfind('/');
    return path.substr(0, slash + 1) + "lxsim";
}

bool Emulator::Start(const std::string& program, Model model, int baud, std::string& error) {
    Stop();
    // Checked before anything is created, so an unusable program fails with access's reason and
    // leaves no directory behind.
    if (::access(program.c_str(), X_OK) != 0) {
        error = "cannot run the emulator " + program + ": " + std::strerror(errno) + " (give its path with --lxsim)";
        return false;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/lxcapture-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so `pattern` becomes the directory's name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "cannot create a temporary directory " + pattern + ": " + std::strerror(errno);
        return false;
    }
    dir_ = pattern;
    const std::string link = dir_ + "/port";
    const std::string baudText = std::to_string(baud);
    std::vector<std::string> args = {program,          "--link", link,     "--model",
                                     ModelName(model), "--baud", baudText, "--quiet"};
    std::vector<char*> argv;
    // argv points into `args`, which must stay alive and unchanged until execv.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the exec'd program. The dup2 copy on stdout does not
    // carry the flag, so only stdout stays connected to the pipe.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("cannot start the emulator: ") + std::strerror(errno);
        Stop();
        return false;
    }
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // The emulator must not outlive us, however we end.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died between fork and prctl, the signal would never arrive, so a changed
        // parent ends the child at once.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(out[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent closed its write end just above, so the read below sees end of file as soon as
    // the child exits.
    if (pid_ < 0) {
        ::close(out[0]);
        error = std::string("cannot start the emulator: ") + std::strerror(errno);
        Stop();
        return false;
    }

    // It prints the port's path once it serves it.
    std::string line;
    // Polls in 50 ms steps until a newline arrives or 5 s pass; a read of 0 (the child has gone)
    // or an error stops the wait early.
    const auto deadline = Clock::now() + kStartLimit;
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // Anything but the link path plus one newline, including no output or extra text, counts as a
    // failed start.
    if (line != link + "\n") {
        error = "the emulator " + program + " did not start";
        Stop();
        return false;
    }
    port_ = link;
    return true;
}

void Emulator::Stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Checks every 5 ms, for at most 2 s, whether the child has exited, then sends SIGKILL and
        // waits without a time limit.
        const auto deadline = Clock::now() + kStopLimit;
        bool reaped = false;
        while (!reaped && Clock::now() < deadline) {
            reaped = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!reaped) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    if (!dir_.empty()) {
        // lxsim removes its link as it stops; a killed one leaves it behind.
        ::unlink((dir_ + "/port").c_str());
        ::rmdir(dir_.c_str());
        // With pid_ at -1 and dir_ empty, a second Stop, including the destructor's, does nothing.
        dir_.clear();
    }
    port_.clear();
}

}  // namespace lxstation
