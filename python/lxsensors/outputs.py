"""The sensor's corrections, output axis and the files other programs read,
as methods of LX5Sensor and LX9Sensor: all of it the acquisition layer's
(lxstation), the same as lxcapture's --nonlinearity, --response, --axis,
--grid, --band, --jcamp, --spc and --hdf5.

    with LX5Sensor.open(EMULATOR) as sensor:
        sensor.load_nonlinearity("nl.json")
        sensor.set_axis(RAMAN_SHIFT, laser_nm=785)
        spectrum = sensor.acquire(exposure=50)
        sensor.write_jcamp("one.jdx", spectrum)
        with sensor.hdf5_series("run.h5") as series:
            for _ in range(10):
                series.append(sensor.acquire())

A spectrum given to the writers is an acquire() result, or one value per
pixel of the caller's own (a processed copy of acquire()'s values); it is
written on the output axis with the sensor's identity and settings.
"""

import ctypes
import os
import time

from . import _native
from ._calls import _last_error, deadline_of
from .errors import SensorError, Status
from .spectra import RAMAN_SHIFT, WAVELENGTH, WAVENUMBER

try:  # numpy is optional: results are lists without it
    import numpy
except ImportError:  # pragma: no cover - depends on the machine
    numpy = None

_AXES = {WAVELENGTH: WAVELENGTH, WAVENUMBER: WAVENUMBER, RAMAN_SHIFT: RAMAN_SHIFT,
         "wavelength": WAVELENGTH, "wavenumber": WAVENUMBER, "raman_shift": RAMAN_SHIFT}
JCAMP, SPC = 1, 2  # LXSTATION_FILE_JCAMP, LXSTATION_FILE_SPC


def _path(path):
    return os.fsencode(os.fspath(path))


def _values_and_time(sensor, spectrum, utc_ms):
    """(ctypes doubles, count, utc ms) of an acquire() result or of values
    per pixel."""
    values = getattr(spectrum, "values", spectrum)
    when = getattr(spectrum, "utc_ms", None) if utc_ms is None else utc_ms
    if when is None:
        when = int(time.time() * 1000)
    try:
        array = (ctypes.c_double * len(values))(*[float(v) for v in values])
    except (TypeError, ValueError) as exc:
        raise TypeError("the spectrum must be an acquire() result or a sequence of numbers, one per pixel") from exc
    return array, len(array), int(when)


def _result(array, count):
    if numpy is not None:
        return numpy.ctypeslib.as_array(array)[:count].astype("float64", copy=True)
    return list(array[:count])


class Hdf5Series:
    """A series written as HDF5 (NeXus layout) as it comes: every append()
    is flushed to the file before it returns, so the file holds every
    spectrum appended when the program is ended at any moment. Use as a
    context manager, or close()."""

    def __init__(self, sensor, path):
        self._sensor = sensor
        self.path = os.fspath(path)
        sensor._call(sensor._api.LXStationHdf5Open, _path(path), what=f"{self.path} was not created")
        self.spectra = 0
        self.gaps = 0

    def append(self, spectrum, *, utc_ms=None):
        """Appends an acquire() result (or values per pixel, at `utc_ms` or
        now)."""
        values, count, when = _values_and_time(self._sensor, spectrum, utc_ms)
        self._sensor._call(self._sensor._api.LXStationHdf5Append, values, count, when,
                           what=f"the spectrum was not written to {self.path}")
        self.spectra += 1

    def gap(self, reason, *, utc_ms=None):
        """Records a spectrum given up, for `reason`."""
        when = int(time.time() * 1000) if utc_ms is None else int(utc_ms)
        self._sensor._call(self._sensor._api.LXStationHdf5Gap, when, str(reason).encode("utf-8"),
                           what=f"the gap was not written to {self.path}")
        self.gaps += 1

    def close(self):
        if self._sensor is not None and not self._sensor.closed:
            self._sensor._call(self._sensor._api.LXStationHdf5Close, what=f"{self.path} was not closed cleanly")
        self._sensor = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class OutputsMixin:
    """Corrections, axis, grid, bands and files of a sensor (see the
    module's text)."""

    def _call(self, fn, *args, what):
        """A layer call that does not talk to the device: its failure raised
        with the layer's reason (ValueError for a refused argument)."""
        with self._lock:
            handle = self._live()
            status = fn(handle, *args)
            if status == Status.BAD_ARGUMENT:
                raise ValueError(_last_error(self._api, handle)[1])
            self._check(status, SensorError, what)

    # Corrections.

    def load_nonlinearity(self, path):
        """The nonlinearity coefficients of this sensor from `path` (the
        format of docs/api.md), applied from now on to the counts less the
        dark; None for none. SensorMismatchError for a file of another
        sensor."""
        self._call(self._api.LXStationLoadNonlinearity, None if path is None else _path(path),
                   what=f"{path} was not taken")

    def load_response(self, path):
        """The response of this sensor from `path`; from now on spectra are
        in relative irradiance (in counts mode only). None for none."""
        self._call(self._api.LXStationLoadResponse, None if path is None else _path(path),
                   what=f"{path} was not taken")

    def save_response(self, path, *, lamp_temperature=None, lamp=None, timeout=None):
        """Takes a spectrum of a lamp now (at the last spectrum's settings,
        less the dark, corrected for nonlinearity when loaded) and saves the
        response to `path`: against a black body at `lamp_temperature`
        kelvin, or against the certified values in the file `lamp` (lines
        of "nm,value")."""
        from .errors import AcquisitionError
        if (lamp_temperature is None) == (lamp is None):
            raise ValueError("give lamp_temperature (K) or lamp (a file of certified values), one of them")
        temperature = 0.0 if lamp_temperature is None else float(lamp_temperature)
        self._request(self._api.LXStationSaveResponse, _path(path), temperature,
                      None if lamp is None else _path(lamp), deadline=deadline_of(timeout), error=AcquisitionError,
                      what="the response was not made")

    # The output axis.

    def set_axis(self, axis=WAVELENGTH, *, laser_nm=None):
        """WAVELENGTH (nm), WAVENUMBER (cm^-1) or RAMAN_SHIFT (cm^-1, with
        `laser_nm`) for the files and present()."""
        if axis not in _AXES:
            raise ValueError(f"axis must be WAVELENGTH, WAVENUMBER or RAMAN_SHIFT, not {axis!r}")
        self._call(self._api.LXStationSetAxis, _AXES[axis], 0.0 if laser_nm is None else float(laser_nm),
                   what="the axis")

    def set_grid(self, start=None, stop=None, step=None):
        """Resample onto start:stop:step of the axis (NaN outside the
        sensor's range); no arguments: the pixels again."""
        if step is None:
            self._call(self._api.LXStationSetGrid, 0.0, 0.0, 0.0, what="the grid")
            return
        self._call(self._api.LXStationSetGrid, float(start), float(stop), float(step), what="the grid")

    def set_bands(self, bands):
        """Bands as (start, stop) for the integral or (start, stop, "mean"),
        in the axis's units; their values come with present() and in the
        series files."""
        rows = []
        for band in bands:
            kind = band[2] if len(band) > 2 else "integral"
            if kind not in ("integral", "mean"):
                raise ValueError(f"a band is (start, stop) or (start, stop, 'mean'), not {band!r}")
            rows.append(_native.StationBandStruct(float(band[0]), float(band[1]), 1 if kind == "mean" else 0, 0))
        array = (_native.StationBandStruct * max(1, len(rows)))(*rows)
        self._call(self._api.LXStationSetBands, array, len(rows), what="the bands")

    def present(self, spectrum):
        """(points, values, bands) of an acquire() result on the output
        axis: the axis's points (the pixels' or the grid's), the values
        there (NaN where missing) and each band's value."""
        raw = getattr(spectrum, "_raw", None)
        if raw is None:
            raise TypeError("present() takes an acquire() result")
        with self._lock:
            handle = self._live()
            count = self._api.LXStationPresent(handle, ctypes.byref(raw), None, None, 0)
            if count < 0:
                raise ValueError("the spectrum cannot be presented")
            room = max(count, 1)
            points = (ctypes.c_double * room)()
            values = (ctypes.c_double * room)()
            self._api.LXStationPresent(handle, ctypes.byref(raw), points, values, room)
            bands = (ctypes.c_double * _native.MAX_BANDS)()
            band_count = self._api.LXStationGetBandValues(handle, ctypes.byref(raw), bands, _native.MAX_BANDS)
        return _result(points, count), _result(values, count), list(bands[:max(band_count, 0)])

    # Files.

    def write_jcamp(self, path, spectrum, *, utc_ms=None):
        """One spectrum as JCAMP-DX 5.01 on the output axis."""
        values, count, when = _values_and_time(self, spectrum, utc_ms)
        self._call(self._api.LXStationWriteSpectrumFile, JCAMP, _path(path), values, count, when,
                   what=f"{path} was not written")

    def write_spc(self, path, spectrum, *, utc_ms=None):
        """One spectrum as SPC on the output axis."""
        values, count, when = _values_and_time(self, spectrum, utc_ms)
        self._call(self._api.LXStationWriteSpectrumFile, SPC, _path(path), values, count, when,
                   what=f"{path} was not written")

    def hdf5_series(self, path):
        """An Hdf5Series writing to `path`, one at a time per sensor."""
        return Hdf5Series(self, path)
