// The capture as a picture: counts against wavelength, hand-written SVG.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "station/capture.h"

namespace lxcapture {

using lxstation::Capture;

// Round tick values from `low` to `high`: steps of 1, 2 or 5 times a power of
// ten, about `target` of them, every tick inside [low, high].
struct Ticks {
    double step = 1.0;
    std::vector<double> values;
};
Ticks NiceTicks(double low, double high, int target);

// Text of a tick value for a given step: as many decimals as the step needs.
std::string TickLabel(double value, double step);

// The width of `text` (UTF-8) at font size `size`, by DejaVu Sans's advance
// widths; a character beyond ASCII counts a full em.
double TextWidth(const std::string& text, double size);

// Parts of a caption ("3 spectra", "dark: PATH", ...) on lines at most
// `width` wide at font size `size`: each part but the last followed by a
// comma, parts kept whole on a line where they fit, a part longer than a
// line broken after a space or '/' (else where the line is full).
std::vector<std::string> WrapParts(const std::vector<std::string>& parts, double width, double size);

// Title, a caption (the settings and every correction applied: dark,
// reference, nonlinearity, response, laser, grid; wrapped, the plot moved
// down and the picture made taller by its further lines), axes with ticks and labels, one line per spectrum (a legend
// when there are several), the highest of the first spectrum's lines (the layer's peaks, pixels from 1) marked with
// their wavelength. Falls back to pixel numbers on the x axis when the calibration gives no usable wavelength range
// (all equal, or not finite).
void WriteSvg(std::ostream& out, const Capture& capture);

}  // namespace lxcapture
