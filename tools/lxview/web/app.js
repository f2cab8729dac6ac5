// The live view: one panel per sensor fed by the server's event stream. Each
// animation frame draws the newest spectrum of each sensor; older ones that
// arrived in between are skipped, never queued. Band integrals are taken
// from every spectrum received, drawn or not, so a trend has no gaps.
"use strict";

const COLORS = ["#1f5fbf", "#c0392b", "#1e8449", "#8e44ad", "#d35400"];
// Bands: the colours of .band-0 ... .band-4 in style.css, in that order.
const BAND_COLORS = ["#2a9d8f", "#e76f51", "#6a4c93", "#b8860b", "#264653"];
const TRACE_COLOR = "#8c93a3";
// The strip chart keeps this much, whatever window it shows.
const HISTORY_MS = 15 * 60 * 1000;
// The strip chart is drawn at most this often.
const STRIP_PERIOD_MS = 250;
const Y_LABELS = {
  counts: "counts",
  transmittance: "transmittance (%)",
  absorbance: "absorbance",
  reflectance: "reflectance (%)",
};

const state = {
  sensors: [],       // {info, panel, plot, frame, fresh, dirty, bands, trace, strip, ...}
  axis: "nm",        // "nm", "wavenumber", "raman" or "pixel"
  laser: 532,        // nm, for the Raman shift
  overlay: false,
  lastEvent: 0,
  connected: false,
  pending: false,
  overlayShown: null,  // what the overlay's legend and title show now (showOverlay)
};

// What tests and scripts can read.
window.lxview = {
  latencies: [],     // ms from a spectrum's arrival at the server to its drawing
  frames: 0,         // spectra received
  draws: 0,          // spectra drawn
  sensors: state.sensors,
};

function now() { return performance.timeOrigin + performance.now(); }

async function post(path, body) {
  const response = await fetch(path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body || {}),
  });
  let answer = {};
  try { answer = await response.json(); } catch (e) { /* no body */ }
  if (!response.ok) throw new Error(answer.error || response.statusText);
  return answer;
}

function label(info) {
  const s = info.sensor || {};
  const name = [s.name, s.serial].filter(Boolean).join(" ");
  return name ? name + " on " + info.port : info.port;
}

function pixelAxis(count) {
  return Array.from({ length: count }, (_, i) => i + 1);
}

// The axis a sensor is shown on: the chosen one when its calibration gives
// wavelengths for every pixel, else pixels.
function axisName(wavelengths, count) {
  return state.axis !== "pixel" && wavelengths && wavelengths.length >= count ? state.axis : "pixel";
}

// Positions of `count` pixels with these wavelengths on the chosen axis.
function convertedAxis(wavelengths, count) {
  if (axisName(wavelengths, count) === "pixel") return pixelAxis(count);
  return LXSpectra.convertAxis(state.axis, wavelengths.slice(0, count), state.laser);
}

// The live spectrum's axis, kept until the axis, the laser or the
// calibration changes.
function xAxis(entry, count) {
  const w = entry.info.wavelengths || [];
  const c = entry.axisCache;
  if (!c || c.wavelengths !== w || c.axis !== state.axis || c.laser !== state.laser || c.count !== count) {
    entry.axisCache = { wavelengths: w, axis: state.axis, laser: state.laser, count, x: convertedAxis(w, count) };
  }
  return entry.axisCache.x;
}

function axisLabel(name) {
  return LXSpectra.AXES[name].label;
}

// A position on an axis as the readout and the band list write it, in the
// page's number format (format.js) like every readout.
function position(name, x) {
  if (name === "pixel") return "pixel " + LXFormat.number(x);
  return LXFormat.number(x) + " " + LXSpectra.AXES[name].unit;
}

function setMessage(entry, text) {
  entry.panel.querySelector(".message").textContent = text || "";
}

function fillControls(entry, info) {
  const form = entry.panel.querySelector(".controls");
  const s = info.settings || {};
  for (const name of ["exposure", "average", "boxcar"]) {
    const input = form.elements[name];
    if (document.activeElement !== input && s[name] !== undefined) input.value = s[name];
  }
  if (document.activeElement !== form.elements.mode && s.mode) form.elements.mode.value = s.mode;
  form.querySelector('[data-action="pause"]').textContent = s.paused ? "resume" : "pause";
  form.querySelector('[data-action="dark/clear"]').disabled = !info.dark;
  form.querySelector('[data-action="reference/clear"]').disabled = !info.reference;
  // The files held, as the layer writes them; no link while none is held.
  for (const kind of ["dark", "reference"]) {
    const link = form.querySelector('a[data-save="' + kind + '"]');
    if (info[kind]) link.href = "/api/sensors/" + info.id + "/" + kind + ".csv";
    else link.removeAttribute("href");
  }
  for (const option of form.elements.mode.options) option.disabled = option.value !== "counts" && !info.reference;
}

function act(entry, action) {
  const id = entry.info.id;
  const form = entry.panel.querySelector(".controls");
  const base = "/api/sensors/" + id + "/";
  let request;
  if (action === "apply") {
    request = post(base + "settings", {
      exposure: Number(form.elements.exposure.value),
      average: Number(form.elements.average.value),
      boxcar: Number(form.elements.boxcar.value),
    });
  } else if (action === "pause") {
    request = post(base + "settings", { paused: !(entry.info.settings || {}).paused });
  } else if (action === "auto") {
    setMessage(entry, "searching the exposure…");
    request = post(base + "auto", { target: Number(form.elements.target.value) });
  } else if (action === "mode") {
    request = post(base + "settings", { mode: form.elements.mode.value });
  } else {
    request = post(base + action);
  }
  request.then((info) => {
    setMessage(entry, "");
    Object.assign(entry.info, info);
    fillControls(entry, entry.info);
  }).catch((error) => {
    setMessage(entry, error.message);
    fillControls(entry, entry.info);
  });
}

// The server's limit of a request body: a larger file is not sent.
const MAX_UPLOAD = 64 * 1024;

// A dark or reference file chosen on this computer, sent as it is: the
// server's acquisition layer reads it and says why when it is refused.
async function load(entry, kind, file) {
  if (file.size > MAX_UPLOAD) throw new Error(file.name + " is larger than 64 KB: not a spectrum file");
  const response = await fetch("/api/sensors/" + entry.info.id + "/" + kind + "/load?name=" +
    encodeURIComponent(file.name), { method: "POST", headers: { "Content-Type": "text/csv" }, body: file });
  let answer = {};
  try { answer = await response.json(); } catch (e) { /* no body */ }
  if (!response.ok) throw new Error(answer.error || response.statusText);
  return answer;
}

function makePanel(info, index) {
  const panel = document.getElementById("sensor-template").content.firstElementChild.cloneNode(true);
  panel.dataset.sensor = info.id;
  document.getElementById("sensors").appendChild(panel);
  const plot = LXPlot(panel.querySelector("canvas"));
  const entry = {
    info, panel, plot, frame: null, fresh: false, dirty: false, color: COLORS[index % COLORS.length],
    bands: [], marking: false, bandLatest: null, strip: null, stripDrawnAt: 0, trace: null, traceShown: true,
  };
  panel.querySelector(".identity").textContent = label(info);
  panel.querySelector(".csv").href = "/api/sensors/" + info.id + "/spectrum.csv";
  const form = panel.querySelector(".controls");
  form.addEventListener("submit", (e) => { e.preventDefault(); act(entry, "apply"); });
  form.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && e.target.tagName === "INPUT") { e.preventDefault(); act(entry, "apply"); }
  });
  for (const button of form.querySelectorAll("button[data-action]"))
    button.addEventListener("click", () => act(entry, button.dataset.action));
  form.elements.mode.addEventListener("change", () => act(entry, "mode"));
  for (const input of form.querySelectorAll("input[data-load]")) {
    input.addEventListener("change", () => {
      const file = input.files[0];
      input.value = "";  // the same file may be chosen again
      if (!file) return;
      load(entry, input.dataset.load, file).then((answer) => {
        setMessage(entry, "");
        Object.assign(entry.info, answer);
        fillControls(entry, entry.info);
      }).catch((error) => setMessage(entry, error.message));
    });
  }
  form.elements.fixed.addEventListener("change", () => {
    plot.fixed = form.elements.fixed.checked;
    plot.draw();
  });
  plot.onCursor = (x, y) => {
    const readout = panel.querySelector(".readout");
    if (x === null) { readout.textContent = ""; return; }
    const name = axisName(entry.info.wavelengths, entry.frame ? entry.frame.values.length : 0);
    readout.textContent = position(name, x) + " · " + LXFormat.number(y);
  };
  plot.onSelect = (x0, x1) => {
    // The target's plot may show every sensor: its bands are its own.
    if (!entry.marking) return false;
    addBand(entry, x0, x1);
    setMarking(entry, false);
    return true;
  };
  plot.onView = () => { entry.dirty = true; schedule(); };
  const view = (name) => form.querySelector('[data-view="' + name + '"]');
  view("reset").addEventListener("click", () => plot.resetView());
  view("mark").addEventListener("click", () => setMarking(entry, !entry.marking));
  view("save-trace").addEventListener("click", () => saveTrace(entry));
  view("clear-trace").addEventListener("click", () => clearTrace(entry));
  form.elements.trace.addEventListener("change", () => {
    entry.traceShown = form.elements.trace.checked;
    entry.dirty = true;
    schedule();
  });
  entry.strip = LXStrip(panel.querySelector("canvas.strip"));
  entry.strip.xLabel = "seconds before the newest spectrum";
  panel.querySelector(".clear-bands").addEventListener("click", () => {
    entry.bands.length = 0;
    bandsChanged(entry);
  });
  panel.querySelector(".window").addEventListener("change", () => drawStrip(entry));
  panel.querySelector(".save-bands").addEventListener("click", () => saveBandHistory(entry));
  loadTrace(entry);
  setupLamp(entry);
  fillControls(entry, info);
  return entry;
}

// The calibration from a line lamp: fitted on the server to the latest
// spectrum; the table of lines and the fitted calibration file to save
// (written to the sensor with lxcapture --write-calibration or Python).
function setupLamp(entry) {
  const form = entry.panel.querySelector(".controls");
  form.querySelector('[data-lamp="fit"]').addEventListener("click", () => runLamp(entry));
}

async function runLamp(entry) {
  const form = entry.panel.querySelector(".controls");
  const table = entry.panel.querySelector(".lamp-table");
  const save = form.querySelector('[data-lamp="save"]');
  save.hidden = true;
  try {
    const fit = await post("/api/sensors/" + entry.info.id + "/lamp", { lamp: form.elements.lamp.value });
    table.textContent = fit.table + (fit.accepted ? "" : "refused: " + fit.reason + "\n");
    if (fit.accepted) {
      if (save.href) URL.revokeObjectURL(save.href);
      save.href = URL.createObjectURL(new Blob([fit.calibration + "\n"], { type: "application/json" }));
      save.download = "calibration-" + entry.info.id + "-fitted.json";
      save.hidden = false;
    }
    setMessage(entry, "");
  } catch (error) {
    setMessage(entry, error.message);
  }
}

// Bands: marked by dragging across the plot after "mark a band", kept in the
// chosen axis's units, with the integral of every spectrum since.
function setMarking(entry, on) {
  entry.marking = on;
  const button = entry.panel.querySelector('[data-view="mark"]');
  button.setAttribute("aria-pressed", on ? "true" : "false");
  button.textContent = on ? "drag across the plot…" : "mark a band";
}

function addBand(entry, x0, x1) {
  // Kept within the spectrum: a band reaching past its ends has no integral.
  const x = xAxis(entry, entry.frame ? entry.frame.values.length : 0).filter(Number.isFinite);
  if (!x.length) return;
  const lo = Math.min(...x), hi = Math.max(...x);
  const clamp = (v) => Math.min(hi, Math.max(lo, v));
  const used = new Set(entry.bands.map((b) => b.slot));
  let slot = 0;
  while (used.has(slot)) slot++;
  entry.bands.push({ start: clamp(x0), stop: clamp(x1), slot, label: "B" + (slot + 1), t: [], v: [] });
  bandsChanged(entry);
}

function bandsChanged(entry) {
  const box = entry.panel.querySelector(".bands");
  box.hidden = entry.bands.length === 0;
  const list = entry.panel.querySelector(".band-list");
  list.replaceChildren();
  for (const band of entry.bands) {
    const item = document.createElement("li");
    item.className = "band-" + (band.slot % BAND_COLORS.length);
    const name = document.createElement("span");
    name.className = "band-name";
    const value = document.createElement("span");
    value.className = "band-value";
    const remove = document.createElement("button");
    remove.type = "button";
    remove.textContent = "remove";
    remove.addEventListener("click", () => {
      entry.bands.splice(entry.bands.indexOf(band), 1);
      bandsChanged(entry);
    });
    item.append(name, value, remove);
    list.appendChild(item);
    band.item = item;
  }
  entry.dirty = true;
  schedule();
  drawStrip(entry);
}

// The integrals of one received spectrum, added to each band's history.
function integrate(entry, frame) {
  if (!entry.bands.length) return;
  const x = xAxis(entry, frame.values.length);
  const results = LXSpectra.bands(x, frame.values, entry.bands);
  entry.bands.forEach((band, i) => {
    band.t.push(frame.t);
    band.v.push(results[i].integral);
    // Dropped in batches: most spectra drop nothing.
    if (band.t[0] < frame.t - HISTORY_MS - 10000) {
      let cut = 0;
      while (band.t[cut] < frame.t - HISTORY_MS) cut++;
      band.t.splice(0, cut);
      band.v.splice(0, cut);
    }
  });
  entry.bandLatest = { frame, integrals: results.map((r) => r.integral) };
}

// A band's integrals from `from` to `newest` as the strip chart's line, in
// seconds before the newest: as they are when they fit the chart's width,
// else as an envelope, the lowest and the highest of each of `columns`
// stretches of time (15 minutes at 80 spectra/s are 72000 points a band,
// which a canvas takes a tenth of a second or more to stroke). A stretch
// holding a missing value has the lowest and the highest of the rest; one
// with none is a gap.
function stripLine(band, from, newest, columns) {
  let first = 0;
  while (first < band.t.length && band.t[first] < from) first++;
  const seconds = (t) => (t - newest) / 1000;
  if (band.t.length - first <= columns) return { x: band.t.slice(first).map(seconds), y: band.v.slice(first) };
  const x = [], y = [], hi = [];
  const stretch = (newest - from) / columns;
  for (let i = first; i < band.t.length;) {
    const column = Math.min(columns - 1, Math.floor((band.t[i] - from) / stretch));
    const end = column === columns - 1 ? Infinity : from + (column + 1) * stretch;
    let lo = Infinity, top = -Infinity;
    for (; i < band.t.length && band.t[i] < end; i++) {
      const v = band.v[i];  // NaN passes neither test
      if (v < lo) lo = v;
      if (v > top) top = v;
    }
    if (lo > top) lo = top = NaN;
    x.push(seconds(from + (column + 0.5) * stretch));
    y.push(lo);
    hi.push(top);
  }
  return { x, y, hi };
}

// The strip chart moves by a screen pixel in window / width: drawn more
// often, it would look the same.
function stripPeriod(entry) {
  const windowMs = Number(entry.panel.querySelector(".window").value) * 1000;
  return Math.max(STRIP_PERIOD_MS, windowMs / Math.max(1, entry.panel.querySelector("canvas.strip").clientWidth));
}

function drawStrip(entry) {
  entry.stripDrawnAt = now();
  if (!entry.bands.length) return;
  const windowS = Number(entry.panel.querySelector(".window").value);
  const newest = entry.bandLatest ? entry.bandLatest.frame.t : 0;
  const name = axisName(entry.info.wavelengths, entry.frame ? entry.frame.values.length : 0);
  // A column every two screen pixels.
  const columns = Math.max(1, Math.round(entry.panel.querySelector("canvas.strip").clientWidth / 2));
  const unit = integralUnit(entry, name);
  const range = (band) => position(name, Math.min(band.start, band.stop)) + " – " + position(name, Math.max(band.start, band.stop));
  // A lane a band, titled with the band and the integral's unit.
  entry.strip.series = entry.bands.map((band) => ({
    ...stripLine(band, newest - windowS * 1000, newest, columns),
    color: BAND_COLORS[band.slot % BAND_COLORS.length],
    title: band.label + " " + range(band) + " · " + unit,
  }));
  entry.strip.view = { x0: -windowS, x1: 0 };
  entry.strip.unit = unit;
  entry.strip.draw();
  for (const band of entry.bands) {
    const last = band.v.length ? band.v[band.v.length - 1] : NaN;
    band.item.querySelector(".band-name").textContent = band.label + " " + range(band);
    band.item.querySelector(".band-value").textContent = LXFormat.number(last);
  }
}

// The integral's unit: the values' times the axis's ("counts × nm").
function integralUnit(entry, name) {
  const mode = entry.frame ? entry.frame.mode : "counts";
  const unit = name === "pixel" ? "pixel" : LXSpectra.AXES[name].unit;
  return Y_LABELS[mode].replace(/ \(%\)/, " %") + " × " + unit;
}

// "save history": the bands' history kept in the page (up to 15 minutes),
// downloaded as a CSV file (band_history.js) named after the sensor's id.
function saveBandHistory(entry) {
  const name = axisName(entry.info.wavelengths, entry.frame ? entry.frame.values.length : 0);
  const axisUnit = name === "pixel" ? "pixel" : LXSpectra.AXES[name].unit;
  const text = LXBandHistory.csv(label(entry.info), entry.bands, axisUnit, integralUnit(entry, name));
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([text], { type: "text/csv" }));
  link.download = "bands-" + entry.info.id + ".csv";
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has its own copy by the time a minute has passed.
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// The saved trace: one spectrum per sensor kept in the browser's storage
// (named by the sensor's model, serial number and pixel count, so that it
// comes back with the sensor), drawn under the live one.
function traceKey(info) {
  const s = info.sensor || {};
  return "lxview.trace." + [s.model, s.serial || info.port, s.pixels].join(".");
}

function showTraceState(entry) {
  const form = entry.panel.querySelector(".controls");
  const t = entry.trace;
  form.elements.trace.disabled = !t;
  form.elements.trace.checked = !!t && entry.traceShown;
  form.querySelector('[data-view="clear-trace"]').disabled = !t;
  entry.panel.querySelector(".trace-info").textContent =
    t ? "trace of " + new Date(t.saved).toLocaleTimeString() + " (" + t.mode + ")" : "";
}

function loadTrace(entry) {
  entry.trace = null;
  try {
    const stored = JSON.parse(localStorage.getItem(traceKey(entry.info)) || "null");
    if (stored && Array.isArray(stored.values) && Array.isArray(stored.wavelengths)) entry.trace = stored;
  } catch (e) { /* storage off or its entry not ours: no trace */ }
  entry.traceShown = true;
  showTraceState(entry);
  entry.dirty = true;
}

function saveTrace(entry) {
  const f = entry.frame;
  if (!f) { setMessage(entry, "no spectrum yet to save as a trace"); return; }
  entry.trace = {
    saved: f.t, mode: f.mode, dark: f.dark, number: f.number,
    values: f.values.slice(), wavelengths: (entry.info.wavelengths || []).slice(0, f.values.length),
  };
  entry.traceShown = true;
  try {
    localStorage.setItem(traceKey(entry.info), JSON.stringify(entry.trace));
    setMessage(entry, "");
  } catch (e) {
    setMessage(entry, "the trace is shown but not kept: the browser's storage refused it");
  }
  showTraceState(entry);
  entry.dirty = true;
  schedule();
}

function clearTrace(entry) {
  entry.trace = null;
  try { localStorage.removeItem(traceKey(entry.info)); } catch (e) { /* storage off */ }
  showTraceState(entry);
  entry.dirty = true;
  schedule();
}

// The axis or the laser wavelength changed: each band keeps its stretch of
// the spectrum (its ends move with their positions between pixels), its
// history starts afresh in the new units, and the zoom is reset.
function setAxis(axis, laser) {
  const before = state.sensors.map((entry) => {
    const count = entry.frame ? entry.frame.values.length : 0;
    const x = xAxis(entry, count), p = pixelAxis(count);
    return entry.bands.map((b) => [LXSpectra.at(x, p, b.start), LXSpectra.at(x, p, b.stop)]);
  });
  state.axis = axis;
  state.laser = laser;
  state.sensors.forEach((entry, i) => {
    const count = entry.frame ? entry.frame.values.length : 0;
    const x = xAxis(entry, count), p = pixelAxis(count);
    entry.bands.forEach((band, j) => {
      band.start = LXSpectra.at(p, x, before[i][j][0]);
      band.stop = LXSpectra.at(p, x, before[i][j][1]);
      band.t = [];
      band.v = [];
    });
    // A new scale in new units, fixed or not.
    entry.plot.view = null;
    entry.plot.range = null;
    entry.dirty = true;
    if (entry.bands.length) bandsChanged(entry);
  });
  document.getElementById("laser-field").hidden = axis !== "raman";
  render();
}

// Overlaid sensors: the first panel's plot shows them all, its title names
// them all, and a legend above the plot gives each one's colour and name.
function overlayTitle(names) {
  return names.length < 3 ? names.join(" and ") : names.slice(0, -1).join(", ") + " and " + names[names.length - 1];
}

function showOverlay() {
  const first = state.sensors[0];
  if (!first) return;
  const names = state.sensors.map((e) => label(e.info));
  const key = JSON.stringify([state.overlay, names]);
  if (state.overlayShown === key) return;  // drawn as it is
  state.overlayShown = key;
  let legend = first.panel.querySelector(".legend");
  if (!legend) {
    legend = document.createElement("ul");
    legend.className = "legend";
    first.panel.querySelector(".plot-area").before(legend);
  }
  const overlaid = state.overlay && state.sensors.length > 1;
  legend.hidden = !overlaid;
  legend.replaceChildren(...(overlaid ? state.sensors : []).map((e) => {
    const item = document.createElement("li");
    const swatch = document.createElement("span");
    swatch.className = "swatch";
    swatch.style.background = e.color;
    const name = document.createElement("span");
    name.textContent = label(e.info);
    item.append(swatch, name);
    return item;
  }));
  first.panel.querySelector(".identity").textContent = overlaid ? overlayTitle(names) : label(first.info);
}

function updateBanner() {
  const banner = document.getElementById("banner");
  const lines = [];
  if (!state.connected || now() - state.lastEvent > 5000) {
    lines.push("lost the connection to lxview; retrying");
  } else {
    for (const entry of state.sensors) {
      const h = entry.info.health;
      if (h === "silent" || h === "gone" || h === "connecting")
        lines.push(label(entry.info) + ": " + (entry.info.why || h) + (h === "connecting" ? "" : "; waiting for it to answer"));
    }
  }
  banner.textContent = lines.join(" · ");
  banner.hidden = lines.length === 0;
  document.body.dataset.banner = lines.length ? "shown" : "hidden";
}

function schedule() {
  if (!state.pending) {
    state.pending = true;
    requestAnimationFrame(render);
  }
}

function render() {
  state.pending = false;
  const drawnAt = [];
  const targets = state.overlay ? [state.sensors[0]] : state.sensors;
  for (const entry of state.sensors) {
    entry.panel.querySelector(".plot-area").hidden = state.overlay && entry !== state.sensors[0];
  }
  showOverlay();
  for (const target of targets) {
    const group = state.overlay ? state.sensors : [target];
    if (!group.some((e) => e.fresh || e.dirty)) continue;
    const series = [], traces = [];
    for (const entry of group) {
      entry.dirty = false;
      const f = entry.frame;
      if (!f) continue;
      const x = xAxis(entry, f.values.length);
      const name = axisName(entry.info.wavelengths, f.values.length);
      const peaks = f.peaks.slice().sort((a, b) => b.height - a.height).slice(0, 5).map((p) => {
        const at = name === "pixel" ? p.pixel : LXSpectra.convertAxis(name, [p.nm], state.laser)[0];
        return { x: at, y: p.height, label: LXFormat.rounded(at, name === "pixel" || name === "nm" ? 1 : 0) };
      });
      series.push({ x, y: f.values, color: entry.color, peaks });
      const t = entry.trace;
      if (t && entry.traceShown) {
        traces.push({ x: convertedAxis(t.wavelengths, t.values.length), y: t.values, color: TRACE_COLOR, trace: true, under: true });
      }
      entry.drawn = f;
      if (entry.fresh) drawnAt.push(f);
      entry.fresh = false;
    }
    const f = target.frame;
    const name = axisName(target.info.wavelengths, f ? f.values.length : 0);
    // The live spectra first: the cursor reads the first.
    target.plot.series = series.concat(traces);
    target.plot.spans = target.bands.map((b) => ({
      x0: b.start, x1: b.stop, color: BAND_COLORS[b.slot % BAND_COLORS.length], label: b.label,
    }));
    target.plot.xLabel = axisLabel(name);
    target.plot.yLabel = f ? (f.mode === "counts" && f.dark ? "counts − dark" : Y_LABELS[f.mode]) : "";
    target.plot.draw();
  }
  const t = now();
  for (const entry of state.sensors) {
    if (entry.bands.length && t - entry.stripDrawnAt >= stripPeriod(entry)) drawStrip(entry);
  }
  for (const f of drawnAt) {
    window.lxview.draws++;
    if (window.lxview.latencies.length < 100000) window.lxview.latencies.push(t - f.t);
  }
}

function onSpectrum(frame) {
  const entry = state.sensors.find((e) => e.info.id === frame.sensor);
  if (!entry) return;
  window.lxview.frames++;
  entry.frame = frame;
  entry.fresh = true;
  integrate(entry, frame);
  entry.panel.querySelector(".rate").textContent = frame.rate.toFixed(1);
  // With its unit, the layer's for the model: "ms" (LX9), "device units" (LX5).
  const unit = (entry.info.sensor || {}).exposureUnit;
  entry.panel.querySelector(".exposure").textContent = unit ? `${frame.exposure} ${unit}` : frame.exposure;
  entry.panel.querySelector(".saturated").hidden = !frame.saturated;
  entry.panel.querySelector(".warning").textContent = frame.darkExposureDiffers ? "dark taken at another exposure" : "";
  schedule();
}

function onStatus(list) {
  for (const info of list) {
    const entry = state.sensors.find((e) => e.info.id === info.id);
    if (!entry) continue;
    const axis = entry.info.wavelengths;
    const identityChanged = JSON.stringify(info.sensor) !== JSON.stringify(entry.info.sensor);
    Object.assign(entry.info, info);
    if (identityChanged) {
      // Connected anew: the calibration may be another.
      entry.panel.querySelector(".identity").textContent = label(entry.info);
      state.overlayShown = null;
      loadTrace(entry);
      fetch("/api/sensors").then((r) => r.json()).then((all) => {
        const fresh = all.find((a) => a.id === info.id);
        if (fresh) entry.info.wavelengths = fresh.wavelengths;
      }).catch(() => {});
    } else {
      entry.info.wavelengths = axis;
    }
    fillControls(entry, entry.info);
  }
  updateBanner();
}

function connect() {
  const events = new EventSource("/api/events");
  const seen = () => { state.lastEvent = now(); state.connected = true; };
  events.addEventListener("status", (e) => { seen(); onStatus(JSON.parse(e.data)); });
  events.addEventListener("spectrum", (e) => { seen(); onSpectrum(JSON.parse(e.data)); });
  events.addEventListener("open", seen);
  events.addEventListener("error", () => { state.connected = events.readyState === EventSource.OPEN; updateBanner(); });
}

async function start() {
  const laser = document.getElementById("laser");
  // What the browser may have restored from an earlier visit is not ours.
  document.getElementById("axis").value = state.axis;
  laser.value = state.laser;
  document.getElementById("axis").addEventListener("change", (e) => setAxis(e.target.value, state.laser));
  laser.addEventListener("change", () => {
    // A laser wavelength that is not a positive number is not taken.
    const nm = Number(laser.value);
    if (laser.value !== "" && Number.isFinite(nm) && nm > 0) setAxis(state.axis, nm);
    else laser.value = state.laser;
  });
  document.getElementById("overlay").addEventListener("change", (e) => {
    state.overlay = e.target.checked;
    for (const entry of state.sensors) entry.dirty = true;
    render();
  });
  const response = await fetch("/api/sensors");
  const infos = await response.json();
  if (!response.ok) throw new Error(infos.error || response.statusText);
  // The cookie carries the token from now on: it leaves the address bar,
  // and with it the history entry and what a bookmark would keep.
  if (new URLSearchParams(location.search).has("token")) {
    history.replaceState(null, "", location.pathname + location.hash);
  }
  infos.forEach((info, i) => state.sensors.push(makePanel(info, i)));
  connect();
  setInterval(updateBanner, 1000);
}

start().catch((error) => {
  const banner = document.getElementById("banner");
  banner.textContent = "cannot reach lxview: " + error.message;
  banner.hidden = false;
});
