"""LX5Sensor and LX9Sensor: one sensor of the acquisition layer (lxstation).

Each sensor owns a handle of the layer, which holds the port, the driver,
the settings and their limits, the retries, the reconnect, the dark and the
reference: the same code and the same texts as lxcapture and the C
interface. Several sensors may be used at once from different threads; the
foreign calls release the interpreter lock while they wait on the line. One
sensor is used by one thread at a time (a lock of its own sees to that).

Every call that talks to the device runs on a thread of its own while the
calling thread waits in short slices, so Ctrl-C (KeyboardInterrupt) cancels
it at once (LXStationCancel). Each such method takes `timeout=` seconds
(SensorTimeoutError, a TimeoutError, once they run out, the call
cancelled); a port that goes away during a call raises LineGoneError (a
ConnectionError) at once.
"""

import ctypes
import json
import logging
import os
import tempfile
import threading
import time
import warnings
from dataclasses import dataclass, field
from pathlib import Path
from typing import Tuple

from . import _native, spectra
from .outputs import OutputsMixin
from . import stream as _stream
from ._calls import _array, _last_error, _path_bytes, _status_text, _text, deadline_of
from .errors import (AcquisitionError, CalibrationRefusedError, ClosedError, InitError, LineGoneError, PortBusyError, PortError,
                     PortNotFoundError, SensorError, SensorMismatchError, SensorNotFoundError, SensorTimeoutError,
                     Status, status_of, SensorWarning)

try:  # numpy is optional: results are lists without it
    import numpy
except ImportError:  # pragma: no cover - depends on the machine
    numpy = None

# Where the package's diagnostic lines go (set_diagnostics): to the logger
# "lxsensors" at debug level (the default), to standard output, or nowhere.
# The layer itself prints nothing: the drivers' frame dumps are discarded
# inside it, so these lines are the package's own (what was opened, each
# failure with its reason).
LOG = "log"
STDOUT = "stdout"
DISCARD = "discard"
LOGGER = logging.getLogger("lxsensors")

DEFAULT_BAUD = 921600
# The thread that waits for a layer call looks at its signals (Ctrl-C) and
# at the call's deadline this often.
WAIT_SLICE_S = 0.02
# How long a port is given to answer each model's first query when the
# model is looked for: the layer's own probe time (kept for the API; the
# layer decides it).
PROBE_TIMEOUT_S = 0.5
# With reconnect=True: how long by default until the sensor gives up on a
# line that went away.
RECONNECT_TIMEOUT_S = 60.0


class _Emulator:
    """The emulated sensor in this process (lxsensors.EMULATOR)."""

    def __repr__(self):
        return "lxsensors.EMULATOR"


# Pass as the port to open the layer's emulated sensor in this process: no
# port and no lxsim, on every platform.
EMULATOR = _Emulator()


class Emulator(_Emulator):
    """The emulated sensor in this process with lxsim's options, separated
    by blanks ("--seed 2 --source lamp", "--pixels 300 --serial 77",
    "--fault-all 0.01"); the model is the sensor class's, so --model is
    not taken."""

    def __init__(self, options=""):
        if not isinstance(options, str):
            raise TypeError(f"the emulator's options are a str, not {type(options).__name__}")
        if "--model" in options.split():
            raise ValueError("the emulator's model is the sensor class's: LX5Sensor or LX9Sensor, not --model")
        self.options = options

    def __repr__(self):
        return f"lxsensors.Emulator({self.options!r})"

# The ratio modes of set_mode, as the layer numbers them.
COUNTS = "counts"
TRANSMITTANCE = "transmittance"
ABSORBANCE = "absorbance"
REFLECTANCE = "reflectance"
_MODES = {COUNTS: 0, TRANSMITTANCE: 1, ABSORBANCE: 2, REFLECTANCE: 3}


@dataclass(frozen=True)
class SensorInfo:
    name: str
    serial: str
    max_value: int
    pixels: int
    coefficients: Tuple[float, float, float, float]  # a0..a3, pixel i from 1: a0*i^3 + a1*i^2 + a2*i + a3

    def wavelength(self, pixel):
        """Wavelength of `pixel`, counted from 1."""
        a0, a1, a2, a3 = self.coefficients
        return ((a0 * pixel + a1) * pixel + a2) * pixel + a3


@dataclass(frozen=True)
class Limits:
    """One model's table of limits (the layer's, the same for every front
    end): (lowest, highest, initial) of each setting."""

    exposure: Tuple[int, int, int]
    average: Tuple[int, int, int]
    boxcar: Tuple[int, int, int]


@dataclass(frozen=True)
class SpectrumPeak:
    """A peak the layer found in a spectrum's values."""

    pixel: float  # fractional pixel number, from 1 (values[k] is pixel k + 1)
    wavelength: float  # nm
    height: float  # in the spectrum's values
    fwhm: float  # nm; 0 when not measurable


@dataclass(frozen=True)
class Spectrum:
    """One spectrum as the layer acquires it (acquire())."""

    raw: object  # the last scan as the device sent it
    counts: object  # the mean of the scans
    values: object  # smoothed, less the dark, or the ratio of the mode
    wavelengths: object  # nm
    peaks: tuple  # SpectrumPeak records of `values`, in order of position, at most 16
    scans: int
    saturated_scans: int  # scans with a sample at full scale
    attempts: int  # driver calls it took
    utc_ms: int  # when its first scan began, ms since 1970 UTC
    monotonic_ms: int
    _raw: object = field(default=None, repr=False, compare=False)  # the layer's record, for present()
    index: int = 0  # in a stream, from 1; 0 for acquire()

    @property
    def saturated(self):
        return self.saturated_scans > 0


if numpy is not None:
    class _SpectrumArray(numpy.ndarray):
        """A spectrum as a numpy array, with its saturation flag."""

        saturated = False


@dataclass(frozen=True)
class LampLine:
    """A listed line of the lamp matched to a peak of its spectrum."""

    listed_nm: float    # the line's wavelength in the list (air)
    pixel: float        # its peak's centre, a fractional pixel from 1
    fitted_nm: float    # the fitted calibration at that pixel
    residual_nm: float  # fitted_nm - listed_nm
    height: float       # counts above the spectrum's baseline
    used: bool          # in the fit; otherwise `note` says why not
    note: str           # "saturated", "blend with 579.066 nm"; "" when used


@dataclass(frozen=True)
class LampFit:
    """The calibration from a line lamp: the fitted coefficients a0..a3,
    the ones it started from, each matched line with its residual, the RMS,
    and whether the fit holds (`reason`: why not)."""

    accepted: bool
    reason: str
    coefficients: Tuple[float, float, float, float]
    previous: Tuple[float, float, float, float]
    rms_nm: float
    worst_nm: float
    peaks: int
    listed: int
    used: int
    lines: Tuple[LampLine, ...]

    def table(self):
        """The lines and the RMS as lxcapture --lamp-calibrate prints them."""
        rows = ["   line nm      pixel   fitted nm  residual nm"]
        for line in self.lines:
            row = f"{line.listed_nm:10.3f} {line.pixel:10.3f} {line.fitted_nm:11.3f} {line.residual_nm:+12.3f}"
            if not line.used:
                row += f"  {line.note + ', not fitted' if line.note else 'not fitted'}"
            rows.append(row)
        rows.append(f"RMS {self.rms_nm:.3f} nm over {self.used} lines, the largest residual {self.worst_nm:.3f} nm"
                    if self.used else f"no fit ({self.used} lines)")
        return "\n".join(rows) + "\n"


class _SpectrumList(list):
    """A spectrum as a list, with its saturation flag."""

    saturated = False


def _flagged(values, saturated):
    """`values` (an array or list) carrying `saturated`: True when any scan
    that went into it had a sample at full scale."""
    result = values.view(_SpectrumArray) if numpy is not None else _SpectrumList(values)
    result.saturated = saturated
    return result


def _api(lib_dir):
    return _native.load(_native.STATION_LIBRARY, lib_dir)


def limits(model, *, lib_dir=None):
    """The layer's limits of `model` ("LX5" or "LX9") as Limits."""
    number = {"LX5": 5, "LX9": 9}.get(model)
    if number is None:
        raise ValueError(f"model must be 'LX5' or 'LX9', not {model!r}")
    raw = _native.StationLimitsStruct()
    _api(lib_dir).LXStationGetLimits(number, ctypes.byref(raw))
    return Limits(*((r.min, r.max, r.initial) for r in (raw.exposure, raw.average, raw.boxcar)))


# How a failed layer call is raised: the exception class of its status.
_RAISED_AS = {
    Status.LINE_GONE: LineGoneError,
    Status.OTHER_SENSOR: SensorMismatchError,
    Status.PORT_MISSING: PortNotFoundError,
    Status.PORT_BUSY: PortBusyError,
    Status.PORT_FAILED: PortError,
    Status.NOT_FOUND: InitError,
}


class _Sensor(OutputsMixin):
    MODEL = None
    _NUMBER = None

    def __init__(self, api, handle, diagnostics):
        """A sensor on an open layer handle; use the `open` class method."""
        self._api = api
        self._handle = handle
        # Reentrant: a stream's end may come from its __del__ on a thread
        # that holds it already.
        self._lock = threading.RLock()
        self._sink = None
        self._dark_set = self._reference_set = False
        self._mode = COUNTS
        initial = limits(self.MODEL)
        self._exposure, self._average, self._boxcar = (initial.exposure[2], initial.average[2], initial.boxcar[2])
        self.set_diagnostics(diagnostics)
        self._info = self._read_info()
        # Each time the line went away and came back (reconnect=True), or a
        # stream gave a spectrum up: Gap records, oldest first.
        self.gaps = []
        # The layer's warnings of the call under way (a dark with light on
        # it, a lamp with narrow lines), issued when it has returned.
        self._warnings = []
        self._events = _stream.watch_calls(self)

    @classmethod
    def open(cls, port=None, *, serial_number=None, ports=None, baud=DEFAULT_BAUD, lib_dir=None,
             diagnostics=LOG, timeout=None, reconnect=False, reconnect_timeout=RECONNECT_TIMEOUT_S, retries=None,
             wait=None):
        """Opens the sensor on `port`: a port path or name ("/dev/ttyUSB0",
        "ttyUSB0", "COM3"), or lxsensors.EMULATOR for the layer's emulated
        sensor in this process (lxsensors.Emulator("--seed 2 ...") with
        lxsim's options); anything else raises TypeError.

        With `serial_number` and no `port`, the sensor of this model with
        that serial number is looked for on every listed port (or on the
        ports in `ports`); ports that another program holds are skipped.
        SensorNotFoundError when none has it. With both, the sensor on
        `port` must have that serial number.

        `diagnostics`: where the package's lines go: LOG (the default: debug
        records of the logger "lxsensors", "LX5 on PORT: line"), STDOUT,
        DISCARD, or a callable that receives each line.
        `timeout`: seconds for the opening (SensorTimeoutError after that).
        `retries`: whole calls made again after a failure (the layer's 3
        unless given, 0 to 100).
        `wait`: seconds (up to 86400) to wait for a sensor that is not there
        yet (a port not plugged in, no power), as lxcapture --wait-for-sensor
        and lxview do: a try every 0.2 s, each with the probe's short
        time-outs; another sensor than `serial_number` ends it at once. Out of
        time, the error says so and gives the last try's reason ("no sensor
        opened on PORT within 2 s (11 tries): ..."). Not for the emulator or
        a list of `ports`.

        `reconnect`: when the line goes away during a call (an adapter
        unplugged), the layer waits up to `reconnect_timeout` seconds for it
        to come back with the same sensor (name, serial number and pixel
        count) and takes the scan again: a spectrum under way is acquired
        again, never delivered twice. Another sensor raises
        SensorMismatchError; a port that stays away raises LineGoneError."""
        if reconnect and not (isinstance(reconnect_timeout, (int, float)) and reconnect_timeout > 0):
            raise ValueError(f"reconnect_timeout must be a positive number of seconds, not {reconnect_timeout!r}")
        emulated = isinstance(port, _Emulator)
        if port is not None and not emulated and not isinstance(port, (str, bytes, os.PathLike)):
            raise TypeError(f"port must be a port name or path, or lxsensors.EMULATOR, not {type(port).__name__}")
        if port is None and serial_number is None:
            raise TypeError("open() needs a port, or a serial_number to look for")
        if reconnect and emulated:
            raise TypeError("reconnect=True needs a port name or path to reopen")
        if wait is not None:
            if isinstance(wait, bool) or not isinstance(wait, (int, float)) or not 0 <= wait <= 86400:
                raise ValueError(f"wait must be seconds from 0 to 86400, not {wait!r}")
            if emulated or ports is not None:
                raise TypeError("wait= needs a port name or path, or a serial_number looked for on every port")
        api = _api(lib_dir)
        handle = api.LXStationCreate()
        if not handle:
            raise SensorError(f"{cls.MODEL}: cannot create a sensor handle (out of memory)")
        try:
            if wait:
                if api.LXStationSetOpenWait(handle, int(round(wait * 1000))) != Status.OK:
                    raise ValueError(_last_error(api, handle)[1])
            sensor = cls._open_handle(api, handle, port, serial_number, ports, baud, deadline_of(timeout), retries)
        except BaseException:
            api.LXStationDestroy(handle)
            raise
        try:
            sensor.set_diagnostics(diagnostics)
            info = sensor._info
            sensor._say(f"opened {info.name} {info.serial}, {info.pixels} pixels")
            if reconnect:
                seconds = min(max(reconnect_timeout, 1.0), 86400.0)
                sensor._check(api.LXStationSetReconnect(handle, 1, int(seconds * 1000)), ValueError)
        except BaseException:
            sensor.close()
            raise
        return sensor

    @classmethod
    def _open_handle(cls, api, handle, port, serial_number, ports, baud, deadline, retries):
        if retries is not None:
            status = api.LXStationSetRetries(handle, retries if isinstance(retries, int) else -1)
            if status != Status.OK:
                raise ValueError(_last_error(api, handle)[1])
        if port is EMULATOR:
            where = "the emulator"
            status = _blocking(api, handle, deadline, api.LXStationOpenEmulator, handle, cls._NUMBER)
        elif isinstance(port, Emulator):
            where = "the emulator"
            options = f"--model lx{cls._NUMBER} {port.options}".encode()
            status = _blocking(api, handle, deadline, api.LXStationOpenEmulatorWith, handle, options)
            if status == Status.BAD_ARGUMENT:
                raise ValueError(_last_error(api, handle)[1])
        elif port is None and ports is None:
            where = f"serial number {serial_number}"
            status = _blocking(api, handle, deadline, api.LXStationOpenSerialNumber, handle,
                               str(serial_number).encode(), cls._NUMBER, baud)
        elif port is None:
            return cls._find(api, handle, serial_number, list(ports), baud, deadline)
        else:
            where = os.fsdecode(port)
            status = _blocking(api, handle, deadline, api.LXStationOpen, handle, os.fsencode(port), cls._NUMBER, baud)
        if status != Status.OK:
            code, text = _last_error(api, handle)
            if port is None and code == Status.NOT_FOUND:
                raise SensorNotFoundError(f"{cls.MODEL}: {text}", status=status_of(code))
            raise _RAISED_AS.get(status_of(code), InitError)(f"{cls.MODEL} on {where}: {text}",
                                                             status=status_of(code))
        sensor = cls(api, handle, DISCARD)
        if serial_number is not None and sensor._info.serial != serial_number:
            text = (f"the sensor on {where} has serial number {sensor._info.serial}, not {serial_number}")
            sensor._handle = None  # the caller destroys the handle
            raise SensorNotFoundError(text, status=Status.NOT_FOUND)
        return sensor

    @classmethod
    def _find(cls, api, handle, serial_number, names, baud, deadline):
        """The sensor with `serial_number` on one of the ports `names`."""
        found = []
        for name in names:
            status = _blocking(api, handle, deadline, api.LXStationOpen, handle, os.fsencode(name), cls._NUMBER, baud)
            if status == Status.CANCELLED:
                raise SensorTimeoutError(f"{cls.MODEL}: timed out looking for serial number {serial_number}",
                                         status=Status.CANCELLED)
            if status != Status.OK:
                continue
            info = _native.StationInfoStruct()
            api.LXStationGetInfo(handle, ctypes.byref(info))
            if _text(info.serialNumber) == serial_number:
                return cls(api, handle, DISCARD)
            found.append(f"{_text(info.serialNumber)} on {name}")
            api.LXStationClose(handle)
        others = f"; found {', '.join(found)}" if found else ""
        where = f"{len(names)} port(s)" if names else "any port (none given)"
        raise SensorNotFoundError(f"no {cls.MODEL} with serial number {serial_number} answered on {where}{others}",
                                  status=Status.NOT_FOUND)

    # Diagnostics: the package's own lines.

    def set_diagnostics(self, diagnostics):
        """Where the package's diagnostic lines go: LOG (debug records of
        the logger "lxsensors"), STDOUT, DISCARD or a callable taking one
        str per line."""
        if self._handle is None:
            raise ClosedError(f"{self.MODEL} sensor is closed")
        if diagnostics not in (LOG, STDOUT, DISCARD) and not callable(diagnostics):
            raise ValueError(f"diagnostics must be {LOG!r}, {STDOUT!r}, {DISCARD!r} or a callable, "
                             f"not {diagnostics!r}")
        self._sink = diagnostics

    def _say(self, line):
        where = getattr(self, "_info", None)
        self._say_at(where and self._port_name(), line)

    def _say_at(self, port, line):
        """_say with the port given: for the layer's callbacks, which may
        not ask the handle."""
        prefix = f"{self.MODEL} on {port}: "
        if self._sink == LOG:
            LOGGER.debug("%s%s", prefix, line)
        elif self._sink == STDOUT:
            print(prefix + line, flush=True)
        elif callable(self._sink):
            try:
                self._sink(prefix + line + "\n")
            except Exception as exc:
                raise SensorError(f"the diagnostics callable raised {exc!r}") from exc

    # Calls into the layer.

    def _live(self):
        if self._handle is None:
            raise ClosedError(f"{self.MODEL} sensor is closed")
        return self._handle

    def _check(self, status, error, what=None):
        """Raises the failure of a layer call that returned `status`, with
        the layer's text; nothing for LX_OK."""
        if status == Status.OK:
            return
        code, text = _last_error(self._api, self._handle)
        code = status_of(code if code != Status.OK else status)
        message = text if what is None else f"{self.MODEL} on {self._port_name()}: {what}: {text}"
        if error is ValueError:
            raise ValueError(text)
        self._say(f"failed: {text}")
        raise _RAISED_AS.get(code, error)(message, status=code)

    def _request(self, fn, *args, deadline, error, what):
        """fn(handle, *args) on a thread of its own, cancelled on Ctrl-C and
        once `deadline` passes; raises its failure as `error`."""
        with self._lock:
            handle = self._live()
            try:
                status = _blocking(self._api, handle, deadline, fn, handle, *args)
            finally:
                said, self._warnings = self._warnings, []
            for text in said:
                warnings.warn(f"{self.MODEL}: {text}", SensorWarning, stacklevel=3)
            if status == Status.CANCELLED and deadline is not None and time.monotonic() >= deadline:
                raise SensorTimeoutError(f"{self.MODEL} on {self._port_name()}: timed out, the call was cancelled",
                                         status=Status.CANCELLED)
            self._check(status, error, what)

    def _setting(self, fn, value, name):
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(f"{name} must be an int, not {type(value).__name__}")
        if not -2 ** 31 <= value < 2 ** 31:
            # Beyond the C interface's int32: the layer's refusal, in its words.
            low, high, _ = getattr(self.limits, name, (0, 100, 3))
            owner = f"the {self.MODEL}'s range" if hasattr(self.limits, name) else "the range"
            raise ValueError(f"{name} {value} is outside {owner} of {low} to {high}")
        with self._lock:
            handle = self._live()
            if fn(handle, value) != Status.OK:
                raise ValueError(_last_error(self._api, handle)[1])

    def _read_info(self):
        raw = _native.StationInfoStruct()
        self._check(self._api.LXStationGetInfo(self._live(), ctypes.byref(raw)), SensorError)
        return SensorInfo(name=_text(raw.name), serial=_text(raw.serialNumber), max_value=raw.fullScale,
                          pixels=raw.pixels, coefficients=tuple(raw.coefficients), )

    def _port_name(self):
        if self._handle is None:
            return "?"
        raw = _native.StationInfoStruct()
        if self._api.LXStationGetInfo(self._handle, ctypes.byref(raw)) != Status.OK:
            return "?"
        return _text(raw.port)

    @property
    def info(self):
        """What the sensor is, as read when it was opened (or refreshed)."""
        return self._info

    @property
    def port(self):
        """The port the sensor was opened on ("the emulator" for EMULATOR)."""
        return self._port_name()

    @property
    def limits(self):
        """The layer's limits of this model (Limits)."""
        return limits(self.MODEL)

    def refresh(self, *, timeout=None):
        """What the layer holds about the sensor now (for instance after
        write_calibration, which reads the coefficients back)."""
        deadline_of(timeout)
        self._info = self._read_info()
        return self._info

    def wavelengths(self):
        """The wavelength of every pixel: the layer's one axis, from the
        device's 64-bit coefficients."""
        out = (ctypes.c_double * _native.MAX_PIXELS)()
        with self._lock:
            count = self._api.LXStationGetWavelengths(self._live(), out, _native.MAX_PIXELS)
        if count < 0:
            raise SensorError(f"{self.MODEL}: no wavelengths: {_status_text(self._api, -count)}",
                              status=status_of(-count))
        return _array(out, count, "float64")

    def set_retries(self, retries):
        """Whole calls made again after a failure: 0 to 100 (3 unless set)."""
        self._setting(self._api.LXStationSetRetries, retries, "retries")

    def set_mode(self, mode):
        """What acquire()'s values are: COUNTS, TRANSMITTANCE, ABSORBANCE or
        REFLECTANCE (all but counts need a reference)."""
        if mode not in _MODES:
            raise ValueError(f"mode must be one of {', '.join(_MODES)}, not {mode!r}")
        with self._lock:
            self._check(self._api.LXStationSetMode(self._live(), _MODES[mode]), ValueError)
        self._mode = mode

    # Dark and reference: held by the layer, taken or loaded from (and saved
    # to) lxcapture's spectrum files.

    def take_dark(self, *, timeout=None):
        """Takes the dark now (block the light first), at the exposure,
        averaging and boxcar of the last spectrum; it is then subtracted
        from every spectrum until clear_dark()."""
        self._request(self._api.LXStationTakeDark, deadline=deadline_of(timeout), error=AcquisitionError,
                      what="the dark was not taken")
        self._dark_set = True

    def load_dark(self, path):
        """The dark from a spectrum file saved by save_dark or lxcapture."""
        self._request(self._api.LXStationLoadDark, _path_bytes(path), deadline=None, error=SensorError,
                      what=f"{path} is no dark")
        self._dark_set = True

    def save_dark(self, path):
        self._request(self._api.LXStationSaveDark, _path_bytes(path), deadline=None, error=SensorError,
                      what="the dark was not saved")

    def clear_dark(self):
        self._request(self._api.LXStationClearDark, deadline=None, error=SensorError, what="the dark")
        self._dark_set = False

    def take_reference(self, *, timeout=None):
        """Takes the reference of the ratio modes now."""
        self._request(self._api.LXStationTakeReference, deadline=deadline_of(timeout), error=AcquisitionError,
                      what="the reference was not taken")
        self._reference_set = True

    def load_reference(self, path):
        self._request(self._api.LXStationLoadReference, _path_bytes(path), deadline=None, error=SensorError,
                      what=f"{path} is no reference")
        self._reference_set = True

    def save_reference(self, path):
        self._request(self._api.LXStationSaveReference, _path_bytes(path), deadline=None, error=SensorError,
                      what="the reference was not saved")

    def clear_reference(self):
        self._request(self._api.LXStationClearReference, deadline=None, error=SensorError, what="the reference")
        self._reference_set = False

    # Spectra.

    def _settings(self, exposure, average, boxcar):
        self._setting(self._api.LXStationSetExposure, exposure, "exposure")
        self._setting(self._api.LXStationSetAverage, average, "average")
        self._setting(self._api.LXStationSetBoxcar, boxcar, "boxcar")

    def _acquire(self, deadline, what):
        raw = _native.StationSpectrumStruct()
        self._request(self._api.LXStationAcquire, ctypes.byref(raw), deadline=deadline, error=AcquisitionError,
                      what=what)
        return raw

    def acquire(self, exposure=None, average=None, boxcar=None, *, timeout=None):
        """One spectrum as the layer makes it (a Spectrum: raw, counts,
        values in the mode, wavelengths, peaks, saturation, times, attempts).
        Settings not given stay as they are (the layer's initial values at
        first)."""
        exposure = self._exposure if exposure is None else exposure
        average = self._average if average is None else average
        boxcar = self._boxcar if boxcar is None else boxcar
        self._settings(exposure, average, boxcar)
        self._exposure, self._average, self._boxcar = exposure, average, boxcar
        raw = self._acquire(deadline_of(timeout), f"spectrum at exposure {exposure} not acquired")
        count = raw.pixels
        peaks = tuple(SpectrumPeak(p.pixel, p.wavelength, p.height, p.fwhm) for p in raw.peaks[:raw.peakCount])
        return Spectrum(raw=_array(raw.raw, count, "uint16"), counts=_array(raw.counts, count, "float64"),
                        values=_array(raw.values, count, "float64"),
                        wavelengths=_array(raw.wavelengths, count, "float64"), peaks=peaks, scans=raw.scans,
                        saturated_scans=raw.saturatedScans, attempts=raw.attempts, utc_ms=raw.utcMs,
                        monotonic_ms=raw.monotonicMs, _raw=raw)

    def lamp_calibrate(self, lamp, *, fitted=None, max_residual_nm=0.25, max_rms_nm=0.1, search_nm=10.0,
                       exposure=None, average=None, timeout=None):
        """The wavelength calibration from a line lamp in front of the
        sensor: a spectrum (at `exposure` and `average` when given), its
        lines matched to `lamp`'s list ("hg", "ar", "ne", "hg,ar", or the
        path of a list of lines) and the third-order polynomial fitted
        through them. Returns the LampFit; raises CalibrationRefusedError
        (its `fit` attached) when there are fewer than 5 lines or a line or
        the RMS is over its bound. With `fitted`, an accepted fit is written
        there as a calibration file of this sensor, for write_calibration
        (the only way it reaches the sensor)."""
        for name, value in (("max_residual_nm", max_residual_nm), ("max_rms_nm", max_rms_nm),
                            ("search_nm", search_nm)):
            if not 0 < value <= 1000:
                raise ValueError(f"{name} must be above 0 and at most 1000 nm, not {value!r}")
        if exposure is not None or average is not None:
            exposure = self._exposure if exposure is None else exposure
            average = self._average if average is None else average
            self._settings(exposure, average, self._boxcar)
            self._exposure, self._average = exposure, average
        raw = _native.StationLampFitStruct()
        self._request(self._api.LXStationLampCalibrate, _path_bytes(lamp), float(max_residual_nm),
                      float(max_rms_nm), float(search_nm), _path_bytes(fitted) if fitted is not None else None,
                      ctypes.byref(raw), deadline=deadline_of(timeout), error=AcquisitionError,
                      what="the lamp calibration failed")
        lines = tuple(LampLine(l.listedNm, l.pixel, l.fittedNm, l.residualNm, l.height, bool(l.used), _text(l.note))
                      for l in raw.lines[:raw.lineCount])
        fit = LampFit(accepted=bool(raw.accepted), reason=_text(raw.reason), coefficients=tuple(raw.coefficients),
                      previous=tuple(raw.previous), rms_nm=raw.rmsNm, worst_nm=raw.worstNm, peaks=raw.peaks,
                      listed=raw.listed, used=raw.used, lines=lines)
        if not fit.accepted:
            raise CalibrationRefusedError(f"the lamp calibration is refused: {fit.reason}", fit=fit)
        return fit

    def spectrum(self, exposure, average=1, boxcar=0, dark=None, *, timeout=None):
        """One spectrum at `exposure` (device units, about milliseconds,
        within the layer's limits): a list of samples (a numpy array when
        numpy is installed).

        With the defaults (and no dark or mode set on the sensor) these are
        the raw samples. `average` > 1 takes the mean of that many scans,
        `boxcar` > 0 smooths with a boxcar of that half-width, `dark` (a
        spectrum of the same length, say one taken with the light blocked)
        is subtracted, as is a dark set with take_dark or load_dark; the
        result is then 64-bit floats, in the mode of set_mode. The result's
        `saturated` attribute is True when any scan had a sample at the
        device's full scale. Values outside the layer's limits raise
        ValueError with the layer's text.
        `timeout`: seconds for all of it; SensorTimeoutError (a TimeoutError)
        when they run out, the scan under way cancelled."""
        self._settings(exposure, average, boxcar)
        self._exposure, self._average, self._boxcar = exposure, average, boxcar
        raw = self._acquire(deadline_of(timeout), f"spectrum at exposure {exposure} not acquired")
        count = raw.pixels
        saturated = raw.saturatedScans > 0
        if average == 1 and boxcar == 0 and dark is None and not self._dark_set and self._mode == COUNTS:
            return _flagged(_array(raw.raw, count, "uint16"), saturated)
        values = _array(raw.values, count, "float64")
        if dark is not None:
            values = spectra.subtract_dark(values, dark)
            if numpy is None:
                values = list(values)
        return _flagged(values, saturated)

    def auto_exposure(self, percent=80, *, timeout=None):
        """Searches for the exposure at which the spectrum's peak reaches
        95..100 % of `percent` % of full scale, then shortens it until no
        sample saturates; returns it (it is also the exposure from now)."""
        if isinstance(percent, bool) or not isinstance(percent, int):
            raise TypeError(f"percent must be an int, not {type(percent).__name__}")
        if not 1 <= percent <= 100:
            raise ValueError(f"percent {percent} is outside 1..100")
        found = ctypes.c_int32()
        self._request(self._api.LXStationSearchExposure, percent, ctypes.byref(found), deadline=deadline_of(timeout),
                      error=AcquisitionError, what="exposure search failed")
        self._exposure = found.value
        return found.value

    def stream(self, count=None, exposure=None, average=None, boxcar=None, *, interval=0.0, duration=0.0,
               stop_on_failure=False, series_csv=None, jsonl=None, callback=None, states=False):
        """Starts continuous acquisition on the layer's own thread and
        returns its Stream: up to `count` spectra (None: until stopped), one
        every `interval` seconds (0: one after the other), none starting
        `duration` seconds after the first (0: no limit), at the settings
        given (those not given stay as they are), each written as it comes
        to `series_csv` and `jsonl` when given (lxcapture's time-series CSV
        and JSON Lines). A spectrum whose retries are spent is a Gap (in
        the files too, and in sensor.gaps) and the series goes on, unless
        `stop_on_failure`.

        Without `callback`, iterate over the stream for its events
        (Spectrum with its `index`, Retry, Gap, StreamWarning; StateChange
        too with states=True). With `callback`, each event goes to it on
        a thread of the stream's own (it must not call the sensor; stream.stop() is
        allowed); stream.wait() waits for the end. Leave a `with` block, or
        call stop(), to end it early. While it runs, the sensor's other
        calls are refused."""
        if count is None:
            count = _stream._MAX_COUNT
        if isinstance(count, bool) or not isinstance(count, int):
            raise TypeError(f"count must be an int or None, not {type(count).__name__}")
        if not 1 <= count <= _stream._MAX_COUNT:
            raise ValueError(f"count {count} is outside 1 to {_stream._MAX_COUNT}")
        for name, value in (("interval", interval), ("duration", duration)):
            if isinstance(value, bool) or not isinstance(value, (int, float)) or not 0 <= value <= 86400:
                raise ValueError(f"{name} must be 0 to 86400 seconds, not {value!r}")
        if callback is not None and not callable(callback):
            raise TypeError(f"callback must be callable, not {type(callback).__name__}")
        exposure = self._exposure if exposure is None else exposure
        average = self._average if average is None else average
        boxcar = self._boxcar if boxcar is None else boxcar
        self._settings(exposure, average, boxcar)
        self._exposure, self._average, self._boxcar = exposure, average, boxcar
        with self._lock:
            self._live()
            return _stream.Stream(self, count, interval, duration, stop_on_failure, series_csv, jsonl, callback,
                                  states, Spectrum, SpectrumPeak)

    @property
    def closed(self):
        return self._handle is None

    def cancel(self):
        """Ends the call running on this sensor (from another thread) with a
        failure within about 50 ms."""
        handle = self._handle
        if handle is not None:
            self._api.LXStationCancel(handle)

    def close(self):
        """Closes the sensor and its port. Safe to call twice."""
        handle = self._handle
        if handle is not None:
            self._api.LXStationCancel(handle)
        with self._lock:
            handle, self._handle = self._handle, None
            if handle is not None:
                self._api.LXStationDestroy(handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self):
        state = "closed" if self.closed else f"{self._info.name}-{self._info.serial}"
        return f"{type(self).__name__}({self._port_name()!r}, {state})"


def _blocking(api, handle, deadline, fn, *args):
    """fn(*args) on a thread of its own while this one waits in slices: a
    KeyboardInterrupt or the deadline cancels the call (LXStationCancel),
    which then ends within about 50 ms. Returns fn's status."""
    outcome = []
    done = threading.Event()

    def run():
        try:
            outcome.append(fn(*args))
        except BaseException as exc:  # noqa: B902 - carried to the caller
            outcome.append(exc)
        finally:
            done.set()

    worker = threading.Thread(target=run, name="lxsensors-call", daemon=True)
    worker.start()
    try:
        while not done.is_set():
            wait = WAIT_SLICE_S if deadline is None else max(0.0, min(WAIT_SLICE_S, deadline - time.monotonic()))
            if done.wait(wait):
                break
            if deadline is not None and time.monotonic() >= deadline:
                api.LXStationCancel(handle)
                done.wait()
                break
    except BaseException:
        api.LXStationCancel(handle)
        done.wait()
        raise
    result = outcome[0]
    if isinstance(result, BaseException):
        raise result
    return result


class LX5Sensor(_Sensor):
    """An LX5 sensor. Use `LX5Sensor.open(port)` as a context manager."""

    MODEL = "LX5"
    _NUMBER = 5
    MAX_EXPOSURE = 65535  # the layer's table: the LX9's register, so that a value means the same on both

    def coefficients(self):
        """The calibration coefficients a0..a3 exactly as the device sent them
        (64-bit), as the layer holds them."""
        return self._read_info().coefficients

    def save_calibration(self, path):
        """Writes the device's coefficients (64-bit) with model, name, serial
        number and the time to `path`, the layer's calibration file (as
        lxcapture --save-calibration writes it); returns the record written."""
        self._request(self._api.LXStationSaveCalibration, _path_bytes(path), deadline=None, error=SensorError,
                      what=f"the calibration was not saved to {path}")
        return json.loads(Path(path).read_text(encoding="utf-8"))

    def write_calibration(self, coefficients, *, yes=False, force=False, timeout=None):
        """Writes the four wavelength coefficients a0..a3 to the device; the
        layer reads them back and compares (AcquisitionError when they
        differ).

        `coefficients` is the four numbers, or the path of a calibration
        file (save_calibration's or lxcapture's, in any JSON spelling). From
        a file it writes only with yes=True, only to the sensor whose model
        and serial number the file names (force=True: to any;
        SensorMismatchError otherwise), and saves the present calibration
        next to the file first; it returns that backup's path."""
        deadline = deadline_of(timeout)
        if isinstance(coefficients, (str, os.PathLike)):
            if not yes:
                raise ValueError("writing a calibration file changes the device's calibration: pass yes=True")
            path = Path(coefficients)
            folder = path.parent
            before = set(folder.glob("calibration-*-previous-*.json"))
            self._request(self._api.LXStationWriteCalibration, _path_bytes(path), 1 if force else 0,
                          deadline=deadline, error=AcquisitionError, what=f"{path} was not written")
            made = sorted(set(folder.glob("calibration-*-previous-*.json")) - before)
            self._info = self._read_info()
            return made[-1] if made else None
        values = [float(c) for c in coefficients]
        if len(values) != 4:
            raise ValueError(f"four coefficients a0..a3 expected, got {len(values)}")
        # The layer writes calibration files only: these numbers go through
        # one naming this sensor, in a folder that goes with its backup.
        with tempfile.TemporaryDirectory(prefix="lxsensors-") as folder:
            path = Path(folder) / "calibration.json"
            path.write_text(json.dumps({"model": "lx5", "name": self._info.name, "serial_number": self._info.serial,
                                        "date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                                        "coefficients": values}), encoding="utf-8")
            self._request(self._api.LXStationWriteCalibration, _path_bytes(path), 0, deadline=deadline,
                          error=AcquisitionError, what="the calibration was not written")
        self._info = self._read_info()
        return None

    def shutter(self, mode, *, timeout=None):
        """Sends shutter command `mode` (0 or 1); raises when the device did
        not acknowledge it."""
        if mode not in (0, 1) or isinstance(mode, bool):
            raise ValueError(f"shutter mode must be 0 or 1, not {mode!r}")
        self._request(self._api.LXStationSetShutter, mode, deadline=deadline_of(timeout), error=AcquisitionError,
                      what=f"the device did not acknowledge shutter command {mode}")


class LX9Sensor(_Sensor):
    """An LX9 sensor. Use `LX9Sensor.open(port)` as a context manager."""

    MODEL = "LX9"
    _NUMBER = 9
    MAX_EXPOSURE = 65535  # the exposure register is 16 bits wide
