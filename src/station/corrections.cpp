/*
 * Reads and writes a sensor's correction files as JSON, reads a lamp's certified table, builds and
 * judges a lamp's response, and applies nonlinearity and response to processed counts. Both
 * loaders pass through ReadJson and then Owner, which checks the format tag and the owning sensor
 * before any numbers are read. Each loader fills a local struct and moves it into `out` only at
 * the end, so a failed load leaves `out` as it was. A response starts from LampValues and is
 * checked by JudgeResponse; ResponseOnAxis moves a saved one onto a changed axis, and
 * ProcessCorrected applies it.
 */
#include "station/corrections.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lxspectra.h"
#include "common/file_text.h"
#include "station/identity.h"

namespace lxstation {
namespace {

using Json = nlohmann::ordered_json;

// Marks a pixel with no value: a null in a response file, or a pixel outside the lamp's or the
// file's range. Test it with std::isfinite, because NaN never compares equal to anything.
const double MISSING = std::numeric_limits<double>::quiet_NaN();

// Any parse error becomes this one message that names the path; the library's own detail is
// dropped.
bool ReadJson(const std::string& path, Json& out, std::string& error) {
    std::string text;
    if (!lx::ReadFileText(path, text, error)) return false;
    try {
        out = Json::parse(text);
    } catch (const nlohmann::json::exception&) {
        error = path + " is not JSON";
        return false;
    }
    return true;
}

// Accepts only an object whose "format" string equals `format` and that has string "model" and
// "serialNumber" members. The lambda gives null for a missing member and for one that is not a
// string, so a numeric "model" fails like a missing one. `owner` is written only after every check
// passes.
bool Owner(const std::string& path, const Json& file, const char* format, CorrectionOwner& owner, std::string& error) {
    const auto text = [&](const char* key) -> const Json* {
        const auto it = file.find(key);
        return it != file.end() && it->is_string() ? &*it : nullptr;
    };
    const Json* kind = text("format");
    if (!file.is_object() || kind == nullptr || kind->get<std::string>() != format) {
        error = path + " is not a file of the format " + format;
        return false;
    }
    if (text("model") == nullptr || text("serialNumber") == nullptr) {
        error = path + " names no sensor (\"model\" and \"serialNumber\")";
        return false;
    }
    owner.model = file["model"].get<std::string>();
    owner.serialNumber = file["serialNumber"].get<std::string>();
    return true;
}

// An array of numbers (null: missing, where `nulls`), as doubles.
bool Numbers(const Json& file, const char* key, bool nulls, std::vector<double>& out) {
    // A missing key, a non-array, or any element that is neither a number nor an allowed null
    // makes the whole call false. Both callers then discard `out`.
    const auto it = file.find(key);
    if (it == file.end() || !it->is_array()) return false;
    out.clear();
    for (const Json& v : *it) {
        if (v.is_number())
            out.push_back(v.get<double>());
        else if (nulls && v.is_null())
            out.push_back(MISSING);
        else
            return false;
    }
    return true;
}

// Binary mode keeps the "\n" line ends as written on every platform. Success is judged after
// close, so a failed final flush is reported too.
bool WriteText(const std::string& path, const std::string& text, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (out) return true;
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
}

}  // namespace

// For example, "coefficients":[1,2e-6] loads two coefficients, while an empty array, 33 numbers or
// a null is refused.
bool LoadNonlinearity(const std::string& path, NonlinearityFile& out, std::string& error) {
    Json file;
    NonlinearityFile read;
    read.path = path;
    if (!ReadJson(path, file, error) || !Owner(path, file, "lxsensors-nonlinearity", read.owner, error)) return false;
    if (!Numbers(file, "coefficients", false, read.coefficients) || read.coefficients.empty() ||
        read.coefficients.size() > 32) {
        error = path + ": \"coefficients\" must be 1 to 32 numbers, c0 first";
        return false;
    }
    for (const double c : read.coefficients)
        if (!std::isfinite(c)) {
            error = path + ": a coefficient is not finite";
            return false;
        }
    out = std::move(read);
    return true;
}

// Nulls are allowed only in "response", where they become NaN. The "lamp" member is kept as
// compact JSON text and is not checked; it stays empty when absent.
bool LoadResponse(const std::string& path, ResponseFile& out, std::string& error) {
    Json file;
    ResponseFile read;
    read.path = path;
    if (!ReadJson(path, file, error) || !Owner(path, file, "lxsensors-response", read.owner, error)) return false;
    if (!Numbers(file, "wavelengths", false, read.wavelengths) || !Numbers(file, "response", true, read.response) ||
        read.wavelengths.size() != read.response.size() || read.wavelengths.size() < 2) {
        error = path + ": \"wavelengths\" and \"response\" must be arrays of the same length (null where missing)";
        return false;
    }
    const auto lamp = file.find("lamp");
    if (lamp != file.end()) read.lamp = lamp->dump();
    out = std::move(read);
    return true;
}

bool SaveResponse(const std::string& path, const ResponseFile& response, std::string& error) {
    Json file;
    file["format"] = "lxsensors-response";
    file["model"] = response.owner.model;
    file["serialNumber"] = response.owner.serialNumber;
    try {
        // A lamp text that is empty or not JSON is stored as {}, so the written file stays valid
        // JSON.
        file["lamp"] = response.lamp.empty() ? Json::object() : Json::parse(response.lamp);
    } catch (const nlohmann::json::exception&) {
        file["lamp"] = Json::object();
    }
    file["wavelengths"] = response.wavelengths;
    Json values = Json::array();
    // NaN and infinity have no JSON form, so they are written as null, which LoadResponse turns
    // back into NaN.
    for (const double v : response.response) values.push_back(std::isfinite(v) ? Json(v) : Json(nullptr));
    file["response"] = std::move(values);
    // Indents one space per level. error_handler_t::replace swaps invalid UTF-8, for instance in a
    // serial number, for a replacement character instead of throwing.
    return WriteText(path, file.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", error);
}

std::string OwnerMismatch(const std::string& path, const CorrectionOwner& owner, Model model,
                          const std::string& serialNumber) {
    Model named = Model::Lx5;
    // A model text that ModelNamed does not recognise never matches, even when the serial numbers
    // agree.
    if (ModelNamed(owner.model, named) && named == model && owner.serialNumber == serialNumber) return {};
    return path + " is for " + DeviceLabel(owner.model, owner.serialNumber) + ", the sensor is " +
           DeviceLabel(ModelLabel(model), serialNumber);
}

// Pairs collect in a local vector, and `out` is assigned only when the whole file passes.
bool ReadCertifiedLamp(const std::string& path, std::vector<std::pair<double, double>>& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::pair<double, double>> pairs;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Commas, semicolons and tabs all become blanks, so "500;1.25", "500,1.25" and "500 1.25"
        // all give (500, 1.25).
        for (char& c : line)
            if (c == ',' || c == ';' || c == '\t') c = ' ';
        std::istringstream fields(line);
        double nm = 0, value = 0;
        std::string rest;
        // Each line needs exactly two numbers: "500,1.2,0.1" fails because a third field reads
        // into `rest`, and "nm,value" fails the first extraction.
        if (!(fields >> nm >> value) || (fields >> rest)) {
            if (pairs.empty() && number == 1) continue;  // a header line
            error = path + ": line " + std::to_string(number) + " is not a wavelength and a value";
            return false;
        }
        // Wavelengths must rise strictly, so 500 followed by 500 or by 499.9 is refused.
        if (!std::isfinite(nm) || !std::isfinite(value) || (!pairs.empty() && !(nm > pairs.back().first))) {
            error = path + ": line " + std::to_string(number) + ": the wavelengths must be finite and rise";
            return false;
        }
        pairs.emplace_back(nm, value);
    }
    if (pairs.size() < 2) {
        error = path + " holds fewer than two wavelengths with a value";
        return false;
    }
    out = std::move(pairs);
    return true;
}

// `known` starts all NaN, so pixels the interpolation does not fill stay missing. A non-empty
// `certified` table wins and `temperatureK` is ignored. `lampJson` records which lamp was used:
// {"temperature":3000} for a black body, or {"certified":[[500,1.2],[510,1.3]]} for a table.
bool LampValues(double temperatureK, const std::vector<std::pair<double, double>>& certified,
                const std::vector<double>& wavelengths, std::vector<double>& known, std::string& lampJson,
                std::string& error) {
    const auto n = static_cast<std::int32_t>(wavelengths.size());
    known.assign(wavelengths.size(), MISSING);
    if (certified.empty()) {
        if (LXSBlackbody(temperatureK, wavelengths.data(), known.data(), n) < 0) {
            error = "the lamp's temperature must be above 0 K";
            return false;
        }
        lampJson = Json{{"temperature", temperatureK}}.dump();
        return true;
    }
    std::vector<double> x, y;
    Json table = Json::array();
    for (const auto& [nm, value] : certified) {
        x.push_back(nm);
        y.push_back(value);
        table.push_back(Json::array({nm, value}));
    }
    if (LXSInterpolate(x.data(), y.data(), static_cast<std::int32_t>(x.size()), wavelengths.data(), known.data(), n) <
        0) {
        error = "the lamp's certified wavelengths must rise";
        return false;
    }
    lampJson = Json{{"certified", table}}.dump();
    return true;
}

// Only the first n pixels are judged, n being the shortest of lamp, known and response.
// `wavelengths` only decides how the warning names a position.
ResponseVerdict JudgeResponse(const std::vector<double>& lamp, const std::vector<double>& known,
                              const std::vector<double>& response, const std::vector<double>& wavelengths) {
    ResponseVerdict verdict;
    const std::size_t n = std::min({lamp.size(), known.size(), response.size()});
    std::size_t covered = 0, without = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(known[i])) continue;
        ++covered;
        if (!std::isfinite(response[i])) ++without;
    }
    // Refuses when more than half of the covered pixels lack a response. With 100 covered, 51
    // without gives 102 > 100 and a refusal; 50 without gives 100 and passes. No covered pixels
    // never refuses.
    if (covered > 0 && 2 * without > covered) {
        verdict.refusal = "only " + std::to_string(covered - without) + " of " + std::to_string(covered) +
                          " pixels would get a response (the others have less than a thousandth of the lamp's " +
                          "highest counts): a response needs a smooth lamp whose light covers the sensor, less a " +
                          "dark taken with the light blocked";
        return verdict;
    }
    // Narrow lines: maxima that stand well above the noise and a twentieth
    // of the range, and are narrower than a twentieth of the detector. A
    // lamp's continuum is one broad hump.
    if (n < 3) return verdict;
    const auto count = static_cast<std::int32_t>(n);
    const auto [low, high] = std::minmax_element(lamp.begin(), lamp.begin() + static_cast<std::ptrdiff_t>(n));
    const double range = *high - *low;
    if (!std::isfinite(range) || !(range > 0.0)) return verdict;
    const double noise = std::max(LXSNoise(lamp.data(), count, 1), 0.0);
    // A line must rise above the larger of the scaled noise and 5% of the range. A lamp spanning
    // 40000 counts with little noise needs 2000 counts.
    const double prominence = std::max(LXS_LINE_NOISE_FACTOR * noise, 0.05 * range);
    std::vector<LXSPeak> lines(64);
    const std::int32_t found = LXSLines(lamp.data(), wavelengths.size() >= n ? wavelengths.data() : nullptr, count,
                                        prominence, 0.0, lines.data(), static_cast<std::int32_t>(lines.size()));
    // A negative count from LXSLines becomes no lines, and a count above 64 is cut to the buffer's
    // size.
    lines.resize(static_cast<std::size_t>(std::clamp<std::int32_t>(found, 0, static_cast<std::int32_t>(lines.size()))));
    // A line counts as narrow when its width is positive and below max(3, n/20) pixels: 2048
    // pixels give 102.4, and 40 pixels give 3.
    const double narrow = std::max(3.0, static_cast<double>(n) / 20.0);
    const LXSPeak* strongest = nullptr;
    int narrowLines = 0;
    for (const LXSPeak& line : lines) {
        if (!(line.fwhmPixels > 0.0 && line.fwhmPixels < narrow)) continue;
        ++narrowLines;
        if (strongest == nullptr || line.height > strongest->height) strongest = &line;
    }
    if (strongest == nullptr) return verdict;
    char where[96];
    // Wavelengths are used only when they cover all n pixels, the same test that chose the axis
    // passed to LXSLines.
    if (wavelengths.size() >= n)
        std::snprintf(where, sizeof where, "at %.1f nm, %.1f nm wide", strongest->wavelength, strongest->fwhm);
    else
        std::snprintf(where, sizeof where, "at pixel %.1f, %.1f pixels wide", strongest->pixel, strongest->fwhmPixels);
    verdict.warning = "the lamp's spectrum has " + std::to_string(narrowLines) +
                      (narrowLines == 1 ? " narrow line" : " narrow lines") + " (the strongest " + where +
                      "): that is no smooth lamp, and a response from it divides every spectrum by its lines";
    return verdict;
}

// When the file's axis matches `wavelengths` pixel by pixel within 1e-6 nm, the stored values are
// returned unchanged, NaNs included. Any other axis, including one of a different length, is
// interpolated into a vector that starts all NaN.
std::vector<double> ResponseOnAxis(const ResponseFile& response, const std::vector<double>& wavelengths) {
    std::vector<double> out(wavelengths.size(), MISSING);
    if (response.wavelengths.size() == wavelengths.size()) {
        bool same = true;
        for (std::size_t i = 0; i < wavelengths.size() && same; ++i)
            same = std::fabs(response.wavelengths[i] - wavelengths[i]) <= 1e-6;
        if (same) return response.response;
    }
    LXSInterpolate(response.wavelengths.data(), response.response.data(),
                   static_cast<std::int32_t>(response.wavelengths.size()), wavelengths.data(), out.data(),
                   static_cast<std::int32_t>(wavelengths.size()));
    return out;
}

Processed ProcessCorrected(const std::vector<double>& mean, int boxcar, Mode mode, const StoredSpectrum* dark,
                           const StoredSpectrum* reference, const std::vector<double>& nonlinearity,
                           const std::vector<double>& response) {
    // With neither correction this is plain Process. Otherwise the dark-subtracted counts come
    // from Process in counts mode and the polynomial is applied to them in place.
    if (nonlinearity.empty() && response.empty()) return Process(mean, boxcar, mode, dark, reference);
    const auto n = static_cast<std::int32_t>(mean.size());
    const auto correct = [&](std::vector<double>& counts) {
        if (!nonlinearity.empty())
            LXSNonlinearity(nonlinearity.data(), static_cast<std::int32_t>(nonlinearity.size()), counts.data(),
                            counts.data(), n);
    };
    if (mode == Mode::Counts) {
        Processed result = Process(mean, boxcar, Mode::Counts, dark, nullptr);
        correct(result.values);
        // The response is divided out only when it has one value per pixel of `mean`; a response
        // of another length is left unapplied. The ratio modes below never use it.
        if (response.size() == mean.size())
            LXSApplyResponse(result.values.data(), response.data(), result.values.data(), n);
        return result;
    }
    // Both sides of the ratio less the dark and corrected, then divided.
    Processed sample = Process(mean, boxcar, Mode::Counts, dark, nullptr);
    // The reference is copied and has the dark subtracted here, so both sides of the ratio are
    // dark-subtracted counts before the polynomial is applied.
    std::vector<double> base = reference->values;
    if (dark != nullptr) LXSSubtractDark(base.data(), 0, dark->values.data(), 0, base.data(), n);
    correct(sample.values);
    correct(base);
    // Any mode other than absorbance or reflectance maps to transmittance.
    const std::int32_t library = mode == Mode::Absorbance    ? LXS_ABSORBANCE
                                 : mode == Mode::Reflectance ? LXS_REFLECTANCE
                                                             : LXS_TRANSMITTANCE;
    Processed result;
    result.values.resize(mean.size());
    result.ruledPixels = LXSRatio(library, sample.values.data(), nullptr, base.data(), result.values.data(), n);
    return result;
}

}  // namespace lxstation
