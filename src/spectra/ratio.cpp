#include <cmath>

#include "spectra/spectra.h"

namespace lxspectra {
namespace {

// 10^-LXS_ABSORBANCE_MAX: below this fraction of the reference the light is
// taken as gone.
constexpr double kTransmittanceFloor = 1e-6;

}  // namespace

void SubtractDark(const double* sample, const double* dark, double* out, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) out[k] = sample[k] - dark[k];
}

std::size_t Ratio(int mode, const double* sample, const double* dark, const double* reference, double* out,
                  std::size_t n) {
    const bool absorbance = mode == LXS_ABSORBANCE;
    std::size_t ruled = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double d = dark != nullptr ? dark[k] : 0.0;
        const double light = reference[k] - d;
        const double t = (sample[k] - d) / light;
        const double percent = 100.0 * t;
        // Written with positive tests so that NaN anywhere lands in the rule.
        if (!(light > 0.0) || !std::isfinite(light) || !std::isfinite(percent)) {
            out[k] = absorbance ? LXS_ABSORBANCE_MAX : 0.0;
            ++ruled;
        } else if (!absorbance) {
            out[k] = percent;
        } else if (t > kTransmittanceFloor) {
            out[k] = -std::log10(t);
        } else {
            out[k] = LXS_ABSORBANCE_MAX;
            ++ruled;
        }
    }
    return ruled;
}

}  // namespace lxspectra
