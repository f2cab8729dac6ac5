#include "spectra/curve.h"

#include <cmath>
#include <limits>

namespace lxspectra {

bool Curve::Monotonic(const double* axis, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        if (!std::isfinite(axis[k])) return false;
    if (n < 2) return true;
    const bool rising = axis[1] > axis[0];
    for (std::size_t k = 1; k < n; ++k)
        if (rising ? !(axis[k] > axis[k - 1]) : !(axis[k] < axis[k - 1])) return false;
    return true;
}

Curve::Curve(const double* axis, const double* values, std::size_t n)
    : axis_(axis), values_(values), n_(n), rising_(n < 2 || axis[1] > axis[0]) {}

bool Curve::Covers(double x) const { return n_ > 0 && x >= X(0) && x <= X(n_ - 1); }

std::size_t Curve::Below(double x) const {
    // X(lo) <= x < X(hi), with hi = n_ standing for beyond the end.
    std::size_t lo = 0, hi = n_;
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (X(mid) <= x)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

double Curve::Between(std::size_t i, double x) const {
    const double x0 = X(i);
    if (x == x0) return Y(i);
    const double x1 = X(i + 1);
    if (x == x1) return Y(i + 1);
    // A weighted mean of the two neighbours: it stays between them and
    // cannot overflow where their difference would.
    const double f = (x - x0) / (x1 - x0);
    return (1.0 - f) * Y(i) + f * Y(i + 1);
}

double Curve::At(double x) const {
    if (!Covers(x)) return std::numeric_limits<double>::quiet_NaN();
    const std::size_t i = Below(x);
    return i + 1 == n_ ? Y(i) : Between(i, x);
}

double Curve::Integral(double lo, double hi) const {
    if (lo == hi) return 0.0;
    const std::size_t first = Below(lo);  // X(first) <= lo < X(first + 1)
    const std::size_t last = Below(hi);   // X(last) <= hi
    const double atLo = Between(first, lo);
    if (last == first) return 0.5 * (atLo + Between(first, hi)) * (hi - lo);
    // From lo up to the first pixel inside, pixel to pixel, then from the
    // last pixel inside (at or below hi) on to hi.
    double sum = 0.5 * (atLo + Y(first + 1)) * (X(first + 1) - lo);
    for (std::size_t k = first + 1; k < last; ++k) sum += 0.5 * (Y(k) + Y(k + 1)) * (X(k + 1) - X(k));
    if (hi > X(last)) sum += 0.5 * (Y(last) + Between(last, hi)) * (hi - X(last));
    return sum;
}

}  // namespace lxspectra
