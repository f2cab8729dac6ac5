#include <algorithm>
#include <cmath>
#include <limits>

#include "spectra/spectra.h"

namespace lxspectra {
namespace {

constexpr double MISSING = std::numeric_limits<double>::quiet_NaN();

// The second radiation constant hc/k in nm K (h, c and k are exact in the SI).
constexpr double SECOND_RADIATION_CONSTANT = 1.438776877e7;

// ln of Planck's law per unit wavelength, less the constant ln(2hc^2):
// -5 ln(l) - ln(exp(x) - 1) with x = hc / (l k T). ln(exp(x) - 1) is taken
// in the form that stays finite where x is tiny (ln x + x/2) or large (x).
double LogPlanck(double nm, double kelvin) {
    const double logX = std::log(SECOND_RADIATION_CONSTANT) - std::log(nm) - std::log(kelvin);
    const double x = std::exp(logX);
    double logExp;
    if (x < 1e-6)
        logExp = logX + 0.5 * x;
    else if (x > 40.0)
        logExp = x;  // exp(-x) below 1e-17: lost against 1 anyway
    else
        logExp = std::log(std::expm1(x));
    return -5.0 * std::log(nm) - logExp;
}

}  // namespace

std::size_t Blackbody(double kelvin, const double* wavelengths, double* out, std::size_t n) {
    // Logarithms first, in `out`; then each against the largest.
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < n; ++k) {
        const double nm = wavelengths[k];
        out[k] = std::isfinite(nm) && nm > 0.0 ? LogPlanck(nm, kelvin) : MISSING;
        if (std::isfinite(out[k])) top = std::max(top, out[k]);
    }
    std::size_t missing = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // -inf (a radiance beyond any double's reach below the top) gives 0.
        out[k] = std::isfinite(top) && !std::isnan(out[k]) ? std::exp(out[k] - top) : MISSING;
        missing += std::isnan(out[k]);
    }
    return missing;
}

std::size_t Response(const double* lamp, const double* lampValues, double* out, std::size_t n) {
    double top = 0.0;
    for (std::size_t k = 0; k < n; ++k)
        if (std::isfinite(lamp[k])) top = std::max(top, lamp[k]);
    const double floor = LXS_RESPONSE_MIN_FRACTION * top;
    std::size_t missing = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double response = lamp[k] / lampValues[k];
        const bool usable = top > 0.0 && lamp[k] > floor && lampValues[k] > 0.0 && std::isfinite(lampValues[k]) &&
                            std::isfinite(response);
        out[k] = usable ? response : MISSING;
        missing += !usable;
    }
    return missing;
}

std::size_t ApplyResponse(const double* sample, const double* response, double* out, std::size_t n) {
    std::size_t missing = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double value = sample[k] / response[k];
        const bool usable = response[k] > 0.0 && std::isfinite(response[k]) && std::isfinite(value);
        out[k] = usable ? value : MISSING;
        missing += !usable;
    }
    return missing;
}

}  // namespace lxspectra
