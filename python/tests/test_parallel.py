"""Several sensors in one process, driven from several threads at once."""

import threading
import time
import unittest

import support
from support import check_spectrum, open_sensor, start_lxsim

from lxsensors import EMULATOR, LX5Sensor, LX9Sensor


def run_threads(jobs, timeout=30):
    """Runs each job on a thread of its own; returns their results in order
    and re-raises the first exception a job raised."""
    results = [None] * len(jobs)
    errors = []
    start = threading.Barrier(len(jobs))

    def run(i, job):
        try:
            start.wait()
            results[i] = job()
        except BaseException as exc:  # noqa: B902 - handed to the main thread
            errors.append(exc)

    threads = [threading.Thread(target=run, args=(i, job)) for i, job in enumerate(jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout)
        if t.is_alive():
            raise AssertionError("a sensor thread did not finish")
    if errors:
        raise errors[0]
    return results


def spectra(sensor, exposure, count):
    return [sensor.spectrum(exposure) for _ in range(count)]


@unittest.skipIf(support.LXSIM is None, "lxsim not built (set LXSIM)")
class ParallelTest(unittest.TestCase):
    def test_two_sensors_of_a_model_acquire_at_the_same_time(self):
        # The LX9 library waits out the exposure inside the foreign call,
        # so its pair shows the interpreter lock released there.
        # Exposures long beside a spectrum's time on the line, so that one
        # after the other (at least the sum of both series' exposures) and
        # side by side (about one series) lie a second apart.
        cases = [
            (LX5Sensor, "lx5", ["--pixels", "300"], 300, 300, 4),
            (LX9Sensor, "lx9", [], 2048, 300, 4),
        ]
        for cls, model, args, pixels_b, exposure, count in cases:
            with self.subTest(cls.MODEL):
                a = open_sensor(self, cls, start_lxsim(self, "--seed", "1", model=model).link)
                b = open_sensor(self, cls, start_lxsim(self, "--seed", "2", *args, model=model).link)
                started = time.monotonic()
                got_a, got_b = run_threads([lambda: spectra(a, exposure, count),
                                            lambda: spectra(b, exposure + 10, count)])
                together = time.monotonic() - started

                for samples in got_a:
                    check_spectrum(self, samples, a.info.pixels, exposure)
                for samples in got_b:
                    check_spectrum(self, samples, pixels_b, exposure + 10)
                # The two waited on their exposures and lines at the same time.
                # Wall clock: the exposures are the emulators' real waits, so only time shows them overlap.
                one_after_the_other = count * (2 * exposure + 10) / 1000
                self.assertLess(together, one_after_the_other,
                                f"together {together:.2f} s, one after the other at least {one_after_the_other:.2f} s")

    def test_both_libraries_several_handles_each(self):
        sensors = [
            (open_sensor(self, LX5Sensor, start_lxsim(self).link), 512, 30),
            (open_sensor(self, LX9Sensor, start_lxsim(self, model="lx9").link), 2048, 40),
            (open_sensor(self, LX5Sensor, EMULATOR), 512, 50),
            (open_sensor(self, LX9Sensor, EMULATOR), 2048, 60),
        ]

        def job(sensor, exposure):
            def run():
                first = spectra(sensor, exposure, 3)
                found = sensor.auto_exposure(80)
                return first, found, sensor.spectrum(exposure)
            return run

        results = run_threads([job(sensor, exposure) for sensor, _, exposure in sensors])
        for (sensor, pixels, exposure), (first, found, last) in zip(sensors, results):
            with self.subTest(sensor=repr(sensor)):
                for samples in first + [last]:
                    check_spectrum(self, samples, pixels, exposure)
                self.assertTrue(0.95 * 52428 <= 800 + 208 * found <= 52428 * 1.01, found)


if __name__ == "__main__":
    unittest.main()
