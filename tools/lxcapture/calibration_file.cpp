/*
 * Writes and reads the calibration record as one line of JSON. WriteCalibration emits the four
 * string fields through JsonString and the coefficients in the shortest form to_chars gives that
 * reads back exactly. ReadCalibration finds each field by searching the text rather than parsing
 * it, so the order of the fields and any extra keys do not matter. It fills `out` only after every
 * field has been read.
 */
#include "lxcapture/calibration_file.h"
#include "lxcapture/json_text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lxcapture {
namespace {

// The string value of "key": ..., unescaping what JsonString escapes.
bool StringField(const std::string& text, const std::string& key, std::string& value) {
    // The pattern is the quoted key, a colon and the opening quote, with no spaces between; for
    // key "name" it is the 8 characters "name":" and the value starts at at + 4 + 4.
    const std::size_t at = text.find("\"" + key + "\":\"");
    if (at == std::string::npos) return false;
    value.clear();
    for (std::size_t i = at + key.size() + 4; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') return true;
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++i >= text.size()) return false;
        if (text[i] == 'u' && i + 4 < text.size()) {
            const unsigned code = static_cast<unsigned>(std::strtoul(text.substr(i + 1, 4).c_str(), nullptr, 16));
            if (code > 0xFF) return false;
            value += static_cast<char>(code);
            i += 4;
        } else {
            value += text[i];
        }
    }
    return false;
}

}  // namespace

void WriteCalibration(std::ostream& out, const CalibrationFile& c) {
    out << "{\"model\":" << JsonString(c.model) << ",\"name\":" << JsonString(c.name)
        << ",\"serial_number\":" << JsonString(c.serialNumber) << ",\"date\":" << JsonString(c.date)
        << ",\"coefficients\":[";
    for (std::size_t i = 0; i < 4; ++i) {
        char number[40];
        const auto written = std::to_chars(number, number + sizeof number, c.coefficients[i]);
        out << (i == 0 ? "" : ",") << std::string(number, written.ptr);
    }
    out << "]}\n";
}

bool ReadCalibration(const std::string& text, CalibrationFile& out, std::string& error) {
    CalibrationFile c;
    for (const auto& [key, field] : {std::pair<const char*, std::string*>{"model", &c.model},
                                     {"name", &c.name},
                                     {"serial_number", &c.serialNumber},
                                     {"date", &c.date}})
        if (!StringField(text, key, *field)) {
            error = std::string("no \"") + key + "\" in it";
            return false;
        }
    const std::size_t list = text.find("\"coefficients\":[");
    if (list == std::string::npos) {
        error = "no \"coefficients\" in it";
        return false;
    }
    // 16 is the length of "coefficients":[ so p starts at the first number.
    const char* p = text.c_str() + list + 16;
    for (std::size_t i = 0; i < 4; ++i) {
        errno = 0;
        char* end = nullptr;
        c.coefficients[i] = std::strtod(p, &end);
        // Each number must be followed at once by its separator: a comma after the first three, ]
        // after the fourth. strtod skips leading whitespace, so "[1, 2,3,4]" reads but "[1
        // ,2,3,4]" does not.
        if (end == p || errno != 0 || !std::isfinite(c.coefficients[i]) || *end != (i == 3 ? ']' : ',')) {
            error = "\"coefficients\" are not four numbers";
            return false;
        }
        p = end + 1;
    }
    out = c;
    return true;
}

}  // namespace lxcapture
