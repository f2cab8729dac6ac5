// What a spectrum is written on: the axis (wavelength, wavenumber, Raman
// shift), optionally a fixed grid on that axis, and the bands whose
// integral or mean goes with each spectrum. The same choices for every
// front end, computed by the processing library (LXSConvertAxis,
// LXSResample, LXSBands) from the values per pixel.
#pragma once

#include <string>
#include <vector>

namespace lxstation {

enum class Axis { Wavelength, Wavenumber, RamanShift };

// "wavelength", "wavenumber", "raman_shift" (as the options name them).
const char* AxisName(Axis axis);
// "nm", "cm-1".
const char* AxisUnit(Axis axis);
// The name of AxisName, or "raman" for the Raman shift; false otherwise.
bool AxisNamed(const std::string& name, Axis& out);

// One band: from start to stop in the axis's units (either order), its
// integral (trapezoidal, with the axis running upwards) or its mean.
struct BandRequest {
    double start = 0;
    double stop = 0;
    bool mean = false;
};

struct OutputAxis {
    Axis axis = Axis::Wavelength;
    double laserNm = 0;  // the Raman shift's laser line
    bool grid = false;   // resampled onto start:stop:step, in the axis's units
    double start = 0;
    double stop = 0;
    double step = 0;
    std::vector<BandRequest> bands;

    // The values are written per pixel against wavelength, as without any of this.
    bool PerPixelWavelength() const { return axis == Axis::Wavelength && !grid; }
};

// The most points a grid may have: a grid far finer than the sensor's
// pixels holds no more information and would only make huge files.
constexpr int MAX_GRID_POINTS = 100000;

// "START:STOP:STEP" (decimal numbers) into `out`'s grid; false with `error`.
bool ParseGrid(const std::string& text, OutputAxis& out, std::string& error);
// "START:STOP" or "START:STOP:mean" (or ":integral"); false with `error`.
bool ParseBand(const std::string& text, BandRequest& out, std::string& error);

// Empty when `output` can be used: a laser line above 0 for the Raman shift
// and none otherwise, a grid that LXSGrid takes with at most
// MAX_GRID_POINTS points, bands with finite ends. Otherwise why not.
std::string CheckOutputAxis(const OutputAxis& output);

// The output against the sensor's wavelengths (its pixels' own, in nm),
// once it is known: why a grid or a band cannot give a value, naming the
// sensor's range in the axis's unit ("the grid 100:200:1 nm lies wholly
// outside the sensor's range, 339.9 to 998.6 nm on this LX5"), or empty.
// A grid with only some of its points outside is taken: `warning` says how
// many have no value. A band that reaches outside is refused, as its
// integral and mean would be missing in every spectrum. Nothing is checked
// against a calibration that gives no rising or falling axis.
std::string CheckAgainstSensor(const OutputAxis& output, const std::vector<double>& wavelengths,
                               const std::string& sensor, std::string& warning);

// The points the values are written at: the wavelengths converted to the
// axis (one per pixel), or the grid's points.
std::vector<double> OutputPoints(const OutputAxis& output, const std::vector<double>& wavelengths);

// The values per pixel on the output axis (a copy, or resampled onto the
// grid: NaN outside the sensor's range), and each band's integral or mean
// (NaN for a band that reaches outside the range or holds a missing value),
// taken on the pixels' own axis points, not on the grid.
void Present(const OutputAxis& output, const std::vector<double>& wavelengths, const std::vector<double>& values,
             std::vector<double>& shown, std::vector<double>& bands);

// The column of the axis: "wavelength_nm", "wavenumber_cm-1", "raman_shift_cm-1".
std::string AxisColumn(Axis axis);
// The column of a band: "integral_500-600_nm", "mean_990-1010_cm-1".
std::string BandColumn(const BandRequest& band, Axis axis);
// The plot's axis title: "Wavelength (nm)", "Wavenumber (cm-1)", "Raman shift (cm-1)".
std::string AxisTitle(Axis axis);

}  // namespace lxstation
