"""The processing functions over the shared library, and a transmittance
measurement against lxsim: dark behind the shutter, reference, sample."""

import json
import math
import random
import shutil
import tempfile
import unittest
from pathlib import Path

import support
from support import start_lxsim

import lxsensors
from lxsensors import DISCARD, LX5Sensor, SensorMismatchError, Status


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
        self.assertAlmostEqual(p.pixel, 41.3, delta=0.05)  # pixels from 1: values[k] is pixel k + 1
        self.assertAlmostEqual(p.wavelength, 400 + 0.5 * 41.3, delta=0.03)
        self.assertAlmostEqual(p.fwhm, 0.5 * 2.3548 * 3, delta=0.05)
        self.assertEqual(lxsensors.peaks(values, min_height=2.0), [])
        self.assertAlmostEqual(lxsensors.peaks(values, axis)[0].pixel, 41.3, delta=0.05)
        # A refusal of the library comes with its status text.
        with self.assertRaisesRegex(ValueError, "limit at least 0: bad argument"):
            lxsensors.peaks(values, limit=-1)


class DefaultPeaks(unittest.TestCase):
    """peaks() without thresholds: the lines a person sees, one peak each,
    none in noise alone."""

    def test_lines_in_noise(self):
        rng = random.Random(7)
        noise = [1000 + rng.gauss(0, 10) for _ in range(2048)]
        self.assertAlmostEqual(lxsensors.noise(noise), 10, delta=1)
        self.assertEqual(lxsensors.peaks(noise), [])
        self.assertGreater(len(lxsensors.peaks(noise, min_height=0)), 60, "every local maximum, as asked")
        lines = [v + 20000 * math.exp(-0.5 * ((k - 700) / 6) ** 2) + 300 * math.exp(-0.5 * ((k - 1500) / 3) ** 2)
                 for k, v in enumerate(noise)]
        # Shot noise on the bright line's top makes local maxima of its own.
        lines = [v + rng.gauss(0, math.sqrt(max(v - 1000, 0))) for v in lines]
        found = lxsensors.peaks(lines)
        self.assertEqual(len(found), 2, found)
        for peak, pixel in zip(found, (701, 1501)):
            self.assertAlmostEqual(peak.pixel, pixel, delta=1)
        with self.assertRaises(ValueError):
            lxsensors.noise(noise, lag=0)


def same(testcase, got, want, places=9):
    """Equal to `places` decimals, NaN where NaN is wanted."""
    got = list(got)
    testcase.assertEqual(len(got), len(want))
    for k, (g, w) in enumerate(zip(got, want)):
        if math.isnan(w):
            testcase.assertTrue(math.isnan(g), f"[{k}] {g} is not missing")
        else:
            testcase.assertAlmostEqual(g, w, places=places, msg=f"[{k}]")


NAN = float("nan")


class CorrectionsTest(unittest.TestCase):
    def test_nonlinearity_divides_by_the_response_factor(self):
        # P(10000) = 1 - 1e-5 * 10000 = 0.9; P(100000) = 0: nothing to divide by.
        same(self, lxsensors.nonlinearity([10000, 0, 100000], [1, -1e-5]), [10000 / 0.9, 0, NAN])
        with self.assertRaisesRegex(ValueError, "at least one finite number: bad argument"):
            lxsensors.nonlinearity([1], [])

    def test_blackbody_by_hand(self):
        # 3000 K: x = 1.438776877e7 nm K / (l T) is 9.591845847 at 500 nm and
        # 4.795922923 at 1000 nm; B(500) / B(1000) = 2^5 (e^4.7959 - 1) /
        # (e^9.5918 - 1) = 32 * 120.016019 / 14643.876798 = 0.262260647.
        same(self, lxsensors.blackbody([500, 1000, -1], 3000), [0.262260647, 1, NAN])
        with self.assertRaisesRegex(ValueError, "above 0 K: bad argument"):
            lxsensors.blackbody([500], 0)

    def test_a_lamp_gives_the_response_that_corrects_another_source(self):
        nm = list(range(400, 1001, 100))
        sensitivity = [1 + k for k in range(len(nm))]
        cool, hot = lxsensors.blackbody(nm, 3000), lxsensors.blackbody(nm, 6000)
        lamp = [s * b for s, b in zip(sensitivity, cool)]
        r = lxsensors.response(lamp, cool)
        same(self, r, sensitivity)
        same(self, lxsensors.apply_response([s * 5 * b for s, b in zip(sensitivity, hot)], r), [5 * b for b in hot])
        # Certified values every 200 nm, onto the sensor's wavelengths.
        certified = lxsensors.interpolate([400, 600, 800, 1000], [1, 3, 5, 7], nm)
        same(self, certified, [1, 2, 3, 4, 5, 6, 7])
        same(self, lxsensors.interpolate([400, 600], [1, 3], [399, 500, 601]), [NAN, 2, NAN])
        same(self, lxsensors.response([0, 100, 100], [1, 0, 2]), [NAN, NAN, 50])

    def test_axes(self):
        # 1e7 / 500 = 20000 cm^-1; a line at 625 nm (16000 cm^-1) is 4000
        # cm^-1 from a 500 nm laser.
        nm = [500, 625, 400]
        same(self, lxsensors.convert_axis(nm, lxsensors.WAVENUMBER), [20000, 16000, 25000])
        same(self, lxsensors.convert_axis(nm, lxsensors.RAMAN_SHIFT, laser_nm=500), [0, 4000, -5000])
        same(self, lxsensors.convert_axis(nm, lxsensors.WAVELENGTH), nm)
        with self.assertRaisesRegex(ValueError, "needs laser_nm"):
            lxsensors.convert_axis(nm, lxsensors.RAMAN_SHIFT)
        with self.assertRaisesRegex(ValueError, "bad argument"):
            lxsensors.convert_axis(nm, 7)

    def test_grid_and_resampling_without_extrapolation(self):
        self.assertEqual(len(lxsensors.grid(400, 700, 0.1)), 3001)
        same(self, lxsensors.grid(10, 0, -2.5), [10, 7.5, 5, 2.5, 0])
        # v = 10 (nm - 499) on 500..502 nm; the grid starts and ends outside.
        same(self, lxsensors.resample([500, 501, 502], [10, 20, 30], 499, 503, 0.5),
             [NAN, NAN, 10, 15, 20, 25, 30, NAN, NAN])
        # A falling wavenumber axis, resampled onto a rising grid.
        same(self, lxsensors.resample([20, 18, 16], [2, 4, 6], 15, 21, 2), [NAN, 5, 3, NAN])
        with self.assertRaisesRegex(ValueError, r"no grid 0:1:-1 .*: bad argument"):
            lxsensors.grid(0, 1, -1)
        with self.assertRaisesRegex(ValueError, "strictly rising or falling: bad argument"):
            lxsensors.resample([1, 3, 2], [1, 2, 3], 1, 2, 1)

    def test_bands(self):
        # The triangle 0, 0, 4, 0, 0 at 0..4 has the area 4; from 1.5 to 2.5
        # the lines are at 2, 4, 2: (2 + 4) / 2 * 0.5 twice, 3.
        u, triangle = [0, 1, 2, 3, 4], [0, 0, 4, 0, 0]
        whole, top, outside = lxsensors.bands(u, triangle, [(0, 4), (2.5, 1.5), (-1, 1)])
        self.assertEqual((whole.integral, whole.mean), (4, 1))
        self.assertEqual((top.integral, top.mean), (3, 3))
        self.assertTrue(math.isnan(outside.integral) and math.isnan(outside.mean))
        (falling,) = lxsensors.bands(u[::-1], triangle, [(1.5, 2.5)])
        self.assertEqual(falling.integral, 3)
        self.assertEqual(lxsensors.bands(u, triangle, []), [])
        with self.assertRaises(TypeError):
            lxsensors.bands(u, triangle, [1, 2])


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

    def test_the_layer_s_dark_reference_and_absorbance_through_its_files(self):
        folder = Path(tempfile.mkdtemp(prefix="lx-dark-"))
        self.addCleanup(shutil.rmtree, folder, True)
        lamp = start_lxsim(self, "--source", "lamp")
        with LX5Sensor.open(lamp.link, diagnostics=DISCARD) as sensor:
            sensor.spectrum(150, average=4)  # the settings the dark and reference are taken at
            sensor.shutter(0)
            sensor.take_dark()
            sensor.shutter(1)
            sensor.take_reference()
            sensor.save_dark(folder / "dark.csv")
            sensor.save_reference(folder / "reference.csv")
        lamp.stop()
        absorber = start_lxsim(self, "--source", "lamp", "--sample", "absorber:600:25:0.5")
        with LX5Sensor.open(absorber.link, diagnostics=DISCARD) as sensor:
            sensor.load_dark(folder / "dark.csv")
            sensor.load_reference(folder / "reference.csv")
            sensor.set_mode("absorbance")
            spectrum = sensor.acquire(150, 4, 1)
            axis = list(sensor.wavelengths())
        values = list(spectrum.values)
        at = max(range(len(values)), key=values.__getitem__)
        self.assertAlmostEqual(axis[at], 600, delta=1.4)
        self.assertAlmostEqual(values[at], 0.5, delta=0.025)
        # The file carries the header of every file: the sensor, its exposure
        # and averaging.
        text = (folder / "dark.csv").read_text()
        self.assertTrue(text.startswith("# device: LX5 00012345\n# model: lx5\n# serial number: 00012345\n"
                                        "# exposure: 150 device units\n# scans per spectrum: 4\n"), text[:300])
        # What is no dark is refused with why: no spectrum file, a ratio,
        # another sensor's dark.
        (folder / "bad.csv").write_text("nothing here\n")
        (folder / "ratio.csv").write_text("# exposure: 150\npixel,wavelength_nm,absorbance\n1,340,0.5\n")
        (folder / "other.csv").write_text(text.replace("00012345", "00099999"))
        cases = [("bad.csv", "is not a spectrum file: a dark or a reference is one spectrum in counts"),
                 ("ratio.csv", "holds absorbance, not counts"),
                 ("other.csv", "was taken with LX5 00099999, not with this LX5 00012345")]
        with LX5Sensor.open(absorber.link, diagnostics=DISCARD) as sensor:
            for name, why in cases:
                with self.subTest(name), self.assertRaisesRegex(lxsensors.SensorError, why) as caught:
                    sensor.load_dark(folder / name)
                self.assertIs(caught.exception.status, Status.FILE)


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
            with self.assertRaisesRegex(SensorMismatchError, "7") as caught:
                sensor.write_calibration(folder / "other.json", yes=True)
            self.assertIs(caught.exception.status, Status.OTHER_SENSOR)
            backup = sensor.write_calibration(folder / "new.json", yes=True)
            self.assertEqual(json.loads(backup.read_text())["coefficients"][3], 338.6)
            sensor.refresh()
            self.assertEqual(sensor.coefficients(), (1.5e-9, -1.1e-4, 1.345, 400.25))


if __name__ == "__main__":
    unittest.main()
