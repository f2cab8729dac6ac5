// The bands' history as a CSV file: a comment line naming the sensor, then
// a row a spectrum, its time (UTC, to the millisecond) and each band's
// integral, in as many digits as it holds; a band without an integral at
// that spectrum (added later, or a missing value in it) has an empty cell.
// Each column's head names the band, its range on the axis and the
// integral's unit, in ASCII as the system's files write units:
//
//   # device: LX5 00012345 on /dev/ttyUSB0
//   time_utc,B1 599.53-609.53 nm [counts*nm],B2 457.68-467.68 nm [counts*nm]
//   2024-05-01T12:00:00.000Z,31570.25,21080.5
"use strict";

const LXBandHistory = (() => {
  // A band's end to 6 significant digits, in the shortest plain form.
  const plain = (x) => String(Number(x.toPrecision(6)));
  const ascii = (text) => text.replace(/ × /g, "*").replace(/cm⁻¹/g, "cm-1").replace(/,/g, ";");

  // bands: [{label, start, stop, t: [ms since the epoch], v: [integral]}];
  // axisUnit: "nm", "cm⁻¹" or "pixel"; valueUnit: "counts × nm", ...
  function csv(device, bands, axisUnit, valueUnit) {
    const unit = ascii(axisUnit);
    const heads = bands.map((b) => {
      const lo = plain(Math.min(b.start, b.stop)), hi = plain(Math.max(b.start, b.stop));
      const range = unit === "pixel" ? "pixel " + lo + "-" + hi : lo + "-" + hi + " " + unit;
      return b.label + " " + range + " [" + ascii(valueUnit) + "]";
    });
    const times = new Set();
    for (const b of bands) for (const t of b.t) times.add(t);
    const at = bands.map((b) => new Map(b.t.map((t, i) => [t, b.v[i]])));
    const lines = ["# device: " + ascii(device), "time_utc," + heads.join(",")];
    for (const t of Array.from(times).sort((a, b) => a - b)) {
      const cells = at.map((m) => {
        const v = m.get(t);
        return Number.isFinite(v) ? String(v) : "";
      });
      lines.push(new Date(t).toISOString() + "," + cells.join(","));
    }
    return lines.join("\n") + "\n";
  }

  return { csv };
})();

if (typeof module !== "undefined") module.exports = LXBandHistory;
