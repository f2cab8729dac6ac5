// From scans to the spectrum written: the mean of the scans, the boxcar,
// the dark, the reference ratio, all through the processing library; and
// the dark and reference files, which are lxcapture's own CSV read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lxspectra.h"
#include "station/capture.h"
#include "station/model.h"

namespace lxstation {

// A dark or a reference: one spectrum in counts, with the sensor that took
// it and how. Its file is the single-spectrum CSV every front end writes
// (csv_output.h): the header of every file, then pixel,wavelength_nm,counts.
struct StoredSpectrum {
    std::string path;                 // the file, or "taken 2024-05-01T12:00:00Z"
    std::string device;               // "LX5 00012345", from its "# device:" line
    std::string model;                // "lx5", from its "# model:" line; empty when the file has none
    std::string serialNumber;         // from its "# serial number:" line; empty when the file has none
    int exposure = 0;                 // from its "# exposure:" line
    std::string exposureUnit;         // the unit that line gives ("device units", "ms"); empty when it gives none
    int scans = 0;                    // from its "# scans per spectrum:" line; 0 when the file has none
    int boxcar = 0;                   // the half-width it was smoothed with, from its "# boxcar:" line
    std::string date;                 // when it was taken (UTC), from its "# date:" line; empty when unknown
    bool saturated = false;           // a scan reached full scale ("# saturated: yes ...")
    std::vector<double> values;       // counts, one per pixel
    std::vector<double> wavelengths;  // nm, one per pixel, as the file gives them (NaN where it gives none)
};

// "dark.csv (exposure 100 ms, 4 scans)": what a file's header says of the
// dark or reference it used, the exposure in the unit of `model` (the
// sensor's: another model's spectrum is never used).
std::string StoredLabel(const StoredSpectrum& stored, Model model);

// Reads a spectrum file (also lxcapture's earlier single-spectrum CSV,
// without the serial number and scans lines). False with `error` saying why
// it is not a dark or a reference: not a spectrum file, a time series,
// several spectra, a spectrum in another quantity than counts, no value
// for a pixel.
bool ReadStoredSpectrum(const std::string& path, StoredSpectrum& out, std::string& error);
// The same from the file's bytes already in memory (an upload): `name` is
// what the messages and the files' "dark:" line call it ("dark.csv"), never
// opened. Refused as ReadStoredSpectrum refuses.
bool ReadStoredSpectrumText(const std::string& text, const std::string& name, StoredSpectrum& out, std::string& error);

// The spectrum file of `stored`, byte for byte as lxcapture --save-dark
// writes it: the header of every file for the sensor `sensor` describes
// (its name, serial number, model, exposure unit, coefficients and
// wavelengths; the rest of `sensor` is not used) with the stored spectrum's
// exposure, scans, boxcar and date, "# spectra: 1", its saturation, then
// pixel,wavelength_nm,counts, the counts with two decimals when averaged or
// smoothed. ReadStoredSpectrum reads it back to the same spectrum, and a
// file lxcapture wrote, read and written again, is the same bytes.
std::string StoredSpectrumText(const Capture& sensor, const StoredSpectrum& stored);

// Empty when `stored` may serve the sensor `identity` of `model`; otherwise
// why not: another sensor's ("dark.csv was taken with LX5 00099999, not
// with this LX5 00012345"), another model's, or another pixel count.
std::string StoredMismatch(const StoredSpectrum& stored, const std::string& model, const std::string& name,
                           const std::string& serialNumber, int pixels);

// Running mean of scans, with the saturation of each scan counted.
class ScanAverage {
public:
    ScanAverage(int pixels, int fullScale) : mean_(static_cast<std::size_t>(pixels)), fullScale_(fullScale) {}
    void Add(const std::uint16_t* samples);
    int scans() const { return scans_; }
    // Scans with at least one sample at full scale, and the most such
    // samples in one scan.
    int saturatedScans() const { return saturatedScans_; }
    int saturatedPixels() const { return saturatedPixels_; }
    const std::vector<double>& mean() const { return mean_; }

private:
    std::vector<double> mean_;
    int fullScale_;
    int scans_ = 0;
    int saturatedScans_ = 0;
    int saturatedPixels_ = 0;
};

struct Processed {
    std::vector<double> values;
    int ruledPixels = 0;  // pixels without a ratio (see LXSRatio)
};

// The mean smoothed with `boxcar`, less the dark (when given), or divided
// by the reference in `mode` (a reference is needed for all but Counts).
Processed Process(const std::vector<double>& mean, int boxcar, Mode mode, const StoredSpectrum* dark,
                  const StoredSpectrum* reference);

// Empty for a dark that looks dark; otherwise the warning every front end
// shows: a dark whose highest value is above a quarter of full scale was
// taken with light on the sensor ("the dark reaches 32413 counts, half of
// full scale: was the light blocked?").
std::string LitDarkWarning(const std::vector<double>& dark, int fullScale);

// The peaks a spectrum carries, the same in every front end: the lines a
// person sees (LXSLines), one peak per line, each rising at least
// LXS_LINE_NOISE_FACTOR times the spectrum's noise (LXSNoise, measured
// beyond the reach of `boxcar`, the half-width it was smoothed with) and
// LXS_LINE_RANGE_FRACTION of its range above its surroundings; at most 16,
// the most prominent, in order of position. Pixels count from 1.
// `wavelengths` (one per value, or empty) gives each peak its wavelength.
std::vector<LXSPeak> FindPeaks(const std::vector<double>& values, const std::vector<double>& wavelengths,
                               int boxcar = 0);

// Decimal places a value of `mode` is written with: counts that are a mean,
// smoothed or dark-subtracted get two.
int Decimals(Mode mode, bool averagedOrProcessed);

}  // namespace lxstation
