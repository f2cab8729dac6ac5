// Spectra through LX9GetData: the exposure register, the wait, the samples,
// and what a failure leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lx9_fixture.h"
#include "lx9lib.h"
#include "lx9/modbus.h"

namespace {

using namespace lx9test;
using lxtest::FromHex;
using lxtest::Hex;

const char kSpectrumRequest[] = "01 03 01 00 10 00 49 f6";
const std::uint16_t kSentinel = 0xBEEF;

std::vector<std::uint16_t> Ramp(std::int32_t exposure) {
    std::vector<std::uint16_t> samples(2048);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i * 31 + exposure);
    return samples;
}

class AcquisitionTest : public Lx9Test {
protected:
    void SetUp() override {
        InitStandard();
        device.SpectrumFrom(Ramp);
    }
    std::vector<std::uint16_t> Received() const { return {buffer.begin(), buffer.begin() + 2048}; }
    std::vector<std::uint16_t> Kept() const {
        const std::uint16_t* s = ctx.CurrentSensor->Spectrum();
        return {s, s + 2048};
    }

    // One sample more than a spectrum, to catch a copy that runs over.
    std::vector<std::uint16_t> buffer = std::vector<std::uint16_t>(2049, kSentinel);
};

TEST_F(AcquisitionTest, ExposureWrittenOnceThenSpectraAtThatExposure) {
    const std::uint64_t slept = clock.Slept();
    EXPECT_EQ(LX9GetData(buffer.data(), 200), 2048);
    EXPECT_EQ(WritesHex(), (std::vector<std::string>{"01 06 00 06 00 c8 68 5d", kSpectrumRequest}));
    EXPECT_EQ(Received(), Ramp(200));
    EXPECT_EQ(buffer[2048], kSentinel);
    // The wait ran on the clock, after the request, and the device's reply
    // (sent once its exposure was over) was there when it ended.
    EXPECT_EQ(clock.Slept() - slept, 200U);
    EXPECT_EQ(clock.Now(), line.WriteTimes().at(1) + 200);
    EXPECT_EQ(console.Text(), "");

    line.ClearWrites();
    EXPECT_EQ(LX9GetData(buffer.data(), 200), 2048);
    EXPECT_EQ(WritesHex(), (std::vector<std::string>{kSpectrumRequest}));
}

TEST_F(AcquisitionTest, ExposureRegisterValue) {
    struct Case {
        std::int32_t exposure;
        const char* write;
    };
    const Case cases[] = {
        {10, "01 06 00 06 00 0a e9 cc"},
        {0, "01 06 00 06 00 00 69 cb"},
        {65535, "01 06 00 06 ff ff 68 7b"},
        {514, "01 06 00 06 02 02 e9 6a"},
    };
    for (const Case& c : cases) {
        line.ClearWrites();
        EXPECT_EQ(LX9GetData(buffer.data(), c.exposure), 2048);
        ASSERT_EQ(line.Writes().size(), 2U);
        EXPECT_EQ(Hex(line.Writes()[0]), c.write);
        EXPECT_EQ(device.Exposure(), c.exposure);
    }
}

// Samples come high byte first; a block shorter than the spectrum leaves the
// rest zero, not what an earlier spectrum left.
TEST_F(AcquisitionTest, SamplesFromTheBlock) {
    ASSERT_EQ(LX9GetData(buffer.data(), 0), 2048);
    device.Script(lx9::REG_SPECTRUM, {{{BlockReply(FromHex("12 34 00 01 ff fe"))}}});
    EXPECT_EQ(LX9GetData(buffer.data(), 0), 2048);
    std::vector<std::uint16_t> expected(2048, 0);
    expected[0] = 0x1234;
    expected[1] = 0x0001;
    expected[2] = 0xFFFE;
    EXPECT_EQ(Received(), expected);
}

TEST_F(AcquisitionTest, RefusedWithoutSending) {
    struct Case {
        std::int32_t exposure;
        bool nullBuffer;
    };
    const Case cases[] = {{-1, false}, {65536, false}, {70000, false}, {INT32_MIN, false}, {200, true}};
    const std::uint64_t start = clock.Now();
    for (const Case& c : cases) {
        EXPECT_EQ(LX9GetData(c.nullBuffer ? nullptr : buffer.data(), c.exposure), 0) << c.exposure;
    }
    EXPECT_TRUE(line.Writes().empty());
    EXPECT_EQ(buffer, std::vector<std::uint16_t>(2049, kSentinel));
    EXPECT_EQ(clock.Now(), start);
}

// A spectrum that did not come: nothing for the caller, the previous
// spectrum kept, the exposure (confirmed) kept.
TEST_F(AcquisitionTest, FailedSpectrumChangesNothing) {
    ASSERT_EQ(LX9GetData(buffer.data(), 200), 2048);
    Bytes badChecksum = BlockReply(SpectrumData(Ramp(7)));
    badChecksum.back() ^= 0x01;
    const std::vector<std::pair<const char*, Answer>> failures = {
        {"silence", {}},
        {"exception", {{ExceptionReply(0x03, 0x06)}}},
        {"checksum", {{badChecksum}}},
        {"another slave", {{BlockReply(SpectrumData(Ramp(7)), 0x02)}}},
        {"announced length too long", {{FromHex("01 03 23 0e")}}},
    };
    for (const auto& [how, answer] : failures) {
        SCOPED_TRACE(how);
        device.Script(lx9::REG_SPECTRUM, {answer});
        std::vector<std::uint16_t> mine(2048, kSentinel);
        line.ClearWrites();
        const std::uint64_t start = clock.Now();
        EXPECT_EQ(LX9GetData(mine.data(), 200), 0);
        EXPECT_EQ(WritesHex(), (std::vector<std::string>{kSpectrumRequest}));
        EXPECT_EQ(mine, std::vector<std::uint16_t>(2048, kSentinel));
        EXPECT_EQ(Kept(), Ramp(200));
        EXPECT_EQ(ctx.CurrentSensor->Exposure(), 200);
        if (answer.empty()) {
            // Silence: given up 1 s after the exposure, not after the request.
            // Right after a good exchange the request goes out at once, with
            // no read to drop stale input before it.
            EXPECT_EQ(clock.Now() - start, 200 + lx9::REPLY_IDLE_TIMEOUT_MS + 1);
        }
    }
    EXPECT_EQ(console.Text(), "");
}

// An exposure the device did not confirm is neither remembered nor used.
// An exception proves the device kept its old exposure; after a lost or
// garbled echo it may have taken the new one, so the old one is written
// again before it is used (else a spectrum at 300 would pass as one at 200).
TEST_F(AcquisitionTest, UnconfirmedExposureWrite) {
    Bytes garbledEcho = FromHex("01 06 00 06 01 2c 69 86");
    garbledEcho[5] ^= 0x01;
    struct Case {
        const char* how;
        Answer answer;
        std::int32_t exposureAfter;
        std::vector<std::string> writesFor200;
    };
    const Case cases[] = {
        {"exception", {{ExceptionReply(0x06, 0x03)}}, 200, {kSpectrumRequest}},
        {"silence", {}, lx9::EXPOSURE_UNKNOWN, {"01 06 00 06 00 c8 68 5d", kSpectrumRequest}},
        {"garbled echo", {{garbledEcho}}, lx9::EXPOSURE_UNKNOWN, {"01 06 00 06 00 c8 68 5d", kSpectrumRequest}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_EQ(LX9GetData(buffer.data(), 200), 2048);
        device.Script(lx9::REG_EXPOSURE, {c.answer});
        std::vector<std::uint16_t> mine(2048, kSentinel);
        line.ClearWrites();
        EXPECT_EQ(LX9GetData(mine.data(), 300), 0);
        EXPECT_EQ(WritesHex(), (std::vector<std::string>{"01 06 00 06 01 2c 69 86"}));
        EXPECT_EQ(mine, std::vector<std::uint16_t>(2048, kSentinel));
        EXPECT_EQ(ctx.CurrentSensor->Exposure(), c.exposureAfter);

        line.ClearWrites();
        EXPECT_EQ(LX9GetData(buffer.data(), 200), 2048);
        EXPECT_EQ(WritesHex(), c.writesFor200);
        EXPECT_EQ(Received(), Ramp(200));
    }
    line.ClearWrites();
    EXPECT_EQ(LX9GetData(buffer.data(), 300), 2048);
    EXPECT_EQ(WritesHex(), (std::vector<std::string>{"01 06 00 06 01 2c 69 86", kSpectrumRequest}));
    EXPECT_EQ(Received(), Ramp(300));
}

// The block's checksum is taken with it: the next exchange starts clean.
TEST_F(AcquisitionTest, NothingOfTheBlockLeftInTheLine) {
    ASSERT_EQ(LX9GetData(buffer.data(), 200), 2048);
    EXPECT_EQ(line.Pending(), 0U);
    console.Take();
    EXPECT_EQ(LX9SensorInit(), 1);
    EXPECT_EQ(console.Text(), "LX9SensorInit\n1234\na0:352  a1:0.5  a2:-2.25  a3:1e-05\n");
    EXPECT_STREQ(Get_SensorInfo().serialnumber, "1234");
}

// A new sensor object has no exposure: the next acquisition writes it again.
TEST_F(AcquisitionTest, NewSensorObjectWritesTheExposureAgain) {
    ASSERT_EQ(LX9GetData(buffer.data(), 200), 2048);
    ASSERT_EQ(LX9SensorInit(), 1);
    line.ClearWrites();
    EXPECT_EQ(LX9GetData(buffer.data(), 200), 2048);
    EXPECT_EQ(WritesHex(), (std::vector<std::string>{"01 06 00 06 00 c8 68 5d", kSpectrumRequest}));
}

}  // namespace
