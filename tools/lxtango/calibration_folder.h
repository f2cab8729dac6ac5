// Where a device writes the calibration files its clients ask for: one
// folder that the lab configures, by file names that cannot reach out of it.
// A client names a file, never a path, and never replaces a file that is
// there already: the same name again gets -2, -3, ... before ".json".
#pragma once

#include <string>

namespace lxtango {

// Longest file name a client may give, ".json" included.
constexpr std::size_t CALIBRATION_NAME_MAX = 64;

// The folder when the lab configures none: systemd's state directory when
// the server runs under a unit with StateDirectory= (STATE_DIRECTORY), else
// the server user's own data folder, $XDG_DATA_HOME/lxtango or
// ~/.local/share/lxtango; empty when neither is known.
std::string DefaultCalibrationFolder();

// True for a name a client may give: 1 to CALIBRATION_NAME_MAX characters,
// letters, digits, '.', '-' and '_' only, not starting with '.', without
// "..", ending in ".json" after at least one character. Otherwise false with
// `rule`, the sentence that says what is allowed.
bool CalibrationNameAllowed(const std::string& name, std::string& rule);

// `name` as it may be shown in a message: control characters and bytes above
// 0x7E escaped, long names cut short.
std::string ShownName(const std::string& name);

// Writes `text` to a new file `name` (allowed by CalibrationNameAllowed) in
// `folder` (absolute; made when missing), or to NAME-2.json, NAME-3.json,
// ... when that exists: never over a file, never through a symlink. True
// with `written`, the path of the file made; false with `error` and nothing
// left behind.
bool WriteCalibrationInFolder(const std::string& folder, const std::string& name, const std::string& text,
                              std::string& written, std::string& error);

}  // namespace lxtango
