// The processing core's rules for the page's axes and bands: LXSConvertAxis
// and LXSBands with the curve they read spectra through (src/spectra/axis.cpp,
// curve.cpp, bands.cpp), step for step in the same double arithmetic, so that a band's integral in the page is the
// one lxcapture and Python give for the same spectrum.
// tests/browser/spectra_rule.test.js holds this file and the library to the
// same answers; a change to one of them belongs in both.
"use strict";

const LXSpectra = (() => {
  // The axes of LXSConvertAxis, and the page's own pixel axis (1, 2, ...).
  const AXES = {
    nm: { code: 1, label: "wavelength (nm)", unit: "nm" },
    wavenumber: { code: 2, label: "wavenumber (cm⁻¹)", unit: "cm⁻¹" },
    raman: { code: 3, label: "Raman shift (cm⁻¹)", unit: "cm⁻¹" },
    pixel: { code: 0, label: "pixel", unit: "" },
  };

  // Wavelengths (nm) on `axis` ("nm", "wavenumber", "raman"): 1e7 / nm,
  // 1e7 / laserNm - 1e7 / nm. NaN where a wavelength is not a positive
  // number or the result would not be finite. Null for an unknown axis or,
  // for the Raman shift, a laser wavelength that is not a positive number
  // (LXSConvertAxis refuses those).
  function convertAxis(axis, wavelengths, laserNm) {
    if (axis !== "nm" && axis !== "wavenumber" && axis !== "raman") return null;
    if (axis === "raman" && !(Number.isFinite(laserNm) && laserNm > 0)) return null;
    const laser = axis === "raman" ? 1e7 / laserNm : 0;
    const out = new Array(wavelengths.length);
    for (let k = 0; k < wavelengths.length; k++) {
      const nm = wavelengths[k];
      let value = axis === "nm" ? nm : axis === "wavenumber" ? 1e7 / nm : laser - 1e7 / nm;
      if (!(nm > 0) || !Number.isFinite(nm) || !Number.isFinite(value)) value = NaN;
      out[k] = value;
    }
    return out;
  }

  // Finite and strictly rising or strictly falling (any axis of 0 or 1
  // finite points is).
  function monotonic(axis) {
    for (const x of axis) if (!Number.isFinite(x)) return false;
    if (axis.length < 2) return true;
    const rising = axis[1] > axis[0];
    for (let k = 1; k < axis.length; k++) if (rising ? !(axis[k] > axis[k - 1]) : !(axis[k] < axis[k - 1])) return false;
    return true;
  }

  // The spectrum as the straight lines through its pixels, read in rising
  // order of a monotonic axis.
  function curve(axis, values) {
    const n = Math.min(axis.length, values.length);
    const rising = n < 2 || axis[1] > axis[0];
    const X = (i) => axis[rising ? i : n - 1 - i];
    const Y = (i) => values[rising ? i : n - 1 - i];
    const covers = (x) => n > 0 && x >= X(0) && x <= X(n - 1);
    // The last i with X(i) <= x, for a covered x.
    const below = (x) => {
      let lo = 0, hi = n;
      while (hi - lo > 1) {
        const mid = lo + Math.floor((hi - lo) / 2);
        if (X(mid) <= x) lo = mid; else hi = mid;
      }
      return lo;
    };
    const between = (i, x) => {
      const x0 = X(i);
      if (x === x0) return Y(i);
      const x1 = X(i + 1);
      if (x === x1) return Y(i + 1);
      const f = (x - x0) / (x1 - x0);
      return (1.0 - f) * Y(i) + f * Y(i + 1);
    };
    const at = (x) => {
      if (!covers(x)) return NaN;
      const i = below(x);
      return i + 1 === n ? Y(i) : between(i, x);
    };
    const integral = (lo, hi) => {
      if (lo === hi) return 0.0;
      const first = below(lo), last = below(hi);
      const atLo = between(first, lo);
      if (last === first) return 0.5 * (atLo + between(first, hi)) * (hi - lo);
      let sum = 0.5 * (atLo + Y(first + 1)) * (X(first + 1) - lo);
      for (let k = first + 1; k < last; k++) sum += 0.5 * (Y(k) + Y(k + 1)) * (X(k + 1) - X(k));
      if (hi > X(last)) sum += 0.5 * (Y(last) + between(last, hi)) * (hi - X(last));
      return sum;
    };
    return { covers, at, integral };
  }

  // The value of values(axis) at x, linear between pixels; NaN outside the
  // axis's range or on an axis that is not monotonic.
  function at(axis, values, x) {
    return monotonic(axis) ? curve(axis, values).at(x) : NaN;
  }

  // The integral (trapezoidal, ends interpolated, with the axis running
  // upwards) and the mean of each band {start, stop} of values(axis), as
  // LXSBands: NaN for a band that reaches outside the axis, has an end that
  // is NaN or holds a missing value, and for every band of an axis that is
  // not monotonic (which LXSBands refuses).
  function bands(axis, values, list) {
    if (!monotonic(axis)) return list.map(() => ({ integral: NaN, mean: NaN }));
    const c = curve(axis, values);
    return list.map((band) => {
      const lo = Math.min(band.start, band.stop), hi = Math.max(band.start, band.stop);
      let integral = NaN, mean = NaN;
      if (c.covers(band.start) && c.covers(band.stop)) {
        integral = c.integral(lo, hi);
        mean = lo === hi ? c.at(lo) : integral / (hi - lo);
        if (Number.isNaN(mean)) integral = mean;
      }
      if (Number.isNaN(integral)) mean = integral;
      return { integral, mean };
    });
  }

  return { AXES, convertAxis, monotonic, at, bands };
})();

if (typeof module !== "undefined") module.exports = LXSpectra;
