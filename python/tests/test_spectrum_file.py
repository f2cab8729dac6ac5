"""lxsensors.read_spectrum_file: a dark saved by a sensor read back without
one, with its values and the identity of its header, and the files that
are no spectrum file refused with the layer's reason."""

import shutil
import tempfile
import unittest
from pathlib import Path

import support  # noqa: F401 - puts the package on the path

import lxsensors
from lxsensors import DISCARD, EMULATOR, LX9Sensor, SensorError, Status, read_spectrum_file

WANTED = ": a dark or a reference is one spectrum in counts, as lxcapture --save-dark writes it"


class ReadSpectrumFileTest(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="lx-spectrum-file-"))
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_a_saved_dark_reads_back_with_its_header(self):
        with LX9Sensor.open(EMULATOR, diagnostics=DISCARD) as sensor:
            sensor.acquire(40, 3)  # the settings the dark is taken at
            sensor.take_dark()
            sensor.save_dark(self.folder / "dark.csv")
            taken = list(sensor.acquire(40, 3).counts)
            axis = list(sensor.wavelengths())
            info = sensor.info
            pixels = info.pixels
        dark = read_spectrum_file(self.folder / "dark.csv")
        self.assertIsInstance(dark, lxsensors.SpectrumFile)
        self.assertEqual((dark.model, dark.name, dark.serial), ("LX9", info.name, info.serial))
        self.assertEqual((dark.exposure, dark.exposure_unit, dark.scans), (40, "ms", 3))
        self.assertEqual(dark.pixels, pixels)
        self.assertEqual(len(dark.wavelengths), pixels)
        for k in (0, pixels // 2, pixels - 1):
            self.assertAlmostEqual(dark.wavelengths[k], axis[k], delta=0.0005)
            # A dark of the same sensor at the same settings: near a spectrum taken after it.
            self.assertAlmostEqual(dark.values[k], taken[k], delta=0.25 * max(taken[k], 100))
        # The path may be str or bytes as well.
        self.assertEqual(list(read_spectrum_file(str(self.folder / "dark.csv")).values), list(dark.values))
        self.assertEqual(read_spectrum_file(bytes(self.folder / "dark.csv")).serial, dark.serial)

    def test_what_is_no_spectrum_file_is_refused_with_why(self):
        head = "# device: LX5 00012345\n# model: lx5\n# exposure: 100 device units\n"
        cases = [
            ("none.csv", None, "cannot read {path}: No such file or directory"),
            ("text.csv", "hello\n", "{path} is not a spectrum file" + WANTED),
            ("series.csv", head + "index,time_utc,monotonic_s,saturated,400.000\n1,t,0.000,0,812\n",
             "{path} is a time series (a row per spectrum)" + WANTED),
            ("three.csv", head + "pixel,wavelength_nm,counts_1,counts_2,counts_3\n1,400.0,1,2,3\n",
             "{path} holds 3 spectra" + WANTED),
            ("ratio.csv", head + "pixel,wavelength_nm,absorbance\n1,400.0,0.5\n",
             "{path} holds absorbance, not counts" + WANTED),
            ("skipped.csv", head + "pixel,wavelength_nm,counts\n1,400.0,800\n3,402.0,800\n",
             "{path}: row 2 is not pixel 2"),
        ]
        for name, text, why in cases:
            path = self.folder / name
            if text is not None:
                path.write_text(text)
            with self.subTest(name), self.assertRaises(SensorError) as caught:
                read_spectrum_file(path)
            self.assertEqual(str(caught.exception), why.format(path=path))
            self.assertIs(caught.exception.status, Status.FILE)


if __name__ == "__main__":
    unittest.main()
