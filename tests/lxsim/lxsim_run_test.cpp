// The lxsim program itself, on its pseudo-terminal, reached through our own
// serial layer the way the console tool reaches a sensor.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lxsim_program.h"

namespace {

using lxsim_test::Bytes;
using lxsim_test::LxsimProgram;
using lxsim_test::SteadyClock;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

// Each request here is eight bytes; the tests compare whole replies byte for byte, so any change
// to the emulator's framing shows up as a mismatch, not as a parse error.
const Bytes kGetIdentity{0x55, 0xAA, 0x50, 0x00, 0x01, 0x00, 0x00, 0x00};
const Bytes kIdentityReply{0x55, 0xAA, 0x50, 0x00, 0x0C, 'L', 'X', '5',  '-', '0',
                           '0',  '0',  '1',  '2',  '3',  '4', '5', 0xC8, 0x82};
const Bytes kGetBandNumber{0x55, 0xAA, 0x57, 0x00, 0x01, 0x00, 0x00, 0x00};
const Bytes kBandNumberReply{0x55, 0xAA, 0x57, 0x00, 0x04, 0x00, 0x00, 0x02, 0x00, 0x33, 0xB0};
// Exposure 30: 00 00 00 1E.
const Bytes kSetExposure30{0x55, 0xAA, 0x51, 0x00, 0x04, 0x00, 0x00, 0x00, 0x1E, 0xF9, 0xFF};
const Bytes kAck51{0x55, 0xAA, 0x51, 0x00, 0x01, 0x00, 0x00, 0x00};
const Bytes kGetSpectrum{0x55, 0xAA, 0x61, 0x00, 0x01, 0x00, 0x00, 0x00};
// A five-byte header, 512 two-byte samples, then two trailing bytes: 5 + 1024 + 2 = 1031, the
// count the pacing test also waits for.
constexpr std::size_t kSpectrumReply = 5 + 2 * 512 + 2;

// The sequence number a stamped LX5 spectrum reply carries: samples 1 and 2,
// low word first, each sample low byte first after the 5-byte header.
std::uint32_t Sequence(const Bytes& reply) {
    // Sample 2's high byte is at index 6 + 2 * 2 = 10, so eleven bytes are the least that can be
    // read; anything shorter yields 0, which no stamped reply carries since numbering starts at 1.
    if (reply.size() < 11) return 0;
    const auto sample = [&](std::size_t i) {
        // Shift binds tighter than OR, so the high byte is moved up before joining: bytes 7..10 of
        // 01 00 00 00 give sample 1 = 1, sample 2 = 0, sequence 1.
        return static_cast<std::uint32_t>(reply[5 + 2 * i] | reply[6 + 2 * i] << 8);
    };
    return sample(1) | sample(2) << 16;
}

// Each port object closes at the end of its block, so the second exchange runs on a fresh open of
// the same link.
TEST_F(LxsimProgram, AnswersAndServesAClientThatReopensThePort) {
    ASSERT_EQ(Start({}), link_ + "\n");
    {
        serial::CSerialPort port;
        ASSERT_TRUE(OpenPort(port)) << port.lastError();
        EXPECT_EQ(Exchange(port, kGetIdentity, kIdentityReply.size()), kIdentityReply);
    }
    std::this_thread::sleep_for(milliseconds(30));  // let the emulator see the port closed
    {
        serial::CSerialPort port;
        ASSERT_TRUE(OpenPort(port)) << port.lastError();
        EXPECT_EQ(Exchange(port, kGetBandNumber, kBandNumberReply.size()), kBandNumberReply);
    }
    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(milliseconds(2000)), 0);
    // symlink_status looks at the link itself, so this fails if the emulator leaves a dangling
    // link behind after SIGTERM.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));
    const std::string log = Log();
    const auto identity = log.find("lxsim: get identity\n");
    EXPECT_NE(identity, std::string::npos) << log;
    // The search starts at the identity entry, so this also checks that the two requests were
    // logged in the order they were sent.
    EXPECT_NE(log.find("lxsim: get pixel count\n", identity), std::string::npos) << log;
}

TEST_F(LxsimProgram, PacesTheSpectrumAfterTheExposureAndExitsAfterTheLastOne) {
    ASSERT_EQ(Start({"--exit-after", "1", "--baud", "115200", "--quiet"}), link_ + "\n");
    serial::CSerialPort port;
    ASSERT_TRUE(OpenPort(port)) << port.lastError();
    EXPECT_EQ(Exchange(port, kSetExposure30, kAck51.size()), kAck51);

    const auto start = SteadyClock::now();
    // The clock starts before the request is written, so the measured time covers both the
    // exposure wait and the paced transfer.
    const Bytes spectrum = Exchange(port, kGetSpectrum, 1031);
    const auto took = SteadyClock::now() - start;
    ASSERT_EQ(spectrum.size(), 1031u);
    EXPECT_EQ(Bytes(spectrum.begin(), spectrum.begin() + 5), (Bytes{0x55, 0xAA, 0x61, 0x04, 0x00}));
    // 30 ms of exposure, then 1031 bytes at 11520 bytes per second.
    EXPECT_GE(took, milliseconds(30 + 89));
    // Wall clock: pacing is seen only in time; the upper side only says it ended, generous for a loaded machine.
    EXPECT_LT(took, milliseconds(3000));

    // With --exit-after 1 the program ends by itself after this one spectrum, with status 0 and,
    // under --quiet, nothing on standard error.
    EXPECT_EQ(WaitForExit(milliseconds(2000)), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));
    EXPECT_EQ(Log(), "");
}

TEST_F(LxsimProgram, VanishesMidRequestAndReturnsAsANewTerminalWithTheSameDevice) {
    ASSERT_EQ(Start({"--stamp", "--vanish-after", "2", "--return-after", "300"}), link_ + "\n");
    serial::CSerialPort port;
    ASSERT_TRUE(OpenPort(port)) << port.lastError();
    ASSERT_EQ(Exchange(port, kSetExposure30, kAck51.size()), kAck51);
    // --stamp makes each spectrum carry its running number, so the first two replies must read 1
    // and 2.
    for (std::uint32_t n = 1; n <= 2; ++n) {
        const Bytes spectrum = Exchange(port, kGetSpectrum, kSpectrumReply);
        ASSERT_EQ(spectrum.size(), kSpectrumReply);
        EXPECT_EQ(Sequence(spectrum), n);
    }

    // The third request is in flight when the line goes: no reply, a hang-up.
    const auto asked = SteadyClock::now();
    // Exchange clears the flag only when its loop ends without a read error; a timeout with no
    // data would leave it false, so true here means the read failed before the 5 s deadline.
    bool hungUp = false;
    EXPECT_EQ(Exchange(port, kGetSpectrum, kSpectrumReply, &hungUp), Bytes{});
    EXPECT_TRUE(hungUp) << "the port hung up rather than fell silent";
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_))) << "the link goes with the terminal";
    // The old descriptor belongs to the terminal that is gone; it is closed before the same object
    // is opened again on the link.
    port.close();

    // The pipe from Start is still open, and ReadLine took only the first line, so the second
    // announcement is read from the same output.
    EXPECT_EQ(ReadLine(milliseconds(5000)), link_ + "\n") << "the path again once it is back";
    const auto back = SteadyClock::now() - asked;
    // Measured from the unanswered request rather than from the vanishing, so the 300 ms of
    // --return-after is a lower bound.
    EXPECT_GE(back, milliseconds(300));
    // Wall clock: the return is timed by the real clock; the upper side only says it came, generous for a loaded
    // machine.
    EXPECT_LT(back, milliseconds(4000));
    ASSERT_TRUE(OpenPort(port)) << port.lastError();
    EXPECT_EQ(Exchange(port, kGetIdentity, kIdentityReply.size()), kIdentityReply);
    ASSERT_EQ(Exchange(port, kSetExposure30, kAck51.size()), kAck51);
    const Bytes spectrum = Exchange(port, kGetSpectrum, kSpectrumReply);
    ASSERT_EQ(spectrum.size(), kSpectrumReply);
    // The device state survives the new terminal: the numbering continues at 3 rather than
    // restarting at 1.
    EXPECT_EQ(Sequence(spectrum), 3u) << "the unanswered request took no number";

    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(milliseconds(2000)), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));
    const std::string log = Log();
    EXPECT_NE(log.find("lxsim: port vanished after 2 spectra\n"), std::string::npos) << log;
    EXPECT_NE(log.find("lxsim: port back at " + link_ + " (/dev/pts/"), std::string::npos) << log;
}

TEST_F(LxsimProgram, VanishesForGoodWithoutReturnAndEnds) {
    ASSERT_EQ(Start({"--vanish-after", "1", "--quiet"}), link_ + "\n");
    serial::CSerialPort port;
    ASSERT_TRUE(OpenPort(port)) << port.lastError();
    // The first spectrum is the last reply; after it the port is gone for good and the identity
    // request gets nothing.
    EXPECT_EQ(Exchange(port, kGetSpectrum, kSpectrumReply).size(), kSpectrumReply);
    EXPECT_EQ(Exchange(port, kGetIdentity, kIdentityReply.size()), Bytes{});
    EXPECT_EQ(WaitForExit(milliseconds(2000)), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));
    EXPECT_EQ(Log(), "");
}

TEST_F(LxsimProgram, ReplacesAStaleLinkButNeverAFile) {
    fs::create_symlink("/nonexistent/pts/99", link_);
    // A link to a path that does not exist counts as stale and is overwritten with the new
    // terminal's path.
    ASSERT_EQ(Start({"--exit-after", "1"}), link_ + "\n");
    EXPECT_TRUE(fs::is_symlink(link_));
    EXPECT_NE(fs::read_symlink(link_), "/nonexistent/pts/99");
    kill(pid_, SIGINT);
    EXPECT_EQ(WaitForExit(milliseconds(2000)), 0);

    std::ofstream(link_) << "precious\n";
    // A regular file at the link path stops the program before it prints the path, so Start
    // returns an empty line and the exit status is 1.
    EXPECT_EQ(Start({}), "");
    EXPECT_EQ(WaitForExit(milliseconds(2000)), 1);
    EXPECT_EQ(Log(), "lxsim: " + link_ + " exists and is not a symlink; not replacing it\n");
    std::ifstream in(link_);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "precious");
}

TEST_F(LxsimProgram, InjectsTheFaultsAskedForAndReportsThemOnExit) {
    const std::string report = (dir_ / "faults").string();
    ASSERT_EQ(Start({"--fault-busy", "1", "--fault-report", report, "--quiet"}), link_ + "\n");
    serial::CSerialPort port;
    ASSERT_TRUE(OpenPort(port)) << port.lastError();
    // With busy at probability 1, the identity request is answered by a different eight-byte reply
    // instead of the identity.
    EXPECT_EQ(Exchange(port, kGetIdentity, 8), (Bytes{0x55, 0xAA, 0x40, 0x00, 0x01, 0x00, 0x00, 0x00}));
    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(milliseconds(2000)), 0);
    // Injected faults are counted per kind and printed on exit even under --quiet; the report file
    // holds the same counts, one per line.
    EXPECT_EQ(Log(),
              "lxsim: faults injected: replies 1, dead 0, silence 0, drop 0, busy 1, oversize 0, truncate 0, "
              "checksum 0, late 0, noise 0\n");
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "replies 1\ndead 0\nsilence 0\ndrop 0\nbusy 1\noversize 0\ntruncate 0\nchecksum 0\nlate 0\nnoise 0\n");
}

TEST_F(LxsimProgram, RefusesFaultsThatDoNotFitAndStampsWithoutRoom) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--model", "lx9", "--fault-busy", "0.1"}, "lxsim: --fault-busy does not apply to lx9\n"},
        {{"--fault-exception", "0.1"}, "lxsim: --fault-exception does not apply to lx5\n"},
        {{"--fault-noise", "1.5"}, "lxsim: --fault-noise needs a probability from 0 to 1\n"},
        {{"--fault-all", "x"}, "lxsim: --fault-all needs a probability from 0 to 1\n"},
        {{"--fault-dead-after", "0"}, "lxsim: --fault-dead-after needs a count from 1\n"},
        {{"--stamp", "--pixels", "5"}, "lxsim: --stamp needs at least 6 pixels\n"},
    };
    // Each refused option ends the program with status 2 before any path is printed.
    for (const Case& c : cases) {
        EXPECT_EQ(Start(c.args), "");
        EXPECT_EQ(WaitForExit(milliseconds(2000)), 2);
        EXPECT_EQ(Log().rfind(c.message, 0), 0u) << Log();
        // Marked -1 so that neither the next Start nor TearDown closes this descriptor a second
        // time.
        close(stdout_);
        stdout_ = -1;
    }
}

}  // namespace
