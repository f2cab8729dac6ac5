"""Continuous acquisition on the layer's own thread (sensor.stream()), and
the events of single calls (retries, a line lost and back) that feed
sensor.gaps.

The layer runs the series on a thread of its own (LXStationStreamBegin) and
keeps its events in a small queue of its own; the caller's thread takes
them one foreign call at a time (LXStationStreamNext), the interpreter lock
given back while it waits there: a spectrum, a call made again with its
reason, a gap (a line lost and back, or a spectrum given up once its
retries were spent) with its reason, a change of state, a warning. A Stream
turns them into Python objects, for iteration on the caller's thread or,
with a callback, for the callback on a thread of the Stream's own:

    with sensor.stream(1000, exposure=1) as stream:
        for event in stream:
            if isinstance(event, Spectrum):
                use(event.index, event.values)
            elif isinstance(event, Gap):
                print("gap:", event.text)

A consumer slower than the spectra holds the stream back (the layer's
queue holds LXSTATION_STREAM_QUEUE events): no spectrum is lost, and none is
taken until there is room.

The spectra's arrays are copies made while the layer's record is valid:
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
import re
import threading
import time
import weakref
from dataclasses import dataclass
from typing import Optional

from . import _native
from ._calls import _last_error, _text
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
# How long one wait in the layer lasts at most: a thread waiting there sees
# its signals (Ctrl-C) only between two waits; each is a wake-up.
_WAIT_SLICE_S = 0.1
_WAIT_SLICE_MS = int(_WAIT_SLICE_S * 1000)


class StationEventStruct(ctypes.Structure):
    """LXStationEvent: one event of a stream or a call."""

    _fields_ = [(name, ctypes.c_int32) for name in ("kind", "state", "index", "scan", "scans", "attempt", "status",
                                                    "reserved")] + [
        ("spectrum", ctypes.POINTER(_native.StationSpectrumStruct)), ("text", ctypes.c_char * _native.TEXT_ROOM)]


EventFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(StationEventStruct))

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
                found.StreamBegin = _native._bind(api.lib, "LXStationStreamBegin",
                                                  [h, i32, ctypes.c_double, ctypes.c_double, i32, text, text, i32], i32)
                found.StreamNext = _native._bind(api.lib, "LXStationStreamNext",
                                                 [h, ctypes.POINTER(StationEventStruct), i32], i32)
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


class Stream:
    """A series running on the layer's thread; made by sensor.stream().

    Without a callback, iterate over it: it yields each event as it comes
    (Spectrum, Retry, Gap, StreamWarning, and StateChange when asked for)
    and ends when the series has; a failure that ended it (the line gone
    for good, another sensor, a spectrum given up with stop_on_failure) is
    raised then. Ctrl-C while it waits stops the stream and raises
    KeyboardInterrupt. With a callback, each event goes to it on a thread
    of the Stream's own as it comes; wait() waits for the end.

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
        self._ended = threading.Event()
        self._stopped = False
        self._error = None  # what the callback raised, or the failure that ended the stream
        self._thread = None  # the callback's thread
        self._event = StationEventStruct()
        self._event_ref = ctypes.byref(self._event)
        self._convert = _Converter(spectrum_type, peak_type)
        self.spectra = 0  # delivered so far
        self.retries = 0  # calls made again so far
        self.gaps = []  # Gap records of this stream
        # Only the kinds handed on are kept: each costs a hand-over between
        # the layer's thread and this one.
        kinds = 1 << _SPECTRUM | 1 << _RETRY | 1 << _GAP | 1 << _WARNING | (1 << _STATE if states else 0)
        status = self._calls.StreamBegin(self._handle, count, float(interval), float(duration),
                                         1 if stop_on_failure else 0, _path(series_csv), _path(jsonl), kinds)
        if status != Status.OK:
            code, text = _last_error(self._api, self._handle)
            if status == Status.BAD_ARGUMENT:
                raise ValueError(text)
            raise SensorError(f"{sensor.MODEL}: the stream did not start: {text}", status=status_of(code))
        if callback is not None:
            self._thread = threading.Thread(target=self._run_callback, name="lxsensors-stream", daemon=True)
            self._thread.start()

    def _take(self):
        """The next event as a Python object: _END once the stream has
        ended (or the sensor was closed), None when the wait ran out or the
        event is not handed on."""
        with self._sensor._lock:
            # Closing the sensor (another thread) waits for this call, then
            # frees the handle: there is nothing more to take.
            if self._handle is None or self._sensor.closed:
                return _END
            status = self._calls.StreamNext(self._handle, self._event_ref, _WAIT_SLICE_MS)
            if status == Status.TIMEOUT:
                return None
            if status != Status.OK:
                return _END
            return self._item(self._event)

    def _item(self, event):
        kind = event.kind
        if kind == _SPECTRUM:
            self.spectra += 1
            return self._convert(event.spectrum)
        if kind == _RETRY:
            self.retries += 1
            return Retry(event.index, event.attempt, status_of(event.status), _text(event.text))
        if kind == _GAP:
            item = gap_of(event.index, _text(event.text))
            self.gaps.append(item)
            self._sensor.gaps.append(item)
            return item
        if kind == _WARNING:
            return StreamWarning(event.index, _text(event.text))
        if kind == _STATE:
            if event.state == _IDLE and not self._states:
                return _END
            item = StateChange(STATES[event.state] if 0 <= event.state < len(STATES) else str(event.state),
                               event.index, event.scan, event.scans, _text(event.text))
            return _Last(item) if event.state == _IDLE else item
        return None

    def _run_callback(self):
        """The callback's thread: every event to the callback, until the
        end; what the callback raises ends the stream and is kept for
        wait()."""
        try:
            while True:
                item = self._take()
                if item is None:
                    continue
                last = item is _END or isinstance(item, _Last)
                if isinstance(item, _Last):
                    item = item.event
                if item is not _END and self._error is None:
                    try:
                        self._callback(item)
                    except BaseException as exc:  # noqa: B902 - the caller gets it from wait()
                        self._error = exc
                        self._cancel()
                if last:
                    return
        finally:
            self._ended.set()

    def _cancel(self):
        handle = self._handle
        if handle is not None and not self._sensor.closed:
            self._api.LXStationCancel(handle)

    # On the caller's thread.

    def __iter__(self):
        return self

    def __next__(self):
        if self._callback is not None:
            raise TypeError("a stream with a callback hands its events to the callback")
        try:
            while True:
                item = self._take()
                if item is None:
                    continue
                if isinstance(item, _Last):
                    return item.event  # the call after it ends the iteration
                if item is _END:
                    self._finish()
                    raise StopIteration
                return item
        except StopIteration:
            raise
        except BaseException:
            self.stop()
            raise

    def wait(self, timeout=None):
        """Waits for the stream to end (count, duration, a failure) up to
        `timeout` seconds (None: as long as it runs). Returns True when it
        has ended; raises the failure that ended it, or what the callback
        raised. Ctrl-C stops the stream and raises KeyboardInterrupt."""
        deadline = None if timeout is None else time.monotonic() + timeout
        try:
            if self._callback is None:
                # Nobody takes the events but this wait: they are let go.
                while True:
                    if deadline is not None and time.monotonic() >= deadline:
                        return False
                    item = self._take()
                    if item is _END or isinstance(item, _Last):
                        break
            else:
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
        with self._sensor._lock:
            if self._ended.is_set() or self._handle is None or self._sensor.closed:
                return False
            return self._calls.StreamRunning(self._handle) == 1

    def stop(self):
        """Ends the stream (its files end with their partial line) and waits
        for the layer's thread. Safe to repeat. Called from the stream's own
        callback, it only asks for the end."""
        if self._thread is not None and self._thread.ident == threading.get_ident():
            self._cancel()
            return
        self._stopped = True
        self._end()
        if self._thread is not None:
            self._thread.join()

    def _end(self):
        """The layer's thread has ended (or is stopped here); its outcome is
        the layer's record of the stream, which no other call on the handle
        changes (another thread's call between the stop and the reading would
        change the last error)."""
        with self._sensor._lock:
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
        if self._callback is None:
            self._ended.set()
        if code not in (Status.OK, Status.CANCELLED) and self._error is None and not self._stopped:
            self._error = AcquisitionError(f"{self._sensor.MODEL}: the stream ended: {text}", status=status_of(code))

    def _finish(self):
        self._end()
        if self._thread is not None and self._thread.ident != threading.get_ident():
            self._thread.join()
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


_END = object()


class _Last:
    """The stream's last event, handed on (states=True) before the end."""

    __slots__ = ("event",)

    def __init__(self, event):
        self.event = event


def _path(path):
    if path is None:
        return None
    return os.fsencode(os.fspath(path))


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
            if kind not in (_GAP, _RETRY, _WARNING):
                return
            found = owner()
            if found is None:
                return
            text = _text(event.text)
            if kind == _WARNING:
                found._warnings.append(text)  # issued on the calling thread once the call has returned
            elif kind == _GAP:
                found.gaps.append(gap_of(event.index, text))
                found._say_at(prefix_port, text)
            else:
                found._say_at(prefix_port, f"{text}; asking again (retry {event.attempt})")
        except Exception:  # noqa: B902 - nothing may leave a C callback; a diagnostics sink that fails is not fatal
            pass

    fn = EventFn(on_event)
    # Only these kinds: each event costs a call into the interpreter.
    if calls.SetEventCallback(sensor._handle, fn, None, 1 << _GAP | 1 << _RETRY | 1 << _WARNING) != Status.OK:
        raise ClosedError(f"{sensor.MODEL}: the sensor's events could not be watched")
    return fn
