"""What every module of the package needs around a call into the layer:
the deadline of a timeout, texts and paths across the C interface, arrays
out of C buffers, and the layer's last error on a handle. It imports
nothing else of the package but `_native`, so that every module can import
it without a cycle."""

import ctypes
import os
import time

from . import _native

try:  # numpy is optional: results are lists without it
    import numpy
except ImportError:  # pragma: no cover - exercised where numpy is missing
    numpy = None


def deadline_of(timeout):
    """The monotonic time at which `timeout` seconds from now run out; None
    for no timeout."""
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or not timeout > 0:
        raise ValueError(f"timeout must be a positive number of seconds or None, not {timeout!r}")
    return time.monotonic() + timeout


def _text(raw):
    return raw.decode("utf-8", "replace")


def _path_bytes(path):
    return os.fsencode(os.fspath(path))


def _array(values, count, dtype):
    if numpy is not None:
        return numpy.ctypeslib.as_array(values)[:count].astype(dtype, copy=True)
    return list(values[:count])


def _status_text(api, status):
    return api.LXStationStatusText(int(status)).decode("ascii", "replace")


def _last_error(api, handle):
    """The layer's last status on `handle` and its sentence."""
    room = ctypes.create_string_buffer(_native.TEXT_ROOM)
    code = api.LXStationLastError(handle, room, _native.TEXT_ROOM)
    text = _text(room.value) or _status_text(api, code)
    return code, text
