"""Shared fixtures: where the package, the libraries and lxsim are, and an
lxsim process on a pseudo-terminal for the length of a test."""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PYTHON_DIR = Path(__file__).resolve().parent.parent
REPO = PYTHON_DIR.parent
if str(PYTHON_DIR) not in sys.path:
    sys.path.insert(0, str(PYTHON_DIR))

import lxsensors  # noqa: E402


def lxsim_path():
    """The emulator: $LXSIM, else build/bin/lxsim of this tree; None when neither exists."""
    for candidate in (os.environ.get("LXSIM"), REPO / "build" / "bin" / "lxsim"):
        if candidate and Path(candidate).is_file() and os.access(candidate, os.X_OK):
            return str(candidate)
    return None


LXSIM = lxsim_path()


class Lxsim:
    """lxsim on a pseudo-terminal, linked at a path in a directory of its own
    (or at `link`)."""

    def __init__(self, *args, model="lx5", link=None):
        self.dir = tempfile.mkdtemp(prefix="lxsim-py-")
        self.link = link or os.path.join(self.dir, "port")
        self.process = subprocess.Popen(
            [LXSIM, "--link", self.link, "--model", model, "--quiet", *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        # lxsim prints the link's path once the port is ready.
        ready, _, _ = select.select([self.process.stdout], [], [], 5.0)
        line = self.process.stdout.readline().decode().strip() if ready else ""
        if line != self.link:
            self.process.kill()
            error = self.process.stderr.read().decode()
            self.stop()
            raise RuntimeError(f"lxsim did not start: {line!r} {error!r}")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            stream.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def open_sensor(test, cls, port, **options):
    """cls.open(port) without diagnostics (unless given), closed when `test` ends."""
    options.setdefault("diagnostics", lxsensors.DISCARD)
    sensor = cls.open(port, **options)
    test.addCleanup(sensor.close)
    return sensor


def start_lxsim(test, *args, model="lx5"):
    """An Lxsim stopped when `test` ends."""
    sim = Lxsim(*args, model=model)
    test.addCleanup(sim.stop)
    return sim


class Timer:
    def __enter__(self):
        self.start = time.monotonic()
        return self

    def __exit__(self, *exc):
        self.seconds = time.monotonic() - self.start


def brightest_line_centre(pixels):
    """Pixel index (from 0) of the emulators' brightest line."""
    return int(0.39 * pixels + 0.5)


def check_spectrum(test, samples, pixels, exposure):
    """`samples` is a spectrum of the emulators' synthetic source with
    `pixels` pixels at `exposure`: its length, where the brightest line is,
    and how high it is (800 dark counts + 208 per ms, within 5 %)."""
    samples = list(samples)
    test.assertEqual(len(samples), pixels)
    peak = max(samples)
    at = samples.index(peak)
    width = max(1.0, 1.8 * pixels / 512)
    test.assertLessEqual(abs(at - brightest_line_centre(pixels)), width,
                         f"brightest sample at pixel {at}")
    expected = 800 + 208 * exposure
    test.assertAlmostEqual(peak, expected, delta=0.05 * expected)
    # Far from every line only the dark offset remains.
    test.assertAlmostEqual(samples[0], 800, delta=40)
