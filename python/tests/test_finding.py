"""Finding sensors: the port listing, probing, and opening by serial number."""

import os
import subprocess
import sys
import types
import unittest
from unittest import mock

import support
from support import Timer, start_lxsim

import lxsensors
from lxsensors import DISCARD, FoundSensor, LX5Sensor, LX9Sensor, SensorError, SensorNotFoundError, Status, _native


def assert_free(test, link):
    """Nothing holds `link`: the layer's probe can take it."""
    test.assertEqual(len(lxsensors.probe([link])), 1, f"{link} is still held")


class PortListTest(unittest.TestCase):
    @unittest.skipIf(support.LXSIM is None, "lxcapture not built (set LXSIM)")
    def test_the_list_is_lxcapture_s(self):
        lxcapture = os.path.join(os.path.dirname(support.LXSIM), "lxcapture")
        printed = subprocess.run([lxcapture, "--list"], capture_output=True, timeout=30, check=True).stdout.decode()
        listed = ["  ".join(filter(None, (p.port, p.description, p.hardware_id))) for p in lxsensors.list_ports()]
        self.assertEqual(listed, printed.splitlines())
        for port in lxsensors.list_ports():
            self.assertTrue(port.port.startswith("/dev/"), port)

    def test_a_failed_listing_raises_with_the_library_s_reason(self):
        # A listing that fails gives 0 ports, like a machine without any:
        # only the library's last error tells the two apart.
        real = _native.load(_native.PORTS_LIBRARY)
        failing = types.SimpleNamespace(LXPortsList=lambda records, room: 0, LXPortsGetLastError=lambda: 11,
                                        LXStatusText=real.LXStatusText)
        with mock.patch.object(_native, "load", return_value=failing):
            with self.assertRaisesRegex(SensorError, "could not be read: out of memory$") as caught:
                lxsensors.list_ports()
        self.assertIs(caught.exception.status, Status.NO_MEMORY)


@unittest.skipIf(support.LXSIM is None, "lxsim not built (set LXSIM)")
class ProbeTest(unittest.TestCase):
    def test_each_answering_sensor_is_named_and_the_rest_passed_over(self):
        lx5 = start_lxsim(self, "--name", "Bench", "--serial", "7")
        lx9 = start_lxsim(self, model="lx9")
        held = start_lxsim(self)
        holder = LX5Sensor.open(held.link, diagnostics=DISCARD)
        self.addCleanup(holder.close)
        silent = start_lxsim(self, "--fault-drop", "1")
        missing = os.path.join(lx5.dir, "no-such-port")
        with Timer() as t:
            found = lxsensors.probe([missing, held.link, silent.link, lx9.link, lx5.link])
        print(f"\nprobe of 5 ports (2 sensors, 1 silent): {t.seconds:.2f} s", file=sys.stderr)
        self.assertEqual(found, [FoundSensor(lx9.link, "LX9", "LX9A", "0042"),
                                 FoundSensor(lx5.link, "LX5", "Bench", "7")])
        # Short time-outs: 0.5 s for each question that goes unanswered (the
        # silent port's two, the LX9's LX5 question), where the libraries'
        # own deadlines would take 3 s for an LX5 and 4 s for an LX9.
        # Wall clock: only time tells the short waits from those (7 s and more for the silent port); generous for a
        # loaded machine.
        self.assertLess(t.seconds, 5.0)
        # The busy port was not taken from its holder, and each port found is
        # free again afterwards.
        self.assertFalse(holder.closed)
        with found[0].open(diagnostics=DISCARD) as sensor:
            self.assertIsInstance(sensor, LX9Sensor)

    def test_no_ports(self):
        self.assertEqual(lxsensors.probe([]), [])


@unittest.skipIf(support.LXSIM is None, "lxsim not built (set LXSIM)")
class OpenBySerialNumberTest(unittest.TestCase):
    def setUp(self):
        self.first = start_lxsim(self, "--serial", "A1")
        self.second = start_lxsim(self, "--serial", "B2")
        self.lx9 = start_lxsim(self, model="lx9")
        self.ports = [self.lx9.link, self.first.link, self.second.link]

    def test_the_sensor_with_that_number_is_opened_wherever_it_is(self):
        cases = [(LX5Sensor, "B2", self.second.link), (LX5Sensor, "A1", self.first.link),
                 (LX9Sensor, "0042", self.lx9.link)]
        for cls, serial, link in cases:
            with self.subTest(serial=serial):
                with cls.open(serial_number=serial, ports=self.ports, diagnostics=DISCARD) as sensor:
                    self.assertEqual((sensor.port, sensor.info.serial), (link, serial))
                # Closing the sensor released the port.
                assert_free(self, link)

    def test_a_number_that_nothing_has_is_an_error(self):
        cases = [
            (dict(serial_number="C3", ports=self.ports), "no LX5 with serial number C3 answered on 3 port"),
            (dict(serial_number="0042", ports=self.ports), "no LX5 with serial number 0042"),  # an LX9's
            (dict(serial_number="C3", ports=[]), "any port \\(none given\\)"),
            (dict(serial_number="B2", port=self.first.link), "has serial number A1, not B2"),
        ]
        for options, message in cases:
            with self.subTest(options), self.assertRaisesRegex(SensorNotFoundError, message):
                LX5Sensor.open(diagnostics=DISCARD, **options)
        # Every port was let go.
        for link in self.ports:
            assert_free(self, link)


if __name__ == "__main__":
    unittest.main()
