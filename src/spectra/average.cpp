#include "spectra/spectra.h"

namespace lxspectra {

std::int32_t AverageAdd(double* mean, const std::uint16_t* samples, std::size_t n, std::int32_t scans) {
    if (scans == 0) {
        for (std::size_t k = 0; k < n; ++k) mean[k] = samples[k];
        return 1;
    }
    // mean + (x - mean) / N, with the division done once: a convex
    // combination of the old mean and the sample, so it stays between them.
    const double weight = 1.0 / (static_cast<double>(scans) + 1.0);
    for (std::size_t k = 0; k < n; ++k) mean[k] += (samples[k] - mean[k]) * weight;
    return scans + 1;
}

}  // namespace lxspectra
