// The HDF5 series writer's refusals and its state; what it writes is read
// back by h5py (h5py_test.py), a reader written elsewhere.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "files/hdf5_series.h"

namespace {

using lxfiles::Hdf5SeriesWriter;
using lxfiles::Metadata;

// Tests of the HDF5 series writer's state and refusals, not of file contents. Each fixture test
// gets a fresh directory named after the test, holding one target path, and the directory is
// deleted afterwards. Builds without HDF5 skip these tests. A writer goes Create, then any mix of
// Append and AppendGap, each counted by spectra() and gaps(), then Close. After Close, appends
// fail until the next Create, which restarts both counts at zero.
class Hdf5Series : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lxfiles::Hdf5Available()) GTEST_SKIP() << "this build writes no HDF5";
        // Naming the directory after the test keeps tests from sharing files, and removing it
        // first clears anything a killed earlier run left behind.
        dir_ = std::filesystem::temp_directory_path() /
               ("lxfiles-hdf5-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "series.h5").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    std::string path_;
    // Three points, so every accepted spectrum here must hold exactly three values.
    const std::vector<double> axis_{400, 401.5, 403};
    const lxfiles::UtcTime time_ = lxfiles::UtcTime(std::chrono::seconds(1714564800));
};

TEST_F(Hdf5Series, CountsSpectraAndGapsUntilClosed) {
    Hdf5SeriesWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Create(path_, Metadata{}, axis_, error)) << error;
    EXPECT_TRUE(writer.isOpen());
    EXPECT_EQ(writer.path(), path_);
    ASSERT_TRUE(writer.Append({1, 2, 3}, time_, error)) << error;
    ASSERT_TRUE(writer.AppendGap(time_, "timeout", error)) << error;
    // A NaN is accepted among a spectrum's values, unlike in the axis, which is refused in
    // RefusedBeforeAnyFileIsMade.
    ASSERT_TRUE(writer.Append({4, 5, std::nan("")}, time_, error)) << error;
    EXPECT_EQ(writer.spectra(), 2);
    EXPECT_EQ(writer.gaps(), 1);
    EXPECT_TRUE(writer.Close(error)) << error;
    EXPECT_FALSE(writer.isOpen());
    // Close on a writer that is already closed succeeds and changes nothing.
    EXPECT_TRUE(writer.Close(error)) << "closing again does nothing";
    EXPECT_FALSE(writer.Append({1, 2, 3}, time_, error));
    EXPECT_EQ(error, "no HDF5 file is open");
    EXPECT_FALSE(writer.AppendGap(time_, "x", error));
    EXPECT_EQ(error, "no HDF5 file is open");
    // A new series starts from nothing.
    ASSERT_TRUE(writer.Create(path_, Metadata{}, axis_, error)) << error;
    EXPECT_EQ(writer.spectra(), 0);
    EXPECT_EQ(writer.gaps(), 0);
}

TEST_F(Hdf5Series, ASpectrumOfAnotherLengthIsNotAppended) {
    Hdf5SeriesWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Create(path_, Metadata{}, axis_, error)) << error;
    EXPECT_FALSE(writer.Append({1, 2}, time_, error));
    EXPECT_EQ(error, "a spectrum of 2 values for an axis of 3 points");
    // A null buffer is refused even with a matching count of 3, and the count stays at zero.
    EXPECT_FALSE(writer.Append(nullptr, 3, time_, error));
    EXPECT_EQ(writer.spectra(), 0);
    EXPECT_TRUE(writer.Append({1, 2, 3}, time_, error)) << error;
    EXPECT_EQ(writer.spectra(), 1);
}

TEST_F(Hdf5Series, RefusedBeforeAnyFileIsMade) {
    struct Case {
        std::vector<double> axis;
        lxfiles::AxisKind kind;
        const char* error;
    };
    const Case cases[] = {
        {{}, lxfiles::AxisKind::Wavelength, "the axis has no points"},
        {{400, std::nan("")}, lxfiles::AxisKind::Wavelength, "the axis has a point that is not a finite number"},
        {{100, 200}, lxfiles::AxisKind::RamanShift, "a Raman shift axis needs the laser wavelength (nm, above 0)"},
    };
    for (const Case& c : cases) {
        Metadata m;
        m.axis = c.kind;
        Hdf5SeriesWriter writer;
        std::string error;
        EXPECT_FALSE(writer.Create(path_, m, c.axis, error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(writer.isOpen());
        // Every refusal comes before the file is made, so none leaves a file behind.
        EXPECT_FALSE(std::filesystem::exists(path_));
    }
}

TEST_F(Hdf5Series, AFileThatCannotBeMadeIsReportedWithHdf5sReason) {
    Hdf5SeriesWriter writer;
    std::string error;
    // The "missing" subdirectory is never created, so HDF5 itself fails to make the file.
    const std::string path = (dir_ / "missing" / "series.h5").string();
    EXPECT_FALSE(writer.Create(path, Metadata{}, axis_, error));
    // rfind from position 0 is a prefix test; the rest of the message is HDF5's own reason.
    EXPECT_EQ(error.rfind("cannot create " + path + " (HDF5: ", 0), 0u) << error;
    EXPECT_FALSE(writer.isOpen());
}

// A plain TEST rather than the fixture, because the fixture skips exactly the builds this test
// runs in.
TEST(Hdf5Availability, ABuildWithoutHdf5RefusesEveryFileSayingWhy) {
    if (lxfiles::Hdf5Available()) GTEST_SKIP() << "this build writes HDF5";
    Hdf5SeriesWriter writer;
    std::string error;
    EXPECT_FALSE(writer.Create("series.h5", Metadata{}, {400, 401}, error));
    EXPECT_EQ(error, "cannot create series.h5: this build writes no HDF5 (built without libhdf5)");
    EXPECT_FALSE(writer.isOpen());
    EXPECT_FALSE(writer.Append({1, 2}, lxfiles::UtcTime{}, error));
    EXPECT_EQ(error, "no HDF5 file is open");
}

}  // namespace
