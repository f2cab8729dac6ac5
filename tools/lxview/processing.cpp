#include "lxview/processing.h"

#include <algorithm>
#include <array>

#include "station/capture.h"

namespace lxview {

bool ModeFromName(const std::string& name, Mode& mode) {
    for (Mode m : {Mode::Counts, Mode::Transmittance, Mode::Absorbance, Mode::Reflectance})
        if (name == ModeName(m)) {
            mode = m;
            return true;
        }
    return false;
}

void Processor::SetSensor(int pixels, const double coefficients[4], lxstation::Model model) {
    pixels_ = std::max(0, pixels);
    model_ = model;
    wavelengths_ =
        lxstation::Wavelengths({coefficients[0], coefficients[1], coefficients[2], coefficients[3]}, pixels_);
    ClearDark();
    ClearReference();
}

void Processor::SetDark(const std::vector<double>& counts, int exposure, int scans) {
    if (counts.size() != static_cast<std::size_t>(pixels_)) return;
    dark_.path = "taken " + lxstation::UtcTimestamp();
    dark_.values = counts;
    dark_.exposure = exposure;
    dark_.scans = scans;
}

void Processor::SetReference(const std::vector<double>& counts, int exposure, int scans) {
    if (counts.size() != static_cast<std::size_t>(pixels_)) return;
    reference_.path = "taken " + lxstation::UtcTimestamp();
    reference_.values = counts;
    reference_.exposure = exposure;
    reference_.scans = scans;
}

bool Processor::Make(const Scans& scans, int exposure, const Settings& settings, Processed& out) const {
    if (pixels_ == 0 || scans.mean.size() != static_cast<std::size_t>(pixels_)) return false;
    out.exposure = exposure;
    out.scans = scans.scans;
    out.saturated = scans.saturated;
    const std::vector<double>& mean = scans.mean;

    // A ratio needs a reference; without one the counts are shown.
    const int boxcar = std::max(settings.boxcar, 0);
    out.mode = hasReference() ? settings.mode : Mode::Counts;
    out.counts = lxstation::Process(mean, boxcar, Mode::Counts, nullptr, nullptr).values;
    out.darkSubtracted = hasDark();
    out.dark = hasDark() ? lxstation::StoredLabel(dark_, model_) : std::string();
    out.reference = out.mode != Mode::Counts ? lxstation::StoredLabel(reference_, model_) : std::string();
    out.darkExposureDiffers = hasDark() && dark_.exposure != exposure;
    if (out.mode == Mode::Counts && !hasDark()) {
        out.values = out.counts;
    } else {
        out.values = lxstation::Process(mean, boxcar, out.mode, hasDark() ? &dark_ : nullptr,
                                        hasReference() ? &reference_ : nullptr)
                         .values;
    }

    out.boxcar = boxcar;
    out.peaks = lxstation::FindPeaks(out.values, wavelengths_, boxcar);
    return true;
}

}  // namespace lxview
