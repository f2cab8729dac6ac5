#include <algorithm>
#include <cmath>
#include <vector>

#include "spectra/spectra.h"

namespace lxspectra {
namespace {

// Vertex of the parabola through (-1, left), (0, centre), (1, right), for a
// centre above left and not below right: offset in -0.5..0.5 and height.
// Differences are halved first so that no intermediate overflows.
void Vertex(double left, double centre, double right, double& offset, double& height) {
    const double rise = 0.5 * centre - 0.5 * left;   // > 0
    const double fall = 0.5 * centre - 0.5 * right;  // >= 0
    offset = 0.0;
    if (rise + fall > 0.0) offset = std::clamp(0.5 * (rise - fall) / (rise + fall), -0.5, 0.5);
    if (!std::isfinite(offset)) offset = 0.0;
    // y(x) = centre + x (right - left) / 2 + x^2 (left - 2 centre + right) / 2
    // at the vertex: centre + offset * (right - left) / 4.
    height = centre + 0.5 * offset * (0.5 * right - 0.5 * left);
    if (!std::isfinite(height)) height = centre;
}

// Where the values, walking away from `peak` by `step` (+1 or -1), first
// fall to `half` or below: a fractional index into `at`, false when an end
// or a non-finite value comes first.
bool Crossing(const double* values, std::size_t n, std::size_t peak, int step, double half, double& at) {
    std::size_t inner = peak;
    for (;;) {
        if ((step < 0 && inner == 0) || (step > 0 && inner + 1 == n)) return false;
        const std::size_t outer = step < 0 ? inner - 1 : inner + 1;
        const double v = values[outer];
        if (!std::isfinite(v)) return false;
        if (v <= half) {
            const double above = 0.5 * values[inner] - 0.5 * half;  // > 0
            const double below = 0.5 * half - 0.5 * v;              // >= 0
            double f = above / (above + below);                     // fraction of the way out
            if (!std::isfinite(f)) f = 1.0;
            at = static_cast<double>(inner) + step * std::clamp(f, 0.0, 1.0);
            return true;
        }
        inner = outer;
    }
}

// The axis at a fractional index in 0..n-1; without an axis, pixels from 1.
double AxisAt(const double* axis, std::size_t n, double index) {
    if (axis == nullptr) return index + 1.0;
    const std::size_t k = std::min(static_cast<std::size_t>(index), n - 1);
    const double f = index - static_cast<double>(k);
    if (f <= 0.0 || k + 1 >= n) return axis[k];
    const double value = (1.0 - f) * axis[k] + f * axis[k + 1];
    return std::isfinite(value) ? value : axis[k];
}

// The peak at buffer index k; its `pixel` is the pixel number (from 1, as
// the calibration counts), the index plus one.
LXSPeak Measure(const double* values, const double* axis, std::size_t n, std::size_t k) {
    LXSPeak p{};
    double offset = 0.0;
    Vertex(values[k - 1], values[k], values[k + 1], offset, p.height);
    const double at = static_cast<double>(k) + offset;
    p.pixel = at + 1.0;
    p.wavelength = AxisAt(axis, n, at);
    if (!(p.height > 0.0)) return p;
    const double half = 0.5 * p.height;
    double left = 0.0, right = 0.0;
    const bool haveLeft = Crossing(values, n, k, -1, half, left);
    const bool haveRight = Crossing(values, n, k, +1, half, right);
    if (haveLeft && haveRight) {
        p.fwhmPixels = right - left;
        p.fwhm = std::fabs(AxisAt(axis, n, right) - AxisAt(axis, n, left));
    } else if (haveLeft || haveRight) {
        // Twice the half width that could be measured, scaled to the
        // wavelength axis by its slope around the peak.
        p.fwhmPixels = std::max(0.0, 2.0 * (haveLeft ? at - left : right - at));
        const double lo = AxisAt(axis, n, std::max(0.0, at - 0.5));
        const double hi = AxisAt(axis, n, std::min(static_cast<double>(n - 1), at + 0.5));
        p.fwhm = std::fabs(hi - lo) * p.fwhmPixels;
    }
    if (!std::isfinite(p.fwhm)) p.fwhm = 0.0;
    return p;
}

// A local maximum of the lines search: where, how far it stands above the
// higher of the two lowest points that part it from higher ground on either
// side (its prominence), and the half width of its line at half that rise.
struct Candidate {
    std::size_t index;
    double value;
    double prominence;
    double halfWidth;  // pixels
};

// The lowest value walking from `k` by `step` until a value above values[k]
// or the end (a non-finite value ends the walk like an end).
double Base(const double* values, std::size_t n, std::size_t k, int step) {
    double lowest = values[k];
    for (std::size_t i = k;;) {
        if ((step < 0 && i == 0) || (step > 0 && i + 1 == n)) break;
        i = step < 0 ? i - 1 : i + 1;
        const double v = values[i];
        if (!std::isfinite(v) || v > values[k]) break;
        lowest = std::min(lowest, v);
    }
    return lowest;
}

// Whether the maximum at `k` may stand `minProminence` (> 0) above the
// lowest point on either side before higher ground (what Base finds): not
// when one side meets higher ground, an end or a non-finite value before it
// has fallen that far. Both sides are walked in step, so that a maximum of
// the noise is told within a few samples, where Base walks on each side to
// the higher ground, however far (down the whole flank of a line).
bool MayRise(const double* values, std::size_t n, std::size_t k, double minProminence) {
    const double centre = values[k], level = centre - minProminence;
    std::size_t left = k, right = k;
    bool leftFallen = false, rightFallen = false;
    while (!leftFallen || !rightFallen) {
        if (!leftFallen) {
            if (left == 0) return false;
            const double v = values[--left];
            if (!std::isfinite(v) || v > centre) return false;
            leftFallen = v <= level;
        }
        if (!rightFallen) {
            if (right + 1 == n) return false;
            const double v = values[++right];
            if (!std::isfinite(v) || v > centre) return false;
            rightFallen = v <= level;
        }
    }
    return true;
}

// Pixels from `k` by `step` until the values fall to `level` (or the walk
// ends): the line's half width on that side.
double Reach(const double* values, std::size_t n, std::size_t k, int step, double level) {
    std::size_t i = k, walked = 0;
    while (!((step < 0 && i == 0) || (step > 0 && i + 1 == n))) {
        i = step < 0 ? i - 1 : i + 1;
        ++walked;
        if (!std::isfinite(values[i]) || values[i] <= level) break;
    }
    return static_cast<double>(walked);
}

double Median(std::vector<double>& v) {
    if (v.empty()) return 0.0;
    const auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    return *middle;
}

// Min-heap on height; among equal heights the rightmost is dropped first.
bool Stronger(const LXSPeak& a, const LXSPeak& b) {
    return a.height > b.height || (a.height == b.height && a.pixel < b.pixel);
}

}  // namespace

std::size_t Peaks(const double* values, const double* axis, std::size_t n, double minHeight, LXSPeak* out,
                  std::size_t capacity) {
    std::size_t found = 0, kept = 0;
    for (std::size_t k = 1; k + 1 < n; ++k) {
        const double left = values[k - 1], centre = values[k], right = values[k + 1];
        if (!(centre > left && centre >= right && centre >= minHeight)) continue;
        if (!std::isfinite(left) || !std::isfinite(centre) || !std::isfinite(right)) continue;
        ++found;
        if (capacity == 0) continue;
        const LXSPeak peak = Measure(values, axis, n, k);
        if (kept < capacity) {
            out[kept++] = peak;
            std::push_heap(out, out + kept, Stronger);
        } else if (Stronger(peak, out[0])) {
            std::pop_heap(out, out + kept, Stronger);
            out[kept - 1] = peak;
            std::push_heap(out, out + kept, Stronger);
        }
    }
    std::sort(out, out + kept, [](const LXSPeak& a, const LXSPeak& b) { return a.pixel < b.pixel; });
    return found;
}

double Noise(const double* values, std::size_t n, std::size_t lag) {
    if (lag == 0) lag = 1;
    std::vector<double> steps;
    steps.reserve(n > lag ? n - lag : 0);
    for (std::size_t k = 0; k + lag < n; ++k) {
        const double d = std::fabs(values[k + lag] - values[k]);
        if (std::isfinite(d)) steps.push_back(d);
    }
    // The difference of two independent samples of noise sigma has sigma
    // sqrt(2); the median of its magnitude is 0.6745 of that.
    const double noise = Median(steps) / (0.6744897501960817 * std::sqrt(2.0));
    return std::isfinite(noise) ? noise : 0.0;
}

std::size_t Lines(const double* values, const double* axis, std::size_t n, double minProminence, double minDistance,
                  LXSPeak* out, std::size_t capacity) {
    std::vector<Candidate> found;
    for (std::size_t k = 1; k + 1 < n; ++k) {
        const double left = values[k - 1], centre = values[k], right = values[k + 1];
        if (!(centre > left && centre >= right)) continue;
        if (!std::isfinite(left) || !std::isfinite(centre) || !std::isfinite(right)) continue;
        if (minProminence > 0.0 && !MayRise(values, n, k, minProminence)) continue;
        const double base = std::max(Base(values, n, k, -1), Base(values, n, k, +1));
        const double prominence = centre - base;
        if (!(prominence >= minProminence) || !(prominence > 0.0)) continue;
        const double level = centre - 0.5 * prominence;
        const double halfWidth = 0.5 * (Reach(values, n, k, -1, level) + Reach(values, n, k, +1, level));
        found.push_back({k, centre, prominence, halfWidth});
    }
    // One peak per line: the highest first, each dropping the lower maxima
    // within its reach (minDistance, or its width at half its rise, at least
    // one pixel), such as noise on a bright line or its shoulder.
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return a.value > b.value || (a.value == b.value && a.index < b.index);
    });
    std::vector<Candidate> kept;
    for (const Candidate& c : found) {
        bool separate = true;
        for (const Candidate& line : kept) {
            const double reach = minDistance > 0.0 ? minDistance : std::max(1.0, 2.0 * line.halfWidth);
            const double apart = std::fabs(static_cast<double>(c.index) - static_cast<double>(line.index));
            if (apart <= reach) {
                separate = false;
                break;
            }
        }
        if (separate) kept.push_back(c);
    }
    // The `capacity` most prominent, in the order of their position.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Candidate& a, const Candidate& b) { return a.prominence > b.prominence; });
    const std::size_t written = std::min(capacity, kept.size());
    std::sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(written),
              [](const Candidate& a, const Candidate& b) { return a.index < b.index; });
    for (std::size_t i = 0; i < written; ++i) out[i] = Measure(values, axis, n, kept[i].index);
    return kept.size();
}

}  // namespace lxspectra
