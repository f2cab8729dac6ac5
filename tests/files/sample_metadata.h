// The sensors the file writers' tests describe, shared by the unit tests
// (jcamp_test, spc_test) and the program that writes the samples the
// readers check (file_samples): each test adds what its case needs.
#pragma once

#include <array>
#include <chrono>
#include <limits>

#include "files/metadata.h"

namespace lxfilestest {

using lxfiles::AxisKind;
using lxfiles::Metadata;
using lxfiles::Spectrum;
using lxfiles::ValueKind;

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// The LX5 emulator's sensor: 512 pixels, 10 scans at exposure 100 (the
// protocol names no unit), taken 2024-05-01T12:34:56.125Z.
inline Metadata Lx5Sample() {
    Metadata m;
    m.model = "lx5";
    m.name = "LX5";
    m.serialNumber = "00012345";
    m.pixels = 512;
    m.calibration = {1.5e-9, -1.1e-4, 1.345, 338.6};
    m.exposure = 100;
    m.exposureUnit = "device units";
    m.scansPerSpectrum = 10;
    m.time = lxfiles::UtcTime(std::chrono::milliseconds(1714566896125));
    return m;
}

// An LX9: 2048 pixels, 4 scans at 50 ms, taken 2024-05-01T12:34:56Z, with
// `calibration`.
inline Metadata Lx9Sample(const std::array<double, 4>& calibration) {
    Metadata m;
    m.model = "lx9";
    m.name = "LX9";
    m.serialNumber = "A1B2C3";
    m.pixels = 2048;
    m.calibration = calibration;
    m.exposure = 50;
    m.exposureUnit = "ms";
    m.scansPerSpectrum = 4;
    m.time = lxfiles::UtcTime(std::chrono::seconds(1714566896));
    return m;
}

}  // namespace lxfilestest
