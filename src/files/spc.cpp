/*
 * Builds the bytes of an SPC file for one spectrum in a single zero-filled buffer, then writes
 * them in one step. SpcBytes checks the spectrum and sizes the buffer for five parts in order:
 * main header, X array, subfile header, Y array and log block. It then fills each part at fixed
 * offsets with little-endian helpers, and WriteSpc hands the finished buffer to ReplaceFile.
 * Metadata reaches the file three ways: header codes from XType, YType and PackedDate, the memo
 * from SpcMemo, and the KEY=VALUE text from LogText. Axis points and values are narrowed to 32-bit
 * floats by ToFloat.
 */
#include "files/spc.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace lxfiles {

namespace {

// Sizes fixed by the layout.
constexpr std::size_t MAIN_HEADER_SIZE = 512;
constexpr std::size_t SUBFILE_HEADER_SIZE = 32;
constexpr std::size_t LOG_HEADER_SIZE = 64;
// Caps the values at ten million, so the data part (8 bytes per point plus 544 bytes of headers)
// stays far below the 32-bit sizes and offsets written into the header.
constexpr std::size_t MAX_POINTS = 10000000;

// Main header flags (ftflgs).
constexpr std::uint8_t TXVALS = 0x80;  // an X array of its own before the subfile
// The "new" format, low byte first (fversn).
constexpr std::uint8_t NEW_LSB_FORMAT = 0x4b;
// Y exponent of float values (fexp, subexp).
constexpr std::uint8_t FLOAT_Y = 0x80;

// Experiment type codes (fexper).
constexpr std::uint8_t EXPERIMENT_UV_VIS = 7;
constexpr std::uint8_t EXPERIMENT_RAMAN = 11;

// Axis units codes (fxtype).
constexpr std::uint8_t X_WAVENUMBER = 1;
constexpr std::uint8_t X_NANOMETERS = 3;
constexpr std::uint8_t X_RAMAN_SHIFT = 13;

// Y units codes (fytype).
constexpr std::uint8_t Y_ABSORBANCE = 2;
constexpr std::uint8_t Y_COUNTS = 4;
constexpr std::uint8_t Y_RELATIVE_INTENSITY = 13;
constexpr std::uint8_t Y_TRANSMISSION = 128;
constexpr std::uint8_t Y_REFLECTANCE = 129;

// Offsets in the main header.
constexpr std::size_t FLAGS = 0;
constexpr std::size_t VERSION = 1;
constexpr std::size_t EXPERIMENT = 2;
constexpr std::size_t Y_EXPONENT = 3;
constexpr std::size_t POINTS = 4;
constexpr std::size_t FIRST_X = 8;
constexpr std::size_t LAST_X = 16;
constexpr std::size_t SUBFILES = 24;
constexpr std::size_t X_TYPE = 28;
constexpr std::size_t Y_TYPE = 29;
constexpr std::size_t DATE = 32;
constexpr std::size_t SOURCE = 45;  // 9 characters
constexpr std::size_t MEMO = 88;    // 130 characters
constexpr std::size_t LOG_OFFSET = 248;

// Offsets in the subfile header.
constexpr std::size_t SUB_EXPONENT = 1;
constexpr std::size_t SUB_SCANS = 20;

// Offsets in the log block's header.
constexpr std::size_t LOG_DISK_SIZE = 0;
constexpr std::size_t LOG_MEMORY_SIZE = 4;
constexpr std::size_t LOG_TEXT_OFFSET = 8;

// Byte 0 is the lowest whatever the host's byte order, as the low-byte-first format needs:
// 0x00000201 is written 01 02 00 00.
void PutU32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutU64(std::uint8_t* at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The float's bit pattern is copied into an integer and written low byte first.
void PutFloat(std::uint8_t* at, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutU32(at, bits);
}

// The float nearest the value; beyond the float range, an infinity of the
// same sign (the conversion alone is undefined there).
float ToFloat(double value) {
    // A NaN compares false with both bounds, so it reaches the cast and stays a NaN, the file's
    // missing value.
    if (value > FLT_MAX) return INFINITY;
    if (value < -FLT_MAX) return -INFINITY;
    return static_cast<float>(value);
}

void PutDouble(std::uint8_t* at, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutU64(at, bits);
}

// At most `size` - 1 characters and a NUL: the fields are C strings.
void PutText(std::uint8_t* at, std::size_t size, const std::string& text) {
    // Only n bytes are copied and the terminating NUL is the buffer's zero fill: with size 9, a
    // 12-character model keeps 8 characters and the ninth byte stays 0. `size` must be at least 1.
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(at, text.data(), n);
}

// Wavelength, and any value not listed, is written as nanometres.
std::uint8_t XType(AxisKind axis) {
    switch (axis) {
        case AxisKind::Wavenumber:
            return X_WAVENUMBER;
        case AxisKind::RamanShift:
            return X_RAMAN_SHIFT;
        case AxisKind::Wavelength:
            break;
    }
    return X_NANOMETERS;
}

// Counts, and any value not listed, gets the counts code.
std::uint8_t YType(ValueKind kind) {
    switch (kind) {
        case ValueKind::Transmittance:
            return Y_TRANSMISSION;
        case ValueKind::Absorbance:
            return Y_ABSORBANCE;
        case ValueKind::Reflectance:
            return Y_REFLECTANCE;
        case ValueKind::RelativeIrradiance:
            return Y_RELATIVE_INTENSITY;
        case ValueKind::Counts:
            break;
    }
    return Y_COUNTS;
}

// The date to the minute: year << 20 | month << 16 | day << 11 | hour << 6
// | minute; 0 (no date) outside the years the field holds.
std::uint32_t PackedDate(UtcTime time) {
    // The fields are read back from IsoUtc's text. For 2024-05-01T12:34:56Z the result is 2024<<20
    // | 5<<16 | 1<<11 | 12<<6 | 34 = 0x7E850B22, and the seconds are dropped.
    const std::string iso = IsoUtc(time);  // 2024-05-01T12:34:56Z
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d", &year, &month, &day, &hour, &minute) != 5) return 0;
    // The year has 12 bits above bit 20, so only years 1 to 4095 fit; text that sscanf cannot
    // split into five numbers also gives 0.
    if (year < 1 || year > 4095) return 0;
    return static_cast<std::uint32_t>(year) << 20 | static_cast<std::uint32_t>(month) << 16 |
           static_cast<std::uint32_t>(day) << 11 | static_cast<std::uint32_t>(hour) << 6 |
           static_cast<std::uint32_t>(minute);
}

// to_chars with no format gives the shortest text that reads back to the same double: 0.1 becomes
// "0.1" and 100.0 becomes "100".
std::string Shortest(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// The metadata as the log block's text: KEY=VALUE lines ending in CR LF.
std::string LogText(const Metadata& metadata) {
    std::string text;
    // Each value passes through AsciiLine, so a line end inside a value cannot start a KEY= line
    // of its own.
    auto line = [&text](const char* key, const std::string& value) {
        text += key;
        text += '=';
        text += AsciiLine(value);
        text += "\r\n";
    };
    const auto& c = metadata.calibration;
    line("TITLE", Title(metadata));
    line("OWNER", metadata.owner);
    line("SOFTWARE", SoftwareName());
    line("MODEL", metadata.model);
    line("NAME", metadata.name);
    line("SERIAL_NUMBER", metadata.serialNumber);
    line("PIXELS", std::to_string(metadata.pixels));
    line("EXPOSURE", Shortest(metadata.exposure));
    line("EXPOSURE_UNIT", metadata.exposureUnit);
    line("SCANS_PER_SPECTRUM", std::to_string(metadata.scansPerSpectrum));
    line("BOXCAR", std::to_string(metadata.boxcar));
    line("DARK", metadata.dark);
    line("REFERENCE", metadata.reference);
    // The four coefficients are written in c[0]..c[3] order, one space apart.
    line("CALIBRATION_COEFFICIENTS",
         Shortest(c[0]) + " " + Shortest(c[1]) + " " + Shortest(c[2]) + " " + Shortest(c[3]));
    // Written to the millisecond, such as "2024-05-01T12:34:56.125Z".
    line("TIME_UTC", IsoUtc(metadata.time, 3));
    line("AXIS", AxisName(metadata.axis));
    line("AXIS_UNIT", AxisUnit(metadata.axis));
    // Only the laser and comment lines are conditional; every other key is written even with an
    // empty value, such as "SERIAL_NUMBER=".
    if (metadata.axis == AxisKind::RamanShift) line("LASER_WAVELENGTH_NM", Shortest(metadata.laserWavelength));
    line("VALUES", ValueKindName(metadata.kind));
    line("VALUE_UNIT", ValueUnit(metadata));
    if (!metadata.comment.empty()) line("COMMENT", metadata.comment);
    return text;
}

}  // namespace

// Example: name "LX5", serial "00012345", transmittance with unit "%", 100 ms, 10 scans gives "LX5
// 00012345, transmittance (%), exposure 100 ms, 10 scans, 2024-05-01T12:34:56Z".
std::string SpcMemo(const Metadata& metadata) {
    std::string memo = DeviceLabel(metadata);
    // With no device label the memo starts at the kind, with no leading comma.
    if (!memo.empty()) memo += ", ";
    memo += ValueKindName(metadata.kind);
    const std::string unit = ValueUnit(metadata);
    // The unit is added only when it says something beyond the kind's name: an empty unit and the
    // counts and relative-irradiance defaults are left out.
    if (!unit.empty() && unit != DefaultUnit(ValueKind::Counts) && unit != DefaultUnit(ValueKind::RelativeIrradiance))
        memo += " (" + unit + ")";
    memo += ", exposure " + Shortest(metadata.exposure);
    if (!metadata.exposureUnit.empty()) memo += " " + metadata.exposureUnit;
    memo += ", " + std::to_string(metadata.scansPerSpectrum) + " scans, " + IsoUtc(metadata.time);
    memo = AsciiLine(memo);
    // Cut after AsciiLine so that 129 characters remain, leaving the 130th byte of the MEMO field
    // as its NUL.
    if (memo.size() > 129) memo.resize(129);
    return memo;
}

bool SpcBytes(const Spectrum& spectrum, const Metadata& metadata, std::vector<std::uint8_t>& bytes,
              std::string& error) {
    // CheckSpectrum runs first, so the axis is non-empty, finite and as long as the values;
    // front() and back() below rely on that.
    if (!CheckSpectrum(spectrum, metadata, error)) return false;
    const std::size_t n = spectrum.values.size();
    if (n > MAX_POINTS) {
        error = "the spectrum has more than " + std::to_string(MAX_POINTS) + " values";
        return false;
    }
    // An axis point beyond the float range would become an infinity in the X array, so it is
    // refused; a value that large becomes an infinity instead.
    for (double x : spectrum.axis) {
        if (std::fabs(x) > FLT_MAX) {
            error = "an axis point is beyond the range of a float";
            return false;
        }
    }
    const std::string log = LogText(metadata);
    // Example with n = 3: 512 + 12 + 32 + 12 = 568 bytes, so the log block starts at 568, the
    // offset stored at LOG_OFFSET.
    const std::size_t dataSize = MAIN_HEADER_SIZE + 4 * n + SUBFILE_HEADER_SIZE + 4 * n;
    // The NUL counted here is left by the zero fill.
    const std::size_t logSize = LOG_HEADER_SIZE + log.size() + 1;  // the text ends with a NUL
    std::vector<std::uint8_t> out(dataSize + logSize, 0);

    std::uint8_t* header = out.data();
    header[FLAGS] = TXVALS;
    header[VERSION] = NEW_LSB_FORMAT;
    header[EXPERIMENT] = metadata.axis == AxisKind::RamanShift ? EXPERIMENT_RAMAN : EXPERIMENT_UV_VIS;
    header[Y_EXPONENT] = FLOAT_Y;
    PutU32(header + POINTS, static_cast<std::uint32_t>(n));
    // The ends are written as exact doubles while the X array holds floats; on a falling axis the
    // first X is the larger.
    PutDouble(header + FIRST_X, spectrum.axis.front());
    PutDouble(header + LAST_X, spectrum.axis.back());
    PutU32(header + SUBFILES, 1);
    header[X_TYPE] = XType(metadata.axis);
    header[Y_TYPE] = YType(metadata.kind);
    PutU32(header + DATE, PackedDate(metadata.time));
    PutText(header + SOURCE, 9, AsciiLine(metadata.model));
    PutText(header + MEMO, 130, SpcMemo(metadata));
    PutU32(header + LOG_OFFSET, static_cast<std::uint32_t>(dataSize));

    // The X array follows the main header directly because TXVALS is set.
    std::uint8_t* x = header + MAIN_HEADER_SIZE;
    for (std::size_t i = 0; i < n; ++i) PutFloat(x + 4 * i, ToFloat(spectrum.axis[i]));

    // Of the subfile header only the exponent and the scan count are set; the other bytes stay 0.
    std::uint8_t* subfile = x + 4 * n;
    subfile[SUB_EXPONENT] = FLOAT_Y;
    // A negative scan count is written as 0 rather than wrapping to about four billion.
    PutU32(subfile + SUB_SCANS, static_cast<std::uint32_t>(std::max(metadata.scansPerSpectrum, 0)));
    std::uint8_t* y = subfile + SUBFILE_HEADER_SIZE;
    for (std::size_t i = 0; i < n; ++i) {
        PutFloat(y + 4 * i, ToFloat(spectrum.values[i]));
    }

    std::uint8_t* logBlock = out.data() + dataSize;
    PutU32(logBlock + LOG_DISK_SIZE, static_cast<std::uint32_t>(logSize));
    // Rounded up to a multiple of 4096: a 700-byte block gives 4096, a 4097-byte one 8192.
    PutU32(logBlock + LOG_MEMORY_SIZE, static_cast<std::uint32_t>((logSize + 4095) / 4096 * 4096));
    PutU32(logBlock + LOG_TEXT_OFFSET, static_cast<std::uint32_t>(LOG_HEADER_SIZE));
    std::memcpy(logBlock + LOG_HEADER_SIZE, log.data(), log.size());

    // `bytes` is replaced only here, so every failure above leaves it as the caller passed it.
    bytes = std::move(out);
    return true;
}

// The whole file is built in memory before `path` is touched; when SpcBytes fails, ReplaceFile is
// never called.
bool WriteSpc(const std::string& path, const Spectrum& spectrum, const Metadata& metadata, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!SpcBytes(spectrum, metadata, bytes, error)) return false;
    return ReplaceFile(path, reinterpret_cast<const char*>(bytes.data()), bytes.size(), error);
}

}  // namespace lxfiles
