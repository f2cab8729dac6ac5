// The console tool against the emulator over a pseudo-terminal: the whole
// sequence as a user sees it, and the ways opening a port can fail.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lx_version.h"
#include "serial/serial_port.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A child process with its standard output on a pipe.
class Child {
public:
    enum class Stderr { Inherit, Discard, Merge };
    explicit Child(const std::vector<std::string>& args, Stderr stderrTo = Stderr::Inherit) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (stderrTo == Stderr::Discard)
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (stderrTo == Stderr::Merge) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    bool Started() const { return pid_ > 0; }

    // Reads output until `done` says so, the pipe closes or time runs out.
    bool ReadUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (!done(text_)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[65536];
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) return done(text_);
            text_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Waits for the exit status (-1 when it did not end in time).
    int Wait(std::chrono::milliseconds limit) {
        ReadUntil([](const std::string&) { return false; }, limit);  // drain to EOF
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

    void Stop() {
        if (pid_ > 0) kill(pid_, SIGTERM);
    }

    const std::string& Text() const { return text_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The frames written after the exposure search's last log line; every other
// line there must be a reply dump.
std::vector<std::string> WritesAfterSearch(const std::vector<std::string>& lines) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("now Shutter is :", 0) == 0) from = i + 1;
    std::vector<std::string> writes;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].rfind("write data:", 0) == 0)
            writes.push_back(lines[i]);
        else
            EXPECT_EQ(lines[i].rfind("Data from sensor: 55 aa ", 0), 0u) << lines[i];
    }
    return writes;
}

class ConsoleEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lx5-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        port_ = (dir_ / "lx5").string();
    }
    void TearDown() override {
        sim_.reset();
        fs::remove_all(dir_);
    }

    void StartSimulator() {
        sim_ = std::make_unique<Child>(std::vector<std::string>{LXSIM_PATH, "--link", port_, "--seed", "7", "--quiet"},
                                       Child::Stderr::Discard);
        ASSERT_TRUE(sim_->Started());
        ASSERT_TRUE(sim_->ReadUntil([](const std::string& t) { return t.find('\n') != std::string::npos; },
                                    std::chrono::seconds(5)));
        ASSERT_EQ(sim_->Text(), port_ + "\n");
    }

    fs::path dir_;
    std::string port_;
    std::unique_ptr<Child> sim_;
};

// Drops the port list, which depends on the machine.
std::vector<std::string> WithoutPortList(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("portName:", 0) != 0) out.push_back(l);
    return out;
}

// "portName:COMn" with n from 1 up.
bool IsComPortLine(const std::string& line) {
    const std::string number = line.substr(std::min(line.size(), std::string("portName:COM").size()));
    return line.rfind("portName:COM", 0) == 0 && !number.empty() && number[0] != '0' &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The whole sequence of the tool against the emulator (seed 7), the port
// list left out: init, record, calibration write, record again, the search
// and then `spectra` acquisitions at exposure 200.
void ExpectWholeSequence(const std::vector<std::string>& lines, int spectra) {
    ASSERT_GT(lines.size(), 30u);

    const std::vector<std::string> head = {
        "open success",
        "Hello World",
        "LX5SensorInit",
        "write data:55 aa 50 00 01 00 00 00 ",
        "Data from sensor: 55 aa 50 00 0c 4c 58 35 2d 30 30 30 31 32 33 34 35 c8 82 ",
        "LX5-00012345",
        "write data:55 aa 57 00 01 00 00 00 ",
        "Data from sensor: 55 aa 57 00 04 00 00 02 00 33 b0 ",
        "write data:55 aa 59 00 01 00 00 00 ",
    };
    ASSERT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(head.size())), head);

    const std::vector<std::string> record = {
        "a0:1.5e-09  a1:-0.00011  a2:1.345  a3:338.6",
        "--------------------------------------",
        "SensorName:LX5",
        "serialnumber:00012345",
        "maxValue:65535",
        "a1:0.000000",
        "a2:-0.000110",
        "a3:1.345000",
        "a4:338.600006",
        "LX5:a0:0.000000  a1:0.001000  a2:1.000000  a3:350.000000",
        "write data:55 aa 58 00 20 00 00 00 00 00 00 00 00 3f 50 62 4d d2 f1 a9 fc 3f f0 00 00 00 00 00 00 40 75 e0 "
        "00 00 00 00 00 64 93 ",
        "Data from sensor: 55 aa 58 00 01 00 00 00 ",
        "SensorName:LX5",
        "serialnumber:00012345",
        "maxValue:65535",
        "a1:0.000000",
        "a2:-0.000110",
        "a3:1.345000",
        "a4:338.600006",
        // The device's own calibration written back: the very bytes of its
        // coefficient reply (the checksum covers the payload only).
        "LX5:a0:0.000000  a1:-0.000110  a2:1.345000  a3:338.600000",
        "write data:55 aa 58 00 20 3e 19 c5 11 dc 3a 41 df bf 1c d5 f9 9c 38 b0 4b 3f f5 85 1e b8 51 eb 85 40 75 29 99 "
        "99 "
        "99 99 9a 0c 29 ",
        "Data from sensor: 55 aa 58 00 01 00 00 00 ",
    };
    ASSERT_EQ(
        lines[head.size()],
        "Data from sensor: 55 aa 59 00 20 3e 19 c5 11 dc 3a 41 df bf 1c d5 f9 9c 38 b0 4b 3f f5 85 1e b8 51 eb 85 40 "
        "75 29 99 99 99 99 9a 0c 29 ");
    // After the dump of the coefficient reply.
    const std::size_t at = head.size() + 1;
    ASSERT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(at),
                                       lines.begin() + static_cast<long>(at + record.size())),
              record);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "--------------------------------------"), 1);

    // The search: the first acquisition at 20, then adjusted ones, each with
    // its log line; it ends with a spectrum whose peak is in the window.
    std::vector<std::string> rest(lines.begin() + static_cast<long>(at + record.size()), lines.end());
    ASSERT_GE(rest.size(), 4u);
    EXPECT_EQ(rest[0], "write data:55 aa 51 00 04 00 00 00 14 56 a5 ");
    std::size_t lastLog = 0;
    int logs = 0;
    for (std::size_t i = 0; i < rest.size(); ++i)
        if (rest[i].rfind("now Shutter is :", 0) == 0) {
            lastLog = i;
            ++logs;
        }
    ASSERT_GE(logs, 1);
    ASSERT_LE(logs, 10) << "the emulator's spectrum should converge quickly";
    const std::string& final = rest[lastLog];
    const long peak = std::stol(final.substr(final.find("maxvalue is :") + 13));
    EXPECT_GE(peak, 49807) << final;
    EXPECT_LE(peak, 52428) << final;

    // Then exposure 200 once, and only spectrum requests.
    std::vector<std::string> expected = {"write data:55 aa 51 00 04 00 00 00 c8 4a 44 "};
    for (int i = 0; i < spectra; ++i) expected.push_back("write data:55 aa 61 00 01 00 00 00 ");
    EXPECT_EQ(WritesAfterSearch(rest), expected);
}

TEST_F(ConsoleEndToEnd, WholeSequenceAgainstEmulator) {
    StartSimulator();
    Child tool({LX5TEST_PATH, port_, "--spectra", "5"});
    ASSERT_TRUE(tool.Started());
    ASSERT_EQ(tool.Wait(std::chrono::seconds(30)), 0) << tool.Text();
    const std::vector<std::string> lines = WithoutPortList(Lines(tool.Text()));
    ASSERT_GT(lines.size(), 30u) << tool.Text();
    ExpectWholeSequence(lines, 5);
}

// The Windows build under Wine: lx5test.exe with no argument opens COM24,
// which the Wine prefix maps to the emulator. The Windows build's CTest
// points this test at its programs (LX_WINDOWS_BIN, LX_WINE_RUN, WINEPREFIX).
TEST_F(ConsoleEndToEnd, WindowsProgramOnCom24UnderWine) {
    const char* bin = std::getenv("LX_WINDOWS_BIN");
    const char* wine = std::getenv("LX_WINE_RUN");
    const char* prefix = std::getenv("WINEPREFIX");
    if (bin == nullptr || wine == nullptr || prefix == nullptr) GTEST_SKIP() << "run by the Windows build's tests";
    StartSimulator();
    const fs::path com24 = fs::path(prefix) / "dosdevices" / "com24";
    fs::remove(com24);
    fs::create_symlink(port_, com24);
    const std::shared_ptr<void> unlink(nullptr, [&](void*) {
        std::error_code ignored;
        fs::remove(com24, ignored);
    });

    // The program acquires until it is stopped: read until the loop, after
    // the last search step, has asked for kSpectra spectra.
    constexpr int kSpectra = 5;
    const std::string loop = "write data:55 aa 51 00 04 00 00 00 c8 4a 44 \r\n";
    const std::string spectrum = "write data:55 aa 61 00 01 00 00 00 \r\n";
    std::size_t end = std::string::npos;
    const auto loopDone = [&](const std::string& text) {
        std::size_t at = text.rfind(loop);
        if (at == std::string::npos || text.find("now Shutter is :", at) != std::string::npos) return false;
        at += loop.size();
        for (int i = 0; i < kSpectra; ++i) {
            at = text.find(spectrum, at);
            if (at == std::string::npos) return false;
            at += spectrum.size();
        }
        end = at;
        return true;
    };
    Child tool({wine, (fs::path(bin) / "lx5test.exe").string()});
    ASSERT_TRUE(tool.Started());
    ASSERT_TRUE(tool.ReadUntil(loopDone, std::chrono::seconds(60))) << tool.Text();
    tool.Stop();
    const std::string text = tool.Text().substr(0, end);

    // Every line ends as the Windows C runtime writes it: CR LF.
    std::string lf;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "lone CR at " << i;
            continue;
        }
        ASSERT_TRUE(text[i] != '\n' || (i > 0 && text[i - 1] == '\r')) << "bare LF at " << i;
        lf += text[i];
    }
    const std::vector<std::string> lines = Lines(lf);
    for (const std::string& line : lines) {
        if (line.rfind("portName:", 0) == 0) {
            EXPECT_TRUE(IsComPortLine(line)) << line;
        }
    }
    ExpectWholeSequence(WithoutPortList(lines), kSpectra);
}

TEST_F(ConsoleEndToEnd, OtherExposureForTheLoop) {
    StartSimulator();
    Child tool({LX5TEST_PATH, port_, "--spectra", "2", "--exposure", "0"});
    ASSERT_EQ(tool.Wait(std::chrono::seconds(30)), 0) << tool.Text();
    EXPECT_EQ(WritesAfterSearch(Lines(tool.Text())),
              (std::vector<std::string>{"write data:55 aa 51 00 04 00 00 00 00 00 00 ",
                                        "write data:55 aa 61 00 01 00 00 00 ", "write data:55 aa 61 00 01 00 00 00 "}));
}

// The lines of one run that show the device's calibration: its coefficient
// reply at start-up and every coefficient write.
std::vector<std::string> CalibrationTraffic(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& l : Lines(text))
        if (l.rfind("Data from sensor: 55 aa 59 ", 0) == 0 || l.rfind("write data:55 aa 58 ", 0) == 0) out.push_back(l);
    return out;
}

TEST_F(ConsoleEndToEnd, DeviceCalibrationUnchangedAfterARun) {
    StartSimulator();
    std::vector<std::vector<std::string>> runs;
    for (int run = 0; run < 2; ++run) {
        Child tool({LX5TEST_PATH, port_, "--spectra", "0"});
        ASSERT_EQ(tool.Wait(std::chrono::seconds(30)), 0) << tool.Text();
        runs.push_back(CalibrationTraffic(tool.Text()));
        ASSERT_EQ(runs.back().size(), 3u) << tool.Text();
    }
    // The second run finds the bytes the first found, and restores them.
    EXPECT_EQ(runs[1][0], runs[0][0]);
    EXPECT_EQ(runs[1][2], "write data:55 aa 58" + runs[0][0].substr(std::string("Data from sensor: 55 aa 59").size()));
}

TEST_F(ConsoleEndToEnd, UnknownCalibrationIsNotOverwritten) {
    // The emulator answers the identity and pixel count, then falls silent:
    // the coefficient query fails.
    sim_ = std::make_unique<Child>(
        std::vector<std::string>{LXSIM_PATH, "--link", port_, "--quiet", "--fault-dead-after", "2"},
        Child::Stderr::Discard);
    ASSERT_TRUE(sim_->ReadUntil([](const std::string& t) { return t.find('\n') != std::string::npos; },
                                std::chrono::seconds(5)));
    Child tool({LX5TEST_PATH, port_, "--spectra", "0"});
    // Up to the search's first exposure command, which the dead device never answers.
    ASSERT_TRUE(tool.ReadUntil([](const std::string& t) { return t.find("write data:55 aa 51 ") != std::string::npos; },
                               std::chrono::seconds(15)))
        << tool.Text();
    const std::vector<std::string> lines = WithoutPortList(Lines(tool.Text()));
    const std::vector<std::string> expected = {
        "write data:55 aa 59 00 01 00 00 00 ",
        "--------------------------------------",
        "SensorName:LX5",
        "serialnumber:00012345",
        "maxValue:65535",
        "a1:0.000000",
        "a2:0.000000",
        "a3:0.000000",
        "a4:0.000000",
        "calibration unknown: test write skipped",
        "SensorName:LX5",
        "serialnumber:00012345",
        "maxValue:65535",
        "a1:0.000000",
        "a2:0.000000",
        "a3:0.000000",
        "a4:0.000000",
        "write data:55 aa 51 00 04 00 00 00 14 56 a5 ",
    };
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(expected.size()), lines.end()), expected);
    EXPECT_EQ(tool.Text().find("55 aa 58"), std::string::npos) << "no coefficient write at all";
}

TEST_F(ConsoleEndToEnd, PortThatDoesNotExist) {
    struct Case {
        std::vector<std::string> args;
        std::string port;
    };
    const Case cases[] = {
        {{LX5TEST_PATH}, "COM24"},
        {{LX5TEST_PATH, "/nonexistent/ttyLX"}, "/nonexistent/ttyLX"},
    };
    for (const Case& c : cases) {
        Child tool(c.args);
        ASSERT_EQ(tool.Wait(std::chrono::seconds(10)), 2);
        const std::vector<std::string> lines = WithoutPortList(Lines(tool.Text()));
        EXPECT_EQ(lines,
                  (std::vector<std::string>{"open fail ", " may be  port: " + c.port + " is busy or not exist"}));
        EXPECT_EQ(tool.Text().substr(tool.Text().find("open fail")),
                  "open fail \n may be  port: " + c.port + " is busy or not exist\n");
    }
}

TEST_F(ConsoleEndToEnd, PortHeldByAnotherProgramIsBusy) {
    StartSimulator();
    serial::CSerialPort holder;
    holder.init(port_.c_str(), 921600, serial::ParityNone, serial::DataBits8, serial::StopOne, serial::FlowNone, 4096);
    ASSERT_TRUE(holder.open()) << holder.lastError();
    Child tool({LX5TEST_PATH, port_, "--spectra", "1"});
    ASSERT_EQ(tool.Wait(std::chrono::seconds(10)), 2);
    EXPECT_NE(tool.Text().find("open fail \n may be  port: " + port_ + " is busy or not exist\n"), std::string::npos)
        << tool.Text();
    EXPECT_EQ(tool.Text().find("LX5SensorInit"), std::string::npos);
}

TEST_F(ConsoleEndToEnd, BadArgumentsAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{LX5TEST_PATH, "--spectra"}, "lx5test: --spectra needs a whole number of 0 or more\n"},
        {{LX5TEST_PATH, "--spectra", "x"}, "lx5test: --spectra needs a whole number of 0 or more\n"},
        {{LX5TEST_PATH, "--bogus"}, "lx5test: unknown option --bogus\n"},
        {{LX5TEST_PATH, "/dev/null", "--spectra", "1", "COM24"}, "lx5test: one port only, not also COM24\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Child tool(c.args);
        EXPECT_EQ(tool.Wait(std::chrono::seconds(10)), 2);
        EXPECT_EQ(tool.Text(), "") << "nothing on standard output: no port listed or opened";
        // Standard error alone, the way a script sees it.
        Child merged(c.args, Child::Stderr::Merge);
        EXPECT_EQ(merged.Wait(std::chrono::seconds(10)), 2);
        EXPECT_EQ(merged.Text(), c.error + "usage: lx5test [PORT] [--spectra N] [--exposure E]\n");
    }
}

// --version: one line, the program's name and the project's version, and
// nothing else is done (no port listed or opened).
TEST(ToolVersions, OneLineWithNameAndVersion) {
    const std::pair<std::string, std::string> tools[] = {{LX5TEST_PATH, "lx5test"}, {LXSIM_PATH, "lxsim"}};
    for (const auto& [path, name] : tools) {
        SCOPED_TRACE(name);
        Child tool({path, "--version"}, Child::Stderr::Merge);
        EXPECT_EQ(tool.Wait(std::chrono::seconds(10)), 0);
        EXPECT_EQ(tool.Text(), name + " " + LXSENSORS_VERSION + "\n");
    }
}

// However the port goes, unplugged mid-request or its emulator stopped during
// an acquisition, the tool says so and ends with status 2 at once.
TEST_F(ConsoleEndToEnd, VanishedPortEndsWithMessageAtOnce) {
    struct Case {
        const char* how;
        std::vector<std::string> simulatorArgs;
        bool stopSimulator;  // else the emulator vanishes by itself
    };
    const Case cases[] = {
        {"stopped", {}, true},
        {"unplugged mid-request", {"--vanish-after", "3"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        std::vector<std::string> args{LXSIM_PATH, "--link", port_, "--seed", "7", "--quiet"};
        args.insert(args.end(), c.simulatorArgs.begin(), c.simulatorArgs.end());
        sim_ = std::make_unique<Child>(args, Child::Stderr::Discard);
        ASSERT_TRUE(sim_->ReadUntil([](const std::string& t) { return t.find('\n') != std::string::npos; },
                                    std::chrono::seconds(5)));
        Child tool({LX5TEST_PATH, port_}, Child::Stderr::Merge);
        ASSERT_TRUE(
            tool.ReadUntil([](const std::string& t) { return t.find("write data:55 aa 61") != std::string::npos; },
                           std::chrono::seconds(15)));
        if (c.stopSimulator) sim_->Stop();  // the emulator closes the port's other side
        EXPECT_EQ(sim_->Wait(std::chrono::seconds(10)), 0);
        const auto gone = Clock::now();
        EXPECT_EQ(tool.Wait(std::chrono::seconds(10)), 2);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gone);
        // Wall clock: only time tells "at once" from a spectrum attempt run out (2 s and more); generous for a loaded
        // machine.
        EXPECT_LT(took, std::chrono::milliseconds(1500));
        std::printf("lx5test ended %lld ms after the port %s\n", static_cast<long long>(took.count()), c.how);
        const std::string& text = tool.Text();
        const std::string tail = text.substr(text.rfind('\n', text.size() - 2) + 1);
        // Its last line, whether the read or the write met the hang-up.
        EXPECT_EQ(tail.rfind("error: port " + port_ + " failed while ", 0), 0u)
            << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    }
}

}  // namespace
