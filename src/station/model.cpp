/*
 * Holds the two tables behind model.h, the modes with their names, CSV columns, axis titles and
 * decimals, and each model's setting ranges, and the lookups over them. Lookups by enum fall back
 * to the first entry, counts, LX5 or the exposure, for any value they do not match.
 */
#include "station/model.h"

namespace lxstation {
namespace {

// Describe returns MODES[0], counts, for a mode missing from this table.
const ModeInfo MODES[] = {
    {Mode::Counts, "counts", "counts", "Counts", 0},
    {Mode::Transmittance, "transmittance", "transmittance_pct", "Transmittance (%)", 3},
    {Mode::Absorbance, "absorbance", "absorbance", "Absorbance", 4},
    {Mode::Reflectance, "reflectance", "reflectance_pct", "Reflectance (%)", 3},
};

// LimitsOf indexes this table, LX5 at 0 and LX9 at 1, so the order must stay. Each range is {min,
// max, initial} for exposure, average and boxcar, then the search limit; the two models differ
// only in that limit.
const ModelLimits LIMITS[] = {
    {Model::Lx5, {1, 65535, 100}, {1, 10000, 1}, {0, 500, 0}, 10000},
    {Model::Lx9, {1, 65535, 100}, {1, 10000, 1}, {0, 500, 0}, 20000},
};

}  // namespace

const char* ModelName(Model model) { return model == Model::Lx9 ? "lx9" : "lx5"; }
const char* ModelLabel(Model model) { return model == Model::Lx9 ? "LX9" : "LX5"; }
const char* ExposureUnit(Model model) { return model == Model::Lx9 ? "ms" : "device units"; }

// Only all lower or all upper case matches: "Lx5" returns false and leaves `out` as it was.
bool ModelNamed(const std::string& name, Model& out) {
    if (name == "lx5" || name == "LX5") {
        out = Model::Lx5;
        return true;
    }
    if (name == "lx9" || name == "LX9") {
        out = Model::Lx9;
        return true;
    }
    return false;
}

const ModeInfo& Describe(Mode mode) {
    for (const ModeInfo& m : MODES)
        if (m.mode == mode) return m;
    return MODES[0];
}

const ModeInfo* ModeNamed(const std::string& name) {
    for (const ModeInfo& m : MODES)
        if (name == m.name) return &m;
    return nullptr;
}

const ModelLimits& LimitsOf(Model model) { return LIMITS[model == Model::Lx9 ? 1 : 0]; }

const Range& RangeOf(Model model, Setting setting) {
    const ModelLimits& limits = LimitsOf(model);
    // The exposure falls out of the switch, so any setting not named above gets the exposure
    // range.
    switch (setting) {
        case Setting::Average:
            return limits.average;
        case Setting::Boxcar:
            return limits.boxcar;
        case Setting::Exposure:
            break;
    }
    return limits.exposure;
}

const char* SettingName(Setting setting) {
    switch (setting) {
        case Setting::Average:
            return "average";
        case Setting::Boxcar:
            return "boxcar";
        case Setting::Exposure:
            break;
    }
    return "exposure";
}

// The bounds are inclusive: on the LX5, exposure 65535 returns empty and 70000 the refusal text.
// The value is a long long so a number beyond int is still judged without wrapping.
std::string RefusalText(Model model, Setting setting, long long value) {
    const Range& range = RangeOf(model, setting);
    if (value >= range.min && value <= range.max) return {};
    return std::string(SettingName(setting)) + " " + std::to_string(value) + " is outside the " + ModelLabel(model) +
           "'s range of " + std::to_string(range.min) + " to " + std::to_string(range.max);
}

}  // namespace lxstation
