/*
 * Turns a CalibrationFile into compact JSON and back, and picks file names for saving it. Device
 * texts are Latin-1 bytes, so they pass through Utf8FromLatin1 before the JSON library sees them,
 * and through Latin1FromUtf8 on the way back, so the same bytes come back. ReadCalibration checks
 * the whole text before it touches the caller's struct. LoadCalibration and the two Save functions
 * add file access on top of these. BackupPath finds a free name beside the file being written.
 */
#include "station/calibration_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/file_text.h"

namespace lxstation {
namespace {

using Json = nlohmann::ordered_json;

// Device bytes (Latin-1) as UTF-8, for the JSON library.
std::string Utf8FromLatin1(const std::string& bytes) {
    // Each byte 0x80..0xFF becomes two bytes: 0xE9 gives 0xC0|(0xE9>>6) = 0xC3, then
    // 0x80|(0xE9&0x3F) = 0xA9.
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// Back to bytes; false for a character above U+00FF (no device sends one).
bool Latin1FromUtf8(const std::string& text, std::string& bytes) {
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x80) {
            bytes += text[i];
        } else if ((u == 0xC2 || u == 0xC3) && i + 1 < text.size()) {
            // Reverses the encoding above: 0xC3 0xA9 gives (3<<6)|0x29 = 0xE9.
            bytes += static_cast<char>(((u & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
        } else {
            return false;
        }
    }
    return true;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

void WriteCalibration(std::ostream& out, const CalibrationFile& c) {
    Json json;
    json["model"] = Utf8FromLatin1(c.model);
    json["name"] = Utf8FromLatin1(c.name);
    json["serial_number"] = Utf8FromLatin1(c.serialNumber);
    json["date"] = Utf8FromLatin1(c.date);
    json["coefficients"] = c.coefficients;
    out << json.dump(-1, ' ', true) << "\n";
}

bool ReadCalibration(const std::string& text, CalibrationFile& out, std::string& error) {
    // With exceptions off, a parse error gives a discarded value instead of a throw.
    const Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        error = "not JSON";
        return false;
    }
    if (!json.is_object()) {
        error = "not a JSON object";
        return false;
    }
    // Filled in a local copy so that `out` stays as it was on any failure.
    CalibrationFile c;
    for (const auto& [key, field] : {std::pair<const char*, std::string*>{"model", &c.model},
                                     {"name", &c.name},
                                     {"serial_number", &c.serialNumber},
                                     {"date", &c.date}}) {
        const auto found = json.find(key);
        if (found == json.end() || !found->is_string()) {
            error = std::string("no \"") + key + "\" in it";
            return false;
        }
        if (!Latin1FromUtf8(found->get<std::string>(), *field)) {
            error = std::string("\"") + key + "\" holds characters no sensor sends";
            return false;
        }
    }
    const auto list = json.find("coefficients");
    if (list == json.end()) {
        error = "no \"coefficients\" in it";
        return false;
    }
    if (!list->is_array() || list->size() != 4) {
        error = "\"coefficients\" are not four numbers";
        return false;
    }
    // The array is already known to hold four entries, so indexing up to 3 stays in range.
    for (std::size_t i = 0; i < 4; ++i) {
        const Json& value = (*list)[i];
        if (!value.is_number() || !std::isfinite(value.get<double>())) {
            error = "\"coefficients\" are not four numbers";
            return false;
        }
        c.coefficients[i] = value.get<double>();
    }
    out = c;
    return true;
}

bool LoadCalibration(const std::string& path, CalibrationFile& out, std::string& error) {
    std::string text;
    if (!lx::ReadFileText(path, text, error)) return false;
    std::string why;
    // The parse reason is kept apart so that the message can name the path first.
    if (!ReadCalibration(text, out, why)) {
        error = path + " is not a calibration file: " + why;
        return false;
    }
    return true;
}

bool SaveCalibrationNew(const std::string& path, const CalibrationFile& calibration, std::string& error) {
    // Made here with O_EXCL, so that a file that appeared meanwhile is not
    // overwritten either.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    // The file just made is empty; SaveCalibration reopens it with truncation and fills it.
    return SaveCalibration(path, calibration, error);
}

bool SaveCalibration(const std::string& path, const CalibrationFile& calibration, std::string& error) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    WriteCalibration(file, calibration);
    file.close();
    // Checked after close, so a failed open, a failed write or a failed flush all give the error.
    if (!file) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

std::string BackupPath(const std::string& written, const CalibrationFile& previous) {
    std::string stamp = previous.date;
    // Colons are removed because Windows forbids them in file names.
    stamp.erase(std::remove(stamp.begin(), stamp.end(), ':'), stamp.end());
    const std::size_t slash = written.find_last_of("/\\");
    // Keeps the trailing separator, so dir is "" or ends in '/' or '\\'.
    const std::string dir = slash == std::string::npos ? "" : written.substr(0, slash + 1);
    // A serial number is device text: only its plain characters go into a name.
    std::string serial = previous.serialNumber.empty() ? "unknown" : previous.serialNumber;
    for (char& c : serial)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
    const std::string base = dir + "calibration-" + serial + "-previous-" + stamp;
    std::string path = base + ".json";
    // Counts up from 2 until a name no existing file uses is found.
    for (int n = 2; FileExists(path); ++n) path = base + "-" + std::to_string(n) + ".json";
    return path;
}

}  // namespace lxstation
