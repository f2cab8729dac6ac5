// The emulated LX9 sensor, driven byte by byte: exact Modbus replies (their
// checksums computed here, independently of the device), the spectrum
// block, and a request parser that survives whatever the line brings.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/lx9_device.h"

namespace {

using lxsim::Bytes;
using lxsim::Exchange;
using lxsim::Lx9Config;
using lxsim::Lx9Device;

// CRC-16/MODBUS, bit by bit.
std::uint16_t ModbusCrc(const std::uint8_t* data, std::size_t size) {
    // Standard CRC-16/MODBUS: start from 0xFFFF, fold in each byte at the low end, then shift
    // right eight times, xoring 0xA001 whenever a 1 bit falls out; with no bytes the loop never
    // runs and 0xFFFF comes back unchanged.
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = crc & 1;
            crc >>= 1;
            if (carry) crc ^= 0xA001;
        }
    }
    return crc;
}

// `body` and its checksum, low byte first.
Bytes WithCrc(Bytes body) {
    const std::uint16_t crc = ModbusCrc(body.data(), body.size());
    // The low byte goes on the line first: for "123456789" the checksum 0x4B37 appends 0x37, then
    // 0x4B.
    body.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    return body;
}

// Concatenates the parts in the order given; an empty list gives an empty vector.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Requests as the driver writes them.
const Bytes kReadSerial{0x01, 0x03, 0x00, 0x40, 0x00, 0x00, 0x44, 0x1E};
// Each request is address 0x01, function, two-byte register, two-byte count or value, then the
// checksum; the serial and name reads ask for count 0.
const Bytes kReadName{0x01, 0x03, 0x00, 0x50, 0x00, 0x00, 0x45, 0xDB};
const Bytes kReadCoefficients{0x01, 0x03, 0x00, 0x20, 0x00, 0x08, 0x45, 0xC6};
const Bytes kInitDone{0x01, 0x06, 0x00, 0x07, 0x00, 0x01, 0xF9, 0xCB};
// Register 0x0006 holds the exposure in milliseconds: 0x00C8 is 200 here, and 0x000A is 10 in the
// next request.
const Bytes kSetExposure200{0x01, 0x06, 0x00, 0x06, 0x00, 0xC8, 0x68, 0x5D};
const Bytes kSetExposure10{0x01, 0x06, 0x00, 0x06, 0x00, 0x0A, 0xE9, 0xCC};
// A block read of register 0x0100 with count field 0x1000; any other count is refused with
// exception 0x03, as the reply cases below show.
const Bytes kReadSpectrum{0x01, 0x03, 0x01, 0x00, 0x10, 0x00, 0x49, 0xF6};

// Replies of a device with the default settings.
const Bytes kSerialReply = WithCrc({0x01, 0x03, 0x04, '0', '0', '4', '2'});
// Byte count 0x04 followed by exactly four ASCII characters of the default name.
const Bytes kNameReply = WithCrc({0x01, 0x03, 0x04, 'L', 'X', '9', 'A'});
// 2^-33, -2^-18, 0.328125, 339.625: each float's low-order register first,
// each register high byte first.
const Bytes kCoefficientsReply = WithCrc({0x01, 0x03, 0x10,                                //
                                          0x00, 0x00, 0x2F, 0x00, 0x00, 0x00, 0xB6, 0x80,  //
                                          0x00, 0x00, 0x3E, 0xA8, 0xD0, 0x00, 0x43, 0xA9});

// Checks the local CRC against the standard check value first, so that a wrong reference stops the
// test before the device is judged by it.
TEST(Lx9Checksum, IsCrc16Modbus) {
    const std::string digits = "123456789";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(digits.data());
    ASSERT_EQ(ModbusCrc(bytes, digits.size()), 0x4B37);
    EXPECT_EQ(Lx9Device::Crc16(bytes, digits.size()), 0x4B37);
    // Zero bytes give the initial value, even with a null pointer.
    EXPECT_EQ(Lx9Device::Crc16(nullptr, 0), 0xFFFF);
    // The checksums of the driver's requests, as they appear on the line.
    for (const Bytes& request :
         {kReadSerial, kReadName, kReadCoefficients, kInitDone, kSetExposure200, kSetExposure10, kReadSpectrum})
        EXPECT_EQ(WithCrc(Bytes(request.begin(), request.begin() + 6)), request);
}

// Each test gets a fresh device with the default configuration, so exposure and init state never
// leak between tests; `atMs` is the arrival time the device uses for its pause detection.
class Lx9DeviceTest : public ::testing::Test {
protected:
    std::vector<Exchange> Send(const Bytes& bytes, std::uint64_t atMs = 0) {
        return device_.Receive(bytes.data(), bytes.size(), atMs);
    }
    // The replies to `bytes`, concatenated, the silent exchanges left out.
    Bytes Replies(const Bytes& bytes, std::uint64_t atMs = 0) {
        Bytes all;
        // Exchanges that only report skipped or ignored bytes have empty replies, so they add
        // nothing here.
        for (const Exchange& ex : Send(bytes, atMs)) all.insert(all.end(), ex.reply.begin(), ex.reply.end());
        return all;
    }

    Lx9Device device_{Lx9Config{}};
};

// `name` becomes both the instantiated test's name and its printed form; `summary` is the device's
// one-line description of what it did.
struct ReplyCase {
    const char* name;
    Bytes request;
    Bytes reply;
    std::string summary;
};

// Lets gtest print a failing case by its name instead of dumping every byte of the vectors.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class Lx9DeviceReplies : public Lx9DeviceTest, public ::testing::WithParamInterface<ReplyCase> {};

// A single well-formed request must produce exactly one exchange, answered at once and not flagged
// as a spectrum.
TEST_P(Lx9DeviceReplies, AnswerWithTheExactFrame) {
    const auto exchanges = Send(GetParam().request);
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].reply, GetParam().reply);
    EXPECT_EQ(exchanges[0].summary, GetParam().summary);
    EXPECT_EQ(exchanges[0].delayMs, 0u);
    EXPECT_FALSE(exchanges[0].spectrum);
}

// The exception codes used here: 0x01 for an unknown function, 0x02 for an unknown register, 0x03
// for a known register with the wrong count or value; the last lambda turns each case's name into
// the test name.
INSTANTIATE_TEST_SUITE_P(
    Registers, Lx9DeviceReplies,
    ::testing::Values(ReplyCase{"Serial", kReadSerial, kSerialReply, "read serial number"},
                      ReplyCase{"Name", kReadName, kNameReply, "read name"},
                      ReplyCase{"Coefficients", kReadCoefficients, kCoefficientsReply, "read coefficients"},
                      ReplyCase{"SetExposureIsEchoed", kSetExposure200, kSetExposure200, "set exposure 200"},
                      ReplyCase{"InitDoneIsEchoed", kInitDone, kInitDone, "init done"},
                      // What a Modbus slave answers to anything else: function | 0x80 and
                      // the exception code.
                      ReplyCase{"ReadOfAnUnknownRegister", WithCrc({0x01, 0x03, 0x00, 0x41, 0x00, 0x00}),
                                WithCrc({0x01, 0x83, 0x02}), "read 0x0041 count 0: no such register: exception 0x02"},
                      ReplyCase{"WriteToAnUnknownRegister", WithCrc({0x01, 0x06, 0x00, 0x08, 0x00, 0x01}),
                                WithCrc({0x01, 0x86, 0x02}), "write 0x0008 value 1: no such register: exception 0x02"},
                      ReplyCase{"CoefficientsReadWithAnotherCount", WithCrc({0x01, 0x03, 0x00, 0x20, 0x00, 0x04}),
                                WithCrc({0x01, 0x83, 0x03}), "read 0x0020 count 4: exception 0x03"},
                      ReplyCase{"SerialReadWithAnotherCount", WithCrc({0x01, 0x03, 0x00, 0x40, 0x00, 0x02}),
                                WithCrc({0x01, 0x83, 0x03}), "read 0x0040 count 2: exception 0x03"},
                      ReplyCase{"SpectrumReadWithAnotherCount", WithCrc({0x01, 0x03, 0x01, 0x00, 0x08, 0x00}),
                                WithCrc({0x01, 0x83, 0x03}), "read 0x0100 count 2048: exception 0x03"},
                      ReplyCase{"InitDoneWithAnotherValue", WithCrc({0x01, 0x06, 0x00, 0x07, 0x00, 0x00}),
                                WithCrc({0x01, 0x86, 0x03}), "write 0x0007 value 0: exception 0x03"},
                      ReplyCase{"UnknownFunction", WithCrc({0x01, 0x04, 0x00, 0x40, 0x00, 0x01}),
                                WithCrc({0x01, 0x84, 0x01}), "unknown function 0x04: exception 0x01"}),
    [](const auto& info) { return std::string(info.param.name); });

// Assembles four bytes, least significant first, into a 32-bit pattern, and memcpy reinterprets
// that pattern as a float without a pointer cast.
float LittleEndianFloat(const std::uint8_t* p) {
    const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Nondefault coefficients check that the encoding works for any values, not just for the fixed
// default reply.
TEST(Lx9DeviceSettings, CoefficientsReadBackWhenEachWordIsByteSwapped) {
    Lx9Config config;
    config.coefficients = {352.0f, -1.25e-5f, 0.3317f, 338.91f};
    Lx9Device device(config);
    const Bytes reply = device.Receive(kReadCoefficients.data(), kReadCoefficients.size(), 0).at(0).reply;
    // 3 header bytes, 16 data bytes for four floats, 2 checksum bytes: 21.
    ASSERT_EQ(reply.size(), 21u);
    // 352.0 has the bit pattern 0x43B00000; its low word 0x0000 comes first, then the high word
    // 0x43B0, each word high byte first.
    EXPECT_EQ(Bytes(reply.begin() + 3, reply.begin() + 7), (Bytes{0x00, 0x00, 0x43, 0xB0}));  // 352.0
    // The host swaps the bytes of every 16-bit word and reads little-endian floats.
    Bytes data(reply.begin() + 3, reply.begin() + 19);
    // Swapping within each word turns 00 00 43 B0 into 00 00 B0 43, which read little-endian is
    // 0x43B00000 again.
    for (std::size_t i = 0; i < data.size(); i += 2) std::swap(data[i], data[i + 1]);
    // Exact equality holds because the float bits pass through unchanged; `<< i` names the
    // coefficient that differs.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(LittleEndianFloat(&data[4 * i]), config.coefficients[i]) << i;
}

TEST(Lx9DeviceSettings, DefaultCoefficientsSpanTheDetector) {
    const auto& a = Lx9Config{}.coefficients;
    // Horner evaluation of the cubic, with a[0] the cubic term and a[3] the constant, at a pixel
    // number counted from 1.
    auto wavelength = [&](double i) { return ((a[0] * i + a[1]) * i + a[2]) * i + a[3]; };
    EXPECT_NEAR(wavelength(1), 340.0, 1.0);
    EXPECT_NEAR(wavelength(Lx9Device::kPixels), 997.0, 1.0);
    // ASSERT stops at the first pixel whose wavelength fails to rise, rather than reporting every
    // later one.
    for (int i = 2; i <= Lx9Device::kPixels; ++i) ASSERT_GT(wavelength(i), wavelength(i - 1)) << i;
}

// Shorter texts are padded with zero bytes to four, longer ones cut to their first four, and an
// empty serial gives four zeros.
TEST(Lx9DeviceSettings, TextsTravelAsExactlyFourBytes) {
    struct Case {
        const char* name;
        const char* serial;
        Bytes nameData;
        Bytes serialData;
    };
    const Case cases[] = {
        {"AB", "", {'A', 'B', 0, 0}, {0, 0, 0, 0}},
        {"LONGNAME", "123456", {'L', 'O', 'N', 'G'}, {'1', '2', '3', '4'}},
    };
    for (const Case& c : cases) {
        Lx9Config config;
        config.name = c.name;
        config.serial = c.serial;
        Lx9Device device(config);
        // .at(0) throws if the device produced no exchange, failing the test instead of reading
        // past the end.
        auto ask = [&](const Bytes& request) { return device.Receive(request.data(), request.size(), 0).at(0).reply; };
        EXPECT_EQ(ask(kReadName), WithCrc(Join({{0x01, 0x03, 0x04}, c.nameData}))) << c.name;
        EXPECT_EQ(ask(kReadSerial), WithCrc(Join({{0x01, 0x03, 0x04}, c.serialData}))) << c.serial;
    }
}

// Samples of a block reply, high byte first.
std::vector<int> Samples(const Bytes& reply) {
    std::vector<int> samples;
    // Skips address, function and the two-byte length (4 bytes) and stops before the two checksum
    // bytes: a 4102-byte reply gives (4100 − 4) / 2 = 2048 samples.
    for (std::size_t i = 4; i + 1 < reply.size() - 2; i += 2) samples.push_back(reply[i] << 8 | reply[i + 1]);
    return samples;
}

TEST_F(Lx9DeviceTest, SpectrumIsABlockSentAfterTheExposure) {
    // The exposure write is echoed and changes the register the spectrum read uses next.
    ASSERT_EQ(Replies(kSetExposure200), kSetExposure200);
    EXPECT_EQ(device_.exposure(), 200);
    auto exchanges = Send(kReadSpectrum);
    ASSERT_EQ(exchanges.size(), 1u);
    const Exchange& ex = exchanges[0];
    EXPECT_TRUE(ex.spectrum);
    // The reply is to be sent only after the exposure time, reported as the delay: 200 ms here.
    EXPECT_EQ(ex.delayMs, 200u);
    EXPECT_EQ(ex.summary, "read spectrum at exposure 200");
    // Address, function, two-byte length 0x1000, 4096 data bytes, checksum
    // over all of it, low byte first.
    ASSERT_EQ(ex.reply.size(), 4u + 4096 + 2);
    // 0x10 0x00 is the data length 0x1000 = 4096 bytes, high byte first, unlike the checksum.
    EXPECT_EQ(Bytes(ex.reply.begin(), ex.reply.begin() + 4), (Bytes{0x01, 0x03, 0x10, 0x00}));
    // The checksum covers all 4100 bytes before it, header included.
    const std::uint16_t crc = ModbusCrc(ex.reply.data(), 4100);
    EXPECT_EQ(ex.reply[4100], crc & 0xFF);
    EXPECT_EQ(ex.reply[4101], crc >> 8);

    // Read high byte first, the dark pixels sit near the dark offset and the
    // brightest line is well lit but not clipped.
    std::vector<int> samples = Samples(ex.reply);
    ASSERT_EQ(samples.size(), 2048u);
    const int peak = *std::max_element(samples.begin(), samples.end());
    EXPECT_GT(peak, 40000);
    EXPECT_LT(peak, 46000);
    // nth_element puts the median at index 1024; a median near 800 means at least half the pixels
    // sit near the dark offset.
    std::nth_element(samples.begin(), samples.begin() + 1024, samples.end());
    EXPECT_NEAR(samples[1024], 800, 50);
}

TEST_F(Lx9DeviceTest, SpectrumFollowsTheExposureRegister) {
    struct Step {
        // Steps run in order on one device, so each read sees the exposure left by the write
        // before it.
        Bytes write;  // empty: none
        std::uint32_t delayMs;
        int minPeak, maxPeak;
    };
    const Step steps[] = {
        {{}, Lx9Device::kInitialExposureMs, 20000, 24000},  // before any write
        {kSetExposure10, 10, 2500, 3300},
        {WithCrc({0x01, 0x06, 0x00, 0x06, 0x00, 0x00}), 0, 700, 900},         // dark
        {WithCrc({0x01, 0x06, 0x00, 0x06, 0x03, 0xE8}), 1000, 65535, 65535},  // clipped
    };
    for (const Step& step : steps) {
        if (!step.write.empty()) {
            ASSERT_EQ(Replies(step.write), step.write);
        }
        const auto exchanges = Send(kReadSpectrum);
        ASSERT_EQ(exchanges.size(), 1u);
        EXPECT_EQ(exchanges[0].delayMs, step.delayMs);
        const std::vector<int> samples = Samples(exchanges[0].reply);
        const int peak = *std::max_element(samples.begin(), samples.end());
        EXPECT_GE(peak, step.minPeak) << step.delayMs;
        EXPECT_LE(peak, step.maxPeak) << step.delayMs;
    }
}

TEST_F(Lx9DeviceTest, FindsRequestsAmongNoiseSplitsAndNeighbours) {
    // Noise with stray addresses and function codes before the request.
    auto exchanges = Send(Join({{0x01, 0x03, 0x01, 0x06, 0xFF}, kReadName}));
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].summary, "skipped 5 bytes that began no valid request");
    EXPECT_TRUE(exchanges[0].reply.empty());
    EXPECT_EQ(exchanges[1].reply, kNameReply);
    // One byte at a time.
    Bytes got;
    // The parser keeps partial frames across calls, so the whole reply comes only with the eighth
    // byte.
    for (const std::uint8_t b : kReadSerial) {
        const Bytes r = Replies({b});
        got.insert(got.end(), r.begin(), r.end());
    }
    EXPECT_EQ(got, kSerialReply);
    // Requests back to back are all answered, in order.
    EXPECT_EQ(Replies(Join({kReadSerial, kInitDone, kReadName})), Join({kSerialReply, kInitDone, kNameReply}));
    // The init-done write (register 0x0007, value 1) in the middle of the stream was applied as
    // well.
    EXPECT_TRUE(device_.initDone());
}

TEST_F(Lx9DeviceTest, IgnoresCorruptFramesAndOtherSlaves) {
    Bytes corrupt = kSetExposure200;
    // Flipping one bit of the checksum's high byte makes the whole eight-byte frame invalid, so
    // none of it is applied.
    corrupt[7] ^= 0x01;
    auto exchanges = Send(Join({corrupt, kReadName}));
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].summary, "skipped 8 bytes that began no valid request");
    EXPECT_EQ(exchanges[1].reply, kNameReply);
    EXPECT_EQ(device_.exposure(), Lx9Device::kInitialExposureMs);

    // Valid frames for slave 2 and for the broadcast address get no answer
    // and change nothing.
    const Bytes otherSlave = WithCrc({0x02, 0x03, 0x00, 0x40, 0x00, 0x00});
    // Both frames carry valid checksums; address 0 is the Modbus broadcast, which gets no reply
    // here and does not change the exposure.
    const Bytes broadcast = WithCrc({0x00, 0x06, 0x00, 0x06, 0x00, 0xC8});
    exchanges = Send(Join({otherSlave, broadcast, kReadSerial}));
    ASSERT_EQ(exchanges.size(), 3u);
    // Each ignored frame is a separate exchange with an empty reply.
    EXPECT_EQ(exchanges[0].summary, "ignored a request to slave 2");
    EXPECT_TRUE(exchanges[0].reply.empty());
    EXPECT_EQ(exchanges[1].summary, "ignored a request to slave 0");
    EXPECT_TRUE(exchanges[1].reply.empty());
    EXPECT_EQ(exchanges[2].reply, kSerialReply);
    EXPECT_EQ(device_.exposure(), Lx9Device::kInitialExposureMs);
}

TEST_F(Lx9DeviceTest, DiscardsAnUnfinishedRequestWhenTheLineGoesQuiet) {
    // An exposure write whose checksum never arrived, chosen so that the
    // first two bytes of the next request (01 03) would complete it.
    Bytes unfinished{0x01, 0x06, 0x00, 0x06, 0x00, 0x00};
    // Searches all 65536 exposure values for one whose checksum is exactly 01 03, the first two
    // bytes of the next request; the ASSERT below fails if none exists.
    for (unsigned value = 0; value <= 0xFFFF; ++value) {
        unfinished[4] = static_cast<std::uint8_t>(value >> 8);
        unfinished[5] = static_cast<std::uint8_t>(value & 0xFF);
        if (WithCrc(unfinished) == Join({unfinished, {0x01, 0x03}})) break;
    }
    ASSERT_EQ(WithCrc(unfinished), Join({unfinished, {0x01, 0x03}}));

    // Six bytes arrive at 1000 ms: no checksum yet, so nothing is answered.
    EXPECT_TRUE(Replies(unfinished, 1000).empty());
    // A pause of exactly kFrameGapMs does not yet discard the buffered bytes.
    EXPECT_TRUE(Replies({}, 1000 + Lx9Device::kFrameGapMs).empty());  // no gap yet: still waiting
    // After a quiet spell the next request starts afresh.
    const auto exchanges = Send(kReadSerial, 2000);
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].summary, "discarded 6 bytes of an unfinished request after a pause");
    EXPECT_TRUE(exchanges[0].reply.empty());
    EXPECT_EQ(exchanges[1].reply, kSerialReply);
    // The exposure is unchanged, so the unfinished write was never applied.
    EXPECT_EQ(device_.exposure(), Lx9Device::kInitialExposureMs);
}

TEST_F(Lx9DeviceTest, ResetLineForgetsAHalfReceivedRequest) {
    // Four bytes of a name request are left waiting for the rest.
    EXPECT_TRUE(Replies(Bytes(kReadName.begin(), kReadName.begin() + 4)).empty());
    // Without the reset, the serial request's bytes would be appended to the four waiting bytes.
    device_.ResetLine();
    EXPECT_EQ(Replies(kReadSerial), kSerialReply);
}

TEST_F(Lx9DeviceTest, SurvivesRandomBytesAndStillAnswers) {
    // A fixed seed makes every run send the same byte stream.
    std::mt19937 random(12345);
    std::uint64_t now = 0;
    for (int round = 0; round < 2000; ++round) {
        // Chunks of 0 to 63 bytes, half of them 0x01 or 0x03, so many false frame starts appear.
        Bytes chunk(random() % 64);
        for (auto& b : chunk) {
            const auto r = random() % 4;
            // Plenty of addresses and function codes, so that frame starts turn up.
            b = static_cast<std::uint8_t>(r == 0 ? 0x01 : r == 1 ? 0x03 : random());
        }
        // Now and then a valid request in the middle of the noise.
        if (round % 50 == 0)
            chunk.insert(chunk.begin() + static_cast<long>(chunk.size() / 2), kReadName.begin(), kReadName.end());
        // Time advances by 0 to 79 ms per chunk, so both pauses and back-to-back chunks occur.
        now += random() % 80;
        Send(chunk, now);
    }
    // After a 1000 ms pause, as long as the one that discarded the unfinished request above;
    // earlier exchanges may report skipped bytes, so only the last reply is checked.
    const auto exchanges = Send(kReadSerial, now + 1000);
    ASSERT_FALSE(exchanges.empty());
    EXPECT_EQ(exchanges.back().reply, kSerialReply);
}

}  // namespace
