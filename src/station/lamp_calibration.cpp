#include "station/lamp_calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/file_text.h"
#include "spectra/spectra.h"
#include "station/capture.h"
#include "station/station.h"

namespace lxstation {
namespace {

using lxspectra::LampLine;
using lxspectra::LampLineList;

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    const auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    return *middle;
}

double AxisAt(const std::array<double, 4>& a, double pixel) {
    return ((a[0] * pixel + a[1]) * pixel + a[2]) * pixel + a[3];
}

double Slope(const std::array<double, 4>& a, double pixel) { return (3.0 * a[0] * pixel + 2.0 * a[1]) * pixel + a[2]; }

std::string Nm(double nm, int decimals = 3) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, nm);
    return text;
}

// The line whose highest sample is index k, over `baseline`: its centre as
// an offset from k within -0.5..0.5, its height and its width. The vertex
// of the Gaussian through samples k-1, k, k+1 (its curvature gives the
// width); when one of them is not above the baseline, the parabola's
// vertex and the width where the line falls to half its height.
struct Top {
    double offset = 0.0;
    double height = 0.0;
    double fwhmPixels = 0.0;
};

Top TopOf(const std::vector<double>& v, std::size_t k, double baseline) {
    const double l = v[k - 1] - baseline, c = v[k] - baseline, r = v[k + 1] - baseline;
    Top top;
    top.height = c;
    if (l > 0.0 && c > 0.0 && r > 0.0) {
        const double ll = std::log(l), lc = std::log(c), lr = std::log(r);
        const double curve = ll - 2.0 * lc + lr;
        if (curve < 0.0) {
            top.offset = std::clamp(0.5 * (ll - lr) / curve, -0.5, 0.5);
            top.height = std::exp(lc - 0.25 * top.offset * (ll - lr));
            top.fwhmPixels = 2.3548200450309493 * std::sqrt(-1.0 / curve);
        }
    } else {
        const double curve = l - 2.0 * c + r;
        if (curve < 0.0) top.offset = std::clamp(0.5 * (l - r) / curve, -0.5, 0.5);
    }
    if (!std::isfinite(top.offset)) top.offset = 0.0;
    if (!std::isfinite(top.height)) top.height = c;
    if (!(top.fwhmPixels > 0.0) || !std::isfinite(top.fwhmPixels)) {
        // Where the values fall to half the height on either side.
        std::size_t left = k, right = k;
        while (left > 0 && v[left] - baseline > 0.5 * c) --left;
        while (right + 1 < v.size() && v[right] - baseline > 0.5 * c) ++right;
        top.fwhmPixels = std::max(1.0, static_cast<double>(right - left) - 1.0);
    }
    return top;
}

// The least-squares polynomial of degree 3 through (x, y), weighted by w, x pixels from 1
// of a sensor of `pixels` pixels, as a0..a3 of the pixel number. Solved in
// x scaled to -1..1 over the detector, where the equations are well
// conditioned; false when they are singular (lines on too few pixels).
bool FitCubic(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& w, int pixels,
              std::array<double, 4>& a) {
    const double c = 0.5 * (pixels + 1.0), h = std::max(0.5 * (pixels - 1.0), 1.0);
    double m[4][5] = {};
    double total = 0.0;
    for (const double weight : w) total += weight;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = (x[i] - c) / h;
        const double p[4] = {1.0, t, t * t, t * t * t};
        const double weight = w[i] / total;
        for (int r = 0; r < 4; ++r) {
            for (int col = 0; col < 4; ++col) m[r][col] += weight * p[r] * p[col];
            m[r][4] += weight * p[r] * y[i];
        }
    }
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
        if (!(std::fabs(m[pivot][col]) > 1e-12)) return false;
        if (pivot != col)
            for (int k = 0; k < 5; ++k) std::swap(m[col][k], m[pivot][k]);
        for (int r = 0; r < 4; ++r) {
            if (r == col) continue;
            const double f = m[r][col] / m[col][col];
            for (int k = col; k < 5; ++k) m[r][k] -= f * m[col][k];
        }
    }
    double b[4];
    for (int r = 0; r < 4; ++r) b[r] = m[r][4] / m[r][r];
    // t = u x + v; expand b0 + b1 t + b2 t^2 + b3 t^3 in powers of x.
    const double u = 1.0 / h, v = -c / h;
    a[0] = b[3] * u * u * u;
    a[1] = b[2] * u * u + 3.0 * b[3] * u * u * v;
    a[2] = b[1] * u + 2.0 * b[2] * u * v + 3.0 * b[3] * u * v * v;
    a[3] = b[0] + b[1] * v + b[2] * v * v + b[3] * v * v * v;
    for (const double k : a)
        if (!std::isfinite(k)) return false;
    return true;
}

// The listed line nearest `nm`: its index, or -1 when none is within `tolerance`.
int Nearest(const std::vector<LampLine>& lines, double nm, double tolerance) {
    const auto at = std::lower_bound(lines.begin(), lines.end(), nm,
                                     [](const LampLine& line, double value) { return line.nm < value; });
    int best = -1;
    double bestDistance = tolerance;
    for (auto it = at == lines.begin() ? at : at - 1; it != lines.end() && it <= at; ++it) {
        const double d = std::fabs(it->nm - nm);
        if (d <= bestDistance) {
            bestDistance = d;
            best = static_cast<int>(it - lines.begin());
        }
    }
    return best;
}

// A listed neighbour that pulls the peak of line `index` by more than a
// quarter of the residual bound (a line of the same shape `sigmaNm` wide,
// as bright as the list says, or as bright when it does not say): its
// wavelength, or 0 when there is none.
double BlendedWith(const std::vector<LampLine>& lines, std::size_t index, double sigmaNm, double maxResidualNm) {
    const LampLine& line = lines[index];
    double strongest = 0.0, with = 0.0;
    for (std::size_t j = 0; j < lines.size(); ++j) {
        if (j == index) continue;
        const double apart = lines[j].nm - line.nm;
        if (std::fabs(apart) > 8.0 * sigmaNm) continue;
        const double ratio =
            line.intensity > 0.0 && lines[j].intensity > 0.0 ? lines[j].intensity / line.intensity : 1.0;
        // Where a Gaussian of the neighbour tilts the top of this one.
        const double z = apart / sigmaNm;
        const double pull = ratio * std::fabs(apart) * std::exp(-0.5 * z * z);
        if (pull > 0.25 * maxResidualNm && pull > strongest) {
            strongest = pull;
            with = lines[j].nm;
        }
    }
    return with;
}

struct Match {
    std::size_t peak;
    std::size_t line;
    double distance;
};

// Each peak to its nearest listed line within `tolerance` of where `place`
// puts it; a line taken by two peaks goes to the nearer.
template <typename Place>
std::vector<Match> MatchPeaks(const std::vector<LampPeak>& peaks, const std::vector<LampLine>& lines, double tolerance,
                              Place place) {
    std::vector<Match> matches;
    for (std::size_t p = 0; p < peaks.size(); ++p) {
        const double nm = place(peaks[p].pixel);
        const int line = Nearest(lines, nm, tolerance);
        if (line >= 0) matches.push_back({p, static_cast<std::size_t>(line), std::fabs(lines[line].nm - nm)});
    }
    std::vector<Match> unique;
    for (const Match& m : matches) {
        bool nearest = true;
        for (const Match& other : matches)
            if (other.line == m.line &&
                (other.distance < m.distance || (other.distance == m.distance && other.peak < m.peak)))
                nearest = false;
        if (nearest) unique.push_back(m);
    }
    return unique;
}

// The shift and stretch of the present axis (nm' = alpha + beta nm) that
// brings the most unsaturated peaks within `tolerance` of a listed line:
// from every pairing within `search`, and every two such pairings.
void CoarseCorrection(const std::vector<LampPeak>& peaks, const std::vector<double>& placed,
                      const std::vector<LampLine>& lines, double search, double tolerance, double& alpha,
                      double& beta) {
    struct Pair {
        double at, listed;
    };
    std::vector<Pair> pairs;
    for (std::size_t p = 0; p < peaks.size(); ++p) {
        if (peaks[p].saturated) continue;
        for (const LampLine& line : lines)
            if (std::fabs(line.nm - placed[p]) <= search) pairs.push_back({placed[p], line.nm});
    }
    int bestCount = 0;
    double bestError = 0.0;
    alpha = 0.0;
    beta = 1.0;
    const auto consider = [&](double a, double b) {
        int count = 0;
        double error = 0.0;
        for (std::size_t p = 0; p < peaks.size(); ++p) {
            if (peaks[p].saturated) continue;
            const double nm = a + b * placed[p];
            const int line = Nearest(lines, nm, tolerance);
            if (line < 0) continue;
            ++count;
            error += (lines[line].nm - nm) * (lines[line].nm - nm);
        }
        if (count > bestCount || (count == bestCount && count > 0 && error < bestError)) {
            bestCount = count;
            bestError = error;
            alpha = a;
            beta = b;
        }
    };
    for (const Pair& one : pairs) consider(one.listed - one.at, 1.0);
    for (std::size_t i = 0; i < pairs.size(); ++i)
        for (std::size_t j = i + 1; j < pairs.size(); ++j) {
            const Pair& p = pairs[i];
            const Pair& q = pairs[j];
            if (q.at == p.at || q.listed == p.listed) continue;
            const double b = (q.listed - p.listed) / (q.at - p.at);
            // Both pairings within the window, so the stretch is bounded by it.
            if (!(b > 0.5 && b < 2.0)) continue;
            consider(p.listed - b * p.at, b);
        }
}

// When a fit is refused: the line without which the others fit best, and
// their RMS then; false when no line can be left out (too few remain).
bool Suspect(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& w, int pixels,
             double& nm, double& rmsWithout) {
    if (static_cast<int>(x.size()) <= LAMP_MIN_LINES) return false;
    bool found = false;
    for (std::size_t out = 0; out < x.size(); ++out) {
        std::vector<double> ox, oy, ow;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (i != out) {
                ox.push_back(x[i]);
                oy.push_back(y[i]);
                ow.push_back(w[i]);
            }
        std::array<double, 4> a{};
        if (!FitCubic(ox, oy, ow, pixels, a)) continue;
        double sum = 0.0;
        for (std::size_t i = 0; i < ox.size(); ++i) sum += (AxisAt(a, ox[i]) - oy[i]) * (AxisAt(a, ox[i]) - oy[i]);
        const double rms = std::sqrt(sum / ox.size());
        if (!found || rms < rmsWithout) {
            found = true;
            rmsWithout = rms;
            nm = y[out];
        }
    }
    return found;
}

}  // namespace

bool LoadLampLines(const std::string& lamp, LampLineList& out, std::string& error) {
    if (lamp.empty()) {
        error = "no lamp given (hg, ar, ne, several joined with commas, or a file of lines)";
        return false;
    }
    std::string builtInError;
    if (lxspectra::BuiltInLampLines(lamp, out, builtInError)) return true;
    std::string text;
    if (!lx::ReadFileText(lamp, text, error)) {
        error = "'" + lamp +
                "' is neither a built-in lamp (hg, ar, ne, or several joined with commas) nor a file "
                "of lines: " +
                error;
        return false;
    }
    return lxspectra::ParseLampLines(text, lamp, out, error);
}

std::vector<LampPeak> FindLampPeaks(const std::vector<double>& counts, const std::vector<bool>& saturated) {
    std::vector<LampPeak> found;
    const std::size_t n = counts.size();
    if (n < 3) return found;
    const double baseline = Median(counts);
    const double noise = lxspectra::Noise(counts.data(), n, 1);
    const double top = *std::max_element(counts.begin(), counts.end()) - baseline;
    const double prominence = std::max({8.0 * noise, 0.002 * top, 1.0});
    std::vector<LXSPeak> peaks(n);
    peaks.resize(std::min(n, lxspectra::Lines(counts.data(), nullptr, n, prominence, 0.0, peaks.data(), n)));
    for (const LXSPeak& p : peaks) {
        // The highest sample near the vertex (pixels count from 1).
        std::size_t k = static_cast<std::size_t>(std::clamp(std::lround(p.pixel - 1.0), 1L, static_cast<long>(n) - 2));
        if (counts[k - 1] > counts[k] && k > 1) --k;
        if (counts[k + 1] > counts[k] && k + 2 < n) ++k;
        const Top top = TopOf(counts, k, baseline);
        LampPeak peak;
        peak.pixel = static_cast<double>(k) + top.offset + 1.0;
        peak.height = top.height;
        peak.fwhmPixels = top.fwhmPixels;
        const long reach = std::max(2L, std::lround(std::ceil(top.fwhmPixels)));
        for (long i = static_cast<long>(k) - reach; i <= static_cast<long>(k) + reach; ++i)
            if (i >= 0 && i < static_cast<long>(saturated.size()) && saturated[static_cast<std::size_t>(i)])
                peak.saturated = true;
        found.push_back(peak);
    }
    return found;
}

LampFit FitLampLines(const std::vector<LampPeak>& peaks, int pixels, const std::array<double, 4>& current,
                     const LampLineList& list, const LampFitLimits& limits) {
    LampFit fit;
    fit.previous = current;
    fit.coefficients = current;
    fit.peaks = static_cast<int>(peaks.size());
    if (pixels < 2) {
        fit.reason = "the sensor has too few pixels for a calibration";
        return fit;
    }
    const double first = AxisAt(current, 1.0), last = AxisAt(current, pixels);
    const double low = std::min(first, last), high = std::max(first, last);
    for (const LampLine& line : list.lines)
        if (line.nm >= low && line.nm <= high) ++fit.listed;
    const double spacing = (high - low) / (pixels - 1);
    if (!(spacing > 0.0) || !std::isfinite(spacing)) {
        fit.reason = "the present calibration gives no wavelength range to start from";
        return fit;
    }

    // The lines near the sensor's range, and the peaks where the present
    // calibration places them.
    std::vector<LampLine> lines;
    for (const LampLine& line : list.lines)
        if (line.nm >= low - limits.searchNm && line.nm <= high + limits.searchNm) lines.push_back(line);
    std::vector<double> placed;
    for (const LampPeak& p : peaks) placed.push_back(AxisAt(current, p.pixel));

    double alpha = 0.0, beta = 1.0;
    const double coarse = LAMP_COARSE_PIXELS * spacing;
    CoarseCorrection(peaks, placed, lines, limits.searchNm, coarse, alpha, beta);
    std::vector<Match> matches =
        MatchPeaks(peaks, lines, coarse, [&](double pixel) { return alpha + beta * AxisAt(current, pixel); });

    const double fine = std::max(2.0 * limits.maxResidualNm, 0.5 * spacing);
    std::array<double, 4> a = current;
    bool fitted = false;
    std::vector<bool> usable;
    std::vector<double> blend;
    std::vector<double> x, y, w;  // the lines of the last fit
    for (int round = 0; round < 10; ++round) {
        // Saturated peaks and blends stay out of the fit.
        usable.assign(matches.size(), false);
        blend.assign(matches.size(), 0.0);
        x.clear();
        y.clear();
        w.clear();
        for (std::size_t i = 0; i < matches.size(); ++i) {
            const LampPeak& p = peaks[matches[i].peak];
            const double sigmaNm = std::max(p.fwhmPixels, 1.0) / 2.3548 * spacing;
            blend[i] = BlendedWith(lines, matches[i].line, sigmaNm, limits.maxResidualNm);
            usable[i] = !p.saturated && blend[i] == 0.0;
            if (!usable[i]) continue;
            x.push_back(p.pixel);
            y.push_back(lines[matches[i].line].nm);
            // A centre's variance goes as one over the line's counts (shot
            // noise): the bright lines weigh more.
            w.push_back(std::max(p.height, 1.0));
        }
        if (static_cast<int>(x.size()) < LAMP_MIN_LINES || !FitCubic(x, y, w, pixels, a)) {
            fitted = false;
            break;
        }
        fitted = true;
        std::vector<Match> next = MatchPeaks(peaks, lines, fine, [&](double pixel) { return AxisAt(a, pixel); });
        const auto same = [](const std::vector<Match>& p, const std::vector<Match>& q) {
            if (p.size() != q.size()) return false;
            for (std::size_t i = 0; i < p.size(); ++i)
                if (p[i].peak != q[i].peak || p[i].line != q[i].line) return false;
            return true;
        };
        if (same(next, matches) || round == 9) break;
        matches = std::move(next);
    }

    // The report: every matched line, on the fit (or on the present
    // calibration, corrected, when there is none).
    double sum = 0.0;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const LampPeak& p = peaks[matches[i].peak];
        LampLineFit line;
        line.listedNm = lines[matches[i].line].nm;
        line.pixel = p.pixel;
        line.height = p.height;
        line.fittedNm = fitted ? AxisAt(a, p.pixel) : alpha + beta * AxisAt(current, p.pixel);
        line.residualNm = line.fittedNm - line.listedNm;
        line.used = fitted && usable[i];
        if (p.saturated)
            line.note = "saturated";
        else if (blend[i] != 0.0)
            line.note = "blend with " + Nm(blend[i]) + " nm";
        if (line.used) {
            ++fit.used;
            sum += line.residualNm * line.residualNm;
            fit.worstNm = std::max(fit.worstNm, std::fabs(line.residualNm));
        }
        fit.lines.push_back(line);
    }
    std::sort(fit.lines.begin(), fit.lines.end(),
              [](const LampLineFit& l, const LampLineFit& r) { return l.pixel < r.pixel; });

    int saturated = 0, blends = 0;
    for (const LampLineFit& line : fit.lines) {
        saturated += line.note == "saturated";
        blends += line.note.rfind("blend", 0) == 0;
    }
    if (!fitted) {
        int usableCount = 0;
        for (std::size_t i = 0; i < matches.size(); ++i) usableCount += usable.empty() ? 0 : usable[i];
        fit.reason = "only " + std::to_string(usableCount) + " lines can be fitted (" + std::to_string(fit.peaks) +
                     " peaks found, " + std::to_string(matches.size()) + " matched to the " +
                     std::to_string(fit.listed) + " listed lines in the sensor's range, " + std::to_string(saturated) +
                     " saturated, " + std::to_string(blends) + " blends); a third-order fit needs at least " +
                     std::to_string(LAMP_MIN_LINES);
        return fit;
    }
    fit.coefficients = a;
    fit.rmsNm = std::sqrt(sum / fit.used);
    // What to look at when the fit is refused: the line that fits the
    // others worst is the likeliest to be wrong in the list or misread.
    std::string hint;
    double suspect = 0.0, rmsWithout = 0.0;
    if ((fit.worstNm > limits.maxResidualNm || fit.rmsNm > limits.maxRmsNm) &&
        Suspect(x, y, w, pixels, suspect, rmsWithout))
        hint = "; without the line at " + Nm(suspect) + " nm the RMS is " + Nm(rmsWithout) + " nm";
    for (const LampLineFit& line : fit.lines)
        if (line.used && std::fabs(line.residualNm) > limits.maxResidualNm) {
            fit.reason = "the line at " + Nm(line.listedNm) + " nm is " + Nm(std::fabs(line.residualNm)) +
                         " nm off the fit (bound " + Nm(limits.maxResidualNm, 2) + " nm)" + hint;
            return fit;
        }
    if (fit.rmsNm > limits.maxRmsNm) {
        const LampLineFit* furthest = nullptr;
        for (const LampLineFit& line : fit.lines)
            if (line.used && (furthest == nullptr || std::fabs(line.residualNm) > std::fabs(furthest->residualNm)))
                furthest = &line;
        fit.reason = "the RMS of the residuals is " + Nm(fit.rmsNm) + " nm (bound " + Nm(limits.maxRmsNm, 2) +
                     " nm); the line furthest off is " + Nm(furthest->listedNm) + " nm, by " +
                     Nm(std::fabs(furthest->residualNm)) + " nm" + hint;
        return fit;
    }
    // The axis must keep running one way over the whole detector.
    const double direction = Slope(a, 1.0);
    for (int i = 1; i <= pixels; ++i)
        if (!(Slope(a, i) * direction > 0.0)) {
            fit.reason = "the fitted axis turns back at pixel " + std::to_string(i) +
                         ": the lines do not cover enough of the detector";
            return fit;
        }
    fit.accepted = true;
    return fit;
}

LampFit FitLampSpectrum(const std::vector<double>& counts, const std::vector<bool>& saturated,
                        const std::array<double, 4>& current, const LampLineList& list, const LampFitLimits& limits) {
    return FitLampLines(FindLampPeaks(counts, saturated), static_cast<int>(counts.size()), current, list, limits);
}

bool CalibrateFromLamp(Station& station, const LampLineList& list, const LampFitLimits& limits, LampFit& fit,
                       CalibrationFile& file, Failure& why) {
    Spectrum spectrum;
    if (!station.Acquire(spectrum, why)) return false;
    const double full = station.FullScale();
    std::vector<bool> saturated(spectrum.counts.size(), false);
    for (std::size_t k = 0; k < saturated.size(); ++k)
        saturated[k] = spectrum.counts[k] >= full || (k < spectrum.raw.size() && spectrum.raw[k] >= full);
    fit = FitLampSpectrum(spectrum.counts, saturated, station.Coefficients(), list, limits);
    if (!station.CurrentCalibration(file, why)) return false;
    file.coefficients = fit.coefficients;
    return true;
}

std::string LampFitTable(const LampFit& fit) {
    std::string text = "   line nm      pixel   fitted nm  residual nm\n";
    char row[160];
    for (const LampLineFit& line : fit.lines) {
        std::snprintf(row, sizeof row, "%10.3f %10.3f %11.3f %+12.3f", line.listedNm, line.pixel, line.fittedNm,
                      line.residualNm);
        text += row;
        if (!line.used) text += "  " + (line.note.empty() ? std::string("not fitted") : line.note + ", not fitted");
        text += "\n";
    }
    if (fit.used > 0)
        std::snprintf(row, sizeof row, "RMS %.3f nm over %d lines, the largest residual %.3f nm", fit.rmsNm, fit.used,
                      fit.worstNm);
    else
        std::snprintf(row, sizeof row, "no fit (%d lines)", fit.used);
    text += row;
    text += "\n";
    return text;
}

}  // namespace lxstation
