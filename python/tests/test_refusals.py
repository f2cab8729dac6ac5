"""What cannot be right is refused by the acquisition layer, and Python
raises with the layer's sentence: a grid or band outside the sensor's
range (known once it is open, in the axis's own unit), series files that
could not all be written. Nothing is made on the disk, and the setting
that was refused leaves the one before in place."""

import os
import shutil
import tempfile
import unittest

import support  # noqa: F401 - puts the package on the path
from support import open_sensor

from lxsensors import EMULATOR, RAMAN_SHIFT, WAVELENGTH, WAVENUMBER, LX5Sensor, LX9Sensor, SensorError, Status

LX5_NM = "the sensor's range, 339.9 to 998.6 nm on this LX5"


class Refusals(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lxsensors-refusals-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_refused_with_the_layer_s_sentence_and_nothing_made(self):
        same = os.path.join(self.dir, "s.csv")
        missing = os.path.join(self.dir, "none", "s.csv")
        # (name, sensor class, the call on an open sensor, exception, message,
        # the points present() gives afterwards: None for one per pixel)
        cases = [
            ("grid in nm", LX5Sensor, lambda s: s.set_grid(100, 200, 1), ValueError,
             "the grid 100:200:1 nm lies wholly outside " + LX5_NM),
            ("grid in cm-1", LX5Sensor, lambda s: (s.set_axis(WAVENUMBER), s.set_grid(500, 700, 1)), ValueError,
             "the grid 500:700:1 cm-1 lies wholly outside the sensor's range, 10014.0 to 29416.5 cm-1 on this LX5"),
            ("Raman shift grid", LX5Sensor,
             lambda s: (s.set_axis(RAMAN_SHIFT, laser_nm=785), s.set_grid(3000, 4000, 1)), ValueError,
             "the grid 3000:4000:1 cm-1 lies wholly outside the sensor's range, -16677.7 to 2724.9 cm-1 on this "
             "LX5"),
            ("LX9 grid", LX9Sensor, lambda s: s.set_grid(1000, 1100, 1), ValueError,
             "the grid 1000:1100:1 nm lies wholly outside the sensor's range, 340.0 to 996.6 nm on this LX9"),
            ("band outside", LX5Sensor, lambda s: s.set_bands([(100, 200)]), ValueError,
             "the band 100:200 nm lies wholly outside " + LX5_NM),
            ("band reaching beyond", LX5Sensor, lambda s: s.set_bands([(500, 600), (300, 400, "mean")]), ValueError,
             "the band 300:400 nm reaches beyond " + LX5_NM + ": its integral and mean would be empty in every "
             "spectrum"),
            ("an axis the grid does not fit", LX5Sensor,
             lambda s: (s.set_axis(WAVENUMBER), s.set_grid(12000, 14000, 10), s.set_axis(WAVELENGTH)), ValueError,
             "the grid 12000:14000:10 nm lies wholly outside " + LX5_NM, 201),
            ("series files on one path", LX5Sensor, lambda s: s.stream(2, series_csv=same, jsonl=same), ValueError,
             "the series CSV and the JSON Lines file name the same file " + same),
            ("series file in a folder that does not exist", LX5Sensor,
             lambda s: s.stream(2, series_csv=os.path.join(self.dir, "s.csv"), jsonl=missing), SensorError,
             "LX5: the stream did not start: cannot create " + missing + ": No such file or directory"),
        ]
        for name, cls, call, error, message, *kept in cases:
            with self.subTest(name):
                sensor = open_sensor(self, cls, EMULATOR)
                spectrum = sensor.acquire(exposure=20)
                with self.assertRaises(error) as caught:
                    call(sensor)
                self.assertEqual(str(caught.exception), message)
                if error is SensorError:
                    self.assertIs(caught.exception.status, Status.FILE)
                self.assertEqual(os.listdir(self.dir), [])
                # The refused setting left the one before: per pixel, or
                # the grid taken before it.
                points, values, bands = sensor.present(spectrum)
                self.assertEqual(len(points), kept[0] if kept else sensor.info.pixels)
                self.assertEqual(bands, [])

    def test_a_grid_partly_outside_is_taken_its_missing_points_nan(self):
        sensor = open_sensor(self, LX5Sensor, EMULATOR)
        spectrum = sensor.acquire(exposure=20)
        sensor.set_axis(RAMAN_SHIFT, laser_nm=785)
        sensor.set_grid(200, 3000, 2)
        points, values, _ = sensor.present(spectrum)
        self.assertEqual(len(points), 1401)
        missing = [p for p, v in zip(points, values) if v != v]
        self.assertEqual((len(missing), missing[0], missing[-1]), (138, 2726.0, 3000.0))


if __name__ == "__main__":
    unittest.main()
