// What happens to each spectrum between the acquisition layer (which
// averages the scans) and the page: boxcar, dark, reference and the chosen
// mode, and peaks, with the layer's processing steps. One Processor per
// sensor, used by one thread.
#pragma once

#include <string>
#include <vector>

#include "lxspectra.h"
#include "station/model.h"
#include "station/processing.h"

namespace lxview {

// The layer's modes and their names: "counts", "transmittance",
// "absorbance", "reflectance".
using Mode = lxstation::Mode;
using lxstation::ModeName;
// False when `name` is none of those.
bool ModeFromName(const std::string& name, Mode& mode);

// What the user chose for one sensor; it starts with the layer's defaults,
// and its limits are the model's (lxstation::LimitsOf).
struct Settings {
    int exposure = lxstation::RangeOf(lxstation::Model::Lx5, lxstation::Setting::Exposure).initial;  // ms
    int average = lxstation::RangeOf(lxstation::Model::Lx5, lxstation::Setting::Average).initial;    // scans
    int boxcar = lxstation::RangeOf(lxstation::Model::Lx5, lxstation::Setting::Boxcar).initial;      // half-width
    Mode mode = Mode::Counts;
    bool paused = false;
};

// One spectrum as the layer delivers it, in counts.
struct Scans {
    std::vector<double> mean;  // the mean of the scans, one per pixel
    int scans = 0;             // scans averaged into it
    bool saturated = false;    // any of them had a sample at the device's full scale
};

// One spectrum as shown.
struct Processed {
    int exposure = 0;
    int scans = 0;           // scans averaged into it
    int boxcar = 0;          // the half-width it was smoothed with
    bool saturated = false;  // any of those scans had a sample at full scale
    bool darkSubtracted = false;
    std::string dark;       // the dark subtracted, as files name it (lxstation::StoredLabel); empty: none
    std::string reference;  // the reference divided by; empty: none
    bool darkExposureDiffers = false;
    Mode mode = Mode::Counts;
    std::vector<double> values;  // one per pixel
    std::vector<double> counts;  // averaged and smoothed counts, before dark and reference
    std::vector<LXSPeak> peaks;  // the layer's peaks of `values`, pixels counted from 1
};

class Processor {
public:
    // The pixel count, calibration and model of the sensor; clears dark and
    // reference (they belong to another sensor or calibration). The
    // wavelength axis is the layer's.
    void SetSensor(int pixels, const double coefficients[4], lxstation::Model model);
    int pixels() const { return pixels_; }
    const std::vector<double>& wavelengths() const { return wavelengths_; }

    // The spectrum shown from `scans` (pixels() values) taken at `exposure`,
    // with the boxcar, dark, reference and mode of `settings`; false when
    // `scans` does not have pixels() values.
    bool Make(const Scans& scans, int exposure, const Settings& settings, Processed& out) const;

    // Dark and reference: averaged, smoothed counts as Processed::counts,
    // taken at `exposure` from `scans` scans smoothed with `boxcar`, now.
    void SetDark(const std::vector<double>& counts, int exposure, int scans = 1, int boxcar = 0,
                 bool saturated = false);
    void ClearDark() { dark_ = {}; }
    bool hasDark() const { return !dark_.values.empty(); }
    void SetReference(const std::vector<double>& counts, int exposure = 0, int scans = 1, int boxcar = 0,
                      bool saturated = false);
    void ClearReference() { reference_ = {}; }
    bool hasReference() const { return !reference_.values.empty(); }
    // One read from a file by the layer (already checked to be this
    // sensor's); false when it has another pixel count.
    bool SetStored(bool dark, const lxstation::StoredSpectrum& stored);
    // What is held, as the layer keeps it (empty values: none).
    const lxstation::StoredSpectrum& dark() const { return dark_; }
    const lxstation::StoredSpectrum& reference() const { return reference_; }

private:
    int pixels_ = 0;
    lxstation::Model model_ = lxstation::Model::Lx5;
    std::vector<double> wavelengths_;
    lxstation::StoredSpectrum dark_;
    lxstation::StoredSpectrum reference_;
};

}  // namespace lxview
