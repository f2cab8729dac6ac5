"""Finding and loading the acquisition layer, the processing library and the
port listing, and their C signatures.

The libraries are looked for, in this order: the directory (or file) given
by the caller, the directory in LXSENSORS_LIB_DIR, build/lib (build/bin on
Windows, where DLLs go with the programs) of the source tree when the
package is used from its checkout, the lib directory of the
Python environment's prefix and of /usr/local (where `cmake --install` puts
them), and finally the system's loader path.
"""

import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path

from .errors import LibraryNotFoundError

ENV_LIB_DIR = "LXSENSORS_LIB_DIR"

SPECTRA_LIBRARY = "lxspectra"
PORTS_LIBRARY = "lxports"
STATION_LIBRARY = "lxstation"

_SOURCE_TREE = Path(__file__).resolve().parent.parent.parent
_REPO_LIB_DIR = _SOURCE_TREE / "build" / ("bin" if os.name == "nt" else "lib")
# Installed: prefixes whose lib directory may hold the libraries.
_PREFIXES = (sys.prefix, sys.base_prefix, "/usr/local")


def _bind(lib, symbol, argtypes, restype):
    """Export `symbol` of `lib` with its C signature."""
    try:
        fn = getattr(lib, symbol)
    except AttributeError as exc:
        raise LibraryNotFoundError(f"{lib._name}: no export {symbol}; is the library too old?") from exc
    fn.argtypes, fn.restype = argtypes, restype
    return fn


class PeakStruct(ctypes.Structure):
    """One peak of LXSPeaks and LXSLines."""

    _fields_ = [(name, ctypes.c_double) for name in ("pixel", "wavelength", "height", "fwhm", "fwhmPixels")]


class BandStruct(ctypes.Structure):
    """One band of LXSBands: its two ends on the axis."""

    _fields_ = [("start", ctypes.c_double), ("stop", ctypes.c_double)]


class SpectraApi:
    """The processing library's exports, under their own names, with their C
    signatures; `lib` is the library, as for Api."""

    def __init__(self, lib):
        self.lib = lib
        for symbol, fn in _spectra_signatures(lib).items():
            setattr(self, symbol, fn)


def _spectra_signatures(lib):
    """The processing library's exports with their C signatures."""
    i32 = ctypes.c_int32
    dp = ctypes.POINTER(ctypes.c_double)
    up = ctypes.POINTER(ctypes.c_uint16)
    table = {
        "LXSWavelengths": ([dp, dp, i32], i32),
        "LXSAverageAdd": ([dp, up, i32, i32], i32),
        "LXSBoxcar": ([dp, dp, i32, i32], i32),
        "LXSSubtractDark": ([dp, i32, dp, i32, dp, i32], i32),
        "LXSRatio": ([i32, dp, dp, dp, dp, i32], i32),
        "LXSSaturation": ([up, i32, i32, i32], i32),
        "LXSPeaks": ([dp, dp, i32, ctypes.c_double, ctypes.POINTER(PeakStruct), i32], i32),
        "LXSNoise": ([dp, i32, i32], ctypes.c_double),
        "LXSLines": ([dp, dp, i32, ctypes.c_double, ctypes.c_double, ctypes.POINTER(PeakStruct), i32], i32),
        "LXSNonlinearity": ([dp, i32, dp, dp, i32], i32),
        "LXSBlackbody": ([ctypes.c_double, dp, dp, i32], i32),
        "LXSInterpolate": ([dp, dp, i32, dp, dp, i32], i32),
        "LXSResponse": ([dp, dp, dp, i32], i32),
        "LXSApplyResponse": ([dp, dp, dp, i32], i32),
        "LXSConvertAxis": ([i32, dp, ctypes.c_double, dp, i32], i32),
        "LXSGrid": ([ctypes.c_double, ctypes.c_double, ctypes.c_double, dp, i32], i32),
        "LXSResample": ([dp, dp, i32, ctypes.c_double, ctypes.c_double, ctypes.c_double, dp, i32], i32),
        "LXSBands": ([dp, dp, i32, ctypes.POINTER(BandStruct), i32, dp, dp], i32),
        "LXStatusText": ([i32], ctypes.c_char_p),
    }
    return {symbol: _bind(lib, symbol, argtypes, restype) for symbol, (argtypes, restype) in table.items()}


class PortInfoStruct(ctypes.Structure):
    """One port of LXPortsList: three zero-terminated texts."""

    _fields_ = [("portName", ctypes.c_char * 256), ("description", ctypes.c_char * 256),
                ("hardwareId", ctypes.c_char * 256)]


class PortsApi:
    """The port listing's exports, under their own names."""

    def __init__(self, lib):
        self.lib = lib
        self.LXPortsList = _bind(lib, "LXPortsList", [ctypes.POINTER(PortInfoStruct), ctypes.c_int32], ctypes.c_int32)
        self.LXPortsGetVersion = _bind(lib, "LXPortsGetVersion", [], ctypes.c_int32)
        self.LXPortsGetLastError = _bind(lib, "LXPortsGetLastError", [], ctypes.c_int32)
        self.LXStatusText = _bind(lib, "LXStatusText", [ctypes.c_int32], ctypes.c_char_p)


MAX_PIXELS = 2048  # LXSTATION_MAX_PIXELS
MAX_PEAKS = 16  # LXSTATION_MAX_PEAKS
TEXT_ROOM = 512  # LXSTATION_TEXT


class StationInfoStruct(ctypes.Structure):
    """LXStationInfo: what the open sensor is."""

    _fields_ = [("model", ctypes.c_int32), ("pixels", ctypes.c_int32), ("fullScale", ctypes.c_int32),
                ("reserved", ctypes.c_int32), ("coefficients", ctypes.c_double * 4), ("name", ctypes.c_char * 100),
                ("serialNumber", ctypes.c_char * 100), ("port", ctypes.c_char * 256)]


class StationRangeStruct(ctypes.Structure):
    _fields_ = [("min", ctypes.c_int32), ("max", ctypes.c_int32), ("initial", ctypes.c_int32)]


class StationLimitsStruct(ctypes.Structure):
    _fields_ = [("exposure", StationRangeStruct), ("average", StationRangeStruct), ("boxcar", StationRangeStruct)]


class StationPeakStruct(ctypes.Structure):
    _fields_ = [(name, ctypes.c_double) for name in ("pixel", "wavelength", "height", "fwhm")]


class StationSpectrumStruct(ctypes.Structure):
    """LXStationSpectrum: one spectrum with fixed-size arrays."""

    _fields_ = [(name, ctypes.c_int32) for name in ("index", "pixels", "scans", "saturatedScans", "saturatedPixels",
                                                    "ruledPixels", "attempts", "peakCount")] + [
        ("utcMs", ctypes.c_int64), ("monotonicMs", ctypes.c_int64),
        ("raw", ctypes.c_uint16 * MAX_PIXELS), ("counts", ctypes.c_double * MAX_PIXELS),
        ("values", ctypes.c_double * MAX_PIXELS), ("wavelengths", ctypes.c_double * MAX_PIXELS),
        ("peaks", StationPeakStruct * MAX_PEAKS)]


class StationApi:
    """The acquisition layer's exports, under their own names."""

    def __init__(self, lib):
        self.lib = lib
        h = ctypes.c_void_p
        i32 = ctypes.c_int32
        text = ctypes.c_char_p
        table = {
            "LXStationCreate": ([], h),
            "LXStationDestroy": ([h], None),
            "LXStationOpen": ([h, text, i32, i32], i32),
            "LXStationOpenSerialNumber": ([h, text, i32, i32], i32),
            "LXStationOpenEmulator": ([h, i32], i32),
            "LXStationOpenEmulatorWith": ([h, text], i32),
            "LXStationClose": ([h], None),
            "LXStationGetInfo": ([h, ctypes.POINTER(StationInfoStruct)], i32),
            "LXStationGetWavelengths": ([h, ctypes.POINTER(ctypes.c_double), i32], i32),
            "LXStationGetLimits": ([i32, ctypes.POINTER(StationLimitsStruct)], i32),
            "LXStationSetExposure": ([h, i32], i32),
            "LXStationSetAverage": ([h, i32], i32),
            "LXStationSetBoxcar": ([h, i32], i32),
            "LXStationSetMode": ([h, i32], i32),
            "LXStationSetRetries": ([h, i32], i32),
            "LXStationSetReconnect": ([h, i32, i32], i32),
            "LXStationTakeDark": ([h], i32),
            "LXStationLoadDark": ([h, text], i32),
            "LXStationSaveDark": ([h, text], i32),
            "LXStationClearDark": ([h], i32),
            "LXStationTakeReference": ([h], i32),
            "LXStationLoadReference": ([h, text], i32),
            "LXStationSaveReference": ([h, text], i32),
            "LXStationClearReference": ([h], i32),
            "LXStationAcquire": ([h, ctypes.POINTER(StationSpectrumStruct)], i32),
            "LXStationSearchExposure": ([h, i32, ctypes.POINTER(i32)], i32),
            "LXStationSetShutter": ([h, i32], i32),
            "LXStationCancel": ([h], i32),
            "LXStationSaveCalibration": ([h, text], i32),
            "LXStationWriteCalibration": ([h, text, i32], i32),
            "LXStationLastError": ([h, ctypes.c_char_p, i32], i32),
            "LXStationStatusText": ([i32], ctypes.c_char_p),
            "LXStationGetVersion": ([], i32),
        }
        for symbol, (argtypes, restype) in table.items():
            setattr(self, symbol, _bind(lib, symbol, argtypes, restype))


# How each library's exports are bound.
_APIS = {SPECTRA_LIBRARY: SpectraApi, PORTS_LIBRARY: PortsApi, STATION_LIBRARY: StationApi}
_loaded = {}
_loaded_lock = threading.Lock()


def _file_name(library, system=os.name):
    """The library's file: lxstation.dll on Windows (no "lib" prefix,
    as the Windows build names it), liblxstation.so elsewhere."""
    return f"{library}.dll" if system == "nt" else f"lib{library}.so"


def candidates(library, lib_dir=None):
    """The places searched for `library`, in order, as (origin, path) pairs;
    path None stands for the system's loader path."""
    places = []
    if lib_dir is not None:
        given = Path(lib_dir)
        places.append(("argument", given if given.suffix in (".so", ".dll") or given.is_file()
                       else given / _file_name(library)))
    env = os.environ.get(ENV_LIB_DIR)
    if env:
        places.append((ENV_LIB_DIR, Path(env) / _file_name(library)))
    if (_SOURCE_TREE / "CMakeLists.txt").is_file():
        places.append(("source tree", _REPO_LIB_DIR / _file_name(library)))
    seen = set()
    for prefix in _PREFIXES:
        lib = Path(prefix) / "lib"
        if lib not in seen:
            seen.add(lib)
            places.append(("installed prefix", lib / _file_name(library)))
    places.append(("loader path", None))
    return places


def _open(library, lib_dir):
    tried = []
    for origin, path in candidates(library, lib_dir):
        if path is None:
            name = ctypes.util.find_library(library) or _file_name(library)
            try:
                return ctypes.CDLL(name)
            except OSError as exc:
                tried.append(f"{name} on the loader path ({exc})")
                continue
        if path.is_file():
            try:
                return ctypes.CDLL(str(path))
            except OSError as exc:
                raise LibraryNotFoundError(f"cannot load {path} (from {origin}): {exc}") from exc
        if origin == "argument":
            raise LibraryNotFoundError(f"{path}: no such library file")
        tried.append(f"{path} ({origin})")
    raise LibraryNotFoundError(
        f"library {_file_name(library)} not found; looked in: " + "; ".join(tried)
        + f". Build it (cmake --build build), install it (cmake --install build), or set {ENV_LIB_DIR}."
    )


def load(library, lib_dir=None):
    """The Api of `library`, loading it once per place it was found."""
    with _loaded_lock:
        key = (library, None if lib_dir is None else str(lib_dir), os.environ.get(ENV_LIB_DIR))
        api = _loaded.get(key)
        if api is None:
            lib = _open(library, lib_dir)
            api = _APIS[library](lib)
            _loaded[key] = api
        return api


def version(lib_dir=None):
    """The libraries' version as "major.minor.patch", from the port
    listing's LXPortsGetVersion (every library of a build reports the same)."""
    number = load(PORTS_LIBRARY, lib_dir).LXPortsGetVersion()
    return f"{number >> 16}.{number >> 8 & 0xFF}.{number & 0xFF}"
