// Where the peak labels go: each label's box above its peak, in the order
// given (the strongest lines first), none overlapping another. A label that
// would overlap one already placed is moved up above it, again and again;
// when that leaves the frame, it is tried beside the ones in its way, nearest
// first; when nothing fits, it is left out. A moved label is drawn with a
// leader line to its peak.
"use strict";

const LXLabels = (() => {
  const GAP = 2;           // pixels kept clear between two labels
  const RAISE = 4;         // a label's foot above its peak
  const MAX_SIDEWAYS = 3;  // a label moved sideways by at most this many of its widths

  function overlaps(a, b) {
    return a.x0 < b.x1 + GAP && b.x0 < a.x1 + GAP && a.y0 < b.y1 + GAP && b.y0 < a.y1 + GAP;
  }

  // items: [{px, py, w, h}] (the peak's position and the label's size, in
  // pixels); frame: {left, right, top, bottom}; obstacles: boxes already
  // taken. Returns, per item, {x0, y0, x1, y1, moved} or null (left out).
  function place(items, frame, obstacles) {
    const placed = (obstacles || []).slice();
    return items.map((it) => {
      const foot = Math.min(frame.bottom, Math.max(frame.top + it.h, it.py - RAISE));
      const centred = Math.min(Math.max(it.px - it.w / 2, frame.left), frame.right - it.w);
      if (!(it.w <= frame.right - frame.left) || !(it.h <= frame.bottom - frame.top)) return null;
      const columns = [centred];
      for (const b of placed) columns.push(b.x1 + GAP + 1, b.x0 - GAP - 1 - it.w);
      const tried = columns
        .filter((x) => x >= frame.left && x + it.w <= frame.right && Math.abs(x - centred) <= MAX_SIDEWAYS * it.w)
        .sort((a, b) => Math.abs(a - centred) - Math.abs(b - centred));
      for (const x0 of tried) {
        let y1 = foot;
        for (let step = 0; step <= placed.length; step++) {
          const box = { x0, y0: y1 - it.h, x1: x0 + it.w, y1 };
          if (box.y0 < frame.top) break;
          const hit = placed.find((b) => overlaps(box, b));
          if (!hit) {
            placed.push(box);
            box.moved = x0 !== centred || y1 !== foot;
            return box;
          }
          y1 = hit.y0 - GAP - 1;
        }
      }
      return null;
    });
  }

  return { place, overlaps };
})();

if (typeof module !== "undefined") module.exports = LXLabels;
