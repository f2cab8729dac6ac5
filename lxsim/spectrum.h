// A synthetic emission spectrum: a few Gaussian lines over a dark offset.
// The line signal grows in proportion to the exposure, every sample carries
// shot and read noise from a seeded generator, and samples clip at 65535 as
// a 16-bit converter does.
#pragma once

#include <cstdint>
#include <vector>

namespace lxsim {

class SyntheticSpectrum {
public:
    // Counts of the dark offset, present at any exposure.
    static constexpr double kDarkCounts = 800.0;
    // Counts per millisecond at the centre of the brightest line: it reaches
    // about 52000 above the dark offset at 250 ms.
    static constexpr double kPeakRatePerMs = 208.0;
    static constexpr double kReadNoise = 4.0;

    SyntheticSpectrum(int pixels, std::uint64_t seed);

    // One acquisition at `exposureMs` (negative counts as 0): the samples.
    std::vector<std::uint16_t> Acquire(std::int32_t exposureMs);
    // The same as it travels: two bytes per sample, low byte first.
    std::vector<std::uint8_t> AcquireBytes(std::int32_t exposureMs);

    // Noise-free expected counts of pixel `index` (from 0) at `exposureMs`.
    double Expected(int index, std::int32_t exposureMs) const;
    // Pixel index of the brightest line's centre.
    int BrightestPixel() const;

private:
    double Gaussian();
    std::uint64_t Next();

    int pixels_;
    std::vector<double> profile_;  // relative line intensity per pixel, peak 1
    std::uint64_t state_;
    bool haveSpare_ = false;
    double spare_ = 0.0;
};

}  // namespace lxsim
