// The drag region of a frameless window: a primary-button press on an element whose computed style
// property --app-region is "drag" (it inherits, so children count too unless they set "no-drag")
// tells the host, which hands the move of the window to the window manager. The message channel
// "tqchrome" carries nothing else and reaches none of the host's commands.
(function () {
  'use strict';
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tqchrome;
  if (!channel || window.__TQ_DRAG_REGION__) return;
  window.__TQ_DRAG_REGION__ = true;
  window.addEventListener('mousedown', function (ev) {
    if (ev.button !== 0 || ev.detail > 1) return;
    var el = ev.target && ev.target.nodeType === 1 ? ev.target : ev.target && ev.target.parentElement;
    if (!el) return;
    if (getComputedStyle(el).getPropertyValue('--app-region').trim() !== 'drag') return;
    ev.preventDefault();
    channel.postMessage('drag');
  }, true);
})();
