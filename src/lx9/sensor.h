// The LX9 sensor object: device information, acquisition and exposure
// search. It sees register data only; the link owns the bytes on the wire.
#pragma once

#include <cstdint>
#include <string>

#include "common/device_info.h"
#include "common/exposure_search.h"
#include "lx9/link.h"
#include "lx_sensor_types.h"

namespace lx9 {

using lx::SPECTRUM_CAPACITY;
// The LX9 reports neither: its pixel count and full scale are fixed.
constexpr std::int32_t BAND_NUMBER = 2048;
constexpr std::int32_t MAX_VALUE = 65535;
// Characters in each of the name and serial registers.
constexpr std::size_t TEXT_REGISTER_LENGTH = 4;
// The exposure register is 16 bits wide.
constexpr std::int32_t EXPOSURE_REGISTER_MAX = 65535;

constexpr std::int32_t LX9_EXPOSURE_START = 10;
constexpr std::int32_t LX9_EXPOSURE_MAX = 20000;
constexpr std::int32_t AUTO_EXPOSURE_ITERATIONS = 200;
// The LX9 search: from 10 up to 20000, no lower bound; a dark spectrum ends
// it at 20000.
constexpr lx::ExposureSearchPolicy EXPOSURE_SEARCH = {
    LX9_EXPOSURE_START, 0, LX9_EXPOSURE_MAX, lx::ExposureSearchPolicy::Dark::EndAtHighest, AUTO_EXPOSURE_ITERATIONS};

using lx::DeviceInfo;

class Sensor {
public:
    explicit Sensor(Link& link) : link_(link) {}

    // Queries the device; true when every exchange succeeded.
    bool Initialize();
    // Serial number, name, calibration, then the "init done" write. A failed
    // exchange leaves its fields empty or zero and the query goes on.
    DeviceInfo QueryDeviceInfo(bool* complete);
    const DeviceInfo& Info() const { return info_; }
    SensorInfo Record() const { return lx::MakeRecord(info_); }

    // Writes the exposure when it differs from the last one confirmed,
    // requests a spectrum and refreshes `spectrum`. False, with `spectrum`
    // and `exposure` as they were, when the exposure is outside
    // 0..EXPOSURE_REGISTER_MAX, its write was not echoed, or no valid block
    // reply arrived.
    bool AcquireSpectrum(std::int32_t exposure);
    // The number of samples a caller receives: bandnumber within 0..2048.
    std::int32_t SampleCount() const { return lx::SampleCount(info_.bandnumber); }
    static std::int32_t PeakValue(const std::uint16_t* samples, std::int32_t count) {
        return lx::PeakValue(samples, count);
    }
    // Exposure found (0..20000), or 0 when an acquisition failed.
    std::int32_t AutoExposure(std::int32_t percentage);

    const std::uint16_t* Spectrum() const { return spectrum_; }
    std::int32_t Exposure() const { return exposure_; }

private:
    Link& link_;
    DeviceInfo info_;
    std::uint16_t spectrum_[SPECTRUM_CAPACITY] = {};
    std::int32_t exposure_ = 0;
};

// The sensor's exposure after a write that may or may not have taken effect:
// no requested exposure equals it.
constexpr std::int32_t EXPOSURE_UNKNOWN = -1;

}  // namespace lx9
