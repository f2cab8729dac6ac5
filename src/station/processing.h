// From scans to the spectrum written: the mean of the scans, the boxcar,
// the dark, the reference ratio, all through the processing library; and
// the dark and reference files, which are lxcapture's own CSV read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "station/model.h"

namespace lxstation {

// A spectrum saved by --save-dark or --save-reference.
struct StoredSpectrum {
    std::string path;
    std::string device;          // "LX5 00012345", from its "# device:" line
    int exposure = 0;            // from its "# exposure:" line
    std::vector<double> values;  // the first value column, one per pixel
};

// Reads an lxcapture CSV; false with `error` set when it is not one or
// holds no spectrum.
bool ReadStoredSpectrum(const std::string& path, StoredSpectrum& out, std::string& error);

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

// Decimal places a value of `mode` is written with: counts that are a mean,
// smoothed or dark-subtracted get two.
int Decimals(Mode mode, bool averagedOrProcessed);

}  // namespace lxstation
