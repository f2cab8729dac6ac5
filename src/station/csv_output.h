// The capture as CSV: comment lines naming the device and the settings, then
// one row per pixel.
#pragma once

#include <ostream>
#include <string>

#include "station/capture.h"

namespace lxstation {

// Shortest text that reads back as the same double ("1.5e-09", "338.6").
std::string NumberText(double value);

// Writes
//   # device: LX5 00012345
//   # ... the header of every file (file_header.h) ...
//   # spectra: 3
//   # mode, saturation, partial (the notes)
//   pixel,wavelength_nm,counts          (or counts_1,counts_2,... per spectrum)
//   1,339.945,812
// Pixels count from 1; wavelengths have three decimals; counts are whole
// numbers, or means with two decimals when averaged. One spectrum in counts
// written this way is the spectrum file of a dark or a reference
// (ReadStoredSpectrum reads it back).
void WriteCsv(std::ostream& out, const Capture& capture);

// The comment lines alone; the time-series file starts with them too, but
// without the "spectra" line (not known when it starts).
void WriteCsvComments(std::ostream& out, const Capture& capture, bool spectraTaken);

}  // namespace lxstation
