/*
 * lxspectra: what is done with a spectrum once it has been acquired.
 *
 * Pure functions over the caller's buffers: the wavelength axis, running
 * averages of scans, boxcar smoothing, dark subtraction, transmittance,
 * absorbance and reflectance against a reference, saturation and peaks;
 * nonlinearity and relative irradiance corrections, wavenumber and Raman
 * shift axes, resampling onto a grid, and band integrals.
 * No function allocates, keeps state between calls, talks to a device,
 * reads or writes files, or prints. All of them may be called from any
 * number of threads at once on buffers that are not shared.
 *
 * Conventions:
 *  - Every function returns an int32_t. A result of 0 or more is the
 *    function's answer, as each function below says (a count of samples,
 *    of scans, of pixels marked missing, of peaks). A negative result is the
 *    negative of an LXStatus (lx_sensor_types.h), the status type of the
 *    drivers: -LX_BAD_ARGUMENT (-10) for arguments refused before anything
 *    was done, and nothing has then been written. LXStatusText(-result)
 *    describes it; this library exports LXStatusText too, with the drivers'
 *    texts, so a program that processes spectra without a driver has it.
 *  - `count` is the number of samples (pixels) in every buffer of the call
 *    that it sizes; buffers of another length have a length of their own
 *    (`capacity`, `points`, `bandCount`). A negative length, or a null
 *    buffer where one is needed, is refused with -LX_BAD_ARGUMENT. A length
 *    of 0 is valid.
 *  - Pixels are counted from 1 in the wavelength formula (as the drivers'
 *    calibration defines them) and buffers are indexed from 0: buffer
 *    element k belongs to pixel k + 1. A peak's `pixel` is such a pixel
 *    number (from 1), as every file and front end shows pixels.
 *  - Processed spectra are 64-bit floating point. The corrections, axes,
 *    resampling and bands (from LXSNonlinearity on) write a value that
 *    cannot be computed (outside the sensor's range, a divisor near zero)
 *    as NaN, "missing", and most return how many they marked; a NaN in
 *    their inputs stays missing in whatever it takes part in. The functions
 *    before them keep the rules for non-finite values that each states.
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

/* One peak of LXSPeaks and LXSLines. */
typedef struct LXSPeak {
    double pixel;      /* position as a fractional pixel number: pixels count from 1, as the calibration counts them
                          (buffer element k is pixel k + 1) */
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

/*
 * The noise of a spectrum, robustly: the median magnitude of the differences
 * of values `lag` samples apart, scaled to the standard deviation of white
 * noise (divided by 0.6745 * sqrt 2), so that lines and steps, which move
 * few of those differences, barely count. Give lag 1 for raw or averaged
 * counts; after a boxcar of half-width w, 2w + 1 (samples closer than that
 * share their noise). Non-finite values are left out.
 * Returns the noise (0 for fewer than lag + 1 values), or -LX_BAD_ARGUMENT
 * (null values, negative count, lag below 1).
 */
LXSPECTRA_API double LXSNoise(const double* values, int32_t count, int32_t lag);

/* The defaults of LXSLines: a line stands this many times the noise
   (LXSNoise) above its surroundings, and at least this fraction of the
   spectrum's range. */
#define LXS_LINE_NOISE_FACTOR 8.0
#define LXS_LINE_RANGE_FRACTION 0.01

/*
 * The lines a person sees in a spectrum, one peak per line. A local maximum
 * counts when its prominence (how far it rises above the higher of the two
 * lowest points that part it from higher values, or from the ends, on
 * either side) is at least `minProminence`; then, from the highest down,
 * each line drops the lower maxima within `minDistance` pixels of it (noise
 * on its top or flank, a shoulder). Each peak is measured as LXSPeaks
 * measures it.
 * `minProminence` 0 (or below): LXS_LINE_NOISE_FACTOR times LXSNoise(values,
 * count, 1), and at least LXS_LINE_RANGE_FRACTION of the range of the
 * finite values. `minDistance` 0 (or below): the width of the higher line
 * at half its prominence, at least 1 pixel.
 * When more than `capacity` lines are found, the `capacity` most prominent
 * are written to out[0..), in the order of their position.
 * Returns the number of lines found (which may exceed capacity), or
 * -LX_BAD_ARGUMENT (null values, null out with a capacity above 0, negative
 * count or capacity, NaN minProminence or minDistance).
 */
LXSPECTRA_API int32_t LXSLines(const double* values, const double* wavelengths, int32_t count, double minProminence,
                               double minDistance, LXSPeak* out, int32_t capacity);

/*
 * Corrections, axes, resampling and bands.
 *
 * The order of a corrected spectrum: dark subtracted (LXSSubtractDark), then
 * LXSNonlinearity, then LXSApplyResponse; then the axis (LXSConvertAxis),
 * resampling (LXSResample) and bands (LXSBands) as wanted. Values that
 * cannot be computed are written as NaN ("missing"), as the conventions
 * above say; these functions never read or write outside the buffers their
 * counts give, whatever the values in them.
 */

/* Axes of LXSConvertAxis. */
#define LXS_AXIS_WAVELENGTH 1  /* nm, as the calibration gives it */
#define LXS_AXIS_WAVENUMBER 2  /* cm^-1: 1e7 / nm; falls as the wavelength rises */
#define LXS_AXIS_RAMAN_SHIFT 3 /* cm^-1 from the laser line: 1e7 / laser nm - 1e7 / nm */

/* LXSNonlinearity marks a pixel missing where the response factor P(x) is
   not above this: a detector answering at a thousandth of its linear
   response is not corrected, and the division would only amplify noise. */
#define LXS_NONLINEARITY_MIN_FACTOR 1e-3

/* LXSResponse marks a pixel missing where the lamp's counts are not above
   this fraction of the lamp's highest counts: too little light there to
   divide by. */
#define LXS_RESPONSE_MIN_FRACTION 1e-3

/* One band of LXSBands: the stretch of the axis between its two ends, in
   the axis's units, given in either order. */
typedef struct LXSBand {
    double start;
    double stop;
} LXSBand;

/*
 * Nonlinearity correction of dark-subtracted counts: out[k] = x / P(x) with
 * x = counts[k] and P(x) = c[0] + c[1]*x + ... + c[n-1]*x^(n-1) (Horner, in
 * 64-bit), n = coefficientCount. P is the detector's response at x counts
 * relative to a linear one: {1} corrects nothing, {1, -1e-6} corrects a
 * response that falls 1 % behind at 10000 counts. The coefficients belong to
 * one sensor; a file format for them is in docs/api.md, read by the caller.
 * A pixel is missing where P(x) is not above LXS_NONLINEARITY_MIN_FACTOR, or
 * the input or the quotient is not finite. `out` may be `counts`.
 * Returns the number of pixels marked missing, or -LX_BAD_ARGUMENT (null
 * buffer, negative count, coefficientCount below 1, a coefficient that is
 * not finite; nothing written).
 */
LXSPECTRA_API int32_t LXSNonlinearity(const double* coefficients, int32_t coefficientCount, const double* counts,
                                      double* out, int32_t count);

/*
 * The spectrum of a black body at `temperature` kelvin at each wavelength (nm)
 * of `wavelengths`, by Planck's law per unit wavelength,
 * B(l) = 2hc^2 / l^5 / (exp(hc / (l k T)) - 1), divided by its largest value
 * over the given wavelengths, so that the highest is 1. Computed in
 * logarithms (hc/k = 1.438776877e7 nm K), so that nothing overflows or
 * underflows on the way at any wavelength and temperature; only a value
 * below about 1e-308 of the highest is written as 0. A wavelength that is
 * not finite or not above 0 is missing. `out` may be `wavelengths`.
 * Returns the number of values marked missing, or -LX_BAD_ARGUMENT (null
 * buffer, negative count, a temperature that is not finite or not above 0).
 */
LXSPECTRA_API int32_t LXSBlackbody(double temperature, const double* wavelengths, double* out, int32_t count);

/*
 * Linear interpolation of the table y(x) (`points` pairs; x strictly rising
 * or strictly falling, all finite) at each at[k]: out[k] is y at at[k],
 * exactly y[i] where at[k] equals x[i]. No extrapolation: a point outside
 * the table's range, or NaN, is missing. For a lamp's certified values
 * given per wavelength, interpolated onto the sensor's axis.
 * `out` may be `at`, and must not overlap `x` or `y`.
 * Returns the number of points marked missing (NaN in y counts where it is
 * used), or -LX_BAD_ARGUMENT (null buffer, negative count or points, x not
 * strictly monotonic or not finite, `out` overlapping x or y).
 */
LXSPECTRA_API int32_t LXSInterpolate(const double* x, const double* y, int32_t points, const double* at, double* out,
                                     int32_t count);

/*
 * The sensor's relative response from a lamp of known spectrum:
 * out[k] = lamp[k] / lampValues[k], where `lamp` is the lamp as measured
 * (dark subtracted, and corrected for nonlinearity when the samples will be)
 * and `lampValues` its known relative spectrum on the same axis
 * (LXSBlackbody for a lamp of known temperature, LXSInterpolate of its
 * certified values). A pixel is missing where the lamp's counts are not
 * above LXS_RESPONSE_MIN_FRACTION of its highest finite counts (all of them
 * when none is above 0), where the lamp value is not above 0, or where an
 * input or the quotient is not finite. `out` may be either input.
 * Returns the number of pixels marked missing, or -LX_BAD_ARGUMENT (null
 * buffer, negative count).
 */
LXSPECTRA_API int32_t LXSResponse(const double* lamp, const double* lampValues, double* out, int32_t count);

/*
 * Relative irradiance: out[k] = sample[k] / response[k], with `sample`
 * treated as the lamp was in LXSResponse. The lamp itself comes out as its
 * known values; another source in the same units, scaled by its counts
 * (the units are relative: exposure and averaging are the caller's to keep
 * equal or to divide out). A pixel is missing where the response is missing,
 * not above 0, or the quotient is not finite. `out` may be either input.
 * Returns the number of pixels marked missing, or -LX_BAD_ARGUMENT (null
 * buffer, negative count).
 */
LXSPECTRA_API int32_t LXSApplyResponse(const double* sample, const double* response, double* out, int32_t count);

/*
 * Converts wavelengths (nm) to `axis`: LXS_AXIS_WAVELENGTH copies,
 * LXS_AXIS_WAVENUMBER gives 1e7 / nm (cm^-1), LXS_AXIS_RAMAN_SHIFT gives
 * 1e7 / laserWavelength - 1e7 / nm (cm^-1; Stokes lines positive).
 * `laserWavelength` (nm) is used only for the Raman shift. A wavelength that
 * is not finite or not above 0, or whose converted value would not be
 * finite, is missing. `out` may be `wavelengths`. The wavenumber falls where
 * the wavelength rises: the functions below take axes in either direction.
 * Returns the number of values marked missing, or -LX_BAD_ARGUMENT (null
 * buffer, negative count, unknown axis, for the Raman shift a laser
 * wavelength that is not finite or not above 0).
 */
LXSPECTRA_API int32_t LXSConvertAxis(int32_t axis, const double* wavelengths, double laserWavelength, double* out,
                                     int32_t count);

/*
 * The points of the grid start:stop:step, in the units of the axis it is
 * meant for: start + i*step for i = 0, 1, ... while the point has not
 * passed stop, so N = floor((stop - start) / step + 1e-9) + 1 points; the
 * last is stop itself when stop lies on the grid (within 1e-9 step), so
 * that rounding cannot push it past the end. `step` goes from start towards
 * stop (negative for a falling grid); start == stop is one point.
 * Writes min(N, capacity) points to out[0..); `out` may be null when
 * capacity is 0, to count them.
 * Returns N, or -LX_BAD_ARGUMENT (start, stop or step not finite, step 0 or
 * leading away from stop, N above INT32_MAX, negative capacity, null out
 * with a capacity above 0).
 */
LXSPECTRA_API int32_t LXSGrid(double start, double stop, double step, double* out, int32_t capacity);

/*
 * Resamples the spectrum values(axis) onto the grid start:stop:step (as
 * LXSGrid) by linear interpolation between neighbouring pixels, with no
 * extrapolation: a grid point outside the axis's range is missing, as is
 * one next to a missing value. `axis` must be strictly rising or strictly
 * falling (a wavenumber axis falls) and finite. Writes min(N, capacity)
 * values to out[0..); LXSGrid with the same arguments gives their positions.
 * `out` must not overlap `axis` or `values`.
 * Returns N, the number of grid points, or -LX_BAD_ARGUMENT (as LXSGrid;
 * null axis or values, negative count, an axis not strictly monotonic or
 * not finite, `out` overlapping the inputs).
 */
LXSPECTRA_API int32_t LXSResample(const double* axis, const double* values, int32_t count, double start, double stop,
                                  double step, double* out, int32_t capacity);

/*
 * The integral and the mean of each band of values(axis): the integral by
 * the trapezoidal rule over the pixels inside the band, with the ends of
 * the band interpolated linearly between their neighbouring pixels (the
 * exact integral of the straight lines through the pixels, so a band that
 * cuts a pixel interval counts only its part). It is taken with the axis
 * running upwards whichever way the band and the axis are given, so a
 * positive spectrum has a positive area on a wavenumber axis too. The mean
 * is the integral divided by the band's width; for a band of width 0, the
 * interpolated value there (and the integral 0). A band that reaches
 * outside the axis's range, has an end that is NaN, or holds a missing
 * value is missing: NaN in both. integrals[i] and means[i] belong to
 * bands[i]; either may be null when not wanted. `axis` as for LXSResample.
 * The outputs must not overlap the inputs.
 * Returns the number of bands marked missing, or -LX_BAD_ARGUMENT (null
 * axis, values or bands where needed, negative count or bandCount, an axis
 * not strictly monotonic or not finite, an output overlapping an input or
 * the other output).
 */
LXSPECTRA_API int32_t LXSBands(const double* axis, const double* values, int32_t count, const LXSBand* bands,
                               int32_t bandCount, double* integrals, double* means);

#ifdef __cplusplus
}
#endif

#endif
