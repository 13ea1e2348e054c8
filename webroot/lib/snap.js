// Edge snapping of a window rectangle to its screen's work area: an edge that comes within
// `distance` of the matching work-area edge is moved onto it, the left edge before the right and the
// top edge before the bottom. Kept beside the pages for reference; no page loads it and the widget
// window does not snap.
(function (root) {
  'use strict';

  // rect and area: {x, y, width, height}; returns a new rectangle of the same size.
  function snap(rect, area, distance) {
    const d = Math.max(0, Number(distance) || 0);
    let x = rect.x;
    let y = rect.y;
    const right = area.x + area.width;
    const bottom = area.y + area.height;
    if (Math.abs(rect.x - area.x) <= d) x = area.x;
    else if (Math.abs(rect.x + rect.width - right) <= d) x = right - rect.width;
    if (Math.abs(rect.y - area.y) <= d) y = area.y;
    else if (Math.abs(rect.y + rect.height - bottom) <= d) y = bottom - rect.height;
    return { x, y, width: rect.width, height: rect.height };
  }

  const Snap = { snap };
  if (typeof module === 'object' && module.exports) module.exports = Snap;
  else root.Snap = Snap;
})(this);
