// Page helpers shared by both pages: the page state and small functions for the views.
(function () {
  'use strict';

  // Signed-in user's name for the sidebar and the Me page; the tab shown now.
  window.State = { username: '', currentTab: 'todo', authed: false };

  // A view met an expired login, which MemoAPI has cleared: the main page shows its login view and
  // says so; a page without one ignores it.
  window.loginExpired = function () {
    document.dispatchEvent(new Event('tq-login-expired'));
  };

  // Ends a login a view found expired: the session is cleared, and the page is told.
  window.endExpiredLogin = function () {
    window.MemoAPI.clear();
    loginExpired();
  };

  // Runs `request` with `button` held down until it settles. A failure is shown (through `say`,
  // errText unless given) while `current()` holds; true when the request went through and
  // `current()` still holds.
  window.holdWhile = async function (button, current, request, say) {
    button.disabled = true;
    try {
      await request();
    } catch (e) {
      if (current()) alert((say || errText)(e));
      return false;
    } finally {
      button.disabled = false;
    }
    return current();
  };

  // A view's load met an expired login: the service's answer says so.
  var EXPIRED_MARK = '登录已过期';
  window.isExpired = function (e) {
    return errText(e).indexOf(EXPIRED_MARK) >= 0;
  };

  // The text of a failure: a rejection's text, or an error's message; empty for none.
  window.errText = function (e) {
    if (e === null || e === undefined) return '';
    if (typeof e === 'string') return e;
    return e.message || String(e);
  };

  // Runs `fn` when the window comes back to the user: shown after it was hidden, or given the focus
  // after it lost it. A window shown takes the focus too, and the engine tells a window's focus
  // twice in a row as it becomes active (once for the window, once for its view): each is the same
  // return, and a list would be loaded again for each.
  window.onReturn = function (fn) {
    var away = true;
    function back() {
      if (!away) return;
      away = false;
      fn();
    }
    window.addEventListener('blur', function (e) {
      if (e.target === window) away = true;
    });
    document.addEventListener('visibilitychange', function () {
      if (document.hidden) away = true;
      else back();
    });
    // A focus while hidden is not a return: the showing that follows is.
    window.addEventListener('focus', function (e) {
      if (e.target === window && !document.hidden) back();
    });
  };

  // Runs a command whose answer the page does not wait for; its failure is not shown.
  window.fire = function (fn) {
    try {
      var p = fn();
      if (p && typeof p.then === 'function') p.then(null, function () {});
    } catch (e) {
      // Not shown.
    }
  };

  window.$ = function (id) {
    return document.getElementById(id);
  };

  // Shows (on truthy) or hides the element through the `hidden` class; one already so is not touched.
  // A layer (a view's panel, a login modal) that opens takes the focus, and gives it back when it
  // closes.
  window.show = function (id, on) {
    var el = document.getElementById(id);
    if (!el) return;
    var layer = isLayer(el);
    var already = el.classList.contains('hidden') === !on;
    if (already && !layer) return;
    var was = layer && !el.classList.contains('hidden');
    if (already) {
      // An open layer shown again still takes the focus.
    } else if (on) el.classList.remove('hidden');
    else el.classList.add('hidden');
    if (!layer) return;
    if (on) layerOpened(el, was);
    else if (was) layerClosed(el);
  };

  // Shows a dialog with the focus in its first field.
  window.showDialog = function (id) {
    show(id, true);
  };

  // ---------- keyboard ----------
  // Layers over the page, lowest first; on a tie the later in the document is on top. Each closes
  // through its close mark, or, without one (an image preview), through a click on itself.
  var LAYER_RANK = { overlay: 40, 'lm-mask': 80, 'img-preview': 99, 'rm-overlay': 120 };
  var LAYERS = '.overlay, .lm-mask, .img-preview, .rm-overlay';
  var CLOSE_MARK = '.modal-x, .lm-x';
  var FIELD = 'input:not([type="hidden"]):not([disabled]), textarea:not([disabled]), select:not([disabled])';
  var FOCUSABLE = 'a[href], button:not([disabled]), ' + FIELD + ', [tabindex]:not([tabindex="-1"])';
  var openers = new Map(); // open layer -> the element that had the focus before it opened
  var lastFocus = null; // the last element focused outside every layer

  function isLayer(el) {
    return !!(el && el.matches && el.matches(LAYERS));
  }

  // Not hidden by its own class or by one of its containers up to `root` (the layer it is in).
  function shownIn(el, root) {
    for (var n = el; n && n !== root; n = n.parentElement) if (n.classList.contains('hidden')) return false;
    return !!el && el.isConnected;
  }

  // A layer counts while it is shown and so is the view it belongs to.
  function layerShown(el) {
    var view = el.closest('.view');
    return shownIn(el, el.parentElement) && (!view || shownIn(view, view.parentElement));
  }

  function rank(el) {
    for (var cls in LAYER_RANK) if (el.classList.contains(cls)) return LAYER_RANK[cls];
    return 0;
  }

  function topLayer() {
    var top = null;
    document.querySelectorAll(LAYERS).forEach(function (el) {
      if (layerShown(el) && (!top || rank(el) >= rank(top))) top = el;
    });
    return top;
  }

  function focusables(layer) {
    return Array.prototype.filter.call(layer.querySelectorAll(FOCUSABLE), function (el) {
      return shownIn(el, layer);
    });
  }

  // The focus goes into the layer: its first field, else its card, so that Tab starts there.
  function layerOpened(el, was) {
    el.querySelectorAll(CLOSE_MARK).forEach(function (x) {
      if (!x.hasAttribute('tabindex')) x.setAttribute('tabindex', '0');
      if (!x.hasAttribute('role')) x.setAttribute('role', 'button');
    });
    var active = document.activeElement;
    if (!was && !openers.has(el)) {
      openers.set(el, active && active !== document.body && !el.contains(active) ? active : lastFocus);
    }
    if (active && el.contains(active) && active !== el) return;
    var field = Array.prototype.filter.call(el.querySelectorAll(FIELD), function (f) {
      return shownIn(f, el);
    })[0];
    var target = field || el.querySelector('.modal, .lm-card') || el;
    if (!field && !target.hasAttribute('tabindex')) target.setAttribute('tabindex', '-1');
    target.focus({ preventScroll: !!field ? false : true });
  }

  function layerClosed(el) {
    var opener = openers.get(el);
    openers.delete(el);
    var active = document.activeElement;
    var lost = !active || active === document.body || el.contains(active) || !active.isConnected;
    if (lost && opener && opener.isConnected) opener.focus({ preventScroll: true });
  }

  function onFocusIn(e) {
    var t = e.target;
    if (t && t.closest && !t.closest(LAYERS)) lastFocus = t;
  }

  // Layers that scripts add to the page or take out of it (the reminder modal, an image preview, a
  // view's small modal) open and close the same way.
  function onLayersAddedOrRemoved(records) {
    records.forEach(function (r) {
      r.addedNodes.forEach(function (n) {
        if (isLayer(n) && layerShown(n)) layerOpened(n, false);
      });
      r.removedNodes.forEach(function (n) {
        if (openers.has(n)) layerClosed(n);
      });
    });
  }

  // Tab stays inside the top layer, going round at its ends.
  function keepTabInside(e, layer) {
    var list = focusables(layer);
    if (!list.length) return;
    var at = list.indexOf(document.activeElement);
    var next = null;
    if (at < 0) next = e.shiftKey ? list[list.length - 1] : list[0];
    else if (!e.shiftKey && at === list.length - 1) next = list[0];
    else if (e.shiftKey && at === 0) next = list[list.length - 1];
    if (!next) return;
    e.preventDefault();
    next.focus();
  }

  // Keys of the pages: Enter or Space on a focused element that plays a button (a list row, a
  // sidebar entry, a link drawn as text) does what its click does; Esc closes the top layer as its
  // close mark does. Keys that end an input-method composition are the input method's.
  function onKeyDown(e) {
    if (e.defaultPrevented || e.isComposing || e.keyCode === 229) return;
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    var layer;
    if (e.key === 'Escape') {
      layer = topLayer();
      if (!layer) return;
      e.preventDefault();
      (layer.querySelector(CLOSE_MARK) || layer).click();
    } else if (e.key === 'Tab') {
      layer = topLayer();
      if (layer) keepTabInside(e, layer);
    } else if (e.key === 'Enter' || e.key === ' ') {
      var el = e.target;
      // A button, or a list's row that opens what it shows.
      if (!el || !el.matches || !el.matches('[role="button"], [role="listitem"][tabindex]')) return;
      if (el.matches('button, a[href], input, textarea, select, summary')) return;
      e.preventDefault();
      if (!e.repeat) el.click();
    }
  }

  if (typeof document !== 'undefined' && typeof document.addEventListener === 'function') {
    document.addEventListener('keydown', onKeyDown);
    document.addEventListener('focusin', onFocusIn);
    if (typeof MutationObserver === 'function') {
      new MutationObserver(onLayersAddedOrRemoved).observe(document.documentElement, { childList: true, subtree: true });
    }
  }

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

  // A text of a list row for markup: as escWrapped, of at most ROW_CHARS characters, with "…" where it
  // was cut. A row is drawn whole, and a text of a million characters, in words or not, holds the page
  // for seconds each time its list is drawn; the record itself (the editor, the search, the export)
  // keeps the whole text.
  var ROW_CHARS = 1000;
  window.escRow = function (s) {
    if (s === null || s === undefined) return '';
    var text = String(s);
    if (text.length <= ROW_CHARS) return escWrapped(text);
    var end = ROW_CHARS;
    var last = text.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end--; // never half of a pair
    return escWrapped(text.slice(0, end)) + '…';
  };

  // "2024-05-06T07:08:09" -> "2024-05-06 07:08".
  window.fmt = function (s) {
    if (!s) return '';
    return String(s).replace('T', ' ').slice(0, 16);
  };
})();
