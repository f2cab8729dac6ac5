// lxcapture as a user runs it: against the emulator it starts itself, and
// against ports that are missing, busy, silent or vanish halfway.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <sstream>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/spectrum.h"
#include "files/hdf5_series.h"
#include "lxspectra.h"
#include "serial/serial_port.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A program run with its standard output and error in files.
class Program {
public:
    Program(const fs::path& dir, const std::string& name, std::vector<std::string> args)
        : out_(dir / (name + ".out")), err_(dir / (name + ".err")) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Exit status, or -1 when the program did not end by itself in time.
    int Wait(milliseconds limit = milliseconds(20000)) {
        const auto end = Clock::now() + limit;
        while (pid_ > 0 && Clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return -1;
    }
    std::string Out() const { return ReadFile(out_); }
    std::string Err() const { return ReadFile(err_); }
    void Signal(int signal) const {
        if (pid_ > 0) kill(pid_, signal);
    }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
};

// An emulator we start ourselves, on a link in the test's directory.
class Emulator {
public:
    bool Start(const fs::path& dir, std::vector<std::string> extra) {
        link_ = (dir / "port").string();
        std::vector<std::string> args = {LXSIM_PATH, "--link", link_, "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string line;
        const auto end = Clock::now() + milliseconds(5000);
        while (pid_ > 0 && line.find('\n') == std::string::npos && Clock::now() < end) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[256];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        return line == link_ + "\n";
    }
    ~Emulator() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& link() const { return link_; }

private:
    std::string link_;
    pid_t pid_ = -1;
};

class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lxcapture-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// "# date: 2024-05-01T12:34:56Z"
bool IsTimestampLine(const std::string& line) {
    const std::string shape = "# date: NNNN-NN-NNTNN:NN:NNZ";  // N: a digit
    if (line.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'N' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
    return true;
}

// The emulators' calibrations and where their brightest line lies: at 39 %
// of the detector, on a whole pixel.
struct Model {
    std::string name;
    std::string device;  // as the CSV names it
    int pixels;
    std::array<double, 4> a;
    int tolerance;  // pixels: the LX9's lines are four times as wide, so noise may move its top
    std::vector<std::string> extra;
    std::string countsHeader;
    std::string exposureUnit;  // as every file states it
};

// The axis from the coefficients as the device sent them (the LX5's 64-bit
// values; the LX9's floats hold these exactly).
double Polynomial(const std::array<double, 4>& a, double i) { return ((a[0] * i + a[1]) * i + a[2]) * i + a[3]; }

// The Windows build under Wine, as its CTest sets it up (LX_WINDOWS_BIN,
// LX_WINE_RUN, WINEPREFIX): runs lxcapture.exe on COM24, which the prefix
// maps to an emulator's link for as long as this object lives.
class WineCom24 {
public:
    // False outside the Windows build's tests.
    static bool Available() {
        return std::getenv("LX_WINDOWS_BIN") != nullptr && std::getenv("LX_WINE_RUN") != nullptr &&
               std::getenv("WINEPREFIX") != nullptr;
    }
    explicit WineCom24(const std::string& link) : com24_(fs::path(std::getenv("WINEPREFIX")) / "dosdevices" / "com24") {
        fs::remove(com24_);
        fs::create_symlink(link, com24_);
    }
    ~WineCom24() {
        std::error_code ignored;
        fs::remove(com24_, ignored);
    }
    // The command line of lxcapture.exe on COM24 with `args`.
    static std::vector<std::string> Lxcapture(const std::vector<std::string>& args) {
        std::vector<std::string> line{"COM24"};
        line.insert(line.end(), args.begin(), args.end());
        return Windows(line);
    }
    // The command line of lxcapture.exe with `args` alone.
    static std::vector<std::string> Windows(const std::vector<std::string>& args) {
        std::vector<std::string> line{std::getenv("LX_WINE_RUN"),
                                      (fs::path(std::getenv("LX_WINDOWS_BIN")) / "lxcapture.exe").string()};
        line.insert(line.end(), args.begin(), args.end());
        return line;
    }

private:
    fs::path com24_;
};

TEST_F(Capture, EmulatorOfEachModelToCsvAndSvg) {
    const Model models[] = {
        {"lx5",
         "LX5 00012345",
         512,
         {1.5e-9, -1.1e-4, 1.345, 338.6},
         1,
         {"--count", "2"},
         "pixel,wavelength_nm,counts_1,counts_2",
         "device units"},
        {"lx9",
         "LX9A 0042",
         2048,
         {0x1p-33, -0x1p-18, 0.328125, 339.625},
         3,
         {"--average", "3"},
         "pixel,wavelength_nm,counts",
         "ms"},
    };
    for (const Model& m : models) {
        SCOPED_TRACE(m.name);
        const fs::path csv = dir_ / (m.name + ".csv");
        const fs::path svg = dir_ / (m.name + ".svg");
        std::vector<std::string> args = {LXCAPTURE_PATH, "--sim", "--model",    m.name,  "--exposure",
                                         "150",          "--csv", csv.string(), "--svg", svg.string()};
        args.insert(args.end(), m.extra.begin(), m.extra.end());
        Program run(dir_, m.name, args);
        ASSERT_EQ(run.Wait(), 0) << run.Err();
        EXPECT_EQ(run.Out(), "");
        // Standard error is no terminal: a plain progress line per spectrum,
        // none rewritten in place.
        const std::string err = run.Err();
        EXPECT_EQ(err.rfind("acquiring spectrum 1/", 0), 0u) << err;
        EXPECT_EQ(err.find('\r'), std::string::npos) << err;
        EXPECT_EQ(err.back(), '\n');

        const std::vector<std::string> lines = Split(ReadFile(csv), '\n');
        // The header of every file; "spectra" counts spectra, not the scans
        // averaged into each.
        const bool averaged = m.extra[0] == "--average";
        ASSERT_EQ(lines.size(), 13u + static_cast<std::size_t>(m.pixels));
        EXPECT_EQ(lines[0], "# device: " + m.device);
        EXPECT_EQ(lines[1], "# model: " + m.name);
        EXPECT_EQ(lines[2], "# serial number: " + m.device.substr(m.device.find(' ') + 1));
        EXPECT_EQ(lines[3], "# exposure: 150 " + m.exposureUnit);
        EXPECT_EQ(lines[4], "# scans per spectrum: " + (averaged ? m.extra[1] : std::string("1")));
        EXPECT_EQ(lines[5], "# boxcar: 0");
        EXPECT_EQ(lines[6], "# dark: none");
        EXPECT_EQ(lines[7], "# reference: none");
        EXPECT_EQ(lines[8].rfind("# coefficients: a0=", 0), 0u);
        EXPECT_TRUE(IsTimestampLine(lines[9])) << lines[9];
        EXPECT_EQ(lines[10], "# spectra: " + (averaged ? std::string("1") : m.extra[1]));
        EXPECT_EQ(lines[11], "# saturated: no");
        EXPECT_EQ(lines[12], m.countsHeader);

        const std::size_t columns = Split(m.countsHeader, ',').size();
        int brightest = 0;
        double brightestCounts = -1;
        for (int i = 1; i <= m.pixels; ++i) {
            const std::vector<std::string> row = Split(lines[12 + static_cast<std::size_t>(i)], ',');
            ASSERT_EQ(row.size(), columns) << lines[12 + static_cast<std::size_t>(i)];
            ASSERT_EQ(std::stoi(row[0]), i);
            // The emulator's calibration, pixels counted from 1, written
            // with three decimals.
            ASSERT_NEAR(std::stod(row[1]), Polynomial(m.a, i), 0.0005 + 1e-9) << "pixel " << i;
            for (std::size_t c = 2; c < row.size(); ++c) {
                const double counts = std::stod(row[c]);
                ASSERT_GE(counts, 0);
                ASSERT_LE(counts, 65535);
            }
            const double first = std::stod(row[2]);
            if (first > brightestCounts) {
                brightestCounts = first;
                brightest = i;
            }
        }
        // The strongest line: at its pixel, and so at its calibrated wavelength.
        const int centre = static_cast<int>(std::lround(0.39 * m.pixels)) + 1;
        EXPECT_LE(std::abs(brightest - centre), m.tolerance) << "brightest pixel " << brightest;
        const double nmPerPixel = Polynomial(m.a, centre + 1) - Polynomial(m.a, centre);
        const double nm = std::stod(Split(lines[12 + static_cast<std::size_t>(brightest)], ',')[1]);
        EXPECT_NEAR(nm, Polynomial(m.a, centre), (m.tolerance + 0.5) * nmPerPixel);
        // 208 counts per ms above the dark offset of 800, at exposure 150.
        EXPECT_NEAR(brightestCounts, 800 + 208 * 150, 800);

        const std::string picture = ReadFile(svg);
        EXPECT_EQ(picture.rfind("<?xml", 0), 0u);
        EXPECT_NE(picture.find(m.device + " (" + m.name + ")</text>"), std::string::npos);
        EXPECT_NE(picture.find(">Wavelength (nm)</text>"), std::string::npos);
        EXPECT_NE(picture.find("</svg>\n"), std::string::npos);
    }
}

TEST_F(Capture, CsvOnStandardOutputAndTheExposureSearch) {
    Program run(dir_, "auto", {LXCAPTURE_PATH, "--sim", "--auto", "80", "--quiet"});
    ASSERT_EQ(run.Wait(), 0) << run.Err();
    EXPECT_EQ(run.Err(), "") << "--quiet";
    const std::vector<std::string> lines = Split(run.Out(), '\n');
    ASSERT_EQ(lines.size(), 13u + 512u);
    EXPECT_EQ(lines[11], "# saturated: no");
    const std::string head = "# exposure: ",
                      tail = " device units (found by the exposure search at 80 % of full scale)";
    ASSERT_GT(lines[3].size(), head.size() + tail.size()) << lines[3];
    EXPECT_EQ(lines[3].substr(0, head.size()), head);
    EXPECT_EQ(lines[3].substr(lines[3].size() - tail.size()), tail);
    const std::string exposure = lines[3].substr(head.size(), lines[3].size() - head.size() - tail.size());
    EXPECT_EQ(exposure.find_first_not_of("0123456789"), std::string::npos) << exposure;
    // The search settles where the highest sample lies in 95..100 % of its
    // target of 52428 counts.
    int peak = 0;
    for (std::size_t i = 13; i < lines.size(); ++i) peak = std::max(peak, std::stoi(Split(lines[i], ',')[2]));
    EXPECT_GE(peak, 49807);
    EXPECT_LE(peak, 52428);
}

TEST_F(Capture, BadArgumentsMissingPortAndBusyPort) {
    Emulator sim;
    ASSERT_TRUE(sim.Start(dir_, {}));
    serial::CSerialPort holder;
    holder.init(sim.link().c_str(), 921600, serial::ParityNone, serial::DataBits8, serial::StopOne, serial::FlowNone,
                4096);
    ASSERT_TRUE(holder.open()) << holder.lastError();

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string csv = (dir_ / "never.csv").string();
    const Case cases[] = {
        {{LXCAPTURE_PATH}, 2, "lxcapture: no port given"},
        {{LXCAPTURE_PATH, "--sim", "--count", "0"}, 2, "lxcapture: --count needs"},
        {{LXCAPTURE_PATH, "--sim", "--bogus"}, 2, "lxcapture: unknown option --bogus"},
        {{LXCAPTURE_PATH, (dir_ / "ttyNONE").string(), "--csv", csv}, 3, "lxcapture: no such port: "},
        {{LXCAPTURE_PATH, "ttyLXCAPTURE-NONE", "--csv", csv}, 3, "no such port: /dev/ttyLXCAPTURE-NONE"},
        // Waited for (the layer's start-up wait, a try every 200 ms), said once, and given up.
        {{LXCAPTURE_PATH, (dir_ / "ttyNONE").string(), "--wait-for-sensor", "1", "--csv", csv},
         3,
         "lxcapture: no such port: " + (dir_ / "ttyNONE").string() +
             " (No such file or directory); waiting up to 1 s for the sensor\nlxcapture: no sensor opened on " +
             (dir_ / "ttyNONE").string() + " within 1 s (6 tries): no such port: "},
        {{LXCAPTURE_PATH, sim.link(), "--csv", csv}, 4, "lxcapture: " + sim.link() + " is in use by another program"},
        {{LXCAPTURE_PATH, "--sim", "--sim-options", "--seed 1 --bogus", "--csv", csv},
         2,
         "lxcapture: --sim-options: unknown option --bogus\n"},
        // Refused before the capture, not after it.
        {{LXCAPTURE_PATH, "--sim", "--csv", csv, "--svg", (dir_ / "no-dir" / "x.svg").string()},
         1,
         "lxcapture: cannot create " + (dir_ / "no-dir" / "x.svg").string()},
        {{LXCAPTURE_PATH, "--sim", "--csv", dir_.string()},
         1,
         "lxcapture: cannot write " + dir_.string() + ": Is a directory\n"},
        {{LXCAPTURE_PATH, "--sim", "--csv", "/proc/lxcapture-test.csv"},
         1,
         "lxcapture: cannot write /proc/lxcapture-test.csv: not a place for files\n"},
        {{LXCAPTURE_PATH, "--sim", "--csv", csv, "--svg", "/proc/version"},
         1,
         "lxcapture: cannot write /proc/version: not a place for files\n"},
        // The path once, not once from us and again from the serial layer.
        {{LXCAPTURE_PATH, "/dev/null", "--csv", csv}, 3, "lxcapture: cannot open /dev/null: not a serial port"},
    };
    int n = 0;
    for (const Case& c : cases) {
        Program run(dir_, "case" + std::to_string(n++), c.args);
        EXPECT_EQ(run.Wait(), c.status) << c.args.back();
        EXPECT_NE(run.Err().find(c.message), std::string::npos) << run.Err();
        EXPECT_EQ(run.Out(), "");
        EXPECT_FALSE(fs::exists(csv));
    }
}

// A port that appears while lxcapture waits for it (--wait-for-sensor):
// the capture goes on as soon as its sensor answers.
TEST_F(Capture, ASensorThatAppearsLaterIsWaitedFor) {
    Emulator sim;
    ASSERT_TRUE(sim.Start(dir_, {}));
    const fs::path late = dir_ / "late";
    const std::string csv = (dir_ / "late.csv").string();
    Program run(dir_, "late", {LXCAPTURE_PATH, late.string(), "--wait-for-sensor", "20", "--csv", csv});
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    fs::create_symlink(sim.link(), late);
    EXPECT_EQ(run.Wait(), 0) << run.Err();
    EXPECT_EQ(run.Err().rfind("lxcapture: no such port: " + late.string() +
                                  " (No such file or directory); waiting up to 20 s for the sensor\n",
                              0),
              0u)
        << run.Err();
    EXPECT_TRUE(fs::exists(csv));
}

TEST_F(Capture, SilentDeviceOfEitherModelDoesNotAnswer) {
    // A pseudo-terminal that nobody answers: the drivers give up within their
    // deadlines. Both models at once, to keep the test short.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int master9 = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master9, 0);
    ASSERT_EQ(grantpt(master9), 0);
    ASSERT_EQ(unlockpt(master9), 0);
    const auto start = Clock::now();
    Program lx5(dir_, "lx5", {LXCAPTURE_PATH, ptsname(master), "--quiet"});
    Program lx9(dir_, "lx9", {LXCAPTURE_PATH, ptsname(master9), "--model", "lx9", "--quiet"});
    EXPECT_EQ(lx5.Wait(), 5);
    EXPECT_EQ(lx9.Wait(), 5);
    // Wall clock: a bound for a hang only; the drivers' deadlines themselves are checked on the virtual clock.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_NE(lx5.Err().find("does not answer as an LX5"), std::string::npos) << lx5.Err();
    EXPECT_NE(lx9.Err().find("does not answer as an LX9"), std::string::npos) << lx9.Err();
    EXPECT_EQ(lx5.Out(), "");
    close(master);
    close(master9);
}

TEST_F(Capture, EmulatorThatVanishesFailsTheCaptureOrIsWaitedFor) {
    // The emulator in the process, pulled out after its first spectrum.
    const fs::path csv = dir_ / "gone.csv";
    Program gone(dir_, "gone",
                 {LXCAPTURE_PATH, "--sim", "--sim-options", "--vanish-after 1", "--count", "3", "--exposure", "20",
                  "--quiet", "--csv", csv.string()});
    EXPECT_EQ(gone.Wait(), 6) << gone.Err();
    EXPECT_NE(
        gone.Err().find(
            "lxcapture: the emulator failed while reading from the emulator: the emulated adapter was pulled out\n"),
        std::string::npos)
        << gone.Err();
    EXPECT_NE(gone.Err().find("\nlxcapture: the spectrum taken is written, marked partial\n"), std::string::npos)
        << gone.Err();

    // With --reconnect the same emulator is waited for and the capture goes on.
    const fs::path back = dir_ / "back.csv";
    Program waited(dir_, "back",
                   {LXCAPTURE_PATH, "--sim", "--reconnect", "--sim-options", "--vanish-after 1 --return-after 300",
                    "--count", "3", "--exposure", "20", "--csv", back.string()});
    EXPECT_EQ(waited.Wait(), 0) << waited.Err();
    EXPECT_NE(waited.Err().find("lxcapture: the emulator is back with LX5 00012345; going on\n"), std::string::npos)
        << waited.Err();
    EXPECT_NE(ReadFile(back).find("\npixel,wavelength_nm,counts_1,counts_2,counts_3\n"), std::string::npos);
}

TEST_F(Capture, PortThatVanishesDuringTheCaptureFailsTheAcquisition) {
    // The emulator leaves after its first spectrum; the second is never had.
    Emulator sim;
    ASSERT_TRUE(sim.Start(dir_, {"--exit-after", "1"}));
    const fs::path csv = dir_ / "partial.csv";
    Program run(dir_, "vanish",
                {LXCAPTURE_PATH, sim.link(), "--count", "3", "--exposure", "20", "--csv", csv.string()});
    EXPECT_EQ(run.Wait(), 6);
    EXPECT_NE(run.Err().find("\nlxcapture: the port failed while reading from " + sim.link()), std::string::npos)
        << run.Err();
    EXPECT_NE(run.Err().find("\nlxcapture: the spectrum taken is written, marked partial\n"), std::string::npos)
        << run.Err();
    // The spectrum taken, and why there is no more.
    const std::string text = ReadFile(csv);
    EXPECT_NE(text.find("\n# partial: stopped after 1 spectrum: the port failed while reading from " + sim.link()),
              std::string::npos)
        << text.substr(0, 600);
    EXPECT_NE(text.find("\npixel,wavelength_nm,counts\n"), std::string::npos);
}

// The Windows build under Wine: lxcapture.exe on COM24, which the Wine
// prefix maps to the emulator. The Windows build's CTest points this test at
// its programs (LX_WINDOWS_BIN, LX_WINE_RUN, WINEPREFIX).
TEST_F(Capture, WindowsProgramOnCom24UnderWine) {
    if (!WineCom24::Available()) GTEST_SKIP() << "run by the Windows build's tests";
    Emulator sim;
    ASSERT_TRUE(sim.Start(dir_, {"--seed", "7"}));
    const WineCom24 com24(sim.link());
    const fs::path csv = dir_ / "wine.csv";
    const fs::path svg = dir_ / "wine.svg";
    Program run(
        dir_, "wine",
        WineCom24::Lxcapture({"--exposure", "150", "--count", "2", "--csv", csv.string(), "--svg", svg.string()}));
    const int status = run.Wait();
    ASSERT_EQ(status, 0) << run.Err();

    // The comment lines as on Linux (their full text is checked there), the
    // column heads, then one row per pixel.
    const std::vector<std::string> lines = Split(ReadFile(csv), '\n');
    const auto head = std::find(lines.begin(), lines.end(), "pixel,wavelength_nm,counts_1,counts_2");
    ASSERT_NE(head, lines.end()) << ReadFile(csv).substr(0, 600);
    const std::vector<std::string> comments(lines.begin(), head);
    for (const char* line : {"# device: LX5 00012345", "# model: lx5", "# exposure: 150 device units", "# spectra: 2"})
        EXPECT_NE(std::find(comments.begin(), comments.end(), line), comments.end()) << line;
    ASSERT_EQ(lines.end() - head, 1 + 512);
    const std::array<double, 4> a = {1.5e-9, -1.1e-4, 1.345, 338.6};
    for (int i = 1; i <= 512; ++i) {
        const std::vector<std::string> row = Split(head[i], ',');
        ASSERT_EQ(row.size(), 4u) << head[i];
        ASSERT_EQ(std::stoi(row[0]), i);
        ASSERT_NEAR(std::stod(row[1]), Polynomial(a, i), 0.0005 + 1e-9) << "pixel " << i;
    }
    const std::string picture = ReadFile(svg);
    EXPECT_EQ(picture.rfind("<?xml", 0), 0u);
    EXPECT_NE(picture.find("LX5 00012345 (lx5)</text>"), std::string::npos);
    EXPECT_NE(picture.find("</svg>\n"), std::string::npos);
}

// What a Windows user tries first: lxcapture.exe --sim, no port and no other
// program, for either model.
TEST_F(Capture, WindowsProgramWithItsOwnEmulatorUnderWine) {
    if (!WineCom24::Available()) GTEST_SKIP() << "run by the Windows build's tests";
    for (const auto& [model, device, pixels] :
         {std::tuple<std::string, std::string, int>{"lx5", "LX5 00012345", 512}, {"lx9", "LX9A 0042", 2048}}) {
        SCOPED_TRACE(model);
        const fs::path csv = dir_ / ("sim-" + model + ".csv");
        Program run(
            dir_, "sim-" + model,
            WineCom24::Windows({"--sim", "--model", model, "--exposure", "20", "--quiet", "--csv", csv.string()}));
        ASSERT_EQ(run.Wait(), 0) << run.Err();
        EXPECT_EQ(run.Err(), "");
        const std::vector<std::string> lines = Split(ReadFile(csv), '\n');
        const auto head = std::find(lines.begin(), lines.end(), "pixel,wavelength_nm,counts");
        ASSERT_NE(head, lines.end()) << ReadFile(csv).substr(0, 600);
        EXPECT_NE(std::find(lines.begin(), head, "# device: " + device), head);
        EXPECT_EQ(lines.end() - head, 1 + pixels);
    }
}

// What cannot be right is refused, with the status and the whole message,
// before any file is made: a grid or band outside the sensor's range (known
// once it is open; even --save-calibration, written before the capture,
// is not), outputs that the build cannot write or that name one file, a
// folder that does not exist. The same table for lxcapture on Linux and
// lxcapture.exe under Wine, each row where it applies.
void RunRefusals(const fs::path& dir, bool windows) {
    const fs::path out = dir / "out";
    fs::create_directories(out);
    const auto at = [&](const char* name) { return (out / name).string(); };
    const std::string lx5Nm = "the sensor's range, 339.9 to 998.6 nm on this LX5\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;  // after --sim --quiet
        int status;
        std::string message;  // the whole of standard error
        bool onLinux = true, onWindows = true;
    };
    const Case cases[] = {
        {"grid in nm",
         {"--grid", "100:200:1", "--csv", at("g.csv"), "--jcamp", at("g.jdx")},
         2,
         "lxcapture: the grid 100:200:1 nm lies wholly outside " + lx5Nm},
        {"grid in cm-1",
         {"--axis", "wavenumber", "--grid", "500:700:1", "--csv", at("w.csv")},
         2,
         "lxcapture: the grid 500:700:1 cm-1 lies wholly outside the sensor's range, 10014.0 to 29416.5 cm-1 on "
         "this LX5\n"},
        {"Raman shift grid",
         {"--axis", "raman_shift", "--laser", "785", "--grid", "3000:4000:1", "--jcamp", at("r.jdx")},
         2,
         "lxcapture: the grid 3000:4000:1 cm-1 lies wholly outside the sensor's range, -16677.7 to 2724.9 cm-1 on "
         "this LX5\n"},
        {"LX9 grid",
         {"--model", "lx9", "--grid", "1000:1100:1", "--csv", at("g.csv")},
         2,
         "lxcapture: the grid 1000:1100:1 nm lies wholly outside the sensor's range, 340.0 to 996.6 nm on this "
         "LX9\n"},
        {"band outside",
         {"--band", "100:200", "--series-csv", at("b.csv")},
         2,
         "lxcapture: the band 100:200 nm lies wholly outside " + lx5Nm},
        {"band reaching beyond",
         {"--band", "500:600", "--band", "300:400:mean", "--series-csv", at("b.csv")},
         2,
         "lxcapture: the band 300:400 nm reaches beyond the sensor's range, 339.9 to 998.6 nm on this LX5: its "
         "integral and mean would be empty in every spectrum\n"},
        {"the calibration is not saved first",
         {"--save-calibration", at("c.json"), "--grid", "100:200:1", "--csv", at("g.csv")},
         2,
         "lxcapture: the grid 100:200:1 nm lies wholly outside " + lx5Nm},
        {"two outputs on one file",
         {"--count", "2", "--series-csv", at("s.csv"), "--jsonl", (out / "." / "s.csv").string()},
         2,
         "lxcapture: --series-csv and --jsonl name the same file " + at("s.csv") + "\n"},
        {"a folder that does not exist",
         {"--count", "2", "--series-csv", at("s.csv"), "--jsonl", at("none/s.jsonl")},
         1,
         "lxcapture: cannot create " + at("none/s.jsonl") + ": No such file or directory\n"},
        {"HDF5 from a build without it",
         {"--count", "2", "--series-csv", at("s.csv"), "--jsonl", at("s.jsonl"), "--hdf5", at("t.h5")},
         2,
         "lxcapture: --hdf5: this build writes no HDF5 (built without libhdf5)\n",
         !lxfiles::Hdf5Available(),
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        if (!(windows ? c.onWindows : c.onLinux)) continue;
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--sim", "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (!windows) args.insert(args.begin(), LXCAPTURE_PATH);
        Program run(dir, "refused" + std::to_string(n++), windows ? WineCom24::Windows(args) : args);
        EXPECT_EQ(run.Wait(), c.status);
        // The Windows C runtime ends a line of text with CR LF.
        std::string message = c.message;
        if (windows) message.insert(message.size() - 1, "\r");
        EXPECT_EQ(run.Err(), message);
        EXPECT_EQ(run.Out(), "");
        EXPECT_TRUE(fs::is_empty(out)) << "made before the refusal";
    }
    // A build that cannot write HDF5 does not offer it.
    Program help(dir, "help",
                 windows ? WineCom24::Windows({"--help"}) : std::vector<std::string>{LXCAPTURE_PATH, "--help"});
    ASSERT_EQ(help.Wait(), 0);
    EXPECT_EQ(help.Out().find("--hdf5") != std::string::npos, !windows && lxfiles::Hdf5Available()) << help.Out();
}

TEST_F(Capture, WhatCannotBeRightIsRefusedBeforeAnyFileIsMade) { RunRefusals(dir_, false); }

TEST_F(Capture, WhatCannotBeRightIsRefusedBeforeAnyFileIsMadeUnderWine) {
    if (!WineCom24::Available()) GTEST_SKIP() << "run by the Windows build's tests";
    RunRefusals(dir_, true);
}

}  // namespace

namespace {

// pixel,wavelength_nm,value rows of an lxcapture CSV.
void ReadColumns(const std::string& text, std::vector<double>& nm, std::vector<double>& values) {
    for (const std::string& line : Split(text, '\n')) {
        if (line.empty() || line[0] == '#' || line.rfind("pixel,", 0) == 0) continue;
        const std::vector<std::string> row = Split(line, ',');
        nm.push_back(std::stod(row.at(1)));
        values.push_back(std::stod(row.at(2)));
    }
}

// The value columns of the time-series CSV's rows (comment lines skipped),
// and its comment lines after the header, in order.
struct SeriesFile {
    std::vector<std::vector<long>> rows;  // the samples of each row
    std::vector<std::string> comments;    // "# ..." lines after the column names
    std::vector<std::size_t> commentAt;   // rows before each of them
};

SeriesFile ReadSeries(const fs::path& path) {
    SeriesFile file;
    bool header = false;
    for (const std::string& line : Split(ReadFile(path), '\n')) {
        if (line.rfind("index,", 0) == 0) {
            header = true;
        } else if (header && line.rfind("# ", 0) == 0) {
            file.comments.push_back(line);
            file.commentAt.push_back(file.rows.size());
        } else if (header && !line.empty()) {
            const std::vector<std::string> cells = Split(line, ',');
            std::vector<long> samples;
            for (std::size_t c = 4; c < cells.size(); ++c) samples.push_back(std::stol(cells[c]));
            file.rows.push_back(std::move(samples));
        }
    }
    return file;
}

std::vector<std::string> NonEmptyLines(const fs::path& path) {
    std::vector<std::string> lines;
    for (const std::string& line : Split(ReadFile(path), '\n'))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Ctrl-C or SIGTERM in the middle of a long exposure: the driver call is
// cancelled, the program ends at once and writes what it has, marked partial
// (or nothing at all with --discard-partial).
TEST_F(Capture, InterruptedCaptureEndsAtOnceAndWritesWhatItHas) {
    struct Case {
        std::string model;
        std::string exposure;  // ms on the emulator: the second spectrum is still in its exposure
        int signal;
        bool discard;
    };
    const Case cases[] = {
        {"lx5", "3000", SIGINT, false},
        {"lx9", "3000", SIGTERM, false},
        {"lx5", "3000", SIGINT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model + (c.discard ? " --discard-partial" : ""));
        const fs::path dir = dir_ / (c.model + std::to_string(c.signal) + (c.discard ? "d" : ""));
        fs::create_directory(dir);
        Emulator sim;
        ASSERT_TRUE(sim.Start(dir, {"--model", c.model, "--dark"}));  // dark: long exposures do not saturate
        const fs::path csv = dir / "out.csv", series = dir / "series.csv", jsonl = dir / "series.jsonl";
        std::vector<std::string> args{LXCAPTURE_PATH, sim.link(),     "--model",      c.model,         "--exposure",
                                      c.exposure,     "--count",      "50",           "--csv",         csv.string(),
                                      "--jsonl",      jsonl.string(), "--series-csv", series.string(), "--quiet"};
        if (c.discard) args.push_back("--discard-partial");
        Program run(dir, "run", args);
        const auto deadline = Clock::now() + milliseconds(20000);
        while (Split(ReadFile(jsonl), '\n').size() < 2 && Clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(10));
        ASSERT_EQ(Split(ReadFile(jsonl), '\n').size(), 2u) << "the first spectrum is in: " << run.Err();
        std::this_thread::sleep_for(milliseconds(300));
        const auto signalled = Clock::now();
        run.Signal(c.signal);
        EXPECT_EQ(run.Wait(), 130) << run.Err();
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - signalled);
        // Wall clock: only time tells "at once" from the rest of the exposure (2.7 s); generous for a loaded machine.
        EXPECT_LT(took, milliseconds(2000)) << "not the rest of a " << c.exposure << " ms exposure";
        std::printf("lxcapture (%s) ended %lld ms after the signal\n", c.model.c_str(),
                    static_cast<long long>(took.count()));

        if (c.discard) {
            EXPECT_EQ(run.Err(), "lxcapture: interrupted; nothing written (--discard-partial)\n");
            EXPECT_FALSE(fs::exists(csv));
            EXPECT_FALSE(fs::exists(series));
            EXPECT_FALSE(fs::exists(jsonl));
            continue;
        }
        EXPECT_EQ(run.Err(), "lxcapture: interrupted; the spectrum taken is written, marked partial\n");
        const std::vector<std::string> lines = NonEmptyLines(csv);
        ASSERT_GT(lines.size(), 10u);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "# spectra: 1"), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "# partial: interrupted after 1 spectrum"), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "pixel,wavelength_nm,counts"), lines.end())
            << "one column: the spectrum cut off is left out";
        EXPECT_EQ(NonEmptyLines(series).back(), "# partial: interrupted after 1 spectrum");
        const std::vector<std::string> records = NonEmptyLines(jsonl);
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[1].rfind("{\"index\":1,", 0), 0u);
        EXPECT_EQ(records[2], "{\"partial\":{\"reason\":\"interrupted\",\"spectra\":1}}");
    }
}

// Ctrl-C on Windows: Wine turns the SIGINT into a console control event,
// which the program's handler takes on a thread of its own. The capture ends
// within the second exposure and writes the first spectrum, marked partial.
TEST_F(Capture, WindowsProgramStopsOnCtrlCUnderWine) {
    if (!WineCom24::Available()) GTEST_SKIP() << "run by the Windows build's tests";
    Emulator sim;
    ASSERT_TRUE(sim.Start(dir_, {"--dark"}));
    const WineCom24 com24(sim.link());
    const fs::path csv = dir_ / "wine.csv", jsonl = dir_ / "wine.jsonl";
    Program run(dir_, "wine",
                WineCom24::Lxcapture({"--exposure", "3000", "--count", "50", "--csv", csv.string(), "--jsonl",
                                      jsonl.string(), "--quiet"}));
    const auto deadline = Clock::now() + milliseconds(20000);
    while (Split(ReadFile(jsonl), '\n').size() < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    std::this_thread::sleep_for(milliseconds(300));
    const auto signalled = Clock::now();
    run.Signal(SIGINT);
    const int status = run.Wait();
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - signalled);
    ASSERT_EQ(status, 130) << run.Err();
    // Wall clock: only time tells "at once" from the rest of the exposure (2.7 s); generous for a loaded machine.
    EXPECT_LT(took, milliseconds(2000)) << "not the rest of a 3000 ms exposure";
    std::printf("lxcapture.exe ended %lld ms after the signal\n", static_cast<long long>(took.count()));
    EXPECT_EQ(run.Err(), "lxcapture: interrupted; the spectrum taken is written, marked partial\r\n");
    const std::string text = ReadFile(csv);
    EXPECT_NE(text.find("# partial: interrupted after 1 spectrum"), std::string::npos) << text.substr(0, 600);
    const std::vector<std::string> records = NonEmptyLines(jsonl);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].rfind("{\"partial\":{\"reason\":\"interrupted\",\"spectra\":1}}", 0), 0u);
}

// The adapter pulled out after 120 of 200 stamped spectra and plugged in
// again half a second later: every spectrum the emulator numbered arrives
// once, intact, and the outputs say where the gap was.
TEST_F(Capture, CaptureAcrossAReplugHasEverySpectrumOnce) {
    Emulator sim;
    ASSERT_TRUE(sim.Start(dir_, {"--stamp", "--vanish-after", "120", "--return-after", "500"}));
    const fs::path series = dir_ / "series.csv", jsonl = dir_ / "series.jsonl", csv = dir_ / "out.csv";
    Program run(dir_, "replug",
                {LXCAPTURE_PATH, sim.link(), "--reconnect", "--count", "200", "--exposure", "1", "--series-csv",
                 series.string(), "--jsonl", jsonl.string(), "--csv", csv.string(), "--quiet"});
    ASSERT_EQ(run.Wait(milliseconds(60000)), 0) << run.Err();
    EXPECT_NE(run.Err().find("lxcapture: the port failed while reading from " + sim.link()), std::string::npos)
        << run.Err();
    EXPECT_NE(run.Err().find("; waiting up to 60 s for it to come back\n"), std::string::npos) << run.Err();
    EXPECT_NE(run.Err().find("lxcapture: " + sim.link() + " is back with LX5 00012345; going on\n"), std::string::npos)
        << run.Err();

    const SeriesFile file = ReadSeries(series);
    ASSERT_EQ(file.rows.size(), 200u);
    for (std::size_t i = 0; i < file.rows.size(); ++i) {
        const std::vector<long>& row = file.rows[i];
        ASSERT_EQ(row.size(), 512u);
        std::vector<std::uint16_t> samples(row.begin(), row.end());
        const std::uint32_t sequence = samples[1] | static_cast<std::uint32_t>(samples[2]) << 16;
        ASSERT_EQ(sequence, i + 1) << "each numbered spectrum once, in order";
        std::vector<std::uint16_t> restamped = samples;
        ASSERT_TRUE(lxsim::StampSamples(restamped, sequence, 1));
        ASSERT_EQ(restamped, samples) << "spectrum " << sequence << " arrived intact";
    }
    ASSERT_EQ(file.comments.size(), 1u);
    EXPECT_EQ(file.commentAt[0], 120u) << "between the spectra 120 and 121";
    const std::string& gap = file.comments[0];
    EXPECT_EQ(gap.rfind("# gap: line lost at ", 0), 0u) << gap;
    EXPECT_NE(gap.find(", back at "), std::string::npos) << gap;
    EXPECT_NE(gap.find("; spectrum 121 taken after the gap"), std::string::npos) << gap;

    const std::vector<std::string> records = NonEmptyLines(jsonl);
    ASSERT_EQ(records.size(), 1u + 200u + 1u);
    EXPECT_EQ(records[121].rfind("{\"gap\":{\"index\":121,\"lost_utc\":\"", 0), 0u) << records[121];
    EXPECT_EQ(records[122].rfind("{\"index\":121,", 0), 0u);
    // Spectrum 121 was taken once the port was back, and its time says so
    // (the same format throughout, so the texts compare as the times do).
    auto field = [](const std::string& record, const std::string& name) {
        const std::size_t at = record.find("\"" + name + "\":\"");
        if (at == std::string::npos) return std::string();
        const std::size_t from = at + name.size() + 4;
        return record.substr(from, record.find('"', from) - from);
    };
    const std::string back = field(records[121], "back_utc");
    ASSERT_FALSE(back.empty()) << records[121];
    EXPECT_GE(field(records[122], "time_utc"), back) << records[122].substr(0, 120);
    EXPECT_GE(field(records[120], "time_utc"), field(records[119], "time_utc"));
    const std::vector<std::string> lines = NonEmptyLines(csv);
    EXPECT_NE(std::find(lines.begin(), lines.end(), gap), lines.end()) << "the CSV names the gap too";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "# spectra: 200"), lines.end());
}

// The same on Windows: Wine's COM24 points at the emulator's link, which
// vanishes after every 5 spectra and is back half a second later.
TEST_F(Capture, WindowsProgramResumesAfterAReplugUnderWine) {
    if (!WineCom24::Available()) GTEST_SKIP() << "run by the Windows build's tests";
    Emulator sim;
    ASSERT_TRUE(sim.Start(dir_, {"--stamp", "--vanish-after", "5", "--return-after", "500"}));
    const WineCom24 com24(sim.link());
    const fs::path jsonl = dir_ / "wine.jsonl";
    Program run(dir_, "wine",
                WineCom24::Lxcapture({"--reconnect", "--reconnect-timeout", "20", "--exposure", "10", "--count", "12",
                                      "--jsonl", jsonl.string(), "--quiet"}));
    const int status = run.Wait(milliseconds(60000));
    ASSERT_EQ(status, 0) << run.Err();
    // Spectra 1..12 each once and in order (their stamps' sequence numbers),
    // a gap record before 6 and before 11.
    std::vector<std::string> order;
    for (const std::string& record : NonEmptyLines(jsonl)) {
        if (record.rfind("{\"gap\":{\"index\":", 0) == 0) {
            const std::size_t from = std::string("{\"gap\":{\"index\":").size();
            order.push_back("gap " + record.substr(from, record.find(',') - from));
            continue;
        }
        const std::size_t values = record.find("\"values\":[");
        if (values == std::string::npos) continue;  // the first line: the device
        const std::vector<std::string> samples = Split(record.substr(values + 10, 40), ',');
        ASSERT_GE(samples.size(), 3u) << record.substr(0, 200);
        order.push_back(std::to_string(std::stol(samples[1]) | std::stol(samples[2]) << 16));
    }
    const std::vector<std::string> expected = {"1", "2", "3", "4",  "5",      "gap 6", "6",
                                               "7", "8", "9", "10", "gap 11", "11",    "12"};
    EXPECT_EQ(order, expected) << run.Err();
}

// A port that stays away, another sensor that comes back in its place, and
// Ctrl-C while waiting: each ends the wait with its own status.
TEST_F(Capture, ReconnectEndsWhenThePortStaysAwayOrAnotherSensorReturns) {
    struct Case {
        std::string name;
        std::vector<std::string> extra;
        std::string otherSerial;  // a second emulator with this serial number takes the port
        bool interrupt;
        int status;
        std::string message;
        milliseconds within;  // after the port went
    };
    const Case cases[] = {
        {"timeout", {"--reconnect-timeout", "1"}, "", false, 6, " did not come back within 1 s (", milliseconds(5000)},
        {"other",
         {},
         "99999999",
         false,
         7,
         ": LX5 99999999 with 512 pixels, not LX5 00012345 with 512; stopping\nlxcapture: the 2 spectra taken are "
         "written, marked partial\n",
         milliseconds(10000)},
        {"interrupted",
         {},
         "",
         true,
         130,
         "lxcapture: interrupted; the 2 spectra taken are written, marked partial\n",
         milliseconds(5000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = dir_ / c.name;
        fs::create_directory(dir);
        Emulator sim, other;
        ASSERT_TRUE(sim.Start(dir, {"--vanish-after", "2"}));
        const fs::path csv = dir / "out.csv";
        std::vector<std::string> args{LXCAPTURE_PATH, sim.link(), "--reconnect", "--count",    "10",
                                      "--exposure",   "5",        "--csv",       csv.string(), "--quiet"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Program run(dir, "run", args);
        const auto deadline = Clock::now() + milliseconds(15000);
        while (fs::exists(fs::symlink_status(sim.link())) && Clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(5));
        const auto gone = Clock::now();
        if (!c.otherSerial.empty()) {
            ASSERT_TRUE(other.Start(dir, {"--serial", c.otherSerial}));
        }
        if (c.interrupt) {
            std::this_thread::sleep_for(milliseconds(300));
            run.Signal(SIGINT);
        }
        EXPECT_EQ(run.Wait(), c.status) << run.Err();
        // Wall clock: the wait ends by the real clock; the bounds only say it ended well before the default 60 s.
        EXPECT_LT(Clock::now() - gone, c.within);
        const std::string err = run.Err();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // What was taken is written either way, marked partial with why.
        const std::string partial = c.interrupt           ? "\n# partial: interrupted after 2 spectra\n"
                                    : c.name == "timeout" ? "\n# partial: stopped after 2 spectra: " + sim.link() +
                                                                " did not come back within 1 s ("
                                                          : "\n# partial: stopped after 2 spectra: another sensor came "
                                                            "back on " +
                                                                sim.link() + ": LX5 99999999";
        EXPECT_NE(ReadFile(csv).find(partial), std::string::npos) << ReadFile(csv).substr(0, 700);
    }
}

}  // namespace

// A transmittance measurement as a user runs it: the dark behind the
// shutter, the reference without the sample, then the sample's absorbance.
// The band comes out where the emulator put it, as deep as it was given.
TEST_F(Capture, DarkReferenceAndSampleGiveTheBandsAbsorbance) {
    const fs::path dark = dir_ / "dark.csv", reference = dir_ / "reference.csv", result = dir_ / "absorbance.csv";
    const std::vector<std::string> common = {"--exposure", "150", "--average", "8", "--quiet"};
    auto capture = [&](const std::string& name, const std::string& port, std::vector<std::string> args) {
        args.insert(args.begin(), {LXCAPTURE_PATH, port});
        args.insert(args.end(), common.begin(), common.end());
        Program run(dir_, name, args);
        EXPECT_EQ(run.Wait(), 0) << name << ": " << run.Err();
        return run.Err();
    };
    {
        Emulator lamp;
        ASSERT_TRUE(lamp.Start(dir_, {"--source", "lamp"}));
        EXPECT_EQ(capture("dark", lamp.link(), {"--save-dark", dark.string(), "--shutter"}), "");
        EXPECT_EQ(capture("reference", lamp.link(), {"--save-reference", reference.string()}), "");
        // Too long an exposure saturates: flagged in the file, warned about.
        const fs::path over = dir_ / "over.csv";
        Program run(dir_, "over",
                    {LXCAPTURE_PATH, lamp.link(), "--exposure", "1000", "--quiet", "--csv", over.string()});
        EXPECT_EQ(run.Wait(), 0) << run.Err();
        EXPECT_NE(run.Err().find("lxcapture: warning: spectrum 1 is saturated: 1 of 1 scans reach full scale (65535)"),
                  std::string::npos)
            << run.Err();
        EXPECT_NE(ReadFile(over).find("\n# saturated: yes (1 of 1 spectra)\n"), std::string::npos);
        // A dark with no shutter and no one to ask is refused; one said to
        // be dark that is lit is taken, with a warning.
        const fs::path lit = dir_ / "lit.csv";
        Program refused(dir_, "unblocked", {LXCAPTURE_PATH, lamp.link(), "--save-dark", lit.string(), "--quiet"});
        EXPECT_EQ(refused.Wait(), 2);
        EXPECT_EQ(refused.Err(),
                  "lxcapture: --save-dark needs the light blocked: give --shutter (lx5) or "
                  "--light-blocked when no one can be asked\n");
        EXPECT_FALSE(fs::exists(lit));
        Program unblocked(dir_, "lit",
                          {LXCAPTURE_PATH, lamp.link(), "--save-dark", lit.string(), "--light-blocked", "--quiet"});
        EXPECT_EQ(unblocked.Wait(), 0);
        EXPECT_NE(unblocked.Err().find("lxcapture: warning: the dark reaches "), std::string::npos) << unblocked.Err();
        EXPECT_NE(unblocked.Err().find(" % of full scale: was the light blocked?\n"), std::string::npos);
    }
    std::vector<double> nm, darkCounts;
    ReadColumns(ReadFile(dark), nm, darkCounts);
    ASSERT_EQ(darkCounts.size(), 512u);
    for (double d : darkCounts) ASSERT_NEAR(d, 800.0, 10.0) << "the shutter blocked the light";

    Emulator sample;
    ASSERT_TRUE(sample.Start(dir_, {"--source", "lamp", "--sample", "absorber:600:25:0.5"}));
    capture(
        "sample", sample.link(),
        {"--dark", dark.string(), "--reference", reference.string(), "--mode", "absorbance", "--csv", result.string()});
    const std::string text = ReadFile(result);
    EXPECT_NE(text.find("\n# dark: " + dark.string() + " (exposure 150 device units, 8 scans)\n# reference: " +
                        reference.string() + " (exposure 150 device units, 8 scans)\n"),
              std::string::npos)
        << text.substr(0, 600);
    EXPECT_NE(text.find("\n# mode: absorbance\n# saturated: no\npixel,wavelength_nm,absorbance\n"), std::string::npos)
        << text.substr(0, 900);
    std::vector<double> axis, absorbance;
    ReadColumns(text, axis, absorbance);
    ASSERT_EQ(absorbance.size(), 512u);
    LXSPeak band{};
    ASSERT_GE(LXSPeaks(absorbance.data(), axis.data(), 512, 0.25, &band, 1), 1);
    const auto k = static_cast<std::size_t>(band.pixel) - 1;  // pixels from 1
    const double pixelWidth = axis[k + 1] - axis[k];
    EXPECT_NEAR(band.wavelength, 600.0, pixelWidth) << "within one pixel of the band";
    EXPECT_NEAR(band.height, 0.5, 0.025) << "within 5 % of the band's depth";
    EXPECT_NEAR(band.fwhm, 25.0, 2.5);
    // Away from the band the sample absorbs nothing.
    EXPECT_NEAR(absorbance[40], 0.0, 0.02);
}

// A dark or a reference is one spectrum in counts from this sensor: the
// files lxcapture writes itself otherwise (a series) or another sensor's
// dark are refused before any spectrum, saying why.
TEST_F(Capture, ADarkFromAnotherSensorOrASeriesIsRefusedSayingWhy) {
    const fs::path dark = dir_ / "dark.csv", other = dir_ / "other.csv", series = dir_ / "series.csv";
    Program take(dir_, "dark", {LXCAPTURE_PATH, "--sim", "--save-dark", dark.string(), "--light-blocked", "--quiet"});
    ASSERT_EQ(take.Wait(), 0) << take.Err();
    Program run(dir_, "series", {LXCAPTURE_PATH, "--sim", "--count", "2", "--series-csv", series.string(), "--quiet"});
    ASSERT_EQ(run.Wait(), 0) << run.Err();
    std::string text = ReadFile(dark);
    for (std::size_t at = text.find("00012345"); at != std::string::npos; at = text.find("00012345", at))
        text.replace(at, 8, "00099999");
    std::ofstream(other) << text;
    struct Case {
        fs::path file;
        std::string error;
    };
    const Case cases[] = {
        {other, other.string() + " was taken with LX5 00099999, not with this LX5 00012345"},
        {series, series.string() + " is a time series (a row per spectrum): a dark or a reference is one spectrum in "
                                   "counts, as lxcapture --save-dark writes it"},
    };
    for (const Case& c : cases) {
        Program use(dir_, "use", {LXCAPTURE_PATH, "--sim", "--dark", c.file.string(), "--quiet"});
        EXPECT_EQ(use.Wait(), 1);
        EXPECT_EQ(use.Err(), "lxcapture: " + c.error + "\n");
        EXPECT_EQ(use.Out(), "");
    }
    // Its own dark serves.
    Program own(dir_, "own", {LXCAPTURE_PATH, "--sim", "--dark", dark.string(), "--quiet"});
    EXPECT_EQ(own.Wait(), 0) << own.Err();
}

// A time series: one line per spectrum at its interval, with its UTC time
// and monotonic seconds, in both shapes; a run that is stopped keeps the
// lines of the spectra it took.
TEST_F(Capture, TimeSeriesLinesComeAsTheSpectraDo) {
    const fs::path csv = dir_ / "series.csv", jsonl = dir_ / "series.jsonl";
    Program run(dir_, "series",
                {LXCAPTURE_PATH, "--sim", "--count", "3", "--interval", "0.4", "--quiet", "--series-csv", csv.string(),
                 "--jsonl", jsonl.string()});
    ASSERT_EQ(run.Wait(), 0) << run.Err();
    EXPECT_EQ(run.Out(), "") << "no pixel-wise CSV on standard output with a series file";
    std::vector<std::string> rows;
    for (const std::string& line : Split(ReadFile(csv), '\n'))
        if (!line.empty() && line[0] != '#') rows.push_back(line);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].rfind("index,time_utc,monotonic_s,saturated,339.945,", 0), 0u) << rows[0].substr(0, 80);
    for (int n = 1; n <= 3; ++n) {
        const std::vector<std::string> cells = Split(rows[static_cast<std::size_t>(n)], ',');
        ASSERT_EQ(cells.size(), 4u + 512u);
        EXPECT_EQ(cells[0], std::to_string(n));
        EXPECT_EQ(cells[1].size(), std::string("2024-05-01T12:34:56.789Z").size()) << cells[1];
        EXPECT_EQ(cells[1].back(), 'Z');
        EXPECT_NEAR(std::stod(cells[2]), 0.4 * (n - 1), 0.15) << "spectrum " << n;
        EXPECT_EQ(cells[3], "0");
    }
    const std::vector<std::string> lines = Split(ReadFile(jsonl), '\n');
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(
        lines[0].rfind("{\"device\":\"LX5 00012345\",\"model\":\"lx5\",\"serial_number\":\"00012345\","
                       "\"exposure\":100,\"exposure_unit\":\"device units\",\"scans_per_spectrum\":1,\"boxcar\":0,"
                       "\"dark\":null,\"reference\":null,\"coefficients\":[",
                       0),
        0u)
        << lines[0].substr(0, 300);
    EXPECT_EQ(lines[3].rfind("{\"index\":3,\"time_utc\":\"", 0), 0u);

    const fs::path stopped = dir_ / "stopped.jsonl";
    Program longRun(
        dir_, "stopped",
        {LXCAPTURE_PATH, "--sim", "--duration", "60", "--interval", "0.2", "--quiet", "--jsonl", stopped.string()});
    const auto deadline = Clock::now() + milliseconds(10000);
    while (Split(ReadFile(stopped), '\n').size() < 3 && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(20));
    longRun.Signal(SIGINT);
    EXPECT_EQ(longRun.Wait(), 130) << longRun.Err();
    const std::string kept = ReadFile(stopped);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), '\n') << "every line written whole";
    EXPECT_GE(Split(kept, '\n').size(), 3u);
}

// The calibration saved before anything else, and written back only with
// --yes, only to the sensor the file names, after the previous one is saved.
TEST_F(Capture, CalibrationSavedAndWrittenOnlyToItsSensor) {
    Emulator sim;
    ASSERT_TRUE(sim.Start(dir_, {}));
    const fs::path saved = dir_ / "cal.json", wanted = dir_ / "new.json", other = dir_ / "other.json";
    {
        Program run(dir_, "save", {LXCAPTURE_PATH, sim.link(), "--save-calibration", saved.string(), "--quiet"});
        ASSERT_EQ(run.Wait(), 0) << run.Err();
        EXPECT_EQ(run.Out(), "") << "saving the calibration alone captures nothing";
    }
    std::string text = ReadFile(saved);
    EXPECT_NE(text.find("\"serial_number\":\"00012345\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"coefficients\":[1.5e-09,-0.00011,1.345,338.6]}"), std::string::npos) << text;
    const std::string replaced = text.substr(0, text.find("338.6")) + "400.25]}\n";
    std::ofstream(wanted) << replaced;
    std::string foreign = replaced;
    foreign.replace(foreign.find("00012345"), 8, "77777777");
    std::ofstream(other) << foreign;

    Program refused(dir_, "other",
                    {LXCAPTURE_PATH, sim.link(), "--write-calibration", other.string(), "--yes", "--quiet"});
    EXPECT_EQ(refused.Wait(), 2);
    EXPECT_NE(refused.Err().find("is for serial number 77777777"), std::string::npos) << refused.Err();

    Program write(dir_, "write",
                  {LXCAPTURE_PATH, sim.link(), "--write-calibration", wanted.string(), "--yes", "--quiet"});
    ASSERT_EQ(write.Wait(), 0) << write.Err();
    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(dir_))
        if (entry.path().filename().string().rfind("calibration-00012345-previous-", 0) == 0)
            backups.push_back(entry.path());
    ASSERT_EQ(backups.size(), 1u) << "the refused write saved nothing, the accepted one the previous calibration";
    EXPECT_NE(ReadFile(backups[0]).find("338.6]}"), std::string::npos);

    Program check(dir_, "check", {LXCAPTURE_PATH, sim.link(), "--save-calibration", saved.string(), "--quiet"});
    ASSERT_EQ(check.Wait(), 0) << check.Err();
    EXPECT_NE(ReadFile(saved).find("1.345,400.25]}"), std::string::npos) << ReadFile(saved);
}

// Which sensor is on a port: each model answers for itself, a port another
// program holds is skipped, and --serial-number opens the sensor it names.
TEST_F(Capture, ProbeFindsEachModelAndSkipsABusyPort) {
    Emulator lx5, lx9;
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    ASSERT_TRUE(lx5.Start(dir_ / "a", {"--serial", "SN5"}));
    ASSERT_TRUE(lx9.Start(dir_ / "b", {"--model", "lx9"}));
    for (const auto& [port, line] :
         {std::pair<std::string, std::string>{lx5.link(), ": LX5 LX5 SN5"}, {lx9.link(), ": LX9 LX9A 0042"}}) {
        Program run(dir_, "probe", {LXCAPTURE_PATH, "--probe", port});
        ASSERT_EQ(run.Wait(), 0) << run.Err();
        EXPECT_EQ(run.Out(), port + line + "\n");
    }
    Program found(dir_, "found", {LXCAPTURE_PATH, "--serial-number", "SN5", lx5.link(), "--quiet"});
    ASSERT_EQ(found.Wait(), 0) << found.Err();
    EXPECT_EQ(found.Out().rfind("# device: LX5 SN5\n", 0), 0u);
    Program wrong(dir_, "wrong", {LXCAPTURE_PATH, "--serial-number", "SN6", lx5.link(), "--quiet"});
    EXPECT_EQ(wrong.Wait(), 3);
    EXPECT_EQ(wrong.Err(), "lxcapture: the sensor on " + lx5.link() + " has serial number SN5, not SN6\n");

    serial::CSerialPort holder;
    holder.init(lx5.link().c_str(), 921600, serial::ParityNone, serial::DataBits8, serial::StopOne, serial::FlowNone,
                4096);
    ASSERT_TRUE(holder.open()) << holder.lastError();
    Program busy(dir_, "busy", {LXCAPTURE_PATH, "--probe", lx5.link()});
    ASSERT_EQ(busy.Wait(), 5) << "no sensor answered: " << busy.Err();
    EXPECT_EQ(busy.Out(), lx5.link() + ": in use by another program, skipped\n");
}

// --- the calibration from a line lamp ---

// The emulator's true LX5 axis (docs/lxsim.md).
double TrueAxis(double pixel) { return ((1.5e-9 * pixel - 1.1e-4) * pixel + 1.345) * pixel + 338.6; }

// "[1.67e-09,-0.00011,1.345,338.58]" of a calibration file: a0..a3.
std::vector<double> CoefficientsOf(const std::string& json) {
    const std::size_t open = json.find("\"coefficients\":[");
    std::vector<double> values;
    if (open == std::string::npos) return values;
    for (const std::string& field : Split(json.substr(open + 16, json.find(']', open) - open - 16), ','))
        values.push_back(std::stod(field));
    return values;
}

// Where the peak nearest `nm` lies on a CSV's wavelength axis: the highest
// sample within 2 nm, centred by a Gaussian through it and its neighbours
// over the dark offset.
double PeakNm(const std::vector<double>& nm, const std::vector<double>& counts, double near) {
    std::size_t top = 0;
    for (std::size_t k = 1; k + 1 < nm.size(); ++k)
        if (std::fabs(nm[k] - near) <= 2.0 && (top == 0 || counts[k] > counts[top])) top = k;
    if (top == 0) return 0.0;
    const double l = std::log(counts[top - 1] - lxsim::SyntheticSpectrum::kDarkCounts);
    const double c = std::log(counts[top] - lxsim::SyntheticSpectrum::kDarkCounts);
    const double r = std::log(counts[top + 1] - lxsim::SyntheticSpectrum::kDarkCounts);
    const double offset = 0.5 * (l - r) / (l - 2 * c + r);
    return offset >= 0 ? nm[top] + offset * (nm[top + 1] - nm[top]) : nm[top] + offset * (nm[top] - nm[top - 1]);
}

// A sensor whose stored calibration is 3 nm off and 0.3 % stretched sees a
// mercury-argon lamp: the fit recovers the true axis (RMS at most 0.05 nm),
// the safe write puts it in the sensor, and every isolated line of the lamp
// then peaks within 0.1 nm of its listed wavelength. The commands are the
// ones docs/lxcapture.md shows.
TEST_F(Capture, LampCalibrationRecoversTheTrueAxis) {
    Emulator sim;
    ASSERT_TRUE(sim.Start(dir_, {"--source", "hg,ar", "--wrong-calibration", "3:1.003"}));
    const fs::path fitted = dir_ / "fitted.json";
    Program fit(dir_, "fit",
                {LXCAPTURE_PATH, sim.link(), "--lamp-calibrate", "hg,ar", "--average", "4", "--fitted-calibration",
                 fitted.string(), "--quiet"});
    ASSERT_EQ(fit.Wait(), 0) << fit.Err() << fit.Out();
    const std::string table = fit.Out();
    EXPECT_EQ(table.rfind("lamp hg,ar on LX5 00012345 at exposure 100: ", 0), 0u) << table;
    EXPECT_NE(table.find("\n   line nm      pixel   fitted nm  residual nm\n"), std::string::npos) << table;
    const std::size_t rms = table.find("\nRMS ");
    ASSERT_NE(rms, std::string::npos) << table;
    EXPECT_LE(std::stod(table.substr(rms + 5)), 0.05) << table;

    const std::string json = ReadFile(fitted);
    EXPECT_NE(json.find("\"serial_number\":\"00012345\""), std::string::npos) << json;
    const std::vector<double> a = CoefficientsOf(json);
    ASSERT_EQ(a.size(), 4u) << json;
    for (int pixel = 1; pixel <= 512; ++pixel)
        ASSERT_NEAR(((a[0] * pixel + a[1]) * pixel + a[2]) * pixel + a[3], TrueAxis(pixel), 0.05) << pixel;

    Program write(dir_, "write",
                  {LXCAPTURE_PATH, sim.link(), "--write-calibration", fitted.string(), "--yes", "--quiet"});
    ASSERT_EQ(write.Wait(), 0) << write.Err();
    const fs::path csv = dir_ / "after.csv";
    Program after(dir_, "after", {LXCAPTURE_PATH, sim.link(), "--average", "4", "--csv", csv.string(), "--quiet"});
    ASSERT_EQ(after.Wait(), 0) << after.Err();
    std::vector<double> nm, counts;
    for (const std::string& line : Split(ReadFile(csv), '\n')) {
        const std::vector<std::string> fields = Split(line, ',');
        if (line.empty() || line[0] == '#' || fields.size() != 3 || fields[0] == "pixel") continue;
        nm.push_back(std::stod(fields[1]));
        counts.push_back(std::stod(fields[2]));
    }
    ASSERT_EQ(nm.size(), 512u);
    // The lines of data/lamps/hg.txt and ar.txt that stand apart on this
    // sensor (no listed neighbour within a few nm).
    for (const double line : {365.015, 404.656, 435.833, 546.074, 696.543, 706.722, 727.294, 738.398, 763.511, 794.818,
                              826.452, 852.144, 866.794, 912.297, 922.450, 965.779, 978.450})
        EXPECT_NEAR(PeakNm(nm, counts, line), line, 0.1) << line;
}

// Too few lines (a list of four) is refused with the reason and nothing
// is written.
TEST_F(Capture, LampCalibrationWithTooFewLinesIsRefused) {
    Emulator sim;
    ASSERT_TRUE(sim.Start(dir_, {"--source", "hg,ar", "--wrong-calibration", "1:1"}));
    const fs::path lines = dir_ / "four.txt", fitted = dir_ / "fitted.json";
    std::ofstream(lines) << "# four lines\n365.015 30\n435.833 100\n763.511 100\n912.297 50\n";
    Program fit(dir_, "fit",
                {LXCAPTURE_PATH, sim.link(), "--lamp-calibrate", lines.string(), "--fitted-calibration",
                 fitted.string(), "--quiet"});
    EXPECT_EQ(fit.Wait(), 9);
    EXPECT_EQ(fit.Err(),
              "lxcapture: the lamp calibration is refused: only 4 lines can be fitted (26 peaks found, 4 matched to "
              "the 4 listed lines in the sensor's range, 0 saturated, 0 blends); a third-order fit needs at least "
              "5\n");
    EXPECT_FALSE(fs::exists(fitted));
}
