// One spectrum as an SPC file in the common binary layout (the "new"
// format, low byte first): the 512-byte main header with the X values of
// their own (the TXVALS flag: the sensors' axis is not equally spaced), the
// X array as 32-bit floats, one subfile (its 32-byte header and the Y
// values as 32-bit floats), then a log block whose text holds the metadata
// as KEY=VALUE lines.
//
// The header carries the axis units code (nanometres, wavenumber or Raman
// shift), the Y units code of the value kind, the date to the minute (UTC),
// the model as the source instrument and a memo of up to 129 characters;
// the subfile header the scans averaged. The values are kept as given (a
// missing value is a NaN float), to float precision: 24 bits, about 7
// significant digits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/metadata.h"

namespace lxfiles {

// The bytes of the file. False with `error` set (and `bytes` untouched) when
// the spectrum fails CheckSpectrum or has more values than the format's
// 32-bit sizes hold.
bool SpcBytes(const Spectrum& spectrum, const Metadata& metadata, std::vector<std::uint8_t>& bytes, std::string& error);

// SpcBytes written to `path` (ReplaceFile: a reader never sees half of it).
bool WriteSpc(const std::string& path, const Spectrum& spectrum, const Metadata& metadata, std::string& error);

// The memo of the main header (fcmnt, 129 characters at most): the device,
// the kind and unit of the values, the exposure and scans, and the time.
std::string SpcMemo(const Metadata& metadata);

}  // namespace lxfiles
