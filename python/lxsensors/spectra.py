"""What is done with a spectrum: dark, reference, smoothing, saturation,
peaks. A thin layer over the lxspectra library, the same processing that
lxcapture uses; nothing is computed here twice.

    from lxsensors import absorbance, peaks

    a = absorbance(sample, dark, reference)       # -log10((S - D) / (R - D))
    for p in peaks(a, sensor.wavelengths(), min_height=0.1):
        print(p.wavelength, p.height, p.fwhm)

Inputs are sequences of numbers (lists, numpy arrays) of equal length;
results are lists, or numpy arrays when numpy is installed.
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


@dataclass(frozen=True)
class Peak:
    pixel: float        # position as a fractional index, 0 = first sample
    wavelength: float   # position in nm (in pixels from 1 without an axis)
    height: float       # at the vertex of the parabola through the top three samples
    fwhm: float         # full width at half height, nm; 0 when not measurable
    fwhm_pixels: float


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


def peaks(values, wavelengths=None, min_height=0.0, limit=64):
    """Local maxima at or above `min_height`, the `limit` highest, in order of
    position: Peak(pixel, wavelength, height, fwhm, fwhm_pixels)."""
    source = _doubles(values, "values")
    axis = None if wavelengths is None else _doubles(wavelengths, "wavelengths", len(source))
    out = (_native.PeakStruct * max(int(limit), 1))()
    found = _checked(_lib().LXSPeaks(source, axis, len(source), float(min_height), out, int(limit)),
                     "min_height must be a number and limit at least 0")
    return [Peak(p.pixel, p.wavelength, p.height, p.fwhm, p.fwhmPixels) for p in out[:min(found, int(limit))]]
