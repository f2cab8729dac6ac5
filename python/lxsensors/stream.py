"""Continuous acquisition on the layer's own thread (sensor.stream()), and
the events of single calls (retries, a line lost and back) that feed
sensor.gaps.

The layer runs the series on a thread of its own (LXStationStreamStart) and
hands every event to a callback there: a spectrum, a call made again with
its reason, a gap (a line lost and back, or a spectrum given up once its
retries were spent) with its reason, a change of state, a warning. A Stream
turns them into Python objects, either for a callback of the caller's (on
the layer's thread) or, without one, for iteration on the caller's thread:

    with sensor.stream(1000, exposure=1) as stream:
        for event in stream:
            if isinstance(event, Spectrum):
                use(event.index, event.values)
            elif isinstance(event, Gap):
                print("gap:", event.text)

The spectra's arrays are copies made while the layer's buffer is valid:
numpy arrays when numpy is installed, otherwise array.array ('H' samples,
'd' values: sequences like lists, without a Python object per sample); the
wavelengths are the same read-only array (a tuple without numpy) for every
spectrum of a stream (the sensor is the same one throughout, reconnect or
not).
"""

import array
import ctypes
import datetime
import os
import queue
import re
import threading
import time
import weakref
from dataclasses import dataclass
from typing import Optional

from . import _native
from .errors import AcquisitionError, ClosedError, SensorError, Status, status_of

try:  # numpy is optional: results are lists without it
    import numpy
except ImportError:  # pragma: no cover - depends on the machine
    numpy = None

# The layer's event kinds and states (lxstation.h).
_SPECTRUM, _RETRY, _GAP, _STATE, _WARNING = range(5)
STATES = ("opening", "searching", "acquiring", "waiting", "reconnecting", "idle")
_IDLE = STATES.index("idle")
# The most a count can be: the C interface's int32.
_MAX_COUNT = 2 ** 31 - 1
# How often a waiting caller's thread looks at its signals (Ctrl-C) where a
# wait is not interrupted by them (Windows); each look is a wake-up.
_WAIT_SLICE_S = 0.1


class StationEventStruct(ctypes.Structure):
    """LXStationEvent: one event of a stream or a call."""

    _fields_ = [(name, ctypes.c_int32) for name in ("kind", "state", "index", "scan", "scans", "attempt", "status",
                                                    "reserved")] + [
        ("spectrum", ctypes.POINTER(_native.StationSpectrumStruct)), ("text", ctypes.c_char * _native.TEXT_ROOM)]


EventFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(StationEventStruct))

# A callback from a thread that Python does not know makes and discards a
# thread state of the interpreter's around every call, which costs more than
# the rest of a spectrum's work in Python. The stream's thread keeps one from
# its first event to its last (the "idle" state, always its last): every
# call between reuses it.
_gil_ensure = ctypes.pythonapi.PyGILState_Ensure
_gil_ensure.argtypes, _gil_ensure.restype = [], ctypes.c_int
_gil_release = ctypes.pythonapi.PyGILState_Release
_gil_release.argtypes, _gil_release.restype = [ctypes.c_int], None


class _Api:
    """The layer's stream and event exports, bound once per library."""

    _bound = {}
    _lock = threading.Lock()

    @classmethod
    def of(cls, api):
        with cls._lock:
            found = cls._bound.get(id(api.lib))
            if found is None:
                h, i32, text = ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p
                found = cls()
                found.StreamStart = _native._bind(api.lib, "LXStationStreamStart",
                                                  [h, i32, ctypes.c_double, ctypes.c_double, i32, text, text, EventFn,
                                                   ctypes.c_void_p], i32)
                found.StreamStop = _native._bind(api.lib, "LXStationStreamStop", [h], i32)
                found.StreamRunning = _native._bind(api.lib, "LXStationStreamRunning", [h], i32)
                found.StreamOutcome = _native._bind(api.lib, "LXStationStreamOutcome", [h, text, i32], i32)
                found.SetEventCallback = _native._bind(api.lib, "LXStationSetEventCallback",
                                                       [h, EventFn, ctypes.c_void_p, i32], i32)
                cls._bound[id(api.lib)] = found
            return found


@dataclass(frozen=True)
class Retry:
    """A failed call made again: `attempt` (from 1) failed with `status`
    for `reason` ("no reply (3 requests in 20.0 s)"). `index`: the spectrum
    of the series (0: start-up or a single call)."""

    index: int
    attempt: int
    status: Status
    reason: str


@dataclass(frozen=True)
class Gap:
    """The line was lost at `lost` and back (the same sensor) at `back`, or
    spectrum `index` was given up at `lost` for `reason` once its retries
    were spent (`back` None). Times are UTC; `text` is the layer's line, as
    the series files record it."""

    lost: Optional[datetime.datetime]
    back: Optional[datetime.datetime]
    index: int = 0
    reason: Optional[str] = None
    text: str = ""

    @property
    def given_up(self):
        return self.back is None


@dataclass(frozen=True)
class StateChange:
    """What the stream does now (STATES): "acquiring" spectrum `index`, scan
    `scan` of `scans`; "waiting" for its time; "reconnecting" (`text`: what
    failed); "idle" once it has ended. Only with stream(states=True)."""

    state: str
    index: int
    scan: int
    scans: int
    text: str


@dataclass(frozen=True)
class StreamWarning:
    """Something a person should know ("the interval of 0.05 s cannot be
    kept: ...")."""

    index: int
    text: str


_STAMP = r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?Z)"
_GIVEN_UP = re.compile(r"gap: spectrum (\d+) given up at " + _STAMP + r": (.*)\Z", re.S)
_LOST = re.compile(r"gap: line lost at " + _STAMP + r", back at " + _STAMP + r"(?:; spectrum (\d+))?")


def _utc(stamp):
    return datetime.datetime.fromisoformat(stamp.replace("Z", "+00:00"))


def gap_of(index, text):
    """The Gap that the layer's gap line `text` records."""
    given_up = _GIVEN_UP.match(text)
    if given_up:
        return Gap(lost=_utc(given_up.group(2)), back=None, index=int(given_up.group(1)), reason=given_up.group(3),
                   text=text)
    lost = _LOST.match(text)
    if lost:
        return Gap(lost=_utc(lost.group(1)), back=_utc(lost.group(2)), index=index, text=text)
    return Gap(lost=None, back=None, index=index, text=text)


def _text(raw):
    return raw.decode("utf-8", "replace")


class _Converter:
    """The layer's spectrum (valid during its event only) as a Spectrum with
    arrays of its own."""

    _RAW = _native.StationSpectrumStruct.raw.offset
    _COUNTS = _native.StationSpectrumStruct.counts.offset
    _VALUES = _native.StationSpectrumStruct.values.offset
    _WAVELENGTHS = _native.StationSpectrumStruct.wavelengths.offset

    def __init__(self, spectrum_type, peak_type):
        self._spectrum = spectrum_type
        self._peak = peak_type
        self._wavelengths = None

    @staticmethod
    def _copy(address, count, code, dtype):
        # One copy of the bytes, then into an array: a list would cost a
        # Python object per sample (0.4 ms for a 512-pixel spectrum's three
        # arrays), as much as the whole acquisition's own CPU.
        data = ctypes.string_at(address, count * (2 if code == "H" else 8))
        if numpy is not None:
            return numpy.frombuffer(data, dtype=dtype).copy()
        values = array.array(code)
        values.frombytes(data)
        return values

    def __call__(self, pointer):
        raw = pointer.contents
        count = raw.pixels
        base = ctypes.addressof(raw)
        if self._wavelengths is None or len(self._wavelengths) != count:
            axis = self._copy(base + self._WAVELENGTHS, count, "d", "float64")
            if numpy is not None:
                axis.setflags(write=False)
            else:
                axis = tuple(axis)
            self._wavelengths = axis
        peaks = tuple(self._peak(p.pixel, p.wavelength, p.height, p.fwhm) for p in raw.peaks[:raw.peakCount])
        return self._spectrum(raw=self._copy(base + self._RAW, count, "H", "uint16"),
                              counts=self._copy(base + self._COUNTS, count, "d", "float64"),
                              values=self._copy(base + self._VALUES, count, "d", "float64"),
                              wavelengths=self._wavelengths, peaks=peaks, scans=raw.scans,
                              saturated_scans=raw.saturatedScans, attempts=raw.attempts, utc_ms=raw.utcMs,
                              monotonic_ms=raw.monotonicMs, index=raw.index)


_END = object()


class Stream:
    """A series running on the layer's thread; made by sensor.stream().

    Without a callback, iterate over it: it yields each event as it comes
    (Spectrum, Retry, Gap, StreamWarning, and StateChange when asked for)
    and ends when the series has; a failure that ended it (the line gone
    for good, another sensor, a spectrum given up with stop_on_failure) is
    raised then. Ctrl-C while it waits stops the stream and raises
    KeyboardInterrupt. With a callback, each event goes to it on the
    layer's thread as it comes; wait() waits for the end.

    stop() (or leaving a `with` block) ends the stream within about 50 ms:
    its series files end with their partial line. Until then, the sensor's
    other methods are refused."""

    def __init__(self, sensor, count, interval, duration, stop_on_failure, series_csv, jsonl, callback, states,
                 spectrum_type, peak_type):
        self._sensor = sensor
        self._api = sensor._api
        self._calls = _Api.of(sensor._api)
        self._handle = sensor._live()
        self._callback = callback
        self._states = states
        self._queue = queue.SimpleQueue()
        self._ended = threading.Event()
        self._stopped = False
        self._error = None  # what the callback raised, or the failure that ended the stream
        self._thread = None  # the layer's thread, once it has called
        self._kept_state = None  # its thread state's token, from its first event to its last
        self._convert = _Converter(spectrum_type, peak_type)
        self.spectra = 0  # delivered so far
        self.retries = 0  # calls made again so far
        self.gaps = []  # Gap records of this stream
        self._fn = EventFn(self._on_event)
        status = self._calls.StreamStart(self._handle, count, float(interval), float(duration),
                                         1 if stop_on_failure else 0, _path(series_csv), _path(jsonl), self._fn, None)
        if status != Status.OK:
            code, text = _last_error(self._api, self._handle)
            if status == Status.BAD_ARGUMENT:
                raise ValueError(text)
            raise SensorError(f"{sensor.MODEL}: the stream did not start: {text}", status=status_of(code))

    # On the layer's thread: nothing here may call the handle (but cancel).

    def _on_event(self, _user, pointer):
        event = pointer.contents
        kind = event.kind
        if self._thread is None:
            self._thread = threading.get_ident()
            self._kept_state = _gil_ensure()
        try:
            if kind == _STATE and not self._states and event.state != _IDLE:
                return
            item = None
            if kind == _SPECTRUM:
                item = self._convert(event.spectrum)
                self.spectra += 1
            elif kind == _RETRY:
                item = Retry(event.index, event.attempt, status_of(event.status), _text(event.text))
                self.retries += 1
            elif kind == _GAP:
                item = gap_of(event.index, _text(event.text))
                self.gaps.append(item)
                self._sensor.gaps.append(item)
            elif kind == _WARNING:
                item = StreamWarning(event.index, _text(event.text))
            elif kind == _STATE and (self._states or event.state == _IDLE):
                item = StateChange(STATES[event.state] if 0 <= event.state < len(STATES) else str(event.state),
                                   event.index, event.scan, event.scans, _text(event.text))
            if item is not None and (self._states or kind != _STATE):
                if self._callback is not None:
                    if self._error is None:
                        self._callback(item)
                else:
                    self._queue.put(item)
        except BaseException as exc:  # noqa: B902 - nothing may leave a C callback; the caller gets it
            if self._error is None:
                self._error = exc
            self._api.LXStationCancel(self._handle)
        finally:
            if kind == _STATE and event.state == _IDLE:
                self._queue.put(_END)
                self._ended.set()
                _gil_release(self._kept_state)

    # On the caller's thread.

    def __iter__(self):
        return self

    def __next__(self):
        while True:
            try:
                item = self._queue.get(timeout=_WAIT_SLICE_S)
            except queue.Empty:
                continue
            except BaseException:
                self.stop()
                raise
            if item is _END:
                self._finish()
                raise StopIteration
            return item

    def wait(self, timeout=None):
        """Waits for the stream to end (count, duration, a failure) up to
        `timeout` seconds (None: as long as it runs). Returns True when it
        has ended; raises the failure that ended it, or what the callback
        raised. Ctrl-C stops the stream and raises KeyboardInterrupt."""
        deadline = None if timeout is None else time.monotonic() + timeout
        try:
            while not self._ended.wait(_WAIT_SLICE_S):
                if deadline is not None and time.monotonic() >= deadline:
                    return False
        except BaseException:
            self.stop()
            raise
        self._finish()
        return True

    @property
    def running(self):
        return not self._ended.is_set()

    def stop(self):
        """Ends the stream (its files end with their partial line) and waits
        for the layer's thread. Safe to repeat. Called from the stream's own
        callback, it only asks for the end."""
        if self._thread == threading.get_ident():
            self._api.LXStationCancel(self._handle)
            return
        self._stopped = True
        self._end()

    def _end(self):
        """The layer's thread has ended; its outcome is the layer's record of
        the stream, which no other call on the handle changes (another
        thread's call between the stop and the reading would change the last
        error)."""
        if self._handle is None:
            return
        handle, self._handle = self._handle, None
        if self._sensor.closed:
            # Closing the sensor ended the stream and freed the handle.
            self._ended.set()
            return
        self._calls.StreamStop(handle)
        room = ctypes.create_string_buffer(_native.TEXT_ROOM)
        code = self._calls.StreamOutcome(handle, room, _native.TEXT_ROOM)
        text = _text(room.value) or _text(self._api.LXStationStatusText(int(code)))
        self._ended.set()
        if code not in (Status.OK, Status.CANCELLED) and self._error is None and not self._stopped:
            self._error = AcquisitionError(f"{self._sensor.MODEL}: the stream ended: {text}", status=status_of(code))

    def _finish(self):
        self._end()
        if self._error is not None:
            error, self._error = self._error, None
            raise error

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def __del__(self):
        try:
            if self._handle is not None and not self._sensor.closed:
                self.stop()
        except Exception:
            pass


def _path(path):
    if path is None:
        return None
    return os.fsencode(os.fspath(path))


def _last_error(api, handle):
    room = ctypes.create_string_buffer(_native.TEXT_ROOM)
    code = api.LXStationLastError(handle, room, _native.TEXT_ROOM)
    return code, _text(room.value) or _text(api.LXStationStatusText(int(code)))


def watch_calls(sensor):
    """Hands the events of the sensor's single calls to it: a line lost and
    back goes into sensor.gaps, a call made again to its diagnostics.
    Returns the C callback, which the sensor keeps for as long as its
    handle lives."""
    owner = weakref.ref(sensor)
    prefix_port = sensor._port_name()
    calls = _Api.of(sensor._api)

    def on_event(_user, pointer):
        try:
            event = pointer.contents
            kind = event.kind
            if kind not in (_GAP, _RETRY):
                return
            found = owner()
            if found is None:
                return
            text = _text(event.text)
            if kind == _GAP:
                found.gaps.append(gap_of(event.index, text))
                found._say_at(prefix_port, text)
            else:
                found._say_at(prefix_port, f"{text}; asking again (retry {event.attempt})")
        except Exception:  # noqa: B902 - nothing may leave a C callback; a diagnostics sink that fails is not fatal
            pass

    fn = EventFn(on_event)
    # Only these two kinds: each event costs a call into the interpreter.
    if calls.SetEventCallback(sensor._handle, fn, None, 1 << _GAP | 1 << _RETRY) != Status.OK:
        raise ClosedError(f"{sensor.MODEL}: the sensor's events could not be watched")
    return fn
