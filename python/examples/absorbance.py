"""A transmittance measurement from dark to absorbance, against the emulator.

    ./build/bin/lxsim --source lamp --link /tmp/lx5 --quiet &
    python3 python/examples/absorbance.py /tmp/lx5 dark-and-reference
    kill %1
    ./build/bin/lxsim --source lamp --sample absorber:600:25:0.5 --link /tmp/lx5s --quiet &
    python3 python/examples/absorbance.py /tmp/lx5s sample

The first step takes the dark (behind the shutter) and the reference and
saves them as the layer's spectrum files, dark.csv and reference.csv in the
current folder (the files lxcapture --save-dark writes and --dark reads);
the second measures the sample against them and prints its absorbance bands.
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

import lxsensors  # noqa: E402
from lxsensors import DISCARD, LX5Sensor  # noqa: E402

EXPOSURE, SCANS = 150, 8
DARK, REFERENCE = "dark.csv", "reference.csv"


def main(port, step):
    with LX5Sensor.open(port, diagnostics=DISCARD) as sensor:
        if step == "dark-and-reference":
            if sensor.spectrum(EXPOSURE, average=SCANS).saturated:  # also the settings the two are taken at
                sys.exit("the reference would saturate: use a shorter exposure")
            sensor.shutter(0)  # the emulator's shutter: mode 0 blocks the light
            sensor.take_dark()
            sensor.shutter(1)
            sensor.take_reference()
            sensor.save_dark(DARK)
            sensor.save_reference(REFERENCE)
            print(f"dark and reference at exposure {EXPOSURE} saved to {DARK} and {REFERENCE}")
            return
        sensor.load_dark(DARK)
        sensor.load_reference(REFERENCE)
        sensor.set_mode("absorbance")
        sample = sensor.acquire(EXPOSURE, SCANS, 2)
    for band in lxsensors.peaks(sample.values, sample.wavelengths, min_height=0.1):
        print(f"band at {band.wavelength:.1f} nm: absorbance {band.height:.3f}, FWHM {band.fwhm:.1f} nm")


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[2] not in ("dark-and-reference", "sample"):
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
