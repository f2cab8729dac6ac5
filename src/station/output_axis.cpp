/*
 * Turns the axis, grid and band options into an OutputAxis, checks it on its own and against a
 * sensor's wavelengths, and presents each spectrum on it. The arithmetic is the lxspectra
 * library's: Converted maps the per-pixel wavelengths to the chosen axis, LXSGrid counts or fills
 * the grid points, LXSResample puts the values on the grid and LXSBands gives each band's integral
 * and mean. The parsers run first, CheckOutputAxis once, CheckAgainstSensor once the sensor's
 * wavelengths are known, then Present for each spectrum; a value that cannot be given is NaN.
 */
#include "station/output_axis.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lxspectra.h"
#include "station/csv_output.h"

namespace lxstation {
namespace {

// Wavelength, and any value not named, falls out of the switch to the library's wavelength axis.
int LibraryAxis(Axis axis) {
    switch (axis) {
        case Axis::Wavenumber:
            return LXS_AXIS_WAVENUMBER;
        case Axis::RamanShift:
            return LXS_AXIS_RAMAN_SHIFT;
        case Axis::Wavelength:
            break;
    }
    return LXS_AXIS_WAVELENGTH;
}

// A decimal number, the whole of `text`.
bool Number(const std::string& text, double& out) {
    // strtod itself would skip leading space and accept a '+', so " 5" and "+5" are refused here.
    // The whole text must be read ("500x" stops at 'x'), errno catches a value out of range, and
    // the finiteness test refuses the infinities and NaN strtod parses.
    if (text.empty() || text[0] == ' ' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// There is always at least one part: "500:700:0.5" gives three, "" gives one empty part, and a
// trailing colon gives an empty last part that Number refuses.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = text.find(':', from);
        // With no colon left, colon - from is huge and substr takes the rest of the text.
        parts.push_back(text.substr(from, colon - from));
        if (colon == std::string::npos) return parts;
        from = colon + 1;
    }
}

// One axis value per pixel, as many as there are wavelengths.
std::vector<double> Converted(const OutputAxis& output, const std::vector<double>& wavelengths) {
    std::vector<double> axis(wavelengths.size());
    LXSConvertAxis(LibraryAxis(output.axis), wavelengths.data(), output.laserNm, axis.data(),
                   static_cast<std::int32_t>(wavelengths.size()));
    return axis;
}

}  // namespace

const char* AxisName(Axis axis) {
    switch (axis) {
        case Axis::Wavenumber:
            return "wavenumber";
        case Axis::RamanShift:
            return "raman_shift";
        case Axis::Wavelength:
            break;
    }
    return "wavelength";
}

const char* AxisUnit(Axis axis) { return axis == Axis::Wavelength ? "nm" : "cm-1"; }

bool AxisNamed(const std::string& name, Axis& out) {
    for (const Axis axis : {Axis::Wavelength, Axis::Wavenumber, Axis::RamanShift})
        if (name == AxisName(axis)) {
            out = axis;
            return true;
        }
    // "raman" is taken as a second name of the Raman shift axis.
    if (name != "raman") return false;
    out = Axis::RamanShift;
    return true;
}

// `out` changes only when all three numbers read; whether the step leads anywhere is left to
// CheckOutputAxis.
bool ParseGrid(const std::string& text, OutputAxis& out, std::string& error) {
    const std::vector<std::string> parts = Split(text);
    double start = 0, stop = 0, step = 0;
    if (parts.size() != 3 || !Number(parts[0], start) || !Number(parts[1], stop) || !Number(parts[2], step)) {
        error = "--grid needs START:STOP:STEP, three numbers in the axis's units (500:700:0.5)";
        return false;
    }
    out.grid = true;
    out.start = start;
    out.stop = stop;
    out.step = step;
    return true;
}

bool ParseBand(const std::string& text, BandRequest& out, std::string& error) {
    const std::vector<std::string> parts = Split(text);
    BandRequest band;
    // Number is reached only with at least two parts; the exact count, two or three, is judged on
    // the next line. "500:600" is an integral, "500:600:mean" a mean, "500:600:sum" is refused.
    const bool ends = parts.size() >= 2 && Number(parts[0], band.start) && Number(parts[1], band.stop);
    const bool kind = parts.size() == 2 || (parts.size() == 3 && (parts[2] == "integral" || parts[2] == "mean"));
    if (!ends || !kind) {
        error = "--band needs START:STOP in the axis's units, optionally :integral (the default) or :mean (500:600)";
        return false;
    }
    band.mean = parts.size() == 3 && parts[2] == "mean";
    out = band;
    return true;
}

std::string CheckOutputAxis(const OutputAxis& output) {
    // Written as a negation so that a NaN laser wavelength is refused too.
    if (output.axis == Axis::RamanShift && !(output.laserNm > 0 && std::isfinite(output.laserNm)))
        return "the Raman shift needs the laser's wavelength in nm (--laser)";
    if (output.axis != Axis::RamanShift && output.laserNm != 0)
        return "a laser wavelength applies only to the Raman shift axis (--axis raman_shift)";
    if (output.grid) {
        // A null buffer asks LXSGrid only for the count; a negative count is reported as a step
        // that does not lead from start to stop.
        const std::int32_t points = LXSGrid(output.start, output.stop, output.step, nullptr, 0);
        if (points < 0) return "the grid needs a step other than 0 that leads from its start to its stop";
        if (points > MAX_GRID_POINTS)
            return "the grid has " + std::to_string(points) + " points, more than " + std::to_string(MAX_GRID_POINTS) +
                   ": take a larger step";
    }
    // Only finiteness is required; ends in either order are taken with min and max later.
    for (const BandRequest& band : output.bands)
        if (!std::isfinite(band.start) || !std::isfinite(band.stop)) return "a band needs finite ends";
    return {};
}

std::string CheckAgainstSensor(const OutputAxis& output, const std::vector<double>& wavelengths,
                               const std::string& sensor, std::string& warning) {
    warning.clear();
    // A per-pixel wavelength output with no bands has nothing that could lie outside the sensor's
    // range.
    if (output.PerPixelWavelength() && output.bands.empty()) return {};
    const std::vector<double> axis = Converted(output, wavelengths);
    // An axis that has non-finite values or does not run strictly one way gives no range to state,
    // so no check is made and no warning given.
    if (axis.size() < 2 || !std::all_of(axis.begin(), axis.end(), [](double x) { return std::isfinite(x); })) return {};
    const bool rising = axis.back() > axis.front();
    for (std::size_t i = 1; i < axis.size(); ++i)
        if (rising ? !(axis[i] > axis[i - 1]) : !(axis[i] < axis[i - 1])) return {};
    // The ends are taken by min and max, since a wavenumber axis falls where the wavelengths rise.
    const double lo = std::min(axis.front(), axis.back());
    const double hi = std::max(axis.front(), axis.back());
    const std::string unit = AxisUnit(output.axis);
    char range[160];
    std::snprintf(range, sizeof range, "the sensor's range, %.1f to %.1f %s on this %s", lo, hi, unit.c_str(),
                  sensor.c_str());
    const auto outside = [&](double x) { return x < lo || x > hi; };
    if (output.grid) {
        const std::string grid = "the grid " + NumberText(output.start) + ":" + NumberText(output.stop) + ":" +
                                 NumberText(output.step) + " " + unit;
        const std::vector<double> points = OutputPoints(output, wavelengths);
        // Some points outside gives a warning, all of them an error. On a sensor from 340 nm, grid
        // points 300, 301 ... 400 would leave the 40 from 300 to 339 missing: "40 of its 101
        // points".
        const auto missing = static_cast<std::size_t>(std::count_if(points.begin(), points.end(), outside));
        if (missing == points.size()) return grid + " lies wholly outside " + range;
        if (missing > 0)
            warning = grid + " reaches beyond " + range + ": " + std::to_string(missing) + " of its " +
                      std::to_string(points.size()) + " points have no value (empty)";
    }
    for (const BandRequest& band : output.bands) {
        const std::string name = "the band " + NumberText(band.start) + ":" + NumberText(band.stop) + " " + unit;
        const double from = std::min(band.start, band.stop), to = std::max(band.start, band.stop);
        if (to < lo || from > hi) return name + " lies wholly outside " + range;
        // Unlike a grid, a band only partly inside is refused, since its integral and mean would
        // be empty in every spectrum.
        if (outside(from) || outside(to))
            return name + " reaches beyond " + range + ": its integral and mean would be empty in every spectrum";
    }
    return {};
}

std::vector<double> OutputPoints(const OutputAxis& output, const std::vector<double>& wavelengths) {
    if (!output.grid) return Converted(output, wavelengths);
    // Asked twice, first for the count and then to fill; a count of 0 or less gives no points.
    const std::int32_t n = LXSGrid(output.start, output.stop, output.step, nullptr, 0);
    if (n <= 0) return {};
    std::vector<double> points(static_cast<std::size_t>(n));
    LXSGrid(output.start, output.stop, output.step, points.data(), n);
    return points;
}

void Present(const OutputAxis& output, const std::vector<double>& wavelengths, const std::vector<double>& values,
             std::vector<double>& shown, std::vector<double>& bands) {
    const std::vector<double> axis = Converted(output, wavelengths);
    // The shorter of axis and values, so the library reads past neither.
    const auto n = static_cast<std::int32_t>(std::min(axis.size(), values.size()));
    if (output.grid) {
        const std::int32_t points = LXSGrid(output.start, output.stop, output.step, nullptr, 0);
        // A negative count gives no points; the NaN fill leaves any point the resampling does not
        // set missing.
        shown.assign(static_cast<std::size_t>(std::max<std::int32_t>(points, 0)), std::nan(""));
        // An axis the library refuses (a calibration that does not rise)
        // leaves every point missing rather than a wrong value.
        LXSResample(axis.data(), values.data(), n, output.start, output.stop, output.step, shown.data(),
                    static_cast<std::int32_t>(shown.size()));
    } else {
        shown = values;
    }
    bands.assign(output.bands.size(), std::nan(""));
    for (std::size_t i = 0; i < output.bands.size(); ++i) {
        const LXSBand band{output.bands[i].start, output.bands[i].stop};
        double integral = std::nan(""), mean = std::nan("");
        // A band the library refuses stays NaN; otherwise the mean or the integral, as the request
        // asked.
        if (LXSBands(axis.data(), values.data(), n, &band, 1, &integral, &mean) >= 0)
            bands[i] = output.bands[i].mean ? mean : integral;
    }
}

// "wavelength_nm", "wavenumber_cm-1", "raman_shift_cm-1".
std::string AxisColumn(Axis axis) { return std::string(AxisName(axis)) + "_" + AxisUnit(axis); }

// For instance "mean_500-600_nm", or "integral_..." when the band asked for no mean.
std::string BandColumn(const BandRequest& band, Axis axis) {
    return std::string(band.mean ? "mean_" : "integral_") + NumberText(band.start) + "-" + NumberText(band.stop) + "_" +
           AxisUnit(axis);
}

std::string AxisTitle(Axis axis) {
    switch (axis) {
        case Axis::Wavenumber:
            return "Wavenumber (cm-1)";
        case Axis::RamanShift:
            return "Raman shift (cm-1)";
        case Axis::Wavelength:
            break;
    }
    return "Wavelength (nm)";
}

}  // namespace lxstation
