"""A transmittance measurement from dark to absorbance, against the emulator.

    ./build/bin/lxsim --source lamp --link /tmp/lx5 --quiet &
    python3 python/examples/absorbance.py /tmp/lx5 dark-and-reference
    kill %1
    ./build/bin/lxsim --source lamp --sample absorber:600:25:0.5 --link /tmp/lx5s --quiet &
    python3 python/examples/absorbance.py /tmp/lx5s sample

The first step keeps the dark and the reference in /tmp/lx-dark.json and
/tmp/lx-reference.json; the second measures the sample against them and
prints its absorbance bands.
"""

import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

import lxsensors  # noqa: E402
from lxsensors import DISCARD, LX5Sensor  # noqa: E402

EXPOSURE = 150
DARK, REFERENCE = Path("/tmp/lx-dark.json"), Path("/tmp/lx-reference.json")


def main(port, step):
    with LX5Sensor.open(port, diagnostics=DISCARD) as sensor:
        if step == "dark-and-reference":
            sensor.shutter(0)  # the emulator's shutter: mode 0 blocks the light
            dark = sensor.spectrum(EXPOSURE, average=8)
            sensor.shutter(1)
            reference = sensor.spectrum(EXPOSURE, average=8)
            if reference.saturated:
                sys.exit("the reference saturates: use a shorter exposure")
            DARK.write_text(json.dumps([float(v) for v in dark]))
            REFERENCE.write_text(json.dumps([float(v) for v in reference]))
            print(f"dark and reference at exposure {EXPOSURE} saved")
            return
        dark, reference = json.loads(DARK.read_text()), json.loads(REFERENCE.read_text())
        sample = sensor.spectrum(EXPOSURE, average=8, boxcar=2)
        axis = sensor.wavelengths()
    absorbance = lxsensors.absorbance(sample, dark, reference)
    for band in lxsensors.peaks(absorbance, axis, min_height=0.1):
        print(f"band at {band.wavelength:.1f} nm: absorbance {band.height:.3f}, FWHM {band.fwhm:.1f} nm")


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[2] not in ("dark-and-reference", "sample"):
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
