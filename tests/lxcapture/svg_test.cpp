// The plot read back the way a person reads it: from the tick labels to the
// place of a line. If the axes and the drawn spectrum disagree, these fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "lxcapture/svg_plot.h"
#include "station/processing.h"

namespace {

using lxcapture::Capture;
using lxcapture::NiceTicks;
using lxcapture::TickLabel;

// A dark offset with Gaussian lines at the given pixel indices (from 0).
std::vector<double> Lines(std::size_t pixels, const std::vector<std::pair<double, double>>& centreHeight,
                          double sigma) {
    std::vector<double> counts(pixels, 800.0);
    for (std::size_t i = 0; i < pixels; ++i)
        for (const auto& [centre, height] : centreHeight) {
            const double d = (static_cast<double>(i) - centre) / sigma;
            counts[i] += height * std::exp(-0.5 * d * d);
        }
    return counts;
}

Capture Spectrum512() {
    Capture c;
    c.sensorName = "LX5";
    c.serialNumber = "00012345";
    c.model = "lx5";
    c.exposure = 243;
    c.autoPercent = 80;
    c.spectraTaken = 1;
    c.coefficients = {1.5e-9, -1.1e-4, 1.345, 338.6};
    c.date = "2024-05-01T12:00:00Z";
    c.wavelengths = lxstation::Wavelengths(c.coefficients, 512);
    c.series = {Lines(512, {{92, 28000}, {200, 51000}, {338, 41000}}, 1.8)};
    return c;
}

std::string Svg(const Capture& c) {
    std::ostringstream out;
    lxcapture::WriteSvg(out, c);
    return out.str();
}

// The <text> elements of one class: their x, y and content.
struct Text {
    double x, y;
    std::string content;
};

std::vector<Text> TextsOf(const std::string& svg, const std::string& cls) {
    std::vector<Text> texts;
    const std::string open = "<text class=\"" + cls + "\"";
    for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
        const std::size_t end = svg.find('>', at);
        const std::string tag = svg.substr(at, end - at);
        const auto attr = [&](const char* name) {
            const std::size_t from = tag.find(std::string(" ") + name + "=\"") + std::strlen(name) + 3;
            return std::stod(tag.substr(from, tag.find('"', from) - from));
        };
        texts.push_back({attr("x"), attr("y"), svg.substr(end + 1, svg.find("</text>", end) - end - 1)});
    }
    return texts;
}

struct Tick {
    double position;
    double value;
};

std::vector<Tick> TicksOf(const std::string& svg, const std::string& cls, bool horizontal) {
    std::vector<Tick> ticks;
    for (const Text& t : TextsOf(svg, cls)) ticks.push_back({horizontal ? t.x : t.y, std::stod(t.content)});
    return ticks;
}

// Value at picture coordinate `p` by the line through the first and last tick.
double ReadAxis(const std::vector<Tick>& ticks, double p) {
    const Tick& a = ticks.front();
    const Tick& b = ticks.back();
    return a.value + (p - a.position) * (b.value - a.value) / (b.position - a.position);
}

std::vector<std::vector<std::pair<double, double>>> Polylines(const std::string& svg) {
    std::vector<std::vector<std::pair<double, double>>> lines;
    // Plain searching: a regular expression over thousands of points recurses
    // too deeply for the standard library's matcher.
    for (std::size_t at = svg.find("<polyline class=\"spectrum\""); at != std::string::npos;
         at = svg.find("<polyline class=\"spectrum\"", at + 1)) {
        const std::size_t from = svg.find("points=\"", at) + 8;
        std::vector<std::pair<double, double>> points;
        std::istringstream in(svg.substr(from, svg.find('"', from) - from));
        double x, y;
        char comma;
        while (in >> x >> comma >> y) points.emplace_back(x, y);
        lines.push_back(points);
    }
    return lines;
}

// The caption's lines (its <tspan>s), unescaped only for "&amp;".
std::vector<Text> CaptionLines(const std::string& svg) {
    std::vector<Text> lines;
    const std::size_t from = svg.find("<text class=\"caption\"");
    const std::size_t to = svg.find("</text>", from);
    for (std::size_t at = svg.find("<tspan ", from); at < to; at = svg.find("<tspan ", at + 1)) {
        const std::size_t end = svg.find('>', at);
        const std::string tag = svg.substr(at, end - at);
        const std::size_t y = tag.find(" y=\"") + 4;
        std::string content = svg.substr(end + 1, svg.find("</tspan>", end) - end - 1);
        for (std::size_t amp = content.find("&amp;"); amp != std::string::npos; amp = content.find("&amp;", amp + 1))
            content.erase(amp + 1, 4);
        lines.push_back({0, std::stod(tag.substr(y, tag.find('"', y) - y)), content});
    }
    return lines;
}

double Attribute(const std::string& svg, const std::string& element, const std::string& name) {
    const std::size_t at = svg.find(element);
    const std::size_t from = svg.find(" " + name + "=\"", at) + name.size() + 3;
    return std::stod(svg.substr(from, svg.find('"', from) - from));
}

// Without spaces: a part broken across lines loses no character.
std::string Squeezed(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// The caption as one line: its lines joined by a space.
std::string Caption(const std::string& svg) {
    std::string text;
    for (const Text& line : CaptionLines(svg)) text += (text.empty() ? "" : " ") + line.content;
    return text;
}

TEST(Svg, StrongestLineSitsWhereTheAxesSayItsWavelengthIs) {
    const Capture c = Spectrum512();
    const std::string svg = Svg(c);
    const auto xTicks = TicksOf(svg, "xtick", true);
    const auto yTicks = TicksOf(svg, "ytick", false);
    ASSERT_GE(xTicks.size(), 4u) << svg;
    ASSERT_GE(yTicks.size(), 4u);
    // Round ticks inside the data: 400 .. 900 nm in steps of 100.
    EXPECT_EQ(xTicks.front().value, 400);
    EXPECT_EQ(xTicks.back().value, 900);
    EXPECT_EQ(yTicks.front().value, 0);
    EXPECT_GE(yTicks.back().value, 51800);  // the axis covers the highest sample

    const auto lines = Polylines(svg);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), 512u);
    // Highest point on the picture: the smallest y.
    auto top = lines[0].front();
    for (const auto& p : lines[0])
        if (p.second < top.second) top = p;
    const double nmPerPixel = c.wavelengths[201] - c.wavelengths[200];
    EXPECT_NEAR(ReadAxis(xTicks, top.first), c.wavelengths[200], nmPerPixel / 2);
    EXPECT_NEAR(ReadAxis(yTicks, top.second), 51800, 60);
    // The lowest sample sits on the dark offset, not on the axis.
    auto bottom = lines[0].front();
    for (const auto& p : lines[0])
        if (p.second > bottom.second) bottom = p;
    EXPECT_NEAR(ReadAxis(yTicks, bottom.second), 800, 60);
}

TEST(Svg, TitleAxesAndLineLabels) {
    Capture c = Spectrum512();
    c.sensorName = "R&D<1>";
    const std::string svg = Svg(c);
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_NE(svg.find("R&amp;D&lt;1&gt; 00012345 (lx5)</text>"), std::string::npos);
    EXPECT_EQ(svg.find("R&D"), std::string::npos);
    EXPECT_EQ(Caption(svg),
              "1 spectrum, exposure 243 ms (found by the exposure search at 80 % of full scale), 1 scan per "
              "spectrum, 2024-05-01T12:00:00Z");
    EXPECT_NE(svg.find(">Wavelength (nm)</text>"), std::string::npos);
    EXPECT_NE(svg.find(">Counts</text>"), std::string::npos);
    // The three lines, strongest first, named by their wavelength.
    std::vector<std::string> labels;
    for (const Text& t : TextsOf(svg, "peak")) labels.push_back(t.content);
    char expected[3][32];
    std::snprintf(expected[0], 32, "%.1f nm", c.wavelengths[200]);
    std::snprintf(expected[1], 32, "%.1f nm", c.wavelengths[338]);
    std::snprintf(expected[2], 32, "%.1f nm", c.wavelengths[92]);
    EXPECT_EQ(labels, (std::vector<std::string>{expected[0], expected[1], expected[2]}));
}

TEST(Svg, SeveralSpectraGetALineAndALegendEntryEach) {
    Capture c = Spectrum512();
    c.autoPercent = 0;
    c.spectraTaken = 3;
    c.series = {c.series[0], c.series[0], c.series[0]};
    const std::string svg = Svg(c);
    EXPECT_EQ(Polylines(svg).size(), 3u);
    EXPECT_EQ(Caption(svg).rfind("3 spectra, exposure 243 ms, 1 scan per spectrum, ", 0), 0u);
    for (const char* entry : {">spectrum 1</text>", ">spectrum 2</text>", ">spectrum 3</text>"})
        EXPECT_NE(svg.find(entry), std::string::npos) << entry;

    // One spectrum, the mean of 8 scans, smoothed, less a dark: the caption
    // says so as every file's header does (scans are not spectra).
    c.spectraTaken = 1;
    c.scansPerSpectrum = 8;
    c.boxcar = 2;
    c.dark = "dark.csv (exposure 243 ms, 8 scans)";
    c.series.resize(1);
    const std::string mean = Svg(c);
    EXPECT_EQ(
        Caption(mean).rfind("1 spectrum, exposure 243 ms, 8 scans per spectrum, boxcar 2, dark: dark.csv (exposure "
                            "243 ms, 8 scans), ",
                            0),
        0u);
    EXPECT_EQ(mean.find(">spectrum 1</text>"), std::string::npos);
}

// The caption names the dark, the reference and every correction, on as
// many lines as it needs within the plot's width (848 pixels at 13 pixels,
// DejaVu Sans), and the plot moves down below its last line.
TEST(Svg, CaptionWrapsAndNamesEveryCorrection) {
    EXPECT_DOUBLE_EQ(lxcapture::TextWidth("W", 1000), 989);  // the font's own advance widths
    EXPECT_DOUBLE_EQ(lxcapture::TextWidth("il", 1000), 556);
    EXPECT_DOUBLE_EQ(lxcapture::TextWidth("\xc3\xa9", 1000), 1000);  // é: one character, an em

    Capture c = Spectrum512();
    c.scansPerSpectrum = 8;
    c.boxcar = 2;
    c.dark =
        "/home/operator/measurements/2024-05-01/R&D lamp series/dark-at-243ms-averaged-8.csv (exposure 243 ms, 8 "
        "scans)";
    c.reference = "/home/operator/measurements/2024-05-01/reference-white-standard.csv (exposure 243 ms, 8 scans)";
    c.notes = {
        "mode: absorbance",
        "nonlinearity: /etc/lxsensors/nonlinearity-00012345.csv",
        "response: /etc/lxsensors/response-00012345.csv (relative irradiance)",
        "laser: 785 nm",
        "saturated: no",
        "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"};
    c.notes.push_back("grid: /" + std::string(90, 'W'));  // one part wider than a line, without a space
    const std::string svg = Svg(c);
    const std::vector<Text> lines = CaptionLines(svg);
    ASSERT_GE(lines.size(), 4u) << svg.substr(0, 2000);
    std::string all;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lxcapture::TextWidth(lines[i].content, 13), 848) << lines[i].content;
        EXPECT_DOUBLE_EQ(lines[i].y, 52 + 16.0 * static_cast<double>(i));
        all += lines[i].content;
    }
    EXPECT_EQ(Squeezed(all),
              Squeezed("1 spectrum, exposure 243 ms (found by the exposure search at 80 % of full scale), "
                       "8 scans per spectrum, boxcar 2, dark: " +
                       c.dark + ", reference: " + c.reference + ", " + c.notes[1] + ", " + c.notes[2] +
                       ", laser: 785 nm, " + c.notes.back() + ", 2024-05-01T12:00:00Z"));
    // The dark's path is broken after a '/' or a space, not inside a name.
    EXPECT_NE(all.find("dark: /home/operator/"), std::string::npos);
    // Below the last line: the frame, and the picture taller by as much.
    const double frameTop = Attribute(svg, "<rect class=\"frame\"", "y");
    EXPECT_GE(frameTop, lines.back().y + 14);
    EXPECT_DOUBLE_EQ(Attribute(svg, "<svg ", "height") - frameTop, 540 - 70);
    EXPECT_DOUBLE_EQ(Attribute(svg, "<rect class=\"frame\"", "height"), 540 - 70 - 62);

    // A short caption stays one line, the picture as it was.
    const std::string plain = Svg(Spectrum512());
    EXPECT_EQ(CaptionLines(plain).size(), 1u);
    EXPECT_DOUBLE_EQ(Attribute(plain, "<svg ", "height"), 540);
    EXPECT_DOUBLE_EQ(Attribute(plain, "<rect class=\"frame\"", "y"), 70);
}

TEST(Svg, WithoutUsableCalibrationThePlotIsAgainstPixels) {
    for (const std::array<double, 4> a : {std::array<double, 4>{0, 0, 0, 0}, {0, 0, NAN, 0}}) {
        Capture c = Spectrum512();
        c.coefficients = a;
        c.wavelengths = lxstation::Wavelengths(a, 512);
        const std::string svg = Svg(c);
        EXPECT_NE(svg.find(">Pixel</text>"), std::string::npos);
        EXPECT_EQ(svg.find("nan"), std::string::npos);
        const auto xTicks = TicksOf(svg, "xtick", true);
        ASSERT_GE(xTicks.size(), 4u);
        const auto lines = Polylines(svg);
        ASSERT_EQ(lines.size(), 1u);
        auto top = lines[0].front();
        for (const auto& p : lines[0])
            if (p.second < top.second) top = p;
        EXPECT_NEAR(ReadAxis(xTicks, top.first), 201, 0.5);  // pixel numbers count from 1
        EXPECT_NE(svg.find(">pixel 201.0</text>"), std::string::npos);
    }
}

TEST(Svg, EmptyAndFlatSpectraStillDrawAxes) {
    Capture c = Spectrum512();
    c.series = {std::vector<double>(512, 0.0)};
    std::string svg = Svg(c);
    EXPECT_GE(TicksOf(svg, "ytick", false).size(), 2u);
    EXPECT_EQ(svg.find("class=\"peak\""), std::string::npos);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);

    c.wavelengths.clear();
    c.series = {{}};
    svg = Svg(c);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST(Ticks, RoundStepsInsideTheRange) {
    struct Case {
        double low, high;
        int target;
        double step;
        std::vector<double> values;
    };
    const Case cases[] = {
        {339.9, 999.3, 10, 100, {400, 500, 600, 700, 800, 900}},
        {0, 60000, 8, 10000, {0, 10000, 20000, 30000, 40000, 50000, 60000}},
        {0, 1, 8, 0.2, {0, 0.2, 0.4, 0.6, 0.8, 1.0}},
        {1, 512, 10, 100, {100, 200, 300, 400, 500}},
        {-3, 3, 4, 2, {-2, 0, 2}},
        {5, 5, 8, 1, {5}},  // no range: one tick
    };
    for (const Case& c : cases) {
        const auto ticks = NiceTicks(c.low, c.high, c.target);
        EXPECT_DOUBLE_EQ(ticks.step, c.step) << c.low << ".." << c.high;
        ASSERT_EQ(ticks.values.size(), c.values.size()) << c.low << ".." << c.high;
        for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_NEAR(ticks.values[i], c.values[i], 1e-9);
    }
    EXPECT_EQ(TickLabel(400, 100), "400");
    EXPECT_EQ(TickLabel(0.6000000000000001, 0.2), "0.6");
    EXPECT_EQ(TickLabel(-1e-17, 0.2), "0.0");
    EXPECT_EQ(TickLabel(0.25, 0.05), "0.25");
}

// The labels are the layer's peaks (the finder of lxview and Python), not a
// finder of the plot's own: a noisy spectrum whose weak line lies below a
// tenth of the range and whose strong line has noise on its top, smoothed
// as the capture says.
TEST(Svg, LabelsAreTheLayersPeaksOfTheFirstSpectrum) {
    Capture c = Spectrum512();
    std::vector<double> noisy = Lines(512, {{60.4, 2500}, {180.2, 30000}, {300.7, 12000}, {420, 600}}, 2.6);
    unsigned seed = 7;
    for (double& v : noisy) {
        seed = seed * 1103515245u + 12345u;
        v += static_cast<double>((seed >> 16) % 41) - 20.0;
    }
    noisy[182] += 900;  // noise on the strong line's flank
    c.boxcar = 1;
    c.series = {noisy, Lines(512, {{100, 40000}}, 1.8)};
    c.spectraTaken = 2;
    for (const bool calibrated : {true, false}) {
        if (!calibrated) c.wavelengths = lxstation::Wavelengths({0, 0, 0, 0}, 512);
        const std::string svg = Svg(c);
        std::vector<LXSPeak> peaks =
            lxstation::FindPeaks(noisy, calibrated ? c.wavelengths : std::vector<double>(), c.boxcar);
        ASSERT_GE(peaks.size(), 4u) << "the fixture's lines are the layer's peaks";
        std::stable_sort(peaks.begin(), peaks.end(),
                         [](const LXSPeak& a, const LXSPeak& b) { return a.height > b.height; });
        std::vector<std::string> expected;
        for (const LXSPeak& p : peaks) {
            char label[48];
            if (calibrated)
                std::snprintf(label, sizeof label, "%.1f nm", p.wavelength);
            else
                std::snprintf(label, sizeof label, "pixel %.1f", p.pixel);
            expected.push_back(label);
        }
        if (expected.size() > 5) expected.resize(5);
        const std::vector<Text> texts = TextsOf(svg, "peak");
        std::vector<std::string> labels;
        for (const Text& t : texts) labels.push_back(t.content);
        EXPECT_EQ(labels, expected) << (calibrated ? "by wavelength" : "by pixel");
        // Each label stands over its line: read back from the ticks, its x
        // is the peak's position.
        const auto xTicks = TicksOf(svg, "xtick", true);
        for (std::size_t i = 0; i < texts.size() && i < peaks.size(); ++i)
            EXPECT_NEAR(ReadAxis(xTicks, texts[i].x), calibrated ? peaks[i].wavelength : peaks[i].pixel, 0.05);
    }
}

}  // namespace
