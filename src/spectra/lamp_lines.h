// The lines of calibration lamps (mercury, argon, neon): the lists that ship
// with the project in data/lamps, built into the library, and lists a user
// gives in the same form. The emulator's line-lamp scene and the lamp
// calibration read the same lists.
//
// A list is text, one line per spectral line: its wavelength in nm (in air)
// and, optionally, its relative intensity, separated by blanks, a tab or a
// comma. Blank lines and lines starting with '#' are comments; the first
// comment lines say what the list is and where its wavelengths come from.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lxspectra {

struct LampLine {
    double nm = 0.0;         // wavelength in air
    double intensity = 0.0;  // relative; 0 when the list gives none
};

struct LampLineList {
    std::string name;             // "hg", "hg,ar", or the file's path
    std::vector<LampLine> lines;  // by wavelength, each wavelength once
};

// Reads a list's text; `name` goes into the list and the error ("NAME, line
// 4: ..."). False with `error` for a line that is not a wavelength from 100
// to 3000 nm with an optional intensity of 0 or more, or a list without
// lines.
bool ParseLampLines(const std::string& text, const std::string& name, LampLineList& out, std::string& error);

// The names of the built-in lists: "ar", "hg", "ne".
std::vector<std::string> BuiltInLamps();
// The text of a built-in list, empty for another name.
std::string BuiltInLampText(const std::string& name);
// "hg", or several joined with commas ("hg,ar"): the built-in lists merged
// (a line in two lists taken once). False with `error` for a name that is
// not built in.
bool BuiltInLampLines(const std::string& names, LampLineList& out, std::string& error);

// The generated table of the built-in lists (data/lamps/*.txt).
struct EmbeddedLampList {
    const char* name;
    const char* text;
    std::size_t size;
};
extern const EmbeddedLampList kLampLists[];
extern const std::size_t kLampListCount;

}  // namespace lxspectra
