"""Finding and loading the acquisition layer, the processing library and the
port listing, and their C signatures.

The libraries are looked for, in this order: the directory (or file) given
by the caller, the directory in LXSENSORS_LIB_DIR, on Windows the package's
own folder and the bin folder of the folder that holds python/lxsensors (the
layout of the Windows zip and installer: bin/ with the DLLs beside python/
with the package), build/lib (build/bin on Windows, where DLLs go with the
programs) of the source tree when the package is used from its checkout,
the lib directory (bin on Windows) of the Python environment's prefix and,
on Linux, of /usr/local (where `cmake --install` puts them), on a multiarch
Linux (Debian, Ubuntu) the system's library folder of the interpreter's
architecture (/usr/lib/x86_64-linux-gnu, where the distribution's packages
put them, under their SONAME), on Windows the folders of PATH, and finally
the system's loader path. candidates() is the one place that knows this
order and the file names.
"""

import ctypes
import ctypes.util
import os
import sys
import sysconfig
import threading
from pathlib import Path

from .errors import LibraryNotFoundError

ENV_LIB_DIR = "LXSENSORS_LIB_DIR"

SPECTRA_LIBRARY = "lxspectra"
PORTS_LIBRARY = "lxports"
STATION_LIBRARY = "lxstation"

# The libraries' ABI: the version in their SONAME (liblxstation.so.0), the
# major of project() in CMakeLists.txt. The C signatures below are this
# ABI's. A distribution's runtime packages hold the libraries under this name
# alone; the unversioned liblxstation.so belongs to the development files.
ABI = 0

_PACKAGE_DIR = Path(__file__).resolve().parent
_SOURCE_TREE = _PACKAGE_DIR.parent.parent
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
MAX_BANDS = 64  # LXSTATION_MAX_BANDS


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


class StationSpectrumFileStruct(ctypes.Structure):
    """LXStationSpectrumFile: a spectrum file's values and its header's
    identity."""

    _fields_ = [(name, ctypes.c_int32) for name in ("model", "pixels", "exposure", "scans")] + [
        ("name", ctypes.c_char * 100), ("serialNumber", ctypes.c_char * 100), ("exposureUnit", ctypes.c_char * 32),
        ("wavelengths", ctypes.c_double * MAX_PIXELS), ("values", ctypes.c_double * MAX_PIXELS)]


class StationBandStruct(ctypes.Structure):
    """LXStationBand: a band's ends on the output axis, integral or mean."""

    _fields_ = [("start", ctypes.c_double), ("stop", ctypes.c_double), ("mean", ctypes.c_int32),
                ("reserved", ctypes.c_int32)]


MAX_LAMP_LINES = 64


class StationLampLineStruct(ctypes.Structure):
    """LXStationLampLine: a listed line matched to a peak."""

    _fields_ = [(name, ctypes.c_double) for name in ("listedNm", "pixel", "fittedNm", "residualNm", "height")] + [
        ("used", ctypes.c_int32), ("note", ctypes.c_char * 64)]


class StationLampFitStruct(ctypes.Structure):
    """LXStationLampFit: the calibration from a line lamp."""

    _fields_ = [("accepted", ctypes.c_int32), ("reason", ctypes.c_char * 512),
                ("coefficients", ctypes.c_double * 4), ("previous", ctypes.c_double * 4),
                ("rmsNm", ctypes.c_double), ("worstNm", ctypes.c_double)] + [
        (name, ctypes.c_int32) for name in ("peaks", "listed", "used", "lineCount")] + [
        ("lines", StationLampLineStruct * MAX_LAMP_LINES)]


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
            "LXStationSetOpenWait": ([h, i32], i32),
            "LXStationTakeDark": ([h], i32),
            "LXStationLoadDark": ([h, text], i32),
            "LXStationSaveDark": ([h, text], i32),
            "LXStationClearDark": ([h], i32),
            "LXStationTakeReference": ([h], i32),
            "LXStationLoadReference": ([h, text], i32),
            "LXStationSaveReference": ([h, text], i32),
            "LXStationClearReference": ([h], i32),
            "LXStationReadSpectrumFile": ([h, text, ctypes.POINTER(StationSpectrumFileStruct)], i32),
            "LXStationAcquire": ([h, ctypes.POINTER(StationSpectrumStruct)], i32),
            "LXStationSearchExposure": ([h, i32, ctypes.POINTER(i32)], i32),
            "LXStationSetShutter": ([h, i32], i32),
            "LXStationCancel": ([h], i32),
            "LXStationSaveCalibration": ([h, text], i32),
            "LXStationWriteCalibration": ([h, text, i32], i32),
            "LXStationLampCalibrate": ([h, text, ctypes.c_double, ctypes.c_double, ctypes.c_double, text,
                                        ctypes.POINTER(StationLampFitStruct)], i32),
            "LXStationLastError": ([h, ctypes.c_char_p, i32], i32),
            "LXStationStatusText": ([i32], ctypes.c_char_p),
            "LXStationGetVersion": ([], i32),
            "LXStationSetAxis": ([h, i32, ctypes.c_double], i32),
            "LXStationSetGrid": ([h, ctypes.c_double, ctypes.c_double, ctypes.c_double], i32),
            "LXStationSetBands": ([h, ctypes.POINTER(StationBandStruct), i32], i32),
            "LXStationPresent": ([h, ctypes.POINTER(StationSpectrumStruct), ctypes.POINTER(ctypes.c_double),
                                  ctypes.POINTER(ctypes.c_double), i32], i32),
            "LXStationGetBandValues": ([h, ctypes.POINTER(StationSpectrumStruct), ctypes.POINTER(ctypes.c_double),
                                        i32], i32),
            "LXStationLoadNonlinearity": ([h, text], i32),
            "LXStationLoadResponse": ([h, text], i32),
            "LXStationSaveResponse": ([h, text, ctypes.c_double, text], i32),
            "LXStationWriteSpectrumFile": ([h, i32, text, ctypes.POINTER(ctypes.c_double), i32, ctypes.c_int64], i32),
            "LXStationHdf5Open": ([h, text], i32),
            "LXStationHdf5Append": ([h, ctypes.POINTER(ctypes.c_double), i32, ctypes.c_int64], i32),
            "LXStationHdf5Gap": ([h, ctypes.c_int64, text], i32),
            "LXStationHdf5Close": ([h], i32),
            "LXStationSetSeriesHdf5": ([h, text], i32),
        }
        for symbol, (argtypes, restype) in table.items():
            setattr(self, symbol, _bind(lib, symbol, argtypes, restype))


# How each library's exports are bound.
_APIS = {SPECTRA_LIBRARY: SpectraApi, PORTS_LIBRARY: PortsApi, STATION_LIBRARY: StationApi}
_loaded = {}
_loaded_lock = threading.Lock()


def _system():
    """The platform whose file names and places apply: "nt" on Windows. The
    one place that asks, so that tests can take Windows' rules on Linux."""
    return os.name


def file_name(library, system=None):
    """The library's file: lxstation.dll on Windows (no "lib" prefix, as the
    Windows build names it), liblxstation.so elsewhere."""
    return f"{library}.dll" if (system or _system()) == "nt" else f"lib{library}.so"


def _multiarch_dir():
    """The system's library folder for this interpreter's architecture on a
    multiarch system (/usr/lib/x86_64-linux-gnu on Debian and Ubuntu); None
    where the interpreter names no architecture."""
    triplet = sysconfig.get_config_var("MULTIARCH") or getattr(sys.implementation, "_multiarch", None)
    return Path("/usr/lib") / triplet if triplet else None


def candidates(library, lib_dir=None):
    """The places searched for `library`, in order, as (origin, path) pairs;
    path None stands for the system's loader path.

    On Windows the package's own folder (where the DLLs may be put beside
    it), the install folder's bin (the package in python/ of the unpacked zip
    or the installed folder) and every folder of PATH come too: since Python 3.8 the loader's
    search of a bare name no longer looks in PATH."""
    system = _system()
    windows = system == "nt"
    name = file_name(library, system)
    places = []
    if lib_dir is not None:
        given = Path(lib_dir)
        places.append(("argument", given if given.suffix in (".so", ".dll") or given.is_file() else given / name))
    env = os.environ.get(ENV_LIB_DIR)
    if env:
        places.append((ENV_LIB_DIR, Path(env) / name))
    if windows:
        places.append(("beside the package", _PACKAGE_DIR / name))
        # The zip and the installer put the package in python/ and the DLLs
        # in bin/ of the same folder.
        places.append(("install folder", _PACKAGE_DIR.parent.parent / "bin" / name))
    if (_SOURCE_TREE / "CMakeLists.txt").is_file():
        # DLLs go with the programs on Windows.
        places.append(("source tree", _SOURCE_TREE / "build" / ("bin" if windows else "lib") / name))
    seen = set()
    for prefix in _PREFIXES if not windows else _PREFIXES[:2]:
        lib = Path(prefix) / ("bin" if windows else "lib")
        if lib not in seen:
            seen.add(lib)
            places.append(("installed prefix", lib / name))
    system_dir = None if windows else _multiarch_dir()
    if system_dir is not None:
        places.append(("system libraries", system_dir / f"{name}.{ABI}"))
    if windows:
        for folder in os.environ.get("PATH", "").split(";"):
            folder = folder.strip().strip('"')
            if folder and Path(folder) not in seen:
                seen.add(Path(folder))
                places.append(("PATH", Path(folder) / name))
    places.append(("loader path", None))
    return places


# The folders given to os.add_dll_directory, each once; kept, since closing
# one (or losing it, on some versions) takes the folder away again.
_dll_directories = {}


def _allow_dependencies(folder):
    """On Windows with Python 3.8 or later, lets the DLLs beside a library
    found in `folder` be found when it loads them (the loader no longer
    looks in PATH for them). Does nothing elsewhere."""
    add = getattr(os, "add_dll_directory", None)
    if add is None or _system() != "nt":
        return
    key = str(folder)
    if key not in _dll_directories:
        _dll_directories[key] = add(key)


def _open(library, lib_dir):
    tried = []
    for origin, path in candidates(library, lib_dir):
        if path is None:
            name = ctypes.util.find_library(library) or file_name(library)
            try:
                return ctypes.CDLL(name)
            except OSError as exc:
                tried.append(f"{name} on the loader path ({exc})")
                continue
        if path.is_file():
            try:
                _allow_dependencies(path.parent.resolve())
                return ctypes.CDLL(str(path))
            except OSError as exc:
                raise LibraryNotFoundError(f"cannot load {path} (from {origin}): {exc}") from exc
        if origin == "argument":
            raise LibraryNotFoundError(f"{path}: no such library file")
        tried.append(f"{path} ({origin})")
    raise LibraryNotFoundError(
        f"library {file_name(library)} not found; looked in: " + "; ".join(tried)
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
