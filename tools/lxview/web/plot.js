// A small line plot on a <canvas>: axes with ticks and labels, autoscale or a
// fixed scale, labelled peaks, shaded spans (the bands), and a cursor readout.
// The peak labels are elements over the canvas, placed so that none overlaps
// another (labels.js). An interactive plot shows a cursor, zooms to a range dragged across it,
// pans with the shift key held while dragging, and returns to the whole
// spectrum on a double-click; `onSelect` may take a dragged range for itself
// instead (to mark a band).
"use strict";

function LXPlot(canvas, options) {
  const opts = Object.assign({ interactive: true, includeZero: true }, options || {});
  const ctx = canvas.getContext("2d");
  const margin = { left: 70, right: 16, top: 16, bottom: 44 };
  // The y axis's title, then its tick labels, then the frame: the left margin
  // grows with the widest tick label.
  const Y_TITLE = 22, TICK_GAP = 6, MIN_LEFT = 70;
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
    labels: [],          // the peak labels of the last drawing: {text, color, px, py, box or null}
    boxes: null,         // the y title's and the y tick labels' boxes of the last drawing, in CSS pixels
  };
  const labelLayer = opts.interactive ? peakLabelLayer(canvas) : null;

  const format = LXFormat.tick;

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
    ctx.font = "12px system-ui, sans-serif";
    // The y ticks first: their widest label sets the left margin.
    const yt = LXFormat.ticks(r.y0, r.y1, Math.max(2, (h - margin.top - margin.bottom) / 50));
    const ys = yt.length > 1 ? yt[1] - yt[0] : 1;
    const yTexts = yt.map((v) => format(v, ys));
    const widest = Math.max(0, ...yTexts.map((t) => ctx.measureText(t).width));
    margin.left = Math.max(MIN_LEFT, Math.ceil(Y_TITLE + widest + TICK_GAP + 4));
    const left = margin.left, right = w - margin.right, top = margin.top, bottom = h - margin.bottom;

    // Grid, ticks and labels.
    ctx.lineWidth = 1;
    ctx.strokeStyle = "#e3e6eb";
    ctx.fillStyle = "#4a5263";
    const xt = LXFormat.ticks(r.x0, r.x1, Math.max(2, (right - left) / 90));
    const xs = xt.length > 1 ? xt[1] - xt[0] : 1;
    plot.xTicks = xt;
    ctx.textAlign = "center";
    ctx.textBaseline = "top";
    for (const v of xt) {
      const [px] = plot.toCanvas(v, r.y0);
      ctx.beginPath(); ctx.moveTo(px, top); ctx.lineTo(px, bottom); ctx.stroke();
      ctx.fillText(format(v, xs), px, bottom + 4);
    }
    ctx.textAlign = "right";
    ctx.textBaseline = "middle";
    const tickBoxes = [];
    yt.forEach((v, i) => {
      const [, py] = plot.toCanvas(r.x0, v);
      ctx.beginPath(); ctx.moveTo(left, py); ctx.lineTo(right, py); ctx.stroke();
      ctx.fillText(yTexts[i], left - TICK_GAP, py);
      const tw = ctx.measureText(yTexts[i]).width;
      tickBoxes.push({ text: yTexts[i], x0: left - TICK_GAP - tw, x1: left - TICK_GAP, y0: py - 7, y1: py + 7 });
    });
    ctx.strokeStyle = "#4a5263";
    ctx.strokeRect(left, top, right - left, bottom - top);
    ctx.textAlign = "center";
    ctx.textBaseline = "bottom";
    ctx.fillText(plot.xLabel, (left + right) / 2, h - 2);
    ctx.save();
    ctx.translate(Y_TITLE / 2 + 2, (top + bottom) / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.textBaseline = "middle";
    ctx.fillText(plot.yLabel, 0, 0);
    ctx.restore();
    const titleLength = ctx.measureText(plot.yLabel).width;
    plot.boxes = {
      yTitle: { text: plot.yLabel, x0: Y_TITLE / 2 + 2 - 7, x1: Y_TITLE / 2 + 2 + 7,
                y0: (top + bottom - titleLength) / 2, y1: (top + bottom + titleLength) / 2 },
      yTicks: tickBoxes,
    };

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

    drawPeakLabels({ left, right, top, bottom });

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

  // Peak labels: the strongest lines of every series first (a series' peaks
  // come strongest first), placed clear of each other, written into the
  // label elements; a moved label gets a leader line to its peak.
  function drawPeakLabels(frame) {
    const wanted = [];
    for (const s of plot.series) {
      (s.peaks || []).forEach((p, rank) => {
        const [px, py] = plot.toCanvas(p.x, p.y);
        if (px < frame.left || px > frame.right || !Number.isFinite(py)) return;
        const w = Math.ceil(ctx.measureText(p.label).width) + 2 * LABEL_PAD;
        wanted.push({ text: p.label, color: s.color, px, py, w, h: LABEL_HEIGHT, rank, height: p.y });
      });
    }
    wanted.sort((a, b) => a.rank - b.rank || b.height - a.height);
    const boxes = LXLabels.place(wanted, frame);
    plot.labels = wanted.map((l, i) => ({ text: l.text, color: l.color, px: l.px, py: l.py, box: boxes[i] }));
    ctx.save();
    ctx.lineWidth = 1;
    ctx.globalAlpha = 0.7;
    for (const l of plot.labels) {
      if (!l.box || !l.box.moved) continue;
      const toX = Math.min(Math.max(l.px, l.box.x0), l.box.x1);
      ctx.strokeStyle = l.color;
      ctx.beginPath(); ctx.moveTo(l.px, l.py - 2); ctx.lineTo(toX, l.box.y1); ctx.stroke();
    }
    ctx.restore();
    if (labelLayer) labelLayer.show(plot.labels.filter((l) => l.box));
  }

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

// The label elements' size: the canvas measures a label in the same font,
// and the element is that wide plus its padding on each side.
const LABEL_PAD = 2, LABEL_HEIGHT = 14;

// A layer over the canvas for the peak labels: the canvas is put in a box
// of its own (.plot-area) with the layer on top, which lets the pointer
// through. `show` writes the labels into as many elements as are needed,
// reusing them from one drawing to the next.
function peakLabelLayer(canvas) {
  const area = document.createElement("div");
  area.className = "plot-area";
  canvas.replaceWith(area);
  const layer = document.createElement("div");
  layer.className = "peak-labels";
  area.append(canvas, layer);
  const pool = [];
  return {
    show(labels) {
      while (pool.length < labels.length) {
        const el = document.createElement("span");
        el.className = "peak-label";
        layer.appendChild(el);
        pool.push(el);
      }
      pool.forEach((el, i) => {
        const l = labels[i];
        el.hidden = !l;
        if (!l) return;
        if (el.textContent !== l.text) el.textContent = l.text;
        el.style.left = l.box.x0 + "px";
        el.style.top = l.box.y0 + "px";
        el.style.width = (l.box.x1 - l.box.x0) + "px";
        el.style.color = l.color;
      });
    },
  };
}
