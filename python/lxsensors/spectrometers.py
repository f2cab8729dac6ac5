"""A Spectrometer class in the shape of python-seabreeze's
`seabreeze.spectrometers.Spectrometer`, over LX5 and LX9 sensors: code
written against that class runs on these sensors with its import changed.

    from lxsensors.spectrometers import Spectrometer, list_devices

    spectrometer = Spectrometer.from_first_available()
    spectrometer.integration_time_micros(20000)       # 20 ms
    wavelengths, intensities = spectrometer.spectrum()
    spectrometer.close()

Written from that project's public documentation of the class; the
behaviour is this package's, on the acquisition layer (lxstation), as
docs/python.md describes:

- The integration time is converted to the sensors' exposure unit, one
  millisecond on both models (the LX9's exposure register counts
  milliseconds; the LX5's protocol names no unit, and the layer, its
  driver's time bounds and the emulator take one unit as one millisecond).
  A time in microseconds is rounded to the nearest millisecond; one that
  then falls outside the model's exposure limits (1 to 65535 ms:
  `integration_time_micros_limits` is (1000, 65535000)) raises ValueError
  and changes nothing.
- `correct_dark_counts=True` subtracts a dark that this object holds
  (`take_dark()` with the light blocked, or `set_dark(values)`): the sensors
  have no optically masked pixels to take one from. Without a dark it
  raises SpectrometerError. `correct_nonlinearity=True` corrects the counts
  (less the dark when it is subtracted) with the coefficients of
  `load_nonlinearity(path)`, and raises without them.
- Results are numpy arrays when numpy is installed, lists otherwise.
"""

import json
import math
import threading
from dataclasses import dataclass

from . import spectra
from .errors import SensorError
from .ports import list_ports
from .probe import probe
from .sensor import EMULATOR, DISCARD, Emulator, LX5Sensor, LX9Sensor

try:  # numpy is optional: results are lists without it
    import numpy
except ImportError:  # pragma: no cover - depends on the machine
    numpy = None

__all__ = ["list_devices", "Spectrometer", "SpectrometerError", "Device", "add_emulator", "remove_emulators"]

# One millisecond, the exposure unit of both models, in microseconds.
MICROS_PER_UNIT = 1000


class SpectrometerError(SensorError):
    """A Spectrometer call that cannot be done: no device, a correction
    asked for without what it needs, a closed spectrometer."""


@dataclass(frozen=True)
class Device:
    """A sensor that list_devices() found: its model ("LX5", "LX9"), serial
    number, and where it is (a port, or the emulator in this process)."""

    model: str
    serial_number: str
    port: object  # a port name, or an lxsensors.Emulator

    def __str__(self):
        return f"<Device {self.model}:{self.serial_number} on {self.port}>"


_emulators = []
_emulators_lock = threading.Lock()


def add_emulator(model="LX5", options=""):
    """Makes list_devices() report an emulated sensor of `model` in this
    process (lxsim's options, "--serial 77 --seed 2"), so that code written
    for the class can run without hardware. Returns its Device."""
    cls = _sensor_class(model)
    emulator = Emulator(options)
    with cls.open(emulator, diagnostics=DISCARD) as sensor:
        device = Device(cls.MODEL, sensor.info.serial, emulator)
    with _emulators_lock:
        _emulators.append(device)
    return device


def remove_emulators():
    """Forgets the emulated sensors of add_emulator()."""
    with _emulators_lock:
        _emulators.clear()


def _sensor_class(model):
    classes = {"LX5": LX5Sensor, "LX9": LX9Sensor}
    if model not in classes:
        raise ValueError(f"model must be 'LX5' or 'LX9', not {model!r}")
    return classes[model]


def list_devices():
    """The sensors that answer on the system's serial ports (each port is
    asked, as lxsensors.probe() does; ports in use are skipped), then the
    emulated ones of add_emulator(), as Device records."""
    ports = [p.port for p in list_ports()]
    found = [Device(f.model, f.serial_number, f.port) for f in probe(ports)] if ports else []
    with _emulators_lock:
        return found + list(_emulators)


def _array(values):
    if numpy is not None:
        return numpy.asarray(values, dtype="float64")
    return list(values)


class Spectrometer:
    """One sensor, opened from a Device of list_devices(). See the
    module's text for what differs in meaning."""

    def __init__(self, device):
        if not isinstance(device, Device):
            raise TypeError(f"Spectrometer takes a Device of list_devices(), not {type(device).__name__}")
        self._device = device
        self._sensor = None
        self._dark = None
        self._nonlinearity = None
        self._exposure = None
        self.open()

    @classmethod
    def from_first_available(cls):
        """The first sensor of list_devices(); SpectrometerError when there
        is none."""
        devices = list_devices()
        if not devices:
            raise SpectrometerError("no spectrometer found: no sensor answered on any serial port "
                                    "(add_emulator(\"LX5\") adds the emulated sensor in this process)")
        return cls(devices[0])

    @classmethod
    def from_serial_number(cls, serial=None):
        """The sensor with serial number `serial` (None: the first);
        SpectrometerError when none has it."""
        if serial is None:
            return cls.from_first_available()
        devices = list_devices()
        for device in devices:
            if device.serial_number == serial:
                return cls(device)
        found = ", ".join(d.serial_number for d in devices) or "none"
        raise SpectrometerError(f"no spectrometer with serial number {serial} (found: {found})")

    # Opening and closing.

    def open(self):
        """Opens the device (the constructor does); safe when open."""
        if self._sensor is not None:
            return
        cls = _sensor_class(self._device.model)
        port = self._device.port
        if isinstance(port, Emulator) or port is EMULATOR:
            self._sensor = cls.open(port, diagnostics=DISCARD)
        else:
            self._sensor = cls.open(port, serial_number=self._device.serial_number, diagnostics=DISCARD)
        self._exposure = self._sensor.limits.exposure[2]

    def close(self):
        """Closes the device; safe to call twice."""
        if self._sensor is not None:
            self._sensor.close()
            self._sensor = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _live(self):
        if self._sensor is None:
            raise SpectrometerError(f"the spectrometer {self.serial_number} is closed")
        return self._sensor

    # What it is.

    @property
    def serial_number(self):
        return self._device.serial_number

    @property
    def model(self):
        """"LX5" or "LX9"."""
        return self._device.model

    @property
    def pixels(self):
        return self._live().info.pixels

    @property
    def max_intensity(self):
        """The largest value a pixel reports (the device's full scale)."""
        return self._live().info.max_value

    @property
    def integration_time_micros_limits(self):
        """(lowest, highest) integration time in microseconds: the model's
        exposure limits times MICROS_PER_UNIT."""
        low, high, _ = self._live().limits.exposure
        return low * MICROS_PER_UNIT, high * MICROS_PER_UNIT

    @property
    def sensor(self):
        """The LX5Sensor or LX9Sensor underneath, for what the class has no
        method for (averaging, modes, files)."""
        return self._live()

    # Acquisition.

    def integration_time_micros(self, integration_time_micros):
        """Sets the integration time, rounded to whole milliseconds (the
        exposure unit); ValueError outside integration_time_micros_limits."""
        if isinstance(integration_time_micros, bool) or not isinstance(integration_time_micros, (int, float)):
            raise TypeError(f"the integration time is a number of microseconds, not "
                            f"{type(integration_time_micros).__name__}")
        low, high = self.integration_time_micros_limits
        finite = math.isfinite(integration_time_micros)
        units = int(round(integration_time_micros / MICROS_PER_UNIT)) if finite else -1
        if not low <= units * MICROS_PER_UNIT <= high:
            raise ValueError(f"integration time {integration_time_micros} us is outside the {self.model}'s limits "
                             f"of {low} to {high} us (exposure 1 to {high // MICROS_PER_UNIT} ms)")
        self._exposure = units

    def wavelengths(self):
        """The wavelength of every pixel, nm."""
        return _array(self._live().wavelengths())

    def _counts(self):
        spectrum = self._live().acquire(exposure=self._exposure, average=1, boxcar=0)
        return spectrum.counts

    def intensities(self, correct_dark_counts=False, correct_nonlinearity=False):
        """One spectrum at the integration time, in counts; with the
        corrections asked for (see the module's text)."""
        if correct_dark_counts and self._dark is None:
            raise SpectrometerError("correct_dark_counts needs a dark: take_dark() with the light blocked, or "
                                    "set_dark(values) (the sensors have no masked pixels)")
        if correct_nonlinearity and self._nonlinearity is None:
            raise SpectrometerError("correct_nonlinearity needs the sensor's coefficients: load_nonlinearity(path)")
        values = self._counts()
        if correct_dark_counts:
            values = spectra.subtract_dark(values, self._dark)
        if correct_nonlinearity:
            values = spectra.nonlinearity(values, self._nonlinearity)
        return _array(values)

    def spectrum(self, correct_dark_counts=False, correct_nonlinearity=False):
        """[wavelengths, intensities]: a 2 x pixels array."""
        wavelengths = self.wavelengths()
        intensities = self.intensities(correct_dark_counts, correct_nonlinearity)
        if numpy is not None:
            return numpy.vstack((wavelengths, intensities))
        return [wavelengths, intensities]

    # The corrections' inputs (this package's own).

    def take_dark(self):
        """Takes a spectrum now (block the light first) as the dark of
        correct_dark_counts; returns it."""
        self._dark = _array(self._counts())
        return self._dark

    def set_dark(self, values):
        """The dark of correct_dark_counts: one value per pixel; None for none."""
        if values is not None and len(values) != self.pixels:
            raise ValueError(f"the dark has {len(values)} values, the sensor {self.pixels} pixels")
        self._dark = None if values is None else _array(values)

    def load_nonlinearity(self, path):
        """The coefficients of correct_nonlinearity from a nonlinearity file
        of this sensor (docs/api.md); the layer checks the file and that it
        names this sensor."""
        sensor = self._live()
        sensor.load_nonlinearity(path)
        # The layer read and accepted it; the coefficients are applied here,
        # to the counts of each call, so the layer's own spectra stay raw.
        sensor.load_nonlinearity(None)
        with open(path, encoding="utf-8") as f:
            self._nonlinearity = [float(c) for c in json.load(f)["coefficients"]]

    def __repr__(self):
        return f"<Spectrometer {self.model}:{self.serial_number}>"
