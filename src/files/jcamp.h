// One spectrum as a JCAMP-DX 5.01 file: the labelled header, then the
// values as ##XYDATA=(X++(Y..Y)) in plain decimal integers scaled by
// ##YFACTOR (AFFN), at most 80 characters a line, missing values as "?".
//
// (X++(Y..Y)) gives only the first and last X and the number of points:
// a reader places the values at equal steps between them. The sensors'
// wavelength axis is a cubic in the pixel number, not equally spaced, so a
// spectrum whose axis is not equally spaced (within a millionth of a step)
// is resampled by linear interpolation (lxspectra's LXSResample) onto an
// equally spaced grid, and ##$RESAMPLED says so; the calibration is in the
// header (##$CALIBRATION A0 to A3) for a reader who wants the pixels'
// positions. The values a reader gets back are those at the grid points,
// to within half of ##YFACTOR.
//
// Points without a value at either end (a grid that reaches beyond the
// sensor's range) are left out: ##FIRSTX, ##LASTX and ##NPOINTS give the
// span that has values, on the same grid, and ##$GRID SPAN the grid asked
// for and how many of its points were left out. Only a missing value
// between two others is written as "?".
#pragma once

#include <optional>
#include <string>

#include "files/metadata.h"

namespace lxfiles {

// The points start, start + step, ... up to stop, in the axis's units
// (as lxspectra's LXSGrid).
struct Grid {
    double start = 0;
    double stop = 0;
    double step = 0;
};

struct JcampOptions {
    // Resample onto this grid whatever the spectrum's axis. Unset: an axis
    // that is equally spaced is written as it is; another is resampled onto
    // as many points as it has, from its first point to its last (both kept
    // exactly). Grid points outside the axis's range have no value: those
    // at the ends are left out.
    std::optional<Grid> grid;
};

// The text of the file, lines ending in CR LF. False with `error` set (and
// `text` untouched) when the spectrum fails CheckSpectrum, the grid is
// refused by LXSGrid, or it has more than 10^7 points.
bool JcampText(const Spectrum& spectrum, const Metadata& metadata, const JcampOptions& options, std::string& text,
               std::string& error);

// JcampText written to `path` (ReplaceFile: a reader never sees half of it).
bool WriteJcamp(const std::string& path, const Spectrum& spectrum, const Metadata& metadata,
                const JcampOptions& options, std::string& error);

}  // namespace lxfiles
