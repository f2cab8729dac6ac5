"""lxtango against a real Tango database, with a PyTango client.

Run with Debian's /usr/bin/python3 (python3-tango) while a Tango database
answers at TANGO_HOST (scripts/tango.sh start):

    /usr/bin/python3 tests/lxtango/tango_test.py --lxtango build/bin/lxtango \
        --layer-rate build/bin/lxtango_layer_rate --figures build/artefacts/lxtango-figures.json

It registers two server instances of its own, lxtango/test-a (one emulated
LX5) and lxtango/test-b (an emulated LX9, and an LX5 whose line vanishes and
returns), starts them, and removes them again at the end. Every emulated
sensor stamps its spectra with a counter, so that the client can tell that
it received each spectrum once and in order.

Exit status 77 when no database answers (the test is skipped).
"""

import argparse
import json
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest

try:
    import tango
except ImportError:
    print("tango_test.py: the tango module is missing (python3-tango; run with /usr/bin/python3)")
    sys.exit(77)

STAMP_MAGIC = 0x5354
SERVERS = {
    "test-a": {"test/lx/a": "lx5 --stamp"},
    "test-b": {"test/lx/b": "lx9 --stamp", "test/lx/gone": "lx5 --stamp --vanish-after 60 --return-after 1500"},
    "test-c": {"test/lx/resume": "lx5 --stamp", "test/lx/plain": "lx5"},
}
ATTRIBUTES = {
    "Spectrum", "RawSpectrum", "Wavelengths", "Exposure", "Averages", "Boxcar", "Mode", "Saturated",
    "PeakWavelength", "PeakHeight", "PeakWidth", "SpectraPerSecond", "Model", "SensorName", "SerialNumber",
    "Coefficients", "State", "Status",
}
COMMANDS = {"Start", "Stop", "Acquire", "TakeDark", "ClearDark", "TakeReference", "ClearReference", "SaveCalibration"}

options = None
processes = {}
logs = []
calibrations = None  # the test devices' calibration folder


def server_user():
    """The unprivileged user the servers run as: Debian's tango (LXTANGO_USER
    names another; empty: this process's own), when this runs as root and that
    user can run the server; None otherwise."""
    import pwd

    name = os.environ.get("LXTANGO_USER", "tango")
    if not name or os.geteuid() != 0:
        return None
    try:
        entry = pwd.getpwnam(name)
    except KeyError:
        return None
    reach = subprocess.run(["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}", "--init-groups",
                            "test", "-x", options.lxtango])
    return entry if reach.returncode == 0 else None


def server_command(instance):
    """The command that starts server `instance`, as the server user when there
    is one (the process number stays the server's: setpriv and env exec)."""
    user = server_user()
    if user is None:
        return [options.lxtango, instance]
    return ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--init-groups",
            "env", f"HOME={user.pw_dir}", f"USER={user.pw_name}", options.lxtango, instance]


def stamp_of(values):
    """The emulator's counter in a spectrum (its first samples)."""
    assert int(values[0]) == STAMP_MAGIC, f"not a stamped spectrum: {list(values[:6])}"
    return int(values[1]) | int(values[2]) << 16


def wait_until(what, done, seconds=30.0, step=0.02):
    deadline = time.monotonic() + seconds
    while not done():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} did not happen within {seconds} s")
        time.sleep(step)


def cpu_seconds(pid):
    """User and system time of process `pid`, from /proc."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Collector:
    """Receives a device's Spectrum change events: the stamp, the exposure
    (also in the stamp) and the time from the spectrum's arrival at the
    server (the event's date) to this callback."""

    def __init__(self):
        self.lock = threading.Lock()
        self.events = []  # (stamp, exposure, latency s, received at)
        self.errors = []  # error events, and spectra without a stamp

    def __call__(self, event):
        now = time.time()
        if event.err:
            with self.lock:
                self.errors.append(event.errors[0].desc)
            return
        value = event.attr_value.value
        if value is None or len(value) < 6:
            return  # the first event, before any spectrum
        sent = event.attr_value.time.totime()
        with self.lock:
            if int(value[0]) != STAMP_MAGIC:
                self.errors.append(f"a spectrum without a stamp: {list(value[:6])}")
                return
            self.events.append((int(value[1]) | int(value[2]) << 16, int(value[3]), now - sent, now))

    def take(self):
        with self.lock:
            events, self.events = self.events, []
            return events


class Subscribed:
    """A Spectrum change-event subscription for the time of a `with`."""

    def __init__(self, device):
        self.device = device
        self.collector = Collector()

    def __enter__(self):
        self.id = self.device.subscribe_event("Spectrum", tango.EventType.CHANGE_EVENT, self.collector)
        # The value at subscription time is not a spectrum pushed by the server.
        time.sleep(0.2)
        self.collector.take()
        return self.collector

    def __exit__(self, *exc):
        self.device.unsubscribe_event(self.id)


def setUpModule():
    try:
        database = tango.Database()
    except tango.DevFailed:
        print(f"tango_test.py: no Tango database at {os.environ.get('TANGO_HOST')}: skipped")
        sys.exit(77)
    global calibrations
    calibrations = tempfile.mkdtemp(prefix="lxtango-calibrations-")
    user = server_user()
    print(f"tango_test.py: the servers run as {user.pw_name if user else 'this process user'}")
    if user is not None:
        os.chown(calibrations, user.pw_uid, user.pw_gid)
    for instance, devices in SERVERS.items():
        for name, emulator in devices.items():
            info = tango.DbDevInfo()
            info.server, info._class, info.name = f"lxtango/{instance}", "LXSpectrometer", name
            database.add_device(info)
            database.put_device_property(name, {"Emulator": [emulator], "CalibrationFolder": [calibrations]})
    for instance in SERVERS:
        log = open(os.path.join(options.logs, f"lxtango-{instance}.log"), "w")
        logs.append(log)
        processes[instance] = subprocess.Popen(server_command(instance), stdout=log, stderr=subprocess.STDOUT)
    for devices in SERVERS.values():
        for name in devices:
            proxy = tango.DeviceProxy(name)

            def opened():
                try:
                    return proxy.state() == tango.DevState.ON
                except tango.DevFailed:
                    return False

            wait_until(f"{name} ON", opened)


def tearDownModule():
    for process in processes.values():
        process.terminate()
    for process in processes.values():
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
    for log in logs:
        log.close()
    database = tango.Database()
    for instance in SERVERS:
        database.delete_server(f"lxtango/{instance}")
    if calibrations:
        shutil.rmtree(calibrations, ignore_errors=True)


class Device(unittest.TestCase):
    name = "test/lx/a"

    def setUp(self):
        self.device = tango.DeviceProxy(self.name)
        self.device.set_timeout_millis(10000)
        if self.device.state() in (tango.DevState.RUNNING, tango.DevState.ALARM):
            self.device.Stop()
        self.device.Mode = 0
        self.device.Exposure = 1
        self.device.Averages = 1
        self.device.Boxcar = 0

    def latest_stamp(self):
        raw = self.device.RawSpectrum
        return stamp_of(raw) if raw is not None else 0


class Attributes(Device):
    def test_every_attribute_and_command_is_there_and_reads(self):
        self.assertEqual(set(self.device.get_attribute_list()), ATTRIBUTES)
        self.assertTrue(COMMANDS <= {c.cmd_name for c in self.device.command_list_query()})
        self.device.Acquire()
        values = {a.name: a for a in self.device.read_attributes(sorted(ATTRIBUTES))}
        for name, attribute in values.items():
            self.assertFalse(attribute.has_failed, name)
        get = lambda name: values[name].value
        self.assertEqual(len(get("Spectrum")), 512)
        self.assertEqual(len(get("RawSpectrum")), 512)
        self.assertEqual(list(get("Spectrum")[:6]), list(get("RawSpectrum")[:6]))
        wavelengths = get("Wavelengths")
        self.assertEqual(len(wavelengths), 512)
        self.assertTrue(all(b > a for a, b in zip(wavelengths, wavelengths[1:])))
        self.assertAlmostEqual(wavelengths[0], 1.5e-9 - 1.1e-4 + 1.345 + 338.6, places=6)
        self.assertEqual((get("Exposure"), get("Averages"), get("Boxcar"), get("Mode")), (1, 1, 0, 0))
        self.assertEqual(get("RawSpectrum")[3], 1, "the stamp carries the exposure the sensor was given")
        self.assertFalse(get("Saturated"))
        self.assertTrue(wavelengths[0] <= get("PeakWavelength") <= wavelengths[-1])
        self.assertGreater(get("PeakHeight"), 0)
        self.assertGreater(get("PeakWidth"), 0)
        self.assertEqual(get("SpectraPerSecond"), 0.0)
        self.assertEqual((get("Model"), get("SensorName"), get("SerialNumber")), ("LX5", "LX5", "00012345"))
        self.assertEqual(list(get("Coefficients")), [1.5e-9, -1.1e-4, 1.345, 338.6])
        self.assertEqual(get("State"), tango.DevState.ON)
        self.assertEqual(get("Status"), "LX5 00012345 on the emulator: idle")
        # What clients show: units, the exposure's limits, the modes.
        exposure = self.device.attribute_query("Exposure")
        self.assertEqual((exposure.unit, exposure.min_value, exposure.max_value), ("ms", "1", "65535"))
        self.assertEqual(self.device.attribute_query("Wavelengths").unit, "nm")
        self.assertEqual(list(self.device.attribute_query("Mode").enum_labels),
                         ["counts", "transmittance", "absorbance", "reflectance"])

    def test_the_demo_instance_of_tango_sh_answers(self):
        for name, model in (("lx/demo/1", "LX5"), ("lx/demo/2", "LX9")):
            self.assertEqual(tango.DeviceProxy(name).Model, model)


class Settings(Device):
    def test_a_written_exposure_is_in_the_next_spectrum(self):
        self.device.Exposure = 12
        self.device.Acquire()
        self.assertEqual(self.device.RawSpectrum[3], 12)
        # Every spectrum through the events: at a short exposure the next one
        # may already be followed by another by the time it is read.
        with Subscribed(self.device) as collector:
            self.device.Start()
            for exposure in (7, 23, 2):
                self.device.Exposure = exposure
                # The latest spectrum when the write returned was taken before it.
                before = self.latest_stamp()
                wait_until("the next spectrum", lambda: any(e[0] == before + 1 for e in collector.events))
                following = [e for e in collector.events if e[0] == before + 1]
                self.assertEqual(following[0][1], exposure)
            self.device.Stop()

    def test_averages_and_boxcar_are_in_the_spectra(self):
        # Three scans a spectrum: the raw last scan's counter moves by 3, and
        # the spectrum holds the mean of the three scans' counters.
        self.device.Averages = 3
        self.device.Acquire()
        before = self.latest_stamp()
        self.device.Acquire()
        raw, spectrum = self.device.RawSpectrum, self.device.Spectrum
        self.assertEqual(stamp_of(raw), before + 3)
        self.assertEqual(spectrum[1], raw[1] - 1)
        # Smoothed over 2 pixels on either side.
        self.device.Averages = 1
        self.device.Boxcar = 2
        self.device.Acquire()
        raw, spectrum = self.device.RawSpectrum, self.device.Spectrum
        for k in range(8, len(raw) - 2):
            self.assertAlmostEqual(spectrum[k], sum(int(v) for v in raw[k - 2:k + 3]) / 5, places=6)


class Events(unittest.TestCase):
    def test_every_spectrum_of_two_devices_in_two_processes_arrives_once_and_in_order(self):
        devices = [tango.DeviceProxy(name) for name in ("test/lx/a", "test/lx/b")]
        for device in devices:
            device.Mode = 0
            device.Exposure = 1
            device.Averages = 1
            device.Boxcar = 0
        subscriptions = [Subscribed(device) for device in devices]
        collectors = [s.__enter__() for s in subscriptions]
        try:
            firsts = [stamp_of(d.RawSpectrum) + 1 if d.RawSpectrum is not None else 1 for d in devices]
            for device in devices:
                device.Start()
            time.sleep(5)
            for device in devices:
                device.Stop()
            lasts = [stamp_of(d.RawSpectrum) for d in devices]
            for collector, last in zip(collectors, lasts):
                wait_until("the last event", lambda: collector.events and collector.events[-1][0] >= last, 10)
        finally:
            for s in subscriptions:
                s.__exit__()
        for device, collector, first, last in zip(devices, collectors, firsts, lasts):
            stamps = [e[0] for e in collector.take()]
            self.assertEqual(collector.errors, [], device.name())
            self.assertGreater(len(stamps), 20, device.name())
            self.assertEqual(stamps, list(range(first, last + 1)), device.name())


class Commands(Device):
    def test_the_commands_and_the_states_they_lead_to(self):
        self.device.Start()
        self.assertEqual(self.device.state(), tango.DevState.RUNNING)
        self.assertEqual(self.device.status(), "LX5 00012345 on the emulator: acquiring continuously")
        wait_until("a rate", lambda: self.device.SpectraPerSecond > 0)
        self.device.TakeDark()  # between two spectra
        self.device.Stop()
        self.assertEqual(self.device.state(), tango.DevState.ON)
        self.device.ClearDark()
        self.device.Exposure = 50
        self.device.TakeReference()
        self.device.Mode = 1
        self.device.Acquire()
        # The same scene as the reference: about 100 % where the light is
        # (past the stamp's samples).
        spectrum, raw = self.device.Spectrum, self.device.RawSpectrum
        peak = max(range(6, len(raw)), key=lambda i: raw[i])
        self.assertAlmostEqual(spectrum[peak], 100.0, delta=5.0)
        self.device.Mode = 0
        self.device.ClearReference()
        path, text = self.device.SaveCalibration("commands.json")
        self.assertEqual(path, os.path.join(calibrations, "commands.json"))
        with open(path) as written:
            self.assertEqual(written.read(), text)
        self.assertEqual(json.loads(text)["serial_number"], "00012345")
        # Saturated spectra: ALARM, and its status says what to do.
        self.device.Exposure = 2000
        self.device.Start()
        wait_until("ALARM", lambda: self.device.state() == tango.DevState.ALARM, 20)
        self.assertIn("pixels at full scale): shorten the exposure", self.device.status())
        self.assertTrue(self.device.Saturated)
        self.device.Exposure = 1
        wait_until("RUNNING", lambda: self.device.state() == tango.DevState.RUNNING, 20)
        self.device.Stop()
        # Init opens the sensor afresh; the settings written stay.
        self.device.Init()
        wait_until("ON after Init", lambda: self.device.state() == tango.DevState.ON)
        self.assertEqual(self.device.Exposure, 1)

    def test_a_calibration_goes_only_to_a_new_file_in_the_folder(self):
        outside_folder = tempfile.mkdtemp()
        outside = os.path.join(outside_folder, "precious.conf")
        with open(outside, "w") as out:
            out.write("kept\n")
        os.symlink(outside, os.path.join(calibrations, "link.json"))
        rule = ("SaveCalibration takes a file name, not a path: 1 to 64 letters, digits, '.', '-' or '_', not "
                "starting with '.', ending in .json, such as calibration.json; it is written in "
                f"{calibrations}, never over another file; not \"")
        # (what, name, the file written in the folder or None, the name as the refusal shows it)
        cases = [
            ("a plain name", "names.json", "names.json", None),
            ("the same name again", "names.json", "names-2.json", None),
            ("an absolute path", outside, None, outside),
            ("a way up", "../x.json", None, "../x.json"),
            ("a newline", "a\nb.json", None, "a\\nb.json"),
            ("empty", "", None, ""),
            ("very long", "a" * 300 + ".json", None, "a" * 80 + "..."),
            ("a symlink there pointing outside", "link.json", "link-2.json", None),
        ]
        texts = {}
        for what, name, written, shown in cases:
            before = sorted(os.listdir(calibrations))
            if written is None:
                with self.assertRaises(tango.DevFailed, msg=what) as caught:
                    self.device.SaveCalibration(name)
                error = caught.exception.args[0]
                self.assertEqual(error.reason, "BadName", what)
                self.assertEqual(error.desc, rule + shown + "\"; nothing was written", what)
                self.assertEqual(sorted(os.listdir(calibrations)), before, what)
            else:
                path, text = self.device.SaveCalibration(name)
                self.assertEqual(path, os.path.join(calibrations, written), what)
                self.assertEqual(sorted(os.listdir(calibrations)), sorted(before + [written]), what)
                with open(path) as made:
                    self.assertEqual(made.read(), text, what)
                texts[written] = text
            with open(outside) as kept:
                self.assertEqual(kept.read(), "kept\n", what)
        with open(os.path.join(calibrations, "names.json")) as first:
            self.assertEqual(first.read(), texts["names.json"], "the first file is untouched")
        self.assertTrue(os.path.islink(os.path.join(calibrations, "link.json")))
        shutil.rmtree(outside_folder)

    def test_bad_input_is_refused_with_what_to_do_and_changes_nothing(self):
        self.device.Exposure = 9
        self.device.Averages = 1
        self.device.Acquire()
        write = lambda name, value: lambda: self.device.write_attribute(name, value)
        run = lambda name, *argument: lambda: self.device.command_inout(name, *argument)
        idle = [
            ("exposure 0", write("Exposure", 0), "API_WAttrOutsideLimit", "below the minimum authorized"),
            ("exposure 70000", write("Exposure", 70000), "API_WAttrOutsideLimit", "above the maximum authorized"),
            ("averages 0", write("Averages", 0), "ValueOutOfRange",
             "average 0 is outside the LX5's range of 1 to 10000: write a value from 1 to 10000; nothing was changed"),
            ("boxcar 501", write("Boxcar", 501), "ValueOutOfRange",
             "boxcar 501 is outside the LX5's range of 0 to 500: write a value from 0 to 500; nothing was changed"),
            ("a mode that does not exist", write("Mode", 9), "API_WAttrOutsideLimit", "above the maximun authorized"),
            ("transmittance without a reference", write("Mode", 1), "ReferenceMissing",
             "transmittance needs a reference: put the reference in the beam and run TakeReference, then set Mode "
             "again; nothing was changed"),
            ("Stop when idle", run("Stop"), "WrongState",
             "Stop: the device is not acquiring (ON), there is nothing to stop; Start begins continuous acquisition"),
        ]
        running = [
            ("Start when running", run("Start"), "WrongState",
             "Start: the device already acquires continuously (RUNNING); subscribe to the change events of "
             "Spectrum, or Stop first"),
            ("Acquire when running", run("Acquire"), "WrongState",
             "Acquire: the device acquires continuously (RUNNING); read Spectrum or subscribe to its change "
             "events, or Stop first"),
            ("exposure 0 when running", write("Exposure", 0), "API_WAttrOutsideLimit", "below the minimum"),
        ]

        def check(case):
            what, request, reason, description = case
            with self.assertRaises(tango.DevFailed, msg=what) as caught:
                request()
            error = caught.exception.args[0]
            self.assertEqual(error.reason, reason, what)
            self.assertIn(description, error.desc, what)
            settings = [self.device.read_attribute(a).value for a in ("Exposure", "Averages", "Boxcar", "Mode")]
            self.assertEqual(settings, [9, 1, 0, 0], what)

        for case in idle:
            check(case)
        # The sensor still has the exposure that was taken.
        self.device.Acquire()
        self.assertEqual(self.device.RawSpectrum[3], 9)
        self.device.Start()
        self.assertEqual(self.device.state(), tango.DevState.RUNNING)
        for case in running:
            check(case)
        self.device.Stop()
        self.device.Exposure = 5
        self.device.Mode = 0
        self.device.TakeReference()
        self.device.Mode = 1
        with self.assertRaises(tango.DevFailed) as caught:
            self.device.ClearReference()
        self.assertEqual(caught.exception.args[0].reason, "ReferenceInUse")
        self.assertEqual(caught.exception.args[0].desc,
                         "ClearReference: the mode transmittance uses the reference; set Mode to counts first; "
                         "nothing was changed")
        self.assertEqual(self.device.Mode, 1)
        self.device.Mode = 0
        self.device.ClearReference()


class LineGone(Device):
    name = "test/lx/gone"

    def test_the_device_is_in_fault_while_the_line_is_gone_and_recovers_by_itself(self):
        with Subscribed(self.device) as collector:
            first = self.latest_stamp() + 1
            self.device.Start()
            seen = []  # (state, status) as they changed
            deadline = time.monotonic() + 60
            while sum(1 for state, _ in seen if state == tango.DevState.FAULT) < 2 or seen[-1][0] != tango.DevState.RUNNING:
                self.assertLess(time.monotonic(), deadline, f"states seen: {seen}")
                now = (self.device.state(), self.device.status())
                if not seen or seen[-1][0] != now[0]:
                    seen.append(now)
                time.sleep(0.02)
            # The events go on after the line came back.
            resumed = self.latest_stamp()
            wait_until("events after the return", lambda: collector.events and collector.events[-1][0] > resumed + 5)
            self.device.Stop()
            last = self.latest_stamp()
            wait_until("the last event", lambda: collector.events[-1][0] >= last, 10)
            stamps = [e[0] for e in collector.take()]
        faults = [status for state, status in seen if state == tango.DevState.FAULT]
        for status in faults:
            self.assertEqual(status, "the emulator failed while reading from the emulator: the emulated adapter was pulled out; "
                                     "waiting for LX5 00012345 to come back (Stop ends the wait)")
        self.assertEqual([state for state, _ in seen][:4],
                         [tango.DevState.RUNNING, tango.DevState.FAULT, tango.DevState.RUNNING, tango.DevState.FAULT])
        self.assertEqual(stamps, list(range(first, last + 1)), "every spectrum once, in order, across the gaps")


def restart(instance, signal_number):
    """Ends server `instance` with `signal_number` and starts it again; the
    seconds from the new start to its process running."""
    process = processes[instance]
    process.send_signal(signal_number)
    process.wait(20)
    log = open(os.path.join(options.logs, f"lxtango-{instance}.log"), "a")
    logs.append(log)
    processes[instance] = subprocess.Popen(server_command(instance), stdout=log, stderr=subprocess.STDOUT)


class Restart(Device):
    """A device that acquired when its server ended goes on acquiring when
    the server starts again, with its memorized settings, and a client's
    subscription gets its events again without the client doing anything;
    unless ResumeAcquisition is false."""

    name = "test/lx/resume"

    def tearDown(self):
        tango.Database().delete_device_property(self.name, ["ResumeAcquisition"])

    def states_until(self, last, seconds=30):
        seen = []
        deadline = time.monotonic() + seconds
        while not seen or seen[-1] != last:
            self.assertLess(time.monotonic(), deadline, f"states seen: {seen}")
            try:
                state = self.device.state()
            except tango.DevFailed:
                state = None  # the server is not there yet
            if not seen or seen[-1] != state:
                seen.append(state)
            time.sleep(0.01)
        return seen

    def test_a_killed_server_goes_on_acquiring_and_the_old_subscription_gets_events(self):
        self.device.Exposure = 7
        self.device.Averages = 2
        with Subscribed(self.device) as collector:
            self.device.Start()
            wait_until("events", lambda: len(collector.events) >= 5)
            for signal_number in (signal.SIGKILL, signal.SIGTERM):
                collector.take()
                began = time.monotonic()
                restart("test-c", signal_number)
                seen = self.states_until(tango.DevState.RUNNING)
                running = time.monotonic() - began
                wait_until(f"events after {signal_number.name}", lambda: len(collector.events) >= 3, 60)
                events = time.monotonic() - began
                print(f"\nafter {signal_number.name}: RUNNING in {running:.1f} s, events again in {events:.1f} s")
                self.assertEqual([s for s in seen if s is not None][-1:], [tango.DevState.RUNNING])
                self.assertNotIn(tango.DevState.ON, seen, f"straight from INIT to RUNNING: {seen}")
                self.assertEqual({e[1] for e in collector.take()}, {7}, "the memorized exposure")
                self.assertEqual(self.device.Averages, 2)
            self.device.Stop()
        # Stopped, it stays stopped.
        restart("test-c", signal.SIGKILL)
        self.states_until(tango.DevState.ON)

    def test_it_begins_idle_when_the_lab_turns_resuming_off(self):
        tango.Database().put_device_property(self.name, {"ResumeAcquisition": ["false"]})
        self.device.Start()
        restart("test-c", signal.SIGKILL)
        seen = self.states_until(tango.DevState.ON)
        self.assertNotIn(tango.DevState.RUNNING, seen)


class Archive(Device):
    """What an archiver subscribed to archive events receives: every spectrum
    once and in order, and the figures only when they change or their period
    has passed."""

    def subscribed(self, device, names, run):
        """The archive events of attributes `names` of `device` while `run`
        runs, without what each subscription read at its start."""
        received = {name: [] for name in names}
        lock = threading.Lock()

        def on(name):
            def callback(event):
                with lock:
                    received[name].append(("error", event.errors[0].desc) if event.err else event.attr_value)
            return callback

        ids = [device.subscribe_event(name, tango.EventType.ARCHIVE_EVENT, on(name)) for name in names]
        try:
            time.sleep(0.2)
            with lock:
                for values in received.values():
                    values.clear()
            run(received)
        finally:
            for subscription in ids:
                device.unsubscribe_event(subscription)
        for name, values in received.items():
            self.assertEqual([v for v in values if isinstance(v, tuple)], [], name)
        return received

    def test_every_spectrum_reaches_an_archive_subscriber_once_and_in_order(self):
        stamps = {}

        def run(received):
            stamps["first"] = self.latest_stamp() + 1
            self.device.Start()
            wait_until("spectra", lambda: len(received["Spectrum"]) >= 60)
            self.device.Stop()
            stamps["last"] = self.latest_stamp()
            wait_until("the last archive event", lambda: stamp_of(received["Spectrum"][-1].value) >= stamps["last"], 10)

        received = self.subscribed(self.device, ["Spectrum"], run)
        self.assertEqual([stamp_of(value.value) for value in received["Spectrum"]],
                         list(range(stamps["first"], stamps["last"] + 1)))

    def test_a_steady_figure_is_not_archived_again_before_its_period(self):
        plain = tango.DeviceProxy("test/lx/plain")
        plain.set_timeout_millis(10000)
        plain.Exposure = 50
        counted = {}

        def run(received):
            before = plain.read_attribute("Spectrum").get_date().totime()
            plain.Start()
            wait_until("spectra", lambda: plain.read_attribute("Spectrum").get_date().totime() > before)
            began = time.monotonic()
            while time.monotonic() - began < 4:
                time.sleep(0.1)
            plain.Stop()
            counted["spectra"] = round(4 * plain.SpectraPerSecond) if plain.SpectraPerSecond else None

        names = ["PeakWavelength", "PeakHeight", "Saturated", "SpectraPerSecond"]
        received = self.subscribed(plain, names, run)
        print("\narchive events in 4 s at exposure 50: " +
              ", ".join(f"{name} {len(values)}" for name, values in received.items()))
        # The emulator's lines stay where they are and nothing saturates:
        # the run's first value, and not one per spectrum (about 60).
        self.assertLessEqual(len(received["PeakWavelength"]), 2, [v.value for v in received["PeakWavelength"]])
        self.assertLessEqual(len(received["Saturated"]), 1)
        self.assertLess(len(received["PeakHeight"]), 20, [v.value for v in received["PeakHeight"]])
        self.assertLess(len(received["SpectraPerSecond"]), 20)

        # With a period of 1 s the steady value comes again once a second,
        # never sooner (the server's own times; 2 % is its precision).
        config = plain.get_attribute_config_ex("PeakWavelength")[0]
        config.events.arch_event.archive_period = "1000"
        plain.set_attribute_config(config)
        try:
            received = self.subscribed(plain, ["PeakWavelength"], run)
        finally:
            config.events.arch_event.archive_period = "60000"
            plain.set_attribute_config(config)
        # The first may be the value the subscription read, come late.
        times = [value.time.totime() for value in received["PeakWavelength"]][1:]
        self.assertGreaterEqual(len(times), 2, "pushed again once its period has passed")
        self.assertGreaterEqual(min(b - a for a, b in zip(times, times[1:])), 0.98,
                                [(round(t - times[0], 3), v.value, str(v.quality))
                                 for t, v in zip(times, received["PeakWavelength"][1:])])


class Figures(Device):
    """Events delivered per second against the acquisition layer's own rate
    at the shortest exposure, the latency from a spectrum's arrival at the
    server to the client's callback, and the server's CPU per spectrum.
    The two rates are taken in turns, a few times, because they follow the
    machine's load."""

    ROUNDS = 3
    SECONDS = 5

    def layer(self):
        run = subprocess.run([options.layer_rate, str(self.SECONDS), "1", "--stamp"], check=True, capture_output=True,
                             text=True)
        return json.loads(run.stdout)

    def server(self, pid):
        with Subscribed(self.device) as collector:
            self.device.Start()
            time.sleep(1)  # the run settles
            collector.take()
            cpu_before, began = cpu_seconds(pid), time.time()
            time.sleep(self.SECONDS)
            cpu_after, ended = cpu_seconds(pid), time.time()
            events = [e for e in collector.take() if e[3] <= ended]
            self.device.Stop()
            self.assertEqual(collector.errors, [])
        self.assertGreater(len(events), 0)
        # Every stamp once, in order, at this rate too.
        stamps = [e[0] for e in events]
        self.assertEqual(stamps, list(range(stamps[0], stamps[0] + len(stamps))))
        return {"events": events, "seconds": ended - began, "cpu": cpu_after - cpu_before}

    def test_figures(self):
        if not options.layer_rate:
            self.skipTest("no --layer-rate program")
        pid = processes["test-a"].pid
        rounds = []
        latencies = []
        for _ in range(self.ROUNDS):
            layer, server = self.layer(), self.server(pid)
            delivered = len(server["events"]) / server["seconds"]
            latencies += [e[2] for e in server["events"]]
            rounds.append({
                "load_average": round(os.getloadavg()[0], 2),
                "layer_per_second": layer["per_second"],
                "layer_cpu_us_per_spectrum": layer["cpu_us_per_spectrum"],
                "events_per_second": round(delivered, 2),
                "ratio": round(delivered / layer["per_second"], 3),
                "server_cpu_us_per_spectrum": round(1e6 * server["cpu"] / len(server["events"]), 1),
                "server_cpu_percent": round(100 * server["cpu"] / server["seconds"], 2),
            })
        latencies.sort()
        figures = {
            "rounds": rounds,
            "ratio_median": statistics.median(r["ratio"] for r in rounds),
            "latency_median_ms": round(1000 * statistics.median(latencies), 2),
            "latency_p99_ms": round(1000 * latencies[math.ceil(0.99 * len(latencies)) - 1], 2),
            "latency_max_ms": round(1000 * latencies[-1], 2),
            "server_cpu_us_per_spectrum_median": statistics.median(r["server_cpu_us_per_spectrum"] for r in rounds),
        }
        print("\nlxtango figures: " + json.dumps(figures))
        if options.figures:
            with open(options.figures, "w") as out:
                json.dump(figures, out, indent=1)


def main():
    global options
    parser = argparse.ArgumentParser()
    parser.add_argument("--lxtango", required=True)
    parser.add_argument("--layer-rate", default="")
    parser.add_argument("--figures", default="")
    parser.add_argument("--logs", default=tempfile.gettempdir())
    options, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
