// Page helpers shared by both pages: the page state and small functions for the views.
(function () {
  'use strict';

  // Signed-in user's name for the sidebar and the Me page; the tab shown now.
  window.State = { username: '', currentTab: 'todo', authed: false };

  // A view met an expired login, which MemoAPI has cleared: the main page shows its login view and
  // says so; a page without one ignores it.
  window.loginExpired = () => {
    document.dispatchEvent(new Event('tq-login-expired'));
  };

  // Ends a login a view found expired: the session is cleared, and the page is told.
  window.endExpiredLogin = () => {
    window.MemoAPI.clear();
    loginExpired();
  };

  // Runs `request` with `button` held down until it settles. A failure is shown (through `say`,
  // errText unless given) while `current()` holds; true when the request went through and
  // `current()` still holds.
  window.holdWhile = async (button, current, request, say) => {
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
  const EXPIRED_MARK = '登录已过期';
  window.isExpired = (e) => {
    return errText(e).indexOf(EXPIRED_MARK) >= 0;
  };

  // The text of a failure: a rejection's text, or an error's message; empty for none.
  window.errText = (e) => {
    if (e === null || e === undefined) return '';
    if (typeof e === 'string') return e;
    return e.message || String(e);
  };

  // Runs `fn` when the window comes back to the user: shown after it was hidden, or given the focus
  // after it lost it. A window shown takes the focus too, and the engine tells a window's focus
  // twice in a row as it becomes active (once for the window, once for its view): each is the same
  // return, and a list would be loaded again for each.
  window.onReturn = (fn) => {
    let away = true;
    function back() {
      if (!away) return;
      away = false;
      fn();
    }
    window.addEventListener('blur', (e) => {
      if (e.target === window) away = true;
    });
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) away = true;
      else back();
    });
    // A focus while hidden is not a return: the showing that follows is.
    window.addEventListener('focus', (e) => {
      if (e.target === window && !document.hidden) back();
    });
  };

  // Runs a command whose answer the page does not wait for; its failure is not shown.
  window.fire = (fn) => {
    try {
      const p = fn();
      if (p && typeof p.then === 'function') p.then(null, () => {});
    } catch (e) {
      // Not shown.
    }
  };

  window.$ = (id) => {
    return document.getElementById(id);
  };

  // Shows (on truthy) or hides the element through the `hidden` class; one already so is not touched.
  // A layer (a view's panel, a login modal) that opens takes the focus, and gives it back when it
  // closes.
  window.show = (id, on) => {
    const el = document.getElementById(id);
    if (!el) return;
    const layer = isLayer(el);
    const already = el.classList.contains('hidden') === !on;
    if (already && !layer) return;
    const was = layer && !el.classList.contains('hidden');
    if (already) {
      // An open layer shown again still takes the focus.
    } else if (on) el.classList.remove('hidden');
    else el.classList.add('hidden');
    if (!layer) return;
    if (on) layerOpened(el, was);
    else if (was) layerClosed(el);
  };

  // Shows a dialog with the focus in its first field.
  window.showDialog = (id) => {
    show(id, true);
  };

  // ---------- keyboard ----------
  // Layers over the page, lowest first; on a tie the later in the document is on top. Each closes
  // through its close mark, or, without one (an image preview), through a click on itself.
  const LAYER_RANK = { overlay: 40, 'lm-mask': 80, 'img-preview': 99, 'rm-overlay': 120 };
  const LAYERS = '.overlay, .lm-mask, .img-preview, .rm-overlay';
  const CLOSE_MARK = '.modal-x, .lm-x';
  const FIELD = 'input:not([type="hidden"]):not([disabled]), textarea:not([disabled]), select:not([disabled])';
  const FOCUSABLE = 'a[href], button:not([disabled]), ' + FIELD + ', [tabindex]:not([tabindex="-1"])';
  const openers = new Map(); // open layer -> the element that had the focus before it opened
  let lastFocus = null; // the last element focused outside every layer

  function isLayer(el) {
    return !!(el && el.matches && el.matches(LAYERS));
  }

  // Not hidden by its own class or by one of its containers up to `root` (the layer it is in).
  function shownIn(el, root) {
    for (let n = el; n && n !== root; n = n.parentElement) if (n.classList.contains('hidden')) return false;
    return !!el && el.isConnected;
  }

  // A layer counts while it is shown and so is the view it belongs to.
  function layerShown(el) {
    const view = el.closest('.view');
    return shownIn(el, el.parentElement) && (!view || shownIn(view, view.parentElement));
  }

  function rank(el) {
    for (const cls in LAYER_RANK) if (el.classList.contains(cls)) return LAYER_RANK[cls];
    return 0;
  }

  function topLayer() {
    let top = null;
    document.querySelectorAll(LAYERS).forEach((el) => {
      if (layerShown(el) && (!top || rank(el) >= rank(top))) top = el;
    });
    return top;
  }

  function focusables(layer) {
    return Array.prototype.filter.call(layer.querySelectorAll(FOCUSABLE), (el) => {
      return shownIn(el, layer);
    });
  }

  // The focus goes into the layer: its first field, else its card, so that Tab starts there.
  function layerOpened(el, was) {
    el.querySelectorAll(CLOSE_MARK).forEach((x) => {
      if (!x.hasAttribute('tabindex')) x.setAttribute('tabindex', '0');
      if (!x.hasAttribute('role')) x.setAttribute('role', 'button');
    });
    const active = document.activeElement;
    if (!was && !openers.has(el)) {
      openers.set(el, active && active !== document.body && !el.contains(active) ? active : lastFocus);
    }
    if (active && el.contains(active) && active !== el) return;
    const field = Array.prototype.filter.call(el.querySelectorAll(FIELD), (f) => {
      return shownIn(f, el);
    })[0];
    const target = field || el.querySelector('.modal, .lm-card') || el;
    if (!field && !target.hasAttribute('tabindex')) target.setAttribute('tabindex', '-1');
    target.focus({ preventScroll: !!field ? false : true });
  }

  function layerClosed(el) {
    const opener = openers.get(el);
    openers.delete(el);
    const active = document.activeElement;
    const lost = !active || active === document.body || el.contains(active) || !active.isConnected;
    if (lost && opener && opener.isConnected) opener.focus({ preventScroll: true });
  }

  function onFocusIn(e) {
    const t = e.target;
    if (t && t.closest && !t.closest(LAYERS)) lastFocus = t;
  }

  // Layers that scripts add to the page or take out of it (the reminder modal, an image preview, a
  // view's small modal) open and close the same way.
  function onLayersAddedOrRemoved(records) {
    records.forEach((r) => {
      r.addedNodes.forEach((n) => {
        if (isLayer(n) && layerShown(n)) layerOpened(n, false);
      });
      r.removedNodes.forEach((n) => {
        if (openers.has(n)) layerClosed(n);
      });
    });
  }

  // Tab stays inside the top layer, going round at its ends.
  function keepTabInside(e, layer) {
    const list = focusables(layer);
    if (!list.length) return;
    const at = list.indexOf(document.activeElement);
    let next = null;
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
    let layer;
    if (e.key === 'Escape') {
      layer = topLayer();
      if (!layer) return;
      e.preventDefault();
      (layer.querySelector(CLOSE_MARK) || layer).click();
    } else if (e.key === 'Tab') {
      layer = topLayer();
      if (layer) keepTabInside(e, layer);
    } else if (e.key === 'Enter' || e.key === ' ') {
      const el = e.target;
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
  window.esc = (s) => {
    if (s === null || s === undefined) return '';
    return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  };

  // Long text for markup, as esc, with a line-break opportunity (<wbr>) after every 32 characters of a
  // run without blanks. The engine wraps one long unbroken run (a pasted base64 image, say) at a cost
  // that grows much faster than its length: a megabyte held the page for over half a minute, where the
  // same length in words takes a few seconds. Pieces shorter than a line bring it to the cost of words
  // (a line then ends at a piece's end, as it would at a word's); the text and its copy stay the same.
  // A piece never ends in front of a combining mark, a joiner or a modifier, so no cluster is split.
  const WRAP_PIECE = 32;
  const UNBROKEN = /[^\s]{64,}/gu;
  const CLINGS = /^[\p{M}\u200c\u200d\ufe00-\ufe0f\u{1f3fb}-\u{1f3ff}\u{e0020}-\u{e007f}]/u;
  window.escWrapped = (s) => {
    if (s === null || s === undefined) return '';
    const text = String(s);
    let out = '';
    let last = 0;
    UNBROKEN.lastIndex = 0;
    for (let m = UNBROKEN.exec(text); m; m = UNBROKEN.exec(text)) {
      out += esc(text.slice(last, m.index));
      const chars = Array.from(m[0]);
      let piece = '';
      let count = 0;
      for (let i = 0; i < chars.length; i++) {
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
  const ROW_CHARS = 1000;
  window.escRow = (s) => {
    if (s === null || s === undefined) return '';
    const text = String(s);
    if (text.length <= ROW_CHARS) return escWrapped(text);
    let end = ROW_CHARS;
    const last = text.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end--; // never half of a pair
    return escWrapped(text.slice(0, end)) + '…';
  };

  // "2024-05-06T07:08:09" -> "2024-05-06 07:08".
  window.fmt = (s) => {
    if (!s) return '';
    return String(s).replace('T', ' ').slice(0, 16);
  };
})();
