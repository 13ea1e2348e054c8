// Page helpers shared by both pages: the page state and four small functions for the views.
(function () {
  'use strict';

  // Signed-in user's name for the sidebar and the Me page; the tab shown now.
  window.State = { username: '', currentTab: 'todo', authed: false };

  window.$ = function (id) {
    return document.getElementById(id);
  };

  // Shows (on truthy) or hides the element through the `hidden` class; one already so is not touched.
  window.show = function (id, on) {
    var el = document.getElementById(id);
    if (!el || el.classList.contains('hidden') === !on) return;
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

  // "2024-05-06T07:08:09" -> "2024-05-06 07:08".
  window.fmt = function (s) {
    if (!s) return '';
    return String(s).replace('T', ' ').slice(0, 16);
  };
})();
