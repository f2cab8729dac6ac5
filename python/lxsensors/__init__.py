"""Python interface to the LX5 and LX9 spectral sensors, on the acquisition
layer (lxstation) that lxcapture and the C interface use.

    from lxsensors import LX5Sensor

    with LX5Sensor.open("/dev/ttyUSB0") as sensor:
        print(sensor.info)
        exposure = sensor.auto_exposure(80)
        samples = sensor.spectrum(exposure)
        wavelengths = sensor.wavelengths()

Dark, reference, absorbance and peaks, the nonlinearity and relative
irradiance corrections, other axes, resampling and bands come from the same
processing library as lxcapture's (lxsensors.absorbance, lxsensors.peaks,
lxsensors.resample, lxsensors.bands, ...).

The settings' limits, the retries of a failed spectrum, the reconnect, the
dark and the reference, calibration files and the status texts are the
layer's, the same as every other front end's. LX5Sensor.open(EMULATOR)
opens the layer's emulated sensor in this process (no port, no lxsim).

The corrections, the output axis and the files other programs read
(JCAMP-DX, SPC, HDF5) are the sensor's methods: load_nonlinearity,
load_response, save_response, set_axis, set_grid, set_bands, present,
write_jcamp, write_spc, hdf5_series. lxsensors.spectrometers offers the
same sensors as a Spectrometer class in the shape of python-seabreeze's.

Continuous acquisition: sensor.stream(count, exposure=...) runs a series on
the layer's own thread; iterate over it for its events (Spectrum with its
index, Retry and Gap with their reasons), or give it a callback; leaving a
`with` block, stop() or Ctrl-C ends it. sensor.gaps lists each line lost and
back and each spectrum a stream gave up.

A spectrum file of a dark or a reference (as save_dark and lxcapture
write it) is read without a sensor by lxsensors.read_spectrum_file(path):
its values, wavelengths and the identity of its header.

Finding sensors: lxsensors.list_ports() lists the serial ports,
lxsensors.probe() asks each which sensor is there, and
LX5Sensor.open(serial_number=...) opens a sensor wherever it is.

lxsensors.__version__ is the version of the libraries the package runs on
("0.1.0"); the package is made from the same source and carries the same
version.

The package's diagnostic lines (what was opened, each failure with its
reason) go to the logger "lxsensors" at debug level unless `diagnostics=`
says otherwise; the layer discards the drivers' frame dumps.

Results are lists, or numpy arrays when numpy is installed. Failures raise
SensorError subclasses; those of a layer call carry the layer's reason as
`status` (a Status). Each sensor has its own handle of the layer, so sensors
may be driven from different threads at once.
"""

from . import _native
from .errors import (AcquisitionError, CalibrationRefusedError, ClosedError, InitError, LibraryNotFoundError, LineGoneError, PortBusyError,
                     PortError, PortNotFoundError, SensorError, SensorMismatchError, SensorNotFoundError,
                     SensorTimeoutError, SensorWarning, Status)
from .outputs import Hdf5Series
from .ports import PortInfo, list_ports
from .probe import FoundSensor, probe
from .sensor import DEFAULT_BAUD, DISCARD, EMULATOR, LOG, Emulator, STDOUT, LampFit, LampLine, Limits, LX5Sensor, LX9Sensor, SensorInfo, Spectrum, limits
from .spectrum_file import SpectrumFile, read_spectrum_file
from .stream import Gap, Retry, StateChange, Stream, StreamWarning
from .spectra import (ABSORBANCE_MAX, NONLINEARITY_MIN_FACTOR, RAMAN_SHIFT, RESPONSE_MIN_FRACTION, WAVELENGTH,
                      WAVENUMBER, Band, Peak, absorbance, apply_response, average, bands, blackbody, boxcar,
                      convert_axis, grid, interpolate, noise, nonlinearity, peaks, reflectance, resample, response,
                      saturated_pixels, subtract_dark, transmittance, wavelengths)

__all__ = [
    "LX5Sensor", "LX9Sensor", "SensorInfo", "Spectrum", "Limits", "limits", "EMULATOR", "Emulator",
    "Stream", "Retry", "Gap", "StateChange", "StreamWarning",
    "LOG", "STDOUT", "DISCARD", "DEFAULT_BAUD",
    "SensorError", "LibraryNotFoundError", "PortError", "PortNotFoundError", "PortBusyError",
    "InitError", "AcquisitionError", "ClosedError", "Status", "SensorTimeoutError", "LineGoneError",
    "SensorNotFoundError", "SensorMismatchError", "SensorWarning", "CalibrationRefusedError", "LampFit", "LampLine",
    "list_ports", "PortInfo", "probe", "FoundSensor",
    "transmittance", "absorbance", "reflectance", "subtract_dark", "boxcar", "average", "wavelengths",
    "saturated_pixels", "peaks", "noise", "Peak", "ABSORBANCE_MAX",
    "nonlinearity", "blackbody", "interpolate", "response", "apply_response", "convert_axis", "grid", "resample",
    "bands", "Band", "WAVELENGTH", "WAVENUMBER", "RAMAN_SHIFT", "NONLINEARITY_MIN_FACTOR", "RESPONSE_MIN_FRACTION",
    "Hdf5Series", "read_spectrum_file", "SpectrumFile",
]


def __getattr__(name):
    # The version is asked of the libraries when it is first wanted, so that
    # importing the package loads none of them.
    if name == "__version__":
        try:
            return _native.version()
        except LibraryNotFoundError as exc:
            raise AttributeError(f"lxsensors.__version__ is the libraries' version, and they could not be loaded: "
                                 f"{exc}") from exc
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
