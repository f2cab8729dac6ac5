"""The processing functions over the shared library, and a transmittance
measurement against lxsim: dark behind the shutter, reference, sample."""

import json
import math
import shutil
import tempfile
import unittest
from pathlib import Path

import support
from support import start_lxsim

import lxsensors
from lxsensors import DISCARD, LX5Sensor


class ProcessingTest(unittest.TestCase):
    def test_ratios_with_their_rules(self):
        sample, dark, reference = [600, 200, 100, 500], [100, 100, 100, 100], [1100, 1100, 1100, 100]
        self.assertEqual(list(lxsensors.transmittance(sample, dark, reference)), [50.0, 10.0, 0.0, 0.0])
        self.assertEqual(list(lxsensors.reflectance(sample, None, [1200, 400, 100, 1000])), [50.0, 50.0, 100.0, 50.0])
        a = list(lxsensors.absorbance(sample, dark, reference))
        self.assertAlmostEqual(a[0], math.log10(2))
        self.assertAlmostEqual(a[1], 1.0)
        # The sample at the dark, and a reference without light: the ceiling.
        self.assertEqual(a[2:], [lxsensors.ABSORBANCE_MAX] * 2)
        with self.assertRaisesRegex(ValueError, "reference has 2 values, expected 4"):
            lxsensors.absorbance(sample, dark, [1, 2])
        with self.assertRaises(TypeError):
            lxsensors.transmittance(["x"], None, [1])

    def test_average_boxcar_dark_and_saturation(self):
        self.assertEqual(list(lxsensors.average([[10, 0, 65535], [20, 2, 65535]])), [15.0, 1.0, 65535.0])
        self.assertEqual(list(lxsensors.boxcar([0, 0, 3, 0, 0, 9], 1)), [0, 1, 1, 1, 3, 9])
        self.assertEqual(list(lxsensors.subtract_dark([900, 1000], [800, 810])), [100, 190])
        self.assertEqual(lxsensors.saturated_pixels([1, 65535, 65000]), 1)
        self.assertEqual(lxsensors.saturated_pixels([1, 65535, 65000], margin=535), 2)
        with self.assertRaises(ValueError):
            lxsensors.average([[1, 2], [1]])
        with self.assertRaises(ValueError):
            lxsensors.boxcar([1, 2], -1)

    def test_peaks_on_an_axis(self):
        values = [math.exp(-0.5 * ((k - 40.3) / 3) ** 2) for k in range(100)]
        axis = list(lxsensors.wavelengths([0, 0, 0.5, 400], 100))
        self.assertEqual(axis[:2], [400.5, 401.0])
        (p,) = lxsensors.peaks(values, axis, min_height=0.5)
        self.assertAlmostEqual(p.pixel, 40.3, delta=0.05)
        self.assertAlmostEqual(p.wavelength, 400 + 0.5 * 41.3, delta=0.03)
        self.assertAlmostEqual(p.fwhm, 0.5 * 2.3548 * 3, delta=0.05)
        self.assertEqual(lxsensors.peaks(values, min_height=2.0), [])
        # A refusal of the library comes with its status text.
        with self.assertRaisesRegex(ValueError, "limit at least 0: bad argument"):
            lxsensors.peaks(values, limit=-1)


@unittest.skipIf(support.LXSIM is None, "lxsim not built (set LXSIM)")
class MeasurementTest(unittest.TestCase):
    def test_dark_reference_and_sample_give_the_band(self):
        lamp = start_lxsim(self, "--source", "lamp")
        with LX5Sensor.open(lamp.link, diagnostics=DISCARD) as sensor:
            sensor.shutter(0)
            dark = sensor.spectrum(150, average=4)
            sensor.shutter(1)
            reference = sensor.spectrum(150, average=4)
            self.assertFalse(reference.saturated)
            self.assertTrue(sensor.spectrum(1000).saturated)
        self.assertLess(max(dark), 820)
        lamp.stop()
        absorber = start_lxsim(self, "--source", "lamp", "--sample", "absorber:600:25:0.5")
        with LX5Sensor.open(absorber.link, diagnostics=DISCARD) as sensor:
            sample = sensor.spectrum(150, average=4, boxcar=1)
            axis = sensor.wavelengths()
        (band,) = lxsensors.peaks(lxsensors.absorbance(sample, dark, reference), axis, min_height=0.25, limit=1)
        self.assertAlmostEqual(band.wavelength, 600, delta=1.4)  # one pixel
        self.assertAlmostEqual(band.height, 0.5, delta=0.025)


@unittest.skipIf(support.LXSIM is None, "lxsim not built (set LXSIM)")
class CalibrationFileTest(unittest.TestCase):
    def test_saved_then_written_only_to_its_sensor(self):
        sim = start_lxsim(self)
        folder = Path(tempfile.mkdtemp(prefix="lx-cal-"))
        self.addCleanup(shutil.rmtree, folder, True)
        with LX5Sensor.open(sim.link, diagnostics=DISCARD) as sensor:
            record = sensor.save_calibration(folder / "cal.json")
            self.assertEqual(record["coefficients"], [1.5e-9, -1.1e-4, 1.345, 338.6])
            self.assertEqual(json.loads((folder / "cal.json").read_text())["serial_number"], "00012345")
            record["coefficients"][3] = 400.25
            (folder / "new.json").write_text(json.dumps(record))
            with self.assertRaisesRegex(ValueError, "yes=True"):
                sensor.write_calibration(folder / "new.json")
            record["serial_number"] = "7"
            (folder / "other.json").write_text(json.dumps(record))
            with self.assertRaisesRegex(ValueError, "serial number '7'"):
                sensor.write_calibration(folder / "other.json", yes=True)
            backup = sensor.write_calibration(folder / "new.json", yes=True)
            self.assertEqual(json.loads(backup.read_text())["coefficients"][3], 338.6)
            sensor.refresh()
            self.assertEqual(sensor.coefficients(), (1.5e-9, -1.1e-4, 1.345, 400.25))


if __name__ == "__main__":
    unittest.main()
