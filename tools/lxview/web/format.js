// The page's one way of writing a number, for every readout, label and tick:
// plain notation, never an exponent; a whole number as it is, any other to 6
// significant digits (at most 6 decimals); an integer part of five digits or
// more grouped by threes with a narrow no-break space (31 570.1, 1 978 470);
// the minus sign U+2212. Files (the band history) write numbers in full
// instead.
"use strict";

const LXFormat = (() => {
  const GROUP = "\u202f";
  const MINUS = "\u2212";

  // The digits of a finite number, ungrouped, with an ASCII minus.
  function digits(v) {
    if (Number.isInteger(v) && Math.abs(v) < 1e15) return String(v === 0 ? 0 : v);
    const power = Math.floor(Math.log10(Math.abs(v)));
    let text;
    if (power >= 6) {
      const unit = Math.pow(10, power - 5);
      text = (Math.round(v / unit) * unit).toFixed(0);
    } else {
      text = v.toFixed(Math.min(6, Math.max(0, 5 - power)));
    }
    return Number(text) === 0 ? "0" : text;
  }

  function group(text) {
    const negative = text.startsWith("-");
    const body = negative ? text.slice(1) : text;
    const point = body.indexOf(".");
    let whole = point < 0 ? body : body.slice(0, point);
    const rest = point < 0 ? "" : body.slice(point);
    if (whole.length >= 5) whole = whole.replace(/\B(?=(\d{3})+$)/g, GROUP);
    return (negative ? MINUS : "") + whole + rest;
  }

  // A value as the page writes it; "–" when there is none.
  function number(v) {
    return Number.isFinite(v) ? group(digits(v)) : "–";
  }

  // A tick label: the decimals a tick step of `step` needs, grouped as above.
  function tick(v, step) {
    const decimals = Math.max(0, Math.min(6, -Math.floor(Math.log10(step) + 1e-9)));
    const text = v.toFixed(decimals);
    return group(Number(text) === 0 ? (0).toFixed(decimals) : text);
  }

  // A position on an axis rounded to `decimals`, as a peak label writes it.
  function rounded(v, decimals) {
    return Number.isFinite(v) ? group(v.toFixed(decimals)) : "–";
  }

  // Round steps (1, 2 or 5 times a power of ten) for about `count` ticks over
  // `span`, and the ticks between lo and hi that are multiples of the step.
  function niceStep(span, count) {
    const raw = span / Math.max(1, count);
    const power = Math.pow(10, Math.floor(Math.log10(raw)));
    const f = raw / power;
    return (f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10) * power;
  }

  function ticks(lo, hi, count) {
    if (!(hi > lo)) return [lo];
    const step = niceStep(hi - lo, count);
    const out = [];
    for (let v = Math.ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) out.push(Math.abs(v) < step * 1e-9 ? 0 : v);
    return out;
  }

  return { number, tick, rounded, ticks };
})();

if (typeof module !== "undefined") module.exports = LXFormat;
