// The wavelength calibration from a line lamp (mercury, argon, neon): the
// lines found in a spectrum of the lamp, matched to a list of the lamp's
// lines, and the sensor's third-order polynomial fitted through them, with
// every line's residual and the RMS, refused when the lines are too few or
// too far off. Pure functions over a spectrum, plus the one step that takes
// the spectrum from a station; writing the result to the sensor is the
// calibration write's (Station::WriteCalibration: backup, only the sensor
// the file names, read back).
//
// How the lines are matched: each peak is placed with the sensor's present
// calibration, which may be off by up to `searchNm`. Every pairing of peaks
// with listed lines within that window proposes a correction (a shift, or a
// shift and a stretch from two pairings); the one that brings the most
// peaks within LAMP_COARSE_PIXELS pixel spacings of a listed line wins.
// Then fit and match again, each peak to the nearest line within twice the
// residual bound (at least half a pixel spacing), until the matches stay
// the same. A line list may hold many more lines than the sensor sees; a
// listed line the sensor does not show is simply not matched.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "spectra/lamp_lines.h"
#include "station/calibration_file.h"
#include "station/failure.h"

namespace lxstation {

class Station;

// A third-order polynomial has four coefficients; a fifth line is the
// least that leaves a residual to judge the fit by.
constexpr int LAMP_MIN_LINES = 5;
// The first match allows this many pixel spacings between a peak and its
// line, after the best shift and stretch.
constexpr double LAMP_COARSE_PIXELS = 2.0;

struct LampFitLimits {
    double maxResidualNm = 0.25;  // every line used within this of the fit
    double maxRmsNm = 0.1;        // sqrt(mean of the squared residuals)
    double searchNm = 10.0;       // how far the present calibration may be off
};

// "hg", "ar", "ne" or several joined with commas (the lists built in), or
// the path of a list in the same form. A name of a built-in list wins over
// a file of that name (./hg is the file).
bool LoadLampLines(const std::string& lamp, lxspectra::LampLineList& out, std::string& error);

// One line of the lamp in a spectrum.
struct LampPeak {
    double pixel = 0.0;       // centre, a fractional pixel from 1
    double height = 0.0;      // counts above the spectrum's baseline
    double fwhmPixels = 0.0;  // full width at half height
    bool saturated = false;   // a pixel of it at full scale: its centre is not trusted
};

// The lines of a lamp spectrum in counts: local maxima standing at least 8
// times the noise (and 0.2 % of the tallest) above their surroundings, one
// per line, each centred by a Gaussian through its three highest samples
// over the baseline (the spectrum's median). `saturated[k]` says pixel k + 1
// reached full scale (empty: none did). By pixel.
std::vector<LampPeak> FindLampPeaks(const std::vector<double>& counts, const std::vector<bool>& saturated);

// A listed line matched to a peak.
struct LampLineFit {
    double listedNm = 0.0;
    double pixel = 0.0;
    double height = 0.0;
    double fittedNm = 0.0;    // the fit at `pixel` (the present calibration when there is no fit)
    double residualNm = 0.0;  // fittedNm - listedNm
    bool used = false;        // in the fit
    std::string note;         // why not: "saturated", "blend with 579.066 nm"
};

struct LampFit {
    bool accepted = false;
    std::string reason;                    // when refused: why, with the numbers
    std::array<double, 4> coefficients{};  // a0 (cubic) .. a3, pixel from 1; the previous ones when no fit
    std::array<double, 4> previous{};
    std::vector<LampLineFit> lines;  // every matched line, by pixel
    int peaks = 0;                   // peaks found
    int listed = 0;                  // listed lines within the sensor's range
    int used = 0;                    // lines in the fit
    double rmsNm = 0.0;
    double worstNm = 0.0;  // the largest |residual| of a line used
};

// The fit of the lines in `peaks` (a sensor of `pixels` pixels whose
// present calibration is `current`) to `list`.
LampFit FitLampLines(const std::vector<LampPeak>& peaks, int pixels, const std::array<double, 4>& current,
                     const lxspectra::LampLineList& list, const LampFitLimits& limits);

// Both steps on a spectrum in counts.
LampFit FitLampSpectrum(const std::vector<double>& counts, const std::vector<bool>& saturated,
                        const std::array<double, 4>& current, const lxspectra::LampLineList& list,
                        const LampFitLimits& limits);

// A spectrum of the lamp from the open sensor at its settings, and the fit;
// `file` is the fitted calibration as a calibration file of this sensor
// (when accepted). False with `why` when the spectrum could not be taken;
// a refused fit is true with fit.accepted false.
bool CalibrateFromLamp(Station& station, const lxspectra::LampLineList& list, const LampFitLimits& limits, LampFit& fit,
                       CalibrationFile& file, Failure& why);

// The table the front ends show, a line per matched line and a last line
// with the RMS:
//      line nm      pixel   fitted nm  residual nm
//      365.015     20.431     365.021       +0.006
//      576.960    182.004     576.871       -0.089  blend with 579.066 nm, not fitted
//   RMS 0.012 nm over 22 lines, the largest residual 0.031 nm
std::string LampFitTable(const LampFit& fit);

}  // namespace lxstation
