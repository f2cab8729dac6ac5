"""The calibration from a line lamp against lxsim whose stored calibration
is off: docs/python.md's example as written, the true axis recovered and
written back, and a refused fit with its reason and lines."""

import contextlib
import io
import os
import re
import tempfile
import unittest
from pathlib import Path

import support
from support import open_sensor, start_lxsim

from lxsensors import CalibrationRefusedError, LX5Sensor, LX9Sensor

DOCS = Path(__file__).resolve().parents[2] / "docs" / "python.md"


def true_axis(pixel):
    """The emulator's LX5 calibration (docs/lxsim.md)."""
    return ((1.5e-9 * pixel - 1.1e-4) * pixel + 1.345) * pixel + 338.6


def axis(a, pixel):
    return ((a[0] * pixel + a[1]) * pixel + a[2]) * pixel + a[3]


def example():
    """The Python block of docs/python.md's section on the line lamp."""
    text = DOCS.read_text(encoding="utf-8")
    section = text[text.index("## The calibration from a line lamp"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


@unittest.skipIf(support.LXSIM is None, "lxsim not built (set LXSIM)")
class LampCalibrationTest(unittest.TestCase):
    def test_the_documented_example_recovers_the_true_axis(self):
        sim = start_lxsim(self, "--source", "hg,ar", "--wrong-calibration", "3:1.003")
        code = example().replace('"/tmp/lx5"', repr(sim.link))
        self.assertIn(repr(sim.link), code)
        with tempfile.TemporaryDirectory() as folder:
            cwd = os.getcwd()
            os.chdir(folder)
            try:
                printed = io.StringIO()
                with contextlib.redirect_stdout(printed):
                    exec(compile(code, str(DOCS), "exec"), {})
                backups = list(Path(folder).glob("calibration-00012345-previous-*.json"))
            finally:
                os.chdir(cwd)
        rms = float(re.search(r"\nRMS ([0-9.]+) nm over", printed.getvalue()).group(1))
        self.assertLessEqual(rms, 0.05, printed.getvalue())
        self.assertEqual(len(backups), 1, "the write saved the previous calibration first")
        sensor = open_sensor(self, LX5Sensor, sim.link)
        stored = sensor.coefficients()
        worst = max(abs(axis(stored, i) - true_axis(i)) for i in range(1, 513))
        self.assertLessEqual(worst, 0.05)
        # The lamp again, on the axis written: every line fitted within 0.1 nm.
        fit = sensor.lamp_calibrate("hg,ar", average=4)
        self.assertEqual(fit.previous, stored)
        for line in fit.lines:
            if line.used:
                self.assertLess(abs(axis(stored, line.pixel) - line.listed_nm), 0.1, fit.table())

    def test_a_refused_fit_says_why_and_keeps_its_lines(self):
        sim = start_lxsim(self, "--source", "hg", "--wrong-calibration", "2:1", model="lx9")
        sensor = open_sensor(self, LX9Sensor, sim.link)
        with tempfile.TemporaryDirectory() as folder:
            lines = Path(folder) / "three.txt"
            lines.write_text("# three lines\n365.015 30\n435.833 100\n546.074 90\n", encoding="utf-8")
            fitted = Path(folder) / "fitted.json"
            with self.assertRaises(CalibrationRefusedError) as refused:
                sensor.lamp_calibrate(lines, fitted=fitted)
            self.assertFalse(fitted.exists())
        fit = refused.exception.fit
        self.assertFalse(fit.accepted)
        self.assertIn("a third-order fit needs at least 5", str(refused.exception))
        self.assertEqual(sorted(line.listed_nm for line in fit.lines), [365.015, 435.833, 546.074])
        self.assertEqual(fit.coefficients, fit.previous, "no fit: the calibration it started from")
        with self.assertRaises(ValueError):
            sensor.lamp_calibrate("hg", max_rms_nm=-1)


if __name__ == "__main__":
    unittest.main()
