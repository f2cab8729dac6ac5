"""LX5Sensor and LX9Sensor: one driver handle each, on a port or an emulated device.

Each sensor owns a handle of the driver library with its own buffers, so
several sensors may be used at once from different threads; the foreign
calls release the interpreter lock while they wait on the line. One sensor
is used by one thread at a time (a lock of its own sees to that).

Every call that talks to the device runs on a thread of its own while the
calling thread waits in short slices, so Ctrl-C (KeyboardInterrupt) cancels
it at once. Each such method takes `timeout=` seconds (SensorTimeoutError,
a TimeoutError, once they run out, the call cancelled); a port that goes
away during a call raises LineGoneError (a ConnectionError) at once.
"""

import ctypes
import datetime
import errno
import json
import logging
import os
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Tuple

from . import _native, spectra
from .errors import (AcquisitionError, ClosedError, InitError, LineGoneError, PortError, SensorError,
                     SensorMismatchError, SensorNotFoundError, SensorTimeoutError, Status)
from .ports import list_ports
from .serial import DEFAULT_BAUD, SerialPort

try:  # numpy is optional: results are lists without it
    import numpy
except ImportError:  # pragma: no cover - depends on the machine
    numpy = None

# Where the library's diagnostic text goes (set_diagnostics): to the logger
# "lxsensors" at debug level (the default), to standard output, or nowhere.
LOG = "log"
STDOUT = "stdout"
DISCARD = "discard"
LOGGER = logging.getLogger("lxsensors")

SPECTRUM_CAPACITY = 2048  # the most samples either library hands out
# The thread that waits for a driver call looks at its signals (Ctrl-C) and
# at the call's deadline this often.
WAIT_SLICE_S = 0.02
# How long a sensor gets to answer its identity queries when ports are
# searched for it.
PROBE_TIMEOUT_S = 0.5
# With reconnect=True: how often the port's path is tried while the line is
# away, and how long by default until the sensor gives up on it.
RECONNECT_POLL_S = 0.2
RECONNECT_TIMEOUT_S = 60.0


def open_quietly(port, baud):
    """The SerialPort `port` at `baud`, or None when it is busy (another
    program's port is never forced) or cannot be opened."""
    try:
        return SerialPort(port, baud)
    except PortError:
        return None


def deadline_of(timeout):
    """The monotonic time at which `timeout` seconds from now run out; None
    for no timeout."""
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or not timeout > 0:
        raise ValueError(f"timeout must be a positive number of seconds or None, not {timeout!r}")
    return time.monotonic() + timeout


@dataclass(frozen=True)
class Gap:
    """A time the line was away and the sensor was reopened (UTC)."""

    lost: datetime.datetime
    back: datetime.datetime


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


if numpy is not None:
    class _SpectrumArray(numpy.ndarray):
        """A spectrum as a numpy array, with its saturation flag."""

        saturated = False


class _SpectrumList(list):
    """A spectrum as a list, with its saturation flag."""

    saturated = False


def _flagged(values, saturated):
    """`values` (an array or list) carrying `saturated`: True when any scan
    that went into it had a sample at full scale."""
    result = values.view(_SpectrumArray) if numpy is not None else _SpectrumList(values)
    result.saturated = saturated
    return result


class _Sensor:
    _LIBRARY = None
    MODEL = None

    def __init__(self, transport, *, lib_dir=None, diagnostics=LOG, owns_transport=True, timeout=None):
        """Opens a sensor on `transport`, anything with write(bytes) and
        read(capacity) -> bytes (a SerialPort, an emulated device), and
        queries the device. Prefer the `open` class method."""
        self._api = _native.load(self._LIBRARY, lib_dir)
        self._transport = transport
        self._owns_transport = owns_transport
        self._lock = threading.Lock()
        self._fault = None
        self._status = Status.OK  # the library's reason after the last call
        self._handle = None
        self._running = None  # an Event set when the driver call under way has returned
        self._reconnect = None  # (path, baud, seconds) when the sensor reopens a port that went away
        self.gaps = []  # Gap records, one for each time the line went away and came back
        self._sink = None
        self._sink_error = None
        # The callback objects must outlive the handle that calls them.
        self._write_cb = _native.WRITE_FN(self._on_write)
        self._read_cb = _native.READ_FN(self._on_read)
        handle = self._api.create(self._write_cb, self._read_cb, None)
        if not handle:
            raise SensorError(f"{self.MODEL}: cannot create a sensor handle (out of memory)")
        self._handle = handle
        try:
            self.set_diagnostics(diagnostics)
            self._info = self._initialise(deadline_of(timeout))
        except BaseException:
            self.close()
            raise

    @classmethod
    def open(cls, port=None, *, serial_number=None, ports=None, baud=DEFAULT_BAUD, lib_dir=None,
             diagnostics=LOG, timeout=None, reconnect=False, reconnect_timeout=RECONNECT_TIMEOUT_S):
        """Opens the sensor on `port`: a port path or name ("/dev/ttyUSB0",
        "ttyUSB0"), or an object with write/read/close such as an emulated
        device; anything else raises TypeError.

        With `serial_number` and no `port`, the sensor of this model with
        that serial number is looked for on every listed port (or on the
        ports in `ports`), each asked with a short time-out; ports that are
        in use are skipped. This writes the identity query to each port
        until the sensor answers. SensorNotFoundError when none answered.
        With both, the sensor on `port` must have that serial number.

        `diagnostics`: where the library's text (frame dumps, warnings,
        initialisation and search lines) goes: LOG (the default: one debug
        record per line to the logger "lxsensors", "LX5 on PORT: line"),
        STDOUT (printed as the library writes it), DISCARD, or a callable
        that receives the text.
        `timeout`: seconds the device gets to answer the initial queries
        (SensorTimeoutError after that); None: the library's own deadlines.

        `reconnect`: when the line goes away during a call (an adapter
        unplugged), the sensor tries the same port path every 0.2 s for up
        to `reconnect_timeout` seconds, reopens it, queries the device
        again, and repeats the call if the same sensor (name and serial
        number) answers: a spectrum under way is acquired again, never
        delivered twice. Another sensor raises SensorMismatchError; a port
        that stays away raises LineGoneError. `gaps` records each outage."""
        if reconnect and not (reconnect_timeout > 0):
            raise ValueError(f"reconnect_timeout must be a positive number of seconds, not {reconnect_timeout!r}")
        if port is None:
            if serial_number is None:
                raise TypeError("open() needs a port, or a serial_number to look for")
            sensor = cls._find(serial_number, ports, baud=baud, lib_dir=lib_dir, diagnostics=diagnostics)
            if reconnect:
                sensor._reconnect = (sensor.port.path, baud, reconnect_timeout)
            return sensor
        if reconnect and not isinstance(port, (str, bytes, os.PathLike)):
            raise TypeError("reconnect=True needs a port name or path to reopen")
        if isinstance(port, (str, bytes, os.PathLike)):
            transport = SerialPort(port, baud)
        elif all(callable(getattr(port, name, None)) for name in ("write", "read", "close")):
            transport = port
        else:
            raise TypeError("port must be a port name or path, or a device object with write, read and close, "
                            f"not {type(port).__name__}")
        try:
            sensor = cls(transport, lib_dir=lib_dir, diagnostics=diagnostics, timeout=timeout)
        except BaseException:
            transport.close()
            raise
        if serial_number is not None and sensor.info.serial != serial_number:
            where = getattr(transport, "name", repr(transport))
            sensor.close()
            raise SensorNotFoundError(f"the {cls.MODEL} on {where} has serial number {sensor.info.serial!r}, "
                                      f"not {serial_number!r}")
        if reconnect:
            sensor._reconnect = (transport.path, baud, reconnect_timeout)
        return sensor

    @classmethod
    def _find(cls, serial_number, ports, *, baud, lib_dir, diagnostics):
        names = [p.port for p in list_ports(lib_dir=lib_dir)] if ports is None else list(ports)
        for name in names:
            transport = open_quietly(name, baud)
            if transport is None:
                continue
            sensor = cls._identify(transport, lib_dir=lib_dir)
            if sensor is not None and sensor.info.serial == serial_number:
                sensor._owns_transport = True
                sensor.set_diagnostics(diagnostics)
                return sensor
            if sensor is not None:
                sensor.close()
            transport.close()
        where = f"{len(names)} port(s)" if names else "any port (none found)"
        raise SensorNotFoundError(f"no {cls.MODEL} with serial number {serial_number} answered on {where}")

    @classmethod
    def _identify(cls, transport, *, lib_dir, timeout=PROBE_TIMEOUT_S):
        """The sensor of this model on `transport` (which it leaves open), asked
        with a short time-out and without diagnostics; None when nothing of
        this model answered."""
        try:
            return cls(transport, lib_dir=lib_dir, diagnostics=DISCARD, owns_transport=False, timeout=timeout)
        except (InitError, SensorTimeoutError, PortError):
            return None

    # Host functions called by the library, on the thread of the driver call.

    def _on_write(self, _user, data, length):
        if self._fault is not None:
            return -1
        try:
            discard = getattr(self._transport, "discard_input", None)
            if discard is not None:
                # Bytes still unread belong to an earlier exchange.
                discard()
            return self._transport.write(ctypes.string_at(data, length))
        except BaseException as exc:  # noqa: B902 - must not cross into C
            self._fault = exc
            return -1  # the library ends the call: the line is gone

    def _on_read(self, _user, buffer, capacity):
        if self._fault is not None:
            return -1
        try:
            data = self._transport.read(capacity)
        except BaseException as exc:  # noqa: B902
            self._fault = exc
            return -1  # the library ends the call: the line is gone
        n = min(len(data), capacity)
        if n:
            ctypes.memmove(buffer, data, n)
        return n

    def _on_log(self, _user, text, length):
        # Called for every frame dump: nothing is decoded unless the logger
        # is enabled for debug records.
        if self._sink_error is not None or not LOGGER.isEnabledFor(logging.DEBUG):
            return
        try:
            where = f"{self.MODEL} on {self._where()}"
            for line in ctypes.string_at(text, length).decode("utf-8", "replace").splitlines():
                LOGGER.debug("%s: %s", where, line)
        except BaseException as exc:  # noqa: B902
            self._sink_error = exc

    def _on_text(self, _user, text, length):
        if self._sink_error is not None:
            return
        try:
            self._sink(ctypes.string_at(text, length).decode("utf-8", "replace"))
        except BaseException as exc:  # noqa: B902
            self._sink_error = exc

    # Calls into the library.

    def _cancel(self):
        """Asks the call under way on the handle to end (within 50 ms)."""
        if self._handle is not None:
            self._api.cancel(self._handle)

    def _settle(self):
        """Cancels the call under way, if any, and waits for it to end."""
        running = self._running
        while running is not None and not running.is_set():
            # Again and again: a request made before the call has started
            # is forgotten when it starts.
            self._cancel()
            running.wait(0.01)
        self._running = None

    def _run(self, outcome, done, fn, args):
        try:
            outcome.append(fn(self._handle, *args))
        except BaseException as exc:  # noqa: B902 - reported on the waiting thread
            outcome.append(exc)
        finally:
            done.set()

    def _call(self, fn, *args, deadline=None):
        """fn(handle, *args) on a thread of its own, while this thread waits
        in short slices: Ctrl-C (KeyboardInterrupt) and the deadline cancel
        the call. Called with the lock held."""
        if self._handle is None:
            raise ClosedError(f"{self.MODEL} sensor is closed")
        self._settle()
        if deadline is not None and time.monotonic() >= deadline:
            raise SensorTimeoutError(f"{self.MODEL} on {self._where()}: timed out", status=Status.CANCELLED)
        self._fault = None
        self._sink_error = None
        # Whether the call has returned is told by an Event of our own: a
        # Thread.join that Ctrl-C interrupts may take a thread that still
        # runs for one that has ended.
        outcome = []
        done = self._running = threading.Event()
        threading.Thread(target=self._run, args=(outcome, done, fn, args), name=f"{self.MODEL} call",
                         daemon=True).start()
        timed_out = gone = False
        hung_up = getattr(self._transport, "hung_up", None)
        try:
            while not done.is_set():
                wait = WAIT_SLICE_S if deadline is None else max(0.0, min(WAIT_SLICE_S, deadline - time.monotonic()))
                if done.wait(wait):
                    break
                if deadline is not None and time.monotonic() >= deadline:
                    timed_out = True
                    break
                # The library reads nothing while it waits out an exposure:
                # a line that has gone meanwhile is seen here.
                if hung_up is not None and self._fault is None and hung_up():
                    self._fault = PortError(errno.EIO, "the line hung up", self._where())
                    gone = True
                    break
        except BaseException:
            self._settle()
            raise
        self._settle()
        self._status = self._reason(self._api.last_error(self._handle))
        if gone and self._status == Status.CANCELLED:
            self._status = Status.LINE_GONE
        result = outcome[0]
        if isinstance(result, BaseException):
            raise result
        if self._sink_error is not None:
            raise SensorError(f"the diagnostics callable raised {self._sink_error!r}") from self._sink_error
        if timed_out and self._status == Status.CANCELLED:
            raise SensorTimeoutError(f"{self.MODEL} on {self._where()}: timed out, the call was cancelled",
                                     status=self._status)
        return result

    def _where(self):
        return getattr(self._transport, "name", repr(self._transport))

    @staticmethod
    def _reason(code):
        """The library's status `code` as a Status (the number itself when
        this package does not know it)."""
        try:
            return Status(code)
        except ValueError:
            return code

    def _failure(self, cls, what):
        """The exception for a failed driver call, with the library's reason;
        LineGoneError when the line went away."""
        status = code = self._status
        if status == Status.LINE_GONE or isinstance(self._fault, OSError):
            cls = LineGoneError
        text = self._api.status_text(code).decode("ascii", "replace")
        message = f"{self.MODEL} on {self._where()}: {what}: {text}"
        if self._fault is not None:
            return cls(f"{message} ({self._fault})", status=status)
        return cls(message, status=status)

    def _request(self, fn, *args, deadline, error, what):
        """fn(handle, *args) until it gives a positive result, which it
        returns; the failure as `error` (or LineGoneError) with `what`. With
        reconnect on, a line that went away is waited for and the call made
        again."""
        while True:
            with self._lock:
                result = self._call(fn, *args, deadline=deadline)
            if result > 0:
                return result
            failure = self._failure(error, what)
            if self._reconnect is None or not isinstance(failure, LineGoneError):
                raise failure
            self._come_back(failure, deadline)

    def _come_back(self, failure, deadline):
        """Waits for the port to return, reopens it and checks that the same
        sensor answers; raises when it does not come back in time."""
        path, baud, seconds = self._reconnect
        lost = datetime.datetime.now(datetime.timezone.utc)
        give_up = time.monotonic() + seconds
        if deadline is not None:
            give_up = min(give_up, deadline)
        with self._lock:
            self._transport.close()
        while True:
            transport = open_quietly(path, baud)
            if transport is not None:
                with self._lock:
                    self._transport = transport
                try:
                    info = self._initialise(give_up)
                    break
                except (InitError, SensorTimeoutError, PortError):
                    transport.close()  # not ready yet, or gone again
            if time.monotonic() + RECONNECT_POLL_S > give_up:
                raise LineGoneError(f"{self.MODEL} on {path}: the line went away and did not come back within "
                                    f"{seconds:g} s", status=Status.LINE_GONE) from failure
            time.sleep(RECONNECT_POLL_S)
        old = self._info
        if (info.name, info.serial) != (old.name, old.serial):
            raise SensorMismatchError(f"{path} came back with another sensor: {self.MODEL} {info.name} "
                                      f"{info.serial}, not {old.name} {old.serial}; not going on with it")
        self._info = info
        self.gaps.append(Gap(lost, datetime.datetime.now(datetime.timezone.utc)))

    def _initialise(self, deadline=None):
        with self._lock:
            if not self._call(self._api.init, deadline=deadline):
                raise self._failure(InitError, "the device did not answer the initial queries "
                                               "(is it connected and powered?)")
            raw = self._api.info(self._handle)
        return SensorInfo(
            name=raw.SensorName.decode("latin-1"),
            serial=raw.serialnumber.decode("latin-1"),
            max_value=raw.maxValue,
            pixels=raw.bandnumber,
            coefficients=tuple(float(x) for x in raw.a),
        )

    def set_diagnostics(self, diagnostics):
        """Where the library's diagnostic text goes: LOG (debug records of
        the logger "lxsensors", one per line), STDOUT, DISCARD or a callable
        taking one str (pieces that end where a line ends)."""
        if self._handle is None:
            raise ClosedError(f"{self.MODEL} sensor is closed")
        if diagnostics == LOG:
            sink, callback = None, _native.SINK_FN(self._on_log)
        elif diagnostics == STDOUT:
            sink, callback = None, ctypes.cast(None, _native.SINK_FN)
        elif diagnostics == DISCARD:
            sink, callback = None, _native.SINK_FN(lambda user, text, length: None)
        elif callable(diagnostics):
            sink, callback = diagnostics, _native.SINK_FN(self._on_text)
        else:
            raise ValueError(f"diagnostics must be {LOG!r}, {STDOUT!r}, {DISCARD!r} or a callable, "
                             f"not {diagnostics!r}")
        with self._lock:
            self._api.set_sink(self._handle, callback, None)
            # Keep the new callback (and so the old one until now) alive.
            self._sink, self._sink_cb = sink, callback

    @property
    def info(self):
        """The device record read when the sensor was opened (or refreshed)."""
        return self._info

    @property
    def port(self):
        return self._transport

    def refresh(self, *, timeout=None):
        """Queries the device again (for instance after write_calibration)."""
        self._info = self._initialise(deadline_of(timeout))
        return self._info

    def wavelengths(self):
        """The wavelength of every pixel, from the device's coefficients, in
        64-bit (the processing library's axis)."""
        info = self._info
        return spectra.wavelengths(info.coefficients, info.pixels)

    def _check_exposure(self, exposure):
        if isinstance(exposure, bool) or not isinstance(exposure, int):
            raise TypeError(f"exposure must be an int, not {type(exposure).__name__}")
        if not 1 <= exposure <= self.MAX_EXPOSURE:
            raise ValueError(f"exposure {exposure} is outside 1..{self.MAX_EXPOSURE}")

    def _scan(self, exposure, deadline):
        buffer = (ctypes.c_uint16 * SPECTRUM_CAPACITY)()
        count = self._request(self._api.get_data, buffer, exposure, deadline=deadline, error=AcquisitionError,
                              what=f"spectrum at exposure {exposure} not acquired")
        return buffer, count

    def spectrum(self, exposure, average=1, boxcar=0, dark=None, *, timeout=None):
        """One spectrum at `exposure` (device units, about milliseconds; 1 or
        more): a list of samples (a numpy array when numpy is installed).

        With the defaults these are the raw samples. `average` > 1 takes the
        mean of that many scans, `boxcar` > 0 smooths with a boxcar of that
        half-width, `dark` (a spectrum of the same length, say one taken with
        the light blocked) is subtracted; the result is then 64-bit floats.
        The result's `saturated` attribute is True when any scan had a sample
        at the device's full scale.
        `timeout`: seconds for all of it; SensorTimeoutError (a TimeoutError)
        when they run out, the scan under way cancelled."""
        self._check_exposure(exposure)
        deadline = deadline_of(timeout)
        for name, value, low in (("average", average, 1), ("boxcar", boxcar, 0)):
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError(f"{name} must be an int, not {type(value).__name__}")
            if value < low:
                raise ValueError(f"{name} {value} is below {low}")
        full_scale = self._info.max_value if self._info.max_value > 0 else spectra.FULL_SCALE
        lib = spectra._lib()
        if average == 1 and boxcar == 0 and dark is None:
            buffer, count = self._scan(exposure, deadline)
            saturated = lib.LXSSaturation(buffer, count, full_scale, 0) > 0
            if numpy is not None:
                return _flagged(numpy.frombuffer(buffer, dtype=numpy.uint16, count=count).copy(), saturated)
            return _flagged(buffer[:count], saturated)
        mean = None
        scans = 0
        saturated = False
        for _ in range(average):
            buffer, count = self._scan(exposure, deadline)
            if mean is None:
                mean = (ctypes.c_double * count)()
            saturated = saturated or lib.LXSSaturation(buffer, count, full_scale, 0) > 0
            scans = lib.LXSAverageAdd(mean, buffer, min(count, len(mean)), scans)
        values = spectra.boxcar(mean, boxcar) if boxcar > 0 else spectra._result(mean)
        if dark is not None:
            values = spectra.subtract_dark(values, dark)
        if numpy is None:
            values = list(values)
        return _flagged(values, saturated)

    def auto_exposure(self, percent=80, *, timeout=None):
        """Searches for the exposure at which the spectrum's peak reaches
        95..100 % of `percent` % of full scale; returns it. The search
        settles on the range's end when it cannot reach the target."""
        if isinstance(percent, bool) or not isinstance(percent, int):
            raise TypeError(f"percent must be an int, not {type(percent).__name__}")
        if not 1 <= percent <= 100:
            raise ValueError(f"percent {percent} is outside 1..100")
        return self._request(self._api.optimise, percent, deadline=deadline_of(timeout), error=AcquisitionError,
                             what="exposure search failed: a spectrum was not acquired")

    @property
    def closed(self):
        return self._handle is None

    def close(self):
        """Releases the handle and closes the port. Safe to call twice."""
        with self._lock:
            self._settle()
            handle, self._handle = self._handle, None
            if handle is not None:
                self._api.destroy(handle)
        if self._owns_transport and self._transport is not None:
            self._transport.close()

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
        return f"{type(self).__name__}({getattr(self._transport, 'name', '?')!r}, {state})"


class LX5Sensor(_Sensor):
    """An LX5 sensor. Use `LX5Sensor.open(port)` as a context manager."""

    _LIBRARY = _native.LX5_LIBRARY
    MODEL = "LX5"
    MAX_EXPOSURE = 2 ** 31 - 1

    def coefficients(self):
        """The calibration coefficients a0..a3 exactly as the device sent them
        when it was opened (or refreshed), 64-bit."""
        array = (ctypes.c_double * 4)()
        with self._lock:
            if self._handle is None:
                raise ClosedError(f"{self.MODEL} sensor is closed")
            ok = self._api.get_coefficients(self._handle, array)
        if not ok:
            raise self._failure(AcquisitionError, "the calibration coefficients could not be read")
        return tuple(array)

    def save_calibration(self, path):
        """Writes the device's coefficients (64-bit) with model, name, serial
        number and the time to `path`, as lxcapture --save-calibration does;
        returns the record written."""
        record = {
            "model": "lx5", "name": self._info.name, "serial_number": self._info.serial,
            "date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()), "coefficients": list(self.coefficients()),
        }
        with open(path, "w", encoding="ascii") as out:
            out.write(json.dumps(record, separators=(",", ":")) + "\n")
        return record

    def write_calibration(self, coefficients, *, yes=False, force=False, timeout=None):
        """Writes the four wavelength coefficients a0..a3 to the device.

        `coefficients` is the four numbers, or the path of a file saved by
        save_calibration (or lxcapture). From a file it writes only with
        yes=True, only to the sensor whose serial number the file names
        (force=True: to any), and saves the present coefficients next to the
        file first; it returns that file's path.
        `info` keeps the coefficients read at opening until refresh()."""
        deadline = deadline_of(timeout)
        backup = None
        if isinstance(coefficients, (str, os.PathLike)):
            path = Path(coefficients)
            if not yes:
                raise ValueError("writing a calibration file changes the device's calibration: pass yes=True")
            record = json.loads(path.read_text(encoding="latin-1"))
            if record.get("serial_number") != self._info.serial and not force:
                raise ValueError(f"{path} is for serial number {record.get('serial_number')!r}, the sensor is "
                                 f"{self._info.serial!r}; nothing written (force=True writes it all the same)")
            coefficients = record["coefficients"]
            stamp = time.strftime("%Y-%m-%dT%H%M%SZ", time.gmtime())
            backup = path.parent / f"calibration-{self._info.serial or 'unknown'}-previous-{stamp}.json"
            self.save_calibration(backup)
        values = [float(c) for c in coefficients]
        if len(values) != 4:
            raise ValueError(f"four coefficients a0..a3 expected, got {len(values)}")
        array = (ctypes.c_double * 4)(*values)
        self._request(self._api.set_coefficients, array, 4, deadline=deadline, error=AcquisitionError,
                      what="the device did not acknowledge the calibration write")
        return backup

    def shutter(self, mode, *, timeout=None):
        """Sends shutter command `mode` (0 or 1); raises when the device did
        not acknowledge it."""
        if mode not in (0, 1) or isinstance(mode, bool):
            raise ValueError(f"shutter mode must be 0 or 1, not {mode!r}")
        self._request(self._api.shutter, mode, deadline=deadline_of(timeout), error=AcquisitionError,
                      what=f"the device did not acknowledge shutter command {mode}")


class LX9Sensor(_Sensor):
    """An LX9 sensor. Use `LX9Sensor.open(port)` as a context manager."""

    _LIBRARY = _native.LX9_LIBRARY
    MODEL = "LX9"
    MAX_EXPOSURE = 65535  # the exposure register is 16 bits wide
