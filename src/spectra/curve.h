// A spectrum as the straight lines through its pixels: values over an axis
// that runs strictly one way (a wavelength axis rises along the pixels, a
// wavenumber axis falls). Interpolation, resampling and band integrals all
// read spectra through it, so they agree on what lies between two pixels.
#pragma once

#include <cstddef>

namespace lxspectra {

class Curve {
public:
    // True when `axis` is finite and strictly rising or strictly falling
    // (any axis of 0 or 1 finite points is).
    static bool Monotonic(const double* axis, std::size_t n);

    // `axis` must be Monotonic; both buffers hold n values and outlive the
    // curve.
    Curve(const double* axis, const double* values, std::size_t n);

    // Whether x lies within the axis's range, ends included (false for NaN).
    bool Covers(double x) const;

    // The value at x: exactly a pixel's value at its axis position, linear
    // between two pixels, NaN where x is not covered.
    double At(double x) const;

    // The integral from lo to hi (lo <= hi, both covered) of the straight
    // lines through the pixels, with the axis running upwards.
    double Integral(double lo, double hi) const;

private:
    // The axis and the values in rising order of the axis.
    double X(std::size_t i) const { return axis_[rising_ ? i : n_ - 1 - i]; }
    double Y(std::size_t i) const { return values_[rising_ ? i : n_ - 1 - i]; }
    // The last i (in rising order) with X(i) <= x, for a covered x.
    std::size_t Below(double x) const;
    // The value at x in [X(i), X(i + 1)].
    double Between(std::size_t i, double x) const;

    const double* axis_;
    const double* values_;
    std::size_t n_;
    bool rising_;
};

}  // namespace lxspectra
