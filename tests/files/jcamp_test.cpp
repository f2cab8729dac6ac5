// The JCAMP-DX text: the whole file of a small spectrum, the scaling of the
// values, the resampling of an axis that is not equally spaced, missing
// values, and the 80-character lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "files/jcamp.h"
#include "sample_metadata.h"
#include "lx_version.h"
#include "lxspectra.h"

namespace {

using namespace lxfilestest;

constexpr double kNaN = NOT_A_NUMBER;

Metadata SmallLx5() {
    Metadata m = lxfilestest::Lx5Sample();
    m.boxcar = 1;
    m.dark = "dark.csv";
    m.owner = "lab 3";
    return m;
}

std::string Text(const Spectrum& s, const Metadata& m, const lxfiles::JcampOptions& options = {}) {
    std::string text, error;
    EXPECT_TRUE(lxfiles::JcampText(s, m, options, text, error)) << error;
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the text ends with a line end";
    return lines;
}

// The value of a label, "" when there is none.
std::string Label(const std::string& text, const std::string& name) {
    const std::string key = "##" + name + "=";
    const std::size_t at = text.find("\r\n" + key);
    if (at == std::string::npos) return "";
    const std::size_t start = at + 2 + key.size();
    return text.substr(start, text.find("\r\n", start) - start);
}

// The data lines after ##XYDATA, without ##END.
std::vector<std::string> DataLines(const std::string& text) {
    std::vector<std::string> lines = Lines(text);
    std::vector<std::string> data;
    bool in = false;
    for (const auto& line : lines) {
        if (line.rfind("##END=", 0) == 0) break;
        if (in) data.push_back(line);
        if (line == "##XYDATA=(X++(Y..Y))") in = true;
    }
    return data;
}

TEST(Jcamp, TheWholeFileOfAnEquallySpacedSpectrum) {
    Metadata m = SmallLx5();
    Spectrum s{{400, 402.5, 405, 407.5}, {800.5, 1023.25, 65535, 0}};
    EXPECT_EQ(Text(s, m),
              "##TITLE=LX5 00012345 counts 2024-05-01T12:34:56Z\r\n"
              "##JCAMP-DX=5.01\r\n"
              "##DATA TYPE=UV/VIS SPECTRUM\r\n"
              "##DATA CLASS=XYDATA\r\n"
              "##ORIGIN=LX5 00012345\r\n"
              "##OWNER=lab 3\r\n"
              "##LONGDATE=2024/05/01 12:34:56.125 +0000\r\n"
              "##SPECTROMETER/DATA SYSTEM=lx5 spectral sensor, lxsensors " LXSENSORS_VERSION
              "\r\n"
              "##$MODEL=lx5\r\n"
              "##$NAME=LX5\r\n"
              "##$SERIAL NUMBER=00012345\r\n"
              "##$PIXELS=512\r\n"
              "##$EXPOSURE=100\r\n"
              "##$EXPOSURE UNIT=device units\r\n"
              "##$SCANS PER SPECTRUM=10\r\n"
              "##$BOXCAR=1\r\n"
              "##$DARK=dark.csv\r\n"
              "##$REFERENCE=\r\n"
              "##$CALIBRATION A0=1.5e-09\r\n"
              "##$CALIBRATION A1=-0.00011\r\n"
              "##$CALIBRATION A2=1.345\r\n"
              "##$CALIBRATION A3=338.6\r\n"
              "##$TIME UTC=2024-05-01T12:34:56.125Z\r\n"
              "##$AXIS=wavelength\r\n"
              "##$VALUES=counts\r\n"
              "##XUNITS=NANOMETERS\r\n"
              "##YUNITS=COUNTS\r\n"
              "##XFACTOR=1\r\n"
              "##YFACTOR=1E-2\r\n"
              "##FIRSTX=400\r\n"
              "##LASTX=407.5\r\n"
              "##DELTAX=2.5\r\n"
              "##NPOINTS=4\r\n"
              "##FIRSTY=800.50\r\n"
              "##MINY=0.00\r\n"
              "##MAXY=65535.00\r\n"
              "##XYDATA=(X++(Y..Y))\r\n"
              "400.0000000 80050 102325 6553500 0\r\n"
              "##END=\r\n");
}

TEST(Jcamp, YFactorIsTheFewestDecimalsThatKeepTheValuesOrNineDigits) {
    struct Case {
        std::vector<double> values;
        const char* factor;
        const char* firstData;  // the first data line's values
    };
    const Case cases[] = {
        {{1, 2, 65535}, "1", "1 2 65535"},
        {{0.1, 12.3, -4}, "1E-1", "1 123 -40"},
        {{0.5, 1.25, 0}, "1E-2", "50 125 0"},
        {{0, 0, 0}, "1", "0 0 0"},
        {{7, kNaN, 3}, "1", "7 ? 3"},
        // Not whole at any decimals: nine significant digits of the largest.
        {{1.2345678912345, 0.5, 1.0 / 3}, "1E-8", "123456789 50000000 33333333"},
        {{0.000123456789123, 0, 0}, "1E-12", "123456789 0 0"},
        {{3e12, 1.5e12, 1}, "1E4", "300000000 150000000 0"},
        // 9.99999999951 rounds to 10 at nine digits: one decimal fewer.
        {{9.99999999951, 1.0 / 3, 2}, "1E-7", "100000000 3333333 20000000"},
        // Nearly whole is not whole: 5e-7 is 50 steps of nine digits.
        {{1.0000005, 2, 3}, "1E-7", "10000005 20000000 30000000"},
        // Whole to within a hundredth of such a step is.
        {{1.0000000000001, 2, 3}, "1", "1 2 3"},
    };
    for (const Case& c : cases) {
        const std::string text = Text({{1, 2, 3}, c.values}, SmallLx5());
        EXPECT_EQ(Label(text, "YFACTOR"), c.factor) << c.firstData;
        EXPECT_EQ(DataLines(text).at(0), std::string("1.000000000 ") + c.firstData);
    }
}

// Missing values at the ends are left out, so that a reader counting from
// ##FIRSTX places every value where it was; one between two others is "?".
TEST(Jcamp, MissingValuesAtTheEndsAreLeftOutAndInsideAreQuestionMarks) {
    const std::string text = Text({{400, 401, 402, 403, 404}, {kNaN, 1.5, kNaN, -3, kNaN}}, SmallLx5());
    EXPECT_EQ(Label(text, "FIRSTX"), "401");
    EXPECT_EQ(Label(text, "LASTX"), "403");
    EXPECT_EQ(Label(text, "NPOINTS"), "3");
    EXPECT_EQ(Label(text, "FIRSTY"), "1.5");
    EXPECT_EQ(Label(text, "MINY"), "-3.0");
    EXPECT_EQ(Label(text, "MAXY"), "1.5");
    EXPECT_EQ(Label(text, "$GRID SPAN"), "points 2 to 4 of 400:404:1; 2 without a value left out");
    EXPECT_EQ(DataLines(text), std::vector<std::string>{"401.0000000 15 ? -30"});
    // Nothing left out: no span is named.
    EXPECT_EQ(Label(Text({{400, 401, 402}, {1, kNaN, 2}}, SmallLx5()), "$GRID SPAN"), "");
    // With no value at all, there is no span and no range to give.
    const std::string none = Text({{400, 401}, {kNaN, kNaN}}, SmallLx5());
    EXPECT_EQ(Label(none, "FIRSTY"), "?");
    EXPECT_EQ(Label(none, "MINY"), "");
    EXPECT_EQ(Label(none, "MAXY"), "");
    EXPECT_EQ(Label(none, "$GRID SPAN"), "");
    EXPECT_EQ(DataLines(none), std::vector<std::string>{"400.0000000 ? ?"});
}

TEST(Jcamp, AnAxisNotEquallySpacedIsResampledBetweenItsEnds) {
    // y = 2x at uneven points: the straight line between them gives 2x at
    // the grid points too.
    Spectrum s{{400, 401, 403, 406, 410}, {800, 802, 806, 812, 820}};
    const std::string text = Text(s, SmallLx5());
    EXPECT_EQ(Label(text, "$RESAMPLED"), "linear interpolation of 5 points onto 5 equally spaced ones");
    EXPECT_EQ(Label(text, "FIRSTX"), "400");
    EXPECT_EQ(Label(text, "LASTX"), "410");
    EXPECT_EQ(Label(text, "DELTAX"), "2.5");
    EXPECT_EQ(DataLines(text), std::vector<std::string>{"400.0000000 800 805 810 815 820"});
    // Equally spaced: written as it is, nothing said.
    EXPECT_EQ(Label(Text({{1, 2, 3}, {1, 2, 3}}, SmallLx5()), "$RESAMPLED"), "");
}

TEST(Jcamp, AFallingWavenumberAxisKeepsItsDirection) {
    Metadata m = SmallLx5();
    m.axis = AxisKind::Wavenumber;
    m.kind = ValueKind::Absorbance;
    const std::string text = Text({{25000, 20000, 15000}, {0.5, 1, 0.25}}, m);
    EXPECT_EQ(Label(text, "XUNITS"), "1/CM");
    EXPECT_EQ(Label(text, "YUNITS"), "ABSORBANCE");
    EXPECT_EQ(Label(text, "FIRSTX"), "25000");
    EXPECT_EQ(Label(text, "LASTX"), "15000");
    EXPECT_EQ(Label(text, "DELTAX"), "-5000");
    EXPECT_EQ(Label(text, "$AXIS"), "wavenumber");
    EXPECT_EQ(Label(text, "DATA TYPE"), "UV/VIS SPECTRUM");
}

TEST(Jcamp, RamanShiftAndTheOtherValueKinds) {
    Metadata m = SmallLx5();
    m.axis = AxisKind::RamanShift;
    m.laserWavelength = 785;
    struct Case {
        ValueKind kind;
        std::string unit;
        const char* yunits;
    };
    const Case cases[] = {
        {ValueKind::Transmittance, "", "TRANSMITTANCE (%)"},
        {ValueKind::Reflectance, "", "REFLECTANCE (%)"},
        {ValueKind::RelativeIrradiance, "", "RELATIVE IRRADIANCE"},
        {ValueKind::RelativeIrradiance, "uW/cm2/nm", "RELATIVE IRRADIANCE (uW/cm2/nm)"},
    };
    for (const Case& c : cases) {
        m.kind = c.kind;
        m.valueUnit = c.unit;
        const std::string text = Text({{-100, 0, 100}, {1, 2, 3}}, m);
        EXPECT_EQ(Label(text, "YUNITS"), c.yunits);
        EXPECT_EQ(Label(text, "DATA TYPE"), "RAMAN SPECTRUM");
        EXPECT_EQ(Label(text, "$LASER WAVELENGTH NM"), "785");
        EXPECT_EQ(DataLines(text).at(0), "-100.0000000 1 2 3");
    }
}

// The grid's points outside the axis have no value: the file holds the span
// inside it, on the same grid, and names the grid asked for. A falling grid
// keeps its direction.
TEST(Jcamp, AGridOfItsOwnIsWrittenWhereTheAxisHasValues) {
    struct Case {
        lxfiles::Grid grid;
        const char* firstX;
        const char* lastX;
        const char* points;
        const char* span;
        const char* data;
    };
    const Case cases[] = {
        {{398, 404, 1},
         "400",
         "403",
         "4",
         "points 3 to 6 of 398:404:1; 3 without a value left out",
         "400.0000000 10 11 12 13"},
        {{404, 398, -0.5},
         "403",
         "400",
         "7",
         "points 3 to 9 of 404:398:-0.5; 6 without a value left out",
         "403.0000000 130 125 120 115 110 105 100"},
        {{401, 402.5, 0.5}, "401", "402.5", "4", "", "401.0000000 110 115 120 125"},
    };
    for (const Case& c : cases) {
        lxfiles::JcampOptions options;
        options.grid = c.grid;
        const std::string text = Text({{400, 401, 402, 403}, {10, 11, 12, 13}}, SmallLx5(), options);
        EXPECT_EQ(Label(text, "FIRSTX"), c.firstX) << c.data;
        EXPECT_EQ(Label(text, "LASTX"), c.lastX) << c.data;
        EXPECT_EQ(Label(text, "NPOINTS"), c.points) << c.data;
        EXPECT_EQ(Label(text, "$GRID SPAN"), c.span);
        EXPECT_EQ(DataLines(text), std::vector<std::string>{c.data});
        EXPECT_NE(Label(text, "$RESAMPLED"), "");
    }
}

TEST(Jcamp, RefusedWithoutTouchingTheText) {
    struct Case {
        Spectrum spectrum;
        lxfiles::Grid grid;
        bool withGrid;
        const char* error;
    };
    const Case cases[] = {
        {{{}, {}}, {}, false, "the spectrum has no values"},
        {{{1, 2}, {1, 2}},
         {1, 2, 0},
         true,
         "the grid 1:2:0 is refused (a step of 0, leading away from the end, or not finite)"},
        {{{1, 2}, {1, 2}},
         {2, 1, 1},
         true,
         "the grid 2:1:1 is refused (a step of 0, leading away from the end, or not finite)"},
        {{{1, 2}, {1, 2}}, {0, 1e8, 1}, true, "the grid has 100000001 points, more than 10000000"},
    };
    for (const Case& c : cases) {
        lxfiles::JcampOptions options;
        if (c.withGrid) options.grid = c.grid;
        std::string text = "untouched", error;
        EXPECT_FALSE(lxfiles::JcampText(c.spectrum, SmallLx5(), options, text, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(text, "untouched");
    }
}

TEST(Jcamp, EveryLineFitsEightyCharactersAndBeginsWithItsX) {
    // The LX9's 2048 pixels, resampled; a title longer than a line, with a
    // line end and "##" in it that must not start a label.
    Metadata m = SmallLx5();
    m.pixels = 2048;
    m.calibration = {std::ldexp(1.0, -33), -std::ldexp(1.0, -18), 0.328125, 339.625};
    // The first line breaks after "x #", the second just before the "##".
    m.title = std::string(70, 'x') + "\n##END=" + std::string(75, 'y') + "##" + std::string(8, 'z');
    std::vector<double> axis(2048), values(2048);
    LXSWavelengths(m.calibration.data(), axis.data(), 2048);
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = 1000 + 30000 * std::sin(k / 100.0);
    const std::string text = Text({axis, values}, m);
    const auto lines = Lines(text);
    int labels = 0;
    for (const auto& line : lines) {
        EXPECT_LE(line.size(), 80u) << line;
        if (line.rfind("##", 0) == 0) ++labels;
    }
    EXPECT_EQ(lines.front().substr(0, 10), "##TITLE=xx");
    EXPECT_EQ(lines[1], "#END=" + std::string(74, 'y'));
    EXPECT_EQ(lines[2], "y##zzzzzzzz");
    EXPECT_EQ(lines[3], "##JCAMP-DX=5.01");

    const double first = axis.front();
    const double step = (axis.back() - first) / 2047;
    std::size_t count = 0;
    for (const auto& line : DataLines(text)) {
        std::istringstream fields(line);
        double x;
        fields >> x;
        EXPECT_NEAR(x, first + static_cast<double>(count) * step, 1e-6) << line;
        for (std::string y; fields >> y;) ++count;
    }
    EXPECT_EQ(count, 2048u);
    EXPECT_EQ(Label(text, "NPOINTS"), "2048");
}

}  // namespace
