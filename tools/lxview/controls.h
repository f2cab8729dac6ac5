// The bodies of the control requests, checked before anything changes: a
// bad number or name is refused with a message, never clamped.
#pragma once

#include <string>

#include "lxview/processing.h"
#include "spectra/lamp_lines.h"

namespace lxview {

// Reads a JSON object whose members (any of "exposure", "average", "boxcar",
// "mode", "paused") replace those of `current` in `out`. False with `error`
// set for text that is not a JSON object, an unknown member, or a value of
// the wrong type; `out` is then unspecified. The model's limits are
// Station::Apply's to check.
bool ParseSettings(const std::string& body, const Settings& current, Settings& out, std::string& error);

// Reads {"target": PERCENT} for the exposure search, 1..100.
bool ParseTarget(const std::string& body, int& percent, std::string& error);

// Reads {"lamp": "hg"} for the calibration from a line lamp: a built-in
// list ("hg", "ar", "ne", or several joined with commas) into `lines`; a
// path is refused (nothing on the server is opened for a page).
bool ParseLamp(const std::string& body, lxspectra::LampLineList& lines, std::string& error);

// What an uploaded dark or reference is called, from the `name` query
// parameter as a page sends it (percent-encoded): only the last part of a
// path, without control characters (it goes into files' header lines),
// at most 100 bytes; "the uploaded file" when nothing is left. Only a
// label: never opened, never a path on the server.
std::string UploadName(const std::string& encoded);

}  // namespace lxview
