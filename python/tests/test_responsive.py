"""A sensor call that can be stopped: Ctrl-C, timeout=, a port that goes away,
and carrying on when it comes back (reconnect=True)."""

import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import support
from support import Timer, open_sensor, start_lxsim

from lxsensors import (DISCARD, LineGoneError, LX5Sensor, LX9Sensor, SensorError, SensorMismatchError,
                       SensorTimeoutError, Status)

MODELS = [(LX5Sensor, "lx5"), (LX9Sensor, "lx9")]
# Init answered, then silence: every later request goes unanswered.
SILENT_AFTER_INIT = {"lx5": ["--fault-dead-after", "3"], "lx9": ["--fault-dead-after", "4"]}

CHILD = """
import signal, sys, time
import support
# Ctrl-C as in a terminal, even when this test runs where SIGINT is ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
from lxsensors import DISCARD, LX5Sensor, LX9Sensor
cls = {"lx5": LX5Sensor, "lx9": LX9Sensor}[sys.argv[1]]
sensor = cls.open(sys.argv[2], diagnostics=DISCARD)
print("calling", flush=True)
try:
    sensor.spectrum(3000)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
    sensor.close()
"""


def read_line(stream, seconds):
    ready, _, _ = select.select([stream], [], [], seconds)
    return stream.readline().decode().strip() if ready else ""


@unittest.skipIf(support.LXSIM is None, "lxsim not built (set LXSIM)")
class StopTest(unittest.TestCase):
    def test_ctrl_c_during_a_spectrum_raises_keyboard_interrupt_at_once(self):
        env = dict(os.environ, PYTHONPATH=os.path.dirname(support.__file__), PYTHONFAULTHANDLER="1")
        for cls, model in MODELS:
            with self.subTest(cls.MODEL):
                sim = start_lxsim(self, *SILENT_AFTER_INIT[model], model=model)
                child = subprocess.Popen([sys.executable, "-c", CHILD, model, sim.link], env=env,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.addCleanup(self.end, child)
                if read_line(child.stdout, 20) != "calling":
                    self.fail(f"the child did not start: {self.end(child)}")
                time.sleep(0.3)  # well inside the exposure and its waits
                sent = time.monotonic()
                child.send_signal(signal.SIGINT)
                line = read_line(child.stdout, 10).split()
                if line[:1] != ["interrupted"]:
                    self.fail(f"no KeyboardInterrupt: {self.end(child)}")
                # Both clocks are the machine's monotonic clock.
                latency = float(line[1]) - sent
                print(f"\n{cls.MODEL}: KeyboardInterrupt {latency * 1000:.1f} ms after SIGINT", file=sys.stderr)
                # Wall clock: only time tells an interrupt at once from the call run out (3 s and more); generous for
                # a loaded machine.
                self.assertLess(latency, 2.0)
                self.assertEqual(child.wait(10), 0, self.end(child))

    @staticmethod
    def end(child):
        """Ends `child` if it still runs; its standard error."""
        if child.poll() is None:
            child.kill()
        return child.communicate()[1].decode()

    def test_timeout_cancels_and_raises_timeout_error(self):
        for cls, model in MODELS:
            with self.subTest(cls.MODEL):
                sensor = open_sensor(self, cls, start_lxsim(self, *SILENT_AFTER_INIT[model], model=model).link)
                for call in (lambda: sensor.spectrum(3000, timeout=0.3), lambda: sensor.auto_exposure(timeout=0.3)):
                    with Timer() as t, self.assertRaises(TimeoutError) as caught:
                        call()
                    self.assertIsInstance(caught.exception, SensorTimeoutError)
                    self.assertIs(caught.exception.status, Status.CANCELLED)
                    # Wall clock: only time tells the call ended by its timeout= from one run out by the driver's own
                    # deadlines (2 s and more); generous for a loaded machine.
                    self.assertLess(t.seconds, 1.5)
                    self.assertGreaterEqual(t.seconds, 0.3)

    def test_a_timeout_that_is_no_number_of_seconds_is_refused(self):
        sensor = open_sensor(self, LX5Sensor, start_lxsim(self).link)
        for timeout in (0, -1, "1", True, float("nan")):
            with self.subTest(timeout=timeout), self.assertRaises(ValueError):
                sensor.spectrum(10, timeout=timeout)
        self.assertEqual(len(sensor.spectrum(10, timeout=5)), 512)

    def test_an_emulator_killed_mid_call_raises_line_gone_at_once(self):
        for cls, model in MODELS:
            with self.subTest(cls.MODEL):
                sim = start_lxsim(self, model=model)
                sensor = open_sensor(self, cls, sim.link)
                killed = []
                killer = threading.Timer(0.3, lambda: (killed.append(time.monotonic()), sim.process.kill()))
                killer.start()
                self.addCleanup(killer.cancel)
                with self.assertRaises(LineGoneError) as caught:
                    sensor.spectrum(1000)
                latency = time.monotonic() - killed[0]
                print(f"\n{cls.MODEL}: LineGoneError {latency * 1000:.0f} ms after the emulator was killed",
                      file=sys.stderr)
                self.assertIsInstance(caught.exception, ConnectionError)
                # The layer sees the port fail at its next read: the LX5
                # driver reads while the device exposes, the LX9 driver only
                # once the exposure (1000 ms, 300 ms of it gone) is over.
                # Wall clock: only time tells "at once" from the LX5's attempt run out (4 s); generous for a loaded
                # machine. (For the LX9 the error says it: a port taken for silent would end in a timeout.)
                self.assertLess(latency, 2.5)


def stamp(samples):
    """The sequence number lxsim --stamp put into a spectrum."""
    samples = [int(x) for x in samples[:3]]
    assert samples[0] == 0x5354, samples[:3]
    return samples[1] | samples[2] << 16


@unittest.skipIf(support.LXSIM is None, "lxsim not built (set LXSIM)")
class ReconnectTest(unittest.TestCase):
    def test_spectra_go_on_across_a_vanished_port_each_exactly_once(self):
        for cls, model in MODELS:
            with self.subTest(cls.MODEL):
                sim = start_lxsim(self, "--stamp", "--vanish-after", "4", "--return-after", "500", model=model)
                with cls.open(sim.link, diagnostics=DISCARD, reconnect=True, reconnect_timeout=10) as sensor:
                    stamps = [stamp(sensor.spectrum(5)) for _ in range(10)]
                    averaged = sensor.spectrum(5, average=3)  # scans 11..13, the second vanishes after 12
                # The layer takes a scan lost with the line again once it is
                # back: every stamp once, in order.
                self.assertEqual(stamps, list(range(1, 11)))
                self.assertEqual(len(averaged), 512 if model == "lx5" else 2048)

    def test_a_port_that_stays_away_or_comes_back_with_another_sensor(self):
        sim = start_lxsim(self, "--vanish-after", "1")  # gone for good after one spectrum
        sensor = LX5Sensor.open(sim.link, diagnostics=DISCARD, reconnect=True, reconnect_timeout=1)
        self.addCleanup(sensor.close)
        sensor.spectrum(5)
        with Timer() as t, self.assertRaisesRegex(LineGoneError, "did not come back within 1 s"):
            sensor.spectrum(5)
        # Wall clock: the wait ends by the real clock; the bound only says it ended long before the default 60 s.
        self.assertLess(t.seconds, 4.0)

        first = start_lxsim(self, "--vanish-after", "1", "--serial", "A1")
        sensor = LX5Sensor.open(first.link, diagnostics=DISCARD, reconnect=True, reconnect_timeout=5)
        self.addCleanup(sensor.close)
        sensor.spectrum(5)
        # The first emulator exits when it vanishes; another sensor takes its link.
        impostor = threading.Timer(0.3, lambda: self.impostor(first.link))
        impostor.start()
        self.addCleanup(impostor.cancel)
        with self.assertRaisesRegex(SensorMismatchError, "another sensor came back on .*: LX5 B2 with 512 pixels, not LX5 A1"):
            sensor.spectrum(5)

    def impostor(self, link):
        deadline = time.monotonic() + 3
        while os.path.lexists(link) and time.monotonic() < deadline:
            time.sleep(0.02)
        sim = support.Lxsim("--serial", "B2", link=link)
        self.addCleanup(sim.stop)

    def test_wait_for_a_sensor_that_never_comes_is_bounded_and_says_so(self):
        missing = os.path.join(tempfile.mkdtemp(), "no-such-port")
        self.addCleanup(os.rmdir, os.path.dirname(missing))
        with Timer() as t:
            with self.assertRaises(SensorError) as caught:
                LX5Sensor.open(missing, wait=0.5, diagnostics=DISCARD)
        self.assertRegex(str(caught.exception), rf"no sensor opened on {re.escape(missing)} within 0\.5 s \(\d+ tries\): ")
        self.assertGreaterEqual(t.seconds, 0.4)
        # Wall clock: the wait ends by the real clock; the bound only says it ended, generous for a loaded machine.
        self.assertLess(t.seconds, 3.0)

    def test_wait_takes_seconds_and_a_port(self):
        from lxsensors import EMULATOR
        for wrong in (-1, 86401, "2", True):
            with self.assertRaisesRegex(ValueError, "wait must be seconds from 0 to 86400"):
                LX5Sensor.open("/dev/null", wait=wrong)
        with self.assertRaisesRegex(TypeError, "wait= needs a port name or path"):
            LX5Sensor.open(EMULATOR, wait=1)

    def test_reconnect_needs_a_port_path(self):
        from lxsensors import EMULATOR
        with self.assertRaisesRegex(TypeError, "needs a port name or path"):
            LX5Sensor.open(EMULATOR, reconnect=True)


if __name__ == "__main__":
    unittest.main()
