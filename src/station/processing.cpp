/*
 * Reads and writes the single-spectrum CSV used for darks and references, checks a stored spectrum
 * against a sensor, and runs the per-spectrum processing through the lxspectra library.
 * ReadStoredSpectrumText takes header comments by prefix and refuses anything that is not one
 * spectrum in counts. It then reads the pixel rows in strict order. StoredSpectrumText rebuilds a
 * Capture from the sensor and the stored values and writes it with WriteCsv. ScanAverage keeps the
 * running mean that Process smooths and then either subtracts a dark from or turns into a ratio.
 * FindPeaks derives a prominence threshold before calling LXSLines.
 */
#include "station/processing.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/file_text.h"
#include "lxspectra.h"
#include "station/csv_output.h"
#include "station/identity.h"

namespace lxstation {
namespace {

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The peaks a spectrum carries: at most this many (the most prominent).
constexpr int PEAK_CAPACITY = 16;

}  // namespace

std::string StoredLabel(const StoredSpectrum& stored, Model model) {
    // The scans part is left out when the file had no scans line (0), giving "dark.csv (exposure
    // 100 ms, 4 scans)" or just "dark.csv (exposure 100 ms)".
    std::string label = stored.path + " (exposure " + std::to_string(stored.exposure) + " " + ExposureUnit(model);
    if (stored.scans > 0) label += ", " + std::to_string(stored.scans) + (stored.scans == 1 ? " scan" : " scans");
    return label + ")";
}

bool ReadStoredSpectrum(const std::string& path, StoredSpectrum& out, std::string& error) {
    std::string text;
    // The text is parsed only if the read succeeded; `error` holds whichever step failed.
    return lx::ReadFileText(path, text, error) && ReadStoredSpectrumText(text, path, out, error);
}

bool ReadStoredSpectrumText(const std::string& text, const std::string& path, StoredSpectrum& out, std::string& error) {
    std::istringstream in(text);
    const std::string wanted = ": a dark or a reference is one spectrum in counts, as lxcapture --save-dark writes it";
    // Parsed into a local and moved into `out` only on success, so `out` is left unchanged by
    // every refusal.
    StoredSpectrum stored;
    stored.path = path;
    bool header = false, exposure = false;
    std::string line;
    // Data rows must number 1, 2, 3 … with no gap or repeat.
    int expectedPixel = 1;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // a file that went through Windows
        // Each substr offset is its prefix's length, for example 10 for "# device: ".
        if (StartsWith(line, "# device: ")) stored.device = line.substr(10);
        if (StartsWith(line, "# model: ")) stored.model = line.substr(9);
        if (StartsWith(line, "# serial number: ")) stored.serialNumber = line.substr(17);
        if (StartsWith(line, "# exposure: ")) {
            int used = 0;
            // The blank in " %n" skips spaces after the number, so `used` marks where the unit
            // begins. For "# exposure: 100 device units (found …)" this gives exposure 100, used 4
            // and unit "device units". Without " (" the find returns npos, and the length grows so
            // large that substr takes the rest of the line.
            exposure = std::sscanf(line.c_str() + 12, "%d %n", &stored.exposure, &used) == 1;
            // "100 device units (found by the exposure search at 80 % of full scale)"
            if (exposure) stored.exposureUnit = line.substr(12 + used, line.find(" (", 12 + used) - 12 - used);
        }
        // A line that does not scan leaves scans at its default 0.
        if (StartsWith(line, "# scans per spectrum: ")) std::sscanf(line.c_str() + 22, "%d", &stored.scans);
        if (StartsWith(line, "# boxcar: ")) std::sscanf(line.c_str() + 10, "%d", &stored.boxcar);
        if (StartsWith(line, "# date: ")) stored.date = line.substr(8);
        if (StartsWith(line, "# saturated: yes")) stored.saturated = true;
        // Counts with a dark taken off would lose that dark a second time
        // wherever the file is used with it.
        if (StartsWith(line, "# dark: ") && line != "# dark: none") {
            error = path + " had a dark taken off (" + line.substr(8) + ")" + wanted;
            return false;
        }
        // Comment lines are taken as metadata wherever they appear, including between data rows,
        // and are never parsed as data.
        if (StartsWith(line, "#") || line.empty()) continue;
        // The first non-comment line must be the header; any other line leaves `header` false and
        // ends the loop, which is then refused as not a spectrum file.
        if (!header) {
            if (StartsWith(line, "index,time_utc,")) {
                error = path + " is a time series (a row per spectrum)" + wanted;
                return false;
            }
            header = StartsWith(line, "pixel,wavelength_nm,");
            if (!header) break;
            // One spectrum in counts: a ratio, or several spectra side by
            // side, taken for a dark or a reference would give wrong values
            // without a word.
            const std::string columns = line.substr(20);
            // For the columns "counts_1,counts_2,counts_3", two commas give 3 spectra.
            if (StartsWith(columns, "counts_")) {
                const auto spectra = static_cast<int>(std::count(columns.begin(), columns.end(), ',')) + 1;
                error = path + " holds " + std::to_string(spectra) + " spectra" + wanted;
                return false;
            }
            // For columns such as "absorbance", the message reads "holds absorbance, not counts".
            if (columns != "counts") {
                error = path + " holds " + columns.substr(0, columns.find(',')) + ", not counts" + wanted;
                return false;
            }
            continue;
        }
        // pixel,wavelength,value
        const char* p = line.c_str();
        char* end = nullptr;
        const long pixel = std::strtol(p, &end, 10);
        // A pixel number must be followed directly by a comma and equal the expected one; a row
        // "3,…" after pixel 1 is reported as "row 2 is not pixel 2".
        if (end == p || *end != ',' || pixel != expectedPixel) {
            error = path + ": row " + std::to_string(expectedPixel) + " is not pixel " + std::to_string(expectedPixel);
            return false;
        }
        const char* wavelength = end + 1;
        p = std::strchr(wavelength, ',');
        // A row without a second comma ends the reading, and the rows before it are kept.
        if (p == nullptr) break;
        const double nm = std::strtod(wavelength, &end);
        // A wavelength that does not parse right up to the comma is stored as NaN, so a row
        // without a wavelength still loads.
        stored.wavelengths.push_back(end == p ? nm : std::nan(""));
        // errno is cleared so that an out-of-range value (ERANGE) is refused; a value may be
        // followed by further columns.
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
        error = path + " is not a spectrum file" + wanted;
        return false;
    }
    // "none" marks a file without a serial number, the same as one with no such line.
    if (stored.serialNumber == "none") stored.serialNumber.clear();
    out = std::move(stored);
    return true;
}

std::string StoredSpectrumText(const Capture& sensor, const StoredSpectrum& stored) {
    // Only the sensor's identity and calibration are copied, and everything else in `c` starts at
    // its defaults.
    Capture c;
    c.sensorName = sensor.sensorName;
    c.serialNumber = sensor.serialNumber;
    c.model = sensor.model;
    c.exposureUnit = sensor.exposureUnit;
    c.coefficients = sensor.coefficients;
    c.wavelengths = sensor.wavelengths;
    c.exposure = stored.exposure;
    // A file with no scans line is written as 1 scan.
    c.scansPerSpectrum = stored.scans > 0 ? stored.scans : 1;
    c.boxcar = stored.boxcar;
    c.date = stored.date.empty() ? sensor.date : stored.date;
    c.column = "counts";
    c.decimals = Decimals(Mode::Counts, c.scansPerSpectrum > 1 || c.boxcar > 0);
    c.spectraTaken = 1;
    c.notes = {stored.saturated ? "saturated: yes (1 of 1 spectra)" : "saturated: no"};
    c.series = {stored.values};
    std::ostringstream out;
    WriteCsv(out, c);
    return out.str();
}

std::string StoredMismatch(const StoredSpectrum& stored, const std::string& model, const std::string& name,
                           const std::string& serialNumber, int pixels) {
    const std::string label = DeviceLabel(name, serialNumber);
    // A dark belongs to its sensor: another one's offset and pattern differ.
    if ((!stored.model.empty() && stored.model != model) || (!stored.device.empty() && stored.device != label))
        return stored.path + " was taken with " + (stored.device.empty() ? stored.model : stored.device) +
               ", not with this " + label;
    if (stored.values.size() != static_cast<std::size_t>(pixels))
        return stored.path + " holds " + std::to_string(stored.values.size()) + " pixels, the sensor has " +
               std::to_string(pixels);
    return {};
}

void ScanAverage::Add(const std::uint16_t* samples) {
    // LXSAverageAdd updates mean_ in place from the number of scans so far, and its result becomes
    // the new count.
    const auto n = static_cast<std::int32_t>(mean_.size());
    scans_ = LXSAverageAdd(mean_.data(), samples, n, scans_);
    // A scan with any samples at full scale is counted once, and saturatedPixels_ keeps the
    // highest count seen in a single scan.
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
    // Counts needs no reference: the smoothed mean less the dark, or the smoothed mean as it is.
    if (mode == Mode::Counts) {
        if (darkValues != nullptr)
            LXSSubtractDark(smooth.data(), 0, darkValues, 0, result.values.data(), n);
        else
            result.values = smooth;
        return result;
    }
    // Every other mode dereferences `reference`, so it must be given; `dark` may still be null.
    const std::int32_t library = mode == Mode::Absorbance    ? LXS_ABSORBANCE
                                 : mode == Mode::Reflectance ? LXS_REFLECTANCE
                                                             : LXS_TRANSMITTANCE;
    result.ruledPixels =
        LXSRatio(library, smooth.data(), darkValues, reference->values.data(), result.values.data(), n);
    return result;
}

std::string LitDarkWarning(const std::vector<double>& dark, int fullScale) {
    // An empty dark or a full scale of 0 or less gives no warning.
    if (dark.empty() || fullScale <= 0) return {};
    const double highest = *std::max_element(dark.begin(), dark.end());
    // Written as a negation so that a NaN highest also gives no warning. With full scale 65535 and
    // a highest value of 32413, the threshold is 16383.75 and the percent is int(49.46 + 0.5) =
    // 49.
    if (!(highest > fullScale / 4.0)) return {};
    const int percent = static_cast<int>(100.0 * highest / fullScale + 0.5);
    return "the dark reaches " + std::to_string(static_cast<long long>(highest + 0.5)) + " counts, " +
           std::to_string(percent) + " % of full scale: was the light blocked?";
}

// Counts get 0 decimals, or 2 when averaged or processed; every other mode takes its own from
// Describe.
int Decimals(Mode mode, bool averagedOrProcessed) {
    if (mode == Mode::Counts) return averagedOrProcessed ? 2 : 0;
    return Describe(mode).decimals;
}

std::vector<LXSPeak> FindPeaks(const std::vector<double>& values, const std::vector<double>& wavelengths, int boxcar) {
    // Fewer than 3 values give no peaks.
    if (values.size() < 3) return {};
    const auto count = static_cast<std::int32_t>(values.size());
    // Samples a boxcar has smoothed together share their noise: the noise is
    // measured between samples beyond its reach.
    const std::int32_t lag = 2 * std::max(boxcar, 0) + 1;
    const double noise = LXSNoise(values.data(), count, lag);
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    // A NaN or infinite range counts as 0, so the threshold then rests on the noise alone.
    const double range = std::isfinite(*high - *low) ? *high - *low : 0.0;
    const double prominence = std::max(LXS_LINE_NOISE_FACTOR * std::max(noise, 0.0), LXS_LINE_RANGE_FRACTION * range);
    // A flat, noiseless spectrum, or a NaN threshold, gives no peaks.
    if (!(prominence > 0.0)) return {};
    std::vector<LXSPeak> peaks(PEAK_CAPACITY);
    const std::int32_t found =
        LXSLines(values.data(), wavelengths.size() == values.size() ? wavelengths.data() : nullptr, count, prominence,
                 0.0, peaks.data(), PEAK_CAPACITY);
    // The count is clamped to 0…16, so a negative result counts as no peaks.
    peaks.resize(static_cast<std::size_t>(std::clamp<std::int32_t>(found, 0, PEAK_CAPACITY)));
    return peaks;
}

}  // namespace lxstation
