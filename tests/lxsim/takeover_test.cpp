// Who may serve a link: the lxsim that holds its lock. A link left by an
// lxsim that is gone is taken over, whatever its terminal number has become
// meanwhile; one whose owner runs is refused, naming the owner.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serial/serial_port.h"

// posix_spawn below is given the environment array to pass on, and the standard headers need not
// declare it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// The request that asks the served link for its identity, and the reply Answers must receive; the
// reply is compared byte for byte in full.
const Bytes kGetIdentity{0x55, 0xAA, 0x50, 0x00, 0x01, 0x00, 0x00, 0x00};
const Bytes kIdentityReply{0x55, 0xAA, 0x50, 0x00, 0x0C, 'L', 'X', '5',  '-', '0',
                           '0',  '0',  '1',  '2',  '3',  '4', '5', 0xC8, 0x82};

// An unopenable or missing file yields an empty string, which the checks below read as "nothing
// was logged".
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One lxsim on `link`, its standard output on a pipe and its log in a file.
struct Emulator {
    // -1 while no child is known: the spawn failed, or Exit or Kill has already reaped it.
    pid_t pid = -1;
    // The read end of the pipe that carries the child's standard output; -1 when no pipe could be
    // made.
    int out = -1;
    fs::path log;

    // --quiet keeps request logging off, so an empty log means no error was reported. Standard
    // error is opened with O_TRUNC, so a log read later holds only this start's output.
    Emulator(const std::string& link, const fs::path& logPath) : log(logPath) {
        std::vector<std::string> args = {LXSIM_PATH, "--link", link, "--quiet"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int pipeFds[2];
        // Without a pipe the object keeps pid -1 and out -1, so FirstLine's read fails at once and
        // Exit returns -1.
        if (pipe(pipeFds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        // The child drops the read end, and the parent closes the write end after spawning. Only
        // then does the read end see end of file when the child exits, which lets FirstLine return
        // "" for a refused lxsim.
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        out = pipeFds[0];
    }
    // SIGKILL followed by a blocking wait leaves no child behind, even when a check failed halfway
    // through a case.
    ~Emulator() {
        Kill(SIGKILL);
        if (out >= 0) close(out);
    }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // What it printed on standard output until it ended or printed a line;
    // bounded so that a hang fails the test instead of stopping the suite.
    std::string FirstLine() {
        std::string line;
        const auto deadline = SteadyClock::now() + milliseconds(10000);
        // Reads one byte at a time, so nothing after the first newline is consumed. It stops on
        // end of file or a read error, and returns whatever came so far.
        while (line.find('\n') == std::string::npos && SteadyClock::now() < deadline) {
            char c;
            const ssize_t n = read(out, &c, 1);
            if (n <= 0) break;
            line += c;
        }
        return line;
    }
    // Exit status once it ended by itself; -1 when it had to be killed.
    int Exit() {
        const auto deadline = SteadyClock::now() + milliseconds(10000);
        // Polls with WNOHANG every 5 ms, so a child that never ends gives -1 after 10 s. A child
        // ended by a signal also gives -1.
        while (pid > 0 && SteadyClock::now() < deadline) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return -1;
    }
    // Does nothing once the child is reaped, so the destructor's call after Exit sends no signal
    // to a pid that may have been reused.
    void Kill(int signal) {
        if (pid <= 0) return;
        kill(pid, signal);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// Opens the link as a serial port at 921600 baud and drops anything already pending. It sends the
// identity request and gathers bytes for up to 5 s. The result is true only when the bytes equal
// kIdentityReply exactly.
bool Answers(const std::string& link) {
    serial::CSerialPort port;
    port.init(link.c_str(), 921600, serial::ParityNone, serial::DataBits8, serial::StopOne, serial::FlowNone, 4096);
    port.setOperateMode(serial::SynchronousOperate);
    if (!port.open()) return false;
    port.flushReadBuffers();
    if (port.writeData(kGetIdentity.data(), static_cast<int>(kGetIdentity.size())) !=
        static_cast<int>(kGetIdentity.size()))
        return false;
    Bytes got;
    const auto deadline = SteadyClock::now() + milliseconds(5000);
    while (got.size() < kIdentityReply.size() && SteadyClock::now() < deadline) {
        std::uint8_t buffer[64];
        // Asks only for the bytes still missing, so got can never grow past the reply's length.
        const int n = port.readData(buffer, static_cast<int>(kIdentityReply.size() - got.size()));
        if (n < 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got == kIdentityReply;
}

// Each test gets its own directory from mkdtemp with the link path inside it. TearDown removes the
// directory with everything the cases left in it, links and locks included.
class Takeover : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lxsim-takeover-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The lock checked below is this same path with ".lock" appended.
        link_ = (dir_ / "port").string();
    }
    void TearDown() override {
        if (pty_ >= 0) close(pty_);
        fs::remove_all(dir_);
    }

public:  // the cases prepare the link through these
    fs::path dir_;
    std::string link_;
    // A pseudo-terminal master opened by one case to take the terminal the killed owner had;
    // closed after each case and in TearDown.
    int pty_ = -1;  // a terminal of an unrelated program
};

// Four ways to leave the link; only in the first does an owner still run. When the second lxsim
// takes over, it prints the link, answers, logs nothing, exits 0 on SIGTERM and removes both the
// link and its lock. When it is refused, it exits 2 with one log line naming the owner's pid, and
// the link and its owner's service stay as they were.
TEST_F(Takeover, ALinkIsTakenOverExactlyWhenItsOwnerIsGone) {
    struct Case {
        const char* name;
        // Leaves the link as the case has it; may start the owner.
        std::function<std::unique_ptr<Emulator>(Takeover&)> prepare;
        bool takenOver;
    };
    // lxsim prints the link path as its first line once it serves, so waiting for that line makes
    // sure the owner holds the link before the case goes on.
    const auto owner = [](Takeover& t) {
        auto first = std::make_unique<Emulator>(t.link_, t.dir_ / "owner.log");
        EXPECT_EQ(first->FirstLine(), t.link_ + "\n");
        return first;
    };
    const Case cases[] = {
        {"the owner alive", owner, false},
        {"the owner killed",
         [&](Takeover& t) {
             // SIGKILL gives the owner no chance to remove anything, so the link and the lock file
             // stay behind.
             owner(t)->Kill(SIGKILL);
             EXPECT_TRUE(fs::is_symlink(t.link_)) << "a killed owner leaves its link";
             return std::unique_ptr<Emulator>();
         },
         true},
        {"the owner killed and its terminal number given to another program",
         [&](Takeover& t) {
             owner(t)->Kill(SIGKILL);
             // A fresh pseudo-terminal, with the link repointed at it, stands for the killed
             // owner's terminal number having passed to another program: the link leads to a live
             // terminal with no lxsim behind it.
             t.pty_ = posix_openpt(O_RDWR | O_NOCTTY);
             EXPECT_GE(t.pty_, 0);
             EXPECT_EQ(grantpt(t.pty_), 0);
             EXPECT_EQ(unlockpt(t.pty_), 0);
             fs::remove(t.link_);
             fs::create_symlink(ptsname(t.pty_), t.link_);
             return std::unique_ptr<Emulator>();
         },
         true},
        {"the link pointing at a file that is not a terminal",
         [](Takeover& t) {
             // A regular file behind the link. The check on notes.txt after each case shows that
             // taking over replaces the link without writing into its target.
             std::ofstream(t.dir_ / "notes.txt") << "kept\n";
             fs::create_symlink(t.dir_ / "notes.txt", t.link_);
             return std::unique_ptr<Emulator>();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Emulator> first = c.prepare(*this);
        // Recorded before the second lxsim starts, so the refused case can show that the link was
        // left pointing where it did.
        const fs::path before = fs::read_symlink(link_);

        Emulator second(link_, dir_ / "second.log");
        if (c.takenOver) {
            EXPECT_EQ(second.FirstLine(), link_ + "\n");
            EXPECT_TRUE(Answers(link_));
            EXPECT_EQ(ReadAll(dir_ / "second.log"), "");
            kill(second.pid, SIGTERM);
            EXPECT_EQ(second.Exit(), 0);
            EXPECT_FALSE(fs::exists(fs::symlink_status(link_))) << "the link goes with its owner";
            EXPECT_FALSE(fs::exists(link_ + ".lock")) << "and so does its lock";
        } else {
            EXPECT_EQ(second.FirstLine(), "");
            EXPECT_EQ(second.Exit(), 2);
            EXPECT_EQ(ReadAll(dir_ / "second.log"), "lxsim: " + link_ + " is served by another lxsim (process " +
                                                        std::to_string(first->pid) + "); not taking it over\n");
            EXPECT_EQ(fs::read_symlink(link_), before);
            EXPECT_TRUE(Answers(link_)) << "the owner still serves it";
        }
        // notes.txt exists only in the file case, where its text must still be "kept\n"; otherwise
        // ReadAll of a missing file gives "".
        EXPECT_EQ(ReadAll(dir_ / "notes.txt"), fs::exists(dir_ / "notes.txt") ? "kept\n" : "");
        // Each case ends with no owner, no terminal, no link and no lock, so the next case starts
        // from an empty directory.
        first.reset();
        if (pty_ >= 0) close(pty_);
        pty_ = -1;
        fs::remove(link_);
        fs::remove(link_ + ".lock");
    }
}

// Two lxsims started one right after the other on one link, five times over: exactly one may print
// the link. The other must exit 2, naming the winner's pid.
TEST_F(Takeover, OfTwoStartedAtOnceOneServesAndTheOtherIsRefused) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Emulator a(link_, dir_ / "a.log");
        Emulator b(link_, dir_ / "b.log");
        const std::string lineA = a.FirstLine();
        const std::string lineB = b.FirstLine();
        // The winner is chosen from a's line alone; the next check makes sure b's line agrees with
        // that choice.
        Emulator& winner = lineA.empty() ? b : a;
        Emulator& loser = lineA.empty() ? a : b;
        EXPECT_NE(lineA.empty(), lineB.empty()) << "exactly one serves: \"" << lineA << "\", \"" << lineB << "\"";
        EXPECT_EQ(loser.Exit(), 2);
        EXPECT_EQ(ReadAll(loser.log), "lxsim: " + link_ + " is served by another lxsim (process " +
                                          std::to_string(winner.pid) + "); not taking it over\n");
        EXPECT_TRUE(Answers(link_));
        kill(winner.pid, SIGTERM);
        EXPECT_EQ(winner.Exit(), 0);
    }
}

}  // namespace
