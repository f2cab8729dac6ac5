"""A serial port on termios: raw 8N1, non-blocking, held exclusively.

The drivers poll for reply bytes and keep their own deadlines, so `read`
waits only a few milliseconds for the first byte and then returns what has
arrived. Bytes are gathered in a buffer of our own, so that the drivers'
small reads (one, two or ten bytes at a time) cost no system call each.
"""

import errno
import fcntl
import os
import select
import termios
import time

from .errors import PortBusyError, PortError, PortNotFoundError

DEFAULT_BAUD = 921600
# How long `read` waits for a first byte before it reports none.
READ_WAIT_S = 0.003
# How long `write` waits for the line to take more bytes before giving up.
WRITE_TIMEOUT_S = 2.0
_CHUNK = 65536


def resolve_port(name):
    """A bare name ("ttyUSB0") is looked up under /dev."""
    name = os.fspath(name)
    return name if "/" in name else "/dev/" + name


def _raw_8n1(attrs, speed):
    iflag, oflag, cflag, lflag, _, _, cc = attrs
    iflag &= ~(termios.IGNBRK | termios.BRKINT | termios.PARMRK | termios.ISTRIP | termios.INLCR
               | termios.IGNCR | termios.ICRNL | termios.IXON | termios.IXOFF | termios.IXANY)
    oflag &= ~termios.OPOST
    lflag &= ~(termios.ECHO | termios.ECHONL | termios.ICANON | termios.ISIG | termios.IEXTEN)
    cflag &= ~(termios.CSIZE | termios.PARENB | termios.CSTOPB | getattr(termios, "CRTSCTS", 0))
    cflag |= termios.CS8 | termios.CREAD | termios.CLOCAL
    cc = list(cc)
    cc[termios.VMIN] = 0
    cc[termios.VTIME] = 0
    return [iflag, oflag, cflag, lflag, speed, speed, cc]


class SerialPort:
    """An open serial port. Use as a context manager, or call close()."""

    def __init__(self, port, baud=DEFAULT_BAUD):
        self.path = resolve_port(port)
        self.baud = baud
        speed = getattr(termios, f"B{baud}", None)
        if not isinstance(baud, int) or speed is None:
            raise ValueError(f"{baud!r} is not a baud rate this system supports")
        self._fd = -1
        self._held = bytearray()
        try:
            fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK | os.O_CLOEXEC)
        except FileNotFoundError:
            raise PortNotFoundError(errno.ENOENT, "no such port", self.path) from None
        except PermissionError:
            raise PortError(errno.EACCES, "permission denied (is the user in the dialout group?)",
                            self.path) from None
        except OSError as exc:
            if exc.errno == errno.EBUSY:
                raise PortBusyError(exc.errno, "port is in use by another program", self.path) from None
            raise PortError(exc.errno, exc.strerror, self.path) from None
        self._fd = fd
        try:
            # flock keeps out other opens that honour it, in this process too;
            # TIOCEXCL keeps out every other open of the device but root's.
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                raise PortBusyError(errno.EBUSY, "port is in use by another program", self.path) from None
            try:
                attrs = termios.tcgetattr(fd)
            except termios.error:
                raise PortError(errno.ENOTTY, "not a serial port", self.path) from None
            termios.tcsetattr(fd, termios.TCSANOW, _raw_8n1(attrs, speed))
            try:
                fcntl.ioctl(fd, termios.TIOCEXCL)
            except OSError as exc:
                if exc.errno not in (errno.ENOTTY, errno.EINVAL):
                    raise
            termios.tcflush(fd, termios.TCIOFLUSH)
        except PortError:
            self.close()
            raise
        except (OSError, termios.error) as exc:
            self.close()
            raise PortError(errno.EIO, f"cannot set up the port: {exc}", self.path) from None

    @property
    def name(self):
        return self.path

    @property
    def closed(self):
        return self._fd < 0

    def fileno(self):
        return self._fd

    def _check_open(self):
        if self._fd < 0:
            raise PortError(errno.EBADF, "port is closed", self.path)

    def discard_input(self):
        """Drops every byte received and not yet read."""
        self._check_open()
        self._held.clear()
        try:
            termios.tcflush(self._fd, termios.TCIFLUSH)
        except termios.error:
            pass

    def hung_up(self):
        """True when the line is gone (the adapter unplugged, the other end
        of a pseudo-terminal closed): the kernel reports a hang-up or an
        error on it. Never waits."""
        if self._fd < 0:
            return True
        poller = select.poll()
        poller.register(self._fd, select.POLLIN)
        return any(events & (select.POLLHUP | select.POLLERR | select.POLLNVAL) for _, events in poller.poll(0))

    def write(self, data):
        """Writes all of `data`; returns its length."""
        self._check_open()
        view = memoryview(data)
        deadline = time.monotonic() + WRITE_TIMEOUT_S
        while view:
            try:
                n = os.write(self._fd, view)
                view = view[n:]
                continue
            except BlockingIOError:
                pass
            except OSError as exc:
                raise PortError(exc.errno, f"write failed: {exc.strerror}", self.path) from None
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise PortError(errno.ETIMEDOUT, "the line takes no more bytes", self.path)
            select.select([], [self._fd], [], remaining)
        return len(data)

    def _fill(self, wait):
        ready, _, _ = select.select([self._fd], [], [], wait)
        if not ready:
            return
        try:
            chunk = os.read(self._fd, _CHUNK)
        except BlockingIOError:
            return
        except OSError as exc:
            # EIO: the other end of the line is gone (an unplugged adapter,
            # an emulator that stopped).
            raise PortError(exc.errno, f"read failed: {exc.strerror}", self.path) from None
        if not chunk:
            raise PortError(errno.EIO, "the line hung up", self.path)
        self._held += chunk

    def read(self, capacity, wait=READ_WAIT_S):
        """Up to `capacity` bytes that have arrived, waiting at most `wait`
        seconds for the first; b"" when none came."""
        self._check_open()
        if not self._held:
            self._fill(wait)
        elif len(self._held) < capacity:
            self._fill(0)
        data = bytes(self._held[:capacity])
        del self._held[:capacity]
        return data

    def close(self):
        if self._fd < 0:
            return
        fd, self._fd = self._fd, -1
        # The exclusive flag belongs to the tty, not to our descriptor: a
        # pseudo-terminal that outlives us would refuse everyone else.
        for op in (lambda: fcntl.ioctl(fd, termios.TIOCNXCL), lambda: fcntl.flock(fd, fcntl.LOCK_UN)):
            try:
                op()
            except OSError:
                pass
        os.close(fd)
        self._held.clear()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self):
        return f"SerialPort({self.path!r}, baud={self.baud}{', closed' if self.closed else ''})"
