"""Continuous acquisition on the layer's thread (sensor.stream()), taken on the caller's, against the
emulator in this process with faults on: every index of a series delivered
exactly once with a genuine stamp, or named in a gap; retries with their
reasons; a stop, a callback, Ctrl-C; and sensor.gaps."""

import os
import signal
import struct
import tempfile
import threading
import time
import unittest
import zlib
from pathlib import Path

import support
from support import start_lxsim

from lxsensors import (DISCARD, AcquisitionError, Emulator, Gap, LX5Sensor, LX9Sensor, Retry, Spectrum, StateChange,
                       Status, StreamWarning)

STAMP_MAGIC = 0x5354


def stamp_of(raw):
    """(sequence, exposure) of a spectrum lxsim --stamp sent, or None when
    its stamp or the CRC-32 over its samples (the CRC's own two left out)
    does not hold."""
    samples = [int(x) for x in raw]
    if len(samples) < 6 or samples[0] != STAMP_MAGIC:
        return None
    data = struct.pack(f"<{len(samples)}H", *samples)
    covered = data[:8] + data[12:]
    if zlib.crc32(covered) != samples[4] | samples[5] << 16:
        return None
    return samples[1] | samples[2] << 16, samples[3]


# Faults that spoil replies without long silences, so that a series of a
# hundred or so spectra meets many of them in a few seconds. The LX5 driver
# asks again itself after a spoiled reply (the layer sees none of these);
# the LX9 driver gives up at once, so the layer retries and, with one retry,
# gives some spectra up.
CASES = [
    (LX5Sensor, "--stamp --seed 4 --fault-checksum 0.1 --fault-noise 0.1 --fault-busy 0.02", 1),
    (LX9Sensor, "--stamp --seed 4 --fault-checksum 0.06 --fault-noise 0.03 --fault-exception 0.05 "
                "--fault-other-slave 0.03", 1),
]


class StreamAccountingTest(unittest.TestCase):
    def test_every_index_once_or_in_a_gap_and_no_garbage(self):
        count = 120
        for cls, options, retries in CASES:
            with self.subTest(cls.MODEL):
                with cls.open(Emulator(options), diagnostics=DISCARD, retries=3) as sensor:
                    sensor.set_retries(retries)
                    with tempfile.TemporaryDirectory() as folder:
                        csv = Path(folder) / "series.csv"
                        with sensor.stream(count, exposure=1, series_csv=csv) as stream:
                            events = list(stream)
                        written = csv.read_text()
                    spectra = [e for e in events if isinstance(e, Spectrum)]
                    gaps = [e for e in events if isinstance(e, Gap)]
                    retried = [e for e in events if isinstance(e, Retry)]
                    indices = sorted([s.index for s in spectra] + [g.index for g in gaps])
                    self.assertEqual(indices, list(range(1, count + 1)))
                    last = 0
                    for s in spectra:
                        found = stamp_of(s.raw)
                        self.assertIsNotNone(found, f"spectrum {s.index} is garbage")
                        sequence, exposure = found
                        self.assertGreater(sequence, last, f"spectrum {s.index} out of order")
                        self.assertEqual(exposure, 1)
                        last = sequence
                        self.assertEqual(len(s.values), sensor.info.pixels)
                        self.assertIs(s.wavelengths, spectra[0].wavelengths)
                    for g in gaps:
                        self.assertTrue(g.given_up)
                        self.assertTrue(g.reason, g)
                        self.assertIsNotNone(g.lost)
                        self.assertIn(f"# gap: spectrum {g.index} given up at ", written)
                    # The sensor's own record holds the stream's gaps.
                    self.assertEqual(sensor.gaps, gaps)
                    self.assertTrue(all(r.reason and r.status != Status.OK for r in retried))
                    self.assertEqual(stream.spectra, len(spectra))
                    self.assertEqual(stream.retries, len(retried))
                    if cls is LX9Sensor:
                        # The faults did their work: calls failed on the way.
                        self.assertTrue(retried)
                    print(f"\n{cls.MODEL}: {len(spectra)} delivered, {len(gaps)} gaps, {len(retried)} retries",
                          flush=True)
                    # The sensor is the caller's again.
                    self.assertEqual(len(sensor.spectrum(1)), sensor.info.pixels)

    def test_retries_with_their_reasons_and_a_failure_that_ends_the_stream(self):
        with LX9Sensor.open(Emulator("--stamp --seed 2 --fault-checksum 0.5"), diagnostics=DISCARD,
                            retries=20) as sensor:
            sensor.set_retries(0)
            stream = sensor.stream(500, exposure=1, stop_on_failure=True)
            seen = []
            with self.assertRaises(AcquisitionError) as caught:
                for event in stream:
                    seen.append(event)
            self.assertEqual(caught.exception.status, Status.CHECKSUM)
            self.assertIn("replies failed their checksum", str(caught.exception))
            self.assertLess(len([e for e in seen if isinstance(e, Spectrum)]), 500)
            self.assertFalse(stream.running)


class StreamOutcomeTest(unittest.TestCase):
    def test_a_call_between_the_stop_and_the_outcome_does_not_change_it(self):
        # As another thread's call on the sensor would come between: right
        # after the layer's stop, a refused setting makes its own last error.
        class Interleaved:
            def __init__(self, calls, api):
                self._calls, self._api = calls, api

            def __getattr__(self, name):
                return getattr(self._calls, name)

            def StreamStop(self, handle):  # noqa: N802 - the export's name
                status = self._calls.StreamStop(handle)
                self._api.LXStationSetExposure(handle, 0)
                return status

        with LX5Sensor.open(Emulator("--vanish-after 2"), diagnostics=DISCARD) as sensor:
            stream = sensor.stream(5, exposure=5)
            stream._calls = Interleaved(stream._calls, sensor._api)
            with self.assertRaises(AcquisitionError) as caught:
                stream.wait(timeout=20)
            self.assertIs(caught.exception.status, Status.LINE_GONE)
            self.assertEqual(str(caught.exception), "LX5: the stream ended: the emulator failed while reading from "
                                                    "the emulator: the emulated adapter was pulled out")


class StreamControlTest(unittest.TestCase):
    def test_a_callback_on_the_layer_s_thread_that_stops_the_stream(self):
        with LX5Sensor.open(Emulator("--stamp"), diagnostics=DISCARD) as sensor, \
                tempfile.TemporaryDirectory() as folder:
            csv = Path(folder) / "series.csv"
            heard, threads = [], set()

            def on_event(event):
                threads.add(threading.get_ident())
                heard.append(event)
                if isinstance(event, Spectrum) and event.index == 5:
                    stream.stop()

            stream = sensor.stream(None, exposure=1, series_csv=csv, callback=on_event, states=True)
            self.assertTrue(stream.wait(timeout=10))
            self.assertNotIn(threading.get_ident(), threads)
            self.assertEqual([e.index for e in heard if isinstance(e, Spectrum)], [1, 2, 3, 4, 5])
            self.assertIn("acquiring", {e.state for e in heard if isinstance(e, StateChange)})
            self.assertEqual(heard[-1], StateChange("idle", 0, 0, 0, ""))
            self.assertTrue(csv.read_text().endswith("# partial: interrupted after 5 spectra\n"))
            stream.stop()  # again: nothing more
            self.assertEqual(len(sensor.spectrum(1)), 512)

    def test_what_a_callback_raises_ends_the_stream_and_reaches_the_caller(self):
        with LX5Sensor.open(Emulator(), diagnostics=DISCARD) as sensor:
            def on_event(event):
                if isinstance(event, Spectrum) and event.index == 3:
                    raise RuntimeError("the consumer broke")

            stream = sensor.stream(100, exposure=1, callback=on_event)
            with self.assertRaisesRegex(RuntimeError, "the consumer broke"):
                stream.wait(timeout=10)
            self.assertFalse(stream.running)
            self.assertEqual(len(sensor.spectrum(1)), 512)

    def test_ctrl_c_while_iterating_stops_the_stream(self):
        previous = signal.signal(signal.SIGINT, signal.default_int_handler)
        self.addCleanup(signal.signal, signal.SIGINT, previous)
        with LX5Sensor.open(Emulator("--stamp"), diagnostics=DISCARD) as sensor:
            stream = sensor.stream(None, exposure=1)
            timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
            timer.start()
            self.addCleanup(timer.cancel)
            spectra = 0
            began = time.monotonic()
            with self.assertRaises(KeyboardInterrupt):
                for event in stream:
                    spectra += isinstance(event, Spectrum)
            # Wall clock: a stream the interrupt did not stop runs on for ever; a bound for a hang.
            self.assertLess(time.monotonic() - began, 2.0)
            self.assertGreater(spectra, 0)
            self.assertFalse(stream.running)
            self.assertEqual(len(sensor.spectrum(1)), 512)

    def test_a_slow_loop_holds_the_stream_back_and_loses_nothing(self):
        with LX5Sensor.open(Emulator("--stamp"), diagnostics=DISCARD) as sensor, \
                tempfile.TemporaryDirectory() as folder:
            csv = Path(folder) / "series.csv"
            with sensor.stream(30, exposure=1, series_csv=csv) as stream:
                # The layer takes only what its queue holds (8) and the one
                # that waits: once those are in, 0.6 s more (all 30 at the
                # line's pace) bring no other.
                def rows():
                    text = csv.read_text() if csv.exists() else ""
                    return len([line for line in text.splitlines() if line[:1].isdigit()])

                deadline = time.monotonic() + 10
                while rows() < 9 and time.monotonic() < deadline:
                    time.sleep(0.02)
                time.sleep(0.6)
                self.assertEqual(rows(), 9)
                indices = [e.index for e in stream if isinstance(e, Spectrum)]
            self.assertEqual(indices, list(range(1, 31)))

    def test_closing_the_sensor_ends_its_stream(self):
        sensor = LX5Sensor.open(Emulator(), diagnostics=DISCARD)
        stream = sensor.stream(None, exposure=1)
        next(stream)
        sensor.close()
        # What had come before, then the end.
        self.assertTrue(all(isinstance(e, Spectrum) for e in stream))
        self.assertFalse(stream.running)
        stream.stop()

    def test_settings_it_refuses(self):
        with LX5Sensor.open(Emulator(), diagnostics=DISCARD) as sensor:
            for kwargs, error in [({"count": 0}, ValueError), ({"count": 1.5}, TypeError),
                                  ({"interval": -1}, ValueError), ({"duration": 90000}, ValueError),
                                  ({"exposure": 0}, ValueError), ({"callback": 3}, TypeError)]:
                with self.subTest(kwargs), self.assertRaises(error):
                    sensor.stream(**kwargs)
            with sensor.stream(None, exposure=1):
                with self.assertRaisesRegex(ValueError, "a stream is running: stop it first"):
                    sensor.stream(1)

    def test_an_interval_that_cannot_be_kept_is_a_warning(self):
        with LX9Sensor.open(Emulator(), diagnostics=DISCARD) as sensor:
            with sensor.stream(4, exposure=1, interval=0.01) as stream:
                warnings = [e for e in stream if isinstance(e, StreamWarning)]
            self.assertEqual(len(warnings), 1)
            self.assertIn("the interval of 0.01 s cannot be kept", warnings[0].text)


@unittest.skipIf(support.LXSIM is None, "lxsim not built (set LXSIM)")
class GapsTest(unittest.TestCase):
    def test_a_port_that_went_away_and_came_back_is_in_sensor_gaps(self):
        sim = start_lxsim(self, "--stamp", "--vanish-after", "3", "--return-after", "300")
        with LX5Sensor.open(sim.link, diagnostics=DISCARD, reconnect=True, reconnect_timeout=10) as sensor:
            for _ in range(5):
                sensor.spectrum(1)
            self.assertEqual(len(sensor.gaps), 1)
            gap = sensor.gaps[0]
            self.assertFalse(gap.given_up)
            self.assertLessEqual(gap.lost, gap.back)
            self.assertRegex(gap.text, r"^gap: line lost at .*Z, back at .*Z; ")
            # In a stream the same: the gap's spectrum is taken again.
            with sensor.stream(6, exposure=1) as stream:
                events = list(stream)
            self.assertEqual([e.index for e in events if isinstance(e, Spectrum)], [1, 2, 3, 4, 5, 6])
            stream_gaps = [e for e in events if isinstance(e, Gap)]
            self.assertEqual(len(stream_gaps), 2)  # after spectrum 1 and spectrum 4
            self.assertEqual(sensor.gaps, [gap] + stream_gaps)


if __name__ == "__main__":
    unittest.main()
