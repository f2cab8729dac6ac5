// Spectra and the exposure search, through the C interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "lx5_fixture.h"
#include "lx5/sensor.h"
#include "tamsel_lx5lib.h"

namespace {

using namespace lxtest;

const double kCalibration[4] = {0.0, 0.001, 1.0, 350.0};

class AcquisitionTest : public Lx5Test {
protected:
    AcquisitionTest() {
        Register();
        device.Standard("LX5-0001", 512, kCalibration);
    }

    // Clears the writes and console output of the init itself, so each test sees only what its own
    // calls sent and printed; the ASSERT_EQ returns from Init only, not from the test.
    void Init() {
        ASSERT_EQ(LX5SensorInit(), 1);
        line.ClearWrites();
        console.Take();
    }

    // Commands sent since the last ClearWrites.
    std::vector<std::uint8_t> Sent() const {
        std::vector<std::uint8_t> commands;
        // Frames begin 55 aa and then the command byte, so byte 2 names the command; a write of
        // two bytes or fewer is recorded as 0.
        for (const Bytes& w : line.Writes()) commands.push_back(w.size() > 2 ? w[2] : 0);
        return commands;
    }

    // A device whose highest sample depends on the exposure set.
    void PeakFrom(std::function<std::uint16_t(std::int32_t)> peak) {
        // Every sample is min(top, 3) except index 100, which is top, so the highest sample is
        // exactly top: top 50000 gives 3s and one 50000, top 0 gives all zeros.
        device.SpectrumFrom([peak](std::int32_t exposure) {
            const std::uint16_t top = peak(exposure);
            std::vector<std::uint16_t> samples(512, std::min<std::uint16_t>(top, 3));
            samples[100] = top;
            return samples;
        });
    }

    // Counts the search's progress lines; in the cases below a search that accepts its first
    // spectrum prints none.
    int LogLines() const {
        const std::string& text = console.Text();
        int n = 0;
        for (std::size_t at = text.find("now Shutter is :"); at != std::string::npos;
             at = text.find("now Shutter is :", at + 1))
            ++n;
        return n;
    }

    // The 0xBEEF filler shows which entries the library wrote; 2048 entries leave room past the
    // 512 pixels of the standard device.
    std::vector<std::uint16_t> buffer = std::vector<std::uint16_t>(2048, 0xBEEF);
};

// After init exposure 0 counts as already set, so the first call sends only the spectrum request
// 0x61; 200 then sends 0x51 with payload 00 00 00 c8 and checksum 4a 44 before the request, and a
// second 200 sends the request alone.
TEST_F(AcquisitionTest, ExposureSentOnlyWhenItChanges) {
    Init();
    EXPECT_EQ(LX5GetData(buffer.data(), 0), 512);
    EXPECT_EQ(Sent(), (std::vector<std::uint8_t>{0x61}));
    line.ClearWrites();
    EXPECT_EQ(LX5GetData(buffer.data(), 200), 512);
    EXPECT_EQ(WritesHex(), (std::vector<std::string>{"55 aa 51 00 04 00 00 00 c8 4a 44", "55 aa 61 00 01 00 00 00"}));
    line.ClearWrites();
    EXPECT_EQ(LX5GetData(buffer.data(), 200), 512);
    EXPECT_EQ(Sent(), (std::vector<std::uint8_t>{0x61}));
}

// Bytes 5 to 8 of the first frame are the payload after sync, command and length: 70000 is
// 0x00011170, and -1 goes out as four ff bytes rather than being refused.
TEST_F(AcquisitionTest, ExposurePayloadIsBigEndianTwosComplement) {
    Init();
    struct Case {
        std::int32_t exposure;
        const char* payload;
    };
    const Case cases[] = {{200, "00 00 00 c8"}, {70000, "00 01 11 70"}, {-1, "ff ff ff ff"}};
    for (const Case& c : cases) {
        line.ClearWrites();
        LX5GetData(buffer.data(), c.exposure);
        ASSERT_FALSE(line.Writes().empty());
        const Bytes& frame = line.Writes()[0];
        EXPECT_EQ(Hex(Bytes(frame.begin() + 5, frame.begin() + 9)), c.payload) << c.exposure;
    }
}

// 1024 payload bytes make 512 samples; bytes 34 12 read as 0x1234, and entry 512 must keep its
// filler.
TEST_F(AcquisitionTest, SamplesArriveLowByteFirst) {
    Bytes payload(1024, 0);
    payload[0] = 0x34;
    payload[1] = 0x12;
    payload[1022] = 0xFF;
    payload[1023] = 0xFF;
    device.Always(lx5::CMD_GET_SPECTRUM, {{Lx5Frame(lx5::CMD_GET_SPECTRUM, payload)}});
    Init();
    EXPECT_EQ(LX5GetData(buffer.data(), 0), 512);
    EXPECT_EQ(buffer[0], 0x1234);
    EXPECT_EQ(buffer[511], 0xFFFF);
    EXPECT_EQ(buffer[512], 0xBEEF) << "wrote past the pixel count";
}

// An empty reply list makes the acquisition fail: it returns 0, leaves the caller's buffer as it
// was and keeps the sensor's previous spectrum unchanged.
TEST_F(AcquisitionTest, FailedSpectrumHandsNothingOver) {
    Init();
    ASSERT_EQ(LX5GetData(buffer.data(), 0), 512);
    const std::vector<std::uint16_t> previous(ctx.CurrentSensor->Spectrum(), ctx.CurrentSensor->Spectrum() + 512);
    device.Always(lx5::CMD_GET_SPECTRUM, {});
    std::vector<std::uint16_t> untouched(2048, 0xBEEF);
    EXPECT_EQ(LX5GetData(untouched.data(), 0), 0);
    EXPECT_EQ(untouched, std::vector<std::uint16_t>(2048, 0xBEEF));
    EXPECT_EQ(std::vector<std::uint16_t>(ctx.CurrentSensor->Spectrum(), ctx.CurrentSensor->Spectrum() + 512), previous);
}

// The first reply to the exposure command carries the checksum bytes 9 9 and is not taken as
// confirmation; later replies are the device's normal ones, so the third call sends only the
// request.
TEST_F(AcquisitionTest, UnconfirmedExposureIsSentAgain) {
    Init();
    device.Script(lx5::CMD_SET_EXPOSURE, {{{Lx5FrameWithChecksum(lx5::CMD_SET_EXPOSURE, {0}, 9, 9)}}});
    LX5GetData(buffer.data(), 300);
    EXPECT_EQ(Sent(), (std::vector<std::uint8_t>{0x51, 0x61}));
    line.ClearWrites();
    LX5GetData(buffer.data(), 300);
    EXPECT_EQ(Sent(), (std::vector<std::uint8_t>{0x51, 0x61})) << "failed exposure must be sent again";
    line.ClearWrites();
    LX5GetData(buffer.data(), 300);
    EXPECT_EQ(Sent(), (std::vector<std::uint8_t>{0x61}));
}

// The device may have taken an exposure whose acknowledgement was lost: the
// exposure confirmed before is no longer trusted, and asking for it again
// sends it again (else a spectrum at 300 would pass as one at 200).
TEST_F(AcquisitionTest, AfterAnUnconfirmedExposureTheOldOneIsSentAgain) {
    // Sets and confirms 200, then leaves 300 unconfirmed, so that asking for 200 again must resend
    // it.
    Init();
    LX5GetData(buffer.data(), 200);
    device.Script(lx5::CMD_SET_EXPOSURE, {{{Lx5FrameWithChecksum(lx5::CMD_SET_EXPOSURE, {0}, 9, 9)}}});
    LX5GetData(buffer.data(), 300);
    line.ClearWrites();
    LX5GetData(buffer.data(), 200);
    EXPECT_EQ(Sent(), (std::vector<std::uint8_t>{0x51, 0x61}));
    EXPECT_EQ(device.Exposure(), 200);
}

// The reported pixel count is clamped to 0..2048; the 2049-entry buffer lets entry 2048 show a
// write past the clamp, and the request is sent even for 0 pixels.
TEST_F(AcquisitionTest, PixelCountIsClampedToTheSpectrumArea) {
    struct Case {
        std::int32_t pixels;
        std::int32_t returned;
    };
    const Case cases[] = {{0, 0}, {-5, 0}, {2048, 2048}, {5000, 2048}, {INT_MAX, 2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixels);
        device.Always(lx5::CMD_GET_BAND_NUMBER, {{Lx5Frame(lx5::CMD_GET_BAND_NUMBER, BigEndian32(c.pixels))}});
        Init();
        std::vector<std::uint16_t> out(2049, 0xBEEF);
        EXPECT_EQ(LX5GetData(out.data(), 0), c.returned);
        EXPECT_EQ(out[static_cast<std::size_t>(c.returned)], 0xBEEF);
        EXPECT_EQ(Sent(), (std::vector<std::uint8_t>{0x61})) << "the spectrum is still requested";
    }
}

// Samples numbered 1 to 1024 are all different, so a shift or short copy would show.
TEST_F(AcquisitionTest, LongSpectrumIsCopiedWhole) {
    device.Always(lx5::CMD_GET_BAND_NUMBER, {{Lx5Frame(lx5::CMD_GET_BAND_NUMBER, BigEndian32(1024))}});
    std::vector<std::uint16_t> samples(1024);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i + 1);
    device.SpectrumFrom([samples](std::int32_t) { return samples; });
    Init();
    EXPECT_EQ(LX5GetData(buffer.data(), 0), 1024);
    EXPECT_EQ(std::vector<std::uint16_t>(buffer.begin(), buffer.begin() + 1024), samples);
}

// Before init nothing is sent, the buffer keeps its filler and nothing is printed.
TEST_F(AcquisitionTest, NothingBeforeInit) {
    EXPECT_EQ(LX5GetData(buffer.data(), 200), 0);
    EXPECT_EQ(LX5OptSnenser(80), 0);
    EXPECT_TRUE(line.Writes().empty());
    EXPECT_EQ(buffer[0], 0xBEEF);
    EXPECT_EQ(console.Text(), "");
}

// The largest sample, 0 for all zeros, and -1 for a count of zero or less.
TEST(PeakValue, LargestSampleOrMinusOne) {
    const std::uint16_t samples[] = {3, 0xFFFF, 7};
    const std::uint16_t zeros[] = {0, 0, 0};
    EXPECT_EQ(lx5::Sensor::PeakValue(samples, 3), 65535);
    EXPECT_EQ(lx5::Sensor::PeakValue(zeros, 3), 0);
    EXPECT_EQ(lx5::Sensor::PeakValue(samples, 0), -1);
    EXPECT_EQ(lx5::Sensor::PeakValue(samples, -4), -1);
}

// 50000 lies in the 80 per cent window, so the first exposure, 20, is accepted after one exposure
// command and one request.
TEST_F(AcquisitionTest, SearchAcceptsFirstSpectrumInWindow) {
    PeakFrom([](std::int32_t) { return 50000; });
    Init();
    EXPECT_EQ(LX5OptSnenser(80), 20);
    EXPECT_EQ(Sent(), (std::vector<std::uint8_t>{0x51, 0x61}));
    EXPECT_EQ(LogLines(), 0);
}

TEST_F(AcquisitionTest, SearchWindowEdges) {
    // 80 % of 65535 is 52428; the window is 49807..52428.
    struct Case {
        std::uint16_t peak;
        bool accepted;
    };
    // Only the spectrum at exposure 20 has the test peak; later spectra give 50000, so a result of
    // 20 means the first spectrum was accepted.
    const Case cases[] = {{49806, false}, {49807, true}, {52428, true}, {52429, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peak);
        const std::uint16_t first = c.peak;
        PeakFrom([first](std::int32_t exposure) -> std::uint16_t { return exposure == 20 ? first : 50000; });
        Init();
        const std::int32_t result = LX5OptSnenser(80);
        EXPECT_EQ(result == 20, c.accepted) << result;
    }
}

TEST_F(AcquisitionTest, SearchEndings) {
    struct Case {
        const char* name;
        std::int32_t percent;
        std::function<std::uint16_t(std::int32_t)> peak;
        std::int32_t result;
        std::vector<std::int32_t> exposures;  // exposures sent to the device
        std::string log;
    };
    // The exposures run 20, 200, 2000 when dark and stop at 10000; the approach from below logs
    // 1028.59 but sends 1028, whose peak of 51400 lies in the window.
    const Case cases[] = {
        {"too bright throughout",
         80,
         [](std::int32_t) { return 65535; },
         12,
         {20, 14},
         "now Shutter is :14  maxvalue is :65535\n"},
        {"dark throughout",
         80,
         [](std::int32_t) { return 0; },
         10000,
         {20, 200, 2000},
         "now Shutter is :200  maxvalue is :0\nnow Shutter is :2000  maxvalue is :0\n"},
        {"approach from below",
         80,
         [](std::int32_t e) { return static_cast<std::uint16_t>(50 * e); },
         1028,
         {20, 1028},
         "now Shutter is :1028.59  maxvalue is :51400\n"},
        {"zero per cent, dark", 0, [](std::int32_t) { return 0; }, 20, {20}, ""},
        {"105 per cent accepts full scale", 105, [](std::int32_t) { return 65535; }, 20, {20}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeakFrom(c.peak);
        Init();
        std::vector<std::int32_t> exposures;
        EXPECT_EQ(LX5OptSnenser(c.percent), c.result);
        for (const Bytes& w : line.Writes())
            if (w[2] == lx5::CMD_SET_EXPOSURE) exposures.push_back(w[5] << 24 | w[6] << 16 | w[7] << 8 | w[8]);
        EXPECT_EQ(exposures, c.exposures);
        std::string log;
        const std::string text = console.Text();
        // Collects each progress line through its newline, in the order printed.
        for (std::size_t at = text.find("now Shutter"); at != std::string::npos; at = text.find("now Shutter", at + 1))
            log += text.substr(at, text.find('\n', at) + 1 - at);
        EXPECT_EQ(log, c.log);
    }
}

// 106 per cent asks for more than 65535, so no spectrum can reach it and the search ends at 10000;
// INT_MAX gives the same, and INT_MIN ends at 12 like a sensor bright throughout.
TEST_F(AcquisitionTest, SearchBeyondFullScaleRunsOutOfRange) {
    PeakFrom([](std::int32_t) { return 65535; });
    Init();
    EXPECT_EQ(LX5OptSnenser(106), 10000);
    Init();
    EXPECT_EQ(LX5OptSnenser(INT_MAX), 10000);  // target clamped, not overflowed
    Init();
    EXPECT_EQ(LX5OptSnenser(INT_MIN), 12);
}

TEST_F(AcquisitionTest, SearchGivesUpAfterIterationLimit) {
    // Bright above 100, dark below: the search oscillates around 100 forever.
    PeakFrom([](std::int32_t e) -> std::uint16_t { return e >= 100 ? 65535 : 40000; });
    Init();
    EXPECT_EQ(LX5OptSnenser(80), 10000);
    // Counts requests seen by the device, so the 201 adjusted acquisitions each appear once beside
    // the first.
    const auto spectra = std::count(device.Commands().begin(), device.Commands().end(), lx5::CMD_GET_SPECTRUM);
    // Init sends no spectrum request: one first acquisition and 201 adjusted ones.
    EXPECT_EQ(spectra, 202);
    EXPECT_EQ(LogLines(), 201);
}

// One all-zero spectrum, then no replies: the second acquisition fails, the search returns 0 and
// prints nothing, as the first step is not logged.
TEST_F(AcquisitionTest, SearchStopsOnFailedAcquisition) {
    PeakFrom([](std::int32_t) { return 0; });
    Init();
    device.Script(lx5::CMD_GET_SPECTRUM,
                  {{{Lx5Frame(lx5::CMD_GET_SPECTRUM, SpectrumPayload(std::vector<std::uint16_t>(512, 0)))}}});
    device.Always(lx5::CMD_GET_SPECTRUM, {});
    EXPECT_EQ(LX5OptSnenser(80), 0);
    EXPECT_EQ(LogLines(), 0);
}

// With no pixels the first spectrum already ends the search at 12, without a second exposure.
TEST_F(AcquisitionTest, SearchWithNoPixelsEndsAtLowestExposure) {
    device.Always(lx5::CMD_GET_BAND_NUMBER, {{Lx5Frame(lx5::CMD_GET_BAND_NUMBER, BigEndian32(0))}});
    Init();
    EXPECT_EQ(LX5OptSnenser(80), 12);
    EXPECT_EQ(Sent(), (std::vector<std::uint8_t>{0x51, 0x61}));
}

}  // namespace
