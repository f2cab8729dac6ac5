// The wavelength calibration from a line lamp: the line lists, the peak
// finder, the match and fit against lamp spectra made here from a known
// axis (lines the sensor does not see, a missing line, a saturated one, too
// few, a wrong listed wavelength), and the whole step against the emulator
// with a wrong stored calibration, on a virtual clock, written back through
// the calibration write.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "emulator/config.h"
#include "lxspectra.h"
#include "spectra/lamp_lines.h"
#include "station/lamp_calibration.h"
#include "station/station.h"
#include "virtual_clock.h"

namespace {

using lxspectra::LampLine;
using lxspectra::LampLineList;
using lxstation::LampFit;
using lxstation::LampFitLimits;
using lxstation::LampPeak;

// The emulator's LX5: 512 pixels from about 340 to 999 nm.
constexpr std::array<double, 4> kTrue{1.5e-9, -1.1e-4, 1.345, 338.6};
// Pixel numbers run from 1 to kPixels, as in the CSV coefficient note.
constexpr int kPixels = 512;

// Evaluates the cubic by Horner's rule, with a[0] as the cubic term and a[3] as the constant.
double Axis(const std::array<double, 4>& a, double pixel) {
    return ((a[0] * pixel + a[1]) * pixel + a[2]) * pixel + a[3];
}

// The true axis off by `offset` nm and stretched by `stretch` about pixel 256.
std::array<double, 4> Wrong(double offset, double stretch) {
    // Multiplying all four coefficients by stretch scales the whole axis, and adding (1 - stretch)
    // * middle brings pixel 256 back to its true value, so only offset moves it there. Elsewhere
    // the error is offset + (stretch - 1) * (true nm - middle nm); for example Wrong(3.0, 1.003)
    // is exactly 3 nm off at pixel 256.
    const double middle = Axis(kTrue, 256);
    return {stretch * kTrue[0], stretch * kTrue[1], stretch * kTrue[2],
            stretch * kTrue[3] + offset + (1 - stretch) * middle};
}

// The largest distance between two axes over the detector.
double Worst(const std::array<double, 4>& a, const std::array<double, 4>& b) {
    // Only whole pixels 1 to kPixels are compared; the largest absolute gap is kept.
    double worst = 0;
    for (int i = 1; i <= kPixels; ++i) worst = std::max(worst, std::fabs(Axis(a, i) - Axis(b, i)));
    return worst;
}

// Where `nm` falls on the true axis: a fractional pixel from 1.
double PixelOf(double nm) {
    // Bisection over pixels 1 to kPixels, relying on the true axis rising across the detector. 60
    // halvings shrink the interval far below any tolerance used here. A wavelength outside the
    // range ends up at the nearer end pixel.
    double lo = 1, hi = kPixels;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (Axis(kTrue, mid) < nm ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

struct Lamp {
    std::vector<double> counts;
    std::vector<bool> saturated;
};

// A lamp spectrum: each line a Gaussian of `sigma` pixels at its true place,
// `peak` counts for intensity 100, over a dark of 800, with shot and read
// noise, clipped at 65535.
Lamp Spectrum(const std::vector<LampLine>& lines, double peak = 30000, double sigma = 0.9, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal;
    Lamp lamp;
    for (int k = 0; k < kPixels; ++k) {
        double light = 0;
        for (const LampLine& line : lines) {
            // k + 1 turns the zero-based index into a pixel counted from 1, and d is the distance
            // in units of sigma.
            const double d = (k + 1 - PixelOf(line.nm)) / sigma;
            // Intensity 100 reaches peak counts at the centre, so intensity 400 asks for 120000
            // counts and is clipped.
            light += peak * line.intensity / 100 * std::exp(-0.5 * d * d);
        }
        // The noise has a standard deviation of sqrt(light + 16): shot noise plus a read noise of
        // 4 counts.
        const double value = std::round(800 + light + std::sqrt(light + 16) * normal(random));
        lamp.counts.push_back(std::clamp(value, 0.0, 65535.0));
        // The flag is taken from the unclamped value, so only readings that reach the top count as
        // saturated. A value clamped up to 0 is not flagged.
        lamp.saturated.push_back(value >= 65535);
    }
    return lamp;
}

// An unknown name fails the test but does not stop it; the partly filled list is still returned.
LampLineList Listed(const std::string& names) {
    LampLineList list;
    std::string error;
    EXPECT_TRUE(lxspectra::BuiltInLampLines(names, list, error)) << error;
    return list;
}

// Matches by exact equality, so nm must be bit-for-bit the listed value. Every matching line is
// removed.
std::vector<LampLine> Without(std::vector<LampLine> lines, double nm) {
    lines.erase(std::remove_if(lines.begin(), lines.end(), [nm](const LampLine& l) { return l.nm == nm; }),
                lines.end());
    return lines;
}

// --- the line lists ---

TEST(LampLines, TheBuiltInListsNameTheirSourceAndReadBack) {
    // The built-in names come back in this order.
    EXPECT_EQ(lxspectra::BuiltInLamps(), (std::vector<std::string>{"ar", "hg", "ne"}));
    for (const std::string& name : lxspectra::BuiltInLamps()) {
        SCOPED_TRACE(name);
        const std::string text = lxspectra::BuiltInLampText(name);
        EXPECT_NE(text.find("NIST Atomic Spectra Database"), std::string::npos) << "the source is named";
        EXPECT_NE(text.find("in air, nm"), std::string::npos);
        LampLineList list;
        std::string error;
        ASSERT_TRUE(lxspectra::ParseLampLines(text, name, list, error)) << error;
        EXPECT_GE(list.lines.size(), 10u);
    }
    const LampLineList both = Listed("hg,ar");
    // Joining two lamps keeps every line of both and sorts the result by wavelength.
    EXPECT_EQ(both.lines.size(), Listed("hg").lines.size() + Listed("ar").lines.size());
    EXPECT_TRUE(std::is_sorted(both.lines.begin(), both.lines.end(),
                               [](const LampLine& a, const LampLine& b) { return a.nm < b.nm; }));
}

TEST(LampLines, AUsersListIsReadOrRefusedWithItsLine) {
    struct Case {
        const char* text;
        std::string error;  // empty: read
        std::size_t lines;
    };
    // The first case shows that comments and blank lines are skipped, a comma or CRLF is accepted
    // and the intensity is optional. The refusals cover a malformed number, a wavelength below 100
    // nm, a negative intensity and a third field. Each refusal names the file, the line number and
    // the line text.
    const Case cases[] = {
        {"# my lamp\n404.656 40\n\n435.833,100\r\n546.074\n", "", 3},
        {"# nothing\n", "mine.txt holds no lines", 0},
        {"404.656\n435.8x3 100\n",
         "mine.txt, line 2: not a wavelength in nm (100 to 3000) and an optional relative intensity: 435.8x3 100", 0},
        {"50 1\n", "mine.txt, line 1: not a wavelength in nm (100 to 3000) and an optional relative intensity: 50 1",
         0},
        {"404.656 -1\n",
         "mine.txt, line 1: not a wavelength in nm (100 to 3000) and an optional relative intensity: 404.656 -1", 0},
        {"404.656 1 2\n",
         "mine.txt, line 1: not a wavelength in nm (100 to 3000) and an optional relative intensity: 404.656 1 2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LampLineList list;
        std::string error;
        EXPECT_EQ(lxspectra::ParseLampLines(c.text, "mine.txt", list, error), c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(list.lines.size(), c.lines);
    }
    LampLineList list;
    std::string error;
    // One unknown name in a joined list refuses the whole request.
    EXPECT_FALSE(lxspectra::BuiltInLampLines("hg,xe", list, error));
    EXPECT_EQ(error, "no built-in lamp 'xe' (ar, hg, ne, or several joined with commas)");
    // A name that is not built in is tried as a file; only the start of the error text is checked.
    EXPECT_FALSE(lxstation::LoadLampLines("no-such-lamp.txt", list, error));
    EXPECT_EQ(error.rfind("'no-such-lamp.txt' is neither a built-in lamp (hg, ar, ne, or several joined with commas) "
                          "nor a file of lines: cannot read no-such-lamp.txt",
                          0),
              0u)
        << error;
}

// --- the peaks ---

TEST(LampPeaks, CentresWithinAFewHundredthsOfAPixelAndSaturationMarked) {
    // Only the line at intensity 400 (120000 counts asked) is clipped. Lines up to intensity 200
    // stay near 60800 at most, below 65535.
    const std::vector<LampLine> lines = {{400.1, 50}, {500.37, 100}, {650.81, 20}, {800.5, 400}};
    const Lamp lamp = Spectrum(lines);
    const std::vector<LampPeak> peaks = lxstation::FindLampPeaks(lamp.counts, lamp.saturated);
    ASSERT_EQ(peaks.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].nm);
        const bool clipped = lines[i].intensity > 200;
        EXPECT_EQ(peaks[i].saturated, clipped);
        if (!clipped) {
            // Centres must fall within 0.03 pixel. Heights are measured above the 800 dark and
            // must fall within 5 % of the Gaussian's amplitude.
            EXPECT_NEAR(peaks[i].pixel, PixelOf(lines[i].nm), 0.03);
            EXPECT_NEAR(peaks[i].height, 30000 * lines[i].intensity / 100, 0.05 * 30000 * lines[i].intensity / 100);
        }
    }
    // Noise alone is no line.
    EXPECT_TRUE(lxstation::FindLampPeaks(Spectrum({}).counts, {}).empty());
}

// --- the fit ---

TEST(LampFit, RecoversTheAxisOrRefusesWithTheReason) {
    const LampLineList hgar = Listed("hg,ar");
    LampLineList shifted = hgar;
    // One listed wavelength moved by 0.6 nm, so its residual stands out from the rest.
    for (LampLine& line : shifted.lines)
        if (line.nm == 546.074) line.nm = 546.674;
    // Exactly five lines: the least the too-few case's reason allows a third-order fit.
    const std::vector<LampLine> fiveLines = {
        {365.015, 30}, {435.833, 100}, {546.074, 90}, {763.511, 100}, {912.297, 50}};
    LampLineList four;
    four.lines = {{365.015, 30}, {435.833, 100}, {763.511, 100}, {912.297, 50}};
    // Raising 763.511 to intensity 400 saturates that line, which must then be reported with the
    // note "saturated" and left out of the fit.
    std::vector<LampLine> bright = hgar.lines;
    for (LampLine& line : bright)
        if (line.nm == 763.511) line.intensity = 400;
    struct Case {
        const char* name;
        std::vector<LampLine> scene;  // what the sensor sees
        LampLineList list;            // what the fit is given
        std::array<double, 4> stored;
        LampFitLimits limits;
        std::string refused;  // in the reason; empty: accepted
        std::string note;     // a line reported and not fitted, its note
    };
    // An empty refused means the fit must be accepted. The 25 nm cases show the default limits
    // refusing an offset that the limits {0.25, 0.1, 30.0} accept. The last case, with second
    // value 0.001, refuses an otherwise good fit on its RMS.
    const Case cases[] = {
        {"offset and stretch", hgar.lines, hgar, Wrong(3.0, 1.003), {}, "", ""},
        {"off the other way", hgar.lines, hgar, Wrong(-7.5, 0.996), {}, "", ""},
        {"the list holds lamps the sensor does not see", hgar.lines, Listed("hg,ar,ne"), Wrong(2.0, 1.0), {}, "", ""},
        {"a listed line is missing", Without(hgar.lines, 763.511), hgar, Wrong(2.0, 1.002), {}, "", ""},
        {"a saturated line", bright, hgar, Wrong(2.0, 1.002), {}, "", "saturated"},
        {"five lines, the least", fiveLines, hgar, Wrong(1.0, 1.001), {}, "", ""},
        {"too few lines",
         four.lines,
         four,
         Wrong(1.0, 1.001),
         {},
         "only 4 lines can be fitted (4 peaks found, 4 matched to the 4 listed lines in the sensor's range, 0 "
         "saturated, 0 blends); a third-order fit needs at least 5",
         ""},
        {"a listed wavelength 0.6 nm off",
         hgar.lines,
         shifted,
         Wrong(2.0, 1.0),
         {},
         "; without the line at 546.674 nm the RMS is 0.0",
         ""},
        {"off by more than the search allows",
         hgar.lines,
         hgar,
         Wrong(25.0, 1.0),
         {},
         "a third-order fit needs at least 5",
         ""},
        {"off by 25 nm, searched as far", hgar.lines, hgar, Wrong(25.0, 1.0), {0.25, 0.1, 30.0}, "", ""},
        {"an RMS over its bound",
         hgar.lines,
         hgar,
         Wrong(2.0, 1.0),
         {0.25, 0.001, 10.0},
         "the RMS of the residuals is 0.0",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Lamp lamp = Spectrum(c.scene);
        const LampFit fit = lxstation::FitLampSpectrum(lamp.counts, lamp.saturated, c.stored, c.list, c.limits);
        EXPECT_EQ(fit.accepted, c.refused.empty()) << fit.reason << "\n" << lxstation::LampFitTable(fit);
        // Finding an empty string always succeeds, so for accepted cases this check passes
        // trivially.
        EXPECT_NE(fit.reason.find(c.refused), std::string::npos) << fit.reason;
        EXPECT_EQ(fit.previous, c.stored);
        // A noted line must appear in the fit's lines but not be used in the fit.
        if (!c.note.empty()) {
            const auto noted = std::find_if(fit.lines.begin(), fit.lines.end(),
                                            [&](const lxstation::LampLineFit& l) { return l.note == c.note; });
            ASSERT_NE(noted, fit.lines.end()) << lxstation::LampFitTable(fit);
            EXPECT_FALSE(noted->used);
        }
        // An accepted fit must have an RMS of at most 0.05 nm and stay within 0.1 nm of the true
        // axis at every pixel.
        if (!fit.accepted) continue;
        EXPECT_LE(fit.rmsNm, 0.05);
        EXPECT_LE(Worst(fit.coefficients, kTrue), 0.1) << lxstation::LampFitTable(fit);
    }
}

// --- against the emulator ---

TEST(LampCalibration, TheEmulatorsTrueAxisIsRecoveredAndWrittenBack) {
    lxtest::VirtualClock clock;
    lxstation::Station station(&clock);
    // The emulator lights the hg and ar lines and starts with a stored calibration off the true
    // axis; averaging 4 scans lowers the noise.
    const lxsim::ParsedEmulatorOptions parsed =
        lxsim::ParseEmulatorOptions({"--source", "hg,ar", "--wrong-calibration", "3:1.003"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    lxstation::Failure why;
    ASSERT_TRUE(station.OpenEmulator(parsed.config, why)) << why.reason;
    std::string error;
    ASSERT_TRUE(station.SetAverage(4, error)) << error;
    // Confirms the start is more than 3 nm wrong somewhere, so the recovery below means something.
    EXPECT_GT(Worst(station.Coefficients(), kTrue), 3.0) << "the stored calibration starts off";

    LampFit fit;
    lxstation::CalibrationFile file;
    // Passing {} gives the default fit limits.
    ASSERT_TRUE(lxstation::CalibrateFromLamp(station, Listed("hg,ar"), {}, fit, file, why)) << why.reason;
    ASSERT_TRUE(fit.accepted) << fit.reason << "\n" << lxstation::LampFitTable(fit);
    EXPECT_LE(fit.rmsNm, 0.05);
    EXPECT_GE(fit.used, 10);
    EXPECT_LE(Worst(fit.coefficients, kTrue), 0.05) << lxstation::LampFitTable(fit);
    EXPECT_EQ(file.serialNumber, "00012345");
    EXPECT_EQ(file.coefficients, fit.coefficients);

    const std::string dir = ::testing::TempDir() + "lamp_calibration/";
    // The directory is cleared first so files left from an earlier run cannot affect this one.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string backup;
    ASSERT_TRUE(station.WriteCalibration(file, false, dir + "fitted.json", backup, why)) << why.reason;
    // The coefficients read from the station afterwards must equal the fitted ones exactly.
    EXPECT_EQ(station.Coefficients(), fit.coefficients) << "read back";
    // The lamp again: every line where the list puts it.
    ASSERT_TRUE(lxstation::CalibrateFromLamp(station, Listed("hg,ar"), {}, fit, file, why)) << why.reason;
    ASSERT_TRUE(fit.accepted) << fit.reason;
    for (const lxstation::LampLineFit& line : fit.lines) {
        if (line.used) {
            EXPECT_NEAR(Axis(station.Coefficients(), line.pixel), line.listedNm, 0.1) << LampFitTable(fit);
        }
    }
    // Removes the files this test wrote.
    std::filesystem::remove_all(dir);
}

}  // namespace
