// Device query, record and the two exports that never touch the device,
// through the C interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lx9_fixture.h"
#include "lx9lib.h"
#include "lx9/modbus.h"

namespace {

using namespace lx9test;
using lxtest::FromHex;
using lxtest::Hex;

// The four requests every query sends, in order: three register reads, then one write. The
// failing-exchange test expects all four even when one of them fails.
const std::vector<std::string> kQueryRequests = {
    "01 03 00 40 00 00 44 1e",  // serial
    "01 03 00 50 00 00 45 db",  // name
    "01 03 00 20 00 08 45 c6",  // coefficients
    "01 06 00 07 00 01 f9 cb",  // init done
};

// Compares every byte against a zero-initialised SensorInfo, so a struct counts as zero only if no
// query has filled any of its fields.
bool IsZero(const SensorInfo& info) {
    static const SensorInfo zero{};
    return std::memcmp(&info, &zero, sizeof info) == 0;
}

class SensorTest : public Lx9Test {};

TEST_F(SensorTest, QueryReadsTheDeviceAndPrints) {
    Register();
    device.Standard("1234", "LX9A", kCalibration);
    // Pins the first bytes of the scripted coefficient payload, which the printed a0 value below
    // rests on.
    EXPECT_EQ(Hex(CoefficientData(kCalibration)).substr(0, 11), "00 00 43 b0");

    EXPECT_EQ(LX9SensorInit(), 1);
    EXPECT_EQ(WritesHex(), kQueryRequests);
    // The name is never printed. Only the serial and the coefficient line follow the header.
    EXPECT_EQ(console.Text(), "LX9SensorInit\n1234\na0:352  a1:0.5  a2:-2.25  a3:1e-05\n");
    // Three flushes, one for each printed line.
    EXPECT_EQ(console.Flushes(), 3);

    const SensorInfo info = Get_SensorInfo();
    EXPECT_STREQ(info.SensorName, "LX9A");
    EXPECT_STREQ(info.serialnumber, "1234");
    // maxValue and bandnumber do not come from any reply. The failing-exchange test expects them
    // even when every read fails.
    EXPECT_EQ(info.maxValue, 65535);
    EXPECT_EQ(info.bandnumber, 2048);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(info.a[i], kCalibration[i]) << i;
}

// Name and serial registers: four characters, cut at a zero byte.
TEST_F(SensorTest, TextRegisters) {
    Register();
    device.Standard("1234", "LX9A", kCalibration);
    struct Case {
        const char* data;
        const char* text;
    };
    // At most four characters are kept, the text ends at the first zero byte, a short reply keeps
    // what it has, and an empty reply gives empty text.
    const Case cases[] = {
        {"31 32 33 34", "1234"},       {"00 41 42 43", ""}, {"41 42 00 43", "AB"}, {"41 42", "AB"}, {"", ""},
        {"41 42 43 44 45 46", "ABCD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        // Both text registers get the same bytes, so one case checks both fields.
        device.Script(lx9::REG_SERIAL, {{{StandardReply(FromHex(c.data))}}});
        device.Script(lx9::REG_NAME, {{{StandardReply(FromHex(c.data))}}});
        console.Take();
        // Every case succeeds, even an empty reply.
        EXPECT_EQ(LX9SensorInit(), 1);
        const SensorInfo info = Get_SensorInfo();
        EXPECT_STREQ(info.SensorName, c.text);
        EXPECT_STREQ(info.serialnumber, c.text);
        // Checks only the header and the serial line: 14 characters of header, then the text and
        // its newline. "AB" gives 14 + 2 + 1 = 17. An empty serial still prints an empty line,
        // unlike a failed read.
        EXPECT_EQ(console.Text().substr(0, 14 + std::strlen(c.text) + 1),
                  std::string("LX9SensorInit\n") + c.text + "\n");
    }
}

// Each exchange that fails leaves only its own fields empty; the query goes
// on to the end and reports the failure.
TEST_F(SensorTest, FailedExchangeLeavesItsFieldsEmpty) {
    Register();
    device.Standard("1234", "LX9A", kCalibration);
    // The ways a reply can fail, shaped as a reply to a read or to a write.
    const auto failures = [](bool write) {
        // A correct frame with the low bit of its last byte flipped, so only the checksum is
        // wrong.
        Bytes badChecksum = write ? FromHex("01 06 00 07 00 01 f9 cb") : StandardReply(CoefficientData(kCalibration));
        badChecksum.back() ^= 0x01;
        // A well-formed reply from slave 2 instead of slave 1.
        const Bytes otherSlave =
            write ? WithCrc(FromHex("02 06 00 07 00 01")) : StandardReply(FromHex("31 32 33 34"), 0x02);
        return std::vector<std::pair<const char*, Answer>>{
            {"silence", {}},
            {"exception", {{ExceptionReply(write ? 0x06 : 0x03, 0x02)}}},
            {"another slave", {{otherSlave}}},
            {"checksum", {{badChecksum}}},
        };
    };
    const std::string aLine = "a0:352  a1:0.5  a2:-2.25  a3:1e-05\n";
    struct Case {
        std::uint16_t reg;
        const char* name;
        const char* serial;
        bool calibrated;
        std::string text;
    };
    // A failed serial read drops the serial line. A failed name read changes no output. A failed
    // coefficient read drops the coefficient line and leaves a[] at zero. A failed write keeps
    // every field but still makes the call return 0.
    const Case cases[] = {
        {lx9::REG_SERIAL, "LX9A", "", true, "LX9SensorInit\n" + aLine},
        {lx9::REG_NAME, "", "1234", true, "LX9SensorInit\n1234\n" + aLine},
        {lx9::REG_COEFFICIENTS, "LX9A", "1234", false, "LX9SensorInit\n1234\n"},
        {lx9::REG_INIT_DONE, "LX9A", "1234", true, "LX9SensorInit\n1234\n" + aLine},
    };
    for (const Case& c : cases) {
        // The init-done register is the only write, so its failures are shaped as write replies.
        for (const auto& [how, answer] : failures(c.reg == lx9::REG_INIT_DONE)) {
            SCOPED_TRACE(std::string(how) + " at register " + std::to_string(c.reg));
            device.Script(c.reg, {answer});
            // Clearing the writes and the console lets each pass see only its own call.
            line.ClearWrites();
            console.Take();
            EXPECT_EQ(LX9SensorInit(), 0);
            EXPECT_EQ(WritesHex(), kQueryRequests);
            EXPECT_EQ(console.Text(), c.text);
            const SensorInfo info = Get_SensorInfo();
            EXPECT_STREQ(info.SensorName, c.name);
            EXPECT_STREQ(info.serialnumber, c.serial);
            EXPECT_EQ(info.bandnumber, 2048);
            EXPECT_EQ(info.maxValue, 65535);
            EXPECT_EQ(info.a[0], c.calibrated ? 352.0f : 0.0f);
            EXPECT_EQ(info.a[3], c.calibrated ? 1e-05f : 0.0f);
            // No reply bytes are left unread on the line after the call.
            EXPECT_EQ(line.Pending(), 0U);
        }
    }
}

TEST_F(SensorTest, CoefficientReplyTooShort) {
    Register();
    device.Standard("1234", "LX9A", kCalibration);
    // A reply holding only four bytes where the coefficients belong counts as a failure.
    device.Script(lx9::REG_COEFFICIENTS, {{{StandardReply(FromHex("00 00 43 b0"))}}});
    EXPECT_EQ(LX9SensorInit(), 0);
    EXPECT_EQ(console.Text(), "LX9SensorInit\n1234\n");
    EXPECT_EQ(Get_SensorInfo().a[0], 0.0f);
}

TEST_F(SensorTest, SilentDeviceCostsAboutOneSecondPerExchange) {
    // Without device.Standard the device never answers. Each of the four exchanges waits out one
    // idle time-out on the fixture's clock, with under 10 ms to spare.
    Register();
    const std::uint64_t start = clock.Now();
    EXPECT_EQ(LX9SensorInit(), 0);
    EXPECT_EQ(WritesHex(), kQueryRequests);
    EXPECT_EQ(console.Text(), "LX9SensorInit\n");
    const std::uint64_t spent = clock.Now() - start;
    EXPECT_GT(spent, 4 * lx9::REPLY_IDLE_TIMEOUT_MS);
    EXPECT_LT(spent, 4 * lx9::REPLY_IDLE_TIMEOUT_MS + 10);
}

TEST_F(SensorTest, WithoutHostFunctions) {
    // Never registered: no query at all.
    EXPECT_EQ(LX9SensorInit(), 0);
    EXPECT_EQ(console.Take(), "LX9SensorInit\n");
    EXPECT_TRUE(IsZero(Get_SensorInfo()));

    // Registered as null: the query runs, but nothing can be sent or read.
    const std::uint64_t start = clock.Now();
    // With null functions the fixed fields are filled but no time passes, so no reply is waited
    // for.
    Set_Serial_FUN(nullptr, nullptr);
    EXPECT_EQ(LX9SensorInit(), 0);
    EXPECT_EQ(console.Take(), "LX9SensorInit\n");
    const SensorInfo info = Get_SensorInfo();
    EXPECT_STREQ(info.serialnumber, "");
    EXPECT_EQ(info.bandnumber, 2048);
    EXPECT_EQ(clock.Now(), start);
    EXPECT_TRUE(line.Writes().empty());
}

TEST_F(SensorTest, NothingBeforeTheFirstInit) {
    Register();
    device.Standard("1234", "LX9A", kCalibration);
    // The buffer is filled with 7s to show that neither call writes into it.
    std::vector<std::uint16_t> buffer(2048, 7);
    EXPECT_TRUE(IsZero(Get_SensorInfo()));
    EXPECT_EQ(LX9GetData(buffer.data(), 200), 0);
    EXPECT_EQ(LX9OptSnenser(80), 0);
    EXPECT_EQ(buffer, std::vector<std::uint16_t>(2048, 7));
    EXPECT_TRUE(line.Writes().empty());
    EXPECT_EQ(console.Text(), "");
}

TEST_F(SensorTest, SecondInitQueriesAgain) {
    // InitStandard has already queried one device. The second call sends the full query again and
    // takes every field from the new one.
    InitStandard();
    const float other[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    device.Standard("5678", "LX9B", other);
    EXPECT_EQ(LX9SensorInit(), 1);
    EXPECT_EQ(WritesHex(), kQueryRequests);
    const SensorInfo info = Get_SensorInfo();
    EXPECT_STREQ(info.serialnumber, "5678");
    EXPECT_STREQ(info.SensorName, "LX9B");
    EXPECT_EQ(info.a[3], 4.0f);
}

TEST_F(SensorTest, Abs1AndTestLeaveTheDeviceAlone) {
    Register();
    // Both calls return fixed values and print fixed text without using the line.
    EXPECT_EQ(abs1(), 100);
    EXPECT_EQ(test(), 5);
    EXPECT_EQ(console.Text(), "hello  world sdfsdf12131321321313132\ndsdf\n");
    EXPECT_TRUE(line.Writes().empty());
}

}  // namespace
