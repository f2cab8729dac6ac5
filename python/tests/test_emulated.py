"""The sensor classes on the acquisition layer's emulated sensor in this
process (lxsensors.EMULATOR): the layer and the drivers run whole, only the
serial line is the emulator's paced in-process one."""

import logging
import os
import pty
import subprocess
import sys
import unittest

import support
from support import Timer, check_spectrum, open_sensor

from lxsensors import (DISCARD, EMULATOR, LOG, Emulator, ClosedError, InitError, LibraryNotFoundError, LX5Sensor, LX9Sensor,
                       SensorError, Status, limits)
from lxsensors import sensor as sensor_module

MODELS = [
    # sensor class, name, serial, pixels: the emulator's defaults
    (LX5Sensor, "LX5", "00012345", 512),
    (LX9Sensor, "LX9A", "0042", 2048),
]


class DeviceRecordTest(unittest.TestCase):
    def test_record_and_wavelengths(self):
        for cls, name, serial, pixels in MODELS:
            with self.subTest(cls.MODEL):
                sensor = open_sensor(self, cls, EMULATOR)
                info = sensor.info
                self.assertEqual((info.name, info.serial, info.pixels, info.max_value), (name, serial, pixels, 65535))
                self.assertEqual(sensor.port, "the emulator")
                waves = list(sensor.wavelengths())
                self.assertEqual(len(waves), pixels)
                a0, a1, a2, a3 = info.coefficients
                # Pixels count from 1.
                self.assertAlmostEqual(waves[0], a0 + a1 + a2 + a3, places=9)
                n = pixels
                self.assertAlmostEqual(waves[-1], a0 * n ** 3 + a1 * n ** 2 + a2 * n + a3, places=6)
                self.assertTrue(all(b > a for a, b in zip(waves, waves[1:])))


class EmulatorOptionsTest(unittest.TestCase):
    def test_lxsim_s_options_shape_the_sensor(self):
        cases = [
            (LX5Sensor, "--pixels 300 --name LXA --serial 77", ("LXA", "77", 300)),
            (LX9Sensor, "--serial 1234 --seed 3", ("LX9A", "1234", 2048)),
        ]
        for cls, options, identity in cases:
            with self.subTest(cls.MODEL):
                sensor = open_sensor(self, cls, Emulator(options))
                self.assertEqual((sensor.info.name, sensor.info.serial, sensor.info.pixels), identity)
                check_spectrum(self, sensor.spectrum(40), identity[2], 40)

    def test_options_it_refuses(self):
        cases = [("--bogus", ValueError, "emulator: unknown option --bogus"),
                 ("--model lx9", ValueError, "not --model"), (7, TypeError, "a str")]
        for options, error, message in cases:
            with self.subTest(options), self.assertRaisesRegex(error, message):
                LX5Sensor.open(Emulator(options), diagnostics=DISCARD)

    def test_a_device_that_answers_only_garbage_fails_the_opening(self):
        with Timer() as t, self.assertRaises(InitError) as caught:
            LX9Sensor.open(Emulator("--fault-noise 1"), diagnostics=DISCARD, retries=0)
        self.assertNotEqual(caught.exception.status, Status.OK)
        # Wall clock: a bound for a hang only.
        self.assertLess(t.seconds, 15)


class AcquisitionTest(unittest.TestCase):
    def test_spectra_at_two_exposures(self):
        for cls, _, _, pixels in MODELS:
            with self.subTest(cls.MODEL):
                sensor = open_sensor(self, cls, EMULATOR)
                for exposure in (50, 120, 50):
                    check_spectrum(self, sensor.spectrum(exposure), pixels, exposure)

    def test_the_layer_s_spectrum_with_its_peaks_and_attempts(self):
        sensor = open_sensor(self, LX5Sensor, EMULATOR)
        spectrum = sensor.acquire(50, 2, 1)
        self.assertEqual((spectrum.scans, spectrum.attempts, spectrum.saturated), (2, 2, False))
        self.assertEqual(len(spectrum.values), 512)
        self.assertEqual(len(spectrum.peaks), 5, "the emulator's five lines, one peak each")
        brightest = max(spectrum.peaks, key=lambda p: p.height)
        # Pixels from 1, as in every file: the line's buffer index plus one.
        self.assertLessEqual(abs(brightest.pixel - (support.brightest_line_centre(512) + 1)), 1)
        self.assertGreater(spectrum.utc_ms, 0)

    def test_auto_exposure_settles_where_the_peak_fills_the_target(self):
        for cls, *_ in MODELS:
            with self.subTest(cls.MODEL):
                sensor = open_sensor(self, cls, EMULATOR)
                exposure = sensor.auto_exposure(80)
                # 800 + 208 * t at most 80 % of 65535, and not far below.
                self.assertTrue(0.9 * 52428 <= 800 + 208 * exposure <= 52428 * 1.01, exposure)

    def test_values_outside_the_layer_s_limits_are_refused_with_its_text(self):
        cases = [
            (LX5Sensor, "spectrum", (70000,), ValueError, "exposure 70000 is outside the LX5's range of 1 to 65535"),
            (LX5Sensor, "spectrum", (0,), ValueError, "exposure 0 is outside the LX5's range of 1 to 65535"),
            (LX5Sensor, "spectrum", (2 ** 31,), ValueError,
             "exposure 2147483648 is outside the LX5's range of 1 to 65535"),
            (LX9Sensor, "spectrum", (65536,), ValueError, "exposure 65536 is outside the LX9's range of 1 to 65535"),
            (LX9Sensor, "spectrum", (10, 10001), ValueError, "10001"),
            (LX5Sensor, "spectrum", (10, 1, 501), ValueError, "501"),
            (LX5Sensor, "spectrum", (1.5,), TypeError, "exposure must be an int"),
            (LX9Sensor, "auto_exposure", (0,), ValueError, "percent 0"),
            (LX9Sensor, "auto_exposure", (101,), ValueError, "percent 101"),
            (LX5Sensor, "shutter", (2,), ValueError, "shutter mode"),
            (LX5Sensor, "write_calibration", ([1.0, 2.0, 3.0],), ValueError, "four coefficients"),
            (LX5Sensor, "set_retries", (101,), ValueError, "101"),
        ]
        for cls, method, arguments, error, message in cases:
            with self.subTest(cls=cls.MODEL, method=method, arguments=arguments):
                sensor = open_sensor(self, cls, EMULATOR)
                with self.assertRaisesRegex(error, message):
                    getattr(sensor, method)(*arguments)
        # One table for every front end.
        self.assertEqual(limits("LX5").exposure, (1, 65535, 100))
        self.assertEqual(limits("LX9").average[:2], (1, 10000))

    @unittest.skipIf(sensor_module.numpy is None, "numpy is not installed")
    def test_numpy_arrays_when_numpy_is_installed(self):
        import numpy
        sensor = open_sensor(self, LX5Sensor, EMULATOR)
        samples = sensor.spectrum(50)
        self.assertIsInstance(samples, numpy.ndarray)
        self.assertEqual(samples.dtype, numpy.uint16)
        check_spectrum(self, samples, 512, 50)
        self.assertEqual(sensor.wavelengths().dtype, numpy.float64)


class LX5CommandsTest(unittest.TestCase):
    def test_calibration_write_is_read_back(self):
        sensor = open_sensor(self, LX5Sensor, EMULATOR)
        sensor.write_calibration([2e-9, -1e-4, 1.25, 350.5])
        # The layer reads the coefficients back: they are the device's now.
        self.assertEqual(sensor.info.coefficients, (2e-9, -1e-4, 1.25, 350.5))
        self.assertEqual(sensor.refresh().coefficients, (2e-9, -1e-4, 1.25, 350.5))
        self.assertAlmostEqual(sensor.wavelengths()[0], 2e-9 - 1e-4 + 1.25 + 350.5, places=9)

    def test_shutter_modes(self):
        sensor = open_sensor(self, LX5Sensor, EMULATOR)
        sensor.shutter(1)
        sensor.shutter(0)


class FailureTest(unittest.TestCase):
    def test_a_port_where_nothing_answers_fails_the_opening_saying_so(self):
        controller, device = pty.openpty()
        self.addCleanup(os.close, controller)
        self.addCleanup(os.close, device)
        with Timer() as t, self.assertRaises(InitError) as caught:
            LX5Sensor.open(os.ttyname(device), diagnostics=DISCARD)
        # The layer's probe: 0.5 s for the model asked.
        # Wall clock: only time tells the probe's short wait from the driver's own (3 s); generous for a loaded machine.
        self.assertLess(t.seconds, 2.5)
        self.assertIs(caught.exception.status, Status.NOT_FOUND)
        self.assertIn("power", str(caught.exception))

    def test_closed_sensor(self):
        with LX5Sensor.open(EMULATOR, diagnostics=DISCARD) as sensor:
            pass
        self.assertTrue(sensor.closed)
        sensor.close()  # a second close is harmless
        with self.assertRaises(ClosedError):
            sensor.spectrum(10)

    def test_something_that_is_no_port_is_refused_at_once(self):
        class DeviceObject:
            def write(self, data):
                return len(data)

            def read(self, capacity):
                return b""

            def close(self):
                pass

        cases = [(42, "port must be a port name or path"), (object(), "port must be a port name or path"),
                 (["/dev/ttyUSB0"], "port must be a port name or path"),
                 (DeviceObject(), "port must be a port name or path"),
                 (None, "needs a port, or a serial_number")]
        for port, message in cases:
            for cls in (LX5Sensor, LX9Sensor):
                with self.subTest(cls=cls.MODEL, port=port):
                    with self.assertRaisesRegex(TypeError, message):
                        cls.open(port)

    def test_runs_where_there_is_no_termios(self):
        # The package has no serial code of its own: where the libraries
        # load (Windows too), it runs.
        program = (
            "import sys\n"
            "sys.modules['termios'] = sys.modules['fcntl'] = None\n"
            "import support\n"
            "from lxsensors import LX9Sensor, EMULATOR\n"
            "with LX9Sensor.open(EMULATOR) as s:\n"
            "    print(len(s.spectrum(10)))\n"
        )
        env = dict(os.environ, PYTHONPATH=os.path.dirname(support.__file__))
        run = subprocess.run([sys.executable, "-c", program], env=env, capture_output=True, timeout=30)
        self.assertEqual((run.returncode, run.stdout.decode()), (0, "2048\n"), run.stderr.decode())

    def test_library_directory_that_lacks_the_library(self):
        with self.assertRaisesRegex(LibraryNotFoundError, "/nonexistent/dir/liblxstation.so"):
            LX5Sensor.open(EMULATOR, lib_dir="/nonexistent/dir")


OPENED = "LX5 on the emulator: opened LX5 00012345, 512 pixels"


class DiagnosticsTest(unittest.TestCase):
    def test_captured_into_a_callable(self):
        pieces = []
        sensor = open_sensor(self, LX5Sensor, EMULATOR, diagnostics=pieces.append)
        self.assertEqual(pieces, [OPENED + "\n"])
        pieces.clear()
        sensor.set_diagnostics(DISCARD)
        sensor.auto_exposure(80)
        sensor._say("a line")
        self.assertEqual(pieces, [])

    def test_a_callable_that_raises_is_reported(self):
        def broken(text):
            raise RuntimeError("sink broke")

        with self.assertRaisesRegex(SensorError, "sink broke"):
            LX9Sensor.open(EMULATOR, diagnostics=broken)

    def test_logged_at_debug_level_by_default(self):
        records = []
        handler = logging.Handler(logging.DEBUG)
        handler.emit = records.append
        logger = logging.getLogger("lxsensors")
        logger.addHandler(handler)
        self.addCleanup(logger.removeHandler, handler)
        self.addCleanup(logger.setLevel, logger.level)
        logger.setLevel(logging.DEBUG)

        sensor = open_sensor(self, LX5Sensor, EMULATOR, diagnostics=LOG)
        sensor.spectrum(10)
        self.assertEqual([r.getMessage() for r in records], [OPENED])
        self.assertTrue(all(r.levelno == logging.DEBUG for r in records))
        records.clear()
        sensor.set_diagnostics(DISCARD)
        sensor._say("a line")
        self.assertEqual(records, [])

    def test_nothing_printed_by_default(self):
        # Nothing prints: the layer discards the drivers' text, and the
        # package's lines go to a logger that nobody configured.
        program = (
            "import support, sys\n"
            "from lxsensors import LX5Sensor, EMULATOR\n"
            "options = {} if sys.argv[1] == 'default' else {'diagnostics': sys.argv[1]}\n"
            "with LX5Sensor.open(EMULATOR, **options) as s:\n"
            "    s.spectrum(10)\n"
        )
        env = dict(os.environ, PYTHONPATH=os.path.dirname(support.__file__))
        outputs = {}
        for mode in ("default", "stdout", "discard", "log"):
            run = subprocess.run([sys.executable, "-c", program, mode], env=env, capture_output=True, timeout=30,
                                 check=True)
            outputs[mode] = run.stdout.decode() + run.stderr.decode()
        self.assertEqual(outputs, {"default": "", "stdout": OPENED + "\n", "discard": "",
                                   "log": ""})


if __name__ == "__main__":
    unittest.main()
