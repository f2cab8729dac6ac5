"""The sensor classes against lxsim on a pseudo-terminal, and the ports the
layer refuses to open."""

import os
import struct
import tempfile
import unittest

import support
from support import Timer, check_spectrum, open_sensor, start_lxsim

from lxsensors import (DISCARD, InitError, LineGoneError, LX5Sensor, LX9Sensor, PortBusyError, PortError,
                       PortNotFoundError, Status)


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
        # The 64-bit coefficients as the device sent them.
        self.assertEqual(sensor.info.coefficients, (1.5e-9, -1.1e-4, 1.345, 338.6))
        sensor.write_calibration([0.0, 1e-5, 0.9, 400.25])
        self.assertEqual(sensor.refresh().coefficients, (0.0, 1e-5, 0.9, 400.25))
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
        # Wall clock: a bound for a hang only.
        self.assertLess(t.seconds, 6)
        with LX5Sensor.open(sim.link, diagnostics=DISCARD) as sensor:
            self.assertEqual(sensor.info.name, "LX5")

    def test_emulator_that_stops_while_in_use(self):
        sim = start_lxsim(self, model="lx9")
        sensor = open_sensor(self, LX9Sensor, sim.link)
        sim.stop()
        with Timer() as t, self.assertRaises(LineGoneError) as caught:
            sensor.spectrum(20)
        self.assertRegex(str(caught.exception), "the port failed while (reading from|writing to) ")
        # Wall clock: a bound for a hang only (the error says the port failed rather than fell silent).
        self.assertLess(t.seconds, 3)


class PortOpeningTest(unittest.TestCase):
    """The layer opens the ports: its refusals, raised as the package's
    port errors."""

    def test_ports_that_cannot_be_opened(self):
        controller, device = os.openpty()
        self.addCleanup(os.close, controller)
        self.addCleanup(os.close, device)
        with tempfile.NamedTemporaryFile() as plain:
            cases = [
                ("/dev/lxsensors-no-such-port", PortNotFoundError, Status.PORT_MISSING, "lxsensors-no-such-port"),
                ("lxsensors-no-such-port", PortNotFoundError, Status.PORT_MISSING, "/dev/lxsensors-no-such-port"),
                (plain.name, PortError, Status.PORT_FAILED, plain.name),
            ]
            for path, error, status, message in cases:
                with self.subTest(path), self.assertRaisesRegex(error, message) as caught:
                    LX5Sensor.open(path, diagnostics=DISCARD)
                self.assertIs(caught.exception.status, status)


if __name__ == "__main__":
    unittest.main()
