"""The sensor classes over the in-process emulated devices: the whole driver
library runs, only the serial line is replaced."""

import logging
import os
import struct
import subprocess
import sys
import unittest

import support
from support import Timer, check_spectrum, open_sensor

from lxsensors import (DISCARD, LOG, AcquisitionError, ClosedError, EmulatedLX5, EmulatedLX9, InitError,
                       LibraryNotFoundError, LineGoneError, LX5Sensor, LX9Sensor, SensorError, Status)
from lxsensors import sensor as sensor_module


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


MODELS = [
    # sensor class, device factory, name, serial, pixels
    (LX5Sensor, lambda **kw: EmulatedLX5(name="LXA", serial="77", pixels=300, **kw), "LXA", "77", 300),
    (LX9Sensor, lambda **kw: EmulatedLX9(name="Q9", serial="1234", **kw), "Q9", "1234", 2048),
]




class DeviceRecordTest(unittest.TestCase):
    def test_record_and_wavelengths(self):
        for cls, make, name, serial, pixels in MODELS:
            with self.subTest(cls.MODEL):
                device = make()
                sensor = open_sensor(self, cls, device)
                info = sensor.info
                self.assertEqual((info.name, info.serial, info.pixels, info.max_value), (name, serial, pixels, 65535))
                self.assertEqual(info.coefficients, tuple(f32(c) for c in device.coefficients))
                waves = list(sensor.wavelengths())
                self.assertEqual(len(waves), pixels)
                a0, a1, a2, a3 = info.coefficients
                # Pixels count from 1.
                self.assertAlmostEqual(waves[0], a0 + a1 + a2 + a3, places=9)
                n = pixels
                self.assertAlmostEqual(waves[-1], a0 * n ** 3 + a1 * n ** 2 + a2 * n + a3, places=6)
                self.assertTrue(all(b > a for a, b in zip(waves, waves[1:])))


class AcquisitionTest(unittest.TestCase):
    def test_spectra_at_two_exposures(self):
        for cls, make, _, _, pixels in MODELS:
            with self.subTest(cls.MODEL):
                device = make(realtime=False)
                sensor = open_sensor(self, cls, device)
                for exposure in (50, 120, 50):
                    check_spectrum(self, sensor.spectrum(exposure), pixels, exposure)
                    self.assertEqual(device.exposure, exposure)

    def test_auto_exposure_settles_where_the_peak_fills_the_target(self):
        for cls, make, _, _, pixels in MODELS:
            with self.subTest(cls.MODEL):
                device = make(realtime=False)
                sensor = open_sensor(self, cls, device)
                exposure = sensor.auto_exposure(80)
                # 800 + 208 * t within 95..100 % of 80 % of 65535.
                self.assertTrue(0.95 * 52428 <= 800 + 208 * exposure <= 52428 * 1.01, exposure)
                self.assertEqual(device.exposure, exposure)

    def test_invalid_arguments_are_refused_before_the_device_is_asked(self):
        cases = [
            (LX5Sensor, "spectrum", -1, ValueError),
            (LX5Sensor, "spectrum", 0, ValueError),
            (LX9Sensor, "spectrum", 0, ValueError),
            (LX5Sensor, "spectrum", 2 ** 31, ValueError),
            (LX5Sensor, "spectrum", 1.5, TypeError),
            (LX9Sensor, "spectrum", 65536, ValueError),
            (LX9Sensor, "auto_exposure", 0, ValueError),
            (LX9Sensor, "auto_exposure", 101, ValueError),
            (LX5Sensor, "shutter", 2, ValueError),
            (LX5Sensor, "write_calibration", [1.0, 2.0, 3.0], ValueError),
        ]
        for cls, method, argument, error in cases:
            with self.subTest(cls=cls.MODEL, method=method, argument=argument):
                device = (EmulatedLX5 if cls is LX5Sensor else EmulatedLX9)(realtime=False)
                sensor = open_sensor(self, cls, device)
                asked = len(device.log)
                with self.assertRaises(error):
                    getattr(sensor, method)(argument)
                self.assertEqual(device.log[asked:], [])

    @unittest.skipIf(sensor_module.numpy is None, "numpy is not installed")
    def test_numpy_arrays_when_numpy_is_installed(self):
        import numpy
        sensor = open_sensor(self, LX5Sensor, EmulatedLX5(realtime=False))
        samples = sensor.spectrum(50)
        self.assertIsInstance(samples, numpy.ndarray)
        self.assertEqual(samples.dtype, numpy.uint16)
        check_spectrum(self, samples, 512, 50)
        self.assertEqual(sensor.wavelengths().dtype, numpy.float64)


class LX5CommandsTest(unittest.TestCase):
    def test_calibration_write_reaches_the_device_and_shows_after_refresh(self):
        device = EmulatedLX5(realtime=False)
        sensor = open_sensor(self, LX5Sensor, device)
        before = sensor.info
        sensor.write_calibration([2e-9, -1e-4, 1.25, 350.5])
        self.assertEqual(device.coefficients, (2e-9, -1e-4, 1.25, 350.5))
        self.assertEqual(sensor.info, before)
        self.assertEqual(sensor.refresh().coefficients, tuple(f32(c) for c in (2e-9, -1e-4, 1.25, 350.5)))
        self.assertAlmostEqual(sensor.wavelengths()[0], f32(2e-9) + f32(-1e-4) + 1.25 + 350.5, places=5)

    def test_shutter_modes(self):
        device = EmulatedLX5(realtime=False)
        sensor = open_sensor(self, LX5Sensor, device)
        sensor.shutter(1)
        sensor.shutter(0)
        self.assertEqual(device.shutter_commands, [1, 0])


class FailureTest(unittest.TestCase):
    def test_a_device_that_answers_garbage_fails_the_opening(self):
        for cls, make, *_ in MODELS:
            with self.subTest(cls.MODEL):
                device = make(realtime=False)
                device.corrupt = True
                with Timer() as t, self.assertRaisesRegex(InitError, f"{cls.MODEL} on emulated {cls.MODEL}"):
                    cls.open(device, diagnostics=DISCARD)
                self.assertTrue(device.closed)
                self.assertLess(t.seconds, 2)

    def test_a_silent_device_fails_the_opening_in_bounded_time(self):
        device = EmulatedLX5()
        device.silent = True
        with Timer() as t, self.assertRaises(InitError) as caught:
            LX5Sensor.open(device, diagnostics=DISCARD)
        # Three queries of at most about a second each.
        self.assertLess(t.seconds, 5)
        self.assertIs(caught.exception.status, Status.TIMEOUT)
        self.assertTrue(str(caught.exception).endswith(": no reply within the time limit"), str(caught.exception))

    def test_operations_on_a_device_that_went_bad(self):
        # An LX5 spectrum is retried for ten attempts of two seconds and
        # more, so its failures are left to the LX9 to show.
        cases = [
            (LX5Sensor, lambda s: s.write_calibration([0, 0, 1, 300])),
            (LX9Sensor, lambda s: s.spectrum(30)),
            (LX9Sensor, lambda s: s.auto_exposure(80)),
        ]
        for cls, operation in cases:
            with self.subTest(cls.MODEL):
                device = (EmulatedLX5 if cls is LX5Sensor else EmulatedLX9)(realtime=False)
                sensor = open_sensor(self, cls, device)
                device.corrupt = True
                with self.assertRaises(AcquisitionError):
                    operation(sensor)
                # The sensor stays usable once the device recovers.
                device.corrupt = False
                self.assertEqual(len(sensor.spectrum(30)), sensor.info.pixels)

    def test_a_line_that_fails_is_named_in_the_error(self):
        class VanishingLine(EmulatedLX9):
            def read(self, capacity, wait=0.003):
                if self.vanished:
                    raise OSError(5, "Input/output error")
                return super().read(capacity, wait)

        device = VanishingLine(realtime=False)
        device.vanished = False
        sensor = open_sensor(self, LX9Sensor, device)
        device.vanished = True
        with Timer() as t, self.assertRaisesRegex(LineGoneError, "Input/output error") as caught:
            sensor.spectrum(20)
        self.assertLess(t.seconds, 3)
        self.assertIs(caught.exception.status, Status.LINE_GONE)
        self.assertIsInstance(caught.exception, ConnectionError)

    def test_closed_sensor(self):
        device = EmulatedLX5(realtime=False)
        with LX5Sensor.open(device, diagnostics=DISCARD) as sensor:
            pass
        self.assertTrue(sensor.closed and device.closed)
        sensor.close()  # a second close is harmless
        with self.assertRaises(ClosedError):
            sensor.spectrum(10)

    def test_something_that_is_no_port_is_refused_at_once(self):
        cases = [(42, "port must be a port name or path"), (object(), "port must be a port name or path"),
                 (["/dev/ttyUSB0"], "port must be a port name or path"),
                 (None, "needs a port, or a serial_number")]
        for port, message in cases:
            for cls in (LX5Sensor, LX9Sensor):
                with self.subTest(cls=cls.MODEL, port=port):
                    with self.assertRaisesRegex(TypeError, message):
                        cls.open(port)

    def test_library_directory_that_lacks_the_library(self):
        with self.assertRaisesRegex(LibraryNotFoundError, "/nonexistent/dir/libtamsel_lx5lib.so"):
            LX5Sensor.open(EmulatedLX5(), lib_dir="/nonexistent/dir")


class DiagnosticsTest(unittest.TestCase):
    def test_captured_into_a_callable(self):
        pieces = []
        sensor = open_sensor(self, LX5Sensor, EmulatedLX5(realtime=False), diagnostics=pieces.append)
        text = "".join(pieces)
        self.assertTrue(text.startswith("LX5SensorInit\n"), text)
        self.assertIn("LX5-00012345\n", text)
        self.assertIn("a0:1.5e-09  a1:-0.00011  a2:1.345  a3:338.6\n", text)
        self.assertTrue(all(p.endswith("\n") for p in pieces))
        pieces.clear()
        sensor.set_diagnostics(DISCARD)
        sensor.auto_exposure(80)
        self.assertEqual(pieces, [])

    def test_a_callable_that_raises_is_reported(self):
        def broken(text):
            raise RuntimeError("sink broke")

        sensor = open_sensor(self, LX9Sensor, EmulatedLX9(realtime=False))
        sensor.set_diagnostics(broken)
        with self.assertRaisesRegex(SensorError, "sink broke"):
            sensor.auto_exposure(80)

    def test_logged_at_debug_level_by_default(self):
        records = []
        handler = logging.Handler(logging.DEBUG)
        handler.emit = records.append
        logger = logging.getLogger("lxsensors")
        logger.addHandler(handler)
        self.addCleanup(logger.removeHandler, handler)
        self.addCleanup(logger.setLevel, logger.level)
        logger.setLevel(logging.DEBUG)

        sensor = open_sensor(self, LX5Sensor, EmulatedLX5(realtime=False), diagnostics=LOG)
        sensor.spectrum(10)
        lines = [r.getMessage() for r in records]
        self.assertEqual(lines[0], "LX5 on emulated LX5: LX5SensorInit")
        self.assertIn("LX5 on emulated LX5: LX5-00012345", lines)
        self.assertTrue(any(line.startswith("LX5 on emulated LX5: Data from sensor: 55 aa 61 ") for line in lines),
                        lines)
        self.assertTrue(all(r.levelno == logging.DEBUG and "\n" not in r.getMessage() for r in records))

        records.clear()
        sensor.set_diagnostics(DISCARD)
        sensor.spectrum(10)
        self.assertEqual(records, [])

    def test_nothing_printed_by_default(self):
        # Only STDOUT prints the text; by default it goes to a logger that
        # nobody configured, and so nowhere.
        program = (
            "import support, sys\n"
            "from lxsensors import LX5Sensor, EmulatedLX5\n"
            "options = {} if sys.argv[1] == 'default' else {'diagnostics': sys.argv[1]}\n"
            "with LX5Sensor.open(EmulatedLX5(realtime=False), **options) as s:\n"
            "    s.spectrum(10)\n"
        )
        env = dict(os.environ, PYTHONPATH=os.path.dirname(support.__file__))
        outputs = {}
        for mode in ("default", "stdout", "discard", "log"):
            run = subprocess.run([sys.executable, "-c", program, mode], env=env, capture_output=True, timeout=30,
                                 check=True)
            outputs[mode] = run.stdout.decode() + run.stderr.decode()
        self.assertTrue(outputs["stdout"].startswith("LX5SensorInit\n"), outputs["stdout"])
        self.assertIn("Data from sensor: 55 aa 61 ", outputs["stdout"])
        self.assertEqual({mode: outputs[mode] for mode in ("default", "discard", "log")},
                         {"default": "", "discard": "", "log": ""})


if __name__ == "__main__":
    unittest.main()
