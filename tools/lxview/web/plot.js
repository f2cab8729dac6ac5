// A small line plot on a <canvas>: axes with ticks and labels, autoscale or a
// fixed scale, labelled peaks, shaded spans (the bands), and a cursor readout.
// An interactive plot shows a cursor, zooms to a range dragged across it,
// pans with the shift key held while dragging, and returns to the whole
// spectrum on a double-click; `onSelect` may take a dragged range for itself
// instead (to mark a band).
"use strict";

function LXPlot(canvas, options) {
  const opts = Object.assign({ interactive: true, includeZero: true }, options || {});
  const ctx = canvas.getContext("2d");
  const margin = { left: 70, right: 16, top: 16, bottom: 44 };
  const size = { w: canvas.clientWidth, h: canvas.clientHeight };  // in CSS pixels, as of the last drawing
  const plot = {
    series: [],          // [{x, y, color, peaks: [{x, y, label}], under, hi}]; with hi an envelope from y up to hi
    spans: [],           // [{x0, x1, color, label}], shaded behind the series
    xLabel: "",
    yLabel: "",
    fixed: false,
    view: null,          // {x0, x1}: the zoomed x range, or null for all of it
    range: null,         // {x0, x1, y0, y1} of the last drawing
    xTicks: [],          // the x tick values of the last drawing
    selection: null,     // {x0, x1} being dragged, in data units
    cursor: null,        // canvas x of the mouse, or null
    onCursor: null,      // called with (x, y) of the nearest sample, or null
    onSelect: null,      // called with (x0, x1) of a dragged range; true if it took it
    onView: null,        // called after the view changed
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

  // The x range: the view when zoomed, else all of the data. The y range:
  // the data inside that x range, with 0 included unless told otherwise.
  function autoRange() {
    let x0 = Infinity, x1 = -Infinity, y0 = Infinity, y1 = -Infinity;
    for (const s of plot.series) {
      const n = Math.min(s.x.length, s.y.length);
      for (let i = 0; i < n; i++) {
        const x = s.x[i];
        if (!Number.isFinite(x) || !Number.isFinite(s.y[i])) continue;
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
      }
    }
    if (plot.view) ({ x0, x1 } = plot.view);
    for (const s of plot.series) {
      const n = Math.min(s.x.length, s.y.length), top = s.hi || s.y;
      for (let i = 0; i < n; i++) {
        const x = s.x[i], y = s.y[i];
        if (!Number.isFinite(x) || !Number.isFinite(y) || x < x0 || x > x1) continue;
        if (y < y0) y0 = y;
        if (top[i] > y1) y1 = top[i];
      }
    }
    if (!Number.isFinite(x0)) return { x0: 0, x1: 1, y0: 0, y1: 1 };
    if (x1 === x0) x1 = x0 + 1;
    if (!Number.isFinite(y0)) { y0 = 0; y1 = 1; }
    const pad = (y1 - y0) * 0.05 || Math.abs(y1) * 0.05 || 1;
    return { x0, x1, y0: opts.includeZero ? Math.min(0, y0 - pad) : y0 - pad, y1: y1 + pad };
  }

  // The data x at a canvas x (CSS pixels), with the last drawing's scale.
  plot.fromCanvas = function (px) {
    const r = plot.range, w = size.w;
    return r.x0 + (px - margin.left) / (w - margin.left - margin.right) * (r.x1 - r.x0);
  };

  // Canvas pixel (in CSS pixels) of a data point, with the last drawing's scale.
  plot.toCanvas = function (x, y) {
    const r = plot.range, w = size.w, h = size.h;
    const px = margin.left + (x - r.x0) / (r.x1 - r.x0) * (w - margin.left - margin.right);
    const py = margin.top + (r.y1 - y) / (r.y1 - r.y0) * (h - margin.top - margin.bottom);
    return [px, py];
  };

  plot.draw = function () {
    const dpr = window.devicePixelRatio || 1;
    // Read once a drawing: each read of the element's size costs
    // microseconds, and a strip chart places thousands of points.
    size.w = canvas.clientWidth;
    size.h = canvas.clientHeight;
    const w = size.w, h = size.h;
    if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
      canvas.width = Math.round(w * dpr);
      canvas.height = Math.round(h * dpr);
    }
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, w, h);
    // A fixed scale keeps its y range; the x range follows the zoom.
    const previous = plot.range;
    plot.range = autoRange();
    if (plot.fixed && previous) {
      plot.range.y0 = previous.y0;
      plot.range.y1 = previous.y1;
      if (!plot.view) { plot.range.x0 = previous.x0; plot.range.x1 = previous.x1; }
    }
    const r = plot.range;
    const left = margin.left, right = w - margin.right, top = margin.top, bottom = h - margin.bottom;

    // Grid, ticks and labels.
    ctx.font = "12px system-ui, sans-serif";
    ctx.lineWidth = 1;
    ctx.strokeStyle = "#e3e6eb";
    ctx.fillStyle = "#4a5263";
    const xt = ticks(r.x0, r.x1, Math.max(2, (right - left) / 90));
    const xs = xt.length > 1 ? xt[1] - xt[0] : 1;
    plot.xTicks = xt;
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

    // The spans and the spectra, clipped to the frame.
    ctx.save();
    ctx.beginPath();
    ctx.rect(left, top, right - left, bottom - top);
    ctx.clip();
    const shade = (a, b, color, alpha) => {
      const [pa] = plot.toCanvas(Math.min(a, b), r.y0), [pb] = plot.toCanvas(Math.max(a, b), r.y0);
      ctx.globalAlpha = alpha;
      ctx.fillStyle = color;
      ctx.fillRect(pa, top, Math.max(1, pb - pa), bottom - top);
      ctx.globalAlpha = 1;
      return [pa, pb];
    };
    // Span labels at the foot, clear of the peak labels above the lines.
    ctx.textAlign = "left";
    ctx.textBaseline = "bottom";
    for (const span of plot.spans) {
      const [pa] = shade(span.x0, span.x1, span.color, 0.15);
      ctx.fillStyle = span.color;
      ctx.fillText(span.label, pa + 3, bottom - 3);
    }
    if (plot.selection) shade(plot.selection.x0, plot.selection.x1, "#4a5263", 0.2);
    // Series marked `under` (saved traces) go beneath the others.
    for (const s of plot.series.filter((t) => t.under).concat(plot.series.filter((t) => !t.under))) {
      ctx.strokeStyle = s.color;
      ctx.lineWidth = s.width || 1.5;
      ctx.beginPath();
      const n = Math.min(s.x.length, s.y.length);
      let started = false;
      for (let i = 0; i < n; i++) {
        if (!Number.isFinite(s.y[i])) { started = false; continue; }
        const [px, py] = plot.toCanvas(s.x[i], s.y[i]);
        if (started) ctx.lineTo(px, py); else ctx.moveTo(px, py);
        // An envelope: up from y to hi at the same x, then on to the next.
        if (s.hi) ctx.lineTo(px, plot.toCanvas(s.x[i], s.hi[i])[1]);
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

  function canvasX(e) {
    return e.clientX - canvas.getBoundingClientRect().left;
  }

  function inFrame(px) {
    return px >= margin.left && px <= canvas.clientWidth - margin.right;
  }

  // Back to the whole spectrum.
  plot.resetView = function () {
    plot.view = null;
    plot.draw();
    if (plot.onView) plot.onView();
  };

  if (opts.interactive) {
    canvas.addEventListener("mousemove", (e) => {
      const x = canvasX(e);
      plot.cursor = inFrame(x) ? x : null;
      if (plot.cursor === null && plot.onCursor) plot.onCursor(null, null);
      plot.draw();
    });
    canvas.addEventListener("mouseleave", () => {
      plot.cursor = null;
      if (plot.onCursor) plot.onCursor(null, null);
      plot.draw();
    });

    // One drag at a time: a range being selected, or the view being panned
    // (shift held when it began). The pointer is captured, so a drag that
    // leaves the canvas still ends.
    let drag = null;
    canvas.addEventListener("pointerdown", (e) => {
      const px = canvasX(e);
      if (e.button !== 0 || !plot.range || !inFrame(px)) return;
      drag = { pan: e.shiftKey, startPx: px, start: plot.fromCanvas(px), range: Object.assign({}, plot.range) };
      canvas.setPointerCapture(e.pointerId);
      e.preventDefault();
    });
    canvas.addEventListener("pointermove", (e) => {
      if (!drag) return;
      const px = canvasX(e);
      if (drag.pan) {
        // The data under the pointer stays under it.
        const width = canvas.clientWidth - margin.left - margin.right;
        const shift = (px - drag.startPx) / width * (drag.range.x1 - drag.range.x0);
        plot.view = { x0: drag.range.x0 - shift, x1: drag.range.x1 - shift };
      } else {
        const clamped = Math.min(Math.max(px, margin.left), canvas.clientWidth - margin.right);
        plot.selection = { x0: drag.start, x1: plot.fromCanvas(clamped) };
      }
      plot.draw();
    });
    const finish = (e) => {
      if (!drag) return;
      const d = drag, selection = plot.selection;
      drag = null;
      plot.selection = null;
      if (d.pan) {
        if (plot.onView) plot.onView();
      } else if (selection && Math.abs(canvasX(e) - d.startPx) >= 4) {
        // A range of a few pixels is a click, not a drag.
        const x0 = Math.min(selection.x0, selection.x1), x1 = Math.max(selection.x0, selection.x1);
        if (!(plot.onSelect && plot.onSelect(x0, x1))) {
          plot.view = { x0, x1 };
          if (plot.onView) plot.onView();
        }
      }
      plot.draw();
    };
    canvas.addEventListener("pointerup", finish);
    canvas.addEventListener("pointercancel", finish);
    canvas.addEventListener("dblclick", (e) => {
      e.preventDefault();
      plot.resetView();
    });
  }
  return plot;
}
