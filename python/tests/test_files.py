"""JCAMP-DX, SPC and HDF5 written from Python through the acquisition
layer (a sensor's write_jcamp, write_spc, hdf5_series), read back by
readers nobody here wrote: npm's jcampconverter and spc-parser (through
tests/files/read_spectrum.js under node) and Debian's h5py (under
/usr/bin/python3). A reader that is missing skips its case."""

import json
import math
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import warnings

import support
from support import open_sensor

from lxsensors import (EMULATOR, RAMAN_SHIFT, WAVELENGTH, AcquisitionError, Emulator, LX5Sensor, LX9Sensor,
                       SensorWarning)

READ_SPECTRUM = support.REPO / "tests" / "files" / "read_spectrum.js"
NODE = shutil.which("node")
SYSTEM_PYTHON = "/usr/bin/python3"


def read_spectrum(path):
    if NODE is None or not (READ_SPECTRUM.parent / "node_modules").is_dir():
        raise unittest.SkipTest("node or the npm readers (npm ci in tests/files) are missing")
    run = subprocess.run([NODE, str(READ_SPECTRUM), str(path)], capture_output=True, text=True, timeout=60)
    if run.returncode == 77:
        raise unittest.SkipTest(run.stderr.strip())
    if run.returncode != 0:
        raise AssertionError(run.stderr)
    return json.loads(run.stdout)


READ_HDF5 = """
import json, sys, h5py
with h5py.File(sys.argv[1], "r") as f:
    d = f["entry/data"]
    axis = d.attrs["axes"][1]
    print(json.dumps({"axis": axis, "units": d[axis].attrs["units"], "points": d[axis][:].tolist(),
                      "spectra": [[None if v != v else v for v in row] for row in d["spectra"][:].tolist()],
                      "time": d["time"][:].tolist(), "gaps": [r.decode() for r in f["entry/gaps/reason"][:]],
                      "serial": f["entry/instrument"].attrs["serial_number"]}))
"""


def read_hdf5(path):
    if not os.path.exists(SYSTEM_PYTHON):
        raise unittest.SkipTest("no /usr/bin/python3 for h5py")
    run = subprocess.run([SYSTEM_PYTHON, "-c", READ_HDF5, str(path)], capture_output=True, text=True, timeout=60)
    if "No module named 'h5py'" in run.stderr:
        raise unittest.SkipTest("h5py is not installed (Debian package python3-h5py)")
    if run.returncode != 0:
        raise AssertionError(run.stderr)
    return json.loads(run.stdout)


class FilesFromPython(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lxsensors-files-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def assertClose(self, got, expected, tolerance):
        self.assertEqual(len(got), len(expected))
        for i, (g, e) in enumerate(zip(got, expected)):
            if e is None or (isinstance(e, float) and math.isnan(e)):
                self.assertIsNone(g, "point %d" % i)
            else:
                self.assertLessEqual(abs(g - e), tolerance(e), "point %d: %r, expected %r" % (i, g, e))

    def test_jcamp_on_a_grid_and_spc_on_a_raman_shift(self):
        sensor = open_sensor(self, LX5Sensor, EMULATOR)
        spectrum = sensor.acquire(exposure=30, average=2)
        sensor.set_grid(400, 900, 1)
        points, values, _ = sensor.present(spectrum)
        sensor.write_jcamp(self.path("grid.jdx"), spectrum)
        got = read_spectrum(self.path("grid.jdx"))
        self.assertEqual((got["xUnits"], got["yUnits"]), ("NANOMETERS", "COUNTS"))
        self.assertClose(got["x"], [float(p) for p in points], lambda e: 1e-9)
        self.assertClose(got["y"], [float(v) for v in values], lambda e: 1e-6 * max(values))

        sensor.set_grid()
        sensor.set_axis(RAMAN_SHIFT, laser_nm=330)
        points, values, _ = sensor.present(spectrum)
        self.assertEqual(len(points), 512)
        sensor.write_spc(self.path("raman.spc"), spectrum)
        got = read_spectrum(self.path("raman.spc"))
        self.assertIn("Raman Shift", got["xUnits"])
        self.assertIn("LASER_WAVELENGTH_NM=330", got["log"])
        self.assertClose(got["x"], [float(p) for p in points], lambda e: abs(e) * 1e-7 + 1e-4)
        self.assertClose(got["y"], [float(v) for v in values], lambda e: abs(e) * 1e-7)

    def test_values_of_the_callers_own_per_pixel(self):
        sensor = open_sensor(self, LX9Sensor, EMULATOR)
        own = [float(i) for i in range(2048)]
        sensor.write_spc(self.path("own.spc"), own, utc_ms=1714564800000)
        got = read_spectrum(self.path("own.spc"))
        self.assertClose(got["y"], own, lambda e: 0)
        self.assertIn("TIME_UTC=2024-05-01T12:00:00.000Z", got["log"])
        with self.assertRaisesRegex(ValueError, "the values must be one per pixel: 2048 of them"):
            sensor.write_jcamp(self.path("short.jdx"), own[:10])

    def test_hdf5_series_with_a_gap_and_bands(self):
        sensor = open_sensor(self, LX5Sensor, EMULATOR)
        sensor.set_axis(WAVELENGTH)
        sensor.set_grid(350, 1000, 5)  # starts and ends outside the sensor's 339.9 to 998.6 nm: missing there
        sensor.set_bands([(500, 600), (500, 600, "mean")])
        taken = []
        with sensor.hdf5_series(self.path("run.h5")) as series:
            for _ in range(3):
                taken.append(sensor.acquire(exposure=10))
                series.append(taken[-1])
            series.gap("no reply (3 requests in 20.0 s)")
        self.assertEqual((series.spectra, series.gaps), (3, 1))
        got = read_hdf5(self.path("run.h5"))
        self.assertEqual((got["axis"], got["units"], got["serial"]), ("wavelength", "nm", "00012345"))
        self.assertEqual(got["gaps"], ["no reply (3 requests in 20.0 s)"])
        for row, spectrum in zip(got["spectra"], taken):
            points, values, bands = sensor.present(spectrum)
            self.assertClose(got["points"], [float(p) for p in points], lambda e: 0)
            self.assertClose(row, [float(v) for v in values], lambda e: 0)
            self.assertIsNone(row[-1], "1000 nm lies beyond the sensor")
            self.assertAlmostEqual(bands[0] / 100.0, bands[1], delta=abs(bands[1]) * 1e-12)
        self.assertEqual([round(t * 1000) for t in got["time"]], [s.utc_ms for s in taken])


if __name__ == "__main__":
    unittest.main()


class ResponseFromALamp(unittest.TestCase):
    """The layer's judgement of a lamp spectrum reaches Python: a response
    most pixels lack is refused with why, one from narrow lines is made with
    a SensorWarning, as a dark with light on it is; a smooth lamp is taken
    without a word."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lxsensors-response-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.path = os.path.join(self.dir, "response.json")

    def sensor(self, options, dark):
        sensor = open_sensor(self, LX5Sensor, Emulator(options))
        sensor.spectrum(100)
        if dark:
            sensor.shutter(0)
            sensor.take_dark()
            sensor.shutter(1)
        return sensor

    def test_the_lamp_spectrum_decides(self):
        cases = (
            ("--source lamp", True, None, None),
            ("", True, AcquisitionError, "pixels would get a response (the others have less than a thousandth"),
            ("", False, SensorWarning, "LX5: the lamp's spectrum has 5 narrow lines (the strongest at 6"),
        )
        for options, dark, raised, text in cases:
            with self.subTest(options=options, dark=dark), warnings.catch_warnings(record=True) as said:
                warnings.simplefilter("always")
                if os.path.exists(self.path):
                    os.remove(self.path)
                sensor = self.sensor(options, dark)
                if raised is AcquisitionError:
                    pattern = "the response was not made: only .*" + re.escape(text)
                    with self.assertRaisesRegex(AcquisitionError, pattern):
                        sensor.save_response(self.path, lamp_temperature=3000)
                    self.assertFalse(os.path.exists(self.path))
                    continue
                sensor.save_response(self.path, lamp_temperature=3000)
                got = [str(w.message) for w in said if issubclass(w.category, SensorWarning)]
                if raised is None:
                    self.assertEqual(got, [])
                    self.assertNotIn(None, json.load(open(self.path))["response"])
                else:
                    self.assertEqual(len(got), 1, got)
                    self.assertTrue(got[0].startswith(text), got[0])
                    self.assertEqual(said[0].filename, __file__, "said where the program called")

    def test_a_dark_with_light_on_it_is_warned_about(self):
        sensor = open_sensor(self, LX5Sensor, Emulator("--source lamp"))
        sensor.spectrum(250)
        with self.assertWarnsRegex(SensorWarning, r"^LX5: the dark reaches \d+ counts, \d+ % of full scale: "
                                                  r"was the light blocked\?$"):
            sensor.take_dark()
