#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "spectra/spectra.h"

namespace lxspectra {
namespace {

double SumOf(const double* in, std::size_t first, std::size_t last) {
    double sum = 0.0;
    for (std::size_t k = first; k <= last; ++k) sum += in[k];
    return sum;
}

// After `leaving` has been taken out of the running sum: is the sum still
// to be trusted? Not when it is not finite (a non-finite value in the
// window, or one that has just left), nor when the value that left dwarfs
// what remains, as its rounding error would stay behind.
bool Suspect(double sum, double leaving) {
    return !(std::fabs(sum) <= DBL_MAX) || std::fabs(leaving) > 1e8 * std::fabs(sum);
}

}  // namespace

// One running sum over the window [k - h, k + h], in three stretches: near
// the left edge the window grows by two samples per pixel, in the middle it
// slides, near the right edge it shrinks by two. Whenever the sum is suspect
// it is formed afresh over the window, so a bad sample spoils only the
// windows that hold it.
void Boxcar(const double* in, double* out, std::size_t n, std::size_t halfWidth) {
    if (n == 0) return;
    const std::size_t w = std::min(halfWidth, (n - 1) / 2);
    if (w == 0) {
        std::memcpy(out, in, n * sizeof(double));
        return;
    }
    double sum = in[0];
    for (std::size_t k = 0; k < w; ++k) {  // window [0, 2k]
        out[k] = k == 0 ? in[0] : sum / static_cast<double>(2 * k + 1);
        sum += in[2 * k + 1];
        sum += in[2 * k + 2];
    }
    const double scale = 1.0 / static_cast<double>(2 * w + 1);
    for (std::size_t k = w;; ++k) {  // window [k - w, k + w]
        out[k] = sum * scale;
        if (k + w + 1 == n) break;
        const double leaving = in[k - w];
        sum += in[k + w + 1];
        sum -= leaving;
        if (Suspect(sum, leaving)) sum = SumOf(in, k + 1 - w, k + 1 + w);
    }
    for (std::size_t k = n - w; k < n; ++k) {  // window [2k - n + 1, n - 1]
        const std::size_t first = 2 * k - n + 1;
        const double left1 = in[first - 2], left2 = in[first - 1];
        sum -= left1;
        sum -= left2;
        if (Suspect(sum, std::max(std::fabs(left1), std::fabs(left2)))) sum = SumOf(in, first, n - 1);
        out[k] = k + 1 == n ? in[k] : sum / static_cast<double>(2 * (n - 1 - k) + 1);
    }
}

}  // namespace lxspectra
