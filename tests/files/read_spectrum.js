// One JCAMP-DX or SPC file as the independent readers (npm's jcampconverter
// and spc-parser) give it, printed as JSON for the tests of the programs
// that write these files (lxcapture, the Python package):
//
//   node read_spectrum.js FILE.jdx|FILE.spc
//
// prints {"format", "x", "y", "xUnits", "yUnits", ...}: the axis as the
// reader gives it (spc-parser turns a falling axis round, the values with
// it), missing values as null. Exits 77 when the readers are not
// installed (npm ci in tests/files).
"use strict";

const fs = require("fs");

async function main() {
  const file = process.argv[2];
  let convert, parse;
  try {
    ({ convert } = await import("jcampconverter"));
    ({ parse } = require("spc-parser"));
  } catch (e) {
    console.error("jcampconverter or spc-parser is not installed (npm ci in tests/files)");
    process.exit(77);
  }
  const finite = (a) => Array.from(a, (v) => (Number.isFinite(v) ? v : null));
  if (file.endsWith(".jdx")) {
    const result = convert(fs.readFileSync(file, "latin1"), { keepRecordsRegExp: /.*/, dynamicTyping: false });
    const entry = result.flatten[0];
    const spectrum = entry.spectra[0];
    console.log(JSON.stringify({ format: "jcamp", title: entry.title, x: finite(spectrum.data.x),
      y: finite(spectrum.data.y), xUnits: spectrum.xUnits, yUnits: spectrum.yUnits, meta: entry.meta }));
    return;
  }
  const result = parse(fs.readFileSync(file));
  const spectrum = result.spectra[0];
  const x = Array.from(spectrum.variables.x.data);
  const y = Array.from(spectrum.variables.y.data);
  console.log(JSON.stringify({ format: "spc", x: finite(x), y: finite(y), xUnits: result.meta.xUnitsType,
    yUnits: result.meta.yUnitsType, memo: result.meta.memo, log: result.logs ? result.logs.text : "" }));
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : e);
  process.exit(1);
});
