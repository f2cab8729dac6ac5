// A synthetic spectrum: a few Gaussian emission lines (or a broad lamp)
// over a dark offset, optionally through absorbing samples, optionally with
// the light blocked. The light signal grows in proportion to the exposure,
// every sample carries shot and read noise from a seeded generator, and
// samples clip at 65535 as a 16-bit converter does: too long an exposure
// saturates the brightest pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "spectra/lamp_lines.h"

namespace lxsim {

// An absorption band in the beam: absorbance `depth` (base 10) at
// `centreNm`, Gaussian in wavelength with a full width at half maximum of
// `widthNm`. The light at wavelength l is multiplied by 10^-A(l).
struct Absorber {
    double centreNm = 0.0;
    double widthNm = 0.0;
    double depth = 0.0;
};

// "absorber:NM:WIDTH:DEPTH", e.g. "absorber:550:20:0.5": NM and WIDTH in nm,
// WIDTH above 0, DEPTH from 0 to 6. False, with `band` unchanged, otherwise.
bool ParseSample(const std::string& text, Absorber& band);

// What the sensor looks at.
struct Scene {
    bool lamp = false;              // a broad continuum instead of the lines
    bool dark = false;              // light blocked from the start
    std::vector<Absorber> samples;  // in the beam, all of them
    // A line lamp instead of the lines: these lines at their wavelengths,
    // the brightest one the sensor sees at the top (as the lines' brightest).
    std::string lineLamp;  // its name ("hg", "hg,ar"); empty: none
    std::vector<lxspectra::LampLine> lampLines;
};

// "hg", "ar", "hg,ar": a line lamp of the built-in lists into `scene`.
// False, with `scene` unchanged, for another name.
bool ParseLineLamp(const std::string& text, Scene& scene);

// A stored calibration that is off, as a sensor whose calibration has
// drifted: it puts pixel i at true(i) + offsetNm + (stretch - 1) * (true(i) -
// true(m)), m the middle pixel, so the offset moves the whole axis and the
// stretch widens it about its middle.
struct CalibrationError {
    double offsetNm = 0.0;
    double stretch = 1.0;
    bool Any() const { return offsetNm != 0.0 || stretch != 1.0; }
};

// "OFFSET:STRETCH", e.g. "2.5:1.002": OFFSET from -50 to 50 nm, STRETCH
// from 0.9 to 1.1. False, with `error` unchanged, otherwise.
bool ParseCalibrationError(const std::string& text, CalibrationError& error);

// The coefficients a sensor with the true calibration `a` and `pixels`
// pixels stores when its calibration is off by `error`.
std::array<double, 4> Miscalibrated(const std::array<double, 4>& a, int pixels, const CalibrationError& error);

class SyntheticSpectrum {
public:
    // Counts of the dark offset, present at any exposure.
    static constexpr double kDarkCounts = 800.0;
    // Counts per millisecond at the centre of the brightest line: it reaches
    // about 52000 above the dark offset at 250 ms.
    static constexpr double kPeakRatePerMs = 208.0;
    static constexpr double kReadNoise = 4.0;

    SyntheticSpectrum(int pixels, std::uint64_t seed);

    // Sets the source and the samples in the beam; `wavelengths` gives the
    // true wavelength of each pixel (from 0), where the light falls whatever
    // calibration the device stores. Replaces any earlier scene.
    void SetScene(const Scene& scene, const std::vector<double>& wavelengths);
    // Light blocked (only the dark offset and read noise) or let through.
    void SetLightBlocked(bool blocked) { blocked_ = blocked; }
    bool lightBlocked() const { return blocked_; }

    // From now on every acquisition is stamped (see StampSamples) with its
    // own sequence number, from 1. Needs at least kStampSamples pixels.
    void EnableStamp() { stamp_ = true; }

    // One acquisition at `exposureMs` (negative counts as 0): the samples.
    std::vector<std::uint16_t> Acquire(std::int32_t exposureMs);
    // The same as it travels: two bytes per sample, low byte first.
    std::vector<std::uint8_t> AcquireBytes(std::int32_t exposureMs);

    // Noise-free expected counts of pixel `index` (from 0) at `exposureMs`,
    // before clipping.
    double Expected(int index, std::int32_t exposureMs) const;
    // Pixel index of the brightest line's centre.
    int BrightestPixel() const;

private:
    double Gaussian();
    std::uint64_t Next();

    bool stamp_ = false;
    bool blocked_ = false;
    std::uint32_t sequence_ = 0;
    int pixels_;
    std::vector<double> profile_;  // relative light per pixel, the source's peak 1
    std::uint64_t state_;
    bool haveSpare_ = false;
    double spare_ = 0.0;
};

// Stamped spectra let a host prove that what it was handed is exactly one
// spectrum the emulator sent, and which one. The first six samples are
// replaced:
//   0     kStampMagic
//   1, 2  sequence number, low word first
//   3     exposure in ms, limited to 0..65535
//   4, 5  CRC-32 (IEEE 802.3, reflected 0xEDB88320, initial and final
//         value 0xFFFFFFFF), low word first, over samples 0 to 3 and 6 to the
//         last, each sample as two bytes, low byte first
constexpr std::uint16_t kStampMagic = 0x5354;
constexpr std::size_t kStampSamples = 6;

// False, with nothing changed, when there are fewer than kStampSamples samples.
bool StampSamples(std::vector<std::uint16_t>& samples, std::uint32_t sequence, std::int32_t exposureMs);

}  // namespace lxsim
