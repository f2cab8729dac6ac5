#include "lxcapture/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "station/file_header.h"
#include "station/processing.h"

namespace lxcapture {
namespace {

constexpr double kWidth = 960, kHeight = 540;
constexpr double kLeft = 84, kRight = 28, kTop = 70, kBottom = 62;
constexpr double kPlotW = kWidth - kLeft - kRight, kPlotH = kHeight - kTop - kBottom;
// The caption: its first line's baseline, the lines' spacing and size. Each
// line more moves the plot down and makes the picture as much taller.
constexpr double kCaptionY = 52, kCaptionLine = 16, kCaptionSize = 13;
constexpr const char* kColours[] = {"#1f5fa8", "#d1495b", "#2e8b57", "#e08e0b",
                                    "#7b4fa0", "#00798c", "#8a5a44", "#555555"};
constexpr std::size_t kLegendLimit = 8;
constexpr std::size_t kPeakLabels = 5;  // as lxview labels its plot

std::string Escape(const std::string& text) { return lx::MarkupEscaped(text); }

std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// Maps data values to picture coordinates inside the plot area.
struct Axis {
    double low, high;  // data range
    double from, to;   // picture range
    double At(double v) const { return from + (v - low) / (high - low) * (to - from); }
};

// "3 spectra", "exposure 100 ms", "4 scans per spectrum", ...: the header
// every file carries and the corrections applied, as the caption's parts.
std::vector<std::string> CaptionParts(const Capture& c) {
    std::vector<std::string> parts = {std::to_string(c.spectraTaken) +
                                      (c.spectraTaken == 1 ? " spectrum" : " spectra")};
    for (std::string& part : lxstation::HeaderSummaryParts(c)) parts.push_back(std::move(part));
    return parts;
}

// Advance widths of DejaVu Sans (the first of the picture's fonts, and the
// widest of them) for the characters from ' ' to '~', in thousandths of the
// font size.
constexpr unsigned short kAdvance[95] = {
    318, 401, 460, 838, 636, 950, 780, 275, 390, 390, 500, 838, 318, 361,  318, 337, 636, 636, 636,
    636, 636, 636, 636, 636, 636, 636, 337, 337, 838, 838, 838, 531, 1000, 684, 686, 698, 770, 632,
    575, 775, 752, 295, 295, 656, 557, 863, 748, 787, 603, 787, 695, 635,  611, 732, 684, 989, 685,
    611, 685, 390, 337, 390, 838, 500, 500, 613, 635, 550, 635, 615, 352,  635, 634, 278, 278, 579,
    278, 974, 634, 612, 635, 635, 411, 521, 392, 634, 592, 818, 592, 592,  525, 636, 337, 636, 838};

}  // namespace

double TextWidth(const std::string& text, double size) {
    double units = 0;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte < 0x7f)
            units += kAdvance[byte - 0x20];
        else if ((byte & 0xc0) != 0x80)
            units += 1000;  // a character beyond ASCII (its first byte): a full em
    }
    return units * size / 1000;
}

std::vector<std::string> WrapParts(const std::vector<std::string>& parts, double width, double size) {
    std::vector<std::string> lines;
    std::string line;
    const auto fits = [&](const std::string& text) { return TextWidth(text, size) <= width; };
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const std::string piece = parts[p] + (p + 1 < parts.size() ? "," : "");
        if (line.empty() && fits(piece)) {
            line = piece;
            continue;
        }
        if (!line.empty() && fits(line + " " + piece)) {
            line += " " + piece;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        line.clear();
        // A part longer than a line (a long path): broken after a space or a
        // '/', else wherever the line is full.
        std::string rest = piece;
        while (!fits(rest)) {
            std::size_t end = 0;
            while (end < rest.size() && fits(rest.substr(0, end + 1))) ++end;
            while (end > 0 && end < rest.size() && (static_cast<unsigned char>(rest[end]) & 0xc0) == 0x80) --end;
            std::size_t cut = end;
            for (std::size_t i = end; i > end / 2; --i)
                if (rest[i - 1] == ' ' || rest[i - 1] == '/') {
                    cut = i;
                    break;
                }
            if (cut == 0) cut = 1;
            std::string head = rest.substr(0, cut);
            if (!head.empty() && head.back() == ' ') head.pop_back();
            lines.push_back(head);
            rest = rest.substr(cut);
        }
        line = rest;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

namespace {}  // namespace

Ticks NiceTicks(double low, double high, int target) {
    Ticks ticks;
    if (!(high > low) || target < 1) {
        ticks.values.push_back(low);
        return ticks;
    }
    const double raw = (high - low) / target;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * power;
    for (const double m : {1.0, 2.0, 5.0})
        if (m * power >= raw) {
            step = m * power;
            break;
        }
    ticks.step = step;
    // Tolerance for values that land on the ends up to rounding.
    const double slack = step * 1e-9;
    for (double k = std::ceil((low - slack) / step); k * step <= high + slack; k += 1) ticks.values.push_back(k * step);
    return ticks;
}

std::string TickLabel(double value, double step) {
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    // A tick computed as k*step may miss zero by a rounding error: no "-0".
    if (std::fabs(value) < step * 1e-6) value = 0;
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

namespace {

// Where everything goes: the x values of the samples and both axes' scales
// and ticks.
struct Layout {
    std::vector<std::string> caption;  // its lines
    double top = kTop;                 // the plot's frame, below the caption
    double height = kHeight;           // the picture's
    std::vector<double> xs;            // per sample: wavelength, or pixel number from 1
    bool byWavelength = false;
    std::string xTitle;  // of the axis the x values are on when byWavelength
    Ticks xTicks, yTicks;
    Axis xAxis{0, 1, 0, 1};
    Axis yAxis{0, 1, 0, 1};
};

Layout MakeLayout(const Capture& capture) {
    Layout l;
    l.caption = WrapParts(CaptionParts(capture), kPlotW, kCaptionSize);
    const double extra = kCaptionLine * static_cast<double>(std::max<std::size_t>(1, l.caption.size()) - 1);
    l.top = kTop + extra;
    l.height = kHeight + extra;
    const std::size_t pixels = capture.wavelengths.size();
    // x values: wavelengths when the calibration spans a range, else pixels.
    l.xs = capture.wavelengths;
    l.xTitle = capture.xTitle;
    l.byWavelength = !l.xs.empty();
    for (const double x : l.xs) l.byWavelength = l.byWavelength && std::isfinite(x);
    double xLow = 1, xHigh = std::max<double>(2, static_cast<double>(pixels));
    if (l.byWavelength) {
        const auto [lo, hi] = std::minmax_element(l.xs.begin(), l.xs.end());
        l.byWavelength = *hi > *lo;
        if (l.byWavelength) {
            xLow = *lo;
            xHigh = *hi;
        }
    }
    if (!l.byWavelength)
        for (std::size_t i = 0; i < l.xs.size(); ++i) l.xs[i] = static_cast<double>(i + 1);

    double yMax = 0;
    for (const auto& series : capture.series)
        for (const double v : series)
            if (std::isfinite(v)) yMax = std::max(yMax, v);
    // Headroom above the highest line for its label.
    // The axis ends on a tick.
    l.yTicks = NiceTicks(0, std::max(1.0, yMax * 1.08), 8);
    const double yTop = std::ceil(std::max(1.0, yMax * 1.08) / l.yTicks.step - 1e-9) * l.yTicks.step;
    if (l.yTicks.values.back() < yTop - l.yTicks.step * 1e-6) l.yTicks.values.push_back(yTop);
    l.xTicks = NiceTicks(xLow, xHigh, 10);

    l.xAxis = Axis{xLow, xHigh, kLeft, kLeft + kPlotW};
    l.yAxis = Axis{0, yTop, l.top + kPlotH, l.top};
    return l;
}

// The document's start, the plot's title and the caption: the settings and
// the corrections, wrapped to the plot's width.
void WriteHeading(std::ostream& out, const Capture& capture, const Layout& l) {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << l.height
        << "\" viewBox=\"0 0 " << kWidth << " " << l.height
        << "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n";
    out << "<title>" << Escape(DeviceLabel(capture)) << " spectrum</title>\n";
    out << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    out << "<defs><clipPath id=\"plot\"><rect x=\"" << Num(kLeft) << "\" y=\"" << Num(l.top) << "\" width=\""
        << Num(kPlotW) << "\" height=\"" << Num(kPlotH) << "\"/></clipPath></defs>\n";

    out << "<text x=\"" << Num(kLeft) << "\" y=\"30\" font-size=\"18\" font-weight=\"bold\" fill=\"#222\">"
        << Escape(DeviceLabel(capture)) << " (" << Escape(capture.model) << ")</text>\n";
    out << "<text class=\"caption\" x=\"" << Num(kLeft) << "\" y=\"" << Num(kCaptionY) << "\" font-size=\""
        << kCaptionSize << "\" fill=\"#555\">";
    for (std::size_t i = 0; i < l.caption.size(); ++i)
        out << "<tspan x=\"" << Num(kLeft) << "\" y=\"" << Num(kCaptionY + kCaptionLine * static_cast<double>(i))
            << "\">" << Escape(l.caption[i]) << "</tspan>";
    out << "</text>\n";
}

// Grid, tick marks and tick labels of both axes.
void WriteTicks(std::ostream& out, const Layout& l) {
    out << "<g stroke=\"#e4e4e4\" stroke-width=\"1\">\n";
    for (const double v : l.xTicks.values)
        out << "<line x1=\"" << Num(l.xAxis.At(v)) << "\" y1=\"" << Num(l.top) << "\" x2=\"" << Num(l.xAxis.At(v))
            << "\" y2=\"" << Num(l.top + kPlotH) << "\"/>\n";
    for (const double v : l.yTicks.values)
        out << "<line x1=\"" << Num(kLeft) << "\" y1=\"" << Num(l.yAxis.At(v)) << "\" x2=\"" << Num(kLeft + kPlotW)
            << "\" y2=\"" << Num(l.yAxis.At(v)) << "\"/>\n";
    out << "</g>\n";
    out << "<g stroke=\"#333\" stroke-width=\"1\">\n";
    for (const double v : l.xTicks.values)
        out << "<line x1=\"" << Num(l.xAxis.At(v)) << "\" y1=\"" << Num(l.top + kPlotH) << "\" x2=\""
            << Num(l.xAxis.At(v)) << "\" y2=\"" << Num(l.top + kPlotH + 5) << "\"/>\n";
    for (const double v : l.yTicks.values)
        out << "<line x1=\"" << Num(kLeft - 5) << "\" y1=\"" << Num(l.yAxis.At(v)) << "\" x2=\"" << Num(kLeft)
            << "\" y2=\"" << Num(l.yAxis.At(v)) << "\"/>\n";
    out << "</g>\n";
    out << "<g font-size=\"12\" fill=\"#333\">\n";
    for (const double v : l.xTicks.values)
        out << "<text class=\"xtick\" x=\"" << Num(l.xAxis.At(v)) << "\" y=\"" << Num(l.top + kPlotH + 20)
            << "\" text-anchor=\"middle\">" << TickLabel(v, l.xTicks.step) << "</text>\n";
    for (const double v : l.yTicks.values)
        out << "<text class=\"ytick\" x=\"" << Num(kLeft - 9) << "\" y=\"" << Num(l.yAxis.At(v))
            << "\" dy=\"0.35em\" text-anchor=\"end\">" << TickLabel(v, l.yTicks.step) << "</text>\n";
    out << "</g>\n";
}

// The axes' titles.
void WriteAxes(std::ostream& out, const Layout& l, const std::string& quantity) {
    out << "<text x=\"" << Num(kLeft + kPlotW / 2) << "\" y=\"" << Num(l.height - 16)
        << "\" font-size=\"14\" text-anchor=\"middle\" fill=\"#222\">"
        << (l.byWavelength ? l.xTitle : std::string("Pixel")) << "</text>\n";
    out << "<text transform=\"translate(22 " << Num(l.top + kPlotH / 2)
        << ") rotate(-90)\" font-size=\"14\" text-anchor=\"middle\" fill=\"#222\">" << quantity << "</text>\n";
}

// One line per spectrum, clipped to the plot area.
void WriteCurves(std::ostream& out, const Capture& capture, const Layout& l) {
    out << "<g clip-path=\"url(#plot)\" fill=\"none\" stroke-width=\"1.3\" stroke-linejoin=\"round\">\n";
    for (std::size_t s = 0; s < capture.series.size(); ++s) {
        const std::vector<double>& series = capture.series[s];
        out << "<polyline class=\"spectrum\" stroke=\"" << kColours[s % std::size(kColours)] << "\" points=\"";
        bool first = true;
        for (std::size_t i = 0; i < series.size() && i < l.xs.size(); ++i) {
            if (!std::isfinite(series[i])) continue;
            out << (first ? "" : " ") << Num(l.xAxis.At(l.xs[i])) << "," << Num(l.yAxis.At(series[i]));
            first = false;
        }
        out << "\"/>\n";
    }
    out << "</g>\n";
}

// The lines of the first spectrum, marked with their position: the layer's
// peaks (lxstation::FindPeaks, the finder of every front end, so that the
// plot, lxview and Python name the same lines), the highest few as lxview
// labels them. On an axis other than per-pixel wavelengths they are found
// on the values as shown, their positions in the axis's units.
void WriteLineLabels(std::ostream& out, const Capture& capture, const Layout& l) {
    if (capture.series.empty()) return;
    const std::vector<double>& first = capture.series.front();
    std::vector<LXSPeak> peaks =
        lxstation::FindPeaks(first, l.byWavelength ? l.xs : std::vector<double>(), capture.boxcar);
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const LXSPeak& a, const LXSPeak& b) { return a.height > b.height; });
    if (peaks.size() > kPeakLabels) peaks.resize(kPeakLabels);
    out << "<g font-size=\"11\" fill=\"#222\" text-anchor=\"middle\">\n";
    for (const LXSPeak& peak : peaks) {
        char label[48];
        if (l.byWavelength)
            std::snprintf(label, sizeof label, "%.1f %s", peak.wavelength,
                          l.xTitle.find("cm-1") != std::string::npos ? "cm-1" : "nm");
        else
            std::snprintf(label, sizeof label, "pixel %.1f", peak.pixel);
        const double x = l.byWavelength ? peak.wavelength : peak.pixel;
        out << "<text class=\"peak\" x=\"" << Num(l.xAxis.At(x)) << "\" y=\""
            << Num(std::max(l.top + 12, l.yAxis.At(peak.height) - 7)) << "\">" << label << "</text>\n";
    }
    out << "</g>\n";
}

// The plot's frame, drawn over the lines' ends.
void WriteFrame(std::ostream& out, const Layout& l) {
    out << "<rect class=\"frame\" x=\"" << Num(kLeft) << "\" y=\"" << Num(l.top) << "\" width=\"" << Num(kPlotW)
        << "\" height=\"" << Num(kPlotH) << "\" fill=\"none\" stroke=\"#333\" stroke-width=\"1\"/>\n";
}

// Which colour is which spectrum, for a few of them.
void WriteLegend(std::ostream& out, const Capture& capture, const Layout& l) {
    if (capture.series.size() <= 1 || capture.series.size() > kLegendLimit) return;
    const double x = kLeft + kPlotW - 110, y0 = l.top + 14;
    out << "<rect x=\"" << Num(x - 10) << "\" y=\"" << Num(l.top + 4) << "\" width=\"112\" height=\""
        << Num(capture.series.size() * 18.0 + 8) << "\" fill=\"#ffffff\" fill-opacity=\"0.85\" stroke=\"#ccc\"/>\n";
    for (std::size_t s = 0; s < capture.series.size(); ++s) {
        const double y = y0 + 18.0 * static_cast<double>(s);
        out << "<line x1=\"" << Num(x) << "\" y1=\"" << Num(y) << "\" x2=\"" << Num(x + 22) << "\" y2=\"" << Num(y)
            << "\" stroke=\"" << kColours[s % std::size(kColours)] << "\" stroke-width=\"2\"/>\n";
        out << "<text x=\"" << Num(x + 28) << "\" y=\"" << Num(y + 4) << "\" font-size=\"12\" fill=\"#333\">spectrum "
            << (s + 1) << "</text>\n";
    }
}

}  // namespace

void WriteSvg(std::ostream& out, const Capture& capture) {
    const Layout layout = MakeLayout(capture);
    WriteHeading(out, capture, layout);
    WriteTicks(out, layout);
    WriteAxes(out, layout, capture.axisTitle);
    WriteCurves(out, capture, layout);
    WriteLineLabels(out, capture, layout);
    WriteFrame(out, layout);
    WriteLegend(out, capture, layout);
    out << "</svg>\n";
}

}  // namespace lxcapture
