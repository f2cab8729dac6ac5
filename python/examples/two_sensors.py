"""Two sensors acquired in parallel, one thread each.

    python3 python/examples/two_sensors.py /tmp/lx5a /tmp/lx5b [spectra] [exposure]
"""

import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))  # the lxsensors package beside us

from lxsensors import DISCARD, LX5Sensor  # noqa: E402


def main():
    ports = sys.argv[1:3]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    exposure = int(sys.argv[4]) if len(sys.argv) > 4 else 50

    sensors = [LX5Sensor.open(port, diagnostics=DISCARD) for port in ports]
    peaks = {}

    def acquire(sensor):
        peaks[sensor] = [max(sensor.spectrum(exposure)) for _ in range(count)]

    threads = [threading.Thread(target=acquire, args=(s,)) for s in sensors]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - start

    for sensor in sensors:
        info = sensor.info
        print(f"{info.name}-{info.serial} on {sensor.port}: {len(peaks[sensor])} spectra, "
              f"{info.pixels} pixels, mean peak {sum(peaks[sensor]) / count:.0f}")
        sensor.close()
    print(f"{2 * count / elapsed:.1f} spectra/s together at exposure {exposure}")


if __name__ == "__main__":
    main()
