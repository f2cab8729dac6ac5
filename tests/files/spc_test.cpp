// The SPC bytes: the main header's fields at their offsets, the X array,
// the subfile, the log block with the metadata, and the codes of each axis
// and kind of values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "files/spc.h"
#include "sample_metadata.h"

namespace {

using namespace lxfilestest;

// Local alias, so the cases read the same as in metadata_test.
constexpr double kNaN = NOT_A_NUMBER;

// The fixed calibration keeps every case independent of the sample's defaults; each test adds only
// the fields it varies.
Metadata Lx9() { return Lx9Sample({0, 0, 0.3, 340}); }

std::vector<std::uint8_t> Bytes(const Spectrum& s, const Metadata& m) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    // EXPECT rather than ASSERT, since ASSERT cannot return a value; after a failure the later
    // at() reads throw on a short vector instead of reading past it.
    EXPECT_TRUE(lxfiles::SpcBytes(s, m, bytes, error)) << error;
    return bytes;
}

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Little-endian: b[at] is the lowest byte, so bytes 03 00 00 00 read as 3.
    return static_cast<std::uint32_t>(b.at(at)) | static_cast<std::uint32_t>(b.at(at + 1)) << 8 |
           static_cast<std::uint32_t>(b.at(at + 2)) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

float F32(const std::vector<std::uint8_t>& b, std::size_t at) {
    const std::uint32_t bits = U32(b, at);
    float value;
    // memcpy reinterprets the bits without breaking aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double F64(const std::vector<std::uint8_t>& b, std::size_t at) {
    // The low 32-bit word comes first on disk.
    const std::uint64_t bits = U32(b, at) | static_cast<std::uint64_t>(U32(b, at + 4)) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string CString(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t size) {
    std::string text;
    // Stops at the first NUL or after size bytes, so a field filled to its end yields exactly size
    // characters.
    for (std::size_t i = at; i < at + size && b.at(i) != 0; ++i) text += static_cast<char>(b[i]);
    return text;
}

TEST(Spc, MainHeaderXArraySubfileAndLogBlock) {
    const Spectrum s{{400.25, 401, 403.5}, {1.5, kNaN, 65535}};
    const std::vector<std::uint8_t> b = Bytes(s, Lx9());
    // 512-byte main header, 3 X floats (12), a 32-byte subfile header and 3 Y floats (12): the log
    // block starts at 568.
    const std::size_t data = 512 + 3 * 4 + 32 + 3 * 4;
    // Guarantees the 64-byte log header and at least one text byte exist before they are read.
    ASSERT_GT(b.size(), data + 64);

    EXPECT_EQ(b[0], 0x80) << "TXVALS: an X array of its own";
    EXPECT_EQ(b[1], 0x4b) << "the new format, low byte first";
    EXPECT_EQ(b[2], 7) << "UV-VIS";
    EXPECT_EQ(b[3], 0x80) << "float Y";
    EXPECT_EQ(U32(b, 4), 3u);
    EXPECT_EQ(F64(b, 8), 400.25);
    EXPECT_EQ(F64(b, 16), 403.5);
    EXPECT_EQ(U32(b, 24), 1u) << "one subfile";
    EXPECT_EQ(b[28], 3) << "nanometres";
    EXPECT_EQ(b[29], 4) << "counts";
    // Packed date: year << 20, month << 16, day << 11, hour << 6, minute; the 56 seconds have no
    // field.
    EXPECT_EQ(U32(b, 32), 2024u << 20 | 5u << 16 | 1u << 11 | 12u << 6 | 34u);
    EXPECT_EQ(CString(b, 45, 9), "lx9");
    // The memo field starts at byte 88 and is read for up to 130 bytes.
    EXPECT_EQ(CString(b, 88, 130), "LX9 A1B2C3, counts, exposure 50 ms, 4 scans, 2024-05-01T12:34:56Z");
    EXPECT_EQ(U32(b, 248), data) << "the log block right after the data";
    // Spot checks of bytes that must stay zero between and after the header fields.
    for (std::size_t at : {30u, 31u, 252u, 256u, 511u}) EXPECT_EQ(b[at], 0) << at;

    EXPECT_EQ(F32(b, 512), 400.25f);
    EXPECT_EQ(F32(b, 516), 401.0f);
    EXPECT_EQ(F32(b, 520), 403.5f);

    // The subfile header sits right after the 3 X floats: 512 + 12 = 524; its Y values start 32
    // bytes later.
    const std::size_t sub = 524;
    EXPECT_EQ(b[sub], 0);
    EXPECT_EQ(b[sub + 1], 0x80) << "float Y";
    EXPECT_EQ(U32(b, sub + 16), 0u) << "points: given by the main header";
    EXPECT_EQ(U32(b, sub + 20), 4u) << "scans averaged";
    EXPECT_EQ(F32(b, sub + 32), 1.5f);
    // A missing value is stored as a float NaN, not replaced.
    EXPECT_TRUE(std::isnan(F32(b, sub + 36)));
    EXPECT_EQ(F32(b, sub + 40), 65535.0f);

    const std::string log = CString(b, data + 64, b.size() - data - 64);
    EXPECT_EQ(U32(b, data), b.size() - data) << "the block's size on disk";
    // The text here is a few hundred bytes, so 64 + text fits one page and the memory size is
    // 4096.
    EXPECT_EQ(U32(b, data + 4), 4096u) << "in memory, whole 4096-byte pages";
    EXPECT_EQ(U32(b, data + 8), 64u) << "the text after the block's header";
    EXPECT_EQ(U32(b, data + 12), 0u) << "no binary part";
    EXPECT_EQ(b.back(), 0) << "the text ends with a NUL";
    // Total minus the 64-byte header minus the final NUL: the text holds no NUL of its own.
    EXPECT_EQ(log.size(), b.size() - data - 64 - 1);
    // Lines end in CRLF, empty fields are still written, TITLE keeps whole seconds while TIME_UTC
    // keeps three decimals.
    EXPECT_EQ(log,
              "TITLE=LX9 A1B2C3 counts 2024-05-01T12:34:56Z\r\n"
              "OWNER=\r\n"
              "SOFTWARE=" +
                  lxfiles::SoftwareName() +
                  "\r\n"
                  "MODEL=lx9\r\n"
                  "NAME=LX9\r\n"
                  "SERIAL_NUMBER=A1B2C3\r\n"
                  "PIXELS=2048\r\n"
                  "EXPOSURE=50\r\n"
                  "EXPOSURE_UNIT=ms\r\n"
                  "SCANS_PER_SPECTRUM=4\r\n"
                  "BOXCAR=0\r\n"
                  "DARK=\r\n"
                  "REFERENCE=\r\n"
                  "CALIBRATION_COEFFICIENTS=0 0 0.3 340\r\n"
                  "TIME_UTC=2024-05-01T12:34:56.000Z\r\n"
                  "AXIS=wavelength\r\n"
                  "AXIS_UNIT=nm\r\n"
                  "VALUES=counts\r\n"
                  "VALUE_UNIT=counts\r\n");
}

// Byte 2 is the experiment code, byte 28 the X type, byte 29 the Y type; the laser wavelength is
// set in every case so the Raman cases pass the spectrum check.
TEST(Spc, AxisAndValueCodes) {
    struct Case {
        AxisKind axis;
        ValueKind kind;
        std::uint8_t experiment, xType, yType;
    };
    const Case cases[] = {
        {AxisKind::Wavelength, ValueKind::Transmittance, 7, 3, 128},
        {AxisKind::Wavenumber, ValueKind::Absorbance, 7, 1, 2},
        {AxisKind::Wavelength, ValueKind::Reflectance, 7, 3, 129},
        {AxisKind::RamanShift, ValueKind::RelativeIrradiance, 11, 13, 13},
        {AxisKind::RamanShift, ValueKind::Counts, 11, 13, 4},
    };
    for (const Case& c : cases) {
        Metadata m = Lx9();
        m.axis = c.axis;
        m.kind = c.kind;
        m.laserWavelength = 785;
        const auto b = Bytes({{1000, 2000}, {1, 2}}, m);
        EXPECT_EQ(b.at(2), c.experiment);
        EXPECT_EQ(b.at(28), c.xType);
        EXPECT_EQ(b.at(29), c.yType);
    }
}

TEST(Spc, MemoCutToItsFieldAndFloatsKeptInRange) {
    Metadata m = Lx9();
    m.name = std::string(200, 'n');
    m.kind = ValueKind::Transmittance;
    const std::string memo = lxfiles::SpcMemo(m);
    // A 200-character name is cut to 129 characters, one fewer than the 130 bytes read at offset
    // 88 in the first test.
    EXPECT_EQ(memo, std::string(129, 'n'));
    m.name = "LX9";
    // Transmittance carries its unit in parentheses, where counts in the first test had none.
    EXPECT_EQ(lxfiles::SpcMemo(m), "LX9 A1B2C3, transmittance (%), exposure 50 ms, 4 scans, 2024-05-01T12:34:56Z");

    // A value beyond the float range is an infinity, not undefined.
    const auto b = Bytes({{1, 2}, {1e300, -1e300}}, Lx9());
    // 512 + 8 skips the header and the two X floats, + 32 the subfile header: the first Y value;
    // 1e300 exceeds the float range and becomes +infinity.
    EXPECT_EQ(F32(b, 512 + 8 + 32), std::numeric_limits<float>::infinity());
    EXPECT_EQ(F32(b, 512 + 8 + 36), -std::numeric_limits<float>::infinity());
}

TEST(Spc, RefusedWithoutTouchingTheBytes) {
    struct Case {
        Spectrum spectrum;
        const char* error;
    };
    const Case cases[] = {
        {{{}, {}}, "the spectrum has no values"},
        {{{1, 2}, {1}}, "the spectrum has 1 values but 2 axis points"},
        {{{1, 1e300}, {1, 2}}, "an axis point is beyond the range of a float"},
    };
    for (const Case& c : cases) {
        // The 42 already in the vector must survive a refusal: the output is written only on
        // success.
        std::vector<std::uint8_t> bytes{42};
        std::string error;
        EXPECT_FALSE(lxfiles::SpcBytes(c.spectrum, Lx9(), bytes, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(bytes, std::vector<std::uint8_t>{42});
    }
}

}  // namespace
