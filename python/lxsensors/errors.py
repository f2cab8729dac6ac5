"""Exceptions raised by the package. Every failure is a SensorError; those
the acquisition layer reported carry its reason as `status`."""

import enum


class Status(enum.IntEnum):
    """Why a call of the layer (or the port listing) failed: the libraries'
    LXStatus values (lx_sensor_types.h)."""

    OK = 0
    TIMEOUT = 1
    CHECKSUM = 2
    WRONG_REPLY = 3
    BUSY = 4
    OVERSIZED = 5
    DEVICE_EXCEPTION = 6
    LINE_GONE = 7
    CANCELLED = 8
    NO_SENSOR = 9
    BAD_ARGUMENT = 10
    NO_MEMORY = 11
    PORT_MISSING = 12
    PORT_BUSY = 13
    PORT_FAILED = 14
    NOT_FOUND = 15
    OTHER_SENSOR = 16
    FILE = 17


def status_of(code):
    """`code` as a Status, or the number when this package does not know it.
    Its text is the libraries' (LXStatusText), never a copy here."""
    try:
        return Status(code)
    except ValueError:
        return code


class SensorError(Exception):
    """Base class of everything this package raises. `status` is the
    library's reason (a Status) when the failure came from a driver call,
    None otherwise."""

    def __init__(self, *args, status=None):
        super().__init__(*args)
        self.status = status


class LibraryNotFoundError(SensorError):
    """A driver library could not be found or loaded."""


class PortError(SensorError, OSError):
    """A serial port could not be opened, or failed while in use."""


class PortNotFoundError(PortError):
    """The port does not exist."""


class PortBusyError(PortError):
    """Another program (or another object in this one) holds the port."""


class InitError(SensorError):
    """The device did not answer the initial queries completely."""


class AcquisitionError(SensorError):
    """A spectrum, exposure search or command was not completed."""


class ClosedError(SensorError):
    """The sensor was used after it was closed."""


class SensorTimeoutError(SensorError, TimeoutError):
    """A call did not end within its `timeout=` and was cancelled."""


class LineGoneError(PortError, ConnectionError):
    """The line went away during a call: the adapter was unplugged, the
    emulator stopped. The call ended at once, without its retries."""


class SensorNotFoundError(SensorError, LookupError):
    """No sensor with the serial number asked for answered on any port, or
    the sensor on the port has another one."""


class CalibrationRefusedError(SensorError, ValueError):
    """The calibration from a line lamp is refused: too few lines, or a
    line or the RMS over its bound. `fit` holds the LampFit (its lines and
    residuals, its reason)."""

    def __init__(self, message, *, fit=None, status=None):
        super().__init__(message, status=status)
        self.fit = fit


class SensorMismatchError(SensorError):
    """Another sensor than the one expected: after the line came back
    (another name, serial number or pixel count), or a calibration file that
    names another sensor."""


class SensorWarning(UserWarning):
    """What the layer warns about in a call that did what it was asked: a
    dark taken with light on the sensor, a response from a lamp spectrum
    with narrow lines. Issued with Python's warnings module, after the call,
    on the calling thread."""
