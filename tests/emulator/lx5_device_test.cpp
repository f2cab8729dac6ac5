// The emulated LX5 sensor, driven byte by byte: exact reply frames, and a
// request parser that survives whatever the line brings.
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/lx5_device.h"

namespace {

using lxsim::Bytes;
using lxsim::Exchange;
using lxsim::Lx5Config;
using lxsim::Lx5Device;

// Requests as the driver writes them.
const Bytes kGetIdentity{0x55, 0xAA, 0x50, 0x00, 0x01, 0x00, 0x00, 0x00};
const Bytes kGetBandNumber{0x55, 0xAA, 0x57, 0x00, 0x01, 0x00, 0x00, 0x00};
const Bytes kGetCoefficients{0x55, 0xAA, 0x59, 0x00, 0x01, 0x00, 0x00, 0x00};
const Bytes kGetSpectrum{0x55, 0xAA, 0x61, 0x00, 0x01, 0x00, 0x00, 0x00};
// The length field announces four payload bytes, one more field than the one-byte requests above.
const Bytes kSetExposure200{0x55, 0xAA, 0x51, 0x00, 0x04, 0x00, 0x00, 0x00, 0xC8, 0x4A, 0x44};
const Bytes kShutter0{0x55, 0xAA, 0x55, 0x00, 0x01, 0x01, 0x11, 0x89};
// Both shutter requests carry the same one-byte payload and the same checksum bytes, because the
// checksum covers only the payload and never the command code.
const Bytes kShutter1{0x55, 0xAA, 0x56, 0x00, 0x01, 0x01, 0x11, 0x89};
// 0.0, 0.001, 1.0, 350.0, each big-endian.
const Bytes kSetCoefficients{0x55, 0xAA, 0x58, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x3F, 0x50, 0x62, 0x4D, 0xD2, 0xF1, 0xA9, 0xFC, 0x3F, 0xF0, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x40, 0x75, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0x93};

// Replies of a device with the default settings.
const Bytes kIdentityReply{0x55, 0xAA, 0x50, 0x00, 0x0C, 'L', 'X', '5',  '-', '0',
                           '0',  '0',  '1',  '2',  '3',  '4', '5', 0xC8, 0x82};
// The four-byte payload is the default pixel count of 512, most significant byte first, in the
// same layout the 1024-pixel case below checks.
const Bytes kBandNumberReply{0x55, 0xAA, 0x57, 0x00, 0x04, 0x00, 0x00, 0x02, 0x00, 0x33, 0xB0};
// 1.5e-9, -1.1e-4, 1.345, 338.6, each big-endian.
const Bytes kCoefficientsReply{0x55, 0xAA, 0x59, 0x00, 0x20, 0x3E, 0x19, 0xC5, 0x11, 0xDC, 0x3A, 0x41, 0xDF,
                               0xBF, 0x1C, 0xD5, 0xF9, 0x9C, 0x38, 0xB0, 0x4B, 0x3F, 0xF5, 0x85, 0x1E, 0xB8,
                               0x51, 0xEB, 0x85, 0x40, 0x75, 0x29, 0x99, 0x99, 0x99, 0x99, 0x9A, 0x0C, 0x29};

// Echoes the command with a one-byte zero payload; its checksum bytes are zero because a CRC with
// zero start value over a single zero byte stays zero.
Bytes Ack(std::uint8_t command) { return {0x55, 0xAA, command, 0x00, 0x01, 0x00, 0x00, 0x00}; }

// Concatenates the parts in order, so that several frames, or noise and a frame, reach the device
// in one call.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class DeviceTest : public ::testing::Test {
protected:
    // `atMs` is the device's notion of the time the bytes arrive, which matters only for
    // abandoning stalled frames.
    std::vector<Exchange> Send(const Bytes& bytes, std::uint64_t atMs = 0) {
        return device_.Receive(bytes.data(), bytes.size(), atMs);
    }
    // The replies to `bytes`, concatenated, the silent exchanges left out.
    Bytes Replies(const Bytes& bytes, std::uint64_t atMs = 0) {
        Bytes all;
        for (const Exchange& ex : Send(bytes, atMs)) all.insert(all.end(), ex.reply.begin(), ex.reply.end());
        return all;
    }

    Lx5Device device_{Lx5Config{}};
};

TEST(Lx5Checksum, IsCrc16Kermit) {
    const std::string digits = "123456789";
    EXPECT_EQ(Lx5Device::Crc16(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()), 0x2189);
    const std::uint8_t one = 0x01;
    EXPECT_EQ(Lx5Device::Crc16(&one, 1), 0x1189);
    // "123456789" gives 0x2189, the published check value of CRC-16/KERMIT, and empty input gives
    // 0; the one-byte case explains the 0x11 0x89 that the shutter requests end with.
    EXPECT_EQ(Lx5Device::Crc16(nullptr, 0), 0x0000);
}

struct ReplyCase {
    const char* name;
    Bytes request;
    Bytes reply;
    std::string summary;
};

// Lets gtest name a failing case by its name rather than dumping its bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class DeviceReplies : public DeviceTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(DeviceReplies, AnswerWithTheExactFrame) {
    const auto exchanges = Send(GetParam().request);
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].reply, GetParam().reply);
    EXPECT_EQ(exchanges[0].summary, GetParam().summary);
    EXPECT_EQ(exchanges[0].delayMs, 0u);
    // Each command reply is immediate and is not a spectrum.
    EXPECT_FALSE(exchanges[0].spectrum);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, DeviceReplies,
    ::testing::Values(ReplyCase{"Identity", kGetIdentity, kIdentityReply, "get identity"},
                      ReplyCase{"BandNumber", kGetBandNumber, kBandNumberReply, "get pixel count"},
                      ReplyCase{"Coefficients", kGetCoefficients, kCoefficientsReply, "get coefficients"},
                      ReplyCase{"SetExposure", kSetExposure200, Ack(0x51), "set exposure 200"},
                      ReplyCase{"ShutterMode0", kShutter0, Ack(0x55), "shutter mode 0: light blocked"},
                      ReplyCase{"ShutterMode1", kShutter1, Ack(0x56), "shutter mode 1: light through"},
                      ReplyCase{"SetCoefficients", kSetCoefficients, Ack(0x58), "set coefficients 0 0.001 1 350"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceSettings, IdentityAndPixelCountFollowTheConfiguration) {
    Lx5Config config;
    config.name = "SIM";
    config.serial = "";
    config.pixels = 1024;
    Lx5Device device(config);
    auto ask = [&](const Bytes& request) { return device.Receive(request.data(), request.size(), 0).at(0).reply; };
    // With an empty serial the identity payload is only the name, three bytes with no separator.
    EXPECT_EQ(ask(kGetIdentity), (Bytes{0x55, 0xAA, 0x50, 0x00, 0x03, 'S', 'I', 'M', 0x64, 0x18}));
    const Bytes count = ask(kGetBandNumber);
    // Bytes 5 to 8 are the payload: 1024 written big-endian.
    EXPECT_EQ(Bytes(count.begin() + 5, count.begin() + 9), (Bytes{0x00, 0x00, 0x04, 0x00}));
}

TEST_F(DeviceTest, CoefficientsWrittenAreReportedByTheNextQuery) {
    // The write is acknowledged and its payload is stored unchanged.
    EXPECT_EQ(Replies(kSetCoefficients), Ack(0x58));
    Bytes expected = kSetCoefficients;
    expected[2] = 0x59;  // same payload and checksum, answered under the query's code
    EXPECT_EQ(Replies(kGetCoefficients), expected);
}

TEST_F(DeviceTest, ShortCoefficientWriteIsAcknowledgedButNotStored) {
    // Sixteen bytes are too few for the four coefficients the 32-byte write carries.
    const Bytes shortWrite = Lx5Device::Frame(0x58, Bytes(16, 0x11));
    EXPECT_EQ(Replies(shortWrite), Ack(0x58));
    // The stored coefficients are still the defaults.
    EXPECT_EQ(Replies(kGetCoefficients), kCoefficientsReply);
}

TEST_F(DeviceTest, SpectrumComesAfterTheExposureAtTheRequestedLevel) {
    ASSERT_EQ(Replies(kSetExposure200), Ack(0x51));
    auto exchanges = Send(kGetSpectrum);
    ASSERT_EQ(exchanges.size(), 1u);
    const Exchange& ex = exchanges[0];
    EXPECT_TRUE(ex.spectrum);
    EXPECT_EQ(ex.delayMs, 200u);
    EXPECT_EQ(ex.summary, "get spectrum at exposure 200");
    // 512 samples of two bytes each plus 7 framing bytes gives 1031; the header's length bytes
    // 0x04 0x00 announce the 1024-byte payload.
    ASSERT_EQ(ex.reply.size(), 512u * 2 + 7);
    EXPECT_EQ(Bytes(ex.reply.begin(), ex.reply.begin() + 5), (Bytes{0x55, 0xAA, 0x61, 0x04, 0x00}));
    const std::uint16_t crc = Lx5Device::Crc16(ex.reply.data() + 5, 1024);
    // The checksum is stored high byte first, while the samples inside the payload are low byte
    // first.
    EXPECT_EQ(ex.reply[1029], crc >> 8);
    EXPECT_EQ(ex.reply[1030], crc & 0xFF);
    // Samples low byte first; the brightest line is well lit but not clipped.
    int peak = 0;
    for (std::size_t i = 5; i < 5 + 1024; i += 2) peak = std::max(peak, ex.reply[i] | ex.reply[i + 1] << 8);
    EXPECT_GT(peak, 40000);
    EXPECT_LT(peak, 46000);
}

TEST_F(DeviceTest, NegativeExposureIsStoredAndGivesADarkSpectrumAtOnce) {
    // Four 0xFF bytes are read as a signed value, giving -1.
    const Bytes minusOne = Lx5Device::Frame(0x51, {0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(Send(minusOne).at(0).summary, "set exposure -1");
    EXPECT_EQ(device_.exposure(), -1);
    const auto exchanges = Send(kGetSpectrum);
    // A negative exposure adds no wait before the spectrum.
    EXPECT_EQ(exchanges.at(0).delayMs, 0u);
}

TEST_F(DeviceTest, FindsRequestsAmongNoiseSplitsAndNeighbours) {
    // Noise (including a lone sync byte) before the frame.
    EXPECT_EQ(Replies(Join({{0x00, 0x55, 0x13, 0xAA, 0x55}, kGetIdentity})), kIdentityReply);
    // One byte at a time.
    Bytes got;
    for (const std::uint8_t b : kGetBandNumber) {
        // Each single byte is sent on its own, and the reply comes out only when the last byte
        // completes the frame.
        const Bytes r = Replies({b});
        got.insert(got.end(), r.begin(), r.end());
    }
    EXPECT_EQ(got, kBandNumberReply);
    // Two requests in one piece are both answered, in order.
    EXPECT_EQ(Replies(Join({kGetBandNumber, kGetIdentity})), Join({kBandNumberReply, kIdentityReply}));
}

TEST_F(DeviceTest, IgnoresBadFramesAndAnswersTheNextGoodOne) {
    Bytes badChecksum = kGetIdentity;
    // Flips one bit of the last checksum byte, so that frame fails its check while the frame after
    // it still parses.
    badChecksum.back() ^= 0x01;
    auto exchanges = Send(Join({badChecksum, kGetBandNumber}));
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].summary, "dropped frame 0x50: bad checksum");
    EXPECT_TRUE(exchanges[0].reply.empty());
    EXPECT_EQ(exchanges[1].reply, kBandNumberReply);

    // A header announcing more than the device can take is skipped at once.
    exchanges = Send(Join({{0x55, 0xAA, 0x50, 0xFF, 0xFF}, kGetIdentity}));
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].summary, "dropped header 0x50: impossible length 65535");
    EXPECT_EQ(exchanges[1].reply, kIdentityReply);

    // Unknown commands get no answer.
    exchanges = Send(Lx5Device::Frame(0x33, {0x00}));
    // An unknown command still produces an exchange, with an empty reply and a summary saying why.
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_TRUE(exchanges[0].reply.empty());
    EXPECT_EQ(exchanges[0].summary, "unknown command 0x33, no answer");
}

TEST_F(DeviceTest, AbandonsAStalledFrameWhenTheLineGoesQuiet) {
    // A stray header announcing 900 bytes would swallow the next requests.
    EXPECT_TRUE(Replies({0x55, 0xAA, 0x50, 0x03, 0x84, 0x01}, 1000).empty());
    // Sent right behind the stray header, these bytes are taken as part of the stalled frame.
    EXPECT_TRUE(Replies(kGetIdentity, 1000 + Lx5Device::kFrameGapMs).empty());  // no gap yet: still waiting
    // After a quiet spell the stalled frame goes, and what it held is read again.
    EXPECT_EQ(Replies(kGetBandNumber, 2000), Join({kIdentityReply, kBandNumberReply}));
}

TEST_F(DeviceTest, SurvivesRandomBytesAndStillAnswers) {
    // A fixed seed makes every run feed the same bytes.
    std::mt19937 random(12345);
    std::uint64_t now = 0;
    for (int round = 0; round < 2000; ++round) {
        Bytes chunk(random() % 64);
        for (auto& b : chunk) {
            const auto r = random() % 8;
            // Plenty of sync bytes, so that headers of every length turn up.
            b = static_cast<std::uint8_t>(r == 0 ? 0x55 : r == 1 ? 0xAA : random());
        }
        // Time moves 0 to 79 ms per chunk, so some stalled frames are abandoned along the way and
        // some are not.
        now += random() % 80;
        Send(chunk, now);
    }
    // Sent 1000 ms later, the same span the stalled-frame test above uses to let a frame be
    // abandoned.
    const auto exchanges = Send(kGetIdentity, now + 1000);
    ASSERT_FALSE(exchanges.empty());
    // Earlier exchanges may come from leftover random bytes, so only the last exchange must be the
    // identity reply.
    EXPECT_EQ(exchanges.back().reply, kIdentityReply);
}

TEST_F(DeviceTest, ResetLineForgetsAHalfReceivedRequest) {
    // Four bytes are not a whole header, so they stay buffered without a reply.
    EXPECT_TRUE(Replies(Bytes(kGetIdentity.begin(), kGetIdentity.begin() + 4)).empty());
    device_.ResetLine();
    // Without the reset, the buffered partial header would be parsed together with these bytes.
    EXPECT_EQ(Replies(kGetBandNumber), kBandNumberReply);
}

}  // namespace
