/*
 * Reads lamp line lists, one wavelength in nm per line with an optional non-negative relative
 * intensity, either from text or from built-in tables found by name. Each line is split into
 * fields and checked, and a failure gives a message naming the list and the line. Kept lines are
 * sorted by wavelength with repeats dropped, and several built-in lamps joined with commas are
 * merged into one list.
 */
#include "spectra/lamp_lines.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace lxspectra {
namespace {

constexpr double kShortestNm = 100.0;
constexpr double kLongestNm = 3000.0;

bool Number(const std::string& text, double& out) {
    if (text.empty()) return false;
    // errno is cleared first so that only a range error from this strtod counts; trailing text or
    // a non-finite result is refused as well.
    errno = 0;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(out);
}

// The fields of one line, split at blanks, tabs and commas.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    for (const char c : line) {
        // A carriage return counts as a separator, so CRLF text parses like LF text; runs of
        // separators yield no empty fields.
        if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
            if (!field.empty()) fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    if (!field.empty()) fields.push_back(field);
    return fields;
}

// Sorted by wavelength; a wavelength given twice is kept once (the first).
void Tidy(std::vector<LampLine>& lines) {
    // stable_sort keeps equal wavelengths in their order of appearance, so unique then keeps the
    // first of them.
    std::stable_sort(lines.begin(), lines.end(), [](const LampLine& a, const LampLine& b) { return a.nm < b.nm; });
    lines.erase(std::unique(lines.begin(), lines.end(),
                            [](const LampLine& a, const LampLine& b) { return std::fabs(a.nm - b.nm) < 1e-9; }),
                lines.end());
}

}  // namespace

bool ParseLampLines(const std::string& text, const std::string& name, LampLineList& out, std::string& error) {
    LampLineList list;
    list.name = name;
    std::size_t start = 0;
    // start <= size lets a last line without a newline be read; text ending in a newline yields
    // one more, empty, line, which is skipped.
    for (int number = 1; start <= text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::vector<std::string> fields = Fields(line);
        // A first field starting with '#' marks a comment line; number still counts it, so errors
        // give the line as it stands in the text.
        if (fields.empty() || fields[0][0] == '#') continue;
        LampLine parsed;
        const bool ok = fields.size() <= 2 && Number(fields[0], parsed.nm) && parsed.nm >= kShortestNm &&
                        parsed.nm <= kLongestNm &&
                        (fields.size() == 1 || (Number(fields[1], parsed.intensity) && parsed.intensity >= 0.0));
        if (!ok) {
            error = name + ", line " + std::to_string(number) +
                    ": not a wavelength in nm (100 to 3000) and an optional relative intensity: " + line;
            return false;
        }
        list.lines.push_back(parsed);
    }
    if (list.lines.empty()) {
        error = name + " holds no lines";
        return false;
    }
    Tidy(list.lines);
    out = std::move(list);
    return true;
}

std::vector<std::string> BuiltInLamps() {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kLampListCount; ++i) names.emplace_back(kLampLists[i].name);
    std::sort(names.begin(), names.end());
    return names;
}

std::string BuiltInLampText(const std::string& name) {
    for (std::size_t i = 0; i < kLampListCount; ++i)
        if (name == kLampLists[i].name) return std::string(kLampLists[i].text, kLampLists[i].size);
    return {};
}

bool BuiltInLampLines(const std::string& names, LampLineList& out, std::string& error) {
    LampLineList merged;
    merged.name = names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = names.find(',', start);
        const std::string name = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::string text = BuiltInLampText(name);
        LampLineList one;
        // An empty name (as in "a,,b") or an unknown one finds no text; a parse failure also ends
        // here, its message replaced by the list of known lamps.
        if (text.empty() || !ParseLampLines(text, name, one, error)) {
            std::string known;
            for (const std::string& lamp : BuiltInLamps()) known += (known.empty() ? "" : ", ") + lamp;
            error = "no built-in lamp '" + name + "' (" + known + ", or several joined with commas)";
            return false;
        }
        merged.lines.insert(merged.lines.end(), one.lines.begin(), one.lines.end());
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Tidying the merge drops a wavelength that two lamps share, keeping the one from the lamp
    // named first.
    Tidy(merged.lines);
    out = std::move(merged);
    return true;
}

}  // namespace lxspectra
