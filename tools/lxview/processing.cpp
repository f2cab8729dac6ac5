/*
 * Processor keeps one sensor's pixel count, model, wavelength axis and a stored dark and
 * reference. SetSensor must come first: it sets the pixel count that stored spectra and scans are
 * checked against, and it drops both stored spectra. Make then turns one set of averaged scans
 * into what the page shows: counts, values in the chosen mode, labels and peaks.
 */
#include "lxview/processing.h"

#include <algorithm>
#include <array>

#include "station/capture.h"

namespace lxview {

bool ModeFromName(const std::string& name, Mode& mode) {
    // An unknown name returns false and leaves `mode` unchanged.
    for (Mode m : {Mode::Counts, Mode::Transmittance, Mode::Absorbance, Mode::Reflectance})
        if (name == ModeName(m)) {
            mode = m;
            return true;
        }
    return false;
}

void Processor::SetSensor(int pixels, const double coefficients[4], lxstation::Model model) {
    // A negative count becomes 0, and Make then refuses every scan.
    pixels_ = std::max(0, pixels);
    model_ = model;
    wavelengths_ =
        lxstation::Wavelengths({coefficients[0], coefficients[1], coefficients[2], coefficients[3]}, pixels_);
    // A new sensor may have another pixel count, so the stored spectra are dropped.
    ClearDark();
    ClearReference();
}

namespace {

lxstation::StoredSpectrum Taken(const std::vector<double>& counts, int exposure, int scans, int boxcar,
                                bool saturated) {
    lxstation::StoredSpectrum stored;
    stored.date = lxstation::UtcTimestamp();
    stored.path = "taken " + stored.date;
    stored.values = counts;
    stored.exposure = exposure;
    stored.scans = scans;
    stored.boxcar = boxcar;
    stored.saturated = saturated;
    return stored;
}

}  // namespace

void Processor::SetDark(const std::vector<double>& counts, int exposure, int scans, int boxcar, bool saturated) {
    SetStored(true, Taken(counts, exposure, scans, boxcar, saturated));
}

void Processor::SetReference(const std::vector<double>& counts, int exposure, int scans, int boxcar, bool saturated) {
    SetStored(false, Taken(counts, exposure, scans, boxcar, saturated));
}

bool Processor::SetStored(bool dark, const lxstation::StoredSpectrum& stored) {
    // SetDark and SetReference ignore this result, so a capture of the wrong length leaves the
    // earlier one in place.
    if (stored.values.size() != static_cast<std::size_t>(pixels_)) return false;
    (dark ? dark_ : reference_) = stored;
    return true;
}

bool Processor::Make(const Scans& scans, int exposure, const Settings& settings, Processed& out) const {
    if (pixels_ == 0 || scans.mean.size() != static_cast<std::size_t>(pixels_)) return false;
    out.exposure = exposure;
    out.scans = scans.scans;
    out.saturated = scans.saturated;
    const std::vector<double>& mean = scans.mean;

    // A ratio needs a reference; without one the counts are shown.
    const int boxcar = std::max(settings.boxcar, 0);
    // Absorbance chosen without a reference is shown as Counts.
    out.mode = hasReference() ? settings.mode : Mode::Counts;
    // Smoothed counts without dark or reference, kept alongside the processed values.
    out.counts = lxstation::Process(mean, boxcar, Mode::Counts, nullptr, nullptr).values;
    out.darkSubtracted = hasDark();
    out.dark = hasDark() ? lxstation::StoredLabel(dark_, model_) : std::string();
    out.reference = out.mode != Mode::Counts ? lxstation::StoredLabel(reference_, model_) : std::string();
    // A dark taken at exposure 100 while scanning at 200 raises this flag.
    out.darkExposureDiffers = hasDark() && dark_.exposure != exposure;
    // Plain counts with no dark are exactly `out.counts`, so they are reused instead of processed
    // again.
    if (out.mode == Mode::Counts && !hasDark()) {
        out.values = out.counts;
    } else {
        out.values = lxstation::Process(mean, boxcar, out.mode, hasDark() ? &dark_ : nullptr,
                                        hasReference() ? &reference_ : nullptr)
                         .values;
    }

    // The width after clamping: a setting of -3 reports 0.
    out.boxcar = boxcar;
    // Peaks are found in the values shown, with the same boxcar.
    out.peaks = lxstation::FindPeaks(out.values, wavelengths_, boxcar);
    return true;
}

}  // namespace lxview
