"""Which sensor answers on which port: the acquisition layer's probe, the
same questions in the same order as lxcapture --probe asks them."""

import ctypes
import os
from dataclasses import dataclass

from . import _native
from .errors import Status
from .ports import list_ports
from .sensor import DEFAULT_BAUD, PROBE_TIMEOUT_S, LX5Sensor, LX9Sensor


@dataclass(frozen=True)
class FoundSensor:
    port: str
    model: str  # "LX5" or "LX9"
    name: str
    serial_number: str

    def open(self, **options):
        """The sensor, opened on its port (options as for LX5Sensor.open)."""
        cls = LX5Sensor if self.model == LX5Sensor.MODEL else LX9Sensor
        return cls.open(self.port, serial_number=self.serial_number, **options)


def probe(ports=None, *, baud=DEFAULT_BAUD, timeout=PROBE_TIMEOUT_S, lib_dir=None):
    """The sensors that answer on `ports` (port names or paths; default:
    every port list_ports() finds), as FoundSensor records in port order.

    Each port is opened at `baud` and asked for an LX5, then for an LX9,
    each given the layer's 0.5 s to answer (`timeout` is kept for callers
    of earlier versions; the layer's time applies). This writes those
    queries to every port asked, whatever is connected to it. Ports that
    another program holds are skipped, never taken; ports that cannot be
    opened are skipped too."""
    del timeout
    names = [p.port for p in list_ports(lib_dir=lib_dir)] if ports is None else list(ports)
    api = _native.load(_native.STATION_LIBRARY, lib_dir)
    handle = api.LXStationCreate()
    found = []
    try:
        for port in names:
            if api.LXStationOpen(handle, os.fsencode(port), 0, baud) != Status.OK:
                continue
            info = _native.StationInfoStruct()
            api.LXStationGetInfo(handle, ctypes.byref(info))
            model = LX9Sensor.MODEL if info.model == 9 else LX5Sensor.MODEL
            found.append(FoundSensor(os.fsdecode(port), model, info.name.decode("utf-8", "replace"),
                                     info.serialNumber.decode("utf-8", "replace")))
            api.LXStationClose(handle)
    finally:
        api.LXStationDestroy(handle)
    return found
