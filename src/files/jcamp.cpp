#include "files/jcamp.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lxspectra.h"

namespace lxfiles {

namespace {

constexpr std::size_t LINE_LIMIT = 80;
constexpr std::size_t MAX_POINTS = 10000000;
// Scaled values keep 9 significant digits, below 2^31 for readers that
// take them as 32-bit integers.
constexpr int SIGNIFICANT_DIGITS = 9;
// Values are written at fewer decimals when that moves none of them by
// more than this fraction of the step of SIGNIFICANT_DIGITS digits.
constexpr double WHOLE_TOLERANCE = 0.01;
// An axis is taken as equally spaced when no point is further than this
// fraction of a step from its place on the line through the ends.
constexpr double EVEN_TOLERANCE = 1e-6;

// The shortest text that reads back as the same double.
std::string Shortest(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// n * 10^-decimals written exactly in decimal: "123.456", "-0.0012", "42E3".
std::string ScaledDecimal(long long n, int decimals) {
    const bool negative = n < 0;
    std::string digits = std::to_string(negative ? -n : n);
    if (decimals < 0) return (negative ? "-" : "") + digits + "E" + std::to_string(-decimals);
    if (decimals > 0) {
        const auto d = static_cast<std::size_t>(decimals);
        if (digits.size() <= d) digits.insert(0, d + 1 - digits.size(), '0');
        digits.insert(digits.size() - d, 1, '.');
    }
    return (negative ? "-" : "") + digits;
}

// The ##YFACTOR of the values as a power of ten, 10^-decimals: the fewest
// decimals at which every finite value is whole, but no more than keep
// SIGNIFICANT_DIGITS digits of the largest.
int YDecimals(const std::vector<double>& values) {
    double largest = 0;
    for (double v : values) {
        if (std::isfinite(v)) largest = std::max(largest, std::fabs(v));
    }
    if (largest == 0) return 0;
    int exponent = static_cast<int>(std::floor(std::log10(largest)));
    int most = SIGNIFICANT_DIGITS - 1 - exponent;
    // log10 rounds: keep the largest scaled value below 10^9.
    if (std::round(largest * std::pow(10.0, most)) >= 1e9) --most;
    most = std::clamp(most, -300, 300);
    for (int d = std::min(0, most); d < most; ++d) {
        const double scale = std::pow(10.0, d);
        const double tolerance = WHOLE_TOLERANCE * std::pow(10.0, d - most);
        const bool whole = std::all_of(values.begin(), values.end(), [scale, tolerance](double v) {
            if (!std::isfinite(v)) return true;
            const double s = v * scale;
            return std::fabs(s - std::round(s)) <= tolerance;
        });
        if (whole) return d;
    }
    return most;
}

std::string FactorText(int decimals) {
    if (decimals == 0) return "1";
    return "1E" + std::to_string(-decimals);
}

// Decimals of the X check values: about 10 significant digits of the
// largest X, in fixed notation (exponents are no part of a data line).
int XDecimals(double first, double last) {
    const double largest = std::max(std::fabs(first), std::fabs(last));
    const int integerDigits = largest >= 1 ? static_cast<int>(std::floor(std::log10(largest))) + 1 : 1;
    return std::clamp(10 - integerDigits, 0, 9);
}

std::string FixedText(double value, int decimals) {
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

bool EvenlySpaced(const std::vector<double>& axis) {
    const std::size_t n = axis.size();
    if (n < 3) return true;
    const double step = (axis[n - 1] - axis[0]) / static_cast<double>(n - 1);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double expected = axis[0] + static_cast<double>(i) * step;
        if (std::fabs(axis[i] - expected) > EVEN_TOLERANCE * std::fabs(step)) return false;
    }
    return true;
}

std::string XUnits(AxisKind axis) { return axis == AxisKind::Wavelength ? "NANOMETERS" : "1/CM"; }

std::string YUnits(const Metadata& metadata) {
    std::string kind = ValueKindName(metadata.kind);
    std::transform(kind.begin(), kind.end(), kind.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    const std::string unit = ValueUnit(metadata);
    if (unit.empty() || unit == DefaultUnit(ValueKind::Counts) || unit == DefaultUnit(ValueKind::RelativeIrradiance))
        return kind;
    return kind + " (" + AsciiLine(unit) + ")";
}

// "2024/05/01 12:34:56.125 +0000"
std::string LongDate(UtcTime time) {
    std::string iso = IsoUtc(time, 3);  // 2024-05-01T12:34:56.125Z
    iso.pop_back();
    std::replace(iso.begin(), iso.end(), '-', '/');
    std::replace(iso.begin(), iso.end(), 'T', ' ');
    return iso + " +0000";
}

// The points written and their values.
struct Resampled {
    double first = 0;
    double last = 0;
    double step = 0;
    std::vector<double> values;
    bool resampled = false;
    // The span of the points that have values, when points without one were
    // left out at either end: the grid asked for and what was left out.
    std::string span;
};

bool Resample(const Spectrum& spectrum, const JcampOptions& options, Resampled& out, std::string& error) {
    const std::vector<double>& axis = spectrum.axis;
    const std::size_t n = axis.size();
    if (!options.grid && EvenlySpaced(axis)) {
        out.first = axis.front();
        out.last = axis.back();
        out.step = n > 1 ? (out.last - out.first) / static_cast<double>(n - 1) : 0;
        out.values = spectrum.values;
        return true;
    }
    Grid grid;
    if (options.grid) {
        grid = *options.grid;
    } else {
        grid.start = axis.front();
        grid.stop = axis.back();
        grid.step = (grid.stop - grid.start) / static_cast<double>(n - 1);
    }
    const int32_t points = LXSGrid(grid.start, grid.stop, grid.step, nullptr, 0);
    if (points < 0) {
        error = "the grid " + Shortest(grid.start) + ":" + Shortest(grid.stop) + ":" + Shortest(grid.step) +
                " is refused (a step of 0, leading away from the end, or not finite)";
        return false;
    }
    if (static_cast<std::size_t>(points) > MAX_POINTS) {
        error = "the grid has " + std::to_string(points) + " points, more than " + std::to_string(MAX_POINTS);
        return false;
    }
    std::vector<double> positions(static_cast<std::size_t>(points));
    LXSGrid(grid.start, grid.stop, grid.step, positions.data(), points);
    out.values.assign(positions.size(), 0.0);
    LXSResample(axis.data(), spectrum.values.data(), static_cast<int32_t>(n), grid.start, grid.stop, grid.step,
                out.values.data(), points);
    out.first = positions.front();
    out.last = positions.back();
    out.step = grid.step;
    out.resampled = true;
    return true;
}

// Leaves out the points without a value at either end: (X++(Y..Y)) places
// the values by counting from ##FIRSTX, and a reader that passes over a "?"
// without counting it would put every later value one step too early. The
// points kept are the same grid's, so they stay where they were.
void KeepTheSpanWithValues(Resampled& data) {
    const std::vector<double>& v = data.values;
    const auto finite = [](double x) { return std::isfinite(x); };
    const auto first = std::find_if(v.begin(), v.end(), finite);
    if (first == v.end()) return;  // no value at all: nothing to place
    const auto lo = static_cast<std::size_t>(first - v.begin());
    const auto hi = static_cast<std::size_t>(v.rend() - std::find_if(v.rbegin(), v.rend(), finite)) - 1;
    if (lo == 0 && hi + 1 == v.size()) return;
    const std::size_t n = v.size();
    const std::string grid = Shortest(data.first) + ":" + Shortest(data.last) + ":" + Shortest(data.step);
    const std::size_t left = n - (hi - lo + 1);
    data.span = "points " + std::to_string(lo + 1) + " to " + std::to_string(hi + 1) + " of " + grid + "; " +
                std::to_string(left) + " without a value left out";
    // The grid's own points: LXSGrid's start + i * step, its stop exactly.
    const auto point = [&](std::size_t i) {
        return i + 1 == n ? data.last : data.first + static_cast<double>(i) * data.step;
    };
    const double firstX = point(lo);
    const double lastX = point(hi);
    data.values.assign(v.begin() + static_cast<std::ptrdiff_t>(lo), v.begin() + static_cast<std::ptrdiff_t>(hi) + 1);
    data.first = firstX;
    data.last = lastX;
}

}  // namespace

bool JcampText(const Spectrum& spectrum, const Metadata& metadata, const JcampOptions& options, std::string& text,
               std::string& error) {
    if (!CheckSpectrum(spectrum, metadata, error)) return false;
    if (spectrum.values.size() > MAX_POINTS) {
        error = "the spectrum has more than " + std::to_string(MAX_POINTS) + " values";
        return false;
    }
    Resampled data;
    if (!Resample(spectrum, options, data, error)) return false;
    KeepTheSpanWithValues(data);

    const int decimals = YDecimals(data.values);
    const double scale = std::pow(10.0, decimals);
    std::vector<long long> scaled(data.values.size());
    bool anyFinite = false;
    long long lowest = 0;
    long long highest = 0;
    for (std::size_t i = 0; i < data.values.size(); ++i) {
        if (!std::isfinite(data.values[i])) continue;
        scaled[i] = std::llround(data.values[i] * scale);
        lowest = anyFinite ? std::min(lowest, scaled[i]) : scaled[i];
        highest = anyFinite ? std::max(highest, scaled[i]) : scaled[i];
        anyFinite = true;
    }
    // The value as written in a data line (Y / YFACTOR) and in the header.
    auto yData = [&](std::size_t i) {
        return std::isfinite(data.values[i]) ? std::to_string(scaled[i]) : std::string("?");
    };
    auto yHeader = [&](std::size_t i) {
        return std::isfinite(data.values[i]) ? ScaledDecimal(scaled[i], decimals) : std::string("?");
    };

    std::string out;
    // A value too long for one line goes on over the next lines, none of
    // which may then start with "##" (that would be a label).
    auto label = [&out](const char* name, const std::string& value) {
        std::string line = std::string("##") + name + "=" + value;
        while (line.size() > LINE_LIMIT) {
            std::size_t cut = LINE_LIMIT;
            while (cut > std::strlen(name) + 3 && line[cut] == '#' && line[cut + 1] == '#') --cut;
            out.append(line, 0, cut);
            out += "\r\n";
            line.erase(0, cut);
        }
        out += line;
        out += "\r\n";
    };
    label("TITLE", AsciiLine(Title(metadata)));
    label("JCAMP-DX", "5.01");
    label("DATA TYPE", metadata.axis == AxisKind::RamanShift ? "RAMAN SPECTRUM" : "UV/VIS SPECTRUM");
    label("DATA CLASS", "XYDATA");
    label("ORIGIN", AsciiLine(DeviceLabel(metadata).empty() ? SoftwareName() : DeviceLabel(metadata)));
    label("OWNER", AsciiLine(metadata.owner));
    label("LONGDATE", LongDate(metadata.time));
    label("SPECTROMETER/DATA SYSTEM", AsciiLine(metadata.model + " spectral sensor, " + SoftwareName()));
    label("$MODEL", AsciiLine(metadata.model));
    label("$NAME", AsciiLine(metadata.name));
    label("$SERIAL NUMBER", AsciiLine(metadata.serialNumber));
    label("$PIXELS", std::to_string(metadata.pixels));
    label("$EXPOSURE", Shortest(metadata.exposure));
    label("$EXPOSURE UNIT", AsciiLine(metadata.exposureUnit));
    label("$SCANS PER SPECTRUM", std::to_string(metadata.scansPerSpectrum));
    label("$BOXCAR", std::to_string(metadata.boxcar));
    label("$DARK", AsciiLine(metadata.dark));
    label("$REFERENCE", AsciiLine(metadata.reference));
    // nm at pixel i from 1: A0*i^3 + A1*i^2 + A2*i + A3.
    label("$CALIBRATION A0", Shortest(metadata.calibration[0]));
    label("$CALIBRATION A1", Shortest(metadata.calibration[1]));
    label("$CALIBRATION A2", Shortest(metadata.calibration[2]));
    label("$CALIBRATION A3", Shortest(metadata.calibration[3]));
    label("$TIME UTC", IsoUtc(metadata.time, 3));
    label("$AXIS", AxisName(metadata.axis));
    if (metadata.axis == AxisKind::RamanShift) label("$LASER WAVELENGTH NM", Shortest(metadata.laserWavelength));
    label("$VALUES", ValueKindName(metadata.kind));
    if (!metadata.comment.empty()) label("$COMMENT", AsciiLine(metadata.comment));
    if (!data.span.empty()) label("$GRID SPAN", data.span);
    if (data.resampled) {
        label("$RESAMPLED", "linear interpolation of " + std::to_string(spectrum.values.size()) + " points onto " +
                                std::to_string(data.values.size()) + " equally spaced ones");
    }
    label("XUNITS", XUnits(metadata.axis));
    label("YUNITS", YUnits(metadata));
    label("XFACTOR", "1");
    label("YFACTOR", FactorText(decimals));
    label("FIRSTX", Shortest(data.first));
    label("LASTX", Shortest(data.last));
    label("DELTAX", Shortest(data.step));
    label("NPOINTS", std::to_string(data.values.size()));
    label("FIRSTY", yHeader(0));
    if (anyFinite) {
        label("MINY", ScaledDecimal(lowest, decimals));
        label("MAXY", ScaledDecimal(highest, decimals));
    }
    label("XYDATA", "(X++(Y..Y))");

    // Each line: the X of its first value (the check value, in fixed
    // notation), then as many values as fit in LINE_LIMIT characters.
    const int xDecimals = XDecimals(data.first, data.last);
    std::string line;
    for (std::size_t i = 0; i < data.values.size(); ++i) {
        const std::string y = yData(i);
        if (!line.empty() && line.size() + 1 + y.size() > LINE_LIMIT) {
            out += line;
            out += "\r\n";
            line.clear();
        }
        if (line.empty()) line = FixedText(data.first + static_cast<double>(i) * data.step, xDecimals);
        line += ' ';
        line += y;
    }
    out += line;
    out += "\r\n";
    label("END", "");
    text = std::move(out);
    return true;
}

bool WriteJcamp(const std::string& path, const Spectrum& spectrum, const Metadata& metadata,
                const JcampOptions& options, std::string& error) {
    std::string text;
    if (!JcampText(spectrum, metadata, options, text, error)) return false;
    return ReplaceFile(path, text.data(), text.size(), error);
}

}  // namespace lxfiles
