/*
 * Turns DeviceInfo into the C record and holds the arithmetic that both libraries' exposure
 * searches and log lines share. MakeRecord starts from an all-zero record, so padding and unused
 * text bytes stay zero, then cuts each text to 99 bytes plus a terminator.
 */
#include "common/device_info.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/text.h"

namespace lx {
namespace {

void CopyText(char (&field)[100], const std::string& text) {
    // A 120-byte name keeps its first 99 bytes, and byte 99 becomes the terminator.
    const std::size_t n = std::min(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace

SensorInfo EmptyRecord() {
    SensorInfo record;
    std::memset(&record, 0, sizeof record);
    return record;
}

SensorInfo MakeRecord(const DeviceInfo& info) {
    SensorInfo record = EmptyRecord();
    CopyText(record.SensorName, info.SensorName);
    record.maxValue = info.maxValue;
    record.bandnumber = info.bandnumber;
    CopyText(record.serialnumber, info.serialnumber);
    std::memcpy(record.a, info.a, sizeof record.a);
    record.reserved = info.reserved;
    return record;
}

std::int32_t SampleCount(std::int32_t bandnumber) {
    // For example, 3000 gives 2048 and -5 gives 0, so a copy never exceeds the sensor object's
    // buffer.
    return std::clamp<std::int32_t>(bandnumber, 0, static_cast<std::int32_t>(SPECTRUM_CAPACITY));
}

std::int32_t PeakValue(const std::uint16_t* samples, std::int32_t count) {
    // -1 lies below any real sample, so an empty spectrum cannot be taken for one whose peak is 0.
    if (count <= 0) return -1;
    // Kept in 16 bits, the loop compiles to whole-register maxima.
    std::uint16_t peak = 0;
    for (std::int32_t i = 0; i < count; ++i) peak = samples[i] > peak ? samples[i] : peak;
    return peak;
}

std::int32_t SearchTarget(std::int32_t maxValue, std::int32_t percentage) {
    // Computed in double precision: maxValue 65535 at 90 % gives 58981.5, truncated to 58981. The
    // clamp comes before the cast because converting an out-of-range double to int is undefined.
    const double wanted = static_cast<double>(maxValue) * percentage / 100.0;
    return static_cast<std::int32_t>(std::clamp(wanted, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                                static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

void LogCoefficients(Console& out, const double (&a)[4]) {
    out.Line("a0:" + FormatGeneral(a[0]) + "  a1:" + FormatGeneral(a[1]) + "  a2:" + FormatGeneral(a[2]) +
             "  a3:" + FormatGeneral(a[3]));
}

void LogCoefficients(Console& out, const float (&a)[4]) {
    // Widened to double so both overloads print through one format.
    const double wide[4] = {a[0], a[1], a[2], a[3]};
    LogCoefficients(out, wide);
}

void LogSearchStep(Console& out, float trial, std::int32_t peak) {
    out.Line("now Shutter is :" + FormatGeneral(trial) + "  maxvalue is :" + std::to_string(peak));
}

}  // namespace lx
