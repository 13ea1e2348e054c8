// Page helpers shared by both pages: the page state and small functions for the views.
(function () {
  'use strict';

  // Signed-in user's name for the sidebar and the Me page; the tab shown now.
  window.State = { username: '', currentTab: 'todo', authed: false };

  window.$ = function (id) {
    return document.getElementById(id);
  };

  // Shows (on truthy) or hides the element through the `hidden` class.
  window.show = function (id, on) {
    var el = document.getElementById(id);
    if (!el) return;
    if (on) el.classList.remove('hidden');
    else el.classList.add('hidden');
  };

  // Shows a dialog and puts the focus in its first field.
  window.showDialog = function (id) {
    show(id, true);
    var el = document.getElementById(id);
    var field = el && el.querySelector('input:not([type="hidden"]):not(.hidden), textarea, select');
    if (field) field.focus();
  };

  // Text for markup, also inside double-quoted attribute values.
  window.esc = function (s) {
    if (s === null || s === undefined) return '';
    return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  };

  // Long text for markup, as esc, with a line-break opportunity (<wbr>) after every 32 characters of a
  // run without blanks. The engine wraps one long unbroken run (a pasted base64 image, say) at a cost
  // that grows much faster than its length: a megabyte held the page for over half a minute, where the
  // same length in words takes a few seconds. Pieces shorter than a line bring it to the cost of words
  // (a line then ends at a piece's end, as it would at a word's); the text and its copy stay the same.
  // A piece never ends in front of a combining mark, a joiner or a modifier, so no cluster is split.
  var WRAP_PIECE = 32;
  var UNBROKEN = /[^\s]{64,}/gu;
  var CLINGS = /^[\p{M}\u200c\u200d\ufe00-\ufe0f\u{1f3fb}-\u{1f3ff}\u{e0020}-\u{e007f}]/u;
  window.escWrapped = function (s) {
    if (s === null || s === undefined) return '';
    var text = String(s);
    var out = '';
    var last = 0;
    UNBROKEN.lastIndex = 0;
    for (var m = UNBROKEN.exec(text); m; m = UNBROKEN.exec(text)) {
      out += esc(text.slice(last, m.index));
      var chars = Array.from(m[0]);
      var piece = '';
      var count = 0;
      for (var i = 0; i < chars.length; i++) {
        piece += chars[i];
        count++;
        if (count >= WRAP_PIECE && i + 1 < chars.length && !CLINGS.test(chars[i + 1])) {
          out += esc(piece) + '<wbr>';
          piece = '';
          count = 0;
        }
      }
      out += esc(piece);
      last = m.index + m[0].length;
    }
    return out + esc(text.slice(last));
  };

  // "2024-05-06T07:08:09" -> "2024-05-06 07:08".
  window.fmt = function (s) {
    if (!s) return '';
    return String(s).replace('T', ' ').slice(0, 16);
  };
})();
