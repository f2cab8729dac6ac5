"""Exceptions raised by the package. Every failure is a SensorError."""


class SensorError(Exception):
    """Base class of everything this package raises."""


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
