"""Python's stream on the acquisition layer as a host: opens the LX5 on PORT
with lxsensors, iterates over a stream of N spectra at exposure E and
keeps each spectrum's values as a consumer would; with N = 0 it only opens
and closes, so that lx_endtoend_bench can subtract the start-up (the
interpreter's and the package's included) as it does for lx5test. Same
command line as lx5test: PORT --spectra N --exposure E.

Exits 0 when every spectrum asked for was delivered, 1 otherwise.
"""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))

from lxsensors import DISCARD, LX5Sensor, Spectrum  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port")
    parser.add_argument("--spectra", type=int, required=True)
    parser.add_argument("--exposure", type=int, required=True)
    args = parser.parse_args()
    delivered = 0
    with LX5Sensor.open(args.port, diagnostics=DISCARD) as sensor:
        if args.spectra > 0:
            with sensor.stream(args.spectra, exposure=args.exposure) as stream:
                for event in stream:
                    if isinstance(event, Spectrum):
                        delivered += 1
                        last = event.values
            print(f"{delivered} spectra, {stream.retries} retries, {len(stream.gaps)} gaps, last of {len(last)}")
    return 0 if delivered == args.spectra else 1


if __name__ == "__main__":
    sys.exit(main())
