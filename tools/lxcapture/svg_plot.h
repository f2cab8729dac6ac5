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

// Indices of the most prominent local maxima of `counts`, highest first, at
// most `limit`: each the highest sample within `halfWidth` pixels either side
// and rising at least `fraction` of the spectrum's range above its lowest
// sample.
std::vector<std::size_t> FindPeaks(const std::vector<double>& counts, std::size_t halfWidth, double fraction,
                                   std::size_t limit);

// Centre of the line whose highest sample is `peak`, as a fractional sample
// index: the mean position of the line's samples above half its height
// (over the spectrum's lowest sample), weighted by how far above they lie.
// Steadier than the highest sample alone when noise tops a broad line.
double LineCentre(const std::vector<double>& counts, std::size_t peak);

// Title, axes with ticks and labels, one line per spectrum (a legend when
// there are several), the strongest lines marked with their wavelength.
// Falls back to pixel numbers on the x axis when the calibration gives no
// usable wavelength range (all equal, or not finite).
void WriteSvg(std::ostream& out, const Capture& capture);

}  // namespace lxcapture
