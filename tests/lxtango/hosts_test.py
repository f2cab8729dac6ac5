"""lxtango across hosts, run by scripts/tango-hosts.sh on the client host of
its network namespaces: two database servers (lxdb1, lxdb2) with one MariaDB
behind both, a sensor host (lxsensor1) with an lxtango server of two emulated
sensors, and this client (lxclient). Every name in TANGO_HOST names both
database servers.

It starts the database servers and lxtango itself (as the user tango, as a
lab runs them), makes the faults, prints one figure per fault and stops what
it started."""

import argparse
import os
import pwd
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

DATABASES = {"lxdb1": "198.18.0.1", "lxdb2": "198.18.0.2"}
SENSOR_HOST, SENSOR_ADDRESS = "lxsensor1", "198.18.0.3"
CLIENT_ADDRESS = "198.18.0.4"
VIEWER_HOST = "lxviewer"  # a client host given read access only
os.environ["TANGO_HOST"] = ",".join(f"{address}:10000" for address in DATABASES.values())

import tango  # noqa: E402 (after TANGO_HOST)

STAMP_MAGIC = 0x5354
INSTANCE = "lxtango/hosts"
DEVICES = {"hosts/lx/1": "lx5 --stamp", "hosts/lx/2": "lx9 --stamp"}

options = None
started = {}  # what: Popen
logs = []


def as_tango(argv):
    user = pwd.getpwnam("tango")
    return ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--init-groups",
            "env", f"HOME={user.pw_dir}", "USER=tango", f"TANGO_HOST={os.environ['TANGO_HOST']}"] + argv


def start(what, host, argv):
    log = open(os.path.join(options.logs, f"{what}.log"), "a")
    logs.append(log)
    started[what] = subprocess.Popen(["ip", "netns", "exec", host] + as_tango(argv), stdout=log,
                                     stderr=subprocess.STDOUT)


def stop(what, signal_number=signal.SIGTERM):
    process = started.pop(what, None)
    if process is None:
        return
    process.send_signal(signal_number)
    try:
        process.wait(15)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def wait_until(what, done, seconds=30.0, step=0.05):
    began = time.monotonic()
    while not done():
        if time.monotonic() - began > seconds:
            raise AssertionError(f"{what} did not happen within {seconds} s")
        time.sleep(step)
    return time.monotonic() - began


def patiently(call, seconds=30):
    """`call`, again while the device is held by another request (a loaded
    machine holds it longer than the control system's 3 s monitor limit)."""
    began = time.monotonic()
    while True:
        try:
            return call()
        except tango.DevFailed as failure:
            if failure.args[0].reason != "API_CommandTimedOut" or time.monotonic() - began > seconds:
                raise
            time.sleep(0.2)


def answers(call):
    try:
        call()
        return True
    except tango.DevFailed:
        return False


def start_database(host):
    start(host, host, ["/usr/lib/tango/DataBaseds", "2", "-ORBendPoint", f"giop:tcp:{DATABASES[host]}:10000"])
    wait_until(f"the database server on {host}", lambda: answers(lambda: tango.Database(DATABASES[host], 10000)))


def start_server():
    start("lxtango", SENSOR_HOST, [options.lxtango, "hosts", "-ORBendPoint", f"giop:tcp:{SENSOR_ADDRESS}:"])


NEW_CLIENT = """
import sys, threading, tango
device = tango.DeviceProxy(sys.argv[1])
state = device.state()
got = threading.Event()
count = []
def on(event):
    if not event.err and event.attr_value.value is not None and len(event.attr_value.value) > 3:
        count.append(1)
        if len(count) >= 3:
            got.set()
device.subscribe_event("Spectrum", tango.EventType.CHANGE_EVENT, on)
print(state, "events" if got.wait(30) else "no events")
"""


def from_a_new_client(name):
    """The state a client process started now sees (nothing cached), and
    whether its subscription gets events."""
    probe = subprocess.run([sys.executable, "-c", NEW_CLIENT, name], capture_output=True, text=True, timeout=90)
    return probe.stdout.strip() or probe.stderr.strip()[-300:]


class Stamps:
    """A device's Spectrum change events, by the emulator's stamp."""

    def __init__(self, device):
        self.device = device
        self.lock = threading.Lock()
        self.stamps = []  # (stamp, received at)

    def __call__(self, event):
        if event.err or event.attr_value.value is None or len(event.attr_value.value) < 3:
            return
        value = event.attr_value.value
        if int(value[0]) != STAMP_MAGIC:
            return
        with self.lock:
            self.stamps.append((int(value[1]) | int(value[2]) << 16, time.monotonic()))

    def __enter__(self):
        self.id = self.device.subscribe_event("Spectrum", tango.EventType.CHANGE_EVENT, self)
        return self

    def __exit__(self, *exc):
        self.device.unsubscribe_event(self.id)

    def count(self):
        with self.lock:
            return len(self.stamps)

    def since(self, moment):
        with self.lock:
            return [s for s, t in self.stamps if t > moment]


def stamp_of(values):
    """The emulator's stamp in a spectrum read, or -1 for one without."""
    if values is None or len(values) < 3 or int(values[0]) != STAMP_MAGIC:
        return -1
    return int(values[1]) | int(values[2]) << 16


def setUpModule():
    for host in DATABASES:
        start_database(host)
    database = tango.Database()
    if INSTANCE in database.get_server_list(INSTANCE):
        database.delete_server(INSTANCE)  # left by a run that was cut short, with its properties
    for name, emulator in DEVICES.items():
        info = tango.DbDevInfo()
        info.server, info._class, info.name = INSTANCE, "LXSpectrometer", name
        database.add_device(info)
        database.put_device_property(name, {"Emulator": [emulator]})
    start_server()
    for name in DEVICES:
        proxy = tango.DeviceProxy(name)
        wait_until(f"{name} ON", lambda: answers(lambda: proxy.state()) and proxy.state() == tango.DevState.ON)


def tearDownModule():
    try:
        for name in DEVICES:
            device = tango.DeviceProxy(name)
            if device.state() in (tango.DevState.RUNNING, tango.DevState.ALARM):
                device.Stop()
        tango.Database().delete_server(INSTANCE)
    except tango.DevFailed as failure:
        print(f"hosts_test.py: cleaning the database: {failure.args[0].desc}")
    for what in list(started):
        stop(what)
    for log in logs:
        log.close()


class AcrossHosts(unittest.TestCase):
    def setUp(self):
        self.device = tango.DeviceProxy("hosts/lx/1")
        self.device.set_timeout_millis(10000)
        self.device.Exposure = 10

    def tearDown(self):
        if answers(lambda: self.device.state()) and self.device.state() == tango.DevState.RUNNING:
            patiently(self.device.Stop)

    def test_1_a_sensor_host_off_the_network_for_10_s(self):
        with Stamps(self.device) as events:
            patiently(self.device.Start)
            wait_until("events", lambda: events.count() >= 10)
            link = ["ip", "netns", "exec", SENSOR_HOST, "ip", "link", "set", "e0"]
            subprocess.run(link + ["down"], check=True)
            time.sleep(10)
            subprocess.run(link + ["up"], check=True)
            back = time.monotonic()
            seconds = wait_until("events after the partition", lambda: len(events.since(back)) >= 3, 60)
            patiently(self.device.Stop)
        stamps = [s for s, _ in events.stamps]
        missed = (stamps[-1] - stamps[0] + 1) - len(set(stamps))
        print(f"\npartition of 10 s: events again {seconds:.1f} s after the link came back; "
              f"{missed} of {stamps[-1] - stamps[0] + 1} spectra not received")
        self.assertEqual(stamps, sorted(set(stamps)), "never twice, never out of order")

    def test_2_either_database_server_stopped(self):
        with Stamps(self.device) as events:
            patiently(self.device.Start)
            wait_until("events", lambda: events.count() >= 5)
            for down in DATABASES:
                stop(down)
                # A server killed and started again asks the other one for
                # its devices, and goes on acquiring.
                stop("lxtango", signal.SIGKILL)
                began = time.monotonic()
                start_server()
                running = wait_until("RUNNING", lambda: answers(lambda: self.device.state())
                                     and self.device.state() == tango.DevState.RUNNING, 30)
                # A client started now finds it through the other one, and
                # its subscription gets events.
                self.assertEqual(from_a_new_client("hosts/lx/1"), "RUNNING events", down)
                # The subscription made before, through both.
                try:
                    resumed = f"after {wait_until('old', lambda: len(events.since(began)) >= 3, 30):.1f} s"
                except AssertionError:
                    resumed = "not within 30 s"
                print(f"\n{down} stopped: the server killed and started again is RUNNING {running:.1f} s after its "
                      f"start; a new client sees it RUNNING and gets its events; events on the subscription made "
                      f"before: {resumed}")
                start_database(down)
            patiently(self.device.Stop)


class UnderTheStarter(unittest.TestCase):
    """The server run by the Starter of its host, as a lab runs it: killed
    with SIGKILL, it is started again by the Starter without anyone asking
    and acquires again, seen from this client host. The Starter restarts
    only a server that had run for AutoRestartDuration (a whole number of
    minutes, 1 at least) before it failed, so the test waits a minute."""

    RUN_BEFORE_KILL_S = 62

    def setUp(self):
        if subprocess.run(["pgrep", "-x", "Starter"], capture_output=True).returncode == 0:
            self.skipTest("a Starter runs on this machine already: its host's servers are its own")
        self.host = socket.gethostname()
        self.starter = f"tango/admin/{self.host}"
        database = tango.Database()
        stop("lxtango")
        info = tango.DbDevInfo()
        info.server, info._class, info.name = f"Starter/{self.host}", "Starter", self.starter
        database.add_device(info)
        database.put_device_property(self.starter, {"StartDsPath": [os.path.dirname(options.lxtango)],
                                                    "AutoRestartDuration": ["1"]})
        server = tango.DbServerInfo()
        server.name, server.host, server.mode, server.level = INSTANCE, self.host, 1, 1  # controlled, level 1
        database.put_server_info(server)
        start("starter", SENSOR_HOST, ["/usr/lib/tango/Starter", self.host, "-ORBendPoint",
                                       f"giop:tcp:{SENSOR_ADDRESS}:"])
        self.device = tango.DeviceProxy("hosts/lx/1")
        self.device.set_timeout_millis(10000)
        wait_until("the server started by the Starter", lambda: answers(lambda: self.device.state())
                   and self.device.state() == tango.DevState.ON, 60)
        self.up = time.monotonic()

    def tearDown(self):
        if answers(lambda: self.device.state()) and self.device.state() == tango.DevState.RUNNING:
            patiently(self.device.Stop)
        stop("starter")
        subprocess.run(["pkill", "-TERM", "-f", f"^{options.lxtango} hosts"], check=False)
        wait_until("the Starter's server gone", lambda: subprocess.run(
            ["pgrep", "-f", f"^{options.lxtango} hosts"], capture_output=True).returncode != 0)
        database = tango.Database()
        database.delete_server_info(INSTANCE)
        database.delete_server(f"Starter/{self.host}")
        start_server()
        wait_until("ON again", lambda: answers(lambda: self.device.state()) and self.device.state() == tango.DevState.ON)

    def test_a_killed_server_is_started_again_and_acquires(self):
        self.device.Exposure = 10
        with Stamps(self.device) as events:
            patiently(self.device.Start)
            wait_until("events", lambda: events.count() >= 5)
            time.sleep(max(0.0, self.RUN_BEFORE_KILL_S - (time.monotonic() - self.up)))
            pids = subprocess.run(["pgrep", "-f", f"^{options.lxtango} hosts"], capture_output=True, text=True)
            self.assertEqual(len(pids.stdout.split()), 1, pids.stdout)
            os.kill(int(pids.stdout), signal.SIGKILL)
            killed = time.monotonic()
            # Within the 15 s a lab may wait for it, seen from this host: the
            # state, and spectra read one after the other carrying new stamps.
            running = wait_until("RUNNING again", lambda: answers(lambda: self.device.state())
                                 and self.device.state() == tango.DevState.RUNNING, 15)
            first = stamp_of(patiently(lambda: self.device.Spectrum))
            acquiring = wait_until("new spectra", lambda: stamp_of(patiently(lambda: self.device.Spectrum)) > first, 15 - running)
            # The subscription made before the kill picks the server up at its
            # next event heartbeat (about every 10 s): reported, not held to 15 s.
            waited = time.monotonic() - killed
            resumed = waited + wait_until("events again", lambda: len(events.since(killed)) >= 3, 40)
            patiently(self.device.Stop)
        print(f"\nserver killed under the Starter: RUNNING again {running:.1f} s after the kill and acquiring "
              f"{running + acquiring:.1f} s after it; events on the subscription made before "
              f"{resumed:.1f} s after it")


CLIENT = """
import json, sys, threading, tango
device = tango.DeviceProxy(sys.argv[1])
outcome = {}
def attempt(what, call):
    try:
        call()
        outcome[what] = "done"
    except tango.DevFailed as failure:
        outcome[what] = failure.args[0].reason
attempt("read Exposure", lambda: device.Exposure)
attempt("read Spectrum", lambda: device.Spectrum)
count = []
got = threading.Event()
def on(event):
    if not event.err and event.attr_value.value is not None and len(event.attr_value.value) > 3:
        count.append(1)
        if len(count) >= 3:
            got.set()
attempt("subscribe", lambda: device.subscribe_event("Spectrum", tango.EventType.CHANGE_EVENT, on))
outcome["events"] = "received" if got.wait(20) else "none"
attempt("write Exposure", lambda: device.write_attribute("Exposure", 10))
attempt("run Acquire", lambda: device.Acquire())
print(json.dumps(outcome))
"""


def client_on(host, name):
    """What a client process on `host` may do with device `name`."""
    import json

    run = subprocess.run(["ip", "netns", "exec", host, sys.executable, "-c", CLIENT, name], capture_output=True,
                         text=True, timeout=120)
    try:
        return json.loads(run.stdout)
    except ValueError:
        return run.stdout + run.stderr[-500:]


class WithAccessControl(unittest.TestCase):
    """With the control system's access control on, a client host given read
    access only reads and subscribes, and is refused writes and commands with
    the control system's own exception; the client host given write access is
    not refused. Its name sorts it last: a client process keeps what it
    learnt of the access control, this one included."""

    def setUp(self):
        start("access", "lxdb1", ["/usr/lib/tango/TangoAccessControl", "1", "-ORBendPoint",
                                  f"giop:tcp:{DATABASES['lxdb1']}:"])
        self.control = tango.DeviceProxy("sys/access_control/1")
        wait_until("the access control device", lambda: answers(lambda: self.control.state()))
        # Every user writes, from the client host only; from anywhere else
        # every user reads. Written in the database's table itself: the
        # access control server's own command for it fails on MariaDB's
        # strict mode (a column without a default), as packaged.
        self.addresses("update access_address set address = '%s' where user = '*' and address = '*.*.*.*'"
                       % CLIENT_ADDRESS)
        self.control.RegisterService()

    def tearDown(self):
        self.control.UnregisterService()
        self.addresses("update access_address set address = '*.*.*.*' where user = '*' and address = '%s'"
                       % CLIENT_ADDRESS)
        stop("access")

    @staticmethod
    def addresses(statement):
        subprocess.run(["mysql", "tango", "-e", statement], check=True)

    def test_a_read_only_host_reads_and_subscribes_and_is_refused_the_rest(self):
        device = tango.DeviceProxy("hosts/lx/2")
        device.set_timeout_millis(10000)
        patiently(device.Start)
        try:
            viewer = client_on(VIEWER_HOST, "hosts/lx/2")
            client = client_on("lxclient", "hosts/lx/2")
        finally:
            patiently(device.Stop)
        print(f"\naccess control: the read-only host {viewer}; the client host {client}")
        self.assertEqual(viewer, {"read Exposure": "done", "read Spectrum": "done", "subscribe": "done",
                                  "events": "received", "write Exposure": "API_ReadOnlyMode",
                                  "run Acquire": "API_ReadOnlyMode"})
        self.assertEqual(client, {"read Exposure": "done", "read Spectrum": "done", "subscribe": "done",
                                  "events": "received", "write Exposure": "done",
                                  "run Acquire": "WrongState"})


def main():
    global options
    parser = argparse.ArgumentParser()
    parser.add_argument("--lxtango", required=True)
    parser.add_argument("--logs", required=True)
    options, rest = parser.parse_known_args()
    os.makedirs(options.logs, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
