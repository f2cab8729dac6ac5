// lxsim --model lx9 on its pseudo-terminal: the paced spectrum block on the
// wire, and the LX9 driver library talking to it through our serial layer.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lx9lib.h"
#include "lxsim_program.h"

namespace {

using lxsim_test::Bytes;
using lxsim_test::LxsimProgram;
using lxsim_test::SteadyClock;
using std::chrono::milliseconds;

// Exposure 30 ms, its echo, and the spectrum request.
const Bytes kSetExposure30{0x01, 0x06, 0x00, 0x06, 0x00, 0x1E, 0xE9, 0xC3};
const Bytes kReadSpectrum{0x01, 0x03, 0x01, 0x00, 0x10, 0x00, 0x49, 0xF6};

std::uint16_t ModbusCrc(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

TEST_F(LxsimProgram, Lx9PacesTheSpectrumBlockAfterTheExposure) {
    ASSERT_EQ(Start({"--model", "lx9", "--exit-after", "1", "--baud", "115200", "--quiet"}), link_ + "\n");
    serial::CSerialPort port;
    ASSERT_TRUE(OpenPort(port)) << port.lastError();
    EXPECT_EQ(Exchange(port, kSetExposure30, kSetExposure30.size()), kSetExposure30);

    const auto start = SteadyClock::now();
    const Bytes block = Exchange(port, kReadSpectrum, 4102);
    const auto took = SteadyClock::now() - start;
    ASSERT_EQ(block.size(), 4102u);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 4), (Bytes{0x01, 0x03, 0x10, 0x00}));
    const std::uint16_t crc = ModbusCrc(block.data(), 4100);
    EXPECT_EQ(block[4100], crc & 0xFF);
    EXPECT_EQ(block[4101], crc >> 8);
    // 30 ms of exposure, then 4102 bytes at 11520 bytes per second.
    EXPECT_GE(took, milliseconds(30 + 356));
    // Wall clock: pacing is seen only in time; the upper side only says it ended, generous for a loaded machine.
    EXPECT_LT(took, milliseconds(3000));

    EXPECT_EQ(WaitForExit(milliseconds(2000)), 0);
    EXPECT_EQ(Log(), "");
}

TEST_F(LxsimProgram, Lx9RefusesAPixelCountAndOtherModelsAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--model", "lx9", "--pixels", "512"}, "lxsim: --pixels does not apply to lx9 (it has 2048 pixels)\n"},
        {{"--model", "lx7"}, "lxsim: model lx7 is not emulated (lx5 or lx9)\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Start(c.args), "");
        EXPECT_EQ(WaitForExit(milliseconds(2000)), 2);
        EXPECT_EQ(Log().rfind(c.message, 0), 0u) << Log();
        close(stdout_);
        stdout_ = -1;
    }
}

// The library's host functions, over the port of the running test.
serial::CSerialPort* g_port = nullptr;

std::int64_t HostWrite(const std::uint8_t* data, std::uint64_t length) {
    return g_port->writeData(data, static_cast<int>(std::min<std::uint64_t>(length, INT_MAX)));
}

std::int64_t HostRead(std::uint8_t* buffer, std::uint64_t capacity) {
    return g_port->readData(buffer, static_cast<int>(std::min<std::uint64_t>(capacity, INT_MAX)));
}

int Peak(const std::vector<std::uint16_t>& samples) {
    int peak = 0;
    for (const std::uint16_t s : samples) peak = std::max<int>(peak, s);
    return peak;
}

TEST_F(LxsimProgram, Lx9DriverQueriesAcquiresAndFindsAnExposure) {
    ASSERT_EQ(Start({"--model", "lx9"}), link_ + "\n");
    serial::CSerialPort port;
    ASSERT_TRUE(OpenPort(port)) << port.lastError();
    g_port = &port;
    Set_Serial_FUN(HostWrite, HostRead);

    ASSERT_EQ(LX9SensorInit(), 1);
    const SensorInfo info = Get_SensorInfo();
    EXPECT_STREQ(info.SensorName, "LX9A");
    EXPECT_STREQ(info.serialnumber, "0042");
    EXPECT_EQ(info.bandnumber, 2048);
    EXPECT_EQ(info.maxValue, 65535);
    const float expected[4] = {0x1p-33f, -0x1p-18f, 0.328125f, 339.625f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(info.a[i], expected[i]) << i;

    // Samples in host order: the dark offset of about 800 counts, and the
    // brightest line at 208 counts per millisecond above it.
    std::vector<std::uint16_t> samples(2048, 0xDEAD);
    ASSERT_EQ(LX9GetData(samples.data(), 50), 2048);
    EXPECT_NEAR(samples[0], 800, 60);
    EXPECT_NEAR(samples[2047], 800, 60);
    EXPECT_NEAR(Peak(samples), 800 + 208 * 50, 600);

    // 80 % of full scale: a peak from 49807 to 52428.
    const std::int32_t exposure = LX9OptSnenser(80);
    EXPECT_GT(exposure, 200);
    EXPECT_LT(exposure, 260);
    ASSERT_EQ(LX9GetData(samples.data(), exposure), 2048);
    EXPECT_GE(Peak(samples), 49807);
    EXPECT_LE(Peak(samples), 52428);
    g_port = nullptr;

    const std::string log = Log();
    EXPECT_EQ(log.rfind("lxsim: read serial number\n"
                        "lxsim: read name\n"
                        "lxsim: read coefficients\n"
                        "lxsim: init done\n"
                        "lxsim: set exposure 50\n"
                        "lxsim: read spectrum at exposure 50\n"
                        "lxsim: set exposure 10\n"
                        "lxsim: read spectrum at exposure 10\n",
                        0),
              0u)
        << log;
    EXPECT_EQ(log.find("exception"), std::string::npos) << log;
    EXPECT_EQ(log.find("skipped"), std::string::npos) << log;
}

}  // namespace
