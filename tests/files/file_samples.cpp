// Writes the files that the independent readers read back, and what each
// should give them, as JSON beside the files:
//
//   file_samples spectra DIR            JCAMP-DX and SPC files of the cases below, DIR/expected.json
//   file_samples series FILE N          an HDF5 series of N spectra and a gap after the second,
//                                       closed; FILE.json holds the metadata, axis and values
//   file_samples series-run FILE [N]    an HDF5 series written until the process is killed,
//                                       "created" on standard output once the file is made,
//                                       "appended K" once spectrum K is
//                                       flushed; with N it stops after N spectra and waits to be
//                                       killed (exits 3 when nobody does within 60 s)
//
// Series values are 100 * row + point + 0.25, their times 2024-05-01T12:00:00Z
// plus half a second per row: the reader recomputes them.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/hdf5_series.h"
#include "files/jcamp.h"
#include "files/spc.h"
#include "lxspectra.h"
#include "sample_metadata.h"

namespace {

using namespace lxfilestest;
using nlohmann::json;

const lxfiles::UtcTime SERIES_START = lxfiles::UtcTime(std::chrono::seconds(1714564800));  // 2024-05-01T12:00:00Z

Metadata Lx5Counts() {
    Metadata m = lxfilestest::Lx5Sample();
    m.owner = "test bench";
    return m;
}

Metadata Lx9(ValueKind kind, AxisKind axis) {
    Metadata m = lxfilestest::Lx9Sample({std::ldexp(1.0, -33), -std::ldexp(1.0, -18), 0.328125, 339.625});
    m.boxcar = 2;
    m.dark = "dark.csv";
    m.reference = kind == ValueKind::Absorbance ? "reference.csv" : "";
    m.kind = kind;
    m.axis = axis;
    if (axis == AxisKind::RamanShift) m.laserWavelength = 405;
    return m;
}

std::vector<double> Nanometres(const Metadata& m) {
    std::vector<double> nm(static_cast<std::size_t>(m.pixels));
    LXSWavelengths(m.calibration.data(), nm.data(), m.pixels);
    return nm;
}

double Line(double nm, double centre, double width) { return std::exp(-std::pow((nm - centre) / width, 2)); }

// A lamp's counts, a mean of ten scans (tenths).
std::vector<double> Counts(const std::vector<double>& nm) {
    std::vector<double> v;
    for (double x : nm) v.push_back(std::round((800 + 30000 * Line(x, 605, 6) + 9000 * Line(x, 450, 20)) * 10) / 10);
    return v;
}

std::vector<double> Absorbance(const std::vector<double>& nm) {
    std::vector<double> v;
    for (double x : nm) v.push_back(0.05 + 1.4 * Line(x, 600, 12.5) + 0.0001 * x);
    return v;
}

json Array(const std::vector<double>& values) {
    json a = json::array();
    for (double v : values) a.push_back(std::isnan(v) ? json(nullptr) : json(v));
    return a;
}

double Largest(const std::vector<double>& values) {
    double most = 0;
    for (double v : values) {
        if (std::isfinite(v)) most = std::max(most, std::fabs(v));
    }
    return most;
}

// What a reader of the JCAMP-DX file should get: the values at equal steps
// between the first and last axis point (resampled when the axis is not
// equally spaced), to 9 significant digits of the largest.
json JcampExpected(const std::string& file, const std::vector<double>& x, const std::vector<double>& y,
                   const Metadata& m, bool resampled, const std::string& yUnits) {
    const double first = x.front();
    const double last = x.back();
    json labels = {{"MODEL", m.model},
                   {"SERIAL NUMBER", m.serialNumber},
                   {"PIXELS", m.pixels},
                   {"EXPOSURE", m.exposure},
                   {"SCANS PER SPECTRUM", m.scansPerSpectrum},
                   {"BOXCAR", m.boxcar},
                   {"TIME UTC", lxfiles::IsoUtc(m.time, 3)},
                   {"AXIS", lxfiles::AxisName(m.axis)},
                   {"VALUES", lxfiles::ValueKindName(m.kind)}};
    if (m.axis == AxisKind::RamanShift) labels["LASER WAVELENGTH NM"] = m.laserWavelength;
    return {{"file", file},
            {"format", "jcamp"},
            {"title", lxfiles::Title(m)},
            {"resampled", resampled},
            {"xUnits", m.axis == AxisKind::Wavelength ? "NANOMETERS" : "1/CM"},
            {"yUnits", yUnits},
            {"x", Array(x)},
            {"y", Array(y)},
            {"xTolerance", 1e-9 * std::max(std::fabs(first), std::fabs(last))},
            {"yTolerance", 1e-8 * Largest(y)},
            {"labels", labels}};
}

json JcampExpected(const std::string& file, const Spectrum& s, const Metadata& m, bool resampled,
                   const std::string& yUnits) {
    const std::size_t n = s.axis.size();
    const double first = s.axis.front();
    const double last = s.axis.back();
    const double step = (last - first) / static_cast<double>(n - 1);
    std::vector<double> x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = first + static_cast<double>(i) * step;
    x[n - 1] = last;
    if (resampled) {
        LXSResample(s.axis.data(), s.values.data(), static_cast<int32_t>(n), first, last, step, y.data(),
                    static_cast<int32_t>(n));
    } else {
        y = s.values;
    }
    return JcampExpected(file, x, y, m, resampled, yUnits);
}

// The same on a grid of the writer's options that reaches beyond the axis
// at both ends: the reader gets the grid's points that have values, each
// in its place, and the label that names the grid and the points left out.
json JcampOnGridExpected(const std::string& file, const Spectrum& s, const Metadata& m, const lxfiles::Grid& grid,
                         const std::string& yUnits, const std::string& span) {
    const int32_t n = LXSGrid(grid.start, grid.stop, grid.step, nullptr, 0);
    std::vector<double> x(static_cast<std::size_t>(n)), y(x.size());
    LXSGrid(grid.start, grid.stop, grid.step, x.data(), n);
    LXSResample(s.axis.data(), s.values.data(), static_cast<int32_t>(s.axis.size()), grid.start, grid.stop, grid.step,
                y.data(), n);
    std::size_t lo = 0, hi = y.size();
    while (lo < hi && std::isnan(y[lo])) ++lo;
    while (hi > lo && std::isnan(y[hi - 1])) --hi;
    const auto from = static_cast<std::ptrdiff_t>(lo), to = static_cast<std::ptrdiff_t>(hi);
    json expected =
        JcampExpected(file, {x.begin() + from, x.begin() + to}, {y.begin() + from, y.begin() + to}, m, true, yUnits);
    expected["labels"]["GRID SPAN"] = span;
    return expected;
}

// What a reader of the SPC file should get: the axis and values as floats,
// rising (the reader turns a falling axis round).
json SpcExpected(const std::string& file, const Spectrum& s, const Metadata& m, const std::string& xUnitsType,
                 const std::string& yUnitsType) {
    json log = json::array({"SERIAL_NUMBER=" + m.serialNumber, "MODEL=" + m.model, "EXPOSURE_UNIT=" + m.exposureUnit,
                            "TIME_UTC=" + lxfiles::IsoUtc(m.time, 3), "VALUE_UNIT=" + lxfiles::ValueUnit(m)});
    return {{"file", file},
            {"format", "spc"},
            {"xUnitsType", xUnitsType},
            {"yUnitsType", yUnitsType},
            {"memo", lxfiles::SpcMemo(m)},
            {"scans", m.scansPerSpectrum},
            {"x", Array(s.axis)},
            {"y", Array(s.values)},
            {"relativeTolerance", std::ldexp(1.0, -24)},
            {"log", log}};
}

bool Check(bool ok, const std::string& error) {
    if (!ok) std::cerr << "file_samples: " << error << "\n";
    return ok;
}

int WriteSpectra(const std::string& dir) {
    json cases = json::array();
    std::string error;
    bool ok = true;

    // A lamp on the LX5's wavelength axis (a cubic: resampled for JCAMP-DX).
    {
        const Metadata m = Lx5Counts();
        Spectrum s;
        s.axis = Nanometres(m);
        s.values = Counts(s.axis);
        ok = Check(lxfiles::WriteJcamp(dir + "/lx5-counts.jdx", s, m, {}, error), error) && ok;
        ok = Check(lxfiles::WriteSpc(dir + "/lx5-counts.spc", s, m, error), error) && ok;
        cases.push_back(JcampExpected("lx5-counts.jdx", s, m, true, "COUNTS"));
        cases.push_back(SpcExpected("lx5-counts.spc", s, m, "Nanometers (nm)", "Counts"));
    }
    // The same on a grid from 300 to 1050 nm, beyond the LX5's 339.9 to
    // 998.6 nm at both ends.
    {
        const Metadata m = Lx5Counts();
        Spectrum s;
        s.axis = Nanometres(m);
        s.values = Counts(s.axis);
        lxfiles::JcampOptions options;
        options.grid = lxfiles::Grid{300, 1050, 2.5};
        ok = Check(lxfiles::WriteJcamp(dir + "/lx5-grid.jdx", s, m, options, error), error) && ok;
        cases.push_back(JcampOnGridExpected("lx5-grid.jdx", s, m, *options.grid, "COUNTS",
                                            "points 17 to 280 of 300:1050:2.5; 37 without a value left out"));
    }
    // Absorbance of the LX9 on a wavenumber axis, which falls.
    {
        const Metadata m = Lx9(ValueKind::Absorbance, AxisKind::Wavenumber);
        Spectrum s;
        const std::vector<double> nm = Nanometres(m);
        s.values = Absorbance(nm);
        s.axis.resize(nm.size());
        LXSConvertAxis(LXS_AXIS_WAVENUMBER, nm.data(), 0, s.axis.data(), m.pixels);
        ok = Check(lxfiles::WriteJcamp(dir + "/lx9-absorbance.jdx", s, m, {}, error), error) && ok;
        ok = Check(lxfiles::WriteSpc(dir + "/lx9-absorbance.spc", s, m, error), error) && ok;
        cases.push_back(JcampExpected("lx9-absorbance.jdx", s, m, true, "ABSORBANCE"));
        cases.push_back(SpcExpected("lx9-absorbance.spc", s, m, "Wavenumber (cm-1)", "Absorbance"));
    }
    // Relative irradiance on a Raman shift axis from a 405 nm laser (negative
    // below it), with missing values at both ends and one inside.
    {
        const Metadata m = Lx9(ValueKind::RelativeIrradiance, AxisKind::RamanShift);
        Spectrum s;
        const std::vector<double> nm = Nanometres(m);
        s.axis.resize(nm.size());
        LXSConvertAxis(LXS_AXIS_RAMAN_SHIFT, nm.data(), m.laserWavelength, s.axis.data(), m.pixels);
        for (double x : nm) s.values.push_back(0.002 + Line(x, 650, 80) * 0.9);
        s.values[0] = s.values[1] = s.values[1000] = s.values.back() = NAN;
        ok = Check(lxfiles::WriteSpc(dir + "/raman-irradiance.spc", s, m, error), error) && ok;
        cases.push_back(SpcExpected("raman-irradiance.spc", s, m, "Raman Shift (cm-1)", "Relative Intensity"));
        // JCAMP-DX of the same without the missing values: the reader here
        // takes no "?" (see docs/files.md).
        s.values[0] = s.values[1] = s.values[1000] = s.values.back() = 0.002;
        ok = Check(lxfiles::WriteJcamp(dir + "/raman-irradiance.jdx", s, m, {}, error), error) && ok;
        cases.push_back(JcampExpected("raman-irradiance.jdx", s, m, true, "RELATIVE IRRADIANCE"));
    }
    // Transmittance already resampled onto 400:900:2.5 nm: written as it is.
    {
        Metadata m = Lx5Counts();
        m.kind = ValueKind::Transmittance;
        m.reference = "white.csv";
        Spectrum s;
        const int32_t n = LXSGrid(400, 900, 2.5, nullptr, 0);
        s.axis.resize(static_cast<std::size_t>(n));
        LXSGrid(400, 900, 2.5, s.axis.data(), n);
        for (double x : s.axis) s.values.push_back(std::round(1000 * (95 - 60 * Line(x, 650, 30))) / 1000);
        ok = Check(lxfiles::WriteJcamp(dir + "/even-transmittance.jdx", s, m, {}, error), error) && ok;
        ok = Check(lxfiles::WriteSpc(dir + "/even-transmittance.spc", s, m, error), error) && ok;
        cases.push_back(JcampExpected("even-transmittance.jdx", s, m, false, "TRANSMITTANCE (%)"));
        cases.push_back(SpcExpected("even-transmittance.spc", s, m, "Nanometers (nm)", "Transmission"));
    }
    std::ofstream out(dir + "/expected.json");
    out << cases.dump(1) << "\n";
    return ok && out ? 0 : 1;
}

Metadata SeriesMetadata() {
    Metadata m = Lx9(ValueKind::Counts, AxisKind::Wavelength);
    m.pixels = 64;  // a short axis keeps the file small; its points come from the calibration all the same
    m.time = SERIES_START;
    m.comment = "series for the readers' test";
    return m;
}

std::vector<double> SeriesRow(std::int64_t row, std::size_t points) {
    std::vector<double> v(points);
    for (std::size_t k = 0; k < points; ++k) v[k] = 100.0 * static_cast<double>(row) + static_cast<double>(k) + 0.25;
    return v;
}

lxfiles::UtcTime SeriesTime(std::int64_t row) { return SERIES_START + std::chrono::milliseconds(500 * row); }

int WriteSeries(const std::string& path, int count) {
    const Metadata m = SeriesMetadata();
    std::vector<double> axis;
    std::string error;
    lxfiles::Hdf5SeriesWriter writer;
    if (!Check(lxfiles::PixelAxis(m, axis, error), error) || !Check(writer.Create(path, m, axis, error), error))
        return 1;
    json expected = {{"model", m.model},
                     {"name", m.name},
                     {"serial_number", m.serialNumber},
                     {"pixels", m.pixels},
                     {"calibration_coefficients", m.calibration},
                     {"exposure", m.exposure},
                     {"exposure_unit", m.exposureUnit},
                     {"scans_per_spectrum", m.scansPerSpectrum},
                     {"boxcar", m.boxcar},
                     {"dark", m.dark},
                     {"reference", m.reference},
                     {"comment", m.comment},
                     {"title", lxfiles::Title(m)},
                     {"axis", Array(axis)},
                     {"gaps", json::array()}};
    for (int row = 0; row < count; ++row) {
        if (!Check(writer.Append(SeriesRow(row, axis.size()), SeriesTime(row), error), error)) return 1;
        if (row == 1) {
            const auto at = SeriesTime(row) + std::chrono::milliseconds(250);
            if (!Check(writer.AppendGap(at, "no reply from the sensor", error), error)) return 1;
            expected["gaps"].push_back({{"time", lxfiles::EpochSeconds(at)},
                                        {"time_utc", lxfiles::IsoUtc(at, 3)},
                                        {"reason", "no reply from the sensor"},
                                        {"spectrum", 2}});
        }
    }
    if (!Check(writer.Close(error), error)) return 1;
    std::ofstream out(path + ".json");
    out << expected.dump(1) << "\n";
    return out ? 0 : 1;
}

int RunSeries(const std::string& path, long stopAfter) {
    const Metadata m = SeriesMetadata();
    std::vector<double> axis;
    std::string error;
    lxfiles::Hdf5SeriesWriter writer;
    if (!Check(lxfiles::PixelAxis(m, axis, error), error) || !Check(writer.Create(path, m, axis, error), error))
        return 1;
    std::printf("created\n");
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (std::int64_t row = 0; std::chrono::steady_clock::now() < end;) {
        if (stopAfter >= 0 && row >= stopAfter) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (!Check(writer.Append(SeriesRow(row, axis.size()), SeriesTime(row), error), error)) return 1;
        ++row;
        std::printf("appended %lld\n", static_cast<long long>(row));
        std::fflush(stdout);
    }
    std::cerr << "file_samples: nobody ended the series within 60 s\n";
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "spectra" && argc == 3) return WriteSpectra(argv[2]);
    if (mode == "series" && argc == 4) return WriteSeries(argv[2], std::stoi(argv[3]));
    if (mode == "series-run" && (argc == 3 || argc == 4))
        return RunSeries(argv[2], argc == 4 ? std::stol(argv[3]) : -1);
    std::cerr << "usage: file_samples spectra DIR | series FILE N | series-run FILE [N]\n";
    return 2;
}
