// The Windows platform layer under Wine (or on Windows): the kernel clock the
// libraries pace themselves with, and the serial backend on a COM port that
// tests/windows/with_com_port.sh maps to the emulator (LX_TEST_COM_PORT).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "serial/port_name.h"
#include "serial/serial_port.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;

double MsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

TEST(KernelClock, TickFollowsRealTimeAndPausesLastAtLeastTheirLength) {
    lx::Clock& clock = lx::SteadyClock();
    // The tick is read inside the span of the steady clock, so that however
    // late the machine runs either reading, the tick's span is within it.
    const auto outer = SteadyClock::now();
    const std::uint64_t tick0 = clock.TickMs();
    const auto start = SteadyClock::now();
    clock.SleepMs(50);
    const double slept = MsSince(start);
    const std::uint64_t ticked = clock.TickMs() - tick0;
    const double around = MsSince(outer);
    EXPECT_GE(slept, 49.0);
    // Wall clock: a pause that did not end shows only in time; a bound for a hang.
    EXPECT_LT(slept, 2000.0);
    // GetTickCount64 moves in steps of the timer period (up to 16 ms).
    EXPECT_GE(ticked + 16, 50u);
    EXPECT_LE(ticked, static_cast<std::uint64_t>(around) + 17);
}

// What the one-millisecond pause before every receive costs on this machine.
TEST(KernelClock, OneMillisecondPause) {
    lx::Clock& clock = lx::SteadyClock();
    constexpr int kPauses = 200;
    std::vector<double> each;
    for (int i = 0; i < kPauses; ++i) {
        const auto start = SteadyClock::now();
        clock.SleepMs(1);
        each.push_back(MsSince(start));
    }
    std::sort(each.begin(), each.end());
    double sum = 0;
    for (double ms : each) sum += ms;
    std::printf("Sleep(1): mean %.3f ms, median %.3f ms, max %.3f ms over %d pauses\n", sum / kPauses,
                each[kPauses / 2], each.back(), kPauses);
    RecordProperty("sleep1_mean_us", static_cast<int>(sum / kPauses * 1000));
    EXPECT_GE(each.front(), 0.9);
}

class ComPort : public ::testing::Test {
protected:
    void SetUp() override {
        const char* port = std::getenv("LX_TEST_COM_PORT");
        if (port == nullptr || *port == '\0') GTEST_SKIP() << "no COM port mapped to the emulator";
        name_ = port;
    }
    bool Open(serial::CSerialPort& port, const std::string& name) {
        port.init(name.c_str(), 921600, serial::ParityNone, serial::DataBits8, serial::StopOne, serial::FlowNone,
                  262144);
        port.setOperateMode(serial::SynchronousOperate);
        return port.open();
    }
    // Everything that arrives until `count` bytes or the wait ends.
    static Bytes Receive(serial::CSerialPort& port, std::size_t count, int waitMs = 2000) {
        Bytes got;
        const auto start = SteadyClock::now();
        std::uint8_t chunk[4096];
        while (got.size() < count && MsSince(start) < waitMs) {
            const int n = port.readData(chunk, static_cast<int>(sizeof chunk));
            if (n < 0) break;
            got.insert(got.end(), chunk, chunk + n);
        }
        return got;
    }
    std::string name_;
};

// The emulator's reply to the identity request, as the LX5 end-to-end test
// sees it on Linux.
const Bytes kIdentityRequest = {0x55, 0xaa, 0x50, 0x00, 0x01, 0x00, 0x00, 0x00};
const Bytes kIdentityReply = {0x55, 0xaa, 0x50, 0x00, 0x0c, 0x4c, 0x58, 0x35, 0x2d, 0x30,
                              0x30, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0xc8, 0x82};

TEST_F(ComPort, RequestAndReplyGoThroughTheLineUnchanged) {
    serial::CSerialPort port;
    ASSERT_TRUE(Open(port, name_)) << port.lastError();
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(port.flushReadBuffers());
        ASSERT_EQ(port.writeData(kIdentityRequest.data(), static_cast<int>(kIdentityRequest.size())),
                  static_cast<int>(kIdentityRequest.size()));
        EXPECT_EQ(Receive(port, kIdentityReply.size()), kIdentityReply) << "round " << round;
    }
    EXPECT_TRUE(port.drain()) << port.lastError();
}

TEST_F(ComPort, SmallReadsTakeAReplyPieceByPiece) {
    serial::CSerialPort port;
    ASSERT_TRUE(Open(port, "\\\\.\\" + name_)) << port.lastError();
    ASSERT_EQ(port.writeData(kIdentityRequest.data(), static_cast<int>(kIdentityRequest.size())), 8);
    Bytes got;
    const auto start = SteadyClock::now();
    while (got.size() < kIdentityReply.size() && MsSince(start) < 2000) {
        std::uint8_t three[3];
        const int n = port.readData(three, 3);
        ASSERT_GE(n, 0) << port.lastError();
        ASSERT_LE(n, 3);
        got.insert(got.end(), three, three + n);
    }
    EXPECT_EQ(got, kIdentityReply);
}

TEST_F(ComPort, ReadWithNothingArrivingReturnsZeroAfterAShortWait) {
    serial::CSerialPort port;
    ASSERT_TRUE(Open(port, name_)) << port.lastError();
    std::uint8_t buffer[64];
    for (int i = 0; i < 5; ++i) {
        const auto start = SteadyClock::now();
        EXPECT_EQ(port.readData(buffer, sizeof buffer), 0);
        const double ms = MsSince(start);
        EXPECT_GE(ms, 4.0);
        // Wall clock: a read that waited for a byte instead would not return; a bound for a hang.
        EXPECT_LT(ms, 1000.0);
    }
}

TEST_F(ComPort, DiscardDropsAReplyThatHasArrived) {
    serial::CSerialPort port;
    ASSERT_TRUE(Open(port, name_)) << port.lastError();
    ASSERT_EQ(port.writeData(kIdentityRequest.data(), 8), 8);
    // The port does not tell how much the driver holds: a pause in which the
    // 19-byte reply arrives in full, even on a loaded machine.
    Sleep(500);
    ASSERT_TRUE(port.flushReadBuffers());
    std::uint8_t buffer[64];
    EXPECT_EQ(port.readData(buffer, sizeof buffer), 0);
}

// A port whose emulator goes away after its first spectrum, as a pulled
// adapter (tests/windows/CMakeLists.txt runs this part on its own emulator,
// with --vanish-after 1). The read that follows must report the line gone
// within the port object's short wait, not come back empty: a caller that
// waits for a reply would otherwise wait out its whole deadline.
class VanishingPort : public ComPort {
protected:
    void SetUp() override {
        ComPort::SetUp();
        if (IsSkipped()) return;
        if (std::getenv("LX_TEST_PORT_VANISHES") == nullptr) GTEST_SKIP() << "the emulator on this port stays";
    }
};

// The spectrum request (command 0x61, one zero byte, whose checksum is 0).
const Bytes kSpectrumRequest = {0x55, 0xaa, 0x61, 0x00, 0x01, 0x00, 0x00, 0x00};

TEST_F(VanishingPort, TheReadAfterThePortWentFailsAtOnce) {
    serial::CSerialPort port;
    ASSERT_TRUE(Open(port, name_)) << port.lastError();
    ASSERT_EQ(port.writeData(kSpectrumRequest.data(), 8), 8);
    Bytes reply = Receive(port, 5);
    ASSERT_GE(reply.size(), 5u);
    const std::size_t length = 7u + (reply[3] << 8 | reply[4]);
    if (reply.size() < length) {
        const Bytes rest = Receive(port, length - reply.size());
        reply.insert(reply.end(), rest.begin(), rest.end());
    }
    EXPECT_EQ(reply.size(), length) << "the first spectrum is answered in full";

    // The second request goes unanswered and the port goes.
    ASSERT_EQ(port.writeData(kSpectrumRequest.data(), 8), 8);
    std::uint8_t buffer[64];
    int n = 0;
    const auto start = SteadyClock::now();
    while ((n = port.readData(buffer, sizeof buffer)) == 0 && MsSince(start) < 10000) {
    }
    EXPECT_EQ(n, -1) << "after " << MsSince(start) << " ms";
    // Wall clock: only time tells a failure reported at once from one reported late; generous for a loaded machine
    // (Wine and the emulator included).
    EXPECT_LT(MsSince(start), 2000.0);
    EXPECT_EQ(port.failure().kind, serial::PortError::Io);
    EXPECT_EQ(port.lastError(), "port vanished");

    // And so does every read after it, without waiting.
    const auto again = SteadyClock::now();
    EXPECT_EQ(port.readData(buffer, sizeof buffer), -1);
    // Wall clock: a read that waited on the gone port would not return; a bound for a hang.
    EXPECT_LT(MsSince(again), 1000.0);
    EXPECT_EQ(port.writeData(kSpectrumRequest.data(), 8), -1);
}

TEST(ComPortNames, FailuresAreTyped) {
    struct Case {
        const char* name;
        serial::PortError kind;
        const char* text;
    };
    const Case cases[] = {
        {"COM219", serial::PortError::Missing, "\\\\.\\COM219: "},
        {"\\\\.\\COM218", serial::PortError::Missing, "\\\\.\\COM218: "},
        {"", serial::PortError::Missing, "no port name given"},
        {"C:\\windows\\win.ini", serial::PortError::NotASerialPort, "not a serial port"},
    };
    for (const Case& c : cases) {
        serial::CSerialPort port;
        port.init(c.name, 921600, serial::ParityNone, serial::DataBits8, serial::StopOne, serial::FlowNone, 4096);
        EXPECT_FALSE(port.open()) << c.name;
        EXPECT_EQ(port.failure().kind, c.kind) << c.name << ": " << port.lastError();
        EXPECT_NE(port.lastError().find(c.text), std::string::npos) << port.lastError();
    }
}

TEST(ComPortNames, ResolvedIntoTheDeviceNamespace) {
    EXPECT_EQ(serial::ResolvePortPath("COM3"), "\\\\.\\COM3");
    EXPECT_EQ(serial::ResolvePortPath("COM24"), "\\\\.\\COM24");
    EXPECT_EQ(serial::ResolvePortPath("\\\\.\\COM12"), "\\\\.\\COM12");
    EXPECT_EQ(serial::ResolvePortPath(""), "");
}

TEST(ComPortNames, ListedAsComNamesInNumericOrder) {
    const std::vector<serial::SerialPortInfo> ports = serial::CSerialPortInfo::availablePortInfos();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::string name = ports[i].portName;
        EXPECT_EQ(name.rfind("COM", 0), 0u) << name;
        if (i > 0) {
            EXPECT_TRUE(serial::PortNameLess(ports[i - 1].portName, name)) << name;
        }
    }
}

}  // namespace
