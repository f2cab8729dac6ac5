// Wavelengths from the device's calibration; the dark and reference files;
// scans averaged and processed in each mode.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <cstdint>
#include <vector>

#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#endif

#include "station/calibration_file.h"
#include "station/capture.h"
#include "station/csv_output.h"
#include "station/processing.h"

namespace {

using lxstation::Wavelengths;

// Wavelengths evaluates a[0] i^3 + a[1] i^2 + a[2] i + a[3] for pixels i = 1..n, so each of the
// first four cases isolates one term.
TEST(Calibration, FirstCoefficientIsTheCubicTermAndPixelsCountFromOne) {
    struct Case {
        std::array<double, 4> a;
        std::vector<double> expected;  // pixels 1, 2, 3
    };
    const Case cases[] = {
        {{0, 0, 0, 5}, {5, 5, 5}},
        {{0, 0, 1, 0}, {1, 2, 3}},
        {{0, 1, 0, 0}, {1, 4, 9}},
        {{1, 0, 0, 0}, {1, 8, 27}},
        {{0.5, -2, 3, 100}, {101.5, 102, 104.5}},
    };
    // In the last case pixel 1 is 0.5 - 2 + 3 + 100 = 101.5, pixel 2 is 4 - 8 + 6 + 100 = 102, and
    // pixel 3 is 13.5 - 18 + 9 + 100 = 104.5.
    for (const Case& c : cases) EXPECT_EQ(Wavelengths(c.a, 3), c.expected) << c.a[0] << " " << c.a[3];
}

TEST(Calibration, EmulatorDefaultsSpanTheVisibleAndNearInfrared) {
    // The LX5 emulator's calibration, as the device sends it (64-bit).
    const std::vector<double> nm = Wavelengths({1.5e-9, -1.1e-4, 1.345, 338.6}, 512);
    ASSERT_EQ(nm.size(), 512u);
    // Pixel 1: 1.5e-9 - 1.1e-4 + 1.345 + 338.6; pixel 512 likewise.
    EXPECT_NEAR(nm.front(), 339.9449, 1e-3);
    // At pixel 512 that is 0.201 - 28.836 + 688.64 + 338.6, about 998.6 nm.
    EXPECT_NEAR(nm.back(), 1.5e-9 * 512 * 512 * 512 - 1.1e-4 * 512 * 512 + 1.345 * 512 + 338.6, 1e-3);
    // A pixel count of zero or below yields no wavelengths.
    EXPECT_TRUE(Wavelengths({0, 0, 1, 0}, 0).empty());
    EXPECT_TRUE(Wavelengths({0, 0, 1, 0}, -3).empty());
}

// A dark or reference file is the tool's own CSV, read back.
struct StoredFile : ::testing::Test {
    // The file sits in the framework's temporary directory and is deleted after each test, whether
    // or not the test wrote it.
    std::string path = ::testing::TempDir() + "lxcapture_stored.csv";
    void TearDown() override { std::remove(path.c_str()); }
    // Text mode: on Windows each "\n" is written as "\r\n".
    void Write(const std::string& text) { std::ofstream(path) << text; }
};

TEST_F(StoredFile, ASavedSpectrumReadsBack) {
    lxstation::Capture c;
    c.sensorName = "LX5";
    c.serialNumber = "00012345";
    c.exposure = 150;
    // With a2 = 1 and a3 = 400 the three pixels sit at 401, 402 and 403 nm.
    c.coefficients = {0, 0, 1, 400};
    c.wavelengths = Wavelengths(c.coefficients, 3);
    c.model = "lx5";
    c.scansPerSpectrum = 4;
    c.decimals = 2;
    // One spectrum of three values; 801.25, 799.5 and 65535 need at most the two decimals, so they
    // read back exact.
    c.series = {{801.25, 799.5, 65535}};
    {
        // The inner block closes the stream, so the file is complete before it is read.
        std::ofstream out(path);
        lxstation::WriteCsv(out, c);
    }
    lxstation::StoredSpectrum stored;
    std::string error;
    ASSERT_TRUE(lxstation::ReadStoredSpectrum(path, stored, error)) << error;
    EXPECT_EQ(stored.exposure, 150);
    EXPECT_EQ(stored.device, "LX5 00012345");
    EXPECT_EQ(stored.serialNumber, "00012345");
    EXPECT_EQ(stored.model, "lx5");
    EXPECT_EQ(stored.scans, 4);
    EXPECT_EQ(stored.values, (std::vector<double>{801.25, 799.5, 65535}));
    // The exposure unit follows the model passed, device units for Lx5 and ms for Lx9; the label
    // starts with the path and adds the scans.
    EXPECT_EQ(lxstation::StoredLabel(stored, lxstation::Model::Lx5), path + " (exposure 150 device units, 4 scans)");
    EXPECT_EQ(lxstation::StoredLabel(stored, lxstation::Model::Lx9), path + " (exposure 150 ms, 4 scans)");
    // StoredMismatch takes the connected sensor's model, name, serial number and pixel count, and
    // returns an empty string when the file matches them all.
    EXPECT_EQ(lxstation::StoredMismatch(stored, "lx5", "LX5", "00012345", 3), "");
}

// lxcapture's earlier single-spectrum CSV (no serial number, no scans, the
// exposure without its unit) still serves as a dark.
TEST_F(StoredFile, AnEarlierSpectrumFileReadsBack) {
    Write(
        "# device: LX5 00012345\n# model: lx5\n# exposure: 100\n# spectra: 1\n# averaged: no\n"
        "# coefficients: a0=0 a1=0 a2=1 a3=400 (wavelength of pixel i = a0*i^3 + a1*i^2 + a2*i + a3)\n"
        "# date: 2024-05-01T12:00:00Z\npixel,wavelength_nm,counts\n1,401.000,812\n2,402.000,809\n");
    lxstation::StoredSpectrum stored;
    std::string error;
    ASSERT_TRUE(lxstation::ReadStoredSpectrum(path, stored, error)) << error;
    EXPECT_EQ(stored.exposure, 100);
    // With no scans line the count reads as 0.
    EXPECT_EQ(stored.scans, 0);
    EXPECT_EQ(stored.values, (std::vector<double>{812, 809}));
    // Without a serial number line the file is still accepted for this sensor.
    EXPECT_EQ(lxstation::StoredMismatch(stored, "lx5", "LX5", "00012345", 2), "");
}

// A dark or reference file as lxcapture --save-dark writes it, read from
// memory and written again: the same bytes, whatever its averaging,
// smoothing and saturation. (The front ends' downloads and the C interface
// write it this way.)
TEST(StoredText, AFileLxcaptureWroteIsWrittenAgainByteForByte) {
    // The shared first lines; each case's settings go between these and the calibration block.
    const std::string header =
        "# device: LX5 00012345\n# model: lx5\n# serial number: 00012345\n# exposure: 100 device units\n";
    const std::string calibration =
        "# dark: none\n# reference: none\n"
        "# coefficients: a0=1.5e-09 a1=-0.00011 a2=1.345 a3=338.6 (wavelength of pixel i = a0*i^3 + a1*i^2 + "
        "a2*i + a3, pixels counted from 1)\n# date: 2026-12-14T10:37:14Z\n# spectra: 1\n";
    struct Case {
        const char* what;
        std::string settings;  // scans and boxcar
        std::string rest;      // saturation, columns, rows
        int scans, boxcar;
        bool saturated;
    };
    const Case cases[] = {
        {"one scan", "# scans per spectrum: 1\n# boxcar: 0\n",
         "# saturated: no\npixel,wavelength_nm,counts\n1,339.945,800\n2,341.290,796\n3,342.634,799\n", 1, 0, false},
        {"averaged and smoothed", "# scans per spectrum: 3\n# boxcar: 2\n",
         "# saturated: no\npixel,wavelength_nm,counts\n1,339.945,798.33\n2,341.290,799.78\n3,342.634,800.33\n", 3, 2,
         false},
        {"saturated", "# scans per spectrum: 1\n# boxcar: 0\n",
         "# saturated: yes (1 of 1 spectra)\npixel,wavelength_nm,counts\n1,339.945,65535\n2,341.290,796\n"
         "3,342.634,799\n",
         1, 0, true},
    };
    lxstation::Capture sensor;
    sensor.sensorName = "LX5";
    sensor.serialNumber = "00012345";
    sensor.model = "lx5";
    sensor.exposureUnit = "device units";
    sensor.coefficients = {1.5e-9, -1.1e-4, 1.345, 338.6};
    // StoredSpectrumText takes the header identity and the wavelength column from this Capture. At
    // pixels 1 to 3 its wavelengths are 339.945, 341.290 and 342.634 to three decimals, matching
    // the files' column.
    sensor.wavelengths = Wavelengths(sensor.coefficients, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each file is the shared header, its own settings, the shared calibration block and its
        // own rows.
        const std::string file = header + c.settings + calibration + c.rest;
        lxstation::StoredSpectrum stored;
        std::string error;
        // ReadStoredSpectrumText reads from a string; the name given becomes stored.path and leads
        // any error message.
        ASSERT_TRUE(lxstation::ReadStoredSpectrumText(file, "dark.csv", stored, error)) << error;
        EXPECT_EQ(stored.path, "dark.csv");
        EXPECT_EQ(stored.scans, c.scans);
        EXPECT_EQ(stored.boxcar, c.boxcar);
        EXPECT_EQ(stored.saturated, c.saturated);
        EXPECT_EQ(stored.date, "2026-12-14T10:37:14Z");
        // Writing the read spectrum again must give the input byte for byte, so every field read,
        // including boxcar, saturation and date, has to survive.
        EXPECT_EQ(lxstation::StoredSpectrumText(sensor, stored), file);
        // A file that went through Windows reads the same.
        std::string crlf;
        // Every "\n" becomes "\r\n". Written again, the file comes out with plain "\n", so the
        // reader drops the carriage returns.
        for (const char ch : file) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        lxstation::StoredSpectrum again;
        ASSERT_TRUE(lxstation::ReadStoredSpectrumText(crlf, "dark.csv", again, error)) << error;
        EXPECT_EQ(lxstation::StoredSpectrumText(sensor, again), file);
    }
    // Refused from memory as from a file, under the name given.
    lxstation::StoredSpectrum stored;
    std::string error;
    // A ratio file is refused from memory as well, with the message led by the name given.
    EXPECT_FALSE(lxstation::ReadStoredSpectrumText("# exposure: 10\npixel,wavelength_nm,absorbance\n1,400,0.5\n",
                                                   "upload.csv", stored, error));
    EXPECT_EQ(error.rfind("upload.csv holds absorbance, not counts", 0), 0u) << error;
    // The length argument keeps the NUL byte, which a bare character pointer would end at, so the
    // text is a NUL followed by 0xff.
    EXPECT_FALSE(lxstation::ReadStoredSpectrumText(std::string("\0\xff", 2), "upload.csv", stored, error));
    EXPECT_EQ(error.rfind("upload.csv is not a spectrum file", 0), 0u) << error;
}

// A dark belongs to its sensor: another sensor's, another model's or one
// of another pixel count is refused, saying which.
TEST(StoredSpectrum, ServesOnlyItsOwnSensor) {
    lxstation::StoredSpectrum stored;
    stored.path = "dark.csv";
    stored.device = "LX5 00012345";
    stored.model = "lx5";
    stored.serialNumber = "00012345";
    stored.values = {1, 2, 3};
    // Only the serial number differs; the message names the file's device and the connected one.
    EXPECT_EQ(lxstation::StoredMismatch(stored, "lx5", "LX5", "00099999", 3),
              "dark.csv was taken with LX5 00012345, not with this LX5 00099999");
    // Only the model differs, so both device names read the same in the message.
    EXPECT_EQ(lxstation::StoredMismatch(stored, "lx9", "LX5", "00012345", 3),
              "dark.csv was taken with LX5 00012345, not with this LX5 00012345");
    // The sensor matches, but it has four pixels against the file's three, and the message names
    // the counts instead.
    EXPECT_EQ(lxstation::StoredMismatch(stored, "lx5", "LX5", "00012345", 4),
              "dark.csv holds 3 pixels, the sensor has 4");
}

TEST_F(StoredFile, WhatIsNotASavedSpectrum) {
    struct Case {
        const char* what;
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"no exposure line", "pixel,wavelength_nm,counts\n1,400,5\n",
         "is not a spectrum file: a dark or a reference is one spectrum in counts, as lxcapture --save-dark writes it"},
        {"no rows", "# exposure: 10\npixel,wavelength_nm,counts\n", "is not a spectrum file"},
        {"another table", "# exposure: 10\nx,y\n1,2\n", "is not a spectrum file"},
        {"a time series", "# exposure: 10\nindex,time_utc,monotonic_s,saturated,400.000\n1,T,0.000,0,5\n",
         "is a time series (a row per spectrum): a dark or a reference is one spectrum in counts, as lxcapture "
         "--save-dark writes it"},
        {"a pixel skipped", "# exposure: 10\npixel,wavelength_nm,counts\n1,400,5\n3,402,5\n", "row 2 is not pixel 2"},
        {"a value missing", "# exposure: 10\npixel,wavelength_nm,counts\n1,400,x\n", "pixel 1 has no value"},
        {"a ratio", "# exposure: 10\npixel,wavelength_nm,absorbance\n1,400,0.5\n",
         "holds absorbance, not counts: a dark or a reference is one spectrum in counts, as lxcapture --save-dark "
         "writes it"},
        {"several spectra", "# exposure: 10\npixel,wavelength_nm,counts_1,counts_2,counts_3\n1,400,5,5,5\n",
         "holds 3 spectra: a dark or a reference is one spectrum in counts, as lxcapture --save-dark writes it"},
        {"counts with a dark taken off",
         "# exposure: 10\n# dark: dark.csv (exposure 10 ms)\npixel,wavelength_nm,counts\n1,400,5\n",
         "had a dark taken off (dark.csv (exposure 10 ms)): a dark or a reference is one spectrum in counts, as "
         "lxcapture --save-dark writes it"},
    };
    // Each error is checked as a substring, so the path in front of it is not fixed. The pixel
    // numbers must run 1, 2, ... without gaps, and a dark line other than none marks counts
    // already corrected.
    for (const Case& c : cases) {
        // Write replaces the fixture's file for each case.
        Write(c.text);
        lxstation::StoredSpectrum stored;
        std::string error;
        EXPECT_FALSE(lxstation::ReadStoredSpectrum(path, stored, error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
    lxstation::StoredSpectrum stored;
    std::string error;
    // A path that does not exist fails with "cannot read".
    EXPECT_FALSE(lxstation::ReadStoredSpectrum(path + ".missing", stored, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

TEST(Processing, ScansAveragedWithSaturationCounted) {
    // The average covers three pixels, with 65535 as the level counted as saturated.
    lxstation::ScanAverage scans(3, 65535);
    const std::uint16_t first[3] = {100, 65535, 65535}, second[3] = {200, 65000, 65535};
    // Add takes one scan of three 16-bit readings.
    scans.Add(first);
    scans.Add(second);
    EXPECT_EQ(scans.scans(), 2);
    // Per pixel: (100 + 200) / 2 = 150, (65535 + 65000) / 2 = 65267.5, and 65535 twice stays
    // 65535.
    EXPECT_EQ(scans.mean(), (std::vector<double>{150, 65267.5, 65535}));
    // Both scans have at least one pixel at 65535.
    EXPECT_EQ(scans.saturatedScans(), 2);
    // Three readings reach 65535, two in the first scan and one in the second, yet the count is 2,
    // not 3.
    EXPECT_EQ(scans.saturatedPixels(), 2);
}

// Process takes the averaged scans, a boxcar width, the mode, and an optional dark and reference,
// where nullptr means none.
TEST(Processing, EachModeFromTheSameScans) {
    lxstation::StoredSpectrum dark, reference;
    dark.values = {100, 100, 100};
    reference.values = {1100, 1100, 100};
    const std::vector<double> mean = {600, 200, 500};
    using lxstation::Mode;
    EXPECT_EQ(lxstation::Process(mean, 0, Mode::Counts, nullptr, nullptr).values, mean);
    // The dark comes off pixel by pixel: 600 - 100, 200 - 100 and 500 - 100.
    EXPECT_EQ(lxstation::Process(mean, 0, Mode::Counts, &dark, nullptr).values, (std::vector<double>{500, 100, 400}));
    const lxstation::Processed t = lxstation::Process(mean, 0, Mode::Transmittance, &dark, &reference);
    // The formula is 100 * (sample - dark) / (reference - dark): 100 * 500 / 1000 = 50 and 100 *
    // 100 / 1000 = 10. The last pixel has 100 - 100 = 0 below it and comes out 0.
    EXPECT_EQ(t.values, (std::vector<double>{50, 10, 0}));
    EXPECT_EQ(t.ruledPixels, 1);  // the reference is not above the dark at the last pixel
    const lxstation::Processed a = lxstation::Process(mean, 0, Mode::Absorbance, &dark, &reference);
    // A transmittance of 10 percent at the middle pixel gives an absorbance of -log10(0.1) = 1.
    EXPECT_NEAR(a.values[1], 1.0, 1e-12);
    // The boxcar smooths the scans before the dark is taken off.
    EXPECT_EQ(lxstation::Process({0, 3, 0}, 1, Mode::Counts, nullptr, nullptr).values, (std::vector<double>{0, 1, 0}));
}

TEST(CalibrationFile, WrittenAndReadBackExactly) {
    // The name holds a quote and the byte 0xe9; the last coefficient differs from 338.6 only in
    // its last digits.
    const lxstation::CalibrationFile c{
        "lx5", "LX5 \"x\"\xe9", "00012345", "2024-05-01T12:00:00Z", {1.5e-9, -1.1e-4, 1.345, 338.6 + 1e-13}};
    std::ostringstream out;
    lxstation::WriteCalibration(out, c);
    EXPECT_EQ(out.str(),
              "{\"model\":\"lx5\",\"name\":\"LX5 \\\"x\\\"\\u00e9\",\"serial_number\":\"00012345\","
              "\"date\":\"2024-05-01T12:00:00Z\",\"coefficients\":[1.5e-09,-0.00011,1.345,338.60000000000014]}\n");
    lxstation::CalibrationFile back;
    std::string error;
    ASSERT_TRUE(lxstation::ReadCalibration(out.str(), back, error)) << error;
    // The name reads back as the same bytes, 0xe9 included.
    EXPECT_EQ(back.name, c.name);
    EXPECT_EQ(back.serialNumber, c.serialNumber);
    // The comparison is exact, so the coefficients survive the text unchanged.
    EXPECT_EQ(back.coefficients, c.coefficients);
}

// Any valid JSON spelling of the record reads the same: as written, as a
// script's JSON library writes it (spaces, indentation, another key order),
// with escapes for plain characters and numbers in other notations.
TEST(CalibrationFile, AnySpellingOfTheRecordReads) {
    const std::string spellings[] = {
        "{\"model\":\"lx5\",\"name\":\"LX5\",\"serial_number\":\"00012345\",\"date\":\"d\","
        "\"coefficients\":[1.5e-09,-0.00011,1.345,338.6]}\n",
        "{\n    \"coefficients\": [\n        1.5e-09,\n        -0.00011,\n        1.345,\n        338.6\n    ],\n"
        "    \"date\": \"d\",\n    \"model\": \"lx5\",\n    \"name\": \"LX5\",\n    \"serial_number\": \"00012345\"\n}",
        "{ \"model\" : \"\\u006cx5\", \"name\":\"LX5\", \"serial_number\":\"00012345\", \"date\":\"d\",\r\n"
        "  \"coefficients\" : [ 15E-10, -1.1e-4, 1.3450, 3.386e2 ], \"comment\": [null, true] }",
    };
    for (const std::string& text : spellings) {
        lxstation::CalibrationFile c;
        std::string error;
        ASSERT_TRUE(lxstation::ReadCalibration(text, c, error)) << text << " -> " << error;
        EXPECT_EQ(c.model, "lx5");
        EXPECT_EQ(c.serialNumber, "00012345");
        // Each notation must give the very same doubles, compared exactly.
        EXPECT_EQ(c.coefficients, (std::array<double, 4>{1.5e-9, -1.1e-4, 1.345, 338.6})) << text;
    }
}

TEST(CalibrationFile, WhatIsNotOne) {
    // A record cut off before its coefficients, which the cases append to.
    const std::string good = "{\"model\":\"lx5\",\"name\":\"LX5\",\"serial_number\":\"1\",\"date\":\"d\"";
    struct Case {
        std::string text, error;
    };
    const Case cases[] = {
        {"", "not JSON"},
        {good + ",}", "not JSON"},
        {good + ",\"coefficients\":[1,2,nan,4]}", "not JSON"},
        {"[1,2,3,4]", "not a JSON object"},
        {"{\"model\":\"lx5\",\"name\":\"LX5\",\"date\":\"d\",\"coefficients\":[1,2,3,4]}", "no \"serial_number\""},
        {"{\"model\":5,\"name\":\"LX5\",\"serial_number\":\"1\",\"date\":\"d\",\"coefficients\":[1,2,3,4]}",
         "no \"model\""},
        {good + "}", "no \"coefficients\""},
        {good + ",\"coefficients\":[1,2,3]}", "not four numbers"},
        {good + ",\"coefficients\":[1,2,3,4,5]}", "not four numbers"},
        {good + ",\"coefficients\":[1,2,\"3\",4]}", "not four numbers"},
        {good + ",\"coefficients\":[1,2,1e999,4]}", "not"},
        {"{\"model\":\"lx5\",\"name\":\"\\u20acLX5\",\"serial_number\":\"1\",\"date\":\"d\",\"coefficients\":[1,2,3,4]"
         "}",
         "characters no sensor sends"},
    };
    for (const Case& c : cases) {
        lxstation::CalibrationFile out;
        std::string error;
        EXPECT_FALSE(lxstation::ReadCalibration(c.text, out, error)) << c.text;
        // Only part of each message is fixed, so the messages are checked as substrings.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
    }
}

// From the file: its whole text is the record; a file that cannot be read
// or holds no record is named with the reason.
TEST(CalibrationFile, LoadedFromItsFileOrRefusedWithItsPath) {
    const std::string path = ::testing::TempDir() + "calibration_load.json";
    const lxstation::CalibrationFile c{"lx5", "LX5", "00012345", "d", {1.5e-9, -1.1e-4, 1.345, 338.6}};
    {
        // Binary mode keeps the written bytes as they are.
        std::ofstream file(path, std::ios::binary);
        lxstation::WriteCalibration(file, c);
    }
    lxstation::CalibrationFile back;
    std::string error;
    ASSERT_TRUE(lxstation::LoadCalibration(path, back, error)) << error;
    EXPECT_EQ(back.coefficients, c.coefficients);

    // A truncated record: the whole file is the text, so the error gives the path and the reason
    // the text was refused.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "{\"model\":";
    EXPECT_FALSE(lxstation::LoadCalibration(path, back, error));
    EXPECT_EQ(error, path + " is not a calibration file: not JSON");
    // Once the file is removed it cannot be read, and the reason is the system's own text.
    std::remove(path.c_str());
    EXPECT_FALSE(lxstation::LoadCalibration(path, back, error));
    EXPECT_EQ(error, "cannot read " + path + ": No such file or directory");
}

// A write keeps the calibration it replaces beside the file written: three
// writes in a row leave three backups, none over another.
TEST(CalibrationFile, BackupsNeverCollide) {
    const std::string dir = ::testing::TempDir() + "calibration_backups/";
    // Removes the backups a previous run left, so the names start again from the first.
    std::remove((dir + "calibration-00012345-previous-2024-05-01T120000Z.json").c_str());
    std::remove((dir + "calibration-00012345-previous-2024-05-01T120000Z-2.json").c_str());
    std::remove((dir + "calibration-00012345-previous-2024-05-01T120000Z-3.json").c_str());
    std::remove((dir + "calibration-a_b-previous-2024-05-01T120000Z.json").c_str());
#ifdef _WIN32
    // The result is not checked; the folder may already exist.
    _mkdir(dir.c_str());
#else
    // The result is not checked; the folder may already exist.
    mkdir(dir.c_str(), 0777);
#endif
    // The serial number and date of the calibration being replaced make up the backup's name.
    lxstation::CalibrationFile previous{"lx5", "LX5", "00012345", "2024-05-01T12:00:00Z", {1, 2, 3, 4}};
    std::vector<std::string> made;
    for (int n = 0; n < 3; ++n) {
        // BackupPath puts the backup beside the target, named after the serial number and the
        // previous date without its colons, so 12:00:00 becomes 120000. When a name is taken it
        // adds -2, then -3.
        const std::string path = lxstation::BackupPath(dir + "new.json", previous);
        std::string error;
        // SaveCalibrationNew writes only a file that does not yet exist; each saved backup makes
        // the next call pick the next number.
        ASSERT_TRUE(lxstation::SaveCalibrationNew(path, previous, error)) << error;
        made.push_back(path.substr(dir.size()));
    }
    EXPECT_EQ(made, (std::vector<std::string>{"calibration-00012345-previous-2024-05-01T120000Z.json",
                                              "calibration-00012345-previous-2024-05-01T120000Z-2.json",
                                              "calibration-00012345-previous-2024-05-01T120000Z-3.json"}));
    std::string error;
    // An existing name is refused rather than written over.
    EXPECT_FALSE(lxstation::SaveCalibrationNew(dir + made[0], previous, error)) << "never over an existing file";
    // A serial number is device text: no folder of its own in a name.
    previous.serialNumber = "a/b";
    EXPECT_EQ(lxstation::BackupPath(dir + "new.json", previous).substr(dir.size()),
              "calibration-a_b-previous-2024-05-01T120000Z.json");
}

}  // namespace
