/*
 * Turns pixel numbers into wavelengths with a cubic, and wavelengths into the chosen axis, putting
 * NaN wherever a value cannot be formed and counting those.
 */
#include <cmath>
#include <limits>

#include "spectra/spectra.h"

namespace lxspectra {

void Wavelengths(const double a[4], double* out, std::size_t n) {
    const double a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    for (std::size_t k = 0; k < n; ++k) {
        // Pixels count from 1, so out[0] is a0 + a1 + a2 + a3, the cubic a0 i^3 + a1 i^2 + a2 i +
        // a3 taken at i = 1.
        const double i = static_cast<double>(k + 1);
        out[k] = ((a0 * i + a1) * i + a2) * i + a3;
    }
}

std::size_t ConvertAxis(int axis, const double* wavelengths, double laserNm, double* out, std::size_t n) {
    // nm to cm^-1: 1 cm = 1e7 nm.
    const double laser = axis == LXS_AXIS_RAMAN_SHIFT ? 1e7 / laserNm : 0.0;
    std::size_t missing = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double nm = wavelengths[k];
        double value = axis == LXS_AXIS_WAVELENGTH ? nm : axis == LXS_AXIS_WAVENUMBER ? 1e7 / nm : laser - 1e7 / nm;
        // A wavelength of a few 1e-301 nm would give an infinite wavenumber.
        if (!(nm > 0.0) || !std::isfinite(nm) || !std::isfinite(value)) {
            value = std::numeric_limits<double>::quiet_NaN();
            ++missing;
        }
        out[k] = value;
    }
    return missing;
}

}  // namespace lxspectra
