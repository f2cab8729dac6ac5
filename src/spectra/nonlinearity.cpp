#include <cmath>
#include <limits>

#include "spectra/spectra.h"

namespace lxspectra {

std::size_t Nonlinearity(const double* c, std::size_t terms, const double* counts, double* out, std::size_t n) {
    std::size_t missing = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double x = counts[k];
        double factor = c[terms - 1];
        for (std::size_t j = terms - 1; j-- > 0;) factor = factor * x + c[j];
        const double corrected = x / factor;
        // Positive tests, so that a NaN factor or count lands in the rule.
        const bool usable = factor > LXS_NONLINEARITY_MIN_FACTOR && std::isfinite(corrected);
        out[k] = usable ? corrected : std::numeric_limits<double>::quiet_NaN();
        missing += !usable;
    }
    return missing;
}

}  // namespace lxspectra
