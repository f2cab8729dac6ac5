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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--lxtango", required=True)
    parser.add_argument("--devices", type=int, default=10)
    parser.add_argument("--models", default="lx9,lx5")
    parser.add_argument("--mode", choices=("change", "ready"), default="ready")
    parser.add_argument("--exposure", type=int, default=100)
    parser.add_argument("--seconds", type=float, default=20)
    options = parser.parse_args()

    database = tango.Database()
    models = options.models.split(",")
    names = [f"scale/lx/{i}" for i in range(1, options.devices + 1)]
    if INSTANCE in database.get_server_list(INSTANCE):
        database.delete_server(INSTANCE)
    for i, name in enumerate(names):
        info = tango.DbDevInfo()
        info.server, info._class, info.name = INSTANCE, "LXSpectrometer", name
        database.add_device(info)
        database.put_device_property(name, {"Emulator": [f"{models[i % len(models)]} --stamp"],
                                            "ResumeAcquisition": ["false"]})
    server = subprocess.Popen([options.lxtango, "scale"], stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    try:
        proxies = [tango.DeviceProxy(name) for name in names]
        for proxy in proxies:
            began = time.monotonic()
            while True:
                try:
                    if proxy.state() == tango.DevState.ON:
                        break
                except tango.DevFailed:
                    pass
                if time.monotonic() - began > 60:
                    sys.exit(f"tango_scale.py: {proxy.dev_name()} not ON within 60 s")
                time.sleep(0.1)
        kind = tango.EventType.CHANGE_EVENT if options.mode == "change" else tango.EventType.DATA_READY_EVENT
        counters = []
        for proxy in proxies:
            proxy.Exposure = options.exposure
            counter = Counter(proxy, options.mode)
            proxy.subscribe_event("Spectrum", kind, counter)
            counters.append(counter)
        client0, server0, t0 = time.process_time(), cpu_seconds(server.pid), time.monotonic()
        for proxy in proxies:
            proxy.Start()
        time.sleep(options.seconds)
        slowest_stop = 0.0
        for proxy in proxies:
            began = time.monotonic()
            proxy.Stop()
            slowest_stop = max(slowest_stop, time.monotonic() - began)
        elapsed = time.monotonic() - t0
        client_cpu, server_cpu = time.process_time() - client0, cpu_seconds(server.pid) - server0
        time.sleep(0.5)  # the last callbacks
        received = sum(len(c.stamps) for c in counters)
        # What the devices acquired: every stamp from each device's first to
        # its last received (a spectrum the client never saw counts too).
        acquired = sum(max(c.stamps) - min(c.stamps) + 1 for c in counters if c.stamps)
        latencies = [x for c in counters for x in c.latencies]
        errors = sorted({e for c in counters for e in c.errors})
        print(f"{options.devices} devices ({options.models}), exposure {options.exposure}, {options.mode}: "
              f"{received / elapsed:.1f} spectra/s to the client, {received} of {acquired} acquired "
              f"({received / max(acquired, 1):.3f}); latency median {1000 * percentile(latencies, 0.5):.1f} ms, "
              f"p99 {1000 * percentile(latencies, 0.99):.1f} ms; client CPU {100 * client_cpu / elapsed:.0f} % of a core; "
              f"server CPU {1000 * server_cpu / max(received, 1):.2f} ms per spectrum; slowest Stop "
              f"{slowest_stop:.2f} s" + (f"; errors {errors}" if errors else ""))
    finally:
        server.kill()
        server.wait()
        database.delete_server(INSTANCE)
    # The control system's client library can take long to end its threads
    # after a server went away: the figures are out, leave now.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
