"""How many spectra one PyTango client takes from many lxtango devices.

    TANGO_HOST=127.0.0.1:10000 /usr/bin/python3 bench/tango_scale.py \
        --lxtango build/bin/lxtango --devices 10 --models lx9,lx5 --mode ready

Registers one server instance (lxtango/scale) with DEVICES emulated sensors
(the models taken in turn, each with --stamp), starts it, subscribes one
client to every device, acquires at EXPOSURE for SECONDS and prints what
the client got: spectra per second, how many of those the devices acquired
(from the emulator's stamps), the latency from the spectrum's arrival at the
server to the client's callback (median and 99th percentile), the client's
CPU and the server's CPU per spectrum. Then it stops the server and removes
the instance from the database.

With --hosts N (as root): N sensor hosts, network namespaces on a bridge
with addresses from 198.18.1.0/24, each with one lxtango server holding
DEVICES/N of the sensors, a database server on a host of its own and the
client on another, so that every event crosses the bridge; everything it
made is removed afterwards. The devices are registered through TANGO_HOST
(the database of scripts/tango.sh start), whose MariaDB the namespaces'
database server shares.

Modes:
  change  a change-event subscription on Spectrum: the array in every event;
  ready   a data-ready subscription on Spectrum, and a read of Spectrum in the
          callback (the pattern docs/tango.md recommends for many devices)."""

import argparse
import os
import subprocess
import sys
import threading
import time

import tango

STAMP_MAGIC = 0x5354
INSTANCE = "lxtango/scale"


def stamp_of(values):
    if values is None or len(values) < 3 or int(values[0]) != STAMP_MAGIC:
        return None
    return int(values[1]) | int(values[2]) << 16


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Counter:
    """What one device's subscription received: stamps and latencies."""

    def __init__(self, proxy, mode):
        self.proxy, self.mode = proxy, mode
        self.lock = threading.Lock()
        self.stamps, self.latencies, self.errors = set(), [], []

    def note(self, value):
        stamp = stamp_of(value.value)
        if stamp is None:
            return
        latency = time.time() - value.time.totime()
        with self.lock:
            self.stamps.add(stamp)
            self.latencies.append(latency)

    def __call__(self, event):
        if event.err:
            with self.lock:
                self.errors.append(event.errors[0].reason)
            return
        if self.mode == "change":
            self.note(event.attr_value)
        else:
            try:
                self.note(self.proxy.read_attribute("Spectrum"))
            except tango.DevFailed as failure:
                with self.lock:
                    self.errors.append(failure.args[0].reason)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))] if ordered else float("nan")


BRIDGE = "lxscale0"
DB_HOST, DB_ADDRESS = "lxscaledb", "198.18.1.250"
CLIENT_HOST, CLIENT_ADDRESS = "lxscalecl", "198.18.1.251"


def sensor_host(i):
    return f"lxscale{i}", f"198.18.1.{i}"


def network(hosts, up):
    """The bridge and the namespaces (up), or none of them (not up)."""
    names = [DB_HOST, CLIENT_HOST] + [sensor_host(i)[0] for i in range(1, hosts + 1)]
    listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout.split()
    for name in names:
        if name in listed:
            pids = subprocess.run(["ip", "netns", "pids", name], capture_output=True, text=True).stdout.split()
            for pid in pids:
                subprocess.run(["kill", "-KILL", pid], check=False)
            subprocess.run(["ip", "netns", "del", name], check=False)
        subprocess.run(["ip", "link", "del", f"v-{name}"], capture_output=True, check=False)
    subprocess.run(["ip", "link", "del", BRIDGE], capture_output=True, check=False)
    if not up:
        return
    subprocess.run(["ip", "link", "add", BRIDGE, "type", "bridge"], check=True)
    subprocess.run(["ip", "link", "set", BRIDGE, "up"], check=True)
    addresses = [(DB_HOST, DB_ADDRESS), (CLIENT_HOST, CLIENT_ADDRESS)] + [sensor_host(i) for i in range(1, hosts + 1)]
    for name, address in addresses:
        subprocess.run(["ip", "netns", "add", name], check=True)
        subprocess.run(["ip", "link", "add", f"v-{name}", "type", "veth", "peer", "name", "e0", "netns", name],
                       check=True)
        subprocess.run(["ip", "link", "set", f"v-{name}", "master", BRIDGE, "up"], check=True)
        subprocess.run(["ip", "netns", "exec", name, "sh", "-c",
                        f"ip addr add {address}/24 dev e0 && ip link set e0 up && ip link set lo up"], check=True)


def wait_on(names, seconds=90):
    for name in names:
        proxy = tango.DeviceProxy(name)
        began = time.monotonic()
        while True:
            try:
                if proxy.state() == tango.DevState.ON:
                    break
            except tango.DevFailed:
                pass
            if time.monotonic() - began > seconds:
                sys.exit(f"tango_scale.py: {name} not ON within {seconds} s")
            time.sleep(0.1)


def measure(options, names, server_pids):
    """Subscribes to every device, acquires, and prints the figures."""
    proxies = [tango.DeviceProxy(name) for name in names]
    kind = tango.EventType.CHANGE_EVENT if options.mode == "change" else tango.EventType.DATA_READY_EVENT
    counters = []
    for proxy in proxies:
        proxy.Exposure = options.exposure
        counter = Counter(proxy, options.mode)
        proxy.subscribe_event("Spectrum", kind, counter)
        counters.append(counter)
    servers = lambda: sum(cpu_seconds(pid) for pid in server_pids)  # noqa: E731
    client0, server0, t0 = time.process_time(), servers(), time.monotonic()
    for proxy in proxies:
        proxy.Start()
    time.sleep(options.seconds)
    slowest_stop = 0.0
    for proxy in proxies:
        began = time.monotonic()
        proxy.Stop()
        slowest_stop = max(slowest_stop, time.monotonic() - began)
    elapsed = time.monotonic() - t0
    client_cpu, server_cpu = time.process_time() - client0, servers() - server0
    time.sleep(0.5)  # the last callbacks
    received = sum(len(c.stamps) for c in counters)
    # What the devices acquired: every stamp from each device's first to its
    # last received (a spectrum the client never saw counts too).
    acquired = sum(max(c.stamps) - min(c.stamps) + 1 for c in counters if c.stamps)
    latencies = [x for c in counters for x in c.latencies]
    errors = sorted({e for c in counters for e in c.errors})
    where = f" on {options.hosts} hosts" if options.hosts else ""
    print(f"{len(names)} devices ({options.models}){where}, exposure {options.exposure}, {options.mode}: "
          f"{received / elapsed:.1f} spectra/s to the client, {received} of {acquired} acquired "
          f"({received / max(acquired, 1):.3f}); latency median {1000 * percentile(latencies, 0.5):.1f} ms, "
          f"p99 {1000 * percentile(latencies, 0.99):.1f} ms; client CPU {100 * client_cpu / elapsed:.0f} % of a core; "
          f"server CPU {1000 * server_cpu / max(received, 1):.2f} ms per spectrum; slowest Stop "
          f"{slowest_stop:.2f} s" + (f"; errors {errors}" if errors else ""), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--lxtango", required=True)
    parser.add_argument("--devices", type=int, default=10)
    parser.add_argument("--models", default="lx9,lx5")
    parser.add_argument("--mode", choices=("change", "ready"), default="ready")
    parser.add_argument("--exposure", type=int, default=100)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--hosts", type=int, default=0, help="sensor hosts in network namespaces (as root)")
    parser.add_argument("--client-only", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--server-pids", default="", help=argparse.SUPPRESS)
    options = parser.parse_args()
    names = [f"scale/lx/{i}" for i in range(1, options.devices + 1)]
    if options.client_only:
        wait_on(names)
        measure(options, names, [int(p) for p in options.server_pids.split(",") if p])
        sys.stdout.flush()
        os._exit(0)

    database = tango.Database()
    models = options.models.split(",")
    hosts = max(options.hosts, 1)
    instances = [f"lxtango/scale{h}" for h in range(1, hosts + 1)]
    for instance in instances:
        if instance in database.get_server_list(instance):
            database.delete_server(instance)
    for i, name in enumerate(names):
        info = tango.DbDevInfo()
        info.server, info._class, info.name = instances[i % hosts], "LXSpectrometer", name
        database.add_device(info)
        database.put_device_property(name, {"Emulator": [f"{models[i % len(models)]} --stamp"],
                                            "ResumeAcquisition": ["false"]})
    servers = []
    try:
        if options.hosts:
            network(options.hosts, True)
            remote = dict(os.environ, TANGO_HOST=f"{DB_ADDRESS}:10000")
            servers.append(subprocess.Popen(["ip", "netns", "exec", DB_HOST, "/usr/lib/tango/DataBaseds", "2",
                                             "-ORBendPoint", f"giop:tcp:{DB_ADDRESS}:10000"],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT))
            time.sleep(2)
            for h in range(1, hosts + 1):
                host, address = sensor_host(h)
                servers.append(subprocess.Popen(["ip", "netns", "exec", host, options.lxtango, f"scale{h}",
                                                 "-ORBendPoint", f"giop:tcp:{address}:"], env=remote,
                                                stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT))
            # The client on a host of its own: every event crosses the bridge.
            pids = ",".join(str(p.pid) for p in servers[1:])
            argv = [a for a in sys.argv[1:]] + ["--client-only", "--server-pids", pids]
            subprocess.run(["ip", "netns", "exec", CLIENT_HOST, sys.executable, os.path.abspath(__file__)] + argv,
                           env=remote, timeout=options.seconds + 300)
        else:
            servers.append(subprocess.Popen([options.lxtango, "scale1"], stdout=subprocess.DEVNULL,
                                            stderr=subprocess.STDOUT))
            wait_on(names)
            measure(options, names, [servers[0].pid])
    finally:
        for server in servers:
            server.kill()
            server.wait()
        if options.hosts:
            network(options.hosts, False)
        for instance in instances:
            database.delete_server(instance)
    # The control system's client library can take long to end its threads
    # after a server went away: the figures are out, leave now.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
