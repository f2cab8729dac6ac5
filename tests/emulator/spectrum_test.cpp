// The synthetic spectrum behaves like a detector: signal in proportion to
// exposure over a dark offset, noise of the right size, clipping at 16 bits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/lx5_device.h"
#include "emulator/lx9_device.h"
#include "emulator/spectrum.h"

namespace {

using lxsim::SyntheticSpectrum;

// Dark-subtracted signal averaged over every pixel, so noise mostly cancels.
double MeanSignal(const std::vector<std::uint16_t>& samples) {
    double sum = 0;
    for (const auto s : samples) sum += s - SyntheticSpectrum::kDarkCounts;
    return sum / static_cast<double>(samples.size());
}

TEST(Spectrum, SignalIsProportionalToExposure) {
    SyntheticSpectrum spectrum(512, 7);
    const double at50 = MeanSignal(spectrum.Acquire(50));
    const double at100 = MeanSignal(spectrum.Acquire(100));
    const double at200 = MeanSignal(spectrum.Acquire(200));
    // A mean above 100 counts keeps the ratios below from being dominated by noise.
    EXPECT_GT(at50, 100.0);
    EXPECT_NEAR(at100 / at50, 2.0, 0.05);
    EXPECT_NEAR(at200 / at50, 4.0, 0.1);
}

TEST(Spectrum, BrightestLineReachesAboutEightyPercentOfFullScaleNear250ms) {
    SyntheticSpectrum spectrum(512, 3);
    // The brightest pixel reaches 800 + 208 × 250 = 52800 counts, about 80% of 65535.
    const auto samples = spectrum.Acquire(250);
    const auto peak = std::max_element(samples.begin(), samples.end());
    EXPECT_EQ(peak - samples.begin(), spectrum.BrightestPixel());
    EXPECT_NEAR(*peak, 52800, 1200);
    // At the exposure search's first step the peak is far below that.
    const auto first = spectrum.Acquire(20);
    // At 20 ms the same line gives 800 + 208 × 20 = 4960 counts.
    EXPECT_NEAR(*std::max_element(first.begin(), first.end()), 800 + 208 * 20, 300);
}

// Shot noise: the standard deviation is the square root of the dark-subtracted expected counts,
// about 204 for roughly 41600 signal counts at 200 ms.
TEST(Spectrum, NoiseIsShotNoiseAroundTheExpectedCounts) {
    SyntheticSpectrum spectrum(512, 11);
    const int pixel = spectrum.BrightestPixel();
    const double expected = spectrum.Expected(pixel, 200);
    double sum = 0, sumSquares = 0;
    const int n = 400;
    for (int i = 0; i < n; ++i) {
        const double v = spectrum.Acquire(200)[static_cast<std::size_t>(pixel)];
        sum += v;
        sumSquares += v * v;
    }
    const double mean = sum / n;
    // Population deviation from the mean of squares minus the squared mean.
    const double sd = std::sqrt(sumSquares / n - mean * mean);
    const double shot = std::sqrt(expected - SyntheticSpectrum::kDarkCounts);
    // The mean must lie within four standard errors, shot divided by the square root of 400.
    EXPECT_NEAR(mean, expected, 4 * shot / std::sqrt(n));
    EXPECT_NEAR(sd, shot, 0.15 * shot);
}

TEST(Spectrum, ClipsAtFullScaleAndStaysDarkWithoutExposure) {
    SyntheticSpectrum spectrum(512, 5);
    const auto bright = spectrum.Acquire(2000);
    EXPECT_EQ(bright[static_cast<std::size_t>(spectrum.BrightestPixel())], 65535);
    // Zero and negative exposures both give only dark counts, within 30 of 800.
    for (const std::int32_t exposure : {0, -50}) {
        const auto dark = spectrum.Acquire(exposure);
        const auto [lo, hi] = std::minmax_element(dark.begin(), dark.end());
        EXPECT_GT(*lo, 770) << exposure;
        EXPECT_LT(*hi, 830) << exposure;
    }
}

TEST(Spectrum, SameSeedSameSamplesAndBytesTravelLowFirst) {
    SyntheticSpectrum a(64, 42), b(64, 42), c(64, 43);
    const auto samples = a.Acquire(100);
    // Same seed, same noise: the bytes are the samples, low byte first, two per sample.
    const auto bytes = b.AcquireBytes(100);
    ASSERT_EQ(bytes.size(), 128u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(bytes[2 * i], samples[i] & 0xFF);
        EXPECT_EQ(bytes[2 * i + 1], samples[i] >> 8);
    }
    // Another seed must give different samples.
    EXPECT_NE(c.Acquire(100), samples);
}

// CRC-32 as zlib computes it, bit by bit over bytes.
std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t b : bytes) {
        crc ^= b;
        // Reflected CRC-32: 0u − (crc & 1) is all ones when the low bit is set and zero otherwise,
        // so the polynomial is xored in without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

TEST(Spectrum, AStampCarriesTheSequenceTheExposureAndACrcOfTheRest) {
    // Checks the helper against the standard CRC-32 check value before trusting it.
    ASSERT_EQ(Crc32({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
    SyntheticSpectrum plain(64, 5);
    SyntheticSpectrum stamped(64, 5);
    stamped.EnableStamp();
    for (std::uint32_t sequence = 1; sequence <= 3; ++sequence) {
        // The third exposure, 70000, does not fit 16 bits and shows that the stamp clamps it.
        const std::int32_t exposure = sequence == 3 ? 70000 : static_cast<std::int32_t>(sequence * 10);
        const std::vector<std::uint16_t> p = plain.Acquire(exposure);
        const std::vector<std::uint16_t> s = stamped.Acquire(exposure);
        // The samples beyond the stamp are those of the unstamped spectrum.
        EXPECT_TRUE(std::equal(p.begin() + 6, p.end(), s.begin() + 6));
        EXPECT_EQ(s[0], 0x5354);
        // Each acquisition has a sequence number, starting at 1, split into a low word in s[1] and
        // a high word in s[2].
        EXPECT_EQ(s[1] | static_cast<std::uint32_t>(s[2]) << 16, sequence);
        EXPECT_EQ(s[3], exposure > 65535 ? 65535 : exposure);
        std::vector<std::uint8_t> covered;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (i == 4 || i == 5) continue;
            covered.push_back(static_cast<std::uint8_t>(s[i] & 0xFF));
            covered.push_back(static_cast<std::uint8_t>(s[i] >> 8));
        }
        // CRC-32 over every sample except s[4] and s[5], low byte first, stored as low word s[4]
        // and high word s[5].
        EXPECT_EQ(s[4] | static_cast<std::uint32_t>(s[5]) << 16, Crc32(covered));
    }
    std::vector<std::uint16_t> tooShort(5, 7);
    // Fewer than six samples cannot carry a stamp: the call returns false and leaves the samples
    // as they were.
    EXPECT_FALSE(lxsim::StampSamples(tooShort, 1, 10));
    EXPECT_EQ(tooShort, std::vector<std::uint16_t>(5, 7));
}

TEST(Spectrum, StampedSpectraTravelInEachModelsByteOrder) {
    lxsim::Lx5Config lx5Config;
    lx5Config.stamp = true;
    lxsim::Lx5Device lx5(lx5Config);
    lxsim::Lx9Config lx9Config;
    lx9Config.stamp = true;
    lxsim::Lx9Device lx9(lx9Config);
    const std::vector<std::uint8_t> lx5Request{0x55, 0xAA, 0x61, 0x00, 0x01, 0x00, 0x00, 0x00};
    const std::vector<std::uint8_t> lx9Request{0x01, 0x03, 0x01, 0x00, 0x10, 0x00, 0x49, 0xF6};
    // Each device numbers its own spectra from 1, so both show the same sequence on each pass.
    for (std::uint8_t sequence = 1; sequence <= 2; ++sequence) {
        const auto a = lx5.Receive(lx5Request.data(), lx5Request.size(), 0);
        ASSERT_EQ(a.size(), 1u);
        // After 55 AA 61 and the length: magic, sequence, exposure 100, low byte first.
        EXPECT_EQ(std::vector<std::uint8_t>(a[0].reply.begin() + 5, a[0].reply.begin() + 13),
                  (std::vector<std::uint8_t>{0x54, 0x53, sequence, 0x00, 0x00, 0x00, 100, 0x00}));
        const auto b = lx9.Receive(lx9Request.data(), lx9Request.size(), 0);
        ASSERT_EQ(b.size(), 1u);
        // After 01 03 10 00: the same, high byte first.
        EXPECT_EQ(std::vector<std::uint8_t>(b[0].reply.begin() + 4, b[0].reply.begin() + 12),
                  (std::vector<std::uint8_t>{0x53, 0x54, 0x00, sequence, 0x00, 0x00, 0x00, 100}));
    }
}

}  // namespace
