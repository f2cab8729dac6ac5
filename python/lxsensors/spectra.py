"""What is done with a spectrum: dark, reference, smoothing, saturation,
peaks; nonlinearity and relative irradiance corrections, wavenumber and
Raman shift axes, resampling onto a grid, band integrals. A thin layer over
the lxspectra library, the same processing that lxcapture uses; nothing is
computed here twice.

    from lxsensors import absorbance, peaks

    a = absorbance(sample, dark, reference)       # -log10((S - D) / (R - D))
    for p in peaks(a, sensor.wavelengths(), min_height=0.1):
        print(p.wavelength, p.height, p.fwhm)

    shift = convert_axis(sensor.wavelengths(), RAMAN_SHIFT, laser_nm=785)
    (band,) = bands(shift, values, [(990, 1010)])  # band.integral, band.mean

Inputs are sequences of numbers (lists, numpy arrays) of equal length;
results are lists, or numpy arrays when numpy is installed. Values that
cannot be computed (outside the sensor's range, nothing to divide by) are
NaN. Arguments the library refuses raise ValueError with its status text.
"""

import ctypes
from dataclasses import dataclass

from . import _native

try:  # numpy is optional: results are lists without it
    import numpy
except ImportError:  # pragma: no cover - depends on the machine
    numpy = None

TRANSMITTANCE, ABSORBANCE, REFLECTANCE = 1, 2, 3
# The absorbance written where the light is gone (transmittance at or below
# 10^-6, or no light in the reference).
ABSORBANCE_MAX = 6.0
FULL_SCALE = 65535
# Axes of convert_axis: nm; cm^-1 (1e7 / nm); cm^-1 from the laser line.
WAVELENGTH, WAVENUMBER, RAMAN_SHIFT = 1, 2, 3
# nonlinearity() leaves NaN where the response factor is not above this.
NONLINEARITY_MIN_FACTOR = 1e-3
# response() leaves NaN where the lamp's counts are not above this fraction
# of its highest.
RESPONSE_MIN_FRACTION = 1e-3


@dataclass(frozen=True)
class Peak:
    pixel: float        # position as a fractional pixel number, from 1 (values[k] is pixel k + 1)
    wavelength: float   # position in nm (in pixels from 1 without an axis)
    height: float       # at the vertex of the parabola through the top three samples
    fwhm: float         # full width at half height, nm; 0 when not measurable
    fwhm_pixels: float


@dataclass(frozen=True)
class Band:
    integral: float     # trapezoidal, with the axis running upwards; NaN when missing
    mean: float         # the integral over the band's width


def _lib(lib_dir=None):
    return _native.load(_native.SPECTRA_LIBRARY, lib_dir)


def _checked(result, what):
    """A result of the library: counts pass, a refusal (the negative of an
    LXStatus) raises ValueError with the library's text for it."""
    if result < 0:
        raise ValueError(f"{what}: {_lib().LXStatusText(-result).decode()}")
    return result


def _doubles(values, name, length=None):
    try:
        array = (ctypes.c_double * len(values))(*[float(v) for v in values])
    except (TypeError, ValueError) as exc:
        raise TypeError(f"{name} must be a sequence of numbers") from exc
    if length is not None and len(array) != length:
        raise ValueError(f"{name} has {len(array)} values, expected {length}")
    return array


def _samples(values, name):
    try:
        ints = [int(v) for v in values]
    except (TypeError, ValueError) as exc:
        raise TypeError(f"{name} must be a sequence of whole numbers") from exc
    if any(not 0 <= v <= 0xFFFF for v in ints):
        raise ValueError(f"{name} holds a value outside 0..65535")
    return (ctypes.c_uint16 * len(ints))(*ints)


def _number(value, name):
    try:
        return float(value)
    except (TypeError, ValueError) as exc:
        raise TypeError(f"{name} must be a number") from exc


def _result(array):
    if numpy is not None:
        return numpy.frombuffer(array, dtype=numpy.float64).copy()
    return list(array)


def _ratio(mode, sample, dark, reference):
    n = len(sample)
    out = (ctypes.c_double * n)()
    s = _doubles(sample, "sample")
    d = None if dark is None else _doubles(dark, "dark", n)
    r = _doubles(reference, "reference", n)
    _checked(_lib().LXSRatio(mode, s, d, r, out, n), "ratio")
    return _result(out)


def transmittance(sample, dark, reference):
    """100 * (sample - dark) / (reference - dark) per pixel, in %. `dark`
    may be None. Where the reference is not above the dark, or a value is
    not finite, the result is 0; it is always a number."""
    return _ratio(TRANSMITTANCE, sample, dark, reference)


def reflectance(sample, dark, reference):
    """As transmittance, against a reflectance standard as the reference."""
    return _ratio(REFLECTANCE, sample, dark, reference)


def absorbance(sample, dark, reference):
    """-log10((sample - dark) / (reference - dark)) per pixel. Where the
    light is gone (transmittance at or below 10^-6, zero or negative, or no
    light in the reference) the result is ABSORBANCE_MAX."""
    return _ratio(ABSORBANCE, sample, dark, reference)


def subtract_dark(sample, dark):
    """sample - dark per pixel."""
    n = len(sample)
    out = (ctypes.c_double * n)()
    _checked(_lib().LXSSubtractDark(_doubles(sample, "sample"), 0, _doubles(dark, "dark", n), 0, out, n), "dark")
    return _result(out)


def boxcar(values, half_width):
    """Mean of the 2 * half_width + 1 samples around each one; near the ends
    the window shrinks symmetrically (the first and last stay as they are)."""
    if isinstance(half_width, bool) or not isinstance(half_width, int):
        raise TypeError(f"half_width must be an int, not {type(half_width).__name__}")
    if half_width < 0:
        raise ValueError(f"half_width {half_width} is negative")
    source = _doubles(values, "values")
    out = (ctypes.c_double * len(source))()
    _checked(_lib().LXSBoxcar(source, out, len(source), min(half_width, 2 ** 31 - 1)), "boxcar")
    return _result(out)


def wavelengths(coefficients, pixels):
    """The wavelength of pixels 1..pixels: a0*i^3 + a1*i^2 + a2*i + a3."""
    a = _doubles(coefficients, "coefficients", 4)
    out = (ctypes.c_double * pixels)()
    _checked(_lib().LXSWavelengths(a, out, pixels), "wavelengths")
    return _result(out)


def average(scans):
    """The mean of equal-length scans of raw samples (a running mean)."""
    mean = None
    count = 0
    for scan in scans:
        samples = _samples(scan, "scan")
        if mean is None:
            mean = (ctypes.c_double * len(samples))()
        elif len(samples) != len(mean):
            raise ValueError(f"a scan has {len(samples)} samples, the first {len(mean)}")
        count = _checked(_lib().LXSAverageAdd(mean, samples, len(samples), count), "average")
    if mean is None:
        raise ValueError("no scans to average")
    return _result(mean)


def saturated_pixels(samples, full_scale=FULL_SCALE, margin=0):
    """How many raw samples are at or above full_scale - margin."""
    raw = _samples(samples, "samples")
    return _checked(_lib().LXSSaturation(raw, len(raw), int(full_scale), int(margin)), "saturation")


def noise(values, lag=1):
    """The spectrum's noise, robustly: the median magnitude of differences of
    values `lag` samples apart, scaled to a standard deviation (LXSNoise).
    Give lag 2w+1 for values smoothed by boxcar(values, w)."""
    source = _doubles(values, "values")
    result = _lib().LXSNoise(source, len(source), int(lag))
    if result < 0:
        raise ValueError("lag must be at least 1")
    return result


def peaks(values, wavelengths=None, min_height=None, limit=64, *, prominence=None, distance=None):
    """The lines a person sees, one Peak(pixel, wavelength, height, fwhm,
    fwhm_pixels) per line, the `limit` most prominent, in order of position;
    pixels count from 1.

    A line rises at least `prominence` above its surroundings (by default
    LXS_LINE_NOISE_FACTOR times noise(values), and 1 % of the range), and
    lower maxima within `distance` pixels of a higher line are part of it
    (by default the line's width at half its rise). With `min_height`, every
    local maximum at or above it instead (noise included), as LXSPeaks
    finds them."""
    source = _doubles(values, "values")
    axis = None if wavelengths is None else _doubles(wavelengths, "wavelengths", len(source))
    out = (_native.PeakStruct * max(int(limit), 1))()
    if min_height is not None:
        found = _checked(_lib().LXSPeaks(source, axis, len(source), float(min_height), out, int(limit)),
                         "min_height must be a number and limit at least 0")
    else:
        found = _checked(_lib().LXSLines(source, axis, len(source), float(prominence or 0.0),
                                         float(distance or 0.0), out, int(limit)),
                         "prominence and distance must be numbers and limit at least 0")
    return [Peak(p.pixel, p.wavelength, p.height, p.fwhm, p.fwhmPixels) for p in out[:min(found, int(limit))]]


def nonlinearity(values, coefficients):
    """Dark-subtracted counts corrected for the detector's nonlinearity:
    x / P(x) per pixel, with P(x) = c0 + c1*x + c2*x^2 + ... the response at
    x counts relative to a linear one ([1] corrects nothing). NaN where P(x)
    is not above NONLINEARITY_MIN_FACTOR or a value is not finite."""
    source = _doubles(values, "values")
    c = _doubles(coefficients, "coefficients")
    out = (ctypes.c_double * len(source))()
    _checked(_lib().LXSNonlinearity(c, len(c), source, out, len(source)),
             "coefficients must be at least one finite number")
    return _result(out)


def blackbody(wavelengths, temperature):
    """Planck's law for a black body of `temperature` kelvin at each
    wavelength (nm), normalised so that the highest value is 1. NaN where a
    wavelength is not a positive number."""
    axis = _doubles(wavelengths, "wavelengths")
    out = (ctypes.c_double * len(axis))()
    _checked(_lib().LXSBlackbody(_number(temperature, "temperature"), axis, out, len(axis)),
             "temperature must be above 0 K")
    return _result(out)


def interpolate(x, y, at):
    """The table y(x) (x strictly rising or falling) interpolated linearly at
    each point of `at`; NaN outside the table's range (no extrapolation).
    For a lamp's certified values onto the sensor's wavelengths."""
    xs = _doubles(x, "x")
    ys = _doubles(y, "y", len(xs))
    points = _doubles(at, "at")
    out = (ctypes.c_double * len(points))()
    _checked(_lib().LXSInterpolate(xs, ys, len(xs), points, out, len(points)),
             "x must be finite and strictly rising or falling")
    return _result(out)


def response(lamp, lamp_values):
    """The sensor's relative response: the lamp as measured (dark subtracted)
    over its known spectrum on the same axis (blackbody() of its temperature,
    or interpolate() of its certified values). NaN where the lamp gives too
    little light (RESPONSE_MIN_FRACTION of its highest) or its value is not
    above 0."""
    measured = _doubles(lamp, "lamp")
    known = _doubles(lamp_values, "lamp_values", len(measured))
    out = (ctypes.c_double * len(measured))()
    _checked(_lib().LXSResponse(measured, known, out, len(measured)), "response")
    return _result(out)


def apply_response(sample, response):
    """Relative irradiance: the sample (dark subtracted, as the lamp was)
    over the response per pixel; the lamp itself comes out as its known
    spectrum. NaN where the response is missing or not above 0."""
    values = _doubles(sample, "sample")
    r = _doubles(response, "response", len(values))
    out = (ctypes.c_double * len(values))()
    _checked(_lib().LXSApplyResponse(values, r, out, len(values)), "apply_response")
    return _result(out)


def convert_axis(wavelengths, axis, laser_nm=None):
    """Wavelengths (nm) on another axis: WAVELENGTH (a copy), WAVENUMBER
    (cm^-1, 1e7 / nm, falling as the wavelength rises) or RAMAN_SHIFT (cm^-1,
    1e7 / laser_nm - 1e7 / nm). NaN where a wavelength is not a positive
    number."""
    if axis == RAMAN_SHIFT and laser_nm is None:
        raise ValueError("RAMAN_SHIFT needs laser_nm")
    source = _doubles(wavelengths, "wavelengths")
    out = (ctypes.c_double * len(source))()
    laser = 0.0 if laser_nm is None else _number(laser_nm, "laser_nm")
    _checked(_lib().LXSConvertAxis(int(axis), source, laser, out, len(source)),
             "axis must be WAVELENGTH, WAVENUMBER or RAMAN_SHIFT, laser_nm above 0")
    return _result(out)


def _grid_size(start, stop, step):
    start, stop, step = _number(start, "start"), _number(stop, "stop"), _number(step, "step")
    n = _checked(_lib().LXSGrid(start, stop, step, None, 0),
                 f"no grid {start:g}:{stop:g}:{step:g} (step must lead from start to stop)")
    return start, stop, step, n


def grid(start, stop, step):
    """The points start, start + step, ... up to stop (included when it lies
    on the grid), in the units of the axis; step is negative for a falling
    grid."""
    start, stop, step, n = _grid_size(start, stop, step)
    out = (ctypes.c_double * n)()
    _lib().LXSGrid(start, stop, step, out, n)
    return _result(out)


def resample(axis, values, start, stop, step):
    """The spectrum values(axis) at the points of grid(start, stop, step),
    linear between pixels; NaN outside the axis's range (no extrapolation).
    The axis may rise or fall (wavenumbers fall) but must not turn."""
    x = _doubles(axis, "axis")
    y = _doubles(values, "values", len(x))
    start, stop, step, n = _grid_size(start, stop, step)
    out = (ctypes.c_double * n)()
    _checked(_lib().LXSResample(x, y, len(x), start, stop, step, out, n),
             "axis must be finite and strictly rising or falling")
    return _result(out)


def bands(axis, values, ranges):
    """The integral (trapezoidal, ends interpolated, with the axis running
    upwards) and the mean of values(axis) over each (start, stop) in `ranges`:
    a list of Band. A band reaching outside the axis's range, or holding a
    NaN, is Band(nan, nan)."""
    x = _doubles(axis, "axis")
    y = _doubles(values, "values", len(x))
    try:
        pairs = [(float(a), float(b)) for a, b in ranges]
    except (TypeError, ValueError) as exc:
        raise TypeError("ranges must be (start, stop) pairs of numbers") from exc
    table = (_native.BandStruct * max(len(pairs), 1))(*pairs)
    integrals = (ctypes.c_double * len(pairs))()
    means = (ctypes.c_double * len(pairs))()
    _checked(_lib().LXSBands(x, y, len(x), table, len(pairs), integrals, means),
             "axis must be finite and strictly rising or falling")
    return [Band(i, m) for i, m in zip(integrals, means)]
