// The LX5 sensor object: device information, acquisition, exposure search,
// calibration write and shutter. It sees payloads only; the link owns bytes.
#pragma once

#include <cstdint>
#include <string>

#include "common/device_info.h"
#include "common/exposure_search.h"
#include "lx5/link.h"
#include "lx_sensor_types.h"

namespace lx5 {

using lx::SPECTRUM_CAPACITY;
// Bytes refreshed per acquisition from a reply (more when the reply is longer).
constexpr std::size_t SPECTRUM_COPY_BYTES = 1030;
constexpr std::int32_t MAX_VALUE = 65535;
constexpr std::int32_t MAX_COEFFICIENT_COUNT = static_cast<std::int32_t>(MAX_REQUEST_PAYLOAD / 8);

constexpr std::int32_t EXPOSURE_START = 20;
constexpr std::int32_t EXPOSURE_MIN = 12;
constexpr std::int32_t EXPOSURE_MAX = 10000;
constexpr std::int32_t AUTO_EXPOSURE_ITERATIONS = 200;
// The LX5 search: from 20 within 12..10000; a dark spectrum scales tenfold.
constexpr lx::ExposureSearchPolicy EXPOSURE_SEARCH = {
    EXPOSURE_START, EXPOSURE_MIN, EXPOSURE_MAX, lx::ExposureSearchPolicy::Dark::Tenfold, AUTO_EXPOSURE_ITERATIONS};

using lx::DeviceInfo;

class Sensor {
public:
    explicit Sensor(Link& link) : link_(link) {}

    // Queries the device; true when all three queries succeeded.
    bool Initialize();
    DeviceInfo QueryDeviceInfo(bool* complete);
    const DeviceInfo& Info() const { return info_; }
    SensorInfo Record() const { return lx::MakeRecord(info_); }
    // The four coefficients exactly as the last coefficient query delivered
    // them (64-bit, not narrowed like the record's). False, with `a`
    // untouched, when that query failed or has not run.
    bool Coefficients(double a[4]) const;

    // Sends the exposure when it changed, requests a spectrum and refreshes
    // `spectrum`. False when the spectrum could not be acquired (the
    // previous spectrum is kept).
    bool AcquireSpectrum(std::int32_t exposure);
    // The number of samples a caller receives: bandnumber within 0..2048.
    std::int32_t SampleCount() const { return lx::SampleCount(info_.bandnumber); }
    static std::int32_t PeakValue(const std::uint16_t* samples, std::int32_t count) {
        return lx::PeakValue(samples, count);
    }
    // Exposure found, or 0 when an acquisition failed.
    std::int32_t AutoExposure(std::int32_t percentage);
    // True when the device acknowledged the write. Reads and changes no
    // sensor state, so it also serves before any sensor object exists.
    static bool WriteCoefficients(Link& link, const double* a, std::int32_t count);
    // True when the device acknowledged; false too for a mode other than 0 or 1.
    bool SetShutter(std::int32_t mode);

    const std::uint16_t* Spectrum() const { return spectrum_; }
    std::int32_t Exposure() const { return exposure_; }

private:
    Link& link_;
    DeviceInfo info_;
    double coefficients_[4] = {};
    bool coefficientsKnown_ = false;
    std::uint16_t spectrum_[SPECTRUM_CAPACITY] = {};
    std::int32_t exposure_ = 0;
    bool exposureKnown_ = true;  // false after an exposure command went unconfirmed
};

}  // namespace lx5
