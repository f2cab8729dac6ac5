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

// Title, axes with ticks and labels, one line per spectrum (a legend when
// there are several), the highest of the first spectrum's lines (the layer's
// peaks, pixels from 1) marked with their wavelength.
// Falls back to pixel numbers on the x axis when the calibration gives no
// usable wavelength range (all equal, or not finite).
void WriteSvg(std::ostream& out, const Capture& capture);

}  // namespace lxcapture
