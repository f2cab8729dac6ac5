"""lxcapture's --jcamp, --spc and --hdf5 files read back by readers nobody
here wrote (npm's jcampconverter and spc-parser through read_spectrum.js,
Debian's h5py), compared with the CSV files of the same run: the axis
(wavelength on a grid, Raman shift, wavenumber), the values (counts,
relative irradiance after the nonlinearity and response corrections),
the units, the band columns of the series, and an HDF5 series whose
lxcapture was killed halfway.

    /usr/bin/python3 lxcapture_files_test.py LXCAPTURE NODE DIR

Exits 77 (skipped) when h5py or the npm readers are missing, except under
CI, where that is a failure.
"""

import csv
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

try:
    import h5py
except ImportError as e:
    if os.environ.get("CI"):
        print("lxcapture files test cannot run: %s" % e)
        sys.exit(1)
    print("lxcapture files test skipped: %s (Debian package python3-h5py)" % e)
    sys.exit(77)

LXCAPTURE = NODE = DIR = None
HERE = os.path.dirname(os.path.abspath(__file__))


def capture(*args):
    """lxcapture --sim --quiet ARGS in DIR; its standard error on failure."""
    run = subprocess.run([LXCAPTURE, "--sim", "--quiet", *args], cwd=DIR, capture_output=True, text=True,
                         timeout=120)
    if run.returncode != 0:
        raise AssertionError("lxcapture %s: status %d: %s" % (" ".join(args), run.returncode, run.stderr))
    return run


def read_spectrum(name):
    run = subprocess.run([NODE, os.path.join(HERE, "read_spectrum.js"), os.path.join(DIR, name)],
                         capture_output=True, text=True, timeout=60)
    if run.returncode == 77:
        raise unittest.SkipTest(run.stderr.strip())
    if run.returncode != 0:
        raise AssertionError(run.stderr)
    return json.loads(run.stdout)


def pixel_csv(name):
    """(axis, values) of lxcapture's pixel-wise CSV; an empty cell is None."""
    with open(os.path.join(DIR, name)) as f:
        rows = [row for row in csv.reader(line for line in f if not line.startswith("#"))]
    header, rows = rows[0], rows[1:]
    return header, [float(r[1]) for r in rows], [float(r[2]) if r[2] else None for r in rows]


def series_csv(name):
    with open(os.path.join(DIR, name)) as f:
        rows = [row for row in csv.reader(line for line in f if not line.startswith("#"))]
    return rows[0], rows[1:]


class SpectrumFiles(unittest.TestCase):
    def assertClose(self, got, expected, tolerance):
        self.assertEqual(len(got), len(expected))
        for i, (g, e) in enumerate(zip(got, expected)):
            if e is None:
                self.assertIsNone(g, "point %d" % i)
            else:
                self.assertLessEqual(abs(g - e), tolerance(e), "point %d: %r, expected %r" % (i, g, e))

    def test_jcamp_on_a_grid(self):
        # A grid inside the sensor's range: equally spaced, so the file holds
        # these very points and the reader places them.
        capture("--average", "4", "--grid", "400:900:0.5", "--jcamp", "grid.jdx", "--csv", "grid.csv")
        header, axis, values = pixel_csv("grid.csv")
        self.assertEqual(header[:2], ["point", "wavelength_nm"])
        got = read_spectrum("grid.jdx")
        self.assertEqual((got["xUnits"], got["yUnits"]), ("NANOMETERS", "COUNTS"))
        self.assertClose(got["x"], [400 + 0.5 * i for i in range(1001)], lambda e: 1e-9)
        self.assertClose(got["x"], axis, lambda e: 5e-4)
        # The CSV has two decimals; the file's YFACTOR keeps more.
        self.assertClose(got["y"], values, lambda e: 0.006)

    def test_jcamp_on_a_raman_shift_grid_beyond_the_sensor(self):
        # From a 785 nm laser the LX5 reaches 2729 cm-1: the grid's points
        # above have no value. The file holds the points that have one, so
        # the reader places each where the CSV has it.
        run = capture("--axis", "raman_shift", "--laser", "785", "--grid", "200:3000:2", "--jcamp", "raman.jdx",
                      "--csv", "raman.csv")
        self.assertIn("of its 1401 points have no value", run.stderr)
        header, axis, values = pixel_csv("raman.csv")
        self.assertEqual(header[:2], ["point", "raman_shift_cm-1"])
        kept = [i for i, v in enumerate(values) if v is not None]
        self.assertEqual((kept[0], len(axis)), (0, 1401))
        got = read_spectrum("raman.jdx")
        self.assertEqual(got["meta"]["GRID SPAN"],
                         "points 1 to %d of 200:3000:2; %d without a value left out" % (len(kept), 1401 - len(kept)))
        self.assertClose(got["x"], [axis[i] for i in kept], lambda e: 1e-9 * 3000)
        self.assertClose(got["y"], [values[i] for i in kept], lambda e: 0.006)

    def test_spc_on_a_raman_shift_and_a_wavenumber_axis(self):
        for axis, args, unit in (("raman_shift_cm-1", ["--axis", "raman_shift", "--laser", "330"], "Raman Shift"),
                                 ("wavenumber_cm-1", ["--axis", "wavenumber"], "Wavenumber")):
            with self.subTest(axis=axis):
                capture(*args, "--spc", "axis.spc", "--csv", "axis.csv")
                header, x, values = pixel_csv("axis.csv")
                self.assertEqual(header[:2], ["pixel", axis])
                got = read_spectrum("axis.spc")
                if x[0] > x[-1]:  # the reader turns a falling axis round, the values with it
                    x.reverse()
                    values.reverse()
                self.assertIn(unit, got["xUnits"])
                self.assertIn("AXIS_UNIT=cm-1", got["log"])
                self.assertClose(got["x"], x, lambda e: 5e-4 + abs(e) * 1e-7)
                self.assertClose(got["y"], values, lambda e: abs(e) * 1e-7)

    def test_corrected_relative_irradiance(self):
        # The emulator's lamp: a dark behind the shutter, a response from it
        # as a 3000 K black body, then both corrections.
        lamp = ("--sim-options", "--source lamp")
        capture(*lamp, "--save-dark", "dark.csv", "--shutter")
        capture(*lamp, "--dark", "dark.csv", "--save-response", "response.json", "--lamp-temperature", "3000")
        with open(os.path.join(DIR, "nonlinearity.json"), "w") as f:
            json.dump({"format": "lxsensors-nonlinearity", "model": "LX5", "serialNumber": "00012345",
                       "coefficients": [1.0, -2e-6]}, f)
        capture(*lamp, "--dark", "dark.csv", "--nonlinearity", "nonlinearity.json", "--response", "response.json",
                "--spc", "irradiance.spc", "--csv", "irradiance.csv")
        header, x, values = pixel_csv("irradiance.csv")
        self.assertEqual(header[2], "relative_irradiance")
        got = read_spectrum("irradiance.spc")
        self.assertEqual(got["yUnits"], "Relative Intensity")
        self.assertIn("VALUES=relative irradiance", got["log"])
        self.assertClose(got["y"], values, lambda e: 5e-7 + abs(e) * 1e-6)
        # The lamp gives light at every pixel, and its own spectrum comes out
        # as the black body's: values near 1 at its highest.
        self.assertNotIn(None, values)
        self.assertLess(abs(max(values) - 1), 0.1)
        self.assertGreater(min(values), 0)


class Hdf5Series(unittest.TestCase):
    @staticmethod
    def lines(path):
        if not os.path.exists(path):
            return 0
        with open(path) as f:
            return f.read().count("\n")

    def test_series_with_bands_on_a_wavenumber_axis(self):
        capture("--count", "4", "--axis", "wavenumber", "--band", "12000:14000", "--band", "12000:14000:mean",
                "--hdf5", "run.h5", "--series-csv", "run.csv", "--jsonl", "run.jsonl")
        header, rows = series_csv("run.csv")
        self.assertEqual(header[4:6], ["integral_12000-14000_cm-1", "mean_12000-14000_cm-1"])
        with open(os.path.join(DIR, "run.jsonl")) as f:
            lines = [json.loads(line) for line in f]
        self.assertEqual(lines[0]["bands"], header[4:6])
        self.assertIn("wavenumbers_cm-1", lines[0])
        with h5py.File(os.path.join(DIR, "run.h5"), "r") as f:
            data = f["entry/data"]
            self.assertEqual(data.attrs["signal"], "spectra")
            self.assertEqual(list(data.attrs["axes"]), ["time", "wavenumber"])
            self.assertEqual(data["wavenumber"].attrs["units"], "cm-1")
            self.assertEqual(data["spectra"].shape, (4, 512))
            axis = data["wavenumber"][:]
            for i, name in enumerate(header[6:]):
                self.assertAlmostEqual(axis[i], float(name), delta=5e-4)
            for r, row in enumerate(rows):
                self.assertEqual(len(row), 6 + 512)
                self.assertAlmostEqual(float(row[4]) / 2000.0, float(row[5]), delta=abs(float(row[5])) * 1e-8)
                for i, cell in enumerate(row[6:]):
                    self.assertAlmostEqual(data["spectra"][r, i], float(cell), delta=0.5)
            self.assertEqual(f["entry/instrument"].attrs["serial_number"], "00012345")

    def test_killed_halfway(self):
        path = os.path.join(DIR, "killed.h5")
        process = subprocess.Popen([LXCAPTURE, "--sim", "--quiet", "--count", "100000", "--interval", "0.05",
                                    "--hdf5", "killed.h5", "--jsonl", "killed.jsonl"],
                                   cwd=DIR, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 30
            # Killed once the JSON Lines file of the same run holds five
            # spectra (and the header): by then HDF5 has had them too.
            lines = os.path.join(DIR, "killed.jsonl")
            while time.monotonic() < deadline and Hdf5Series.lines(lines) < 6:
                time.sleep(0.02)
        finally:
            process.send_signal(signal.SIGKILL)
            process.wait()
        # A killed writer leaves the file marked open: a reader opens it in
        # single-writer/multiple-reader mode. The spectra's length is the
        # count; the times may hold the one being written besides.
        with h5py.File(path, "r", swmr=True) as f:
            spectra = f["entry/data/spectra"]
            times = f["entry/data/time"]
            self.assertGreaterEqual(spectra.shape[0], 4)
            self.assertIn(times.shape[0], (spectra.shape[0], spectra.shape[0] + 1))
            for r in range(spectra.shape[0]):
                self.assertTrue(all(math.isfinite(v) for v in spectra[r]), "row %d" % r)


if __name__ == "__main__":
    LXCAPTURE, NODE, DIR = sys.argv[1:4]
    shutil.rmtree(DIR, ignore_errors=True)
    os.makedirs(DIR)
    if not os.path.isdir(os.path.join(HERE, "node_modules")) and not os.environ.get("CI"):
        print("lxcapture files test: the npm readers are missing (npm ci in tests/files); their cases are skipped")
    unittest.main(argv=sys.argv[:1], verbosity=2)
