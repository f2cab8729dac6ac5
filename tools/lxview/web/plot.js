// A small line plot on a <canvas>: axes with ticks and labels, autoscale or a
// fixed scale, labelled peaks, and a cursor readout.
"use strict";

function LXPlot(canvas) {
  const ctx = canvas.getContext("2d");
  const margin = { left: 70, right: 16, top: 16, bottom: 44 };
  const plot = {
    series: [],          // [{x, y, color, peaks: [{x, y, label}]}]
    xLabel: "",
    yLabel: "",
    fixed: false,
    range: null,         // {x0, x1, y0, y1} of the last drawing
    cursor: null,        // canvas x of the mouse, or null
    onCursor: null,      // called with (x, y) of the nearest sample, or null
    drawn: 0,            // drawings so far
  };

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

  function format(v, step) {
    const digits = Math.max(0, Math.min(6, -Math.floor(Math.log10(step) + 1e-9)));
    return v.toFixed(digits);
  }

  function autoRange() {
    let x0 = Infinity, x1 = -Infinity, y0 = Infinity, y1 = -Infinity;
    for (const s of plot.series) {
      const n = Math.min(s.x.length, s.y.length);
      for (let i = 0; i < n; i++) {
        const x = s.x[i], y = s.y[i];
        if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
    }
    if (!Number.isFinite(x0)) return { x0: 0, x1: 1, y0: 0, y1: 1 };
    if (x1 === x0) x1 = x0 + 1;
    const pad = (y1 - y0) * 0.05 || Math.abs(y1) * 0.05 || 1;
    return { x0, x1, y0: Math.min(0, y0 - pad), y1: y1 + pad };
  }

  // Canvas pixel (in CSS pixels) of a data point, with the last drawing's scale.
  plot.toCanvas = function (x, y) {
    const r = plot.range, w = canvas.clientWidth, h = canvas.clientHeight;
    const px = margin.left + (x - r.x0) / (r.x1 - r.x0) * (w - margin.left - margin.right);
    const py = margin.top + (r.y1 - y) / (r.y1 - r.y0) * (h - margin.top - margin.bottom);
    return [px, py];
  };

  plot.draw = function () {
    const dpr = window.devicePixelRatio || 1;
    const w = canvas.clientWidth, h = canvas.clientHeight;
    if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
      canvas.width = Math.round(w * dpr);
      canvas.height = Math.round(h * dpr);
    }
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, w, h);
    if (!plot.fixed || !plot.range) plot.range = autoRange();
    const r = plot.range;
    const left = margin.left, right = w - margin.right, top = margin.top, bottom = h - margin.bottom;

    // Grid, ticks and labels.
    ctx.font = "12px system-ui, sans-serif";
    ctx.lineWidth = 1;
    ctx.strokeStyle = "#e3e6eb";
    ctx.fillStyle = "#4a5263";
    const xt = ticks(r.x0, r.x1, Math.max(2, (right - left) / 90));
    const xs = xt.length > 1 ? xt[1] - xt[0] : 1;
    ctx.textAlign = "center";
    ctx.textBaseline = "top";
    for (const v of xt) {
      const [px] = plot.toCanvas(v, r.y0);
      ctx.beginPath(); ctx.moveTo(px, top); ctx.lineTo(px, bottom); ctx.stroke();
      ctx.fillText(format(v, xs), px, bottom + 4);
    }
    const yt = ticks(r.y0, r.y1, Math.max(2, (bottom - top) / 50));
    const ys = yt.length > 1 ? yt[1] - yt[0] : 1;
    ctx.textAlign = "right";
    ctx.textBaseline = "middle";
    for (const v of yt) {
      const [, py] = plot.toCanvas(r.x0, v);
      ctx.beginPath(); ctx.moveTo(left, py); ctx.lineTo(right, py); ctx.stroke();
      ctx.fillText(format(v, ys), left - 6, py);
    }
    ctx.strokeStyle = "#4a5263";
    ctx.strokeRect(left, top, right - left, bottom - top);
    ctx.textAlign = "center";
    ctx.textBaseline = "bottom";
    ctx.fillText(plot.xLabel, (left + right) / 2, h - 2);
    ctx.save();
    ctx.translate(14, (top + bottom) / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.textBaseline = "middle";
    ctx.fillText(plot.yLabel, 0, 0);
    ctx.restore();

    // The spectra, clipped to the frame.
    ctx.save();
    ctx.beginPath();
    ctx.rect(left, top, right - left, bottom - top);
    ctx.clip();
    for (const s of plot.series) {
      ctx.strokeStyle = s.color;
      ctx.lineWidth = 1.5;
      ctx.beginPath();
      const n = Math.min(s.x.length, s.y.length);
      let started = false;
      for (let i = 0; i < n; i++) {
        if (!Number.isFinite(s.y[i])) { started = false; continue; }
        const [px, py] = plot.toCanvas(s.x[i], s.y[i]);
        if (started) ctx.lineTo(px, py); else ctx.moveTo(px, py);
        started = true;
      }
      ctx.stroke();
    }
    ctx.restore();

    // Peak labels above each peak.
    ctx.textAlign = "center";
    ctx.textBaseline = "bottom";
    for (const s of plot.series) {
      ctx.fillStyle = s.color;
      for (const p of s.peaks || []) {
        const [px, py] = plot.toCanvas(p.x, p.y);
        if (px < left || px > right) continue;
        ctx.fillText(p.label, px, Math.max(top + 12, py - 3));
      }
    }

    // The cursor and its readout.
    if (plot.cursor !== null && plot.series.length) {
      const s = plot.series[0];
      const x = r.x0 + (plot.cursor - left) / (right - left) * (r.x1 - r.x0);
      let best = -1, bestDistance = Infinity;
      for (let i = 0; i < s.x.length; i++) {
        const d = Math.abs(s.x[i] - x);
        if (d < bestDistance) { bestDistance = d; best = i; }
      }
      if (best >= 0) {
        const [px, py] = plot.toCanvas(s.x[best], s.y[best]);
        ctx.strokeStyle = "#888";
        ctx.beginPath(); ctx.moveTo(px, top); ctx.lineTo(px, bottom); ctx.stroke();
        ctx.fillStyle = "#000";
        ctx.beginPath(); ctx.arc(px, py, 3, 0, 2 * Math.PI); ctx.fill();
        if (plot.onCursor) plot.onCursor(s.x[best], s.y[best]);
      }
    }
    plot.drawn++;
  };

  canvas.addEventListener("mousemove", (e) => {
    const box = canvas.getBoundingClientRect();
    const x = e.clientX - box.left;
    plot.cursor = x >= margin.left && x <= canvas.clientWidth - margin.right ? x : null;
    if (plot.cursor === null && plot.onCursor) plot.onCursor(null, null);
    plot.draw();
  });
  canvas.addEventListener("mouseleave", () => {
    plot.cursor = null;
    if (plot.onCursor) plot.onCursor(null, null);
    plot.draw();
  });
  return plot;
}
