"""The HDF5 series of lxfiles read back by Debian's h5py, a reader nobody
here wrote: the NeXus layout, the metadata, the axis, the values and times
of a closed series with a gap; then series whose writer was killed, once
while it waited between spectra, several times in the middle of writing
them, and at each of its writes to the file in turn, which must still open
(in HDF5's single-writer/multiple-reader mode, as a file whose writer did
not close it needs) and hold every spectrum it had reported flushed, whole.

    /usr/bin/python3 h5py_test.py FILE_SAMPLES_PROGRAM DIR KILL_AT_WRITE_LIBRARY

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

PROGRAM = DIR = KILL_AT_WRITE = None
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
                if line.startswith(b"appended "):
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
        # The writer leaves the file marked open: a plain open refuses it
        # (HDF5 offers h5clear for that), a single-writer/multiple-reader
        # open reads it as the writer left it.
        with self.assertRaises(OSError):
            h5py.File(path, "r").close()
        with h5py.File(path, "r", swmr=True) as f:
            spectra = f["entry/data/spectra"][()]
            times = f["entry/data/time"][()]
            stamps = f["entry/data/time_utc"][()]
            rows = spectra.shape[0]
            self.assertGreaterEqual(rows, at_least)
            if at_most is not None:
                self.assertLessEqual(rows, at_most)
            # The length of the spectra is the count; the times are written
            # first, so they may hold the time of one spectrum more (the one
            # being written), time_utc never more than time.
            self.assertIn(len(times), (rows, rows + 1))
            self.assertIn(len(stamps), (rows, rows + 1))
            self.assertLessEqual(len(stamps), len(times))
            for row in range(rows):
                numpy.testing.assert_array_equal(spectra[row], expected_row(row, spectra.shape[1]))
            numpy.testing.assert_allclose(times, START + 0.5 * numpy.arange(len(times)), rtol=0, atol=1e-6)
            self.assertEqual([text(t) for t in stamps],
                             [time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(START + row // 2))
                              + (".500Z" if row % 2 else ".000Z") for row in range(len(stamps))])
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

    def test_killed_at_each_write(self):
        # A kill lands between two of the writer's writes to the file, or in
        # the middle of one at a page boundary: every such state of the first spectra, once the
        # file is made, leaves the spectra reported and at most one
        # more, whole, with the three datasets of one length.
        path = os.path.join(DIR, "killed-at-write.h5")
        environment = dict(os.environ, LD_PRELOAD=KILL_AT_WRITE,
                           ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        # How many writes four spectra take, counted by the library itself.
        counting = subprocess.Popen([PROGRAM, "series-run", path, "4"], env=dict(environment, LX_KILL_LOG="1"),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            while counting.stdout.readline() not in (b"appended 4\n", b""):
                pass
        finally:
            counting.send_signal(signal.SIGKILL)
            _, log = counting.communicate()
        # "write N at OFFSET, SIZE bytes": those that cross a page boundary
        # can also be torn there.
        writes = [line.split() for line in log.split(b"\n") if line.startswith(b"write ")]
        self.assertGreater(len(writes), 0, "the library saw no write to the series")
        states = 0
        for at, (_, _, _, offset, size, _) in enumerate(writes, 1):
            offset, size = int(offset.rstrip(b",")), int(size)
            for torn in (False, True) if offset // 4096 != (offset + size - 1) // 4096 else (False,):
                if os.path.exists(path):
                    os.remove(path)
                killed = dict(environment, LX_KILL_AT=str(at))
                if torn:
                    killed["LX_KILL_TORN"] = "1"
                child = subprocess.run([PROGRAM, "series-run", path, "4"], env=killed, stdout=subprocess.PIPE,
                                       timeout=90)
                self.assertEqual(child.returncode, -signal.SIGKILL, "write %d" % at)
                lines = child.stdout.split(b"\n")
                if b"created" not in lines:
                    # Killed while the file was being made: it is no series
                    # yet, and nobody was told it was.
                    continue
                reported = sum(1 for line in lines if line.startswith(b"appended "))
                with self.subTest(write=at, torn=torn):
                    self.check_series(path, reported, reported + 1)
                states += 1
        print("%d writes for four spectra, %d states after the file was made" % (len(writes), states))


if __name__ == "__main__":
    PROGRAM, DIR, KILL_AT_WRITE = sys.argv[1], sys.argv[2], sys.argv[3]
    shutil.rmtree(DIR, ignore_errors=True)
    os.makedirs(DIR)
    del sys.argv[1:]
    unittest.main(verbosity=2)
