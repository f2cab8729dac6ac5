// The CSV as a user's script reads it: the comment header, the column names
// and one row per pixel.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "station/csv_output.h"
#include "station/series_output.h"

namespace {

using lxstation::Capture;

// Builds the smallest capture that still fills every header line: three pixels and one spectrum of
// one scan. The wavelengths carry more digits than the CSV prints, so the tests see them rounded
// to three decimals, for example 339.9449 as 339.945 and 342.6340004 as 342.634.
Capture ThreePixels() {
    Capture c;
    c.sensorName = "LX5";
    c.serialNumber = "00012345";
    c.model = "lx5";
    c.exposure = 100;
    c.spectraTaken = 1;
    c.coefficients = {1.5e-9, -1.1e-4, 1.345, 338.6};
    c.date = "2024-05-01T12:00:00Z";
    c.wavelengths = {339.9449, 341.28956, 342.6340004};
    // series holds one vector per spectrum with one value per pixel; 65535 and 0 test both ends of
    // the count range.
    c.series = {{800, 65535, 0}};
    return c;
}

// Renders the capture into a string so a test can compare the whole text or search inside it.
std::string Csv(const Capture& c) {
    std::ostringstream out;
    lxstation::WriteCsv(out, c);
    return out.str();
}

// Nothing here sets decimals, boxcar, dark or reference, so the header shows 0 and none, and
// counts print as integers. The coefficients print short: -1.1e-4 appears as -0.00011 and 1.5e-9
// as 1.5e-09.
TEST(Csv, OneSpectrumWholeText) {
    EXPECT_EQ(Csv(ThreePixels()),
              "# device: LX5 00012345\n"
              "# model: lx5\n"
              "# serial number: 00012345\n"
              "# exposure: 100 ms\n"
              "# scans per spectrum: 1\n"
              "# boxcar: 0\n"
              "# dark: none\n"
              "# reference: none\n"
              "# coefficients: a0=1.5e-09 a1=-0.00011 a2=1.345 a3=338.6 "
              "(wavelength of pixel i = a0*i^3 + a1*i^2 + a2*i + a3, pixels counted from 1)\n"
              "# date: 2024-05-01T12:00:00Z\n"
              "# spectra: 1\n"
              "pixel,wavelength_nm,counts\n"
              "1,339.945,800\n"
              "2,341.290,65535\n"
              "3,342.634,0\n");
}

// Each spectrum becomes its own column, and series[s][p] lands in row p+1 under counts_(s+1). So
// the first vector {1,2,3} fills counts_1 down the three rows.
TEST(Csv, SeveralSpectraGetAColumnEach) {
    Capture c = ThreePixels();
    c.spectraTaken = 3;
    c.series = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const std::string text = Csv(c);
    EXPECT_NE(text.find("# spectra: 3\n"), std::string::npos);
    EXPECT_NE(text.find("pixel,wavelength_nm,counts_1,counts_2,counts_3\n"
                        "1,339.945,1,4,7\n"
                        "2,341.290,2,5,8\n"
                        "3,342.634,3,6,9\n"),
              std::string::npos)
        << text;
}

TEST(Csv, AbsorbanceWithItsNotesAndColumn) {
    Capture c = ThreePixels();
    // column renames the single value column. With decimals = 4, 0.5 is padded to 0.5000 and
    // -0.01234 is rounded to -0.0123.
    c.column = "absorbance";
    c.decimals = 4;
    c.dark = "dark.csv (exposure 100 ms, 4 scans)";
    c.reference = "white.csv (exposure 100 ms, 4 scans)";
    // The notes come after the spectra line, in the order given, as comment lines just before the
    // column names.
    c.notes = {"mode: absorbance", "saturated: no"};
    c.series = {{0.5, -0.01234, 6}};
    const std::string text = Csv(c);
    EXPECT_NE(text.find("# dark: dark.csv (exposure 100 ms, 4 scans)\n"
                        "# reference: white.csv (exposure 100 ms, 4 scans)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("# date: 2024-05-01T12:00:00Z\n"
                        "# spectra: 1\n"
                        "# mode: absorbance\n"
                        "# saturated: no\n"
                        "pixel,wavelength_nm,absorbance\n"
                        "1,339.945,0.5000\n"
                        "2,341.290,-0.0123\n"
                        "3,342.634,6.0000\n"),
              std::string::npos)
        << text;
}

TEST(Csv, AveragedSpectrumKeepsItsFraction) {
    Capture c = ThreePixels();
    c.scansPerSpectrum = 3;
    c.boxcar = 2;
    c.decimals = 2;
    c.series = {{7.0 / 3.0, 65535, 0.126}};
    const std::string text = Csv(c);
    // One spectrum of three scans: the scans are not counted as spectra.
    EXPECT_NE(text.find("# scans per spectrum: 3\n# boxcar: 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("# spectra: 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("pixel,wavelength_nm,counts\n1,339.945,2.33\n2,341.290,65535.00\n3,342.634,0.13\n"),
              std::string::npos)
        << text;
}

// An empty serial is dropped from the device line and printed as none on its own line. A nonzero
// autoPercent adds the exposure search to the exposure line.
TEST(Csv, HeaderNamesTheExposureSearchAndADeviceWithoutSerial) {
    Capture c = ThreePixels();
    c.serialNumber.clear();
    c.autoPercent = 80;
    c.exposure = 243;
    const std::string text = Csv(c);
    // rfind at position 0 succeeds only if the text begins with this device line.
    EXPECT_EQ(text.rfind("# device: LX5\n", 0), 0u) << text;
    EXPECT_NE(text.find("# serial number: none\n"), std::string::npos);
    EXPECT_NE(text.find("# exposure: 243 ms (found by the exposure search at 80 % of full scale)\n"),
              std::string::npos);
}

// Each value, including a power of two, zeros, a value that differs from 338.6 only in its last
// digits, and the largest finite double, must read back through stod as the same double. The final
// check shows that short values still print short.
TEST(Csv, CoefficientsReadBackAsTheDeviceSentThem) {
    for (const double d : {1.5e-9, -1.1e-4, 0x1p-33, 339.625, 0.1, 0.0, -0.0, 338.6 + 1e-13, 1.7976931348623157e308}) {
        const std::string text = lxstation::NumberText(d);
        EXPECT_EQ(std::stod(text), d) << text;
    }
    EXPECT_EQ(lxstation::NumberText(1.5e-9), "1.5e-09");
}

// The time series, a line per spectrum.
TEST(Series, WideCsvAndJsonLinesText) {
    Capture c = ThreePixels();
    c.sensorName = "LX5 \"β\"";
    c.column = "absorbance";
    c.notes = {"mode: absorbance"};
    const std::vector<double> values = {0.5, -0.01234, 6};
    // Fields in order: index 2, UTC time, monotonic seconds, saturated flag, and a pointer to
    // values. The pointer means values must outlive entry.
    const lxstation::SeriesEntry entry{2, "2024-05-01T12:00:01.250Z", 1.25049, true, &values};
    std::ostringstream csv, json;
    lxstation::WriteSeriesCsvHeader(csv, c);
    // The last argument sets the decimals of the values only. monotonic_s still prints 1.25049 as
    // 1.250.
    lxstation::WriteSeriesCsvRow(csv, entry, 4);
    // The wide CSV keeps the capture header but has no spectra line. Its column names are the
    // wavelengths at three decimals, after the index, the time, the monotonic seconds and a
    // saturated flag written as 1 or 0.
    EXPECT_EQ(csv.str(),
              "# device: LX5 \"β\" 00012345\n"
              "# model: lx5\n"
              "# serial number: 00012345\n"
              "# exposure: 100 ms\n"
              "# scans per spectrum: 1\n"
              "# boxcar: 0\n"
              "# dark: none\n"
              "# reference: none\n"
              "# coefficients: a0=1.5e-09 a1=-0.00011 a2=1.345 a3=338.6 "
              "(wavelength of pixel i = a0*i^3 + a1*i^2 + a2*i + a3, pixels counted from 1)\n"
              "# date: 2024-05-01T12:00:00Z\n"
              "# mode: absorbance\n"
              "index,time_utc,monotonic_s,saturated,339.945,341.290,342.634\n"
              "2,2024-05-01T12:00:01.250Z,1.250,1,0.5000,-0.0123,6.0000\n");
    lxstation::WriteSeriesJsonHeader(json, c);
    lxstation::WriteSeriesJsonRow(json, entry, 4);
    EXPECT_EQ(json.str(),
              "{\"device\":\"LX5 \\\"\\u00ce\\u00b2\\\" 00012345\",\"model\":\"lx5\",\"serial_number\":\"00012345\","
              "\"exposure\":100,\"exposure_unit\":\"ms\",\"scans_per_spectrum\":1,\"boxcar\":0,\"dark\":null,"
              "\"reference\":null,\"coefficients\":[1.5e-09,-0.00011,1.345,338.6],\"date\":\"2024-05-01T12:00:00Z\","
              "\"quantity\":\"absorbance\",\"wavelengths_nm\":[339.945,341.290,342.634]}\n"
              "{\"index\":2,\"time_utc\":\"2024-05-01T12:00:01.250Z\",\"monotonic_s\":1.250,\"saturated\":true,"
              "\"values\":[0.5000,-0.0123,6.0000]}\n");
}

// The lines between the rows that say where the line was lost and that the
// run was cut short, in both shapes.
TEST(Series, GapAndPartialLines) {
    // This gap feeds the JSON form, whose line carries only the index and the two times.
    const lxstation::Gap duringSpectrum{121, "2024-05-01T12:00:01.250Z", "2024-05-01T12:00:02.010Z", {}};
    // What was taken again after a gap, as each line ends.
    const struct {
        int index;
        lxstation::GapDuring during;
        const char* after;
    } gaps[] = {
        {121, lxstation::GapDuring::Spectrum, "spectrum 121 taken after the gap"},
        {0, lxstation::GapDuring::Spectrum, "the spectrum taken after the gap"},
        {0, lxstation::GapDuring::Search, "the exposure search run again after the gap"},
        {0, lxstation::GapDuring::SearchCheck, "the exposure search went on after the gap"},
    };
    // Every CSV gap line shares the lost and back prefix. Its ending depends on during, and for a
    // spectrum also on whether index is nonzero: 121 names spectrum 121, while 0 says "the
    // spectrum".
    for (const auto& g : gaps) {
        std::ostringstream line;
        lxstation::WriteSeriesCsvGap(line,
                                     {g.index, "2024-05-01T12:00:01.250Z", "2024-05-01T12:00:02.010Z", {}, g.during});
        EXPECT_EQ(line.str(),
                  std::string("# gap: line lost at 2024-05-01T12:00:01.250Z, back at 2024-05-01T12:00:02.010Z; ") +
                      g.after + "\n");
    }
    std::ostringstream csv, json;
    // A count of 1 gives the singular "spectrum". Without a reason the line says interrupted; with
    // one it says stopped and appends the reason as given.
    lxstation::WriteSeriesCsvPartial(csv, 37);
    lxstation::WriteSeriesCsvPartial(csv, 1);
    lxstation::WriteSeriesCsvPartial(csv, 2, "the port failed while reading from /dev/ttyUSB0: port vanished");
    EXPECT_EQ(csv.str(),
              "# partial: interrupted after 37 spectra\n"
              "# partial: interrupted after 1 spectrum\n"
              "# partial: stopped after 2 spectra: the port failed while reading from /dev/ttyUSB0: port vanished\n");
    lxstation::WriteSeriesJsonGap(json, duringSpectrum);
    // The JSON partial line puts "interrupted" in the reason when none is given, and otherwise the
    // given text.
    lxstation::WriteSeriesJsonPartial(json, 37);
    lxstation::WriteSeriesJsonPartial(json, 2, "PORT did not come back within 60 s (301 tries)");
    EXPECT_EQ(json.str(),
              "{\"gap\":{\"index\":121,\"lost_utc\":\"2024-05-01T12:00:01.250Z\","
              "\"back_utc\":\"2024-05-01T12:00:02.010Z\"}}\n"
              "{\"partial\":{\"reason\":\"interrupted\",\"spectra\":37}}\n"
              "{\"partial\":{\"reason\":\"PORT did not come back within 60 s (301 tries)\",\"spectra\":2}}\n");
}

TEST(Series, UtcTimeWithMilliseconds) {
    using std::chrono::milliseconds;
    // t is a whole-second instant plus 7 ms, so the expected text shows the milliseconds padded to
    // three digits.
    const std::chrono::system_clock::time_point t{milliseconds(1714564800000LL + 7)};
    EXPECT_EQ(lxstation::UtcTimestampMs(t), "2024-05-01T12:00:00.007Z");
}

}  // namespace
