// lxview in a real browser: headless Chromium from the system's packages,
// driven through the DevTools protocol by playwright-core (no browser of its
// own). Starts `lxview --sim`, checks what the page draws and what its
// controls do, shows the banner while an emulator is away, measures the
// latency from a spectrum's arrival at the server to its drawing and the
// server's CPU, and saves a screenshot.
//
//   node lxview.test.js LXVIEW_PROGRAM ARTEFACT_DIR [WRAPPER]
//
// With WRAPPER the program is started through it: scripts/wine-run.sh and
// lxview.exe for the Windows build under Wine, whose sockets are this
// machine's. The timing figures are then reported, not judged (they are
// Wine's).
// Exits 77 (skipped) when Chromium or playwright-core is missing, except
// under CI, where that is a failure.
"use strict";

const { spawn } = require("child_process");
const fs = require("fs");
const path = require("path");

const CHROMIUM = process.env.LX_CHROMIUM || "/usr/bin/chromium";
const [program, artefacts, wrapper] = process.argv.slice(2);

function skip(why) {
  if (process.env.CI) {
    console.log("lxview browser test cannot run: " + why);
    process.exit(1);
  }
  console.log("lxview browser test skipped: " + why);
  process.exit(77);
}

let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch (e) {
  skip("playwright-core is not installed (run 'npm ci' in tests/browser, as scripts/setup.sh does)");
}
if (!fs.existsSync(CHROMIUM)) skip(CHROMIUM + " is not installed (Debian package chromium)");

const results = [];
function check(name, ok, detail) {
  results.push({ name, ok: !!ok });
  console.log((ok ? "ok   " : "FAIL ") + name + (detail !== undefined ? " (" + detail + ")" : ""));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, probe, limitMs) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(50);
  }
}

function startServer(args) {
  const child = wrapper ? spawn(wrapper, [program, ...args], { stdio: ["ignore", "pipe", "pipe"] })
                        : spawn(program, args, { stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => { stderr += d; });
  const url = new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const line = out.split("\n")[0];
      if (out.includes("\n")) resolve(line.trim());
    });
    child.on("exit", (code) => reject(new Error("lxview ended with " + code + ": " + stderr)));
  });
  return { child, url, stderr: () => stderr };
}

// CPU seconds (user + system) used by a process so far.
function cpuSeconds(pid) {
  const stat = fs.readFileSync("/proc/" + pid + "/stat", "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;  // clock ticks: USER_HZ 100
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

function median(values) {
  const s = values.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function newPage(browser, url, errors) {
  const page = await browser.newPage({ viewport: { width: 1200, height: 760 } });
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  return page;
}

// The newest frame the page drew, and what it drew.
const lastFrame = (page) => page.evaluate(() => {
  const e = window.lxview.sensors[0];
  return e && e.frame ? { frame: e.frame, settings: e.info.settings } : null;
});

async function frameWhere(page, what, accept, limitMs = 10000) {
  return until(what, async () => {
    const f = await lastFrame(page);
    return f && accept(f.frame) ? f.frame : null;
  }, limitMs);
}

// The page position of the data x `x` on the plot, `yFraction` down its height.
const plotPoint = (page, x, yFraction = 0.5) => page.evaluate(([x, yf]) => {
  const e = window.lxview.sensors[0];
  const box = e.panel.querySelector("canvas.plot").getBoundingClientRect();
  const [px] = e.plot.toCanvas(x, e.plot.range.y0);
  return [box.left + px, box.top + box.height * yf];
}, [x, yFraction]);

async function drag(page, from, to, shift) {
  if (shift) await page.keyboard.down("Shift");
  await page.mouse.move(from[0], from[1]);
  await page.mouse.down();
  await page.mouse.move(to[0], to[1], { steps: 5 });
  await page.mouse.up();
  if (shift) await page.keyboard.up("Shift");
}

// Two boxes {x0, y0, x1, y1} that share any area.
const intersect = (a, b) => a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;

// Every pair of boxes in `boxes` that overlap, as "text / text".
function overlapping(boxes) {
  const out = [];
  for (let i = 0; i < boxes.length; i++)
    for (let j = i + 1; j < boxes.length; j++)
      if (intersect(boxes[i], boxes[j])) out.push(boxes[i].text + " / " + boxes[j].text);
  return out;
}

// The peak label elements shown on a page's first plot, as the browser laid
// them out (page pixels), and the plot's frame on the page.
const peakLabelBoxes = (page) => page.evaluate(() => {
  const e = window.lxview.sensors[0];
  const canvas = e.panel.querySelector("canvas.plot").getBoundingClientRect();
  const r = e.plot.range, [left, top] = e.plot.toCanvas(r.x0, r.y1), [right, bottom] = e.plot.toCanvas(r.x1, r.y0);
  const labels = Array.from(e.panel.querySelectorAll(".peak-label")).filter((el) => !el.hidden).map((el) => {
    const b = el.getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(el);
    const t = range.getBoundingClientRect();  // the text itself
    return { text: el.textContent, color: el.style.color, x0: b.left, y0: b.top, x1: b.right, y1: b.bottom,
             fits: t.left >= b.left - 0.5 && t.right <= b.right + 0.5 };
  });
  return { labels, wanted: e.plot.labels.length,
           frame: { x0: canvas.left + left, y0: canvas.top + top, x1: canvas.left + right, y1: canvas.top + bottom } };
});

// The integral of values(axis) from a to b, computed here on its own terms
// (every pixel strictly inside, and the band's ends interpolated between
// their neighbours, sorted along the axis and joined by trapezoids), to hold
// the page's to.
function bandIntegral(axis, values, a, b) {
  const lo = Math.min(a, b), hi = Math.max(a, b);
  const points = [];
  for (let k = 0; k < axis.length; k++) if (axis[k] > lo && axis[k] < hi) points.push([axis[k], values[k]]);
  for (const end of [lo, hi]) {
    for (let k = 0; k + 1 < axis.length; k++) {
      const x0 = axis[k], x1 = axis[k + 1];
      if (end >= Math.min(x0, x1) && end <= Math.max(x0, x1)) {
        points.push([end, values[k] + (values[k + 1] - values[k]) * (end - x0) / (x1 - x0)]);
        break;
      }
    }
  }
  points.sort((p, q) => p[0] - q[0]);
  let sum = 0;
  for (let i = 1; i < points.length; i++) sum += (points[i][0] - points[i - 1][0]) * (points[i][1] + points[i - 1][1]) / 2;
  return sum;
}

// The trace as the plot holds it, and the pixels of its grey (#8c93a3, or
// lighter at a line's edges) in a square of 7 CSS pixels around its highest
// sample, or around `where` when there is none; read in one go, so that no
// drawing comes in between.
const traceState = (page, where) => page.evaluate((where) => {
  const e = window.lxview.sensors[0];
  const t = e.plot.series.find((s) => s.trace);
  let top = 0;
  if (t) for (let i = 1; i < t.y.length; i++) if (t.y[i] > t.y[top]) top = i;
  const stored = Object.keys(localStorage).filter((k) => k.startsWith("lxview.trace.")).length;
  if (!t && !where) return { values: null, grey: 0, stored };
  const [px, py] = t ? e.plot.toCanvas(t.x[top], t.y[top]) : where;
  const canvas = e.panel.querySelector("canvas.plot");
  const ratio = canvas.width / canvas.clientWidth;
  const d = canvas.getContext("2d").getImageData(Math.round((px - 3) * ratio), Math.round((py - 3) * ratio),
                                                 Math.round(7 * ratio), Math.round(7 * ratio)).data;
  let grey = 0;
  for (let i = 0; i < d.length; i += 4) {
    if (d[i] > 120 && d[i] < 200 && d[i + 2] - d[i] > 10 && d[i + 2] - d[i] < 30 && Math.abs(d[i + 1] - d[i] - 7) < 8) grey++;
  }
  return { values: t ? t.y : null, at: [px, py], grey, stored };
}, where || null);

async function post(page, pathName, body) {
  return page.evaluate(async ([p, b]) => {
    const r = await fetch(p, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(b) });
    return r.status;
  }, [pathName, body]);
}

// Waits until no frame has come for 300 ms; the number of frames then.
async function framesStopped(page) {
  let frozen = -1;
  await until("the frames to stop", async () => {
    const now = await page.evaluate(() => window.lxview.frames);
    const still = now === frozen;
    frozen = now;
    if (!still) await sleep(300);
    return still;
  }, 10000);
  return frozen;
}

// Bands of very different size (a 6-digit and a 7-digit integral), with a
// known history written into the page while the sensor is paused: a lane
// and an axis each, neither line on its lane's edges, the lane titles clear
// of the tick labels, the readouts in the one format, and "save history"
// downloads exactly the CSV of that history.
async function bandHistory(page) {
  await page.click(".controls [data-action=pause]");
  const frozen = await framesStopped(page);
  const T0 = Date.UTC(2024, 4, 1, 12, 0, 0);
  const shown = await page.evaluate((T0) => {
    const e = window.lxview.sensors[0];
    e.panel.querySelector(".clear-bands").click();
    addBand(e, 599.53, 609.53);
    addBand(e, 457.68, 467.68);
    Object.assign(e.bands[0], { t: [T0, T0 + 13, T0 + 25], v: [831983, 831990.25, NaN] });
    Object.assign(e.bands[1], { t: [T0 + 13, T0 + 25], v: [1978470.5, 1978480] });
    e.bandLatest = { frame: { t: T0 + 25 }, integrals: [NaN, 1978480] };
    drawStrip(e);
    const s = e.strip;
    const canvas = e.panel.querySelector("canvas.strip");
    return {
      values: Array.from(e.panel.querySelectorAll(".band-value")).map((el) => el.textContent),
      boxes: s.boxes, width: canvas.clientWidth, height: canvas.clientHeight,
      // Each band's integrals where they are drawn, against its lane.
      lanes: s.lanes.map((lane, i) => {
        const ys = e.bands[i].v.filter(Number.isFinite).map((v) => s.toCanvas(i, 0, v)[1]);
        return { top: lane.top, bottom: lane.bottom, high: Math.min(...ys), low: Math.max(...ys), ticks: lane.texts };
      }),
      device: e.panel.querySelector(".identity").textContent,
    };
  }, T0);
  check("the band readouts are in the one format", shown.values[0] === "–" && shown.values[1] === "1\u202f978\u202f480",
        shown.values.join(" | "));
  const clear = shown.lanes.every((l) => {
    const margin = (l.bottom - l.top) * 0.05;
    return l.high >= l.top + margin && l.low <= l.bottom - margin && l.ticks.length >= 2;
  });
  check("each band has a lane and an axis of its own, its line clear of the lane's edges",
        shown.lanes.length === 2 && clear && shown.lanes[0].bottom <= shown.lanes[1].top,
        shown.lanes.map((l) => l.ticks.join(" ")).join(" / "));
  const titleOverlaps = shown.boxes.titles.flatMap((t) => shown.boxes.ticks.filter((k) => intersect(t, k)).map((k) => t.text + " / " + k.text));
  const allText = shown.boxes.titles.concat(shown.boxes.ticks);
  check("the lane titles are clear of the 7-digit tick labels, all inside the chart",
        titleOverlaps.length === 0 && overlapping(allText).length === 0 &&
          allText.every((b) => b.x0 >= 0 && b.x1 <= shown.width && b.y0 >= 0 && b.y1 <= shown.height),
        titleOverlaps.join(", ") || shown.boxes.titles.map((t) => t.text).join(" | "));
  const [download] = await Promise.all([page.waitForEvent("download"), page.click(".save-bands")]);
  const csv = fs.readFileSync(await download.path(), "utf8");
  const expected = "# device: " + shown.device + "\n" +
                   "time_utc,B1 599.53-609.53 nm [counts*nm],B2 457.68-467.68 nm [counts*nm]\n" +
                   "2024-05-01T12:00:00.000Z,831983,\n" +
                   "2024-05-01T12:00:00.013Z,831990.25,1978470.5\n" +
                   "2024-05-01T12:00:00.025Z,,1978480\n";
  check("save history downloads the bands' history as CSV", download.suggestedFilename() === "bands-0.csv" && csv === expected,
        download.suggestedFilename() + ": " + JSON.stringify(csv));
  await page.evaluate(() => window.lxview.sensors[0].panel.querySelector(".clear-bands").click());
  await page.click(".controls [data-action=pause]");
  await until("spectra again", async () => (await page.evaluate(() => window.lxview.frames)) > frozen + 3, 5000);
}

// An emulator on a pseudo-terminal (lxsim, beside the program), its port.
function startEmulator(lxsim, args) {
  const child = spawn(lxsim, ["--quiet", ...args], { stdio: ["ignore", "pipe", "inherit"] });
  const port = new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(out.split("\n")[0].trim());
    });
    child.on("exit", (code) => reject(new Error("lxsim ended with " + code)));
  });
  return { child, port };
}

// Two sensors overlaid (an LX5 and an LX9 on lxsim's pseudo-terminals): a
// legend entry each in its line's colour with its name, the title naming
// both, and the peak labels of both apart from each other in every drawing
// looked at. Needs lxsim, which the Windows build has not.
async function overlaid(browser, errors) {
  const lxsim = path.join(path.dirname(program), "lxsim");
  if (wrapper || !fs.existsSync(lxsim)) {
    console.log("skip overlaid sensors: no lxsim beside " + program + (wrapper ? " (under Wine)" : ""));
    return;
  }
  const sims = [startEmulator(lxsim, ["--model", "lx5", "--serial", "00012345"]),
                startEmulator(lxsim, ["--model", "lx9"])];
  let server;
  try {
    const ports = await Promise.all(sims.map((s) => s.port));
    server = startServer([...ports, "--http-port", "0", "--exposure", "20"]);
    const page = await newPage(browser, await server.url, errors);
    await until("both sensors drawing", () => page.evaluate(() => window.lxview.sensors.length === 2 &&
                                                                  window.lxview.sensors.every((e) => e.drawn)), 20000);
    await page.check("#overlay");
    await until("both spectra on one plot", () => page.evaluate(() => window.lxview.sensors[0].plot.series.length === 2), 5000);
    const seen = await page.evaluate(() => {
      const panel = window.lxview.sensors[0].panel;
      return {
        legend: Array.from(panel.querySelectorAll(".legend li")).map((li) => ({
          swatch: getComputedStyle(li.querySelector(".swatch")).backgroundColor, text: li.textContent })),
        colors: window.lxview.sensors.map((e) => e.color),
        names: window.lxview.sensors.map((e) => label(e.info)),
        title: panel.querySelector(".identity").textContent,
        hidden: window.lxview.sensors[1].panel.querySelector(".plot-area").hidden,
      };
    });
    const rgb = (hex) => "rgb(" + [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(", ") + ")";
    check("overlaid: a legend entry per sensor, in its line's colour, with its name",
          seen.legend.length === 2 && seen.legend.every((l, i) => l.swatch === rgb(seen.colors[i]) && l.text === seen.names[i]) &&
            seen.hidden && /^LX5 00012345 /.test(seen.names[0]) && /^LX9A 0042 /.test(seen.names[1]),
          seen.legend.map((l) => l.text + " " + l.swatch).join(" | "));
    check("overlaid: the title names both sensors", seen.title === seen.names[0] + " and " + seen.names[1], seen.title);
    // Ten drawings a tenth of a second apart: the labels of both never overlap.
    const faults = [];
    let shownBoth = 0, counts = [];
    for (let i = 0; i < 10; i++) {
      const b = await peakLabelBoxes(page);
      faults.push(...overlapping(b.labels));
      const colours = new Set(b.labels.map((l) => l.color));
      if (colours.size === 2) shownBoth++;
      counts.push(b.labels.length + "/" + b.wanted);
      for (const l of b.labels) if (!l.fits || l.x0 < b.frame.x0 - 0.5 || l.x1 > b.frame.x1 + 0.5 || l.y0 < b.frame.y0 - 0.5) faults.push("outside: " + l.text);
      await sleep(100);
    }
    check("overlaid: the peak labels of both sensors never overlap", faults.length === 0 && shownBoth === 10,
          faults.slice(0, 5).join(", ") || "labels shown of those wanted: " + counts.join(" "));
    // The picture for docs/lxview.md: the overlaid plot with the cursor on it.
    const box = await page.evaluate(() => {
      const r = window.lxview.sensors[0].panel.getBoundingClientRect();
      return { x: r.left, y: r.top, width: r.width, height: window.lxview.sensors[0].panel.querySelector(".plot-area").getBoundingClientRect().bottom - r.top + 8 };
    });
    await page.screenshot({ path: path.join(artefacts, "lxview-overlay.png"), clip: box });
    await page.close();
  } finally {
    if (server) server.child.kill("SIGTERM");
    for (const s of sims) s.child.kill("SIGTERM");
  }
}

async function main() {
  fs.mkdirSync(artefacts, { recursive: true });
  const server = startServer(["--sim", "--http-port", "0", "--exposure", "20"]);
  const url = await server.url;
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    // A fresh profile of its own, in a temporary directory.
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  const errors = [];
  const figures = {};
  try {
    const page = await newPage(browser, url, errors);
    await until("the first spectra drawn", () => page.evaluate(() => window.lxview.draws > 5), 10000);

    // What is drawn is the frame's data, on the canvas.
    const drawn = await page.evaluate(() => {
      const e = window.lxview.sensors[0];
      const s = e.plot.series[0];
      const f = e.drawn;  // the newest frame may have come after the drawing
      let top = 0;
      for (let i = 1; i < s.y.length; i++) if (s.y[i] > s.y[top]) top = i;
      const [px, py] = e.plot.toCanvas(s.x[top], s.y[top]);
      const canvas = e.panel.querySelector("canvas");
      const ratio = canvas.width / canvas.clientWidth;
      const ctx = canvas.getContext("2d");
      // The line's colour near the highest sample, and none far above it.
      const near = ctx.getImageData(Math.round(px * ratio) - 3, Math.round(py * ratio) - 3, 7, 7).data;
      const above = ctx.getImageData(Math.round(px * ratio) - 3, Math.round((py - 60) * ratio), 7, 7).data;
      const blue = (d) => { let n = 0; for (let i = 0; i < d.length; i += 4) if (d[i + 2] > 150 && d[i] < 90) n++; return n; };
      return {
        sameValues: s.y.length === f.values.length && s.y.every((v, i) => v === f.values[i]),
        samples: s.y.length,
        axisFirst: s.x[0], axisLast: s.x[s.x.length - 1],
        near: blue(near), above: blue(above),
        peakLabels: f.peaks.length,
        readout: document.querySelector(".identity").textContent,
      };
    });
    check("the plot holds the received spectrum", drawn.sameValues && drawn.samples === 512, drawn.samples + " samples");
    check("the x axis is in nm from the calibration", drawn.axisFirst > 330 && drawn.axisFirst < 350 && drawn.axisLast > 990,
          drawn.axisFirst.toFixed(1) + ".." + drawn.axisLast.toFixed(1));
    check("the line is drawn through the highest sample", drawn.near > 0 && drawn.above === 0,
          drawn.near + " line pixels there, " + drawn.above + " above");
    check("the strongest lines are labelled", drawn.peakLabels > 0, drawn.peakLabels + " peaks");
    check("the sensor is named", /^LX5 00012345 on the emulator/.test(drawn.readout), drawn.readout);

    // One number format for every readout: plain notation, 6 significant
    // digits, whole numbers as they are, five or more integer digits grouped
    // by a narrow no-break space, a true minus.
    const formatCases = [
      [1978470.4, "1\u202f978\u202f470"], [831983, "831\u202f983"], [31570.06, "31\u202f570.1"], [4917.034, "4917.03"],
      [4917, "4917"], [0.0123456, "0.012346"], [1.23456789, "1.23457"], [-31570.06, "\u221231\u202f570.1"], [0, "0"],
      [-1e-9, "0"], [999999.7, "1\u202f000\u202f000"], [123456789012, "123\u202f456\u202f789\u202f012"], [NaN, "–"],
    ];
    const formatted = await page.evaluate((cases) => cases.map(([v]) => LXFormat.number(v)), formatCases);
    const misformatted = formatCases.filter(([v, text], i) => formatted[i] !== text).map(([v], i) => v + " as " + formatted[i]);
    check("numbers are written one way", misformatted.length === 0, misformatted.join(", "));

    // Peak labels: elements over the plot, none overlapping another, each
    // inside the plot's frame and wide enough for its text; the y axis's
    // title clear of its tick labels.
    const single = await peakLabelBoxes(page);
    const within = (b, f) => b.x0 >= f.x0 - 0.5 && b.x1 <= f.x1 + 0.5 && b.y0 >= f.y0 - 0.5 && b.y1 <= f.y1 + 0.5;
    check("the peak labels are shown, apart, inside the frame",
          single.labels.length === single.wanted && single.labels.length > 0 && overlapping(single.labels).length === 0 &&
            single.labels.every((b) => within(b, single.frame) && b.fits),
          single.labels.map((b) => b.text).join(" "));
    const axisBoxes = await page.evaluate(() => window.lxview.sensors[0].plot.boxes);
    check("the plot's y title is clear of its tick labels",
          axisBoxes.yTicks.length > 1 && axisBoxes.yTicks.every((t) => !intersect(t, axisBoxes.yTitle) && t.x0 >= 0) &&
            axisBoxes.yTitle.x0 >= 0,
          axisBoxes.yTicks.map((t) => t.text).join(" "));

    // Exposure: set in the page, sent to the emulator, whose counts follow it.
    const at20 = await frameWhere(page, "exposure 20", (f) => f.exposure === 20);
    await page.fill(".controls input[name=exposure]", "40");
    await page.click(".controls [data-action=apply]");
    const at40 = await frameWhere(page, "exposure 40", (f) => f.exposure === 40);
    const top20 = Math.max(...at20.values) - 800, top40 = Math.max(...at40.values) - 800;
    check("the exposure reaches the emulator: twice the exposure, twice the light", top40 / top20 > 1.8 && top40 / top20 < 2.2,
          (top40 / top20).toFixed(3));

    // Dark subtraction: the emulator's light grows with the exposure, so at
    // exposure 1 (the shortest the layer allows) it shows the dark offset and
    // a fortieth of the light at 40. Taken there, and subtracted at 40, it
    // leaves the baseline at about zero and the line about as it was.
    const before = median(at40.values);
    await page.fill(".controls input[name=exposure]", "1");
    await page.click(".controls [data-action=apply]");
    await frameWhere(page, "exposure 1", (f) => f.exposure === 1);
    await page.click(".controls [data-action=dark]");
    await until("the dark", () => page.evaluate(() => window.lxview.sensors[0].info.dark), 10000);
    await page.fill(".controls input[name=exposure]", "40");
    await page.click(".controls [data-action=apply]");
    const dark = await frameWhere(page, "dark subtracted at 40", (f) => f.dark && f.exposure === 40);
    const after = median(dark.values);
    const lineAfter = Math.max(...dark.values);
    check("dark subtraction shows in the values", before > 700 && Math.abs(after) < 30 && Math.abs(lineAfter / top40 - 1) < 0.1,
          "median " + before.toFixed(1) + " before, " + after.toFixed(1) + " after; line " + top40 + " -> " + lineAfter);
    const labels = await page.evaluate(() => [window.lxview.sensors[0].plot.yLabel,
                                              document.querySelector(".warning").textContent]);
    check("the axis says the dark is subtracted", labels[0] === "counts − dark", labels[0]);
    check("the page warns of a dark from another exposure", labels[1] === "dark taken at another exposure", labels[1]);

    // The dark as a file: saved through the page's link (a download of the
    // layer's spectrum file), cleared, loaded back through the file field,
    // and saved again: the same bytes. Another sensor's file is refused
    // with the layer's text on the page, and the dark held stays.
    const saveDark = async () => {
      const [download] = await Promise.all([page.waitForEvent("download"), page.click("a[data-save=dark]")]);
      return { name: download.suggestedFilename(), text: fs.readFileSync(await download.path(), "utf8") };
    };
    const savedDark = await saveDark();
    check("the dark saves as the layer's spectrum file",
          savedDark.name === "dark-0.csv" && savedDark.text.startsWith("# device: LX5 00012345\n# model: lx5\n") &&
            savedDark.text.includes("\n# exposure: 1 device units\n") &&
            savedDark.text.includes("\npixel,wavelength_nm,counts\n1,"),
          savedDark.name + ": " + savedDark.text.split("\n").slice(3, 5).join(" | "));
    await page.click(".controls [data-action='dark/clear']");
    await until("no dark", () => page.evaluate(() => !window.lxview.sensors[0].info.dark), 5000);
    const noLink = await page.evaluate(() => !document.querySelector("a[data-save=dark]").hasAttribute("href"));
    await page.setInputFiles("input[data-load=dark]",
                             { name: "dark.csv", mimeType: "text/csv", buffer: Buffer.from(savedDark.text) });
    await until("the dark loaded", () => page.evaluate(() => window.lxview.sensors[0].info.dark), 5000);
    await frameWhere(page, "the loaded dark subtracted", (f) => f.dark && f.exposure === 40);
    const resaved = await saveDark();
    check("a dark saved, loaded and saved again is the same file", noLink && resaved.text === savedDark.text,
          resaved.text.length + " bytes, " + savedDark.text.length + " before");
    errors.length = 0;  // the refusal below is logged as a failed resource
    await page.setInputFiles("input[data-load=dark]", {
      name: "dark.csv", mimeType: "text/csv", buffer: Buffer.from(savedDark.text.replace(/00012345/g, "00099999")),
    });
    const refusal = await until("the refusal",
                                () => page.evaluate(() => document.querySelector(".message").textContent), 5000);
    check("another sensor's dark is refused with the layer's text",
          refusal === "dark.csv was taken with LX5 00099999, not with this LX5 00012345", refusal);
    errors.splice(0, errors.length, ...errors.filter((e) => !/status of 400/.test(e)));
    check("the dark held stays", (await saveDark()).text === savedDark.text);

    // Reference and absorbance: the same light gives about zero.
    await page.click(".controls [data-action=reference]");
    await until("the reference", () => page.evaluate(() => window.lxview.sensors[0].info.reference), 10000);
    await page.selectOption(".controls select[name=mode]", "absorbance");
    const absorbance = await frameWhere(page, "absorbance", (f) => f.mode === "absorbance");
    const lineIndex = at40.values.indexOf(Math.max(...at40.values));
    check("absorbance against the same light is about 0 on the line", Math.abs(absorbance.values[lineIndex]) < 0.02,
          absorbance.values[lineIndex]);
    await page.click(".controls [data-action='reference/clear']");
    await frameWhere(page, "counts again", (f) => f.mode === "counts");
    await page.click(".controls [data-action='dark/clear']");
    await frameWhere(page, "dark cleared", (f) => !f.dark);

    // Averaging and boxcar reach the server.
    await page.fill(".controls input[name=average]", "3");
    await page.fill(".controls input[name=boxcar]", "2");
    await page.click(".controls [data-action=apply]");
    const averaged = await frameWhere(page, "averaged frames", (f) => f.scans === 3);
    check("averaging is applied", averaged.scans === 3);
    // A bad number is refused with the server's message in the page.
    errors.length = 0;  // the refusal below is logged as a failed resource
    await page.fill(".controls input[name=average]", "20000");
    await page.click(".controls [data-action=apply]");
    const message = await until("the refusal", () => page.evaluate(() => document.querySelector(".message").textContent), 5000);
    check("a refused number shows the server's message", message === "average 20000 is outside the LX5's range of 1 to 10000", message);
    errors.splice(0, errors.length, ...errors.filter((e) => !/status of 400/.test(e)));
    await page.fill(".controls input[name=average]", "1");
    await page.fill(".controls input[name=boxcar]", "0");
    await page.click(".controls [data-action=apply]");
    await frameWhere(page, "single scans", (f) => f.scans === 1);

    // Pause and resume.
    await page.click(".controls [data-action=pause]");
    await until("paused", () => page.evaluate(() => window.lxview.sensors[0].info.settings.paused), 5000);
    // A frame on its way may still come, however late the machine lets it:
    // once none has come for 300 ms, none may come in 700 ms more.
    const frozen = await framesStopped(page);
    await sleep(700);
    check("pause stops the spectra", (await page.evaluate(() => window.lxview.frames)) === frozen);
    await page.click(".controls [data-action=pause]");
    await until("spectra again", async () => (await page.evaluate(() => window.lxview.frames)) > frozen + 3, 5000);

    // CSV of the current spectrum.
    const csv = await page.evaluate(async () => (await fetch(document.querySelector(".csv").href)).text());
    // The layer's spectrum file: the header of every file, then a row a pixel.
    const csvLines = csv.split("\n");
    const columns = csvLines.indexOf("pixel,wavelength_nm,counts");
    check("the current spectrum saves as CSV",
          csv.startsWith("# device: LX5 00012345\n# model: lx5\n") && columns > 0 &&
            csvLines.slice(columns + 1).filter((l) => l !== "").length === 512 &&
            csvLines[columns + 1].startsWith("1,"),
          csvLines.slice(0, 3).join(" | "));

    // The banner: an emulator whose line vanishes after 40 spectra and comes
    // back 3 s later (and so on), in a server of its own.
    const bannerShown = (p) => p.evaluate(() => !document.getElementById("banner").hidden);
    check("no banner while the sensor answers", !(await bannerShown(page)));
    const vanishing = startServer(["--sim", "--http-port", "0", "--exposure", "20",
                                   "--sim-options", "--vanish-after 40 --return-after 3000"]);
    try {
      const away = await newPage(browser, await vanishing.url, errors);
      await until("spectra from the vanishing emulator", () => away.evaluate(() => window.lxview.frames > 0), 10000);
      await until("the banner", () => bannerShown(away), 10000);
      const shownAt = Date.now();
      const bannerText = await away.evaluate(() => document.getElementById("banner").textContent);
      // The layer says when it waits for the lost line.
      check("the banner appears when the emulator is away", /is gone/.test(bannerText), bannerText);
      await until("the banner to go", async () => !(await bannerShown(away)), 10000);
      figures.bannerShownMs = Date.now() - shownAt;
      check("the banner goes when the emulator is back", true, "shown for " + figures.bannerShownMs + " ms");
      await away.close();
    } finally {
      vanishing.child.kill("SIGTERM");
    }

    // Latency and frame rate at about 82 spectra/s (exposure 1), two pages open;
    // the server's CPU over the same time.
    await page.fill(".controls input[name=exposure]", "1");
    await page.click(".controls [data-action=apply]");
    await frameWhere(page, "exposure 1", (f) => f.exposure === 1);
    const second = await newPage(browser, url, errors);
    await until("the second page drawing", () => second.evaluate(() => window.lxview.draws > 5), 10000);
    await sleep(1000);
    await page.evaluate(() => { window.lxview.latencies.length = 0; window.lxview.draws = 0; });
    const cpu0 = cpuSeconds(server.child.pid), wall0 = Date.now();
    const frames0 = await page.evaluate(() => window.lxview.frames);
    await sleep(10000);
    const cpu1 = cpuSeconds(server.child.pid), wall1 = Date.now();
    const sample = await page.evaluate(() => ({
      latencies: window.lxview.latencies.slice(),
      draws: window.lxview.draws,
      frames: window.lxview.frames,
      rate: window.lxview.sensors[0].frame.rate,
    }));
    const seconds = (wall1 - wall0) / 1000;
    const sorted = sample.latencies.slice().sort((a, b) => a - b);
    figures.spectraPerSecond = sample.rate;
    figures.framesReceivedPerSecond = (sample.frames - frames0) / seconds;
    figures.drawsPerSecond = sample.draws / seconds;
    figures.latencyMedianMs = percentile(sorted, 0.5);
    figures.latencyP99Ms = percentile(sorted, 0.99);
    figures.latencyMaxMs = sorted[sorted.length - 1];
    figures.latencySamples = sorted.length;
    figures.serverCpuPercent = 100 * (cpu1 - cpu0) / seconds;
    console.log("figures: " + JSON.stringify(figures));
    // The timing targets follow the machine's load (the emulator is paced in
    // real time, Chromium draws in software): they are reported beside the
    // figures, never failed, and docs/performance.md judges them. What the
    // test asks is that the pages drew what came.
    const why = wrapper ? " (under Wine)" : process.env.LXVIEW_INSTRUMENTED ? " (sanitizer build)"
                                       : sample.rate > 80 ? "" : " (the emulator ran at " + sample.rate + "/s)";
    const target = (name, ok, detail) => console.log("target: " + name + ": " + detail + ", " +
                                                     (ok ? "met" : "MISSED") + why);
    check("the page drew frames while the emulator ran", sample.draws > 0 && sample.frames > frames0,
          sample.draws + " drawings, " + (sample.frames - frames0) + " frames");
    target("over 80 spectra/s from the emulator at exposure 1", sample.rate > 80, sample.rate);
    target("the page draws at least 30 frames/s", figures.drawsPerSecond >= 30, figures.drawsPerSecond.toFixed(1));
    target("latency median at most 30 ms", figures.latencyMedianMs <= 30, figures.latencyMedianMs.toFixed(2) + " ms");
    target("latency p99 at most 100 ms", figures.latencyP99Ms <= 100, figures.latencyP99Ms.toFixed(2) + " ms");
    target("server CPU at most 10 % of a core with 2 pages", figures.serverCpuPercent <= 10,
           figures.serverCpuPercent.toFixed(2) + " %");
    await second.close();

    // Zoom: a range dragged across the plot becomes its x range; shift and
    // drag pans by what the pointer moved; a double-click shows it all again.
    await page.fill(".controls input[name=exposure]", "20");
    await page.click(".controls [data-action=apply]");
    await frameWhere(page, "exposure 20", (f) => f.exposure === 20);
    const full = await page.evaluate(() => Object.assign({}, window.lxview.sensors[0].plot.range));
    const plotWidth = await page.evaluate(() => window.lxview.sensors[0].plot.toCanvas(1, 0)[0] - window.lxview.sensors[0].plot.toCanvas(0, 0)[0]);
    const nmPerPx = 1 / plotWidth;
    await drag(page, await plotPoint(page, 500), await plotPoint(page, 600));
    const zoomed = await page.evaluate(() => ({
      range: Object.assign({}, window.lxview.sensors[0].plot.range),
      ticks: window.lxview.sensors[0].plot.xTicks,
    }));
    check("a dragged range is zoomed to",
          Math.abs(zoomed.range.x0 - 500) < 1.5 * nmPerPx && Math.abs(zoomed.range.x1 - 600) < 1.5 * nmPerPx &&
          zoomed.ticks.every((t) => t >= 500 - 2 * nmPerPx && t <= 600 + 2 * nmPerPx),
          zoomed.range.x0.toFixed(2) + ".." + zoomed.range.x1.toFixed(2) + " nm, ticks " + zoomed.ticks.join(" "));
    await sleep(200);
    const still = await page.evaluate(() => Object.assign({}, window.lxview.sensors[0].plot.range));
    check("the zoom stays while spectra come", still.x0 === zoomed.range.x0 && still.x1 === zoomed.range.x1);
    const middle = await plotPoint(page, 550);
    await drag(page, middle, [middle[0] + 100, middle[1]], true);
    const panned = await page.evaluate(() => Object.assign({}, window.lxview.sensors[0].plot.range));
    const zoomedPerPx = (zoomed.range.x1 - zoomed.range.x0) / (plotWidth * (full.x1 - full.x0));
    const shift = zoomed.range.x0 - panned.x0;
    check("shift and drag pans the zoomed range",
          Math.abs(shift - 100 * zoomedPerPx) < 2 * zoomedPerPx &&
          Math.abs((panned.x1 - panned.x0) - (zoomed.range.x1 - zoomed.range.x0)) < 1e-9,
          "moved " + shift.toFixed(2) + " nm for 100 px");
    await page.mouse.dblclick(middle[0], middle[1]);
    const reset = await page.evaluate(() => {
      const p = window.lxview.sensors[0].plot, x = p.series[0].x;
      return { range: Object.assign({}, p.range), first: x[0], last: x[x.length - 1] };
    });
    check("a double-click shows the whole spectrum again", reset.range.x0 === reset.first && reset.range.x1 === reset.last,
          reset.range.x0.toFixed(2) + ".." + reset.range.x1.toFixed(2) + " nm");

    // The axes: wavenumber and Raman shift, by LXSConvertAxis's formulas,
    // for a known pixel; the axis title, the peak labels and the readout
    // follow.
    const wavelengths = await page.evaluate(() => window.lxview.sensors[0].info.wavelengths);
    const known = 100;
    const onAxis = async () => page.evaluate((k) => {
      const e = window.lxview.sensors[0];
      const s = e.plot.series[0];
      return { label: e.plot.xLabel, x: s.x[k], peak: s.peaks[0], nm: e.drawn.peaks, laserShown: !document.getElementById("laser-field").hidden };
    }, known);
    const readoutAt = async (k) => {
      const [x, y] = await page.evaluate((k) => {
        const e = window.lxview.sensors[0];
        const box = e.panel.querySelector("canvas.plot").getBoundingClientRect();
        const [px, py] = e.plot.toCanvas(e.plot.series[0].x[k], e.plot.series[0].y[k]);
        return [box.left + px, box.top + py];
      }, k);
      await page.mouse.move(x, y);
      return page.evaluate(() => document.querySelector(".readout").textContent);
    };
    await page.selectOption("#axis", "wavenumber");
    await sleep(100);
    let axis = await onAxis();
    const wavenumber = 1e7 / wavelengths[known];
    const written = (v) => page.evaluate((v) => LXFormat.number(v), v);
    let axisReadout = await readoutAt(known);
    check("wavenumbers: the axis title, the value of a known pixel and its readout",
          axis.label === "wavenumber (cm⁻¹)" && axis.x === wavenumber &&
          axisReadout.startsWith((await written(wavenumber)) + " cm⁻¹ · ") &&
          !axis.laserShown,
          axis.label + ", pixel " + (known + 1) + " at " + axis.x + ", reads " + axisReadout);
    await page.selectOption("#axis", "raman");
    await page.fill("#laser", "785");
    await page.dispatchEvent("#laser", "change");
    await sleep(100);
    axis = await onAxis();
    const shiftAt = 1e7 / 785 - 1e7 / wavelengths[known];
    axisReadout = await readoutAt(known);
    const strongest = axis.nm.slice().sort((a, b) => b.height - a.height)[0];
    check("Raman shift from a 785 nm laser: the axis title, the value of a known pixel, its readout and a peak",
          axis.label === "Raman shift (cm⁻¹)" && axis.laserShown && Math.abs(axis.x - shiftAt) < 1e-9 &&
          axisReadout.startsWith((await written(shiftAt)) + " cm⁻¹ · ") && Math.abs(axis.peak.x - (1e7 / 785 - 1e7 / strongest.nm)) < 1e-6,
          axis.label + ", pixel " + (known + 1) + " at " + axis.x.toFixed(3) + ", reads " + axisReadout + ", peak at " + axis.peak.label);

    // A band marked on the wavenumber axis (which falls along the pixels):
    // its integral from a spectrum, against one computed here from the same
    // spectrum; the strip chart follows it.
    await page.selectOption("#axis", "wavenumber");
    const line = await page.evaluate(() => {
      const s = window.lxview.sensors[0].plot.series[0];
      let top = 0;
      for (let i = 1; i < s.y.length; i++) if (s.y[i] > s.y[top]) top = i;
      return [s.x[top + 8], s.x[top - 8]];
    });
    await page.click(".controls [data-view=mark]");
    await drag(page, await plotPoint(page, line[0]), await plotPoint(page, line[1]));
    const afterMark = await page.evaluate(() => {
      const e = window.lxview.sensors[0];
      return { bands: e.bands.length, view: e.plot.view, shown: !e.panel.querySelector(".bands").hidden };
    });
    check("a band is marked, not zoomed to", afterMark.bands === 1 && afterMark.view === null && afterMark.shown);
    await sleep(1500);
    const band = await page.evaluate(() => {
      const e = window.lxview.sensors[0], b = e.bands[0], latest = e.bandLatest;
      return {
        start: b.start, stop: b.stop, values: latest.frame.values, integral: latest.integrals[0], latestT: latest.frame.t,
        points: b.v.length, stripPoints: e.strip.series[0].y.length, label: e.strip.unit,
        listed: e.panel.querySelector(".band-list li").textContent,
      };
    });
    const expected = bandIntegral(wavelengths.map((w) => 1e7 / w), band.values, band.start, band.stop);
    check("the band's integral is the one computed here from the same spectrum",
          Math.abs(band.integral - expected) <= 1e-9 * Math.abs(expected) && expected > 0,
          band.integral.toFixed(3) + " against " + expected.toFixed(3) + " counts × cm⁻¹ over " +
          band.start.toFixed(1) + ".." + band.stop.toFixed(1));
    check("the strip chart holds the band's integrals", band.points >= 10 && band.stripPoints >= 10 &&
          band.label === "counts × cm⁻¹" && /^B1 .* cm⁻¹ – .* cm⁻¹/.test(band.listed),
          band.points + " spectra, " + band.label + ", " + band.listed);
    // 15 minutes at 80 spectra/s are drawn as an envelope a column wide:
    // its lowest and highest are the history's, a stretch with no value is
    // a gap, and the chart is stroked through about two points a column.
    const envelope = await page.evaluate(() => {
      const newest = 1e6, t = [], v = [];
      for (let i = 0; i < 72000; i++) {
        t.push(newest - 900000 + i * 12.5);
        v.push(i >= 30000 && i < 31000 ? NaN : 100 + Math.sin(i / 50) + (i === 50001 ? 7 : 0) - (i === 123 ? 3 : 0));
      }
      const line = stripLine({ t, v }, newest - 900000, newest, 580);
      return { points: line.x.length, hi: Math.max(...line.hi.filter(Number.isFinite)),
               lo: Math.min(...line.y.filter(Number.isFinite)), gaps: line.y.filter(Number.isNaN).length,
               ordered: line.x.every((x, i) => i === 0 || x > line.x[i - 1]) };
    });
    check("a long history is drawn as its envelope",
          envelope.points === 580 && envelope.hi === 100 + Math.sin(50001 / 50) + 7 &&
          envelope.lo === 100 + Math.sin(123 / 50) - 3 && envelope.gaps > 0 && envelope.ordered,
          JSON.stringify(envelope));

    // Back to nm: the band keeps its stretch of the spectrum, its history
    // starts afresh.
    await page.selectOption("#axis", "nm");
    const inNm = await page.evaluate(() => {
      const b = window.lxview.sensors[0].bands[0];
      return { start: b.start, stop: b.stop, first: b.t.length ? b.t[0] : Infinity };
    });
    check("the band follows the axis, its history afresh",
          Math.abs(inNm.start - 1e7 / band.start) < 0.01 && Math.abs(inNm.stop - 1e7 / band.stop) < 0.01 &&
          inNm.first > band.latestT,
          inNm.start.toFixed(3) + ".." + inNm.stop.toFixed(3) + " nm");

    await bandHistory(page);

    // A trace saved at exposure 20, shown under the spectrum at 40, kept
    // over a reload, hidden, shown and cleared.
    await page.click(".controls [data-view=save-trace]");
    const saved = await page.evaluate(() => window.lxview.sensors[0].trace.values);
    await page.fill(".controls input[name=exposure]", "40");
    await page.click(".controls [data-action=apply]");
    await frameWhere(page, "exposure 40", (f) => f.exposure === 40);
    await sleep(200);
    let trace = await traceState(page);
    check("the trace is drawn, from the saved spectrum",
          trace.values && trace.values.every((v, i) => v === saved[i]) && trace.grey > 0 && trace.stored === 1,
          trace.grey + " grey pixels at its highest sample");
    await page.reload();
    await until("drawing after the reload", () => page.evaluate(() => window.lxview.draws > 2), 10000);
    await sleep(200);
    trace = await traceState(page);
    check("the trace is kept over a reload", trace.values && trace.values.every((v, i) => v === saved[i]));
    await page.uncheck(".controls input[name=trace]");
    await until("the trace hidden", async () => !(await traceState(page)).values, 5000);
    check("the trace hides", true);
    await page.check(".controls input[name=trace]");
    trace = await until("the trace shown", async () => { const t = await traceState(page); return t.values && t; }, 5000);
    check("and shows again", !!trace.values);
    await page.click(".controls [data-view=clear-trace]");
    await until("the trace cleared", async () => !(await traceState(page)).values, 5000);
    const cleared = await traceState(page, trace.at);
    check("a cleared trace is gone from the plot and the browser's storage",
          !cleared.values && cleared.grey === 0 && cleared.stored === 0, cleared.grey + " grey pixels where it was");

    // The screenshot: a trace saved at exposure 40 under the spectrum at 20,
    // two bands on lines with their strip chart, and the cursor on the
    // strongest line.
    await page.click(".controls [data-view=save-trace]");
    await page.fill(".controls input[name=exposure]", "20");
    await page.click(".controls [data-action=apply]");
    const pictured = await frameWhere(page, "exposure 20", (f) => f.exposure === 20);
    const lines = pictured.peaks.slice().sort((a, b) => b.height - a.height);
    for (const p of [lines[0], lines[2]]) {
      await page.click(".controls [data-view=mark]");
      await drag(page, await plotPoint(page, p.nm - 5, 0.9), await plotPoint(page, p.nm + 5, 0.9));
    }
    await page.selectOption(".window", "60");
    await sleep(3000);
    const cursor = await page.evaluate(() => {
      const e = window.lxview.sensors[0];
      const s = e.plot.series[0];
      let top = 0;
      for (let i = 1; i < s.y.length; i++) if (s.y[i] > s.y[top]) top = i;
      const box = e.panel.querySelector("canvas").getBoundingClientRect();
      const [px, py] = e.plot.toCanvas(s.x[top], s.y[top]);
      return [box.left + px, box.top + py + 40];
    });
    await page.mouse.move(cursor[0], cursor[1]);
    await sleep(100);
    const readout = await page.evaluate(() => document.querySelector(".readout").textContent);
    check("the cursor reads wavelength and value", /^\d+\.\d+ nm · [\d\u202f]+(\.\d+)?$/.test(readout), readout);
    await page.screenshot({ path: path.join(artefacts, "lxview.png"), fullPage: true });
    await page.click(".controls [data-view=clear-trace]");

    // Beyond loopback: the token once in the URL, then a cookie named with
    // the port; the address bar loses the token. (127.1 reaches the
    // loopback, but not written as four numbers it asks for the token.)
    const guarded = startServer(["--sim", "--http-port", "0", "--listen", "127.1"]);
    try {
      const tokenUrl = await guarded.url;
      const port = new URL(tokenUrl).port;
      check("a token is asked beyond the loopback", /\?token=[0-9a-f]{32}$/.test(tokenUrl), tokenUrl.replace(/=.*/, "=..."));
      const tokenPage = await newPage(browser, tokenUrl, errors);
      await until("the guarded page drawing", () => tokenPage.evaluate(() => window.lxview.draws > 2), 10000);
      const shown = await tokenPage.evaluate(() => location.href);
      check("the token leaves the address bar", !shown.includes("token"), shown);
      const cookies = await tokenPage.context().cookies();
      check("the cookie's name carries the port", cookies.some((c) => c.name === "lxview_token_" + port && c.httpOnly),
            cookies.map((c) => c.name).join(", "));
      await tokenPage.reload();
      await until("drawing after a reload without the token", () => tokenPage.evaluate(() => window.lxview.draws > 2), 10000);
      await tokenPage.close();
    } finally {
      guarded.child.kill("SIGTERM");
    }

    await overlaid(browser, errors);

    // Another site's page cannot frame ours (its requests would carry our
    // Origin).
    const framer = await browser.newPage();
    await framer.setContent('<iframe src="' + url + '" width="600" height="400"></iframe>');
    await sleep(1000);
    const framed = framer.frames().find((f) => f !== framer.mainFrame());
    const inside = framed ? await framed.evaluate(() => !!document.querySelector("canvas")).catch(() => false) : false;
    check("another site's page cannot frame it", framed && !inside, framed ? framed.url() : "no frame");
    await framer.close();
    check("no console errors in the page", errors.length === 0, errors.join(" | "));
  } finally {
    await browser.close();
    server.child.kill("SIGTERM");
  }
  fs.writeFileSync(path.join(artefacts, "lxview-figures.json"), JSON.stringify(figures, null, 2) + "\n");
}

main().then(() => {
  const failed = results.filter((r) => !r.ok).length;
  console.log(`${results.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}, (error) => {
  console.log("FAIL " + error.message);
  const failed = results.filter((r) => !r.ok).length + 1;
  console.log(`${results.length - failed + 1} passed, ${failed} failed`);
  process.exit(1);
});
