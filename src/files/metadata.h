// What every file writer is given besides the numbers: which sensor took
// the spectrum, with which settings, when, and what its two axes mean; and
// the record of one spectrum. The writers (jcamp.h, spc.h, hdf5_series.h)
// take these records and never talk to a device.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace lxfiles {

// A moment in UTC: the system clock, counted from 1970-01-01T00:00:00Z.
using UtcTime = std::chrono::system_clock::time_point;

// The axis the values are given on (lxspectra's LXS_AXIS_*).
enum class AxisKind {
    Wavelength,  // nm, as the calibration gives it
    Wavenumber,  // cm^-1, 1e7 / nm
    RamanShift,  // cm^-1 from the laser line, 1e7 / laser nm - 1e7 / nm
};

// What the values are.
enum class ValueKind {
    Counts,              // detector counts (a mean of scans, less the dark where one was subtracted)
    Transmittance,       // % of the reference
    Absorbance,          // -log10 of the transmittance, no unit
    Reflectance,         // % of a reflectance standard
    RelativeIrradiance,  // relative units from a response (LXSApplyResponse)
};

struct Metadata {
    // The device.
    std::string model;         // "lx5", "lx9"
    std::string name;          // the name the device reports
    std::string serialNumber;  // empty where the device has none
    int pixels = 0;            // the sensor's pixel count
    // The wavelength calibration, nm at pixel i counted from 1:
    // c[0]*i^3 + c[1]*i^2 + c[2]*i + c[3].
    std::array<double, 4> calibration{};

    // How each spectrum was taken and processed.
    double exposure = 0;
    std::string exposureUnit;  // "ms", or "device units" where the protocol names none
    int scansPerSpectrum = 1;  // scans averaged into each spectrum
    int boxcar = 0;            // half-width of the boxcar smoothing; 0: none
    std::string dark;          // the dark subtracted (a file, "stored"); empty: none
    std::string reference;     // the reference divided by; empty: none
    UtcTime time{};            // when the spectrum's (the series's first) first scan began

    // What the numbers mean.
    AxisKind axis = AxisKind::Wavelength;
    double laserWavelength = 0;  // nm, for AxisKind::RamanShift only
    ValueKind kind = ValueKind::Counts;
    std::string valueUnit;  // empty: DefaultUnit(kind)

    // Free text. An empty title is made from the device, the kind and the time.
    std::string title;
    std::string owner;    // who may use the data; JCAMP-DX writes it as ##OWNER
    std::string comment;  // one line, written where the format has room for it
};

// One spectrum: the value at each point of the axis.
struct Spectrum {
    std::vector<double> axis;    // in the units of Metadata::axis, strictly rising or falling, finite
    std::vector<double> values;  // one per axis point; NaN is a missing value
};

// "wavelength", "wavenumber", "Raman shift".
const char* AxisName(AxisKind axis);
// "nm", "cm-1".
const char* AxisUnit(AxisKind axis);
// "counts", "transmittance", "absorbance", "reflectance", "relative irradiance".
const char* ValueKindName(ValueKind kind);
// "counts", "%", "" (absorbance has no unit), "%", "relative".
const char* DefaultUnit(ValueKind kind);
// The metadata's value unit, or its kind's default.
std::string ValueUnit(const Metadata& metadata);

// "LX5 00012345": the name and the serial number, either alone when the
// other is empty, or the model when both are.
std::string DeviceLabel(const Metadata& metadata);
// The metadata's title, or "LX5 00012345 counts 2024-05-01T12:34:56Z".
std::string Title(const Metadata& metadata);
// "lxsensors 0.1.0": the software that wrote the file.
std::string SoftwareName();

// ISO 8601 in UTC with `decimals` (0..9) digits of the second:
// "2024-05-01T12:34:56Z", "2024-05-01T12:34:56.125Z". Times before 1970 or
// after 9999 are written as they come out of the calendar, never past the
// text's end.
std::string IsoUtc(UtcTime time, int decimals = 0);
// Seconds since 1970-01-01T00:00:00Z, to the microsecond.
double EpochSeconds(UtcTime time);

// The axis of the sensor's pixels in `metadata.axis`: the calibration at
// pixels 1..metadata.pixels, converted by lxspectra (LXSWavelengths,
// LXSConvertAxis). False with `error` set when the pixel count is not
// above 0, the Raman shift has no laser wavelength above 0, or a point
// cannot be computed (a wavelength not above 0).
bool PixelAxis(const Metadata& metadata, std::vector<double>& axis, std::string& error);

// Checks that a spectrum can be written: at least one value, as many axis
// points as values, an axis that is finite and strictly rising or falling,
// the laser wavelength for a Raman shift. False with `error` set otherwise.
bool CheckSpectrum(const Spectrum& spectrum, const Metadata& metadata, std::string& error);

// The text on one line of printable ASCII, as the file formats' headers
// take it: a control character (a line end) becomes a space, a byte above
// 0x7e a '?', so that no value can start a line or a label of its own.
std::string AsciiLine(const std::string& text);

// Writes `size` bytes to `path`, replacing it: into a file beside it that is
// renamed over `path` once complete, so that a program watching `path`
// never reads half a file. False with `error` set (the path and the
// system's reason) when it could not be written; `path` is then unchanged.
bool ReplaceFile(const std::string& path, const char* data, std::size_t size, std::string& error);

}  // namespace lxfiles
