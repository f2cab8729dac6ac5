#include "lxview/processing.h"

#include <algorithm>

namespace lxview {

const char* ModeName(Mode mode) {
    switch (mode) {
        case Mode::Transmittance: return "transmittance";
        case Mode::Absorbance: return "absorbance";
        case Mode::Reflectance: return "reflectance";
        case Mode::Counts: break;
    }
    return "counts";
}

bool ModeFromName(const std::string& name, Mode& mode) {
    for (Mode m : {Mode::Counts, Mode::Transmittance, Mode::Absorbance, Mode::Reflectance})
        if (name == ModeName(m)) {
            mode = m;
            return true;
        }
    return false;
}

void Processor::SetSensor(int pixels, const double coefficients[4]) {
    pixels_ = std::max(0, pixels);
    const auto n = static_cast<std::size_t>(pixels_);
    wavelengths_.assign(n, 0.0);
    LXSWavelengths(coefficients, wavelengths_.data(), pixels_);
    mean_.assign(n, 0.0);
    smoothed_.assign(n, 0.0);
    dark_.clear();
    reference_.clear();
    Restart();
}

void Processor::SetDark(const std::vector<double>& counts, int exposure) {
    if (counts.size() != static_cast<std::size_t>(pixels_)) return;
    dark_ = counts;
    darkExposure_ = exposure;
}

void Processor::SetReference(const std::vector<double>& counts) {
    if (counts.size() != static_cast<std::size_t>(pixels_)) return;
    reference_ = counts;
}

bool Processor::Add(const std::uint16_t* samples, int exposure, const Settings& settings, Processed& out) {
    if (pixels_ == 0) return false;
    if (exposure != lastExposure_ || settings.average != lastAverage_) Restart();
    lastExposure_ = exposure;
    lastAverage_ = settings.average;

    if (LXSSaturation(samples, pixels_, 65535, 0) > 0) saturated_ = true;
    scans_ = LXSAverageAdd(mean_.data(), samples, pixels_, scans_);
    if (scans_ < std::max(1, settings.average)) return false;

    out.exposure = exposure;
    out.scans = scans_;
    out.saturated = saturated_;
    Restart();
    LXSBoxcar(mean_.data(), smoothed_.data(), pixels_, std::clamp(settings.boxcar, 0, kMaxBoxcar));
    out.counts = smoothed_;
    out.values.resize(smoothed_.size());
    out.darkSubtracted = hasDark();
    out.darkExposureDiffers = false;

    // A ratio needs a reference; without one the counts are shown.
    out.mode = hasReference() ? settings.mode : Mode::Counts;
    if (out.mode == Mode::Counts) {
        if (hasDark()) {
            out.darkExposureDiffers = LXSSubtractDark(smoothed_.data(), exposure, dark_.data(), darkExposure_,
                                                      out.values.data(), pixels_) == LXS_EXPOSURE_DIFFERS;
        } else {
            out.values = smoothed_;
        }
    } else {
        const int32_t ratio = out.mode == Mode::Absorbance      ? LXS_ABSORBANCE
                              : out.mode == Mode::Reflectance   ? LXS_REFLECTANCE
                                                                : LXS_TRANSMITTANCE;
        out.darkExposureDiffers = hasDark() && darkExposure_ != exposure;
        LXSRatio(ratio, smoothed_.data(), hasDark() ? dark_.data() : nullptr, reference_.data(), out.values.data(),
                 pixels_);
    }

    // Lines worth a label: at least a tenth of the highest value.
    double top = 0.0;
    for (double v : out.values) top = std::max(top, v);
    out.peaks.resize(kMaxPeaks);
    const int found = LXSPeaks(out.values.data(), wavelengths_.data(), pixels_, top > 0 ? top / 10 : 1e300,
                               out.peaks.data(), kMaxPeaks);
    out.peaks.resize(static_cast<std::size_t>(std::clamp(found, 0, kMaxPeaks)));
    return true;
}

}  // namespace lxview
