/*
 * Checks the JSON bodies of the control requests and the name given to an upload before anything
 * is applied. Parse turns a body into a JSON object or an error message, and the two Whole
 * overloads accept only whole numbers within a range; ParseSettings, ParseTarget and ParseLamp
 * build on both and stop at the first bad member. UploadName is separate: it turns a
 * percent-encoded query value into a short printable label.
 */
#include "lxview/controls.h"

#include <cctype>
#include <string>

#include <nlohmann/json.hpp>

namespace lxview {
namespace {

using nlohmann::json;

bool Parse(const std::string& body, json& out, std::string& error) {
    // With exceptions off, malformed text yields a discarded value instead of throwing.
    out = json::parse(body, nullptr, false);
    if (out.is_discarded() || !out.is_object()) {
        error = "the body must be a JSON object";
        return false;
    }
    return true;
}

// A whole number in [min, max] (1e2 and 100.0 count as whole; 1.5, "100" and true do not).
bool Whole(const json& value, const char* name, long min, long max, int& out, std::string& error) {
    bool ok = false;
    long v = 0;
    if (value.is_number_integer()) {
        // Integers are clamped to plus or minus 2^40 before the cast to long, so a huge value
        // fails the range check instead of wrapping; 1e20 written as an integer becomes 2^40.
        v = value.is_number_unsigned()
                ? static_cast<long>(std::min<unsigned long long>(value.get<unsigned long long>(), 1ULL << 40))
                : static_cast<long>(std::max<long long>(value.get<long long>(), -(1LL << 40)));
        ok = true;
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        // The value is clamped to plus or minus 1e12 before the cast so the cast cannot overflow;
        // it is whole when the cast back gives the same double: 100.0 gives 100 and passes, 1.5
        // gives 1 and fails, 1e13 is clamped to 1e12 and fails.
        ok = d == static_cast<double>(static_cast<long>(d > 1e12 ? 1e12 : d < -1e12 ? -1e12 : d));
        v = ok ? static_cast<long>(d) : 0;
    }
    if (!ok || v < min || v > max) {
        error =
            std::string(name) + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max);
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

// A whole number of any size an int holds; the range is the station's to judge.
bool Whole(const json& value, const char* name, int& out, std::string& error) {
    // Plus or minus 2^30 fits in an int; outside that, or for a non-number, the range in the
    // message is replaced by a shorter one.
    if (Whole(value, name, -(1L << 30), 1L << 30, out, error)) return true;
    error = std::string(name) + " must be a whole number";
    return false;
}

}  // namespace

bool ParseSettings(const std::string& body, const Settings& current, Settings& out, std::string& error) {
    json j;
    if (!Parse(body, j, error)) return false;
    // Starts from the current settings, so members left out keep their values and an empty object
    // gives `current` back.
    out = current;
    // Members are applied in the object's order, and the first bad one ends the call with `out`
    // partly changed.
    for (const auto& [key, value] : j.items()) {
        // Whole numbers here; the model's limits when the station applies them.
        if (key == "exposure") {
            if (!Whole(value, "exposure", out.exposure, error)) return false;
        } else if (key == "average") {
            if (!Whole(value, "average", out.average, error)) return false;
        } else if (key == "boxcar") {
            if (!Whole(value, "boxcar", out.boxcar, error)) return false;
        } else if (key == "mode") {
            if (!value.is_string() || !ModeFromName(value.get<std::string>(), out.mode)) {
                error = "mode must be one of counts, transmittance, absorbance, reflectance";
                return false;
            }
        } else if (key == "paused") {
            if (!value.is_boolean()) {
                error = "paused must be true or false";
                return false;
            }
            out.paused = value.get<bool>();
        } else {
            error = "unknown setting '" + key + "'";
            return false;
        }
    }
    return true;
}

bool ParseTarget(const std::string& body, int& percent, std::string& error) {
    json j;
    if (!Parse(body, j, error)) return false;
    // Exactly one member, "target": {"target": 50, "x": 1} is refused.
    if (!j.contains("target") || j.size() != 1) {
        error = "the body must be {\"target\": PERCENT}";
        return false;
    }
    return Whole(j["target"], "target", 1, 100, percent, error);
}

bool ParseLamp(const std::string& body, lxspectra::LampLineList& lines, std::string& error) {
    json j;
    if (!Parse(body, j, error)) return false;
    if (!j.contains("lamp") || j.size() != 1 || !j["lamp"].is_string()) {
        error = "the body must be {\"lamp\": \"hg\"} (hg, ar, ne, or several joined with commas)";
        return false;
    }
    // Only a name from the built-in lists is resolved here; the error comes from BuiltInLampLines.
    return lxspectra::BuiltInLampLines(j["lamp"].get<std::string>(), lines, error);
}

// Example: "C%3A%5Cdata%5Cdark+1.txt" decodes ':' and then '\', which clears what came before, and
// ends as "dark 1.txt".
std::string UploadName(const std::string& encoded) {
    std::string name;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%' && i + 2 < encoded.size() && std::isxdigit(static_cast<unsigned char>(encoded[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(encoded[i + 2]))) {
            c = static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        if (c == '/' || c == '\\') {
            // Both separators count, so Windows and POSIX paths alike leave only their last part.
            name.clear();  // a path: its last part
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes and DEL are dropped so the label cannot break a header line.
        if (byte < 0x20 || byte == 0x7f) continue;
        name += c;
    }
    constexpr std::size_t kMaxName = 100;
    if (name.size() > kMaxName) {
        std::size_t cut = kMaxName;
        // Not inside a character of several bytes.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    // A name of nothing or only spaces becomes the fixed label.
    return name.find_first_not_of(' ') == std::string::npos ? "the uploaded file" : name;
}

}  // namespace lxview
