"""In-process emulated sensors, for tests and demos without a serial line.

An emulated device has the same `write` / `read` / `discard_input` methods as
SerialPort, so a sensor can be opened on it directly:

    with LX5Sensor.open(EmulatedLX5(seed=3)) as sensor:
        sensor.spectrum(50)

The devices speak the real protocols byte for byte (the LX5 frames and the
LX9 Modbus RTU registers), so everything between the Python class and the
wire runs as it does on hardware. Replies are ready at once, except that a
spectrum takes its exposure in milliseconds when `realtime` is true.

Two switches make a device misbehave: `silent` (it answers nothing) and
`corrupt` (every reply carries a wrong checksum).
"""

import math
import random
import struct
import threading
import time

# How long `read` waits for a first byte, as SerialPort does.
READ_WAIT_S = 0.003


class SyntheticSpectrum:
    """A few Gaussian emission lines over a dark offset, with shot and read
    noise; the line signal grows with the exposure and clips at 65535."""

    DARK_COUNTS = 800.0
    # Counts per millisecond at the brightest line's centre: about 52000
    # above the dark offset at 250 ms.
    PEAK_RATE_PER_MS = 208.0
    READ_NOISE = 4.0
    # (position as a fraction of the detector, intensity relative to the brightest)
    LINES = ((0.18, 0.55), (0.39, 1.0), (0.47, 0.35), (0.66, 0.80), (0.83, 0.25))

    def __init__(self, pixels, seed):
        self.pixels = max(int(pixels), 0)
        self._random = random.Random(seed)
        sigma = max(1.0, 1.8 * self.pixels / 512.0)
        self.profile = [0.0] * self.pixels
        for position, intensity in self.LINES:
            centre = round(position * self.pixels)
            for i in range(self.pixels):
                d = (i - centre) / sigma
                if abs(d) < 8.0:
                    self.profile[i] += intensity * math.exp(-0.5 * d * d)

    def brightest_pixel(self):
        return max(range(self.pixels), key=self.profile.__getitem__)

    def expected(self, index, exposure_ms):
        return self.DARK_COUNTS + self.PEAK_RATE_PER_MS * max(exposure_ms, 0) * self.profile[index]

    def acquire(self, exposure_ms):
        gauss = self._random.gauss
        rate = self.PEAK_RATE_PER_MS * max(exposure_ms, 0)
        noise2 = self.READ_NOISE * self.READ_NOISE
        samples = []
        for p in self.profile:
            signal = rate * p
            value = round(self.DARK_COUNTS + signal + math.sqrt(signal + noise2) * gauss())
            samples.append(0 if value < 0 else 65535 if value > 65535 else value)
        return samples


class EmulatedDevice:
    """What both emulated sensors share: the request buffer, replies that
    become readable at a given time, and the fault switches."""

    model = "?"

    def __init__(self, realtime=True):
        self.realtime = realtime
        self.silent = False
        self.corrupt = False
        self.log = []  # one line per request understood
        self._lock = threading.Lock()
        self._received = bytearray()
        self._arrived = bytearray()
        self._pending = []  # [ready time, bytes], in the order they go out
        self.closed = False

    @property
    def name(self):
        return f"emulated {self.model}"

    # The transport side, as SerialPort offers it.

    def write(self, data):
        data = bytes(data)
        with self._lock:
            self._received += data
            now = time.monotonic()
            for reply, delay_ms in self._answer_held():
                if self.silent:
                    continue
                if self.corrupt:
                    reply = self._spoil(reply)
                ready = now + (delay_ms / 1000.0 if self.realtime else 0.0)
                if self._pending:
                    ready = max(ready, self._pending[-1][0])
                self._pending.append([ready, reply])
        return len(data)

    def _release(self, now):
        while self._pending and self._pending[0][0] <= now:
            self._arrived += self._pending.pop(0)[1]

    def read(self, capacity, wait=READ_WAIT_S):
        with self._lock:
            now = time.monotonic()
            self._release(now)
            if not self._arrived:
                if not self._pending:
                    pause = wait
                else:
                    pause = min(wait, max(self._pending[0][0] - now, 0.0))
                self._lock.release()
                try:
                    time.sleep(pause)
                finally:
                    self._lock.acquire()
                self._release(time.monotonic())
            data = bytes(self._arrived[:capacity])
            del self._arrived[:capacity]
            return data

    def discard_input(self):
        with self._lock:
            self._release(time.monotonic())
            self._arrived.clear()

    def close(self):
        self.closed = True

    # The device side.

    def _answer_held(self):
        """Takes whole requests from the received bytes; yields (reply, delay in ms)."""
        raise NotImplementedError

    def _spoil(self, reply):
        raise NotImplementedError


def crc16_kermit(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


def crc16_modbus(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def lx5_frame(command, payload):
    """55 AA, command, payload length (big-endian), payload, CRC high byte first."""
    payload = bytes(payload)
    return struct.pack(">BBBH", 0x55, 0xAA, command, len(payload)) + payload + struct.pack(">H", crc16_kermit(payload))


def modbus_frame(body):
    """`body` with its CRC appended, low byte first."""
    body = bytes(body)
    return body + struct.pack("<H", crc16_modbus(body))


class EmulatedLX5(EmulatedDevice):
    """The LX5 sensor: framed commands, big-endian numbers, spectra low byte first."""

    model = "LX5"

    GET_IDENTITY = 0x50
    SET_EXPOSURE = 0x51
    SHUTTER_MODE0 = 0x55
    SHUTTER_MODE1 = 0x56
    GET_BAND_NUMBER = 0x57
    SET_COEFFICIENTS = 0x58
    GET_COEFFICIENTS = 0x59
    GET_SPECTRUM = 0x61
    # The device's receive buffer holds a frame of 1000 bytes.
    MAX_REQUEST_PAYLOAD = 993

    def __init__(self, name="LX5", serial="00012345", pixels=512,
                 coefficients=(1.5e-9, -1.1e-4, 1.345, 338.6), seed=1, realtime=True):
        super().__init__(realtime)
        self.identity = name + ("-" + serial if serial else "")
        self.pixels = pixels
        self.coefficients = tuple(float(c) for c in coefficients)
        self.exposure = 100
        self.shutter_commands = []
        self.spectrum_model = SyntheticSpectrum(pixels, seed)

    def _answer_held(self):
        held = self._received
        while True:
            start = held.find(b"\x55\xaa")
            if start < 0:
                # A lone 0x55 at the end may begin a frame.
                del held[:len(held) - 1 if held.endswith(b"\x55") else len(held)]
                return
            del held[:start]
            if len(held) < 5:
                return
            command = held[2]
            length = held[3] << 8 | held[4]
            if length > self.MAX_REQUEST_PAYLOAD:
                del held[:2]
                continue
            if len(held) < length + 7:
                return
            payload = bytes(held[5:5 + length])
            crc = held[5 + length] << 8 | held[6 + length]
            if crc != crc16_kermit(payload):
                del held[:2]
                continue
            del held[:length + 7]
            answer = self._answer(command, payload)
            if answer is not None:
                yield answer

    def _answer(self, command, payload):
        ack = b"\x00"
        if command == self.GET_IDENTITY:
            self.log.append("get identity")
            return lx5_frame(command, self.identity.encode("latin-1")), 0
        if command == self.GET_BAND_NUMBER:
            self.log.append("get pixel count")
            return lx5_frame(command, struct.pack(">i", self.pixels)), 0
        if command == self.GET_COEFFICIENTS:
            self.log.append("get coefficients")
            return lx5_frame(command, struct.pack(">4d", *self.coefficients)), 0
        if command == self.SET_COEFFICIENTS:
            if len(payload) >= 32:
                self.coefficients = struct.unpack(">4d", payload[:32])
                self.log.append("set coefficients")
            return lx5_frame(command, ack), 0
        if command == self.SET_EXPOSURE:
            if len(payload) == 4:
                (self.exposure,) = struct.unpack(">i", payload)
                self.log.append(f"set exposure {self.exposure}")
            return lx5_frame(command, ack), 0
        if command in (self.SHUTTER_MODE0, self.SHUTTER_MODE1):
            mode = command - self.SHUTTER_MODE0
            self.shutter_commands.append(mode)
            self.log.append(f"shutter mode {mode}")
            return lx5_frame(command, ack), 0
        if command == self.GET_SPECTRUM:
            self.log.append(f"get spectrum at exposure {self.exposure}")
            samples = self.spectrum_model.acquire(self.exposure)
            return lx5_frame(command, struct.pack(f"<{len(samples)}H", *samples)), max(self.exposure, 0)
        self.log.append(f"unknown command 0x{command:02x}")
        return None

    def _spoil(self, reply):
        crc = (reply[-2] << 8 | reply[-1]) ^ 0x0001
        if crc == 0xEEEE:  # the checksum waiver would accept it
            crc ^= 0x0003
        return reply[:-2] + struct.pack(">H", crc)


class EmulatedLX9(EmulatedDevice):
    """The LX9 sensor: Modbus RTU slave 1 with a handful of holding registers."""

    model = "LX9"

    SLAVE = 0x01
    READ = 0x03
    WRITE = 0x06
    REG_COEFFICIENTS = 0x0020
    REG_SERIAL = 0x0040
    REG_NAME = 0x0050
    REG_EXPOSURE = 0x0006
    REG_INIT_DONE = 0x0007
    REG_SPECTRUM = 0x0100
    PIXELS = 2048

    def __init__(self, name="LX9A", serial="0042",
                 coefficients=(2.0 ** -33, -(2.0 ** -18), 0.328125, 339.625), seed=1, realtime=True):
        super().__init__(realtime)
        # Both texts travel as exactly 4 bytes: cut, or padded with zero bytes.
        self.name_text = name.encode("latin-1")[:4].ljust(4, b"\x00")
        self.serial_text = serial.encode("latin-1")[:4].ljust(4, b"\x00")
        self.coefficients = tuple(struct.unpack("<f", struct.pack("<f", c))[0] for c in coefficients)
        self.exposure = 100
        self.init_done = False
        self.spectrum_model = SyntheticSpectrum(self.PIXELS, seed)

    def _answer_held(self):
        held = self._received
        while len(held) >= 8:
            request = bytes(held[:8])
            if struct.unpack("<H", request[6:])[0] != crc16_modbus(request[:6]):
                del held[:1]  # cannot begin a request
                continue
            del held[:8]
            if request[0] != self.SLAVE:
                continue
            function, register, word = struct.unpack(">xBHH", request[:6])
            if function == self.READ:
                yield self._read(register, word)
            elif function == self.WRITE:
                yield self._write(request, register, word)
            else:
                yield self._exception(function, 0x01), 0

    def _exception(self, function, code):
        self.log.append(f"exception 0x{code:02x} for function {function}")
        return modbus_frame([self.SLAVE, function | 0x80, code])

    def _read(self, register, count):
        if register in (self.REG_SERIAL, self.REG_NAME) and count == 0:
            self.log.append("read serial number" if register == self.REG_SERIAL else "read name")
            data = self.serial_text if register == self.REG_SERIAL else self.name_text
        elif register == self.REG_COEFFICIENTS and count == 8:
            self.log.append("read coefficients")
            data = b""
            for c in self.coefficients:
                (bits,) = struct.unpack("<I", struct.pack("<f", c))
                data += struct.pack(">HH", bits & 0xFFFF, bits >> 16)  # low-order register first
        elif register == self.REG_SPECTRUM and count == 0x1000:
            self.log.append(f"read spectrum at exposure {self.exposure}")
            samples = self.spectrum_model.acquire(self.exposure)
            block = struct.pack(">BBH", self.SLAVE, self.READ, 2 * len(samples))
            return modbus_frame(block + struct.pack(f">{len(samples)}H", *samples)), self.exposure
        else:
            return self._exception(self.READ, 0x02 if register not in (
                self.REG_SERIAL, self.REG_NAME, self.REG_COEFFICIENTS, self.REG_SPECTRUM) else 0x03), 0
        return modbus_frame(bytes([self.SLAVE, self.READ, len(data)]) + data), 0

    def _write(self, request, register, value):
        if register == self.REG_EXPOSURE:
            self.exposure = value
            self.log.append(f"set exposure {value}")
        elif register == self.REG_INIT_DONE and value == 1:
            self.init_done = True
            self.log.append("init done")
        else:
            return self._exception(self.WRITE, 0x02), 0
        return request, 0  # a register write is confirmed by its echo

    def _spoil(self, reply):
        return reply[:-2] + bytes([reply[-2] ^ 0x01, reply[-1]])
