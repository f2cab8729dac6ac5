"""The machine's serial ports, from the lxports library: the same list that
lxcapture --list prints."""

from dataclasses import dataclass

from . import _native
from .errors import SensorError, Status, status_of


@dataclass(frozen=True)
class PortInfo:
    port: str  # what to open: "/dev/ttyUSB0", "COM3"
    description: str  # the product name, or the driver's; "" when unknown
    hardware_id: str  # "USB VID:PID=0403:6001 SER=A1B2C3", or the bus's id; "" when unknown


def _text(raw):
    return raw.decode("utf-8", "replace")


def list_ports(*, lib_dir=None):
    """The serial ports the system knows, in name order (ttyS2 before
    ttyS10), as PortInfo records. Sends nothing to any port."""
    api = _native.load(_native.PORTS_LIBRARY, lib_dir)
    room = 16
    while True:
        records = (_native.PortInfoStruct * room)()
        found = api.LXPortsList(records, room)
        status = api.LXPortsGetLastError()  # the same thread's listing: ctypes calls on this one
        if status != Status.OK:
            text = api.LXStatusText(status).decode("ascii", "replace")
            raise SensorError(f"the system's list of serial ports could not be read: {text}", status=status_of(status))
        if found <= room:
            return [PortInfo(_text(r.portName), _text(r.description), _text(r.hardwareId)) for r in records[:found]]
        room = found  # more ports than room: ask again with room for all
