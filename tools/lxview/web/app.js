// The live view: one panel per sensor fed by the server's event stream. Each
// animation frame draws the newest spectrum of each sensor; older ones that
// arrived in between are skipped, never queued.
"use strict";

const COLORS = ["#1f5fbf", "#c0392b", "#1e8449", "#8e44ad", "#d35400"];
const Y_LABELS = {
  counts: "counts",
  transmittance: "transmittance (%)",
  absorbance: "absorbance",
  reflectance: "reflectance (%)",
};

const state = {
  sensors: [],       // {info, panel, plot, frame, fresh, status}
  axis: "nm",
  overlay: false,
  lastEvent: 0,
  connected: false,
  pending: false,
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

function xAxis(entry, count) {
  const w = entry.info.wavelengths || [];
  if (state.axis === "nm" && w.length >= count) return w;
  return Array.from({ length: count }, (_, i) => i + 1);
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

function makePanel(info, index) {
  const panel = document.getElementById("sensor-template").content.firstElementChild.cloneNode(true);
  panel.dataset.sensor = info.id;
  document.getElementById("sensors").appendChild(panel);
  const plot = LXPlot(panel.querySelector("canvas"));
  const entry = { info, panel, plot, frame: null, fresh: false, color: COLORS[index % COLORS.length] };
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
  form.elements.fixed.addEventListener("change", () => {
    plot.fixed = form.elements.fixed.checked;
    plot.draw();
  });
  plot.onCursor = (x, y) => {
    const readout = panel.querySelector(".readout");
    if (x === null) { readout.textContent = ""; return; }
    const unit = state.axis === "nm" ? x.toFixed(2) + " nm" : "pixel " + x;
    readout.textContent = unit + " · " + y.toFixed(y >= 100 ? 1 : 4);
  };
  fillControls(entry, info);
  return entry;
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

function render() {
  state.pending = false;
  const drawnAt = [];
  const targets = state.overlay ? [state.sensors[0]] : state.sensors;
  for (const entry of state.sensors) {
    entry.panel.querySelector("canvas").hidden = state.overlay && entry !== state.sensors[0];
  }
  for (const target of targets) {
    const group = state.overlay ? state.sensors : [target];
    if (!group.some((e) => e.fresh)) continue;
    const series = [];
    for (const entry of group) {
      const f = entry.frame;
      if (!f) continue;
      const x = xAxis(entry, f.values.length);
      const peaks = f.peaks.slice().sort((a, b) => b.height - a.height).slice(0, 5).map((p) => ({
        x: state.axis === "nm" ? p.nm : p.pixel,
        y: p.height,
        label: state.axis === "nm" ? p.nm.toFixed(1) : p.pixel.toFixed(1),
      }));
      series.push({ x, y: f.values, color: entry.color, peaks });
      entry.drawn = f;
      if (entry.fresh) drawnAt.push(f);
      entry.fresh = false;
    }
    const f = target.frame;
    target.plot.series = series;
    target.plot.xLabel = state.axis === "nm" ? "wavelength (nm)" : "pixel";
    target.plot.yLabel = f ? (f.mode === "counts" && f.dark ? "counts − dark" : Y_LABELS[f.mode]) : "";
    target.plot.draw();
  }
  const t = now();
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
  entry.panel.querySelector(".rate").textContent = frame.rate.toFixed(1);
  entry.panel.querySelector(".exposure").textContent = frame.exposure;
  entry.panel.querySelector(".saturated").hidden = !frame.saturated;
  entry.panel.querySelector(".warning").textContent = frame.darkExposureDiffers ? "dark taken at another exposure" : "";
  if (!state.pending) {
    state.pending = true;
    requestAnimationFrame(render);
  }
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
  document.getElementById("axis").addEventListener("change", (e) => {
    state.axis = e.target.value;
    for (const entry of state.sensors) entry.fresh = true;
    render();
  });
  document.getElementById("overlay").addEventListener("change", (e) => {
    state.overlay = e.target.checked;
    for (const entry of state.sensors) entry.fresh = true;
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
