#include <cmath>
#include <limits>

#include "spectra/curve.h"
#include "spectra/spectra.h"

namespace lxspectra {

std::size_t Bands(const double* axis, const double* values, std::size_t count, const LXSBand* bands,
                  std::size_t bandCount, double* integrals, double* means) {
    const Curve curve(axis, values, count);
    std::size_t missing = 0;
    for (std::size_t b = 0; b < bandCount; ++b) {
        const double lo = std::fmin(bands[b].start, bands[b].stop);
        const double hi = std::fmax(bands[b].start, bands[b].stop);
        double integral = std::numeric_limits<double>::quiet_NaN(), mean = integral;
        // fmin and fmax pass over one NaN end: test both ends as given.
        if (curve.Covers(bands[b].start) && curve.Covers(bands[b].stop)) {
            integral = curve.Integral(lo, hi);
            mean = lo == hi ? curve.At(lo) : integral / (hi - lo);
            // A missing value at the band's only point, or one inside it.
            if (std::isnan(mean)) integral = mean;
        }
        if (std::isnan(integral)) mean = integral;
        missing += std::isnan(integral);
        if (integrals != nullptr) integrals[b] = integral;
        if (means != nullptr) means[b] = mean;
    }
    return missing;
}

}  // namespace lxspectra
