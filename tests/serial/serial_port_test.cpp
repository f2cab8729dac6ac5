// The serial layer over a real pseudo-terminal: the test holds the master
// side and plays the device; the port under test opens the slave.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serial/posix/line_rate_linux.h"
#include "serial/port_name.h"
#include "serial/reply_pacing.h"
#include "serial/serial_port.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

class PtyPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slavePath_ = ptsname(master_);
    }
    void TearDown() override { CloseMaster(); }

    void CloseMaster() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

    bool OpenPort(serial::CSerialPort& port, int baud = 921600) {
        port.init(slavePath_.c_str(), baud, serial::ParityNone, serial::DataBits8, serial::StopOne, serial::FlowNone,
                  262144);
        port.setOperateMode(serial::SynchronousOperate);
        return port.open();
    }

    // The device writes `bytes`; returns once the pseudo-terminal has handed
    // them to `port`'s side, however long the machine takes for that.
    void DeviceSends(serial::CSerialPort& port, const Bytes& bytes) {
        const int before = port.bytesAvailable();
        ASSERT_GE(before, 0) << port.lastError();
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        const auto deadline = SteadyClock::now() + milliseconds(10000);
        while (port.bytesAvailable() < before + static_cast<int>(bytes.size()) && SteadyClock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(1));
        ASSERT_GE(port.bytesAvailable(), before + static_cast<int>(bytes.size())) << "not at the port within 10 s";
    }

    // Everything the port sent, gathered until `count` bytes or the wait ends.
    Bytes DeviceReceives(std::size_t count, milliseconds wait = milliseconds(2000)) {
        Bytes got;
        const auto deadline = SteadyClock::now() + wait;
        while (got.size() < count && SteadyClock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            std::uint8_t chunk[4096];
            const ssize_t n = read(master_, chunk, sizeof chunk);
            if (n <= 0) break;
            got.insert(got.end(), chunk, chunk + n);
        }
        return got;
    }

    Bytes ReadFromPort(serial::CSerialPort& port, int size) {
        Bytes buffer(static_cast<std::size_t>(size));
        const int n = port.readData(buffer.data(), size);
        buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buffer;
    }

    // 1 when an open that ignores locks is refused or finds the terminal
    // marked exclusive, 0 when it gets in freely.
    int ExclusiveFlagSeenByOtherOpen() {
        const int fd = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno == EBUSY ? 1 : -1;
        int exclusive = -1;
        if (ioctl(fd, TIOCGEXCL, &exclusive) != 0) exclusive = -1;
        close(fd);
        return exclusive;
    }

    int master_ = -1;
    std::string slavePath_;
};

Bytes AllByteValues() {
    Bytes bytes(256);
    for (int i = 0; i < 256; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return bytes;
}

TEST_F(PtyPortTest, RawLinePassesEveryByteValueUnchangedBothWays) {
    serial::CSerialPort port;
    ASSERT_TRUE(OpenPort(port)) << port.lastError();
    const Bytes all = AllByteValues();

    ASSERT_EQ(port.writeData(all.data(), static_cast<int>(all.size())), 256);
    EXPECT_EQ(DeviceReceives(256), all);

    DeviceSends(port, all);
    Bytes got;
    for (int i = 0; i < 10 && got.size() < all.size(); ++i) {
        const Bytes piece = ReadFromPort(port, 300);
        got.insert(got.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(got, all);
    // Nothing came back to the device: no echo.
    EXPECT_TRUE(DeviceReceives(1, milliseconds(50)).empty());
}

TEST_F(PtyPortTest, WriteWaitsForRoomUntilEveryByteIsOut) {
    serial::CSerialPort port;
    ASSERT_TRUE(OpenPort(port)) << port.lastError();
    // Far more than the pseudo-terminal holds, so the write must wait for
    // the device to drain the line.
    Bytes data(200000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    Bytes received;
    std::thread device([&] { received = DeviceReceives(data.size()); });
    const int written = port.writeData(data.data(), static_cast<int>(data.size()));
    device.join();
    EXPECT_EQ(written, static_cast<int>(data.size()));
    EXPECT_EQ(received, data);
}

TEST_F(PtyPortTest, SecondOpenOfTheSamePortFailsUntilTheFirstCloses) {
    serial::CSerialPort first, second;
    ASSERT_TRUE(OpenPort(first)) << first.lastError();
    EXPECT_FALSE(OpenPort(second));
    EXPECT_FALSE(second.isOpen());
    EXPECT_NE(second.lastError().find("in use"), std::string::npos) << second.lastError();
    EXPECT_EQ(second.failure().kind, serial::PortError::Busy);

    // Programs that take no lock are kept out too (root passes, but then
    // the terminal must say it is exclusive).
    EXPECT_EQ(ExclusiveFlagSeenByOtherOpen(), 1);

    first.close();
    // The flag is the terminal's, not the descriptor's: it must go with us.
    EXPECT_EQ(ExclusiveFlagSeenByOtherOpen(), 0);
    EXPECT_TRUE(OpenPort(second)) << second.lastError();
}

TEST_F(PtyPortTest, ReadReturnsZeroAfterAShortWaitWhenNothingArrives) {
    serial::CSerialPort port;
    ASSERT_TRUE(OpenPort(port)) << port.lastError();
    std::uint8_t buffer[10];
    const auto start = SteadyClock::now();
    EXPECT_EQ(port.readData(buffer, sizeof buffer), 0);
    const auto waited = SteadyClock::now() - start;
    EXPECT_GE(waited, milliseconds(4));
    // Wall clock: a read that waited for a byte instead would not return; a bound for a hang.
    EXPECT_LT(waited, milliseconds(1000));
}

// A caller that knows the line stays quiet (a spectrum's exposure) waits
// for the first byte in one go: the bytes end the wait as soon as they come,
// and a reply that does not come ends it at the time asked for.
TEST_F(PtyPortTest, ALongerWaitForTheFirstByteEndsWhenItComes) {
    serial::CSerialPort port;
    ASSERT_TRUE(OpenPort(port)) << port.lastError();
    std::thread device([this] {
        std::this_thread::sleep_for(milliseconds(100));
        const std::uint8_t bytes[] = {0x55, 0xAA};  // while the port's read waits
        EXPECT_EQ(write(master_, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
    });
    std::uint8_t buffer[10];
    auto start = SteadyClock::now();
    const int got = port.readData(buffer, sizeof buffer, milliseconds(5000));
    const auto waited = SteadyClock::now() - start;
    device.join();
    EXPECT_EQ(got, 2);
    EXPECT_GE(waited, milliseconds(90));
    EXPECT_LT(waited, milliseconds(3000)) << "the bytes end the wait";

    start = SteadyClock::now();
    EXPECT_EQ(port.readData(buffer, sizeof buffer, milliseconds(60)), 0);
    EXPECT_GE(SteadyClock::now() - start, milliseconds(59));
}

// How long lx5test's reads wait for a first byte: through the quiet time
// after the request and a margin in one wait, then as usual.
TEST(ReplyPacing, WaitsThroughTheQuietTimeOnlyUntilTheReplyBegins) {
    serial::ReplyPacing pacing;
    const milliseconds usual(5);
    pacing.Request();
    const milliseconds quiet = pacing.FirstByteWait(false, 200, usual);
    EXPECT_LE(quiet, milliseconds(200 + serial::ReplyPacing::QUIET_MARGIN_MS));
    EXPECT_GT(quiet, milliseconds(200 + serial::ReplyPacing::QUIET_MARGIN_MS - 500));
    EXPECT_EQ(pacing.FirstByteWait(true, 200, usual), usual) << "the reply has begun";
    EXPECT_EQ(pacing.FirstByteWait(false, 0, usual), usual) << "no quiet time known";
    EXPECT_EQ(pacing.FirstByteWait(false, 0, milliseconds(0)), milliseconds(0));
}

TEST_F(PtyPortTest, SmallReadsAreServedFromOneReadOfAllThatArrived) {
    serial::CSerialPort port;
    ASSERT_TRUE(OpenPort(port)) << port.lastError();
    DeviceSends(port, {0x55, 0xAA, 0x50, 0x00, 0x05, 'A', 'B', 'C', '-', '1', 0x12, 0x34});

    EXPECT_EQ(ReadFromPort(port, 2), (Bytes{0x55, 0xAA}));
    EXPECT_EQ(ReadFromPort(port, 5), (Bytes{0x50, 0x00, 0x05, 'A', 'B'}));
    // Bytes that arrive later are not mixed into what the first read took:
    // the rest of it comes first, then the new bytes.
    DeviceSends(port, {0xEE, 0xEE});
    EXPECT_EQ(ReadFromPort(port, 10), (Bytes{'C', '-', '1', 0x12, 0x34}));
    EXPECT_EQ(ReadFromPort(port, 10), (Bytes{0xEE, 0xEE}));
}

TEST_F(PtyPortTest, FlushDiscardsHeldAndWaitingInput) {
    serial::CSerialPort port;
    ASSERT_TRUE(OpenPort(port)) << port.lastError();
    DeviceSends(port, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(ReadFromPort(port, 2), (Bytes{1, 2}));
    EXPECT_TRUE(port.flushReadBuffers());
    EXPECT_TRUE(ReadFromPort(port, 10).empty());

    DeviceSends(port, {7, 8, 9});
    EXPECT_TRUE(port.flushReadBuffers());
    EXPECT_TRUE(ReadFromPort(port, 10).empty());
    DeviceSends(port, {10});
    EXPECT_EQ(ReadFromPort(port, 10), (Bytes{10}));
}

TEST_F(PtyPortTest, HangUpIsReportedAsFailureNotSilence) {
    serial::CSerialPort port;
    ASSERT_TRUE(OpenPort(port)) << port.lastError();
    CloseMaster();
    std::uint8_t buffer[10];
    const auto start = SteadyClock::now();
    EXPECT_EQ(port.readData(buffer, sizeof buffer), -1);
    EXPECT_EQ(port.readData(buffer, sizeof buffer), -1);
    // Wall clock: a read that blocked on the hung-up port would not return; a bound for a hang.
    EXPECT_LT(SteadyClock::now() - start, milliseconds(1000));
    EXPECT_EQ(port.writeData(buffer, sizeof buffer), -1);
}

TEST_F(PtyPortTest, RatesAreSetExactlyWithOrWithoutAConstant) {
    for (const int rate : {9600, 115200, 921600, 250000, 1234567}) {
        serial::CSerialPort port;
        ASSERT_TRUE(OpenPort(port, rate)) << rate << ": " << port.lastError();
        // The master reports the slave's settings.
        EXPECT_EQ(serial::linux_rate::ReadOutputRate(master_), rate);
    }
}

TEST_F(PtyPortTest, RateThatCannotBeSetIsAnOpenFailure) {
    for (const int rate : {0, -9600}) {
        serial::CSerialPort port;
        EXPECT_FALSE(OpenPort(port, rate)) << rate;
        EXPECT_FALSE(port.isOpen());
        EXPECT_NE(port.lastError().find("baud"), std::string::npos) << port.lastError();
    }
    // The port was released each time.
    serial::CSerialPort port;
    EXPECT_TRUE(OpenPort(port)) << port.lastError();
}

TEST(SerialPortNames, BareNameIsLookedUpUnderDev) {
    serial::CSerialPort port;
    port.init("lx-no-such-port", 921600, serial::ParityNone, serial::DataBits8, serial::StopOne, serial::FlowNone,
              262144);
    EXPECT_FALSE(port.open());
    EXPECT_EQ(port.lastError().rfind("/dev/lx-no-such-port: ", 0), 0u) << port.lastError();
    EXPECT_EQ(port.failure().kind, serial::PortError::Missing);
    EXPECT_EQ(port.failure().systemError, ENOENT);

    // /dev/ptmx is a terminal on every Linux machine.
    port.init("ptmx", 921600, serial::ParityNone, serial::DataBits8, serial::StopOne, serial::FlowNone, 262144);
    EXPECT_TRUE(port.open()) << port.lastError();
}

TEST(SerialPortNames, NonTerminalIsRefused) {
    serial::CSerialPort port;
    port.init("/dev/null", 921600, serial::ParityNone, serial::DataBits8, serial::StopOne, serial::FlowNone, 262144);
    EXPECT_FALSE(port.open());
    EXPECT_NE(port.lastError().find("not a serial port"), std::string::npos) << port.lastError();
    EXPECT_EQ(port.failure().kind, serial::PortError::NotASerialPort);
    EXPECT_EQ(port.failure().systemError, ENOTTY);
}

TEST(SerialPortNames, ResolvedOnceForEveryUser) {
    const struct {
        const char* given;
        const char* opened;
    } cases[] = {
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"COM24", "/dev/COM24"},
        {"/dev/pts/3", "/dev/pts/3"},
        {"./link", "./link"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(serial::ResolvePortPath(c.given), c.opened) << c.given;
}

TEST(SerialPortClosed, RefusesInputAndOutput) {
    serial::CSerialPort port;
    std::uint8_t buffer[4] = {};
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.writeData(buffer, 4), -1);
    EXPECT_EQ(port.readData(buffer, 4), -1);
    EXPECT_FALSE(port.flushReadBuffers());
}

}  // namespace
