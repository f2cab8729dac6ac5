// The page's axes and bands (tools/lxview/web/spectra.js) against the
// processing library itself (LXSConvertAxis, LXSBands through the Python
// package): one table of cases, both answers, compared value for value.
// What the page shows and what lxcapture and Python compute must not drift
// apart.
//
//   node spectra_rule.test.js PYTHON3 PYTHON_PACKAGE_DIR
//
// LXSENSORS_LIB_DIR names the build's libraries, as for the Python tests.
"use strict";

const { spawnSync } = require("child_process");
const path = require("path");

const LXSpectra = require(path.join(__dirname, "../../tools/lxview/web/spectra.js"));
const [python, packageDir] = process.argv.slice(2);

// JSON has no NaN or infinities: both sides write them as strings.
const encode = (v) => (Number.isFinite(v) ? v : String(v));
const decode = (v) => (typeof v === "string" ? Number(v) : v);

const CALCULATE = `
import json, math, sys
sys.path.insert(0, sys.argv[1])
from lxsensors import spectra
AXES = {"nm": spectra.WAVELENGTH, "wavenumber": spectra.WAVENUMBER, "raman": spectra.RAMAN_SHIFT}
def decode(v):
    return float(v) if isinstance(v, str) else v
def encode(v):
    return v if math.isfinite(v) else repr(float(v)).replace("inf", "Infinity").replace("nan", "NaN")
cases = json.load(sys.stdin)
out = []
for case in cases:
    if case["kind"] == "axis":
        laser = case.get("laser")
        values = spectra.convert_axis([decode(v) for v in case["wavelengths"]], AXES[case["axis"]], laser)
        out.append([encode(float(v)) for v in values])
    else:
        try:
            bands = spectra.bands([decode(v) for v in case["axis"]], [decode(v) for v in case["values"]],
                                  [(decode(a), decode(b)) for a, b in case["bands"]])
            out.append([[encode(b.integral), encode(b.mean)] for b in bands])
        except ValueError:
            out.append("refused")
json.dump(out, sys.stdout)
`;

// The emulator's kind of calibration, and a spectrum with two lines on a
// sloping baseline.
const PIXELS = 512;
const wavelengths = Array.from({ length: PIXELS }, (_, k) => {
  const i = k + 1;
  return ((-1.2e-6 * i + 2.1e-4) * i + 1.27) * i + 339.3;
});
const spectrum = wavelengths.map((nm) =>
  800 + 0.3 * nm + 9000 * Math.exp(-(((nm - 546.1) / 3) ** 2)) + 2500 * Math.exp(-(((nm - 811.5) / 6) ** 2)));
const wavenumbers = LXSpectra.convertAxis("wavenumber", wavelengths, NaN);
const shifts = LXSpectra.convertAxis("raman", wavelengths, 532);
const withGap = spectrum.slice();
withGap[200] = NaN;

const cases = [
  { name: "wavelengths copied", kind: "axis", axis: "nm", wavelengths },
  { name: "wavenumbers", kind: "axis", axis: "wavenumber", wavelengths },
  { name: "Raman shift from 532 nm", kind: "axis", axis: "raman", laser: 532, wavelengths },
  { name: "Raman shift from 785 nm", kind: "axis", axis: "raman", laser: 785, wavelengths },
  { name: "wavelengths that are no wavelengths", kind: "axis", axis: "wavenumber",
    wavelengths: [500, 0, -3, NaN, Infinity, 1e-320, 1e-300, 2.5e6] },
  { name: "Raman shift at and around the laser", kind: "axis", axis: "raman", laser: 532,
    wavelengths: [531.9, 532, 532.1, 0, 1e-320] },
  { name: "bands on the wavelength axis", kind: "bands", axis: wavelengths, values: spectrum,
    bands: [[540, 552], [552, 540], [339.3 + 1.27 + 2.1e-4 - 1.2e-6, 1000], [700.3, 700.4], [600, 600],
            [300, 400], [900, 1200], [NaN, 500], [500, Infinity]] },
  { name: "bands on a falling axis (wavenumbers)", kind: "bands", axis: wavenumbers, values: spectrum,
    bands: [[18000, 18600], [18600, 18000], [12000, 12400], [15000.5, 15000.6], [29000, 31000], [16000, 16000]] },
  { name: "bands on the Raman shift, either side of the laser", kind: "bands", axis: shifts, values: spectrum,
    bands: [[-1000, -200], [400, 700], [5700, 6000]] },
  { name: "bands on pixels", kind: "bands", axis: wavelengths.map((_, k) => k + 1), values: spectrum,
    bands: [[1, 512], [10.25, 11.75], [100, 100.5]] },
  { name: "bands holding a missing value, beside it, and on it with width 0", kind: "bands", axis: wavelengths, values: withGap,
    bands: [[wavelengths[190], wavelengths[210]], [wavelengths[201], wavelengths[220]], [wavelengths[199], wavelengths[199]],
            [wavelengths[200], wavelengths[200]]] },
  { name: "an axis that turns", kind: "bands", axis: [1, 2, 3, 2.5, 4], values: [1, 1, 1, 1, 1], bands: [[1, 2]] },
];

function pageAnswer(c) {
  if (c.kind === "axis") return LXSpectra.convertAxis(c.axis, c.wavelengths, c.laser);
  const bands = LXSpectra.bands(c.axis, c.values, c.bands.map(([start, stop]) => ({ start, stop })));
  return bands.map((b) => [b.integral, b.mean]);
}

// Equal, NaN where NaN; finite values to 1e-12 of their size (the same
// operations in the same order, but a compiler may fuse a multiply-add).
function same(a, b) {
  if (Number.isNaN(a) || Number.isNaN(b)) return Number.isNaN(a) && Number.isNaN(b);
  if (!Number.isFinite(a) || !Number.isFinite(b)) return a === b;
  return Math.abs(a - b) <= 1e-12 * Math.max(1, Math.abs(a), Math.abs(b));
}

const encoded = cases.map((c) => {
  const e = Object.assign({}, c);
  for (const key of ["wavelengths", "axis", "values"]) if (Array.isArray(c[key])) e[key] = c[key].map(encode);
  if (c.bands) e.bands = c.bands.map((b) => b.map(encode));
  return e;
});
const run = spawnSync(python, ["-c", CALCULATE, packageDir], { input: JSON.stringify(encoded), encoding: "utf8" });
if (run.status !== 0) {
  console.log("FAIL the library's answers: " + run.stderr);
  process.exit(1);
}
const library = JSON.parse(run.stdout);

let failed = 0;
cases.forEach((c, i) => {
  const page = pageAnswer(c);
  let ok, detail;
  if (library[i] === "refused") {
    ok = page.every((b) => b.every(Number.isNaN));
    detail = "the library refuses it; the page has " + JSON.stringify(page);
  } else {
    const flat = (x) => (c.kind === "axis" ? x : x.flat());
    const want = flat(library[i]).map(decode), got = flat(page);
    const bad = want.findIndex((w, k) => !same(w, got[k]));
    ok = got.length === want.length && bad < 0;
    detail = ok ? got.length + " values" : "at " + bad + ": page " + got[bad] + ", library " + want[bad];
  }
  console.log((ok ? "ok   " : "FAIL ") + c.name + " (" + detail + ")");
  if (!ok) failed++;
});
console.log(`${cases.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
