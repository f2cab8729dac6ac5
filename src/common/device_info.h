// The device information both sensor objects hold, the record it becomes at
// the C interface, and the measures both acquisitions share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/console.h"
#include "lx_sensor_types.h"

namespace lx {

// Samples a sensor object keeps of one spectrum.
constexpr std::size_t SPECTRUM_CAPACITY = 2048;

struct DeviceInfo {
    std::string SensorName;
    std::int32_t maxValue = 0;
    std::int32_t bandnumber = 0;
    std::uint8_t reserved = 0;
    std::string serialnumber;
    float a[4] = {0, 0, 0, 0};
};

// The 228-byte record: texts cut to 99 bytes and zero-terminated, every
// byte not assigned zero.
SensorInfo MakeRecord(const DeviceInfo& info);
SensorInfo EmptyRecord();

// The number of samples a caller receives: `bandnumber` within 0..2048.
std::int32_t SampleCount(std::int32_t bandnumber);

// The largest of `count` samples, or -1 for a count of 0 or less.
std::int32_t PeakValue(const std::uint16_t* samples, std::int32_t count);

// The exposure search's target: maxValue * percentage / 100 in double
// precision, truncated, and clamped to the 32-bit range.
std::int32_t SearchTarget(std::int32_t maxValue, std::int32_t percentage);

// The exposure search's window: a peak from 95 % of the target (compared in
// double precision) up to the target itself.
inline bool PeakInWindow(std::int32_t target, std::int32_t peak) {
    return !(target * 0.95 > static_cast<double>(peak)) && peak <= target;
}

// The search's line after each adjusted acquisition.
void LogSearchStep(Console& out, float trial, std::int32_t peak);

// The calibration line of a device query: "a0:352  a1:0.5  a2:0  a3:1e-05".
void LogCoefficients(Console& out, const double (&a)[4]);
void LogCoefficients(Console& out, const float (&a)[4]);

}  // namespace lx
