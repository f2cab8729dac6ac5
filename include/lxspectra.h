/*
 * lxspectra: what is done with a spectrum once it has been acquired.
 *
 * Pure functions over the caller's buffers: the wavelength axis, running
 * averages of scans, boxcar smoothing, dark subtraction, transmittance,
 * absorbance and reflectance against a reference, saturation and peaks.
 * No function allocates, keeps state between calls, talks to a device,
 * reads or writes files, or prints. All of them may be called from any
 * number of threads at once on buffers that are not shared.
 *
 * Conventions:
 *  - Every function returns an int32_t. A result of 0 or more is the
 *    function's answer, as each function below says (a count of samples,
 *    of scans, of pixels, of peaks). A negative result is the
 *    negative of an LXStatus (lx_sensor_types.h), the status type of the
 *    drivers: -LX_BAD_ARGUMENT (-10) for arguments refused before anything
 *    was done, and nothing has then been written. LXStatusText(-result)
 *    describes it; this library exports LXStatusText too, with the drivers'
 *    texts, so a program that processes spectra without a driver has it.
 *  - `count` is the number of samples (pixels) in every buffer of the call.
 *    A negative count, or a null buffer where one is needed, is refused with
 *    -LX_BAD_ARGUMENT. A count of 0 is valid.
 *  - Pixels are counted from 1 in the wavelength formula (as the drivers'
 *    calibration defines them) and buffers are indexed from 0: buffer
 *    element k belongs to pixel k + 1.
 *  - Processed spectra are 64-bit floating point.
 */
#ifndef LXSPECTRA_H
#define LXSPECTRA_H

#include "lx_sensor_types.h"

#ifdef LXSPECTRA_BUILD
#define LXSPECTRA_API LX_EXPORT
#else
#define LXSPECTRA_API LX_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result of LXSSubtractDark besides 0 (LX_OK). */
#define LXS_EXPOSURE_DIFFERS 1 /* dark subtracted, but it was taken at another exposure */

/* Modes of LXSRatio. */
#define LXS_TRANSMITTANCE 1 /* 100 * (sample - dark) / (reference - dark), in % */
#define LXS_ABSORBANCE 2    /* -log10((sample - dark) / (reference - dark)) */
#define LXS_REFLECTANCE 3   /* as transmittance, against a reflectance standard, in % */

/* The absorbance written where the light is gone: transmittance at or below
   10^-6 (0.0001 %), zero or negative, or a pixel without usable reference. */
#define LXS_ABSORBANCE_MAX 6.0

/* One peak of LXSPeaks. */
typedef struct LXSPeak {
    double pixel;      /* position as a fractional buffer index (0 = first sample) */
    double wavelength; /* position in nm, interpolated on the wavelength axis */
    double height;     /* value at the vertex of the fitted parabola */
    double fwhm;       /* full width at half height, in nm; 0 when not measurable */
    double fwhmPixels; /* the same width in pixels */
} LXSPeak;

/*
 * Fills out[0..count) with the wavelength of each pixel i = 1..count:
 * a[0]*i^3 + a[1]*i^2 + a[2]*i + a[3], evaluated in 64-bit floating point as
 * ((a[0]*i + a[1])*i + a[2])*i + a[3].
 * Returns count, or -LX_BAD_ARGUMENT (null `a` or `out`, negative count).
 * Never checks that the axis rises; finite coefficients of a real
 * calibration give finite wavelengths.
 */
LXSPECTRA_API int32_t LXSWavelengths(const double a[4], double* out, int32_t count);

/*
 * Adds one scan of raw samples to a running mean kept in `mean`, without
 * keeping the scans: with `scans` scans already in `mean`, each element
 * becomes mean + (sample - mean) / (scans + 1). With `scans` 0 the samples
 * are copied and the earlier content of `mean` is ignored.
 * Returns scans + 1, the number of scans now in `mean`, or -LX_BAD_ARGUMENT
 * (null buffer, negative count, `scans` negative or at INT32_MAX).
 * The mean stays within the range of the samples; never writes past count.
 */
LXSPECTRA_API int32_t LXSAverageAdd(double* mean, const uint16_t* samples, int32_t count, int32_t scans);

/*
 * Boxcar smoothing of half-width `halfWidth`: out[k] is the mean of in[k-h]
 * .. in[k+h]. At the edges the window shrinks symmetrically,
 * h = min(halfWidth, k, count - 1 - k), so the first and last samples are
 * copied unchanged and no pixel's mean leans to one side. Half-width 0
 * copies. `in` and `out` must not overlap.
 * Returns count, or -LX_BAD_ARGUMENT (null or overlapping buffers,
 * negative count or half-width).
 * A non-finite input affects only the windows that contain it; outputs are
 * finite when their window's inputs are finite and their sum fits a double.
 */
LXSPECTRA_API int32_t LXSBoxcar(const double* in, double* out, int32_t count, int32_t halfWidth);

/*
 * out[k] = sample[k] - dark[k]. `out` may be `sample` or `dark`.
 * Returns LX_OK (0), or LXS_EXPOSURE_DIFFERS (1) when the exposures differ
 * (the subtraction is still done: the caller decides whether to warn or
 * refuse), or -LX_BAD_ARGUMENT (null buffer, negative count; nothing written).
 */
LXSPECTRA_API int32_t LXSSubtractDark(const double* sample, int32_t sampleExposure, const double* dark,
                                      int32_t darkExposure, double* out, int32_t count);

/*
 * Divides the sample by the reference, both less the dark, per pixel:
 * t = (sample - dark) / (reference - dark), then
 *   LXS_TRANSMITTANCE, LXS_REFLECTANCE: out = 100 * t (%)
 *   LXS_ABSORBANCE: out = -log10(t)
 * `dark` may be null (no dark: zero). `out` may be any of the inputs.
 * Rules where no ratio exists: a pixel whose reference is not above the
 * dark (no light to compare with), or where any input, or 100 * t, is not
 * finite, gets transmittance 0 and absorbance LXS_ABSORBANCE_MAX. Where the
 * sample is at or below the dark, transmittance is written as computed (0 or
 * negative %) and absorbance as LXS_ABSORBANCE_MAX, as for any t at or
 * below 10^-LXS_ABSORBANCE_MAX.
 * Returns the number of pixels without a ratio, plus in absorbance mode
 * those written as LXS_ABSORBANCE_MAX (0 when every pixel has a value of its
 * own), or -LX_BAD_ARGUMENT (null sample, reference or out, negative count,
 * unknown mode; nothing written).
 * Always writes a finite number to each out[k].
 */
LXSPECTRA_API int32_t LXSRatio(int32_t mode, const double* sample, const double* dark, const double* reference,
                               double* out, int32_t count);

/*
 * Saturation of one raw scan: counts the samples at or above
 * fullScale - margin (margin 0: only samples at full scale). A scan with a
 * result above 0 is saturated; its peak heights are not to be trusted.
 * Returns that number, or -LX_BAD_ARGUMENT (null samples, negative count or
 * margin).
 */
LXSPECTRA_API int32_t LXSSaturation(const uint16_t* samples, int32_t count, int32_t fullScale, int32_t margin);

/*
 * Finds the local maxima of `values` (a finite sample strictly above its
 * left neighbour and not below its right one, both neighbours finite, not
 * at either end) whose value is at least `minHeight`. Each is refined by a
 * parabola through it and its two neighbours: `pixel` and `height` are the
 * parabola's vertex, `wavelength` is the axis interpolated at `pixel`.
 * The width is measured at half the height above zero, between the
 * linearly interpolated crossings on both sides; when the values do not
 * fall to half height on one side (edge or non-finite value first), the
 * width is twice the other side's half width; on neither side, or for a
 * height at or below 0, it is 0.
 * When more than `capacity` peaks are found, the `capacity` highest are
 * kept (on equal heights the leftmost). The kept peaks are written to
 * out[0..) in the order of their position.
 * `wavelengths` may be null: `wavelength` and `fwhm` are then in pixels
 * counted from 1, as the calibration counts them.
 * Returns the number of peaks found (which may exceed capacity; out holds
 * min(found, capacity)), or -LX_BAD_ARGUMENT (null values, null out with a
 * capacity above 0, negative count or capacity, NaN minHeight).
 * `pixel`, `height` and `fwhmPixels` are always finite; `wavelength` and
 * `fwhm` are finite when the axis is finite.
 */
LXSPECTRA_API int32_t LXSPeaks(const double* values, const double* wavelengths, int32_t count, double minHeight,
                               LXSPeak* out, int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif
