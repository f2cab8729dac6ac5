// The layer's output axis (axis, grid, bands), its corrections (the
// nonlinearity and the response, their files, the order after the dark)
// and the series files' band columns, against hand-computed cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "station/corrections.h"
#include "station/output_axis.h"
#include "station/series_output.h"

namespace {

using namespace lxstation;

// Builds a path in a station_output folder under the test framework's temporary directory.
// create_directories leaves an existing folder as it is, and the file itself is not created here.
std::string Temp(const std::string& name) {
    const std::string dir = ::testing::TempDir() + "station_output/";
    std::filesystem::create_directories(dir);
    return dir + name;
}

// Binary mode writes "\r\n" and every other byte exactly as given, so the readers see the line
// endings each case spells out. The temporary stream closes at the end of the statement, so the
// text is on disk before the next call reads it.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Five pixels at 400..800 nm whose values are their wavelengths.
const std::vector<double> NM = {400, 500, 600, 700, 800};

// ParseGrid fills start, stop and step from one colon-separated option and accepts a negative
// start and fractional values. ParseBand takes two ends and an optional kind, and keeps the ends
// in the order given, so 1010:990 stays a band that starts at 1010.
TEST(OutputAxis, OptionsAreParsedOrRefusedWithTheirText) {
    OutputAxis output;
    std::string error;
    ASSERT_TRUE(ParseGrid("-100:2000.5:0.25", output, error)) << error;
    EXPECT_EQ(output.start, -100);
    EXPECT_EQ(output.stop, 2000.5);
    EXPECT_EQ(output.step, 0.25);
    // Every refused grid spelling gets the one message below, which names no particular fault:
    // empty, short of or beyond three fields, not a number, ending in a colon, led by a space, or
    // infinite.
    for (const char* bad : {"", "1:2", "1:2:3:4", "a:2:3", "1:2:", " 1:2:3", "1:2:inf"}) {
        EXPECT_FALSE(ParseGrid(bad, output, error)) << bad;
        EXPECT_EQ(error, "--grid needs START:STOP:STEP, three numbers in the axis's units (500:700:0.5)");
    }
    BandRequest band;
    ASSERT_TRUE(ParseBand("990:1010", band, error));
    // Without a third field the band is an integral, the default the message names.
    EXPECT_FALSE(band.mean);
    ASSERT_TRUE(ParseBand("1010:990:mean", band, error));
    EXPECT_TRUE(band.mean);
    EXPECT_EQ(band.start, 1010);
    // A lone number, a kind other than integral or mean, an end that is not a number and a fourth
    // field are each refused with the band's one message.
    for (const char* bad : {"500", "500:600:sum", "500:x", "500:600:mean:1"}) {
        EXPECT_FALSE(ParseBand(bad, band, error)) << bad;
        EXPECT_EQ(error,
                  "--band needs START:STOP in the axis's units, optionally :integral (the default) or :mean (500:600)");
    }
}

// CheckOutputAxis returns an empty string for an axis it can write, else the reason; each case
// below breaks one rule.
TEST(OutputAxis, CheckRefusesWhatCannotBeWritten) {
    struct Case {
        OutputAxis output;
        std::string error;
    };
    // A Raman shift axis with the laser wavelength left unset is refused, and so is a laser
    // wavelength on the default axis.
    OutputAxis raman;
    raman.axis = Axis::RamanShift;
    OutputAxis laserAlone;
    laserAlone.laserNm = 785;
    OutputAxis backwards;
    backwards.grid = true;
    backwards.start = 500;
    backwards.stop = 400;
    backwards.step = 1;
    // From 0 to 1e6 at step 1 the grid would hold (1e6 - 0) / 1 + 1 = 1000001 points, over the
    // 100000 allowed; with the stop at 1000 it holds 1001 and passes.
    OutputAxis huge = backwards;
    huge.start = 0;
    huge.stop = 1e6;
    OutputAxis good = huge;
    good.stop = 1000;
    const Case cases[] = {
        {raman, "the Raman shift needs the laser's wavelength in nm (--laser)"},
        {laserAlone, "a laser wavelength applies only to the Raman shift axis (--axis raman_shift)"},
        {backwards, "the grid needs a step other than 0 that leads from its start to its stop"},
        {huge, "the grid has 1000001 points, more than 100000: take a larger step"},
        {good, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckOutputAxis(c.output), c.error);
}

TEST(OutputAxis, AxesGridAndBandsAsComputedByHand) {
    std::vector<double> shown, bands;
    // Wavelength, a grid that starts and ends outside the sensor's range:
    // 350 and 850 missing, the rest the line's own values.
    OutputAxis output;
    output.grid = true;
    output.start = 350;
    output.stop = 850;
    output.step = 100;
    // The second band repeats the first with its ends swapped and asks for the mean; the third
    // starts at 300 nm, below the first pixel at 400 nm.
    output.bands = {{450, 750, false}, {750, 450, true}, {300, 500, false}};
    // The grid includes its stop: (850 - 350) / 100 + 1 = 6 points.
    EXPECT_EQ(OutputPoints(output, NM), (std::vector<double>{350, 450, 550, 650, 750, 850}));
    // Present puts the values (here the wavelengths themselves) on the output points into shown,
    // and writes each band's result into bands in the order of output.bands.
    Present(output, NM, NM, shown, bands);
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_TRUE(std::isnan(shown[0]) && std::isnan(shown[5]));
    // Since y = x interpolates exactly, each grid point inside 400..800 nm shows its own value: i
    // = 1 gives 450 and i = 4 gives 750.
    for (int i = 1; i < 5; ++i) EXPECT_DOUBLE_EQ(shown[i], 350 + 100 * i);
    // The integral of y = x from 450 to 750 nm: (750^2 - 450^2) / 2; its mean
    // the middle; a band reaching below 400 nm is missing.
    ASSERT_EQ(bands.size(), 3u);
    // 750^2 = 562500 and 450^2 = 202500, so the area is 360000 / 2 = 180000.
    EXPECT_DOUBLE_EQ(bands[0], 180000.0);
    // The mean is the integral over the band's width, 180000 / 300 = 600, here with the ends given
    // high to low.
    EXPECT_DOUBLE_EQ(bands[1], 600.0);
    EXPECT_TRUE(std::isnan(bands[2]));

    // Wavenumber: 1e7 / nm, falling; a constant 2 over 15000..20000 cm-1
    // (500 to 666.7 nm) has the area 10000, positive on the falling axis.
    OutputAxis wavenumber;
    wavenumber.axis = Axis::Wavenumber;
    wavenumber.bands = {{15000, 20000, false}};
    const std::vector<double> two(5, 2.0);
    const std::vector<double> points = OutputPoints(wavenumber, NM);
    // 1e7 / 400 = 25000 cm-1 for the first pixel and 1e7 / 800 = 12500 for the last, so this axis
    // falls as the pixels rise.
    EXPECT_DOUBLE_EQ(points[0], 25000.0);
    EXPECT_DOUBLE_EQ(points[4], 12500.0);
    Present(wavenumber, NM, two, shown, bands);
    // Without a grid the values stay on the pixels and come out unchanged; only the axis beside
    // them changes.
    EXPECT_EQ(shown, two) << "per pixel: the values as they are";
    // A constant 2 over the 5000 cm-1 width gives 2 * 5000 = 10000.
    EXPECT_NEAR(bands[0], 10000.0, 1e-9);

    // Raman shift from a 500 nm laser: 1e7/500 - 1e7/nm; anti-Stokes below it.
    OutputAxis raman;
    raman.axis = Axis::RamanShift;
    raman.laserNm = 500;
    const std::vector<double> shift = OutputPoints(raman, NM);
    // 1e7 / 500 = 20000 is the laser's wavenumber. The pixel at 400 nm is 20000 - 25000 = -5000
    // cm-1, and the one at 800 nm is 20000 - 12500 = 7500 cm-1.
    EXPECT_DOUBLE_EQ(shift[0], 20000.0 - 25000.0);
    // The pixel at the laser's own wavelength has no shift.
    EXPECT_DOUBLE_EQ(shift[1], 0.0);
    EXPECT_DOUBLE_EQ(shift[4], 20000.0 - 12500.0);
}

TEST(OutputAxis, ColumnsNameTheBandAndTheUnit) {
    // AxisColumn names the Raman shift axis with its unit. BandColumn joins the kind, the ends as
    // written (500 without decimals, 600.5 with its one) and the unit of the axis given.
    EXPECT_EQ(AxisColumn(Axis::RamanShift), "raman_shift_cm-1");
    EXPECT_EQ(BandColumn({500, 600.5, false}, Axis::Wavelength), "integral_500-600.5_nm");
    EXPECT_EQ(BandColumn({990, 1010, true}, Axis::Wavenumber), "mean_990-1010_cm-1");
    Axis axis = Axis::Wavelength;
    // The short name raman selects the Raman shift axis; an unknown name returns false.
    EXPECT_TRUE(AxisNamed("raman", axis));
    EXPECT_EQ(axis, Axis::RamanShift);
    EXPECT_FALSE(AxisNamed("energy", axis));
}

TEST(Corrections, NonlinearityAfterTheDarkAndResponseInCounts) {
    // Counts 1100 less a dark of 100: x = 1000, P(x) = 1 - 1e-4 * 1000 = 0.9.
    const std::vector<double> mean(3, 1100.0);
    StoredSpectrum dark;
    dark.values.assign(3, 100.0);
    const std::vector<double> nonlinearity = {1.0, -1e-4};
    // The arguments are the averaged scans, a boxcar of 0, the mode, the dark, no reference, the
    // nonlinearity polynomial with c0 first, and no response. The dark comes off before the
    // polynomial is evaluated, so x is 1000, not 1100.
    Processed p = ProcessCorrected(mean, 0, Mode::Counts, &dark, nullptr, nonlinearity, {});
    for (const double v : p.values) EXPECT_DOUBLE_EQ(v, 1000.0 / 0.9);
    // Then divided by the response: relative irradiance.
    p = ProcessCorrected(mean, 0, Mode::Counts, &dark, nullptr, nonlinearity, {2.0, 4.0, std::nan("")});
    // 1000 / 0.9 = 1111.1, halved to 555.6.
    EXPECT_DOUBLE_EQ(p.values[0], 1000.0 / 0.9 / 2.0);
    EXPECT_DOUBLE_EQ(p.values[1], 1000.0 / 0.9 / 4.0);
    EXPECT_TRUE(std::isnan(p.values[2])) << "no response there: missing";
    // A ratio corrects the sample and the reference alike: the sample
    // 1000 / 0.9, the reference (2100 - 100) / (1 - 0.2) = 2500.
    StoredSpectrum reference;
    reference.values.assign(3, 2100.0);
    // Transmittance is 100 times sample over reference, both corrected: 100 * 1111.1 / 2500 = 44.4
    // percent.
    p = ProcessCorrected(mean, 0, Mode::Transmittance, &dark, &reference, nonlinearity, {});
    for (const double v : p.values) EXPECT_NEAR(v, 100.0 * (1000.0 / 0.9) / 2500.0, 1e-9);
    // Without corrections: Process itself.
    p = ProcessCorrected(mean, 0, Mode::Counts, &dark, nullptr, {}, {});
    // With empty corrections the result is the plain dark-corrected 1100 - 100 = 1000 on every
    // pixel, compared exactly.
    EXPECT_EQ(p.values, std::vector<double>(3, 1000.0));
}

TEST(Corrections, FilesAreReadChecksAndRefusedWithTheirReason) {
    const std::string path = Temp("nl.json");
    // The serial number is a JSON string, so its leading zeros survive.
    WriteText(path, R"({ "coefficients": [1, -2.1e-6, 3e-11], "serialNumber": "00012345",
                         "model": "LX5", "format": "lxsensors-nonlinearity" })");
    NonlinearityFile nl;
    std::string error;
    // LoadNonlinearity fills the coefficients in file order and puts the owning model and serial
    // number into nl.owner.
    ASSERT_TRUE(LoadNonlinearity(path, nl, error)) << error;
    EXPECT_EQ(nl.coefficients, (std::vector<double>{1, -2.1e-6, 3e-11}));
    // OwnerMismatch returns an empty string when both the model and the serial number match;
    // otherwise it names the file's sensor and the connected one.
    EXPECT_EQ(OwnerMismatch(path, nl.owner, Model::Lx5, "00012345"), "");
    EXPECT_EQ(OwnerMismatch(path, nl.owner, Model::Lx5, "00099999"),
              path + " is for LX5 00012345, the sensor is LX5 00099999");
    // A different model with the same serial number is refused too.
    EXPECT_EQ(OwnerMismatch(path, nl.owner, Model::Lx9, "00012345"),
              path + " is for LX5 00012345, the sensor is LX9 00012345");
    struct Case {
        std::string text;
        std::string error;
    };
    // Each message is the file's path followed by the reason. The cases are text that does not
    // parse, a file of another format, one without model and serial number, and coefficients that
    // are empty or hold a string.
    const Case cases[] = {
        {"{", " is not JSON"},
        {R"({"format":"lxsensors-response","model":"LX5","serialNumber":"1","coefficients":[1]})",
         " is not a file of the format lxsensors-nonlinearity"},
        {R"({"format":"lxsensors-nonlinearity","coefficients":[1]})",
         " names no sensor (\"model\" and \"serialNumber\")"},
        {R"({"format":"lxsensors-nonlinearity","model":"LX5","serialNumber":"1","coefficients":[]})",
         ": \"coefficients\" must be 1 to 32 numbers, c0 first"},
        {R"({"format":"lxsensors-nonlinearity","model":"LX5","serialNumber":"1","coefficients":[1,"2"]})",
         ": \"coefficients\" must be 1 to 32 numbers, c0 first"},
    };
    for (const Case& c : cases) {
        WriteText(path, c.text);
        EXPECT_FALSE(LoadNonlinearity(path, nl, error)) << c.text;
        EXPECT_EQ(error, path + c.error);
    }
    // For a missing file only the leading "cannot read <path>" is fixed; rfind from position 0
    // matches only at the start of the error.
    EXPECT_FALSE(LoadNonlinearity(Temp("none.json"), nl, error));
    EXPECT_EQ(error.rfind("cannot read " + Temp("none.json"), 0), 0u) << error;
}

TEST(Corrections, AResponseRoundTripsWithItsMissingPixelsAndMovesOntoAnotherAxis) {
    ResponseFile made;
    made.owner = {"LX9", "0042"};
    // The lamp is kept as JSON text and must come back byte for byte.
    made.lamp = R"({"temperature":3000.0})";
    made.wavelengths = {400, 500, 600};
    // The first pixel has no response, and the file must keep it as missing.
    made.response = {std::nan(""), 10.0, 20.0};
    const std::string path = Temp("response.json");
    std::string error;
    ASSERT_TRUE(SaveResponse(path, made, error)) << error;
    ResponseFile read;
    ASSERT_TRUE(LoadResponse(path, read, error)) << error;
    EXPECT_EQ(read.owner.model, "LX9");
    EXPECT_EQ(read.lamp, made.lamp);
    EXPECT_EQ(read.wavelengths, made.wavelengths);
    EXPECT_TRUE(std::isnan(read.response[0]));
    EXPECT_EQ(read.response[2], 20.0);
    // The same wavelengths: as stored; others: interpolated, none beyond.
    EXPECT_EQ(ResponseOnAxis(read, {400, 500, 600})[1], 10.0);
    const std::vector<double> moved = ResponseOnAxis(read, {550, 600, 650});
    // 550 nm lies halfway between 500 (10) and 600 (20), hence 15; the missing value at 400 nm
    // plays no part there.
    EXPECT_DOUBLE_EQ(moved[0], 15.0);
    EXPECT_DOUBLE_EQ(moved[1], 20.0);
    // 650 nm lies beyond the last stored wavelength, so it gets no value.
    EXPECT_TRUE(std::isnan(moved[2]));
}

TEST(Corrections, ALampIsABlackBodyOrItsCertifiedValues) {
    const std::string path = Temp("lamp.csv");
    // The file mixes a header line, a # comment line, CRLF endings, and comma, semicolon-and-space
    // and tab separators; only the three numeric rows become pairs.
    WriteText(path, "wavelength_nm,value\r\n# certified 2024\r\n400,1.0\r\n500; 3.0\r\n600\t5\r\n");
    std::vector<std::pair<double, double>> lamp;
    std::string error;
    ASSERT_TRUE(ReadCertifiedLamp(path, lamp, error)) << error;
    ASSERT_EQ(lamp.size(), 3u);
    EXPECT_EQ(lamp[1], (std::pair<double, double>{500, 3}));
    std::vector<double> known;
    std::string json;
    // A temperature of 0 with certified pairs uses the pairs. 450 nm is halfway from 1.0 at 400 to
    // 3.0 at 500, hence 2.0, and 600 nm is the last pair itself.
    ASSERT_TRUE(LampValues(0, lamp, {450, 600, 700}, known, json, error));
    EXPECT_DOUBLE_EQ(known[0], 2.0);
    EXPECT_DOUBLE_EQ(known[1], 5.0);
    EXPECT_TRUE(std::isnan(known[2])) << "no extrapolation";
    EXPECT_EQ(json, R"({"certified":[[400.0,1.0],[500.0,3.0],[600.0,5.0]]})");
    // With a temperature and no pairs the lamp is a black body, and json records only the
    // temperature.
    ASSERT_TRUE(LampValues(3000, {}, {500, 1000}, known, json, error));
    EXPECT_EQ(json, R"({"temperature":3000.0})");
    // A 3000 K body peaks near 966 nm: 1 at 1000 nm, and at 500 nm by Planck's
    // law 2^5 (e^(c/1000 nm/3000 K) - 1) / (e^(c/500 nm/3000 K) - 1) of it.
    const double c = 1.438776877e7;
    EXPECT_DOUBLE_EQ(known[1], 1.0);
    // c / 3e6 is c / (1000 nm * 3000 K), c / 1.5e6 is c / (500 nm * 3000 K), and 32 is (1000 /
    // 500)^5.
    EXPECT_NEAR(known[0], 32.0 * std::expm1(c / 3e6) / std::expm1(c / 1.5e6), 1e-12);
    // A negative temperature is refused.
    EXPECT_FALSE(LampValues(-1, {}, {500}, known, json, error));
    WriteText(path, "400,1\n300,2\n");
    // The second row, at 300 nm, lies below the first at 400 nm; the error names the file and the
    // line.
    EXPECT_FALSE(ReadCertifiedLamp(path, lamp, error));
    EXPECT_EQ(error, path + ": line 2: the wavelengths must be finite and rise");
}

// What a lamp spectrum is worth as a response: a smooth hump is taken as it
// is; lines over a dark offset are warned about, naming the strongest; lines
// less the dark leave most pixels without a response and are refused; pixels
// outside a certified lamp's range do not count against it.
TEST(Corrections, AResponseIsJudgedByTheLampSpectrum) {
    const int n = 512;
    std::vector<double> nm(n), hump(n), lines(n), linesOverDark(n), black(n, 1.0);
    for (int i = 0; i < n; ++i) {
        // Pixel 0 is at 340 nm and pixel 511 at 340 + 1.3 * 511 = 1004.3 nm; pixel 200 is at 600
        // nm, where the strongest line is.
        nm[i] = 340.0 + 1.3 * i;
        const double d = (i - 230.0) / 150.0;
        // A Gaussian 150 pixels wide around pixel 230, on a floor of 0.15 of its peak: 20000 at
        // the top and 3000 far out. (i * 7919) % 13 - 6 runs from -6 to 6, giving up to 60 counts
        // of repeatable noise.
        hump[i] = 20000.0 * (0.15 + 0.85 * std::exp(-0.5 * d * d)) + ((i * 7919) % 13 - 6) * 10.0;  // with noise
        lines[i] = 0.0;
        // Three lines with a sigma of 1.8 pixels at pixels 200, 340 and 425, with heights 30000,
        // 12000 and 5000, on zero elsewhere.
        for (const auto& [centre, height] : {std::pair<double, double>{200, 30000}, {340, 12000}, {425, 5000}}) {
            const double x = (i - centre) / 1.8;
            lines[i] += height * std::exp(-0.5 * x * x);
        }
        // The 800 offset keeps every pixel above a thousandth of the top, about 30.8.
        linesOverDark[i] = lines[i] + 800.0;
    }
    // The response handed to the judge is lamp counts over known lamp values. It is NaN wherever
    // the known value is not finite or the lamp falls below a thousandth of its highest pixel.
    const auto response = [&](const std::vector<double>& lamp, const std::vector<double>& known) {
        std::vector<double> out(lamp.size());
        for (std::size_t i = 0; i < lamp.size(); ++i) {
            const double top = *std::max_element(lamp.begin(), lamp.end());
            // For the lines alone the threshold is 30000 / 1000 = 30. It is reached by 13, 13 and
            // 11 pixels around the three lines, the 37 of 512 the refusal names.
            out[i] = std::isfinite(known[i]) && lamp[i] >= top / 1000.0 ? lamp[i] / known[i] : NAN;
        }
        return out;
    };
    // Known values exist only on pixels 180 to 219, 40 pixels around the strongest line at 200;
    // the rest are NaN, as outside a certified lamp's range.
    std::vector<double> narrowRange(n, NAN);
    for (int i = 180; i < 220; ++i) narrowRange[i] = 1.0;
    // The cases hold references to the vectors above, which outlive the loop.
    const struct {
        const char* what;
        const std::vector<double>& lamp;
        const std::vector<double>& known;
        bool refused, warned;
    } cases[] = {
        {"a smooth lamp", hump, black, false, false},
        {"lines over the dark offset", linesOverDark, black, false, true},
        {"lines less the dark", lines, black, true, false},
        {"certified values over 40 pixels of a smooth lamp", hump, narrowRange, false, false},
        {"certified values over 40 pixels, lines over the dark there", linesOverDark, narrowRange, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // JudgeResponse takes the lamp counts, the known lamp values, the response and the
        // wavelengths, and reports a refusal and a warning, each empty when there is none.
        const ResponseVerdict verdict = JudgeResponse(c.lamp, c.known, response(c.lamp, c.known), nm);
        EXPECT_EQ(!verdict.refusal.empty(), c.refused) << verdict.refusal;
        EXPECT_EQ(!verdict.warning.empty(), c.warned) << verdict.warning;
    }
    // The warning counts the lines and places the strongest at pixel 200, 340 + 1.3 * 200 = 600.0
    // nm.
    EXPECT_EQ(JudgeResponse(linesOverDark, black, response(linesOverDark, black), nm).warning,
              "the lamp's spectrum has 3 narrow lines (the strongest at 600.0 nm, 5.7 nm wide): that is no smooth "
              "lamp, and a response from it divides every spectrum by its lines");
    const std::string refusal = JudgeResponse(lines, black, response(lines, black), nm).refusal;
    // Only the text before " (" is fixed; what follows in parentheses is not checked.
    EXPECT_EQ(refusal.substr(0, refusal.find(" (")), "only 37 of 512 pixels would get a response") << refusal;
}

TEST(SeriesOutput, BandsAreColumnsAndMissingValuesEmptyOrNull) {
    Capture capture;
    capture.sensorName = "LX5";
    capture.serialNumber = "00012345";
    capture.model = "lx5";
    capture.exposure = 100;
    capture.date = "2024-05-01T12:00:00Z";
    // The two axis values become column names with three decimals.
    capture.wavelengths = {12500, 12600};
    // axisKey names the axis array in the JSON header.
    capture.axisKey = "wavenumbers_cm-1";
    capture.bandColumns = {"integral_12000-14000_cm-1", "mean_1-2_cm-1"};
    // The second pixel and the second band are missing.
    const std::vector<double> values = {1.5, std::nan("")};
    const std::vector<double> bands = {123456.789012, std::nan("")};
    // The entry holds index 3, the spectrum's time, 1.0 s on the monotonic clock, not saturated,
    // and pointers to the values and bands, which must stay alive while the rows are written.
    const SeriesEntry entry{3, "2024-05-01T12:00:01.000Z", 1.0, false, &values, &bands};
    std::ostringstream csv;
    WriteSeriesCsvHeader(csv, capture);
    // The last argument is the number of decimals for the values: 1.5 is written 1.50, while the
    // band keeps three decimals, 123456.789.
    WriteSeriesCsvRow(csv, entry, 2);
    const std::string text = csv.str();
    // The header's earlier lines are not fixed; the leading newline only requires the column line
    // to start a line. Columns come in order: the four per-row fields, the band columns, then the
    // axis values. In the row, a missing band or value leaves an empty field.
    EXPECT_NE(text.find("\nindex,time_utc,monotonic_s,saturated,integral_12000-14000_cm-1,mean_1-2_cm-1,"
                        "12500.000,12600.000\n3,2024-05-01T12:00:01.000Z,1.000,0,123456.789,,1.50,\n"),
              std::string::npos)
        << text;
    std::ostringstream json;
    WriteSeriesJsonHeader(json, capture);
    WriteSeriesJsonRow(json, entry, 2);
    // Fields the test leaves unset come out as in the expected header, one JSON object per line.
    // Missing numbers are written null in both bands and values.
    EXPECT_EQ(
        json.str(),
        "{\"device\":\"LX5 00012345\",\"model\":\"lx5\",\"serial_number\":\"00012345\",\"exposure\":100,"
        "\"exposure_unit\":\"ms\",\"scans_per_spectrum\":1,\"boxcar\":0,\"dark\":null,\"reference\":null,"
        "\"coefficients\":[0,0,0,0],\"date\":\"2024-05-01T12:00:00Z\",\"quantity\":\"counts\","
        "\"wavenumbers_cm-1\":[12500.000,12600.000],\"bands\":[\"integral_12000-14000_cm-1\",\"mean_1-2_cm-1\"]}\n"
        "{\"index\":3,\"time_utc\":\"2024-05-01T12:00:01.000Z\",\"monotonic_s\":1.000,\"saturated\":false,"
        "\"bands\":[123456.789,null],\"values\":[1.50,null]}\n");
}

}  // namespace
