"""Which sensor answers on which port: the same questions, in the same order,
as lxcapture --probe asks them."""

from dataclasses import dataclass

from .ports import list_ports
from .sensor import PROBE_TIMEOUT_S, LX5Sensor, LX9Sensor, open_quietly
from .serial import DEFAULT_BAUD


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

    Each port is opened at `baud` and asked for an LX5 identity, then for an
    LX9 serial number, each with `timeout` seconds to answer. This writes
    those queries to every port asked, whatever is connected to it. Ports
    that another program holds are skipped, never taken; ports that cannot
    be opened are skipped too."""
    names = [p.port for p in list_ports(lib_dir=lib_dir)] if ports is None else list(ports)
    found = []
    for port in names:
        transport = open_quietly(port, baud)
        if transport is None:
            continue
        with transport:
            for cls in (LX5Sensor, LX9Sensor):
                sensor = cls._identify(transport, lib_dir=lib_dir, timeout=timeout)
                if sensor is not None:
                    with sensor:
                        found.append(FoundSensor(port, cls.MODEL, sensor.info.name, sensor.info.serial))
                    break
    return found
