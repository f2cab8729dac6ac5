// Runs the lxsim program on its pseudo-terminal for a test and reaches it
// through our own serial layer, the way the console tool reaches a sensor.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serial/serial_port.h"

extern char** environ;

namespace lxsim_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class LxsimProgram : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lxsim-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        link_ = (dir_ / "port").string();
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) close(stdout_);
        fs::remove_all(dir_);
    }

    // Starts lxsim with `args` after --link; returns the line it printed.
    std::string Start(std::vector<std::string> args) {
        args.insert(args.begin(), {LXSIM_PATH, "--link", link_});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        if (pipe(out) != 0) return {};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string log = (dir_ / "log").string();
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        stdout_ = out[0];
        if (rc != 0) return {};

        return ReadLine(milliseconds(3000));
    }

    // The next line lxsim prints on standard output, waiting up to `wait`;
    // what came of it when the time runs out or the output ends.
    std::string ReadLine(milliseconds wait) {
        std::string line;
        const auto deadline = SteadyClock::now() + wait;
        while (line.find('\n') == std::string::npos && SteadyClock::now() < deadline) {
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c;  // byte by byte: what follows the line stays for the next call
            if (read(stdout_, &c, 1) != 1) break;
            line += c;
        }
        return line;
    }

    // Exit status once the program has ended by itself within `wait`; -1 if
    // it is still running (or did not exit normally).
    int WaitForExit(milliseconds wait) {
        const auto deadline = SteadyClock::now() + wait;
        while (SteadyClock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return -1;
    }

    std::string Log() {
        std::ifstream in(dir_ / "log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool OpenPort(serial::CSerialPort& port) {
        port.init(link_.c_str(), 921600, serial::ParityNone, serial::DataBits8, serial::StopOne, serial::FlowNone,
                  262144);
        port.setOperateMode(serial::SynchronousOperate);
        return port.open();
    }

    // Writes `request` and gathers `count` reply bytes (at most 5 s); with
    // `failed`, says whether the port failed (hung up) on the way.
    static Bytes Exchange(serial::CSerialPort& port, const Bytes& request, std::size_t count, bool* failed = nullptr) {
        if (failed != nullptr) *failed = true;
        port.flushReadBuffers();
        if (port.writeData(request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size()))
            return {};
        Bytes got;
        const auto deadline = SteadyClock::now() + milliseconds(5000);
        while (got.size() < count && SteadyClock::now() < deadline) {
            std::uint8_t buffer[2048];
            const int n =
                port.readData(buffer, static_cast<int>(std::min<std::size_t>(sizeof buffer, count - got.size())));
            if (n < 0) return got;
            got.insert(got.end(), buffer, buffer + n);
        }
        if (failed != nullptr) *failed = false;
        return got;
    }

    fs::path dir_;
    std::string link_;
    pid_t pid_ = -1;
    int stdout_ = -1;
};

}  // namespace lxsim_test
