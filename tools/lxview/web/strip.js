// The bands' strip chart: one lane per band, stacked, each with a y axis of
// its own (scaled to that band's integrals in the window, with headroom on
// both sides, so that bands of very different size each fill their lane),
// and one time axis under them all. Each lane is titled above its frame with
// the band and the integral's unit, clear of the tick labels left of it.
// A series may carry `hi`: an envelope from y up to hi at each x.
"use strict";

function LXStrip(canvas) {
  const ctx = canvas.getContext("2d");
  const LANE = 64;          // a lane's frame, CSS pixels high
  const TITLE = 20;         // room above each lane for its title
  const TOP = 2, BOTTOM = 44, RIGHT = 16, MIN_LEFT = 56, TICK_GAP = 6;
  const HEADROOM = 0.12;    // of a lane's data range, above and below it
  const strip = {
    series: [],   // [{x, y, hi, color, title}], one lane each
    unit: "",     // the integrals' unit, as the lane titles write it
    xLabel: "",
    view: { x0: -60, x1: 0 },
    lanes: [],    // the last drawing's lanes: {top, bottom, y0, y1}
    boxes: null,  // the last drawing's text boxes: {ticks: [{lane, text, x0, y0, x1, y1}], titles: [...]}
    left: MIN_LEFT,
    width: 0,     // the canvas's width in CSS pixels at the last drawing (read once a drawing)
    drawn: 0,
  };

  // A lane's y range: its data inside the time window, with headroom; a
  // flat line gets a range around it.
  function laneRange(s) {
    let lo = Infinity, hi = -Infinity;
    const top = s.hi || s.y;
    for (let i = 0; i < s.x.length; i++) {
      if (s.x[i] < strip.view.x0 || s.x[i] > strip.view.x1) continue;
      if (s.y[i] < lo) lo = s.y[i];
      if (top[i] > hi) hi = top[i];
    }
    if (!(hi >= lo)) return { y0: 0, y1: 1 };
    const pad = (hi - lo) * HEADROOM || Math.abs(hi) * 0.01 || 1;
    return { y0: lo - pad, y1: hi + pad };
  }

  // The canvas position (CSS pixels) of (x, y) in lane i.
  strip.toCanvas = function (i, x, y) {
    const lane = strip.lanes[i], w = strip.width;
    const px = strip.left + (x - strip.view.x0) / (strip.view.x1 - strip.view.x0) * (w - strip.left - RIGHT);
    const py = lane.top + (lane.y1 - y) / (lane.y1 - lane.y0) * (lane.bottom - lane.top);
    return [px, py];
  };

  strip.draw = function () {
    const n = strip.series.length;
    const height = TOP + n * (TITLE + LANE) + BOTTOM;
    if (canvas.style.height !== height + "px") canvas.style.height = height + "px";
    const dpr = window.devicePixelRatio || 1;
    const w = canvas.clientWidth, h = height;
    strip.width = w;
    if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
      canvas.width = Math.round(w * dpr);
      canvas.height = Math.round(h * dpr);
    }
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, w, h);
    ctx.font = "12px system-ui, sans-serif";
    ctx.lineWidth = 1;

    // The lanes, their ticks and the widest tick label, which sets the
    // left margin of them all.
    strip.lanes = strip.series.map((s, i) => {
      const top = TOP + i * (TITLE + LANE) + TITLE;
      const range = laneRange(s);
      const values = LXFormat.ticks(range.y0, range.y1, 3);
      const step = values.length > 1 ? values[1] - values[0] : 1;
      return { top, bottom: top + LANE, y0: range.y0, y1: range.y1, ticks: values,
               texts: values.map((v) => LXFormat.tick(v, step)) };
    });
    let widest = 0;
    for (const lane of strip.lanes) for (const t of lane.texts) widest = Math.max(widest, ctx.measureText(t).width);
    strip.left = Math.max(MIN_LEFT, Math.ceil(widest + TICK_GAP + 8));
    const left = strip.left, right = w - RIGHT;
    const boxes = { ticks: [], titles: [] };

    // The time axis: grid lines through every lane, labels under the last.
    const last = strip.lanes.length ? strip.lanes[strip.lanes.length - 1].bottom : TOP;
    const xt = LXFormat.ticks(strip.view.x0, strip.view.x1, Math.max(2, (right - left) / 90));
    const xs = xt.length > 1 ? xt[1] - xt[0] : 1;
    ctx.fillStyle = "#4a5263";
    ctx.textAlign = "center";
    ctx.textBaseline = "top";
    for (const v of xt) {
      const px = left + (v - strip.view.x0) / (strip.view.x1 - strip.view.x0) * (right - left);
      ctx.strokeStyle = "#e3e6eb";
      for (const lane of strip.lanes) {
        ctx.beginPath(); ctx.moveTo(px, lane.top); ctx.lineTo(px, lane.bottom); ctx.stroke();
      }
      ctx.fillText(LXFormat.tick(v, xs), px, last + 4);
    }
    ctx.textBaseline = "bottom";
    ctx.fillText(strip.xLabel, (left + right) / 2, h - 2);

    strip.series.forEach((s, i) => {
      const lane = strip.lanes[i];
      // The lane's title, above its frame from its left edge.
      ctx.textAlign = "left";
      ctx.textBaseline = "bottom";
      ctx.fillStyle = s.color;
      ctx.fillText(s.title, left, lane.top - 4);
      const tw = ctx.measureText(s.title).width;
      boxes.titles.push({ lane: i, text: s.title, x0: left, x1: left + tw, y0: lane.top - 4 - 14, y1: lane.top - 4 });
      // Its y ticks, left of the frame.
      ctx.textAlign = "right";
      ctx.textBaseline = "middle";
      ctx.fillStyle = "#4a5263";
      lane.ticks.forEach((v, k) => {
        const py = lane.top + (lane.y1 - v) / (lane.y1 - lane.y0) * LANE;
        ctx.strokeStyle = "#e3e6eb";
        ctx.beginPath(); ctx.moveTo(left, py); ctx.lineTo(right, py); ctx.stroke();
        ctx.fillText(lane.texts[k], left - TICK_GAP, py);
        const width = ctx.measureText(lane.texts[k]).width;
        boxes.ticks.push({ lane: i, text: lane.texts[k], x0: left - TICK_GAP - width, x1: left - TICK_GAP,
                           y0: py - 7, y1: py + 7 });
      });
      ctx.strokeStyle = "#4a5263";
      ctx.strokeRect(left, lane.top, right - left, LANE);
      // The band's line, clipped to its lane.
      ctx.save();
      ctx.beginPath();
      ctx.rect(left, lane.top, right - left, LANE);
      ctx.clip();
      ctx.strokeStyle = s.color;
      ctx.lineWidth = 1.5;
      ctx.beginPath();
      let started = false;
      for (let k = 0; k < s.x.length; k++) {
        if (!Number.isFinite(s.y[k])) { started = false; continue; }
        const [px, py] = strip.toCanvas(i, s.x[k], s.y[k]);
        if (started) ctx.lineTo(px, py); else ctx.moveTo(px, py);
        if (s.hi) ctx.lineTo(px, strip.toCanvas(i, s.x[k], s.hi[k])[1]);
        started = true;
      }
      ctx.stroke();
      ctx.restore();
    });
    strip.boxes = boxes;
    strip.drawn++;
  };
  return strip;
}
