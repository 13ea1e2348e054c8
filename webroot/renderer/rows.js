// Lists drawn row by row, shared by every list of both pages. A list remembers the markup of each row
// it drew, by the row's key: a new answer touches only the rows whose markup changed (each replaced
// where it stands), adds and removes rows and moves the fewest, and does nothing at all when nothing
// changed. A list of more than a few hundred rows holds only the rows near its visible part, between
// two gaps as high as the rows they stand for, and moves them as it scrolls. A hidden page keeps the
// last answer and draws it once the page is shown. Events reach the rows through one listener per
// list, which hands each handler the record its row was drawn from. A row's markup is made again only
// when its record (or what `opts.deps` gives for it) differs from the one it was drawn from, so an
// answer that brings nothing new costs a comparison of the records, not their rows. Entries of a list
// that are not records (null, a number, a text, an array) have no row.
//
//   const rows = Rows.list('note-list', { key: (n) => n.id, html: (n, i) => '<div class="item">…</div>' });
//   rows.on('click', [['.del', (n, el, e) => remove(n)], [null, (n) => open(n)]]);
//   rows.draw(list, '<div class="empty">还没有笔记</div>');
(function () {
  'use strict';

  let waiting = []; // lists with a drawing kept back while the page is hidden

  function pageHidden() {
    return !!document.hidden;
  }

  document.addEventListener('visibilitychange', () => {
    if (pageHidden()) return;
    const lists = waiting;
    waiting = [];
    lists.forEach((l) => {
      l.flush();
    });
  });

  // The entries of `items` that are records (objects that are not arrays), in order; an array of
  // records is returned as it is, and anything but an array gives none.
  function records(items) {
    if (!Array.isArray(items)) return [];
    for (let i = 0; i < items.length; i++) {
      if (!isRecord(items[i])) return items.filter(isRecord);
    }
    return items;
  }

  function isRecord(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  const hasOwn = Object.prototype.hasOwnProperty;

  // Whether two values read from JSON are the same (records and arrays compared member by member).
  function sameValue(a, b) {
    if (a === b) return true;
    if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return a !== a && b !== b;
    const arr = Array.isArray(a);
    if (arr !== Array.isArray(b)) return false;
    if (arr) {
      if (a.length !== b.length) return false;
      for (let i = 0; i < a.length; i++) if (!sameValue(a[i], b[i])) return false;
      return true;
    }
    // Members counted as they are compared: no list of the keys is made, a poll compares thousands.
    let left = 0;
    let key;
    for (key in a) {
      if (!hasOwn.call(a, key)) continue;
      if (!hasOwn.call(b, key) || !sameValue(a[key], b[key])) return false;
      left++;
    }
    for (key in b) if (hasOwn.call(b, key) && --left < 0) return false;
    return left === 0;
  }

  // The records of a new answer (`next`) with each one that equals the record at its place in the
  // last (`prev`) given as that record, and `prev` itself when the answer brings nothing new: what a
  // page worked out from its records (their rows, dates, order) then stands, and later passes over
  // them find the same objects. One comparison of each record; `next` is not changed.
  function kept(prev, next) {
    if (!Array.isArray(prev) || !prev.length) return next;
    let same = prev.length === next.length;
    let out = null;
    const n = Math.min(prev.length, next.length);
    for (let i = 0; i < n; i++) {
      if (prev[i] === next[i]) continue;
      if (!sameValue(prev[i], next[i])) {
        same = false;
        continue;
      }
      if (!out) out = next.slice();
      out[i] = prev[i];
    }
    return same ? prev : out || next;
  }

  // The positions in `seq` (numbers, -1 for none) of a longest increasing run of values above -1: the
  // rows that can stay where they are while the others move around them.
  function longestRun(seq) {
    const tails = []; // tails[k]: the position ending the best run of length k + 1
    const prev = new Array(seq.length);
    for (let i = 0; i < seq.length; i++) {
      const v = seq[i];
      if (v < 0) continue;
      let lo = 0;
      let hi = tails.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (seq[tails[mid]] < v) lo = mid + 1;
        else hi = mid;
      }
      prev[i] = lo > 0 ? tails[lo - 1] : -1;
      tails[lo] = i;
    }
    const keep = new Set();
    for (let at = tails.length ? tails[tails.length - 1] : -1; at >= 0; at = prev[at]) keep.add(at);
    return keep;
  }

  // Elements for the markup of several rows, parsed together; null when the markup of the rows is
  // not one element each.
  function parseRows(htmls) {
    const tpl = document.createElement('template');
    tpl.innerHTML = htmls.join('');
    const made = tpl.content.childNodes;
    if (made.length !== htmls.length) return null;
    for (let i = 0; i < made.length; i++) if (made[i].nodeType !== 1) return null;
    return Array.prototype.slice.call(made);
  }

  function parseOne(html) {
    const tpl = document.createElement('template');
    tpl.innerHTML = html;
    const el = tpl.content.firstElementChild;
    if (el && tpl.content.childNodes.length === 1) return el;
    // Markup of several nodes (or none) is kept together in one element of its own.
    const wrap = document.createElement('div');
    wrap.appendChild(tpl.content);
    return wrap;
  }

  const WINDOW_FROM = 300; // a list of more rows puts only those near the visible part into the page
  const SPARE = 30; // rows drawn above and below the visible part of a windowed list
  const STEP = 10; // the window's ends move by this many rows at a time

  // opts.key(item) → the row's key (rows with the same key are told apart by their order);
  // opts.html(item, index) → the markup of the row, one element; opts.deps(item, index) → what else
  // the markup depends on (compared with sameValue; by default nothing but the record).
  function list(boxId, opts) {
    const deps = opts.deps || (() => null);
    let all = []; // {key, at, markup, node, item} of every record, in the order drawn
    let drawn = []; // the entries whose rows are in the page, in order
    let byNode = new WeakMap(); // row element → its entry
    let notice = null; // the markup shown in place of rows, or null while rows are drawn
    let kept = []; // what to draw once the page is shown: functions, in order
    let started = false; // something was drawn, or the box emptied, by this list
    // A long list shows the rows [from, to) between two gaps that stand for the others.
    let from = 0;
    let to = 0;
    let gaps = null; // [above, below] while windowed
    let rowHeight = 0; // measured distance from one row to the next, px
    let watching = false;

    function box() {
      return document.getElementById(boxId);
    }

    // The markup of an entry's row, made when first needed: a long list makes only those it shows
    // until it has an earlier drawing to compare with.
    function html(e) {
      if (e.markup === null) e.markup = opts.html(e.item, e.at);
      return e.markup;
    }

    // Runs `fn` now, or once the page is shown; a drawing that defines the whole list (`replaces`)
    // makes whatever was kept before it needless.
    function later(fn, replaces) {
      if (!pageHidden()) {
        kept = [];
        fn();
        return;
      }
      if (!kept.length) waiting.push(self);
      if (replaces) kept = [];
      kept.push(fn);
    }

    function forgetRows() {
      all = [];
      drawn = [];
      gaps = null;
      from = to = 0;
      byNode = new WeakMap();
    }

    // The box shows `html` instead of rows.
    function showNotice(html) {
      const el = box();
      if (!el) return;
      html = html || '';
      if (started && notice === html && !all.length) return;
      forgetRows();
      notice = html;
      started = true;
      el.innerHTML = html;
    }

    function showRows(items, emptyHtml) {
      const el = box();
      if (!el) return;
      if (!items.length) {
        showNotice(emptyHtml);
        return;
      }
      const drawnBefore = notice === null && started;
      if (drawnBefore && unchanged(items)) return;
      let before = null; // the entries drawn before by key, made when a row is not where it was
      const want = new Array(items.length);
      const seen = new Map();
      for (let i = 0; i < items.length; i++) {
        const k = String(opts.key(items[i]));
        const n = seen.get(k) || 0;
        seen.set(k, n + 1);
        const e = { key: n ? k + '\u0000' + n : k, at: i, markup: null, node: null, item: items[i], deps: deps(items[i], i) };
        // A record drawn before as it is now keeps the markup of its row.
        let old = null;
        if (drawnBefore) {
          if (i < all.length && all[i].key === e.key) {
            old = all[i];
          } else {
            if (!before) before = new Map(all.map((d) => [d.key, d]));
            old = before.get(e.key) || null;
          }
        }
        if (old && sameValue(old.item, e.item) && sameValue(old.deps, e.deps)) e.markup = old.markup;
        want[i] = e;
      }
      if (notice !== null || !started) {
        // Rows come in place of a notice (or of whatever the box held before the first drawing).
        el.textContent = '';
        notice = null;
        forgetRows();
      }
      started = true;
      all = want;
      place(el);
    }

    // Whether `items` are the records drawn, in the same order, each with the same deps: then every
    // row stays as it is and its entry takes the record over. Nothing is made for a row on the way,
    // so an unchanged answer of a long list costs one comparison of each record.
    function unchanged(items) {
      if (all.length !== items.length) return false;
      for (let i = 0; i < items.length; i++) {
        const e = all[i];
        const item = items[i];
        if (e.item !== item && !sameValue(e.item, item)) return false;
        const d = deps(item, i);
        if (e.deps !== d && !sameValue(e.deps, d)) return false;
        // Equal records have equal keys, so the row's key stays what it was.
        e.item = item;
        e.deps = d;
      }
      return true;
    }

    // Whether the list is long enough for a window, and the page can tell when the list's size changes.
    function windowed() {
      return all.length > WINDOW_FROM && typeof ResizeObserver === 'function';
    }

    // The rows near the visible part of the list: [from, to).
    function windowOf(el) {
      const height = rowHeight || 60;
      const view = el.clientHeight || height * 20;
      let first = Math.floor(el.scrollTop / height) - SPARE;
      let last = Math.ceil((el.scrollTop + view) / height) + SPARE;
      first = Math.max(0, Math.floor(first / STEP) * STEP);
      last = Math.min(all.length, Math.ceil(last / STEP) * STEP);
      return [Math.min(first, Math.max(0, last - STEP)), last];
    }

    function setHeight(gap, px) {
      const v = Math.max(0, Math.round(px)) + 'px';
      if (gap.style.height !== v) gap.style.height = v;
    }

    // Puts the rows of the window (of every record, for a short list) into the page.
    function place(el) {
      if (windowed()) {
        watch(el);
        if (!gaps) {
          gaps = [document.createElement('div'), document.createElement('div')];
          gaps.forEach((g) => {
            g.className = 'rows-gap';
            g.setAttribute('aria-hidden', 'true');
          });
          el.insertBefore(gaps[0], el.firstChild);
          el.appendChild(gaps[1]);
        }
        const w = windowOf(el);
        from = w[0];
        to = w[1];
      } else {
        if (gaps) {
          gaps.forEach((g) => {
            if (g.parentNode === el) el.removeChild(g);
          });
          gaps = null;
        }
        from = 0;
        to = all.length;
      }
      reconcile(el, all.slice(from, to));
      if (gaps) {
        measure();
        setHeight(gaps[0], from * (rowHeight || 60));
        setHeight(gaps[1], (all.length - to) * (rowHeight || 60));
      }
    }

    // The distance from one row to the next, from the rows in the page.
    function measure() {
      if (drawn.length < 2) return;
      const first = drawn[0].node;
      const last = drawn[drawn.length - 1].node;
      const h = (last.offsetTop - first.offsetTop) / (drawn.length - 1);
      if (h > 0) rowHeight = h;
    }

    // Scrolling or a change of the list's size moves the window, once a frame.
    function watch(el) {
      if (watching) return;
      watching = true;
      let queued = false;
      const move = () => {
        queued = false;
        if (!gaps || notice !== null || pageHidden()) return;
        const w = windowOf(el);
        if (w[0] !== from || w[1] !== to) place(el);
      };
      const soon = () => {
        if (queued) return;
        queued = true;
        requestAnimationFrame(move);
      };
      el.addEventListener('scroll', soon, { passive: true });
      new ResizeObserver(soon).observe(el);
    }

    // Makes the rows between the gaps (the whole box when there are none) those of `want`, touching only
    // the rows that differ.
    function reconcile(el, want) {
      const old = new Map();
      drawn.forEach((d, at) => {
        old.set(d.key, { node: d.node, html: html(d), at: at });
      });
      const fresh = [];
      const oldAt = new Array(want.length); // where each wanted row stands now, -1 for a new one
      const replaced = [];
      for (let w = 0; w < want.length; w++) {
        const o = old.get(want[w].key);
        if (o) old.delete(want[w].key);
        want[w].node = null;
        if (o && o.node && o.node.parentNode === el) {
          oldAt[w] = o.at;
          if (o.html === html(want[w])) want[w].node = o.node;
          else replaced.push({ w: want[w], node: o.node });
        } else {
          oldAt[w] = -1;
        }
        if (!want[w].node) fresh.push(want[w]);
      }
      if (fresh.length) {
        const made = parseRows(fresh.map(html));
        fresh.forEach((f, at) => {
          f.node = made ? made[at] : parseOne(html(f));
        });
      }
      // Rows gone from the answer leave; a changed row is replaced where it stands.
      old.forEach((o) => {
        if (o.node && o.node.parentNode === el) el.removeChild(o.node);
      });
      replaced.forEach((r) => {
        el.replaceChild(r.w.node, r.node);
      });
      // The longest run of rows already in order stays; the others are put between them, each run of
      // them at once.
      const keep = longestRun(oldAt);
      let next = gaps ? gaps[1] : null;
      let run = null;
      for (let p = want.length - 1; p >= -1; p--) {
        if (p >= 0 && !keep.has(p)) {
          run = run || document.createDocumentFragment();
          run.insertBefore(want[p].node, run.firstChild);
          continue;
        }
        if (run) {
          el.insertBefore(run, next);
          run = null;
        }
        if (p >= 0) next = want[p].node;
      }
      drawn = want;
      byNode = new WeakMap();
      want.forEach((d) => {
        byNode.set(d.node, d);
      });
    }

    // The entry of the row holding `target`, or null.
    function entryOf(target) {
      const el = box();
      let node = target && target.nodeType === 1 ? target : target && target.parentElement;
      while (node && node.parentNode !== el) node = node.parentNode;
      return node ? byNode.get(node) || null : null;
    }

    const self = {
      // Draws the records (in this order); `emptyHtml` is shown when there are none.
      draw(items, emptyHtml) {
        const copy = records(items || []).slice();
        later(() => {
          showRows(copy, emptyHtml);
        }, true);
      },
      // Shows `html` (a loading or failure line) in place of the rows.
      message(html) {
        later(() => {
          showNotice(html);
        }, true);
      },
      // Shows `html` (a loading line) in place of the list unless it shows rows: a reload keeps the
      // rows on screen until its answer comes.
      loading(html) {
        later(() => {
          if (notice !== null || !started) showNotice(html);
        }, false);
      },
      // Empties the list at once, also in a hidden page, and forgets what was kept back.
      clear() {
        kept = [];
        notice = '';
        started = true;
        forgetRows();
        const el = box();
        if (el && el.firstChild) el.textContent = '';
      },
      // One listener on the list for events of `type`: `rules` is [[selector, handler], ...], and the
      // first rule whose selector matches the event's target (or an element of the row around it)
      // runs handler(record, element, event); a null selector matches the row itself.
      on(type, rules) {
        const el = box();
        if (!el) return;
        el.addEventListener(type, (e) => {
          const d = entryOf(e.target);
          if (!d) return;
          const from = e.target.nodeType === 1 ? e.target : e.target.parentElement;
          for (let i = 0; i < rules.length; i++) {
            const sel = rules[i][0];
            const hit = sel === null ? d.node : from && from.closest(sel);
            if (hit && d.node.contains(hit)) {
              rules[i][1](d.item, hit, e);
              return;
            }
          }
        });
      },
      // Draws what was kept back while the page was hidden.
      flush() {
        const fns = kept;
        kept = [];
        fns.forEach((fn) => {
          fn();
        });
      },
    };
    return self;
  }

  // ---------- to-do rows ----------
  // What the two to-do lists (the main page's and the widget's) draw of a to-do alike, each with its
  // own class names: the check mark, the reminder chip, and the change the check mark sends.
  function todoDone(m) {
    return m.status === 'done';
  }

  // The check mark: `attrs` are the list's own attributes, `mark` what it holds.
  function todoCheck(m, cls, attrs, mark) {
    const done = todoDone(m);
    return '<span class="' + cls + (done ? ' done' : '') + '" ' + attrs + ' tabindex="0" role="button" aria-label="' +
      (done ? '取消完成' : '标记完成') + '"' + (mark.title ? ' title="' + mark.title + '"' : '') + '>' + (mark.text || '') + '</span>';
  }

  // The reminder chip, the due one marked; none without a reminder. `when` is the reminder's text
  // for markup.
  function todoRemind(m, cls, when) {
    if (m.remind === null || m.remind === undefined || String(m.remind) === '') return '';
    return '<span class="' + cls + (m.remindDue ? ' due' : '') + '">⏰ ' + when(String(m.remind)) + '</span>';
  }

  // The stored fields of a to-do for an update, without the ones it lacks.
  function todoStored(m) {
    const body = {};
    ['title', 'content', 'remind'].forEach((k) => {
      if (m[k] !== undefined) body[k] = m[k];
    });
    return body;
  }

  // The change the check mark sends: the stored fields as they are, the status turned over.
  function todoToggled(m) {
    const body = todoStored(m);
    body.status = todoDone(m) ? 'todo' : 'done';
    return body;
  }

  window.Rows = {
    list: list,
    records: records,
    kept: kept,
    sameValue: sameValue,
    todo: { done: todoDone, check: todoCheck, remind: todoRemind, stored: todoStored, toggled: todoToggled },
  };
})();
