// A whole file as text, for the formats read at once before parsing (the
// JSON of the calibration and correction files).
#pragma once

#include <string>

namespace lx {

// Reads the file at `path` into `text`, bytes as they are. False, with
// `error` "cannot read PATH: why" (the system's reason), when it cannot be
// opened or read.
bool ReadFileText(const std::string& path, std::string& text, std::string& error);

}  // namespace lx
