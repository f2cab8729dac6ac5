#include "spectra/spectra.h"

namespace lxspectra {

void Wavelengths(const double a[4], double* out, std::size_t n) {
    const double a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    for (std::size_t k = 0; k < n; ++k) {
        const double i = static_cast<double>(k + 1);
        out[k] = ((a0 * i + a1) * i + a2) * i + a3;
    }
}

}  // namespace lxspectra
