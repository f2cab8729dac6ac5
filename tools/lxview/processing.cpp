#include "lxview/processing.h"

#include <algorithm>

namespace lxview {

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
    wavelengths_.assign(static_cast<std::size_t>(pixels_), 0.0);
    LXSWavelengths(coefficients, wavelengths_.data(), pixels_);
    ClearDark();
    ClearReference();
    Restart();
}

void Processor::SetDark(const std::vector<double>& counts, int exposure) {
    if (counts.size() != static_cast<std::size_t>(pixels_)) return;
    dark_.values = counts;
    dark_.exposure = exposure;
}

void Processor::SetReference(const std::vector<double>& counts) {
    if (counts.size() != static_cast<std::size_t>(pixels_)) return;
    reference_.values = counts;
}

bool Processor::Add(const std::uint16_t* samples, int exposure, const Settings& settings, Processed& out) {
    if (pixels_ == 0) return false;
    if (exposure != lastExposure_ || settings.average != lastAverage_) Restart();
    lastExposure_ = exposure;
    lastAverage_ = settings.average;

    if (!average_) average_ = std::make_unique<lxcapture::ScanAverage>(pixels_, 65535);
    average_->Add(samples);
    if (average_->scans() < std::max(1, settings.average)) return false;
    out.exposure = exposure;
    out.scans = average_->scans();
    out.saturated = average_->saturatedScans() > 0;
    const std::vector<double> mean = average_->mean();
    Restart();

    // A ratio needs a reference; without one the counts are shown.
    const int boxcar = std::clamp(settings.boxcar, 0, kMaxBoxcar);
    out.mode = hasReference() ? settings.mode : Mode::Counts;
    out.counts = lxcapture::Process(mean, boxcar, Mode::Counts, nullptr, nullptr).values;
    out.darkSubtracted = hasDark();
    out.darkExposureDiffers = hasDark() && dark_.exposure != exposure;
    if (out.mode == Mode::Counts && !hasDark()) {
        out.values = out.counts;
    } else {
        out.values = lxcapture::Process(mean, boxcar, out.mode, hasDark() ? &dark_ : nullptr,
                                        hasReference() ? &reference_ : nullptr)
                         .values;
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
