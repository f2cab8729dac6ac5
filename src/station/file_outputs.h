// The files other programs read (lxfiles: JCAMP-DX, SPC, HDF5) as the layer
// writes them: the record of the sensor and its settings that heads each
// file, and one spectrum on the output axis written in either
// single-spectrum format. A series goes to HDF5 through RunSeries.
#pragma once

#include <string>
#include <vector>

#include "files/metadata.h"
#include "station/station.h"

namespace lxstation {

enum class SpectrumFormat { Jcamp, Spc };

// The open sensor, its settings, the corrections and the output axis as
// the files' metadata; `time` when the (first) spectrum began. The
// exposure's unit: ms on the LX9; on the LX5 "device units", as its
// protocol names none.
lxfiles::Metadata FileMetadata(const Station& station, lxfiles::UtcTime time);

// Writes `values` at `points` (the output axis, as Capture::wavelengths
// holds it) to `path` in `format`; false with `error` set.
bool WriteSpectrumFile(SpectrumFormat format, const std::string& path, const lxfiles::Metadata& metadata,
                       const std::vector<double>& points, const std::vector<double>& values, std::string& error);

}  // namespace lxstation
