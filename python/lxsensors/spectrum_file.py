"""The spectrum file of the dark and the reference, read without a sensor:
what lxcapture --save-dark, a sensor's save_dark and lxview's spectrum.csv
write (the header of every file, then pixel,wavelength_nm,counts).

    from lxsensors import read_spectrum_file

    dark = read_spectrum_file("dark.csv")
    print(dark.model, dark.serial, dark.exposure, dark.exposure_unit, dark.scans)
    counts = dark.values

The layer reads it (LXStationReadSpectrumFile): a file it refuses here is
one a sensor's load_dark refuses too, with the same reason.
"""

import ctypes
from dataclasses import dataclass

from . import _native
from .errors import SensorError, Status, status_of
from ._calls import _array, _last_error, _path_bytes, _text

_MODELS = {5: "LX5", 9: "LX9"}


@dataclass(frozen=True)
class SpectrumFile:
    """A spectrum file's values and the identity its header gives."""

    model: object  # "LX5" or "LX9"; None when the file names no model (an older file)
    name: str  # the sensor's name, "LX5"
    serial: str  # "00012345"; "" when the file names none
    exposure: int  # in exposure_unit
    exposure_unit: str  # "device units" (LX5) or "ms" (LX9)
    scans: int  # scans averaged into the spectrum; 0 when the file does not say
    wavelengths: object  # nm, one per pixel (pixel k + 1 at index k)
    values: object  # counts, one per pixel

    @property
    def pixels(self):
        return len(self.values)


def read_spectrum_file(path, *, lib_dir=None):
    """Reads the spectrum file at `path` (str, bytes or a path object) into a
    SpectrumFile, with arrays (numpy when installed, lists otherwise).

    Raises SensorError with status Status.FILE and the layer's reason when
    the file cannot be read or is not one spectrum in counts: "cannot read
    dark.csv: No such file or directory", "dark.csv is a time series (a row
    per spectrum): ...", "dark.csv holds absorbance, not counts: ...", and
    so on. Needs no sensor and talks to none."""
    api = _native.load(_native.STATION_LIBRARY, lib_dir)
    handle = api.LXStationCreate()
    if not handle:
        raise MemoryError("the layer could not make a handle")
    try:
        raw = _native.StationSpectrumFileStruct()
        status = api.LXStationReadSpectrumFile(handle, _path_bytes(path), ctypes.byref(raw))
        if status != Status.OK:
            code, text = _last_error(api, handle)
            raise SensorError(text, status=status_of(code if code != Status.OK else status))
    finally:
        api.LXStationDestroy(handle)
    count = raw.pixels
    return SpectrumFile(model=_MODELS.get(raw.model), name=_text(raw.name), serial=_text(raw.serialNumber),
                        exposure=raw.exposure, exposure_unit=_text(raw.exposureUnit), scans=raw.scans,
                        wavelengths=_array(raw.wavelengths, count, "float64"),
                        values=_array(raw.values, count, "float64"))
