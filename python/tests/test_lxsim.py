"""The sensor classes and the serial port against lxsim on a pseudo-terminal."""

import os
import struct
import tempfile
import termios
import time
import unittest

import support
from support import Timer, check_spectrum, open_sensor, start_lxsim

from lxsensors import (DISCARD, InitError, LineGoneError, LX5Sensor, LX9Sensor, PortBusyError, PortError,
                       PortNotFoundError, SerialPort)


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


@unittest.skipIf(support.LXSIM is None, "lxsim not built (set LXSIM)")
class LxsimSensorTest(unittest.TestCase):
    MODELS = [
        # sensor class, lxsim arguments, name, serial, pixels
        (LX5Sensor, ["--model", "lx5", "--pixels", "300", "--name", "Bench", "--serial", "7"], "Bench", "7", 300),
        (LX9Sensor, ["--model", "lx9"], "LX9A", "0042", 2048),
    ]

    def test_record_spectra_and_exposure_search(self):
        for cls, args, name, serial, pixels in self.MODELS:
            with self.subTest(cls.MODEL):
                sim = start_lxsim(self, *args[2:], model=args[1])
                sensor = open_sensor(self, cls, sim.link)
                info = sensor.info
                self.assertEqual((info.name, info.serial, info.pixels, info.max_value), (name, serial, pixels, 65535))
                self.assertEqual(len(sensor.wavelengths()), pixels)
                for exposure in (40, 60):
                    check_spectrum(self, sensor.spectrum(exposure), pixels, exposure)
                exposure = sensor.auto_exposure(80)
                self.assertTrue(0.95 * 52428 <= 800 + 208 * exposure <= 52428 * 1.01, exposure)

    def test_lx5_calibration_round_trip_and_shutter(self):
        sim = start_lxsim(self)
        sensor = open_sensor(self, LX5Sensor, sim.link)
        self.assertEqual(sensor.info.coefficients, tuple(f32(c) for c in (1.5e-9, -1.1e-4, 1.345, 338.6)))
        sensor.write_calibration([0.0, 1e-5, 0.9, 400.25])
        self.assertEqual(sensor.refresh().coefficients, (0.0, f32(1e-5), f32(0.9), 400.25))
        sensor.shutter(0)
        sensor.shutter(1)
        check_spectrum(self, sensor.spectrum(30), 512, 30)

    def test_the_port_is_released_on_close_and_on_a_failed_opening(self):
        sim = start_lxsim(self)
        with LX5Sensor.open(sim.link, diagnostics=DISCARD):
            with self.assertRaises(PortBusyError):
                LX5Sensor.open(sim.link, diagnostics=DISCARD)
        # The wrong model: the LX9 library gets no answer it understands.
        with Timer() as t, self.assertRaises(InitError):
            LX9Sensor.open(sim.link, diagnostics=DISCARD)
        self.assertLess(t.seconds, 6)
        with LX5Sensor.open(sim.link, diagnostics=DISCARD) as sensor:
            self.assertEqual(sensor.info.name, "LX5")

    def test_emulator_that_stops_while_in_use(self):
        sim = start_lxsim(self, model="lx9")
        sensor = open_sensor(self, LX9Sensor, sim.link)
        sim.stop()
        with Timer() as t, self.assertRaises(LineGoneError) as caught:
            sensor.spectrum(20)
        self.assertRegex(str(caught.exception), "read failed|hung up|write failed")
        self.assertLess(t.seconds, 3)


class SerialPortTest(unittest.TestCase):
    def test_ports_that_cannot_be_opened(self):
        with tempfile.NamedTemporaryFile() as plain:
            cases = [
                ("/dev/lxsensors-no-such-port", PortNotFoundError, "no such port"),
                ("lxsensors-no-such-port", PortNotFoundError, "/dev/lxsensors-no-such-port"),
                (plain.name, PortError, "not a serial port"),
            ]
            for path, error, message in cases:
                with self.subTest(path), self.assertRaisesRegex(error, message):
                    SerialPort(path)

    def test_unsupported_rate(self):
        with self.assertRaisesRegex(ValueError, "12345"):
            SerialPort("/dev/null", baud=12345)

    def pty(self):
        """A pseudo-terminal pair of our own: (master fd, slave path)."""
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        return master, os.ttyname(slave)

    def test_line_is_raw_and_bytes_pass_unaltered(self):
        master, path = self.pty()
        with SerialPort(path) as port:
            iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(port.fileno())
            self.assertEqual(lflag & (termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN), 0)
            self.assertEqual(iflag & (termios.ICRNL | termios.IXON | termios.ISTRIP), 0)
            self.assertEqual(oflag & termios.OPOST, 0)
            self.assertEqual(cflag & (termios.CSIZE | termios.PARENB | termios.CSTOPB), termios.CS8)
            self.assertEqual((ispeed, ospeed), (termios.B921600, termios.B921600))
            # CR, LF, XON, XOFF, ^C and ^D both ways, nothing translated or echoed.
            special = b"\r\n\x11\x13\x03\x04\xff\x00"
            self.assertEqual(port.write(special), len(special))
            self.assertEqual(os.read(master, 64), special)
            os.write(master, special)
            received = b""
            deadline = time.monotonic() + 2
            while len(received) < len(special) and time.monotonic() < deadline:
                received += port.read(3)  # the drivers read in small pieces
            self.assertEqual(received, special)
            # Nothing waiting: read comes back promptly, empty.
            with Timer() as t:
                self.assertEqual(port.read(64), b"")
            self.assertLess(t.seconds, 0.05)

    def test_exclusive_until_closed(self):
        _, path = self.pty()
        first = SerialPort(path)
        with self.assertRaisesRegex(PortBusyError, "in use"):
            SerialPort(path)
        first.close()
        SerialPort(path).close()

    def test_unread_input_is_discarded(self):
        master, path = self.pty()
        with SerialPort(path) as port:
            os.write(master, b"stale")
            time.sleep(0.01)
            self.assertEqual(port.read(2), b"st")
            port.discard_input()
            os.write(master, b"new")
            self.assertEqual(port.read(64, wait=1.0), b"new")

if __name__ == "__main__":
    unittest.main()
