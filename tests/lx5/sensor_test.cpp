// Initialisation, the device record, the calibration write and the shutter,
// through the C interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lx5_fixture.h"
#include "tamsel_lx5lib.h"

namespace {

using namespace lxtest;

// These tests go through the C interface to check sensor initialisation, the SensorInfo record,
// the coefficient write and the shutter commands against a scripted device. Init sends three
// queries in this order: identity, pixel count, coefficients. The record it fills changes only
// with a later init. A failed query leaves its own field empty while the other fields are still
// filled, and init then returns 0. LX5SetWeaveLenthCoeff sends the caller's doubles big-endian
// without changing the caller's array. The console captures each step's dump and printed values,
// so tests compare it exactly or just check its first line.
const double kCalibration[4] = {352.0, 0.001, 1.0, 350.0};

class SensorTest : public Lx5Test {
protected:
    // Registers the fake line so the library can reach the scripted device.
    SensorTest() { Register(); }

    void IdentityReply(const Bytes& payload) {
        // Replaces only the identity answer; the rest of the Standard device stays as it was.
        device.Always(lx5::CMD_GET_IDENTITY, {{Lx5Frame(lx5::CMD_GET_IDENTITY, payload)}});
    }
};

TEST_F(SensorTest, InitQueriesIdentityPixelsCalibrationInOrder) {
    device.Standard("ABC-123", 1024, kCalibration);
    EXPECT_EQ(LX5SensorInit(), 1);
    EXPECT_EQ(WritesHex(), (std::vector<std::string>{"55 aa 50 00 01 00 00 00", "55 aa 57 00 01 00 00 00",
                                                     "55 aa 59 00 01 00 00 00"}));
    Bytes coefficients;
    for (double v : kCalibration) {
        const Bytes b = BigEndianDouble(v);
        coefficients.insert(coefficients.end(), b.begin(), b.end());
    }
    // The pixel count 1024 appears as 00 00 04 00; the coefficients are printed in their shortest
    // form after the dumps.
    EXPECT_EQ(console.Text(), "LX5SensorInit\n" + DumpLine(Lx5Frame(0x50, {'A', 'B', 'C', '-', '1', '2', '3'})) +
                                  "ABC-123\n" + DumpLine(Lx5Frame(0x57, {0, 0, 4, 0})) +
                                  DumpLine(Lx5Frame(0x59, coefficients)) + "a0:352  a1:0.001  a2:1  a3:350\n");

    const SensorInfo info = LX5Get_SensorInfo();
    EXPECT_STREQ(info.SensorName, "ABC");
    EXPECT_STREQ(info.serialnumber, "123");
    // maxValue is 65535 whatever the device answers.
    EXPECT_EQ(info.maxValue, 65535);
    EXPECT_EQ(info.bandnumber, 1024);
    EXPECT_EQ(info.a[0], 352.0f);
    EXPECT_EQ(info.a[1], 0.001f);
    EXPECT_EQ(info.a[2], 1.0f);
    EXPECT_EQ(info.a[3], 350.0f);
}

TEST_F(SensorTest, IdentitySplitsIntoNameAndSerial) {
    struct Case {
        std::string payload;
        std::string printed;
        std::string name;
        std::string serial;
    };
    // The name ends at the first '-', and the serial runs from there up to the next '-'. An
    // embedded NUL ends the text for both the printout and the name. A long identity is cut to 99
    // characters before it is split, so the "-1" at the end is lost.
    const Case cases[] = {
        {"ABC-123", "ABC-123", "ABC", "123"},
        {"ABC", "ABC", "ABC", ""},
        {"ABC-123-X", "ABC-123-X", "ABC", "123"},
        {"-123", "-123", "", "123"},
        {"ABC-", "ABC-", "ABC", ""},
        {std::string("AB\0C-9", 6), "AB", "AB", ""},
        {"", "", "", ""},
        {std::string(120, 'N') + "-1", std::string(99, 'N'), std::string(99, 'N'), ""},
    };
    device.Standard("unused", 512, kCalibration);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        IdentityReply(Bytes(c.payload.begin(), c.payload.end()));
        // Discards earlier output so the search below sees this init only.
        console.Take();
        EXPECT_EQ(LX5SensorInit(), 1);
        const std::string text = console.Take();
        EXPECT_NE(text.find("\n" + c.printed + "\n"), std::string::npos) << text;
        const SensorInfo info = LX5Get_SensorInfo();
        EXPECT_EQ(std::string(info.SensorName), c.name);
        EXPECT_EQ(std::string(info.serialnumber), c.serial);
    }
}

TEST_F(SensorTest, FailedQueriesLeaveTheirFieldsEmpty) {
    struct Case {
        const char* name;
        std::uint8_t command;
        Answer answer;
        const char* sensorName;
        std::int32_t bandnumber;
        float a0;
    };
    // Each case breaks one query and expects the value of that field to be empty: "" for the name,
    // 0 for the pixel count, 0.0 for a0. The other fields keep the Standard values.
    const Case cases[] = {
        {"identity with bad checksum",
         lx5::CMD_GET_IDENTITY,
         {{Lx5FrameWithChecksum(lx5::CMD_GET_IDENTITY, {'X', '-', '1'}, 1, 2)}},
         "",
         512,
         352.0f},
        {"identity silent", lx5::CMD_GET_IDENTITY, {}, "", 512, 352.0f},
        {"pixel count of 2 bytes",
         lx5::CMD_GET_BAND_NUMBER,
         {{Lx5Frame(lx5::CMD_GET_BAND_NUMBER, {4, 0})}},
         "ABC",
         0,
         352.0f},
        {"pixel count of 5 bytes",
         lx5::CMD_GET_BAND_NUMBER,
         {{Lx5Frame(lx5::CMD_GET_BAND_NUMBER, {0, 0, 2, 0, 0})}},
         "ABC",
         0,
         352.0f},
        {"coefficients short",
         lx5::CMD_GET_COEFFICIENTS,
         {{Lx5Frame(lx5::CMD_GET_COEFFICIENTS, BigEndianDouble(352.0))}},
         "ABC",
         512,
         0.0f},
        {"coefficients from another command",
         lx5::CMD_GET_COEFFICIENTS,
         {{Lx5Frame(lx5::CMD_GET_BAND_NUMBER, Bytes(32, 0x40))}},
         "ABC",
         512,
         0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Standard runs again for each case, so the previous case's broken answer does not carry
        // over.
        device.Standard("ABC-123", 512, kCalibration);
        device.Always(c.command, c.answer);
        EXPECT_EQ(LX5SensorInit(), 0);
        const SensorInfo info = LX5Get_SensorInfo();
        EXPECT_STREQ(info.SensorName, c.sensorName);
        EXPECT_EQ(info.bandnumber, c.bandnumber);
        EXPECT_EQ(info.a[0], c.a0);
        EXPECT_EQ(info.maxValue, 65535);
    }
}

TEST_F(SensorTest, AbsentDeviceDoesNotHangInit) {
    const std::uint64_t start = clock.Now();
    EXPECT_EQ(LX5SensorInit(), 0);
    // Three silent queries of about one second each, with no resend, stay below 3100 ms.
    EXPECT_LT(clock.Now() - start, 3100u);
    EXPECT_EQ(line.Writes().size(), 3u);
    EXPECT_EQ(console.Text(), "LX5SensorInit\n");
    const SensorInfo info = LX5Get_SensorInfo();
    EXPECT_STREQ(info.SensorName, "");
    EXPECT_EQ(info.bandnumber, 0);
}

TEST_F(SensorTest, NothingRegisteredSendsNothing) {
    ctx.link.Reset();
    EXPECT_EQ(LX5SensorInit(), 0);
    EXPECT_EQ(console.Text(), "LX5SensorInit\n");
    EXPECT_TRUE(line.Writes().empty());
    const SensorInfo info = LX5Get_SensorInfo();
    SensorInfo zero;
    std::memset(&zero, 0, sizeof zero);
    // Without a registered line not even the name or pixel count is set, so the whole record is
    // zero bytes.
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
}

TEST_F(SensorTest, RecordBeforeInitIsZero) {
    const SensorInfo info = LX5Get_SensorInfo();
    SensorInfo zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
}

TEST_F(SensorTest, RecordChangesOnlyWithANewInit) {
    device.Standard("ABC-123", 512, kCalibration);
    LX5SensorInit();
    const SensorInfo first = LX5Get_SensorInfo();
    double a[4] = {1, 2, 3, 4};
    // A coefficient write does not update the record; the record's a[] still holds the values read
    // at init.
    EXPECT_EQ(LX5SetWeaveLenthCoeff(a, 4), 1);
    const SensorInfo second = LX5Get_SensorInfo();
    EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);

    const double other[4] = {1, 2, 3, 4};
    device.Standard("XYZ-9", 2048, other);
    line.ClearWrites();
    LX5SensorInit();
    // A new init queries all three values again.
    EXPECT_EQ(line.Writes().size(), 3u);
    const SensorInfo third = LX5Get_SensorInfo();
    EXPECT_STREQ(third.SensorName, "XYZ");
    EXPECT_EQ(third.bandnumber, 2048);
    EXPECT_EQ(third.a[3], 4.0f);
}

TEST_F(SensorTest, CoefficientWriteSendsBigEndianAndLeavesCallerArray) {
    device.Standard("ABC-123", 512, kCalibration);
    double a[4] = {0.0, 0.001, 1.0, 350.0};
    // Header 55 aa 58 00 20 (a 32-byte payload), then the four doubles big-endian; the checksum is
    // left out of the comparison.
    const std::string frame =
        "55 aa 58 00 20 00 00 00 00 00 00 00 00 3f 50 62 4d d2 f1 a9 fc 3f f0 00 00 00 00 00 00 40 75 e0 00 00 00 00 "
        "00";
    for (int call = 0; call < 2; ++call) {
        line.ClearWrites();
        EXPECT_EQ(LX5SetWeaveLenthCoeff(a, 4), 1);
        ASSERT_EQ(line.Writes().size(), 1u);
        const std::string sent = Hex(line.Writes()[0]);
        EXPECT_EQ(sent.substr(0, frame.size()), frame) << "call " << call;
        // Checked after each of two calls, so a byte swap done in place on the caller's array
        // would show up on the second call.
        EXPECT_EQ(a[3], 350.0) << "caller's array changed";
        EXPECT_EQ(a[1], 0.001);
    }
    EXPECT_EQ(console.Text().rfind("LX5:a0:0.000000  a1:0.001000  a2:1.000000  a3:350.000000\n", 0), 0u);
}

TEST_F(SensorTest, CoefficientCountDecidesPayload) {
    device.Standard("ABC-123", 512, kCalibration);
    double a[5] = {0.0, 0.001, 1.0, 350.0, 2.0};
    struct Case {
        std::int32_t count;
        std::size_t frameBytes;  // 0: refused
    };
    // Frame size is 7 + 8 * count: 4 gives 39, 2 gives 23, 0 gives 7, 5 gives 47. Counts -1 and
    // 125 are refused before anything is sent or printed.
    const Case cases[] = {{4, 39}, {2, 23}, {0, 7}, {5, 47}, {-1, 0}, {125, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        line.ClearWrites();
        console.Take();
        const std::int32_t result = LX5SetWeaveLenthCoeff(a, c.count);
        if (c.frameBytes == 0) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(line.Writes().empty());
            EXPECT_EQ(console.Text(), "");
            continue;
        }
        EXPECT_EQ(result, 1);
        ASSERT_EQ(line.Writes().size(), 1u);
        EXPECT_EQ(line.Writes()[0].size(), c.frameBytes);
        // Even with fewer than four values, the printout shows all four array entries.
        EXPECT_EQ(console.Text().rfind("LX5:a0:0.000000  a1:0.001000  a2:1.000000  a3:350.000000\n", 0), 0u);
    }
    line.ClearWrites();
    LX5SetWeaveLenthCoeff(a, 0);
    // A zero count sends the empty frame with length 00 00.
    EXPECT_EQ(Hex(line.Writes()[0]), "55 aa 58 00 00 00 00");
    // A fifth element goes out as the host holds it.
    line.ClearWrites();
    LX5SetWeaveLenthCoeff(a, 5);
    Bytes fifth(8);
    std::memcpy(fifth.data(), &a[4], 8);
    const Bytes& sent = line.Writes()[0];
    // The fifth double starts after 5 header bytes and 32 bytes of four doubles, so it occupies
    // bytes 37 to 44.
    EXPECT_EQ(Hex(Bytes(sent.begin() + 37, sent.begin() + 45)), Hex(fifth));
    EXPECT_EQ(LX5SetWeaveLenthCoeff(nullptr, 4), 0);
}

TEST_F(SensorTest, CoefficientWriteWithoutSensorObjectAndUnanswered) {
    double a[4] = {0.0, 0.001, 1.0, 350.0};
    EXPECT_EQ(LX5SetWeaveLenthCoeff(a, 4), 0);  // silent device: not acknowledged
    // With no init, the write still goes out. An unanswered write makes six sends, like any
    // generic transaction.
    EXPECT_EQ(line.Writes().size(), 6u);
    EXPECT_NE(console.Text().find("ERROR date not enough,retunr !!\n"), std::string::npos);
    device.Always(lx5::CMD_SET_COEFFICIENTS, {{Lx5Frame(lx5::CMD_SET_COEFFICIENTS, {})}});
    EXPECT_EQ(LX5SetWeaveLenthCoeff(a, 4), 1);
}

TEST_F(SensorTest, CoefficientsHandedOutAsTheDeviceSentThem) {
    // Payload bytes that a 32-bit float cannot hold, and a NaN with a payload:
    // what comes back and what a write of it sends must be these bytes.
    const Bytes sent = {0x3e, 0x19, 0xc4, 0xa3, 0x8b, 0x4f, 0x3a, 0x11, 0xbf, 0x1c, 0xd5, 0xf9, 0x9c, 0x38, 0xb0, 0x4b,
                        0x3f, 0xf5, 0x85, 0x1e, 0xb8, 0x51, 0xeb, 0x85, 0x7f, 0xf4, 0x00, 0x00, 0x00, 0x00, 0xbe, 0xef};
    device.Standard("ABC-123", 512, kCalibration);
    device.Always(lx5::CMD_GET_COEFFICIENTS, {{Lx5Frame(lx5::CMD_GET_COEFFICIENTS, sent)}});
    EXPECT_EQ(LX5SensorInit(), 1);
    console.Take();
    line.ClearWrites();

    double a[4] = {};
    // Returns the values stored at init without asking the device again.
    ASSERT_EQ(LX5GetCoefficients(a), 1);
    Bytes held;
    for (double v : a) {
        const Bytes b = BigEndianDouble(v);
        held.insert(held.end(), b.begin(), b.end());
    }
    EXPECT_EQ(Hex(held), Hex(sent));
    EXPECT_TRUE(line.Writes().empty()) << "the device is not asked again";
    EXPECT_EQ(console.Text(), "");

    EXPECT_EQ(LX5SetWeaveLenthCoeff(a, 4), 1);
    ASSERT_EQ(line.Writes().size(), 1u);
    // Writing the returned values back sends exactly the bytes that came in.
    EXPECT_EQ(Hex(line.Writes()[0]), Hex(Lx5Frame(lx5::CMD_SET_COEFFICIENTS, sent)));
    EXPECT_EQ(LX5GetCoefficients(nullptr), 0);
}

TEST_F(SensorTest, CoefficientsUnknownAfterAFailedQuery) {
    double a[4] = {7, 7, 7, 7};
    EXPECT_EQ(LX5GetCoefficients(a), 0) << "before init";
    device.Standard("ABC-123", 512, kCalibration);
    ASSERT_EQ(LX5SensorInit(), 1);
    // A payload of 31 bytes, a bad checksum, and silence: each one makes init fail.
    const Answer failures[] = {
        {{Lx5Frame(lx5::CMD_GET_COEFFICIENTS, Bytes(31, 0x40))}},
        {{Lx5FrameWithChecksum(lx5::CMD_GET_COEFFICIENTS, Bytes(32, 0x40), 1, 2)}},
        {},
    };
    for (const Answer& failure : failures) {
        device.Always(lx5::CMD_GET_COEFFICIENTS, failure);
        EXPECT_EQ(LX5SensorInit(), 0);
        EXPECT_EQ(LX5GetCoefficients(a), 0) << "no values from an earlier init";
        // A failing call leaves the caller's array unchanged.
        EXPECT_EQ(a[0], 7.0);
        EXPECT_EQ(a[3], 7.0);
    }
}

TEST_F(SensorTest, ShutterModes) {
    device.Standard("ABC-123", 512, kCalibration);
    LX5SetShutterOpen(0);
    // Without a successful init, the shutter command is not sent.
    EXPECT_TRUE(line.Writes().empty()) << "no sensor object yet";
    LX5SensorInit();
    struct Case {
        std::int32_t mode;
        const char* frame;
    };
    // Mode 0 sends command 0x55 and mode 1 sends 0x56, each with one payload byte of 01. Modes 2
    // and -1 send nothing.
    const Case cases[] = {{0, "55 aa 55 00 01 01 11 89"}, {1, "55 aa 56 00 01 01 11 89"}, {2, ""}, {-1, ""}};
    for (const Case& c : cases) {
        line.ClearWrites();
        LX5SetShutterOpen(c.mode);
        if (*c.frame == '\0') {
            EXPECT_TRUE(line.Writes().empty()) << c.mode;
        } else {
            EXPECT_EQ(WritesHex(), std::vector<std::string>{c.frame}) << c.mode;
        }
    }
}

}  // namespace
