// The records every writer takes: times, labels, the pixel axis, the checks
// of a spectrum, and files replaced whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "files/metadata.h"
#include "lxspectra.h"

namespace {

using lxfiles::AxisKind;
using lxfiles::Metadata;
using lxfiles::Spectrum;
using lxfiles::UtcTime;
using lxfiles::ValueKind;

// kNaN marks a missing value in the Y cases and a non-finite point in the axis cases below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// duration_cast truncates toward zero to the system clock's tick, so on a clock coarser than a
// nanosecond the part below one tick is lost; the loop below skips the cases that would show it.
UtcTime AtNanoseconds(long long ns) {
    return UtcTime(std::chrono::duration_cast<UtcTime::duration>(std::chrono::nanoseconds(ns)));
}

TEST(IsoUtc, SecondsAndTheirDecimalsCutNotRounded) {
    struct Case {
        long long ns;
        int decimals;
        const char* want;
    };
    // Every expected fraction is cut, never rounded: 56.9999 s gives 56.999, and the 12-decimal
    // case expects nine digits, so a request beyond nanoseconds stops at nine.
    const Case cases[] = {
        {0, 0, "1970-01-01T00:00:00Z"},
        {1714566896125000000LL, 0, "2024-05-01T12:34:56Z"},
        {1714566896125000000LL, 3, "2024-05-01T12:34:56.125Z"},
        // 0.9999 s stays in its second.
        {1714566896999900000LL, 3, "2024-05-01T12:34:56.999Z"},
#ifndef _WIN32
        // Before 1970 the fraction still counts up from the second before
        // (Windows has no calendar before 1970).
        {-1000000LL, 3, "1969-12-31T23:59:59.999Z"},
#endif
        {1714566896000000000LL, 12, "2024-05-01T12:34:56.000000000Z"},
    };
    for (const Case& c : cases) {
        // The system clock of some platforms counts in coarser steps than ns.
        if (c.decimals > 6 && UtcTime::duration::period::den < 1000000000) continue;
        EXPECT_EQ(lxfiles::IsoUtc(AtNanoseconds(c.ns), c.decimals), c.want) << c.ns;
    }
    // The .125 s fraction is exact in binary, so the double result can equal 1714566896.125 within
    // EXPECT_DOUBLE_EQ's few units in the last place.
    EXPECT_DOUBLE_EQ(lxfiles::EpochSeconds(AtNanoseconds(1714566896125000000LL)), 1714566896.125);
}

TEST(Labels, DeviceTitleAndUnits) {
    Metadata m;
    m.model = "lx5";
    // The expectations show the name replacing the model, the serial joined after one space, and,
    // once the name is cleared, the serial alone with no model.
    EXPECT_EQ(lxfiles::DeviceLabel(m), "lx5");
    m.name = "LX5";
    EXPECT_EQ(lxfiles::DeviceLabel(m), "LX5");
    m.serialNumber = "00012345";
    EXPECT_EQ(lxfiles::DeviceLabel(m), "LX5 00012345");
    m.name.clear();
    EXPECT_EQ(lxfiles::DeviceLabel(m), "00012345");

    m.name = "LX5";
    m.kind = ValueKind::Absorbance;
    m.time = AtNanoseconds(1714566896125000000LL);
    // With no title set, the title joins the device label, the kind in lower case and the time at
    // whole seconds (the .125 is dropped); a set title replaces all of it.
    EXPECT_EQ(lxfiles::Title(m), "LX5 00012345 absorbance 2024-05-01T12:34:56Z");
    m.title = "sample 7";
    EXPECT_EQ(lxfiles::Title(m), "sample 7");

    // Absorbance has no default unit and transmittance defaults to "%"; a set valueUnit wins over
    // either default.
    EXPECT_EQ(lxfiles::ValueUnit(m), "");
    m.kind = ValueKind::Transmittance;
    EXPECT_EQ(lxfiles::ValueUnit(m), "%");
    m.valueUnit = "fraction";
    EXPECT_EQ(lxfiles::ValueUnit(m), "fraction");
}

TEST(AsciiLine, LineEndsAndBytesBeyondAsciiCannotLeaveTheLine) {
    EXPECT_EQ(lxfiles::AsciiLine("dark\r\n##END=\t\x7f caf\xc3\xa9"), "dark  ##END=   caf??");
}

TEST(PixelAxis, TheCalibrationInTheChosenAxis) {
    Metadata m;
    m.pixels = 512;
    m.calibration = {1.5e-9, -1.1e-4, 1.345, 338.6};
    std::vector<double> nm(512), axis;
    LXSWavelengths(m.calibration.data(), nm.data(), 512);
    std::string error;
    ASSERT_TRUE(lxfiles::PixelAxis(m, axis, error)) << error;
    // Exact equality: the wavelength axis is LXSWavelengths' output unchanged.
    EXPECT_EQ(axis, nm);

    m.axis = AxisKind::RamanShift;
    EXPECT_FALSE(lxfiles::PixelAxis(m, axis, error));
    EXPECT_EQ(error, "a Raman shift axis needs the laser wavelength (nm, above 0)");
    m.laserWavelength = 405;
    ASSERT_TRUE(lxfiles::PixelAxis(m, axis, error)) << error;
    // Raman shift in cm⁻¹ is 1e7 / laser nm minus 1e7 / pixel nm; a 405 nm laser contributes 1e7 /
    // 405 ≈ 24691.36.
    EXPECT_DOUBLE_EQ(axis[0], 1e7 / 405 - 1e7 / nm[0]);

    m.pixels = 0;
    EXPECT_FALSE(lxfiles::PixelAxis(m, axis, error));
    // The pixel count is refused even though the laser wavelength is now set.
    EXPECT_EQ(error, "the pixel count is not above 0");
    // A calibration that puts pixels at 0 nm or below has no wavenumber there.
    m.pixels = 4;
    m.axis = AxisKind::Wavenumber;
    m.calibration = {0, 0, 1, -2};
    EXPECT_FALSE(lxfiles::PixelAxis(m, axis, error));
    // Of the four pixels, the error counts two that the calibration places at 0 nm or below.
    EXPECT_EQ(error, "the calibration gives 2 pixels no wavenumber");
}

TEST(CheckSpectrum, WhatNoFileCanHold) {
    struct Case {
        std::vector<double> axis, values;
        AxisKind kind;
        const char* error;
    };
    const Case cases[] = {
        {{}, {}, AxisKind::Wavelength, "the spectrum has no values"},
        {{400, 401}, {1}, AxisKind::Wavelength, "the spectrum has 1 values but 2 axis points"},
        {{400, kNaN, 402}, {1, 2, 3}, AxisKind::Wavelength, "axis point 1 is not a finite number"},
        {{400, 401, 401}, {1, 2, 3}, AxisKind::Wavelength, "the axis is not strictly rising or falling at point 2"},
        {{400, 402, 401}, {1, 2, 3}, AxisKind::Wavelength, "the axis is not strictly rising or falling at point 2"},
        {{10, 20}, {1, 2}, AxisKind::RamanShift, "a Raman shift axis needs the laser wavelength (nm, above 0)"},
    };
    for (const Case& c : cases) {
        Metadata m;
        m.axis = c.kind;
        std::string error;
        // The braces build a Spectrum with the axis first and the values second.
        EXPECT_FALSE(lxfiles::CheckSpectrum({c.axis, c.values}, m, error));
        EXPECT_EQ(error, c.error);
    }
    // Falling, one point, and missing values are all writable.
    Metadata m;
    std::string error;
    // NaN values pass, since only axis points must be finite; a falling axis passes, and a single
    // point has no direction to check.
    EXPECT_TRUE(lxfiles::CheckSpectrum({{3, 2, 1}, {kNaN, 1, kNaN}}, m, error)) << error;
    EXPECT_TRUE(lxfiles::CheckSpectrum({{500}, {1}}, m, error)) << error;
}

class ReplaceFileTest : public ::testing::Test {
protected:
    // Each test gets a folder named from the run's random seed and its own name, and remove_all
    // first clears whatever a killed earlier run left there.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("lxfiles-replace-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    static std::string Read(const std::filesystem::path& path) {
        // Binary mode, so the bytes compare exactly, with no line-end translation.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path dir_;
};

TEST_F(ReplaceFileTest, ReplacesWholeAndLeavesNothingBeside) {
    const std::string path = (dir_ / "a.jdx").string();
    std::string error;
    ASSERT_TRUE(lxfiles::ReplaceFile(path, "first version", 13, error)) << error;
    // The second content is shorter than the first; reading back "second" shows the old tail is
    // gone, and a count of one entry shows no .partial file stays beside it.
    ASSERT_TRUE(lxfiles::ReplaceFile(path, "second", 6, error)) << error;
    EXPECT_EQ(Read(path), "second");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(ReplaceFileTest, AMissingFolderIsReported) {
    const std::string path = (dir_ / "missing" / "a.spc").string();
    std::string error;
    EXPECT_FALSE(lxfiles::ReplaceFile(path, "x", 1, error));
    // rfind at position 0 tests for a prefix: ReplaceFile writes path + ".partial" first, and the
    // system's reason follows the colon.
    EXPECT_EQ(error.rfind("cannot create " + path + ".partial: ", 0), 0u) << error;
    // A failed replace leaves no file at the target.
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
