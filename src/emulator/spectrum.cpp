/*
 * Builds the light each emulated sensor sees and turns it into noisy counts. SetScene picks a base
 * profile per pixel (a broad lamp, a named line lamp placed by wavelength, or the default lines),
 * then multiplies in each absorber. Acquire scales the profile by exposure, adds shot and read
 * noise from a seeded generator, and may stamp the result. All randomness comes from state_, so
 * the same seed and the same calls reproduce the same spectra.
 */
#include "emulator/spectrum.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace lxsim {
namespace {

struct Line {
    double position;   // fraction of the detector length
    double intensity;  // relative to the brightest line
};

// Brightest line near 40 % of the detector, the others spread around it.
constexpr Line kLines[] = {
    {0.18, 0.55}, {0.39, 1.0}, {0.47, 0.35}, {0.66, 0.80}, {0.83, 0.25},
};
// Line width (standard deviation) in pixels of a 512-pixel detector.
constexpr double kLineSigma512 = 1.8;

// The lamp: a smooth hump over the whole detector, brightest near 45 % of
// its length, never below 15 % of the top.
double Lamp(double position) {
    // The hump's standard deviation is 0.3 of the detector. At the far end, position 1, the lamp
    // gives about 0.31.
    const double d = (position - 0.45) / 0.3;
    return 0.15 + 0.85 * std::exp(-0.5 * d * d);
}

std::vector<double> LineProfile(int pixels) {
    std::vector<double> profile(static_cast<std::size_t>(pixels), 0.0);
    // The width scales with the pixel count, so lines cover the same fraction of the detector: 1.8
    // pixels at 512, 7.2 at 2048, never below 1.
    const double sigma = std::max(1.0, kLineSigma512 * pixels / 512.0);
    for (const Line& line : kLines) {
        // Centres on whole pixels, so the brightest sample is the line's peak.
        const double centre = std::round(line.position * pixels);
        for (int i = 0; i < pixels; ++i) {
            const double d = (i - centre) / sigma;
            profile[static_cast<std::size_t>(i)] += line.intensity * std::exp(-0.5 * d * d);
        }
    }
    return profile;
}

// Line width (standard deviation) of a line lamp in pixels of a 512-pixel
// detector: narrower than the default lines, as a calibration lamp is seen
// through a narrow slit.
constexpr double kLampLineSigma512 = 0.9;

// Where wavelength `nm` falls on the axis: a fractional index, by linear
// interpolation between neighbouring pixels (outside the axis, from its end
// slope); false when the axis neither rises nor falls there.
bool IndexOf(const std::vector<double>& wavelengths, double nm, double& index) {
    // For an axis 340, 341.3 and nm 340.65 the index is 0.5. nm 339.35 lies before the axis and
    // extrapolates to -0.5.
    const std::size_t n = wavelengths.size();
    if (n < 2) return false;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const double a = wavelengths[k], b = wavelengths[k + 1];
        const bool inside = (a <= nm && nm <= b) || (b <= nm && nm <= a);
        const bool before = k == 0 && ((a < b && nm < a) || (a > b && nm > a));
        const bool after = k + 2 == n && ((a < b && nm > b) || (a > b && nm < b));
        // a != b avoids dividing by zero on a flat step. The first segment that fits wins.
        if ((inside || before || after) && a != b) {
            index = static_cast<double>(k) + (nm - a) / (b - a);
            return true;
        }
    }
    return false;
}

// The lines of a lamp at their true places, Gaussian in pixels, the
// brightest on the detector at 1.
std::vector<double> LampLineProfile(const std::vector<lxspectra::LampLine>& lines,
                                    const std::vector<double>& wavelengths, int pixels) {
    std::vector<double> profile(static_cast<std::size_t>(pixels), 0.0);
    const double sigma = std::max(0.6, kLampLineSigma512 * pixels / 512.0);
    for (const lxspectra::LampLine& line : lines) {
        double centre = 0.0;
        // Lines more than six widths off the detector cannot reach it and are skipped. Pixels more
        // than eight widths from a centre get nothing from that line.
        if (!IndexOf(wavelengths, line.nm, centre) || centre < -6 * sigma || centre > pixels + 6 * sigma) continue;
        // A line with no positive intensity counts as 1.
        const double intensity = line.intensity > 0.0 ? line.intensity : 1.0;
        for (int i = 0; i < pixels; ++i) {
            const double d = (i - centre) / sigma;
            if (std::fabs(d) < 8.0) profile[static_cast<std::size_t>(i)] += intensity * std::exp(-0.5 * d * d);
        }
    }
    const double top = profile.empty() ? 0.0 : *std::max_element(profile.begin(), profile.end());
    // If no line fell on the detector, the profile stays all zero instead of being divided by
    // zero.
    if (top > 0.0)
        for (double& v : profile) v /= top;
    return profile;
}

bool ParseDouble(const std::string& text, double& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The whole text must be consumed: "1.5x" fails the end check, an out-of-range value fails
    // through errno, and inf or nan fails through isfinite.
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

}  // namespace

bool ParseLineLamp(const std::string& text, Scene& scene) {
    lxspectra::LampLineList list;
    std::string error;
    if (text.empty() || !lxspectra::BuiltInLampLines(text, list, error)) return false;
    scene.lineLamp = text;
    scene.lampLines = list.lines;
    // SetScene tests lamp first, so it is cleared here; otherwise the line lamp would never be
    // used.
    scene.lamp = false;
    return true;
}

bool ParseCalibrationError(const std::string& text, CalibrationError& error) {
    const std::size_t colon = text.find(':');
    // The text is offset:stretch, split at the first colon. "2.5:1.01" parses, while "1:2:3" fails
    // because "2:3" is not a whole number.
    if (colon == std::string::npos) return false;
    CalibrationError parsed;
    if (!ParseDouble(text.substr(0, colon), parsed.offsetNm) || !ParseDouble(text.substr(colon + 1), parsed.stretch))
        return false;
    if (parsed.offsetNm < -50.0 || parsed.offsetNm > 50.0 || parsed.stretch < 0.9 || parsed.stretch > 1.1) return false;
    error = parsed;
    return true;
}

std::array<double, 4> Miscalibrated(const std::array<double, 4>& a, int pixels, const CalibrationError& error) {
    // s * true(i) + offset + (1 - s) * true(m): the cubic's terms scaled,
    // the rest in the constant.
    const double m = std::max(1, (pixels + 1) / 2);
    const double middle = ((a[0] * m + a[1]) * m + a[2]) * m + a[3];
    const double s = error.stretch;
    return {s * a[0], s * a[1], s * a[2], s * a[3] + error.offsetNm + (1.0 - s) * middle};
}

bool ParseSample(const std::string& text, Absorber& band) {
    const std::string prefix = "absorber:";
    if (text.rfind(prefix, 0) != 0) return false;
    std::vector<std::string> fields;
    std::size_t start = prefix.size();
    for (;;) {
        const std::size_t colon = text.find(':', start);
        fields.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    Absorber parsed;
    if (fields.size() != 3 || !ParseDouble(fields[0], parsed.centreNm) || !ParseDouble(fields[1], parsed.widthNm) ||
        !ParseDouble(fields[2], parsed.depth))
        return false;
    // "absorber:550:20:1" gives a band at 550 nm, 20 nm wide, with depth 1. Exactly three fields
    // are required, the width must be positive, and the depth must lie within 0..6.
    if (!(parsed.widthNm > 0.0) || parsed.depth < 0.0 || parsed.depth > 6.0) return false;
    band = parsed;
    return true;
}

SyntheticSpectrum::SyntheticSpectrum(int pixels, std::uint64_t seed)
    : pixels_(std::max(pixels, 0)), profile_(LineProfile(pixels_)), state_(seed) {}

void SyntheticSpectrum::SetScene(const Scene& scene, const std::vector<double>& wavelengths) {
    if (scene.lamp) {
        for (int i = 0; i < pixels_; ++i)
            profile_[static_cast<std::size_t>(i)] = Lamp((i + 0.5) / std::max(pixels_, 1));
    } else if (!scene.lampLines.empty()) {
        profile_ = LampLineProfile(scene.lampLines, wavelengths, pixels_);
    } else {
        profile_ = LineProfile(pixels_);
    }
    // Gaussian in wavelength: A(l) = depth * 2^-(2 (l - centre) / width)^2.
    for (const Absorber& band : scene.samples)
        for (std::size_t i = 0; i < profile_.size() && i < wavelengths.size(); ++i) {
            // Depth is absorbance. With depth 1, the centre keeps 0.1 of its light and a point
            // width/2 away (d = 1) keeps 10^-0.5, about 0.32, so width is the full width at half
            // depth. Overlapping bands multiply, which adds their absorbance.
            const double d = 2.0 * (wavelengths[i] - band.centreNm) / band.widthNm;
            profile_[i] *= std::pow(10.0, -band.depth * std::exp2(-d * d));
        }
    blocked_ = scene.dark;
}

int SyntheticSpectrum::BrightestPixel() const {
    return static_cast<int>(std::max_element(profile_.begin(), profile_.end()) - profile_.begin());
}

double SyntheticSpectrum::Expected(int index, std::int32_t exposureMs) const {
    if (blocked_) return kDarkCounts;
    const double exposure = std::max<std::int32_t>(exposureMs, 0);
    return kDarkCounts + kPeakRatePerMs * exposure * profile_[static_cast<std::size_t>(index)];
}

std::vector<std::uint16_t> SyntheticSpectrum::Acquire(std::int32_t exposureMs) {
    std::vector<std::uint16_t> samples(static_cast<std::size_t>(pixels_));
    for (int i = 0; i < pixels_; ++i) {
        const double expected = Expected(i, exposureMs);
        const double signal = expected - kDarkCounts;
        // Shot noise, the square root of the signal counts, adds to the read noise in quadrature.
        // With the light blocked only read noise is left.
        const double sigma = std::sqrt(signal + kReadNoise * kReadNoise);
        const double value = std::round(expected + sigma * Gaussian());
        // Rounded and clamped to 16 bits, so a bright pixel or a long exposure saturates at 65535.
        samples[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::clamp(value, 0.0, 65535.0));
    }
    // sequence_ is incremented before stamping, and the stamp overwrites the leading samples.
    if (stamp_) StampSamples(samples, ++sequence_, exposureMs);
    return samples;
}

std::vector<std::uint8_t> SyntheticSpectrum::AcquireBytes(std::int32_t exposureMs) {
    const std::vector<std::uint16_t> samples = Acquire(exposureMs);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (const std::uint16_t s : samples) {
        bytes.push_back(static_cast<std::uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(s >> 8));
    }
    return bytes;
}

// splitmix64: small, fast, and the same sequence on every platform.
std::uint64_t SyntheticSpectrum::Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Standard normal deviate (Box-Muller, both halves used).
double SyntheticSpectrum::Gaussian() {
    if (haveSpare_) {
        haveSpare_ = false;
        return spare_;
    }
    constexpr double kTwoPi = 6.283185307179586;
    // The top 53 bits give a fraction that a double holds exactly. Adding 1 moves u1 into (0, 1],
    // so log never sees 0.
    const double u1 = (static_cast<double>(Next() >> 11) + 1.0) / 9007199254740992.0;  // (0, 1]
    const double u2 = static_cast<double>(Next() >> 11) / 9007199254740992.0;          // [0, 1)
    const double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(kTwoPi * u2);
    haveSpare_ = true;
    return r * std::cos(kTwoPi * u2);
}

namespace {

std::uint32_t Crc32Update(std::uint32_t crc, std::uint16_t sample) {
    for (const std::uint8_t byte : {static_cast<std::uint8_t>(sample & 0xFF), static_cast<std::uint8_t>(sample >> 8)}) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

}  // namespace

bool StampSamples(std::vector<std::uint16_t>& samples, std::uint32_t sequence, std::int32_t exposureMs) {
    if (samples.size() < kStampSamples) return false;
    // Layout: magic, the sequence as low word then high word, the exposure clamped to 0..65535,
    // then the CRC-32 as low word then high word.
    samples[0] = kStampMagic;
    samples[1] = static_cast<std::uint16_t>(sequence & 0xFFFF);
    samples[2] = static_cast<std::uint16_t>(sequence >> 16);
    samples[3] = static_cast<std::uint16_t>(std::clamp<std::int32_t>(exposureMs, 0, 65535));
    std::uint32_t crc = 0xFFFFFFFFu;
    // The checksum covers samples 0 to 3 and everything from kStampSamples on, taking each sample
    // low byte first and skipping its own slots.
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (i < 4 || i >= kStampSamples) crc = Crc32Update(crc, samples[i]);
    crc ^= 0xFFFFFFFFu;
    samples[4] = static_cast<std::uint16_t>(crc & 0xFFFF);
    samples[5] = static_cast<std::uint16_t>(crc >> 16);
    return true;
}

}  // namespace lxsim
