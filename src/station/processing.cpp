#include "station/processing.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lxspectra.h"

namespace lxstation {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

bool ReadStoredSpectrum(const std::string& path, StoredSpectrum& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    StoredSpectrum stored;
    stored.path = path;
    bool header = false, exposure = false;
    std::string line;
    int expectedPixel = 1;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // a file that went through Windows
        if (StartsWith(line, "# device: ")) stored.device = line.substr(10);
        if (StartsWith(line, "# exposure: ")) exposure = std::sscanf(line.c_str() + 12, "%d", &stored.exposure) == 1;
        if (StartsWith(line, "#") || line.empty()) continue;
        if (!header) {
            header = StartsWith(line, "pixel,wavelength_nm,");
            if (!header) break;
            // One spectrum in counts: a ratio, or several spectra side by
            // side, taken for a dark or a reference would give wrong values
            // without a word.
            const std::string columns = line.substr(20);
            if (StartsWith(columns, "counts_")) {
                const auto spectra = static_cast<int>(std::count(columns.begin(), columns.end(), ',')) + 1;
                error = path + " holds " + std::to_string(spectra) +
                        " spectra: a dark or a reference is one spectrum, in counts";
                return false;
            }
            if (columns != "counts") {
                error = path + " holds " + columns.substr(0, columns.find(',')) +
                        ", not counts: a dark or a reference is one spectrum, in counts";
                return false;
            }
            continue;
        }
        // pixel,wavelength,value[,more values]
        const char* p = line.c_str();
        char* end = nullptr;
        const long pixel = std::strtol(p, &end, 10);
        if (end == p || *end != ',' || pixel != expectedPixel) {
            error = path + ": row " + std::to_string(expectedPixel) + " is not pixel " + std::to_string(expectedPixel);
            return false;
        }
        p = std::strchr(end + 1, ',');
        if (p == nullptr) break;
        errno = 0;
        const double value = std::strtod(p + 1, &end);
        if (end == p + 1 || errno != 0 || (*end != ',' && *end != '\0')) {
            error = path + ": pixel " + std::to_string(pixel) + " has no value";
            return false;
        }
        stored.values.push_back(value);
        ++expectedPixel;
    }
    if (!header || !exposure || stored.values.empty()) {
        error = path + " is not a spectrum saved by lxcapture";
        return false;
    }
    out = std::move(stored);
    return true;
}

void ScanAverage::Add(const std::uint16_t* samples) {
    const auto n = static_cast<std::int32_t>(mean_.size());
    scans_ = LXSAverageAdd(mean_.data(), samples, n, scans_);
    const std::int32_t saturated = LXSSaturation(samples, n, fullScale_, 0);
    if (saturated > 0) {
        ++saturatedScans_;
        if (saturated > saturatedPixels_) saturatedPixels_ = saturated;
    }
}

Processed Process(const std::vector<double>& mean, int boxcar, Mode mode, const StoredSpectrum* dark,
                  const StoredSpectrum* reference) {
    const auto n = static_cast<std::int32_t>(mean.size());
    Processed result;
    std::vector<double> smooth(mean.size());
    LXSBoxcar(mean.data(), smooth.data(), n, boxcar);
    result.values.resize(mean.size());
    const double* darkValues = dark != nullptr ? dark->values.data() : nullptr;
    if (mode == Mode::Counts) {
        if (darkValues != nullptr)
            LXSSubtractDark(smooth.data(), 0, darkValues, 0, result.values.data(), n);
        else
            result.values = smooth;
        return result;
    }
    const std::int32_t library = mode == Mode::Absorbance    ? LXS_ABSORBANCE
                                 : mode == Mode::Reflectance ? LXS_REFLECTANCE
                                                             : LXS_TRANSMITTANCE;
    result.ruledPixels =
        LXSRatio(library, smooth.data(), darkValues, reference->values.data(), result.values.data(), n);
    return result;
}

std::string LitDarkWarning(const std::vector<double>& dark, int fullScale) {
    if (dark.empty() || fullScale <= 0) return {};
    const double highest = *std::max_element(dark.begin(), dark.end());
    if (!(highest > fullScale / 4.0)) return {};
    const int percent = static_cast<int>(100.0 * highest / fullScale + 0.5);
    return "the dark reaches " + std::to_string(static_cast<long long>(highest + 0.5)) + " counts, " +
           std::to_string(percent) + " % of full scale: was the light blocked?";
}

int Decimals(Mode mode, bool averagedOrProcessed) {
    if (mode == Mode::Counts) return averagedOrProcessed ? 2 : 0;
    return Describe(mode).decimals;
}

}  // namespace lxstation
