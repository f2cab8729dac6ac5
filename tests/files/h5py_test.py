"""The HDF5 series of lxfiles read back by Debian's h5py, a reader nobody
here wrote: the NeXus layout, the metadata, the axis, the values and times
of a closed series with a gap; then series whose writer was killed, once
while it waited between spectra and several times in the middle of writing
them, which must still open and hold every spectrum it had reported flushed.

    /usr/bin/python3 h5py_test.py FILE_SAMPLES_PROGRAM DIR

Exits 77 (skipped) when h5py is missing, except under CI, where that is a
failure. Series values are 100 * row + point + 0.25 and their times
2024-05-01T12:00:00Z plus half a second per row (see file_samples.cpp).
"""

import json
import os
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest

try:
    import h5py
    import numpy
except ImportError as e:
    if os.environ.get("CI"):
        print("h5py reader test cannot run: %s" % e)
        sys.exit(1)
    print("h5py reader test skipped: %s (Debian package python3-h5py)" % e)
    sys.exit(77)

PROGRAM = DIR = None
START = 1714564800.0  # 2024-05-01T12:00:00Z


def expected_row(row, points):
    return 100.0 * row + numpy.arange(points) + 0.25


def text(value):
    return value.decode() if isinstance(value, bytes) else str(value)


class Layout(unittest.TestCase):
    """A closed series of five spectra and one gap."""

    @classmethod
    def setUpClass(cls):
        cls.path = os.path.join(DIR, "series.h5")
        subprocess.run([PROGRAM, "series", cls.path, "5"], check=True)
        with open(cls.path + ".json") as f:
            cls.expected = json.load(f)
        cls.file = h5py.File(cls.path, "r")

    @classmethod
    def tearDownClass(cls):
        cls.file.close()

    def test_nexus_groups_and_default_path(self):
        f = self.file
        self.assertEqual(text(f.attrs["NX_class"]), "NXroot")
        self.assertEqual(text(f.attrs["default"]), "entry")
        self.assertEqual(text(f["entry"].attrs["NX_class"]), "NXentry")
        self.assertEqual(text(f["entry"].attrs["default"]), "data")
        self.assertEqual(text(f["entry/data"].attrs["NX_class"]), "NXdata")
        self.assertEqual(text(f["entry/instrument"].attrs["NX_class"]), "NXinstrument")
        self.assertEqual(text(f["entry/gaps"].attrs["NX_class"]), "NXcollection")
        self.assertEqual(text(f["entry/title"][()]), self.expected["title"])
        self.assertEqual(text(f["entry/start_time"][()]), "2024-05-01T12:00:00.000Z")

    def test_signal_and_axes(self):
        data = self.file["entry/data"]
        self.assertEqual(text(data.attrs["signal"]), "spectra")
        self.assertEqual([text(a) for a in data.attrs["axes"]], ["time", "wavelength"])
        self.assertEqual(int(data.attrs["time_indices"]), 0)
        self.assertEqual(int(data.attrs["wavelength_indices"]), 1)
        spectra = data["spectra"]
        self.assertEqual(spectra.shape, (5, len(self.expected["axis"])))
        self.assertEqual(spectra.maxshape, (None, len(self.expected["axis"])))
        self.assertEqual(spectra.chunks, (1, len(self.expected["axis"])))
        self.assertEqual(text(spectra.attrs["units"]), "counts")
        self.assertEqual(text(spectra.attrs["quantity"]), "counts")

    def test_axis_values_and_units(self):
        axis = self.file["entry/data/wavelength"]
        self.assertEqual(text(axis.attrs["units"]), "nm")
        numpy.testing.assert_array_equal(axis[()], numpy.array(self.expected["axis"]))
        spectra = self.file["entry/data/spectra"][()]
        for row in range(5):
            numpy.testing.assert_array_equal(spectra[row], expected_row(row, spectra.shape[1]))

    def test_times(self):
        data = self.file["entry/data"]
        self.assertEqual(text(data["time"].attrs["units"]), "s")
        self.assertEqual(text(data["time"].attrs["start"]), "1970-01-01T00:00:00Z")
        numpy.testing.assert_allclose(data["time"][()], START + 0.5 * numpy.arange(5), rtol=0, atol=1e-6)
        self.assertEqual([text(t) for t in data["time_utc"][()]],
                         ["2024-05-01T12:00:00.000Z", "2024-05-01T12:00:00.500Z", "2024-05-01T12:00:01.000Z",
                          "2024-05-01T12:00:01.500Z", "2024-05-01T12:00:02.000Z"])

    def test_device_identity_and_settings(self):
        attributes = self.file["entry/instrument"].attrs
        for key in ("model", "name", "serial_number", "exposure_unit", "dark", "reference", "comment"):
            self.assertEqual(text(attributes[key]), self.expected[key], key)
        for key in ("pixels", "exposure", "scans_per_spectrum", "boxcar"):
            self.assertEqual(attributes[key], self.expected[key], key)
        numpy.testing.assert_array_equal(attributes["calibration_coefficients"],
                                         self.expected["calibration_coefficients"])

    def test_gap(self):
        gaps = self.file["entry/gaps"]
        [gap] = self.expected["gaps"]
        self.assertEqual(gaps["time"].shape, (1,))
        self.assertAlmostEqual(float(gaps["time"][0]), gap["time"], places=6)
        self.assertEqual(text(gaps["time_utc"][0]), gap["time_utc"])
        self.assertEqual(text(gaps["reason"][0]), gap["reason"])
        self.assertEqual(int(gaps["spectrum"][0]), gap["spectrum"])


def run_until(path, wanted, stop_after=None, linger=0.0):
    """Starts the endless writer, reads its "appended K" lines until K is
    `wanted`, waits `linger` seconds, kills it with SIGKILL, and returns the
    last K it reported."""
    arguments = [PROGRAM, "series-run", path] + ([str(stop_after)] if stop_after is not None else [])
    child = subprocess.Popen(arguments, stdout=subprocess.PIPE)
    reported = 0
    buffered = b""
    deadline = time.monotonic() + 60
    try:
        while reported < wanted:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError("the writer reported %d spectra within 60 s" % reported)
            ready, _, _ = select.select([child.stdout], [], [], remaining)
            if not ready:
                continue
            chunk = os.read(child.stdout.fileno(), 4096)
            if not chunk:
                raise AssertionError("the writer ended after %d spectra" % reported)
            buffered += chunk
            *lines, buffered = buffered.split(b"\n")
            for line in lines:
                reported = max(reported, int(line.split()[1]))
        time.sleep(linger)
    finally:
        child.send_signal(signal.SIGKILL)
        child.wait()
    # Whatever it printed before the kill took it counts too.
    for line in (buffered + child.stdout.read()).split(b"\n"):
        if line.startswith(b"appended "):
            reported = max(reported, int(line.split()[1]))
    child.stdout.close()
    return reported


class Interrupted(unittest.TestCase):
    def check_series(self, path, at_least, at_most=None):
        with h5py.File(path, "r") as f:
            spectra = f["entry/data/spectra"][()]
            times = f["entry/data/time"][()]
            stamps = f["entry/data/time_utc"][()]
            rows = spectra.shape[0]
            self.assertGreaterEqual(rows, at_least)
            if at_most is not None:
                self.assertLessEqual(rows, at_most)
            self.assertEqual(times.shape, (rows,))
            self.assertEqual(stamps.shape, (rows,))
            for row in range(rows):
                numpy.testing.assert_array_equal(spectra[row], expected_row(row, spectra.shape[1]))
            numpy.testing.assert_allclose(times, START + 0.5 * numpy.arange(rows), rtol=0, atol=1e-6)
            return rows

    def test_killed_while_waiting_between_spectra(self):
        path = os.path.join(DIR, "killed-waiting.h5")
        reported = run_until(path, 7, stop_after=7, linger=0.3)
        self.assertEqual(reported, 7)
        self.assertEqual(self.check_series(path, 7, 7), 7)

    def test_killed_while_writing(self):
        # The kill lands wherever the writer is: in the middle of an append
        # most of the time. Every spectrum it reported is there, and at most
        # the one it was writing besides.
        for wanted in (1, 3, 20, 60, 150):
            path = os.path.join(DIR, "killed-writing-%d.h5" % wanted)
            reported = run_until(path, wanted)
            rows = self.check_series(path, reported, reported + 1)
            print("killed after %d reported: %d spectra in the file" % (reported, rows))


if __name__ == "__main__":
    PROGRAM, DIR = sys.argv[1], sys.argv[2]
    shutil.rmtree(DIR, ignore_errors=True)
    os.makedirs(DIR)
    del sys.argv[1:]
    unittest.main(verbosity=2)
