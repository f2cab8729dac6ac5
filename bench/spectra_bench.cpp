// The processing core on 2048 samples, each operation beside its lower
// bound in the same run: the operation's bare arithmetic in one plain pass
// over the samples, without the core's checks and edge rules.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench_support.h"
#include "lxspectra.h"

namespace {

constexpr int kN = 2048;
// A boxcar window of 2 * 5 + 1 = 11 samples.
constexpr int kHalfWidth = 5;

// A measured-looking spectrum: a broad source with a few lines, dark offset
// and noise (deterministic).
struct Spectra {
    // Starts as the support's samples and is overwritten in the constructor with the simulated
    // spectrum cut to whole counts.
    std::vector<std::uint16_t> raw = lxbench::Samples(kN);
    std::vector<double> sample, dark, reference, axis, out;
    // Taken by the bound as a cubic in k + 1, a[0] the highest power.
    double a[4] = {1.5e-9, -1.1e-4, 1.345, 338.6};

    // For each k: the broad source is centred at k = 900 with width 500; noise is raw % 61 - 30,
    // within [-30, 30]; dark is 800 plus a tenth of it; reference adds a Gaussian of height 40000
    // and 200 more; the sample keeps the source signal scaled by 10^-band, band a 0.8 line at k =
    // 1200 of width 12, so at k = 1200 the signal drops to about 0.158 of the reference.
    Spectra() : sample(kN), dark(kN), reference(kN), axis(kN), out(kN) {
        for (int k = 0; k < kN; ++k) {
            const double x = (k - 900.0) / 500.0;
            const double noise = (raw[static_cast<std::size_t>(k)] % 61) - 30.0;
            dark[k] = 800.0 + noise * 0.1;
            reference[k] = dark[k] + 40000.0 * std::exp(-0.5 * x * x) + 200.0;
            const double band = 0.8 * std::exp(-0.5 * std::pow((k - 1200.0) / 12.0, 2));
            sample[k] = dark[k] + (reference[k] - dark[k]) * std::pow(10.0, -band) + noise;
            raw[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(sample[k]);
        }
        // The axis is built once here for the peak benchmark.
        LXSWavelengths(a, axis.data(), kN);
    }
};

// One instance built on first use, so the exp and pow setup stays outside every timed loop;
// benchmarks share its out buffer, so out holds whatever ran last unless a benchmark fills it
// first.
Spectra& Data() {
    static Spectra s;
    return s;
}

// Throughput is reported in samples, kN per iteration.
void Finish(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kN); }

void BM_SpectraWavelengths(benchmark::State& state) {
    Spectra& s = Data();
    for (auto _ : state) {
        LXSWavelengths(s.a, s.out.data(), kN);
        benchmark::DoNotOptimize(s.out.data());
    }
    Finish(state);
}
BENCHMARK(BM_SpectraWavelengths);

void BM_SpectraWavelengths_Bound(benchmark::State& state) {
    Spectra& s = Data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.a);
        for (int k = 0; k < kN; ++k) {
            const double i = k + 1;
            // Horner's rule: e.g. i = 1 gives a[0] + a[1] + a[2] + a[3].
            s.out[k] = ((s.a[0] * i + s.a[1]) * i + s.a[2]) * i + s.a[3];
        }
        benchmark::DoNotOptimize(s.out.data());
    }
    Finish(state);
}
BENCHMARK(BM_SpectraWavelengths_Bound);

void BM_SpectraAverage(benchmark::State& state) {
    Spectra& s = Data();
    std::int32_t scans = 1;
    for (auto _ : state) {
        // The count fed back is brought into 1 to 1000 by % 1000 + 1, however many iterations run.
        scans = LXSAverageAdd(s.out.data(), s.raw.data(), kN, scans) % 1000 + 1;
        benchmark::DoNotOptimize(s.out.data());
    }
    Finish(state);
}
BENCHMARK(BM_SpectraAverage);

void BM_SpectraAverage_Bound(benchmark::State& state) {  // summing the scan in
    Spectra& s = Data();
    for (auto _ : state) {
        // Sums only, with no division, so out keeps growing over the run.
        for (int k = 0; k < kN; ++k) s.out[k] += s.raw[static_cast<std::size_t>(k)];
        benchmark::DoNotOptimize(s.out.data());
    }
    Finish(state);
}
BENCHMARK(BM_SpectraAverage_Bound);

void BM_SpectraBoxcar(benchmark::State& state) {
    Spectra& s = Data();
    for (auto _ : state) {
        LXSBoxcar(s.sample.data(), s.out.data(), kN, kHalfWidth);
        benchmark::DoNotOptimize(s.out.data());
    }
    Finish(state);
}
BENCHMARK(BM_SpectraBoxcar);

void BM_SpectraBoxcar_Bound(benchmark::State& state) {  // a running sum, interior only
    Spectra& s = Data();
    const double scale = 1.0 / (2 * kHalfWidth + 1);
    for (auto _ : state) {
        double sum = 0;
        // The first window, samples 0 to 10, centred at k = 5.
        for (int k = 0; k < 2 * kHalfWidth + 1; ++k) sum += s.sample[k];
        for (int k = kHalfWidth + 1; k < kN - kHalfWidth; ++k) {
            // Adds the sample entering on the right and drops the one leaving: at k = 6, adds
            // sample[11] and drops sample[0], giving window 1 to 11. Edge samples are not written.
            sum += s.sample[k + kHalfWidth] - s.sample[k - kHalfWidth - 1];
            s.out[k] = sum * scale;
        }
        benchmark::DoNotOptimize(s.out.data());
    }
    Finish(state);
}
BENCHMARK(BM_SpectraBoxcar_Bound);

void BM_SpectraDark(benchmark::State& state) {
    Spectra& s = Data();
    for (auto _ : state) {
        LXSSubtractDark(s.sample.data(), 100, s.dark.data(), 100, s.out.data(), kN);
        benchmark::DoNotOptimize(s.out.data());
    }
    Finish(state);
}
BENCHMARK(BM_SpectraDark);

void BM_SpectraDark_Bound(benchmark::State& state) {
    Spectra& s = Data();
    for (auto _ : state) {
        for (int k = 0; k < kN; ++k) s.out[k] = s.sample[k] - s.dark[k];
        benchmark::DoNotOptimize(s.out.data());
    }
    Finish(state);
}
BENCHMARK(BM_SpectraDark_Bound);

void BM_SpectraAbsorbance(benchmark::State& state) {
    Spectra& s = Data();
    for (auto _ : state) {
        LXSRatio(LXS_ABSORBANCE, s.sample.data(), s.dark.data(), s.reference.data(), s.out.data(), kN);
        benchmark::DoNotOptimize(s.out.data());
    }
    Finish(state);
}
BENCHMARK(BM_SpectraAbsorbance);

void BM_SpectraAbsorbance_Bound(benchmark::State& state) {
    Spectra& s = Data();
    for (auto _ : state) {
        // The bare ratio with no guard for zero or negative differences.
        for (int k = 0; k < kN; ++k) s.out[k] = -std::log10((s.sample[k] - s.dark[k]) / (s.reference[k] - s.dark[k]));
        benchmark::DoNotOptimize(s.out.data());
    }
    Finish(state);
}
BENCHMARK(BM_SpectraAbsorbance_Bound);

void BM_SpectraTransmittance(benchmark::State& state) {
    Spectra& s = Data();
    for (auto _ : state) {
        LXSRatio(LXS_TRANSMITTANCE, s.sample.data(), s.dark.data(), s.reference.data(), s.out.data(), kN);
        benchmark::DoNotOptimize(s.out.data());
    }
    Finish(state);
}
BENCHMARK(BM_SpectraTransmittance);

void BM_SpectraTransmittance_Bound(benchmark::State& state) {
    Spectra& s = Data();
    for (auto _ : state) {
        // Transmittance in percent.
        for (int k = 0; k < kN; ++k) s.out[k] = 100.0 * (s.sample[k] - s.dark[k]) / (s.reference[k] - s.dark[k]);
        benchmark::DoNotOptimize(s.out.data());
    }
    Finish(state);
}
BENCHMARK(BM_SpectraTransmittance_Bound);

void BM_SpectraSaturation(benchmark::State& state) {
    Spectra& s = Data();
    for (auto _ : state) benchmark::DoNotOptimize(LXSSaturation(s.raw.data(), kN, 65535, 100));
    Finish(state);
}
BENCHMARK(BM_SpectraSaturation);

void BM_SpectraSaturation_Bound(benchmark::State& state) {
    Spectra& s = Data();
    for (auto _ : state) {
        int hits = 0;
        // Counts samples at or above 65535 - 100 = 65435, matching the limit and margin passed to
        // LXSSaturation.
        for (int k = 0; k < kN; ++k) hits += s.raw[static_cast<std::size_t>(k)] >= 65435;
        benchmark::DoNotOptimize(hits);
    }
    Finish(state);
}
BENCHMARK(BM_SpectraSaturation_Bound);

void BM_SpectraPeaks(benchmark::State& state) {
    Spectra& s = Data();
    // Filled with absorbance before timing, so the search sees the line near k = 1200; height 0.1,
    // room for 16 peaks.
    LXSRatio(LXS_ABSORBANCE, s.sample.data(), s.dark.data(), s.reference.data(), s.out.data(), kN);
    LXSPeak peaks[16];
    for (auto _ : state) benchmark::DoNotOptimize(LXSPeaks(s.out.data(), s.axis.data(), kN, 0.1, peaks, 16));
    Finish(state);
}
BENCHMARK(BM_SpectraPeaks);

void BM_SpectraPeaks_Bound(benchmark::State& state) {  // counting local maxima above the height
    Spectra& s = Data();
    LXSRatio(LXS_ABSORBANCE, s.sample.data(), s.dark.data(), s.reference.data(), s.out.data(), kN);
    for (auto _ : state) {
        int found = 0;
        for (int k = 1; k + 1 < kN; ++k)
            found += s.out[k] > s.out[k - 1] && s.out[k] >= s.out[k + 1] && s.out[k] >= 0.1;
        benchmark::DoNotOptimize(found);
    }
    Finish(state);
}
BENCHMARK(BM_SpectraPeaks_Bound);

// For scale: the plainest pass, each sample read and written as a double.
void BM_SpectraPlainPass(benchmark::State& state) {
    Spectra& s = Data();
    for (auto _ : state) {
        // Only widens each uint16 count to double, with no arithmetic.
        for (int k = 0; k < kN; ++k) s.out[k] = s.raw[static_cast<std::size_t>(k)];
        benchmark::DoNotOptimize(s.out.data());
    }
    Finish(state);
}
BENCHMARK(BM_SpectraPlainPass);

}  // namespace
