// The desktop widget's page: the to-do list with quick add, filters, search and sort, local colour
// tags, the opacity step, lock and collapse of the window, the export menu, and the reminders that
// ring while the widget is visible. To-dos come from the service through MemoAPI; the widget's own
// keys live in widget.json through the page bridge.
(function () {
  'use strict';

  var COLORS = ['#e5484d', '#f5813c', '#f5c518', '#4ade80', '#4c8bf5', '#a855f7'];
  var ALPHAS = [
    { value: '1', icon: '◉', label: '不透明' },
    { value: '0.86', icon: '◐', label: '半透明' },
    { value: '0.62', icon: '○', label: '很透明' }
  ];
  var TOAST_MS = 3600;
  var TOAST_GAP_PX = 14; // between a toast and the bottom edge it stands on
  var TOAST_MIN_PX = 60; // less of the widget on the screen than this: the toast keeps its usual place
  var REFRESH_MS = 30000;
  var EXPIRED_MARK = '登录已过期';

  function api() {
    return window.api;
  }
  function $(id) {
    return document.getElementById(id);
  }
  function esc(v) {
    return window.esc(v);
  }
  function shown(id, on) {
    window.show(id, on);
  }
  // A command whose answer the page does not wait for; its failure is not shown.
  function fire(fn) {
    try {
      var p = fn();
      if (p && typeof p.then === 'function') p.then(null, function () {});
    } catch (e) {
      /* not shown */
    }
  }
  function errText(e) {
    if (e === null || e === undefined) return '';
    if (typeof e === 'string') return e;
    return e.message || String(e);
  }

  // ---------- state ----------
  var stored = {};
  try {
    stored = api().widgetStoreGet() || {};
  } catch (e) {
    stored = {};
  }

  function plainObject(v) {
    return !!v && typeof v === 'object' && !Array.isArray(v);
  }

  var list = [];
  var status = 'all';
  var keyword = '';
  var dateF = 'all';
  var colorF = 'all';
  var sortAsc = false;
  var colors = plainObject(stored.colors) ? Object.assign({}, stored.colors) : {};
  var alphaIdx = typeof stored.alphaIdx === 'number' && ALPHAS[stored.alphaIdx] ? stored.alphaIdx : 1;
  var locked = !!stored.locked;
  var collapsed = !!stored.collapsed;

  var loadSeq = 0; // the number of the latest load started
  var shownToken = null; // the login whose list is on screen
  var loaded = false; // a list of this login is on screen; until then the count is hidden and
  var loading = true; // the list says it is loading, or is empty after a failed load until the next starts
  var adding = false;
  var busy = {}; // to-do id -> a change of it is being sent

  // ---------- record helpers ----------
  function isDone(t) {
    return t.status === 'done';
  }
  function idText(t) {
    return String(t.id);
  }
  function text(v) {
    return v === null || v === undefined ? '' : String(v);
  }
  function own(obj, key) {
    return Object.prototype.hasOwnProperty.call(obj, key);
  }
  // The tag's index into COLORS, or -1 when the to-do has none that the table knows.
  function tagIndex(t) {
    var key = idText(t);
    if (!own(colors, key)) return -1;
    var v = colors[key];
    if (v === null || v === '' || typeof v === 'boolean') return -1;
    var n = Number(v);
    return Number.isInteger(n) && n >= 0 && n < COLORS.length ? n : -1;
  }

  // "YYYY-MM-DD HH:MM:SS" (or with "T") as a local date and time; null when there is none.
  function itemDate(t) {
    var s = text(t.createdAt).replace('T', ' ');
    if (!s) return null;
    s = s.replace(/-/g, '/');
    var m = /^\s*(\d{4})\/(\d{1,2})\/(\d{1,2})(?:\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.\d+)?)?)?\s*$/.exec(s);
    var d;
    if (m) {
      d = new Date(+m[1], +m[2] - 1, +m[3], +(m[4] || 0), +(m[5] || 0), +(m[6] || 0));
      if (d.getMonth() !== +m[2] - 1 || d.getDate() !== +m[3]) return null;
    } else {
      d = new Date(s);
    }
    return isNaN(d.getTime()) ? null : d;
  }

  // The time of itemDate in ms (null when there is none), read once for each createdAt text of the
  // list: a poll brings the same texts again.
  var times = new Map();
  function itemTime(t) {
    var key = text(t.createdAt);
    var v = times.get(key);
    if (v === undefined) {
      var d = itemDate(t);
      v = d ? d.getTime() : null;
      times.set(key, v);
    }
    return v;
  }
  // Keeps the times of the texts of `records`, and forgets the others.
  function keepTimes(records) {
    var kept = new Map();
    records.forEach(function (t) {
      var key = text(t.createdAt);
      if (times.has(key)) kept.set(key, times.get(key));
    });
    times = kept;
  }

  function dayShift(base, days) {
    return new Date(base.getFullYear(), base.getMonth(), base.getDate() + days);
  }
  // [start, end) of a date chip in local time; null for "all" and unknown keys.
  function dateRange(key) {
    var now = new Date();
    var today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
    var monday = dayShift(today, -((today.getDay() + 6) % 7));
    var firstOfMonth = new Date(today.getFullYear(), today.getMonth(), 1);
    switch (key) {
      case 'today': return [today, dayShift(today, 1)];
      case 'yesterday': return [dayShift(today, -1), today];
      case 'week': return [monday, dayShift(today, 1)];
      case 'lastweek': return [dayShift(monday, -7), monday];
      case 'month': return [firstOfMonth, dayShift(today, 1)];
      case 'lastmonth': return [new Date(today.getFullYear(), today.getMonth() - 1, 1), firstOfMonth];
      default: return null;
    }
  }

  function visibleItems() {
    var kw = keyword.toLowerCase();
    var range = dateF === 'all' ? null : dateRange(dateF);
    var out = list.filter(function (t) {
      if (status === 'doing' && isDone(t)) return false;
      if (status === 'done' && !isDone(t)) return false;
      if (kw && (text(t.title) + ' ' + text(t.content)).toLowerCase().indexOf(kw) < 0) return false;
      if (range) {
        var d = itemTime(t);
        if (d === null || d < range[0].getTime() || d >= range[1].getTime()) return false;
      }
      if (colorF !== 'all' && String(tagIndex(t)) !== colorF) return false;
      return true;
    });
    return sorted(out);
  }

  // The last sort: its direction, the ids and times it sorted, and the order it gave (positions).
  var lastSort = null;
  function sameArray(a, b) {
    if (a.length !== b.length) return false;
    for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }
  // The to-dos by time, then id: sorted again only when the ids, the times or the direction differ
  // from the last sort's, since otherwise the order is the same.
  function sorted(items) {
    var ids = items.map(function (t) { return t.id; });
    var at = items.map(function (t) { return itemTime(t) || 0; }); // no date: the earliest
    var s = lastSort;
    if (!s || s.asc !== sortAsc || !sameArray(s.ids, ids) || !sameArray(s.at, at)) {
      var order = Array.from(items, function (t, p) { return p; });
      order.sort(function (p, q) {
        var diff = at[p] - at[q];
        if (diff === 0) diff = Number(ids[p]) - Number(ids[q]);
        if (isNaN(diff)) diff = 0;
        return sortAsc ? diff : -diff;
      });
      s = lastSort = { asc: sortAsc, ids: ids, at: at, order: order };
    }
    return s.order.map(function (p) { return items[p]; });
  }

  // ---------- render ----------
  function rowHtml(t) {
    var done = isDone(t);
    var tag = tagIndex(t);
    var colour = tag >= 0 ? COLORS[tag] : 'transparent';
    var title = text(t.title);
    var content = text(t.content);
    var head = title || content || '（未命名）';
    var h = '<div class="w-item' + (done ? ' done' : '') + '" data-id="' + esc(idText(t)) + '" role="listitem" style="border-left-color:' + colour + '">';
    h += '<span class="w-check' + (done ? ' done' : '') + '" data-act="check" tabindex="0" role="button" aria-label="' + (done ? '取消完成' : '标记完成') + '">' + (done ? '✓' : '') + '</span>';
    h += '<div class="w-main" data-act="edit" tabindex="0" role="button">';
    h += '<div class="w-t">' + escRow(head) + '</div>';
    if (title && content) h += '<div class="w-c">' + esc(Array.from(content).slice(0, 42).join('')) + '</div>';
    var meta = '';
    var time = itemTime(t);
    var d = time === null ? null : new Date(time);
    if (d) meta += '<span class="w-d">' + (d.getMonth() + 1) + '月' + d.getDate() + '日</span>';
    if (text(t.remind)) {
      meta += '<span class="w-r' + (t.remindDue ? ' due' : '') + '">⏰ ' + esc(text(t.remind).slice(5, 16)) + '</span>';
    }
    var atts = window.Rows.records(t.attachments);
    if (atts.length) meta += '<span class="w-a">📎 ' + atts.length + '</span>';
    if (meta) h += '<div class="w-meta">' + meta + '</div>';
    h += '</div>';
    h += '<div class="w-act">';
    h += '<span class="w-cdot' + (tag >= 0 ? '' : ' none') + '" data-act="color" tabindex="0" role="button" aria-label="设置颜色" style="background:' + colour + '"></span>';
    h += '<span class="w-del" data-act="del" title="删除" aria-label="删除" tabindex="0" role="button">✕</span>';
    h += '</div></div>';
    return h;
  }

  var rows = window.Rows.list('w-list', { key: idText, html: rowHtml, deps: tagIndex });

  function render() {
    $('w-count').classList.toggle('pending', !loaded);
    if (!loaded) {
      rows.message(loading ? '<div class="w-empty">加载中…</div>' : '');
      return;
    }
    var items = visibleItems();
    var count = items.length + ' / ' + list.length + ' 条';
    if ($('w-count').textContent !== count) $('w-count').textContent = count;
    rows.draw(items, '<div class="w-empty">没有符合条件的待办</div>');
  }

  // ---------- views ----------
  function showCard() {
    // Nothing of the previous login stays on screen.
    resetSession();
    shown('w-panel', false);
    shown('w-foot', false);
    shown('w-login', true);
  }
  function showList() {
    shown('w-panel', true);
    shown('w-foot', true);
    shown('w-login', false);
  }
  function resetSession() {
    list = [];
    shownToken = null;
    loaded = false;
    loading = true;
    showFailure(null);
    busy = {};
    closePalette();
    closeMenu();
    $('w-input').value = '';
    render();
  }

  // ---------- load ----------
  function load() {
    var token = api().getToken();
    var seq = ++loadSeq;
    if (!token) {
      showCard();
      return Promise.resolve();
    }
    if (shownToken !== null && shownToken !== token) resetSession();
    if (!loaded && !loading) {
      loading = true;
      render();
    }
    return window.MemoAPI.list().then(function (r) {
      if (seq !== loadSeq || api().getToken() !== token) return;
      // An answer without a list is not a list: the last one stays.
      if (!r || !Array.isArray(r.list)) return;
      list = window.Rows.records(r.list);
      keepTimes(list);
      shownToken = token;
      loaded = true;
      showFailure(null);
      showList();
      render();
      notifyDue();
    }, function (e) {
      if (seq !== loadSeq) return;
      if (errText(e).indexOf(EXPIRED_MARK) >= 0 || !api().getToken()) {
        showCard();
        return;
      }
      // The last list stays, and the notice says that it could not be loaded.
      loading = false;
      if (!loaded) render();
      showFailure(e);
    });
  }

  // The notice above the list: the error of the last failed load, or hidden (null).
  function showFailure(e) {
    if (e) $('w-fail-msg').textContent = '加载失败：' + errText(e);
    shown('w-fail', !!e);
  }

  function retry() {
    var btn = $('w-retry');
    if (btn.disabled) return;
    btn.disabled = true;
    load().then(function () {
      btn.disabled = false;
    });
  }

  // ---------- reminders ----------
  // The pass both pages share; its session is the login whose list is drawn, so that a claim
  // answered after a logout or a change of user rings nothing.
  function notifyDue() {
    return window.ReminderPass.run(list, {
      session: function () {
        return api().getToken();
      },
      prompt: function (hit) {
        var names = hit.slice(0, 3).map(window.ReminderPass.headline).join('、');
        toast('⏰ ' + hit.length + ' 条待办已到点：' + names + (hit.length > 3 ? ' 等' : '') + '（点左侧圆圈可标记完成、不再提醒）');
      }
    });
  }

  // ---------- changes ----------
  function quickAdd() {
    if (adding) return;
    var input = $('w-input');
    var title = input.value.trim();
    if (!title) return;
    input.value = '';
    adding = true;
    $('w-add-btn').disabled = true;
    var token = api().getToken();
    window.MemoAPI.add({ title: title, content: '', remind: '', status: 'todo' })
      .then(function () {
        return load();
      }, function (e) {
        // The typed title comes back unless something new was typed meanwhile or the login changed.
        if (!input.value && api().getToken() === token) input.value = title;
        window.alert(errText(e));
      })
      .then(function () {
        adding = false;
        $('w-add-btn').disabled = false;
      });
  }

  function find(id) {
    for (var i = 0; i < list.length; i++) if (idText(list[i]) === id) return list[i];
    return null;
  }

  function send(id, fn) {
    if (busy[id]) return;
    busy[id] = true;
    Promise.resolve()
      .then(fn)
      .then(function () {
        delete busy[id];
        return load();
      }, function (e) {
        delete busy[id];
        window.alert(errText(e));
      });
  }

  function toggleDone(id) {
    var t = find(id);
    if (!t) return;
    send(id, function () {
      return window.MemoAPI.update(t.id, { title: t.title, content: t.content, remind: t.remind, status: isDone(t) ? 'todo' : 'done' });
    });
  }

  function remove(id) {
    var t = find(id);
    if (!t || busy[id]) return;
    if (!window.confirm('删除这条待办？')) return;
    send(id, function () {
      return window.MemoAPI.del(t.id);
    });
  }

  function storeColors(undo) {
    var copy = Object.assign({}, colors);
    storeOrUndo(function () {
      return api().widgetStoreSet({ colors: copy });
    }, undo);
  }

  // A change the host could not store is taken back on screen (`undo`) and the toast says why.
  function storeOrUndo(fn, undo) {
    var p;
    try {
      p = Promise.resolve(fn());
    } catch (e) {
      p = Promise.reject(e);
    }
    return p.then(null, function (e) {
      undo();
      toast('保存失败：' + (errText(e) || '未知错误'));
    });
  }

  // ---------- colour palette ----------
  function closePalette() {
    var p = $('w-palette');
    if (p) p.parentNode.removeChild(p);
  }

  function openPalette(dot, id) {
    closePalette();
    var p = document.createElement('div');
    p.id = 'w-palette';
    COLORS.forEach(function (c, i) {
      var s = document.createElement('span');
      s.className = 'w-sw';
      s.title = '设为该颜色';
      swatch(s);
      s.style.background = c;
      s.addEventListener('click', function () {
        var had = own(colors, id);
        var before = colors[id];
        colors[id] = i;
        storeColors(function () {
          if (colors[id] !== i) return;
          if (had) colors[id] = before;
          else delete colors[id];
          render();
        });
        closePalette();
        render();
      });
      p.appendChild(s);
    });
    var clear = document.createElement('span');
    clear.className = 'w-sw w-sw-clear';
    clear.title = '清除颜色';
    swatch(clear);
    clear.addEventListener('click', function () {
      var had = own(colors, id);
      var before = colors[id];
      delete colors[id];
      storeColors(function () {
        if (!had || own(colors, id)) return;
        colors[id] = before;
        render();
      });
      closePalette();
      render();
    });
    p.appendChild(clear);
    document.body.appendChild(p);
    var r = dot.getBoundingClientRect();
    p.style.left = Math.max(6, Math.min(r.left - 110, window.innerWidth - 190)) + 'px';
    p.style.top = r.bottom + 4 + 'px';
    // Opened from the keyboard, the choice goes on there.
    if (document.activeElement === dot) p.firstChild.focus();
  }

  // A swatch is a button of its own, named by its title, that takes the focus.
  function swatch(el) {
    el.tabIndex = 0;
    el.setAttribute('role', 'button');
    el.setAttribute('aria-label', el.title);
  }

  // ---------- opacity, lock, collapse ----------
  function applyAlpha() {
    var step = ALPHAS[alphaIdx];
    document.documentElement.style.setProperty('--alpha', step.value);
    var b = $('w-opacity');
    b.textContent = step.icon;
    b.title = '透明度：' + step.label + '（点击切换）';
    b.classList.toggle('on', alphaIdx !== 0);
  }

  function applyLock() {
    var b = $('w-lock');
    b.textContent = locked ? '🔒' : '🔓';
    b.title = locked ? '已锁定位置（点击解锁）' : '锁定位置（锁定后不可拖动）';
    b.classList.toggle('on', locked);
    $('w-root').classList.toggle('locked', locked);
  }

  function applyCollapsed() {
    var b = $('w-collapse');
    b.textContent = collapsed ? '▼' : '▲';
    b.title = collapsed ? '展开悬浮窗' : '折叠悬浮窗';
    $('w-root').classList.toggle('collapsed', collapsed);
  }

  // ---------- toast ----------
  var toastTimer = null;
  // The part of the window that lies on the screen's work area, in page pixels: the whole window
  // when the screen's figures are missing or nothing usable of it is on the screen.
  function onScreenPart() {
    var w = window.innerWidth;
    var h = window.innerHeight;
    var whole = { left: 0, top: 0, right: w, bottom: h };
    var s = window.screen;
    var figures = s && [window.screenX, window.screenY, s.availLeft, s.availTop, s.availWidth, s.availHeight];
    if (!figures || !figures.every(function (v) { return typeof v === 'number' && isFinite(v); })) return whole;
    var part = {
      left: Math.max(0, s.availLeft - window.screenX),
      top: Math.max(0, s.availTop - window.screenY),
      right: Math.min(w, s.availLeft + s.availWidth - window.screenX),
      bottom: Math.min(h, s.availTop + s.availHeight - window.screenY)
    };
    if (part.right - part.left < TOAST_MIN_PX || part.bottom - part.top < TOAST_MIN_PX) return whole;
    return part;
  }

  // A toast stands at the bottom of what the screen shows of the widget, centred on it.
  function placeToast(el) {
    var part = onScreenPart();
    var whole = part.left === 0 && part.top === 0 && part.right === window.innerWidth && part.bottom === window.innerHeight;
    el.style.left = whole ? '' : (part.left + part.right) / 2 + 'px';
    el.style.bottom = whole ? '' : window.innerHeight - part.bottom + TOAST_GAP_PX + 'px';
    el.style.maxWidth = whole ? '' : Math.floor((part.right - part.left) * 0.92) + 'px';
  }

  function toast(msg) {
    var el = $('w-toast');
    if (toastTimer !== null) {
      window.clearTimeout(toastTimer);
      toastTimer = null;
    }
    if (!msg) {
      el.classList.add('hidden');
      el.textContent = '';
      return;
    }
    el.textContent = msg;
    placeToast(el);
    el.classList.remove('hidden');
    toastTimer = window.setTimeout(function () {
      toastTimer = null;
      el.classList.add('hidden');
      el.textContent = '';
    }, TOAST_MS);
  }

  // ---------- export ----------
  function menuOpen() {
    return !$('w-exp').classList.contains('hidden');
  }
  function closeMenu() {
    $('w-exp').classList.add('hidden');
  }
  function openMenu() {
    var menu = $('w-exp');
    $('w-exp-scope').textContent = '范围：当前筛选出的 ' + visibleItems().length + ' 条';
    menu.classList.remove('hidden');
    var w = menu.offsetWidth || 190;
    var r = $('w-export').getBoundingClientRect();
    menu.style.left = Math.max(6, Math.min(r.right - w, window.innerWidth - w - 8)) + 'px';
    menu.style.top = r.bottom + 4 + 'px';
  }

  function exportRows() {
    return visibleItems().map(function (t) {
      var joined = [text(t.title), text(t.content)].filter(function (s) {
        return s;
      }).join(' ');
      return {
        date: text(t.createdAt).slice(0, 10),
        status: isDone(t) ? '已完成' : '进行中',
        content: joined.replace(/\s+/g, ' ').trim()
      };
    });
  }

  function two(n) {
    return (n < 10 ? '0' : '') + n;
  }

  function doExport(kind) {
    closeMenu();
    var rows = exportRows();
    if (!rows.length) {
      toast('当前没有可导出的待办');
      return;
    }
    var d = new Date();
    var stamp = d.getFullYear() + two(d.getMonth() + 1) + two(d.getDate());
    toast('正在导出…');
    Promise.resolve()
      .then(function () {
        return api().exportMemos({ kind: kind, rows: rows, name: '待办-' + stamp });
      })
      .then(function (r) {
        r = r || {};
        if (r.ok) toast('已导出 ' + r.count + ' 条（' + (kind === 'xlsx' ? 'Excel' : 'TXT') + '）\n' + text(r.path));
        else if (r.canceled) toast('');
        else toast('导出失败：' + (text(r.msg) || '未知错误'));
      }, function () {
        /* the pending toast fades */
      });
  }

  // ---------- wiring ----------
  function each(sel, fn) {
    Array.prototype.forEach.call(document.querySelectorAll(sel), fn);
  }

  function activate(sel, el) {
    each(sel, function (x) {
      x.classList.toggle('active', x === el);
    });
  }

  function markColors() {
    $('w-colorbtn').classList.toggle('active', colorF === 'all');
    each('.w-dot', function (dot) {
      dot.classList.toggle('active', dot.getAttribute('data-c') === colorF);
    });
  }

  function openMain() {
    fire(function () {
      return api().openMain();
    });
  }

  function wire() {
    $('w-add-btn').addEventListener('click', quickAdd);
    $('w-retry').addEventListener('click', retry);
    $('w-fail-x').addEventListener('click', function () {
      showFailure(null);
    });
    $('w-input').addEventListener('keydown', function (e) {
      // Enter that ends an input-method composition picks the text; it does not add.
      if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      quickAdd();
    });

    each('.w-tab', function (tab) {
      tab.addEventListener('click', function () {
        status = tab.getAttribute('data-st');
        activate('.w-tab', tab);
        render();
      });
    });
    each('.w-date', function (chip) {
      chip.addEventListener('click', function () {
        dateF = chip.getAttribute('data-d');
        activate('.w-date', chip);
        render();
      });
    });
    $('w-search').addEventListener('input', function () {
      keyword = $('w-search').value.trim();
      render();
    });
    $('w-sort').addEventListener('click', function () {
      sortAsc = !sortAsc;
      $('w-sort').textContent = (sortAsc ? '▲' : '▼') + ' 时间';
      render();
    });
    $('w-colorbtn').addEventListener('click', function () {
      colorF = 'all';
      markColors();
      render();
    });
    each('.w-dot', function (dot) {
      var c = dot.getAttribute('data-c');
      dot.style.setProperty('--c', COLORS[+c]);
      dot.addEventListener('click', function () {
        colorF = colorF === c ? 'all' : c;
        markColors();
        render();
      });
    });

    rows.on('click', [
      ['[data-act="check"]', function (t) {
        toggleDone(idText(t));
      }],
      ['[data-act="del"]', function (t) {
        remove(idText(t));
      }],
      ['[data-act="color"]', function (t, dot) {
        openPalette(dot, idText(t));
      }],
      ['[data-act="edit"]', openMain]
    ]);

    $('w-opacity').addEventListener('click', function () {
      var before = alphaIdx;
      alphaIdx = (alphaIdx + 1) % ALPHAS.length;
      applyAlpha();
      var idx = alphaIdx;
      storeOrUndo(function () {
        return api().widgetStoreSet({ alphaIdx: idx });
      }, function () {
        if (alphaIdx !== idx) return;
        alphaIdx = before;
        applyAlpha();
      });
    });
    $('w-lock').addEventListener('click', function () {
      locked = !locked;
      applyLock();
      var v = locked;
      toast(locked ? '已锁定位置，悬浮窗不会再被拖动' : '已解锁位置，可按住标题栏拖动');
      storeOrUndo(function () {
        return api().widgetSetLocked(v);
      }, function () {
        if (locked !== v) return;
        locked = !v;
        applyLock();
      });
    });
    $('w-collapse').addEventListener('click', function () {
      collapsed = !collapsed;
      applyCollapsed();
      var v = collapsed;
      storeOrUndo(function () {
        return api().widgetSetCollapsed(v);
      }, function () {
        if (collapsed !== v) return;
        collapsed = !v;
        applyCollapsed();
      });
    });
    $('w-main').addEventListener('click', openMain);
    $('w-hint').addEventListener('click', openMain);
    $('w-open-main').addEventListener('click', openMain);
    $('w-hide').addEventListener('click', function () {
      fire(function () {
        return api().hideWidget();
      });
    });

    $('w-export').addEventListener('click', function (e) {
      e.stopPropagation();
      if (menuOpen()) closeMenu();
      else openMenu();
    });
    each('.w-mi', function (item) {
      item.addEventListener('click', function () {
        doExport(item.getAttribute('data-k'));
      });
    });

    document.addEventListener('click', function (e) {
      var t = e.target;
      var inside = function (id) {
        var el = $(id);
        return !!el && el.contains(t);
      };
      if (!inside('w-palette') && !(t.closest && t.closest('.w-cdot'))) closePalette();
      if (!inside('w-exp') && !inside('w-export')) closeMenu();
    });
    window.addEventListener('blur', closeMenu);
  }

  function triggers() {
    fire(function () {
      return api().onWidgetRefresh(function () {
        load();
      });
    });
    document.addEventListener('visibilitychange', function () {
      if (!document.hidden) load();
    });
    // Focus coming back from the main window: a change made there shows at once.
    window.addEventListener('focus', function (e) {
      if (e.target === window && !document.hidden) load();
    });
    window.setInterval(function () {
      if (!document.hidden) load();
    }, REFRESH_MS);
  }

  window.ModWidget = { load: load };

  wire();
  applyAlpha();
  applyLock();
  applyCollapsed();
  $('w-hint').textContent = '主窗口 ▸';
  triggers();
  load();
})();
