// The JCAMP-DX and SPC files of lxfiles, read back by readers that nobody
// here wrote: npm's jcampconverter and spc-parser. Runs `file_samples
// spectra DIR`, which writes the files and, in DIR/expected.json, what a
// reader should get from each (axis, values, units, metadata), and compares.
//
//   node readers.test.js FILE_SAMPLES_PROGRAM DIR
//
// Exits 77 (skipped) when the npm packages are missing, except under CI,
// where that is a failure.
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

const [program, dir] = process.argv.slice(2);

function skip(why) {
  if (process.env.CI) {
    console.log("file readers test cannot run: " + why);
    process.exit(1);
  }
  console.log("file readers test skipped: " + why);
  process.exit(77);
}

const results = [];
function check(name, ok, detail) {
  results.push({ name, ok: !!ok });
  console.log((ok ? "ok   " : "FAIL ") + name + (detail !== undefined ? " (" + detail + ")" : ""));
}

// Where the arrays differ by more than the tolerance (null in the expected
// array is a missing value, which must come back as NaN): the first such
// index and the two values, or "" when they agree.
function compare(got, expected, tolerance) {
  if (got.length !== expected.length) return "length " + got.length + ", expected " + expected.length;
  for (let i = 0; i < expected.length; i++) {
    const e = expected[i];
    const g = got[i];
    const bound = typeof tolerance === "function" ? tolerance(e) : tolerance;
    const ok = e === null ? Number.isNaN(g) : Math.abs(g - e) <= bound;
    if (!ok) return "at " + i + ": " + g + ", expected " + e + " within " + bound;
  }
  return "";
}

async function main() {
  let convert, parse;
  try {
    ({ convert } = await import("jcampconverter"));
    ({ parse } = require("spc-parser"));
  } catch (e) {
    skip("jcampconverter or spc-parser is not installed (run 'npm ci' in tests/files, as scripts/setup.sh does)");
  }
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  execFileSync(program, ["spectra", dir], { stdio: "inherit" });
  const cases = JSON.parse(fs.readFileSync(path.join(dir, "expected.json"), "utf8"));

  for (const c of cases) {
    const file = path.join(dir, c.file);
    if (c.format === "jcamp") {
      const text = fs.readFileSync(file, "latin1");
      const result = convert(text, { keepRecordsRegExp: /.*/, dynamicTyping: false });
      const entry = result.flatten[0];
      const spectrum = entry && entry.spectra[0];
      check(c.file + ": one spectrum", result.flatten.length === 1 && entry.spectra.length === 1);
      if (!spectrum) continue;
      check(c.file + ": title", entry.title === c.title, entry.title);
      check(c.file + ": JCAMP-DX 5.01", entry.jcampDX === "5.01", entry.jcampDX);
      check(c.file + ": x units", spectrum.xUnits === c.xUnits, spectrum.xUnits);
      check(c.file + ": y units", spectrum.yUnits === c.yUnits, spectrum.yUnits);
      check(c.file + ": resampling stated", (entry.meta.RESAMPLED !== undefined) === c.resampled, entry.meta.RESAMPLED);
      let x = compare(spectrum.data.x, c.x, c.xTolerance);
      check(c.file + ": axis", x === "", x);
      let y = compare(spectrum.data.y, c.y, c.yTolerance);
      check(c.file + ": values", y === "", y);
      const labels = Object.entries(c.labels).filter(
        ([key, value]) => String(entry.meta[key]) !== String(value));
      check(c.file + ": metadata labels", labels.length === 0, JSON.stringify(labels));
      const long = text.split(/\r\n/).filter((line) => line.length > 80);
      check(c.file + ": lines of at most 80 characters", long.length === 0, long[0]);
    } else {
      const result = parse(fs.readFileSync(file));
      const spectrum = result.spectra[0];
      check(c.file + ": one spectrum", result.spectra.length === 1);
      if (!spectrum) continue;
      check(c.file + ": x units", result.meta.xUnitsType === c.xUnitsType, result.meta.xUnitsType);
      check(c.file + ": y units", result.meta.yUnitsType === c.yUnitsType, result.meta.yUnitsType);
      check(c.file + ": memo", result.meta.memo === c.memo, result.meta.memo);
      check(c.file + ": scans", spectrum.meta.numberCoAddedScans === c.scans, spectrum.meta.numberCoAddedScans);
      // The reader turns a falling axis round, values with it.
      const falling = c.x[0] > c.x[c.x.length - 1];
      const ex = falling ? [...c.x].reverse() : c.x;
      const ey = falling ? [...c.y].reverse() : c.y;
      const relative = (e) => Math.abs(e) * c.relativeTolerance;
      let x = compare(spectrum.variables.x.data, ex, relative);
      check(c.file + ": axis", x === "", x);
      let y = compare(spectrum.variables.y.data, ey, relative);
      check(c.file + ": values", y === "", y);
      const lines = result.logs ? result.logs.text.split(/\r\n/) : [];
      const missing = c.log.filter((line) => !lines.includes(line));
      check(c.file + ": metadata in the log", missing.length === 0, JSON.stringify(missing));
    }
  }
  const failed = results.filter((r) => !r.ok).length;
  console.log(results.length - failed + " passed, " + failed + " failed");
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.log("FAIL " + (e && e.stack ? e.stack : e));
  process.exit(1);
});
