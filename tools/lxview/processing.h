// What happens to each scan between the sensor and the page: averaging,
// boxcar, dark, reference and the chosen mode, saturation and peaks, with
// lxcapture's processing steps over the lxspectra core. One Processor per
// sensor, used by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <memory>

#include "lxcapture/options.h"
#include "station/lxview_names.h"
#include "lxspectra.h"

namespace lxview {

// The same modes, named as lxcapture names them: "counts", "transmittance",
// "absorbance", "reflectance".
using Mode = lxcapture::Mode;
using lxcapture::ModeName;
// False when `name` is none of those.
bool ModeFromName(const std::string& name, Mode& mode);

// What the user chose for one sensor.
struct Settings {
    int exposure = 50;  // device units (ms)
    int average = 1;    // scans averaged into each shown spectrum, 1..kMaxAverage
    int boxcar = 0;     // half-width of the smoothing window, 0..kMaxBoxcar
    Mode mode = Mode::Counts;
    bool paused = false;
};

constexpr int kMaxAverage = 1000;
constexpr int kMaxBoxcar = 100;
constexpr int kMaxPeaks = 8;

// One spectrum as shown.
struct Processed {
    int exposure = 0;
    int scans = 0;           // raw scans averaged into it
    bool saturated = false;  // any of those scans had a sample at full scale
    bool darkSubtracted = false;
    bool darkExposureDiffers = false;
    Mode mode = Mode::Counts;
    std::vector<double> values;  // one per pixel
    std::vector<double> counts;  // averaged and smoothed counts, before dark and reference
    std::vector<LXSPeak> peaks;  // the strongest, in order of position
};

class Processor {
public:
    // The pixel count and calibration of the sensor; clears averages, dark
    // and reference (they belong to another sensor or calibration).
    void SetSensor(int pixels, const double coefficients[4]);
    int pixels() const { return pixels_; }
    const std::vector<double>& wavelengths() const { return wavelengths_; }

    // Adds one raw scan of pixels() samples taken at `exposure`. Returns true
    // when it completes a spectrum (every settings.average scans), written to
    // `out`. A change of exposure, averaging or boxcar since the last scan
    // starts the average anew.
    bool Add(const std::uint16_t* samples, int exposure, const Settings& settings, Processed& out);

    // Forgets the scans gathered so far.
    void Restart() { average_.reset(); }

    // Dark and reference: averaged, smoothed counts as Processed::counts.
    void SetDark(const std::vector<double>& counts, int exposure);
    void ClearDark() { dark_.values.clear(); }
    bool hasDark() const { return !dark_.values.empty(); }
    void SetReference(const std::vector<double>& counts);
    void ClearReference() { reference_.values.clear(); }
    bool hasReference() const { return !reference_.values.empty(); }

private:
    int pixels_ = 0;
    std::vector<double> wavelengths_;
    std::unique_ptr<lxcapture::ScanAverage> average_;
    int lastExposure_ = -1;
    int lastAverage_ = 0;
    lxcapture::StoredSpectrum dark_;
    lxcapture::StoredSpectrum reference_;
};

}  // namespace lxview
