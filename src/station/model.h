// The two sensor models, what a written spectrum holds (the mode), and the
// one table of the settings each model takes: every front end refuses the
// same values with the same text.
#pragma once

#include <string>

namespace lxstation {

enum class Model { Lx5, Lx9 };

// "lx5" or "lx9".
const char* ModelName(Model model);
// "LX5" or "LX9".
const char* ModelLabel(Model model);
// lx5, LX5, lx9 or LX9; false, `out` untouched, for anything else.
bool ModelNamed(const std::string& name, Model& out);
// The unit every file states for the exposure: "ms" on the LX9, whose
// register is in milliseconds; "device units" on the LX5, whose protocol
// names no unit (the value goes to the device unchanged).
const char* ExposureUnit(Model model);

// What each written spectrum holds.
enum class Mode { Counts, Transmittance, Absorbance, Reflectance };

// How each mode is named and written.
struct ModeInfo {
    Mode mode;
    const char* name;       // on the command line: "counts", "transmittance", ...
    const char* column;     // the CSV column: "counts", "transmittance_pct", "absorbance", "reflectance_pct"
    const char* axisTitle;  // the plot's value axis: "Counts", "Transmittance (%)", ...
    int decimals;           // in the CSV (counts: whole numbers unless averaged or processed, then 2)
};
const ModeInfo& Describe(Mode mode);
// The mode named `name`; null for none.
const ModeInfo* ModeNamed(const std::string& name);
inline const char* ModeName(Mode mode) { return Describe(mode).name; }

// A setting's accepted values, inclusive, and the value a front end starts
// with.
struct Range {
    int min;
    int max;
    int initial;
};

enum class Setting { Exposure, Average, Boxcar };

// What each model takes. The exposure is in the device's units (ms); the
// LX9's exposure register holds 16 bits, and the LX5 is held to the same
// range so that a value means the same on both. Averages and boxcar are the
// layer's own processing: their bounds keep one spectrum's work and memory
// within reason (10000 scans of 2048 pixels).
struct ModelLimits {
    Model model;
    Range exposure;   // 1 to 65535, 100 to start with
    Range average;    // scans per spectrum: 1 to 10000, 1
    Range boxcar;     // half-width in pixels: 0 to 500, 0
    int searchLimit;  // the longest exposure the drivers' exposure search returns (LX5 10000, LX9 20000)
};
const ModelLimits& LimitsOf(Model model);
const Range& RangeOf(Model model, Setting setting);

// "exposure", "average", "boxcar".
const char* SettingName(Setting setting);

// Empty when `value` is within `setting`'s range for `model`; otherwise the
// one text every front end shows, for instance
// "exposure 70000 is outside the LX5's range of 1 to 65535".
std::string RefusalText(Model model, Setting setting, long long value);

}  // namespace lxstation
