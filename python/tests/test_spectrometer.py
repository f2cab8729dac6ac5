"""lxsensors.spectrometers.Spectrometer, the class in the shape of
python-seabreeze's, on the layer's emulated sensors in this process: every
method, the integration time's conversion and bounds, the corrections and
their refusals. The system's ports are not asked (list_ports is replaced
by an empty list), so only the emulated sensors are found."""

import json
import math
import os
import tempfile
import unittest
from unittest import mock

import support  # noqa: F401 - puts the package on the path
from support import check_spectrum

from lxsensors import SensorMismatchError, spectrometers
from lxsensors.spectrometers import Spectrometer, SpectrometerError, add_emulator, list_devices


def as_list(values):
    return [float(v) for v in values]


class SpectrometerTest(unittest.TestCase):
    def setUp(self):
        patcher = mock.patch.object(spectrometers, "list_ports", return_value=[])
        patcher.start()
        self.addCleanup(patcher.stop)
        spectrometers.remove_emulators()
        self.addCleanup(spectrometers.remove_emulators)

    def open(self, spectrometer):
        self.addCleanup(spectrometer.close)
        return spectrometer

    def test_no_device_and_a_serial_number_that_is_not_there(self):
        self.assertEqual(list_devices(), [])
        with self.assertRaisesRegex(SpectrometerError, "no spectrometer found"):
            Spectrometer.from_first_available()
        add_emulator("LX5")
        with self.assertRaisesRegex(SpectrometerError, r"no spectrometer with serial number 7 \(found: 00012345\)"):
            Spectrometer.from_serial_number("7")
        with self.assertRaises(TypeError):
            Spectrometer("00012345")

    def test_devices_in_order_and_found_by_serial_number(self):
        lx5 = add_emulator("LX5")
        lx9 = add_emulator("LX9", "--serial 0077")
        self.assertEqual([(d.model, d.serial_number) for d in list_devices()], [("LX5", "00012345"), ("LX9", "0077")])
        first = self.open(Spectrometer.from_first_available())
        self.assertEqual((first.model, first.serial_number, first.pixels), ("LX5", "00012345", 512))
        nine = self.open(Spectrometer.from_serial_number("0077"))
        self.assertEqual((nine.model, nine.serial_number, nine.pixels), ("LX9", "0077", 2048))
        self.assertEqual(self.open(Spectrometer(lx9)).serial_number, "0077")
        self.assertEqual(self.open(Spectrometer.from_serial_number()).serial_number, lx5.serial_number)

    def test_integration_time_in_microseconds_rounded_to_the_exposure_unit_and_bounded(self):
        add_emulator("LX5")
        spectrometer = self.open(Spectrometer.from_first_available())
        self.assertEqual(spectrometer.integration_time_micros_limits, (1000, 65535000))
        self.assertEqual(spectrometer.max_intensity, 65535)
        # Accepted: whole milliseconds after rounding within 1..65535 ms.
        for micros, exposure in ((20000, 20), (19600, 20), (1499, 1), (500.1, 1), (65535000, 65535),
                                 (65535499, 65535)):
            with self.subTest(micros=micros):
                spectrometer.integration_time_micros(micros)
                self.assertEqual(spectrometer._exposure, exposure)
        for micros in (499, 0, -1000, 65535500, float("nan"), float("inf")):
            with self.subTest(micros=micros):
                with self.assertRaisesRegex(ValueError, r"outside the LX5's limits of 1000 to 65535000 us"):
                    spectrometer.integration_time_micros(micros)
                self.assertEqual(spectrometer._exposure, 65535, "a refused time changes nothing")
        for wrong in (True, "20000", None):
            with self.assertRaises(TypeError):
                spectrometer.integration_time_micros(wrong)
        spectrometer.integration_time_micros(20000)
        check_spectrum(self, spectrometer.intensities(), 512, 20)

    def test_wavelengths_intensities_and_spectrum(self):
        add_emulator("LX9")
        spectrometer = self.open(Spectrometer.from_first_available())
        spectrometer.integration_time_micros(10000)
        waves = as_list(spectrometer.wavelengths())
        self.assertEqual(waves, as_list(spectrometer.sensor.wavelengths()))
        self.assertEqual(len(waves), 2048)
        check_spectrum(self, spectrometer.intensities(), 2048, 10)
        both = spectrometer.spectrum()
        self.assertEqual(len(both), 2)
        self.assertEqual(as_list(both[0]), waves)
        check_spectrum(self, both[1], 2048, 10)

    def test_dark_and_nonlinearity_corrections(self):
        add_emulator("LX5")
        spectrometer = self.open(Spectrometer.from_first_available())
        spectrometer.integration_time_micros(20000)
        with self.assertRaisesRegex(SpectrometerError, "correct_dark_counts needs a dark"):
            spectrometer.intensities(correct_dark_counts=True)
        with self.assertRaisesRegex(SpectrometerError, "correct_nonlinearity needs the sensor's coefficients"):
            spectrometer.spectrum(correct_nonlinearity=True)
        # The emulator's dark level is 800 counts.
        spectrometer.set_dark([800.0] * 512)
        corrected = as_list(spectrometer.intensities(correct_dark_counts=True))
        self.assertAlmostEqual(corrected[0], 0.0, delta=40)
        self.assertAlmostEqual(max(corrected), 208 * 20, delta=0.05 * 208 * 20)
        with self.assertRaises(ValueError):
            spectrometer.set_dark([0.0] * 3)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "nl.json")
            # P(x) = 2: every count halved, so the peak is half its height.
            with open(path, "w") as f:
                json.dump({"format": "lxsensors-nonlinearity", "model": "LX5", "serialNumber": "00012345",
                           "coefficients": [2.0]}, f)
            spectrometer.load_nonlinearity(path)
            halved = as_list(spectrometer.intensities(correct_nonlinearity=True))
            self.assertAlmostEqual(max(halved), (800 + 208 * 20) / 2, delta=0.05 * (800 + 208 * 20) / 2)
            both = as_list(spectrometer.intensities(correct_dark_counts=True, correct_nonlinearity=True))
            self.assertAlmostEqual(max(both), 208 * 20 / 2, delta=0.05 * 208 * 20 / 2)
            check_spectrum(self, spectrometer.intensities(), 512, 20)  # the layer's own spectra stay raw
            with open(path, "w") as f:
                json.dump({"format": "lxsensors-nonlinearity", "model": "LX5", "serialNumber": "1",
                           "coefficients": [1.0]}, f)
            with self.assertRaises(SensorMismatchError):
                spectrometer.load_nonlinearity(path)
        dark = as_list(spectrometer.take_dark())
        self.assertEqual(len(dark), 512)
        self.assertTrue(all(math.isfinite(v) for v in dark))

    def test_close_and_context_manager(self):
        add_emulator("LX5")
        with Spectrometer.from_first_available() as spectrometer:
            self.assertEqual(spectrometer.pixels, 512)
        spectrometer.close()  # twice is fine
        with self.assertRaisesRegex(SpectrometerError, "is closed"):
            spectrometer.intensities()
        spectrometer.open()
        self.assertEqual(len(spectrometer.wavelengths()), 512)
        spectrometer.close()


if __name__ == "__main__":
    unittest.main()
