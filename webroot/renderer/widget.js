// The desktop widget's page: the to-do list with quick add, filters, search and sort, local colour
// tags, the opacity step, lock and collapse of the window, the export menu, and the reminders that
// ring while the widget is visible. To-dos come from the service through MemoAPI; the widget's own
// keys live in widget.json through the page bridge.
(function () {
  'use strict';

  // The tag colours, by index, and the names a screen reader says for them.
  const COLORS = ['#e5484d', '#f5813c', '#f5c518', '#4ade80', '#4c8bf5', '#a855f7'];
  const COLOR_NAMES = ['红色', '橙色', '黄色', '绿色', '蓝色', '紫色'];
  const ALPHAS = [
    { value: '1', icon: '◉', label: '不透明' },
    { value: '0.86', icon: '◐', label: '半透明' },
    { value: '0.62', icon: '○', label: '很透明' },
  ];
  const TOAST_MS = 3600;
  const TOAST_GAP_PX = 14; // between a toast and the bottom edge it stands on
  const TOAST_MIN_PX = 60; // less of the widget on the screen than this: the toast keeps its usual place
  const REFRESH_MS = 30000;
  const LOADING = '<div class="w-empty">加载中…</div>';

  const api = () => window.api;
  const MemoAPI = window.MemoAPI;

  // ---------- state ----------
  let stored = {};
  try {
    stored = api().widgetStoreGet() || {};
  } catch (e) {
    stored = {};
  }

  const plainObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

  let list = [];
  let status = 'all';
  let keyword = '';
  let dateF = 'all';
  let colorF = 'all';
  let sortAsc = false;
  const colors = plainObject(stored.colors) ? { ...stored.colors } : {};
  let alphaIdx = typeof stored.alphaIdx === 'number' && ALPHAS[stored.alphaIdx] ? stored.alphaIdx : 1;
  let locked = !!stored.locked;
  let collapsed = !!stored.collapsed;

  let shownToken = null; // the login whose list is on screen; until one is, the count is hidden
  let adding = false;
  let busy = new Set(); // ids of the to-dos a change of which is being sent

  // ---------- record helpers ----------
  const isDone = Rows.todo.done;
  const idText = (t) => String(t.id);
  const text = (v) => (v === null || v === undefined ? '' : String(v));
  const own = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

  // The tag's index into COLORS, or -1 when the to-do has none that the table knows.
  function tagIndex(t) {
    // Read first: most to-dos have no tag, and reading by the id as it is makes no text of it.
    const v = colors[t.id];
    if (v === undefined || v === null || v === '' || typeof v === 'boolean' || !own(colors, t.id)) return -1;
    const n = Number(v);
    return Number.isInteger(n) && n >= 0 && n < COLORS.length ? n : -1;
  }

  // "YYYY-MM-DD HH:MM:SS" (or with "T") as a local date and time; null when there is none.
  function itemDate(t) {
    let s = text(t.createdAt).replace('T', ' ');
    if (!s) return null;
    s = s.replace(/-/g, '/');
    const m = /^\s*(\d{4})\/(\d{1,2})\/(\d{1,2})(?:\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.\d+)?)?)?\s*$/.exec(s);
    let d;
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
  let times = new Map();
  function itemTime(t) {
    const key = text(t.createdAt);
    let v = times.get(key);
    if (v === undefined) {
      const d = itemDate(t);
      v = d ? d.getTime() : null;
      times.set(key, v);
    }
    return v;
  }
  // Keeps the times of the texts of `records`, and forgets the others.
  function keepTimes(records) {
    const kept = new Map();
    records.forEach((t) => {
      const key = text(t.createdAt);
      if (times.has(key)) kept.set(key, times.get(key));
    });
    times = kept;
  }

  const dayShift = (base, days) => new Date(base.getFullYear(), base.getMonth(), base.getDate() + days);
  // [start, end) of a date chip in local time; null for "all" and unknown keys.
  function dateRange(key) {
    const now = new Date();
    const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
    const monday = dayShift(today, -((today.getDay() + 6) % 7));
    const firstOfMonth = new Date(today.getFullYear(), today.getMonth(), 1);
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
    const kw = keyword.toLowerCase();
    const range = dateF === 'all' ? null : dateRange(dateF);
    const out = list.filter((t) => {
      if (status === 'doing' && isDone(t)) return false;
      if (status === 'done' && !isDone(t)) return false;
      if (kw && !(text(t.title) + ' ' + text(t.content)).toLowerCase().includes(kw)) return false;
      if (range) {
        const d = itemTime(t);
        if (d === null || d < range[0].getTime() || d >= range[1].getTime()) return false;
      }
      if (colorF !== 'all' && String(tagIndex(t)) !== colorF) return false;
      return true;
    });
    return sorted(out);
  }

  // The last sort: its direction, the records, ids and times it sorted, and the order it gave
  // (positions).
  let lastSort = null;
  const sameArray = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
  // The to-dos by time, then id: sorted again only when the ids, the times or the direction differ
  // from the last sort's, since otherwise the order is the same; the very records of the last sort
  // need not even be read again.
  function sorted(items) {
    let s = lastSort;
    if (s && s.asc === sortAsc && sameArray(s.items, items)) return s.order.map((p) => items[p]);
    const ids = items.map((t) => t.id);
    const at = items.map((t) => itemTime(t) || 0); // no date: the earliest
    if (!s || s.asc !== sortAsc || !sameArray(s.ids, ids) || !sameArray(s.at, at)) {
      const order = Array.from(items, (t, p) => p);
      order.sort((p, q) => {
        let diff = at[p] - at[q];
        if (diff === 0) diff = Number(ids[p]) - Number(ids[q]);
        if (isNaN(diff)) diff = 0;
        return sortAsc ? diff : -diff;
      });
      s = { asc: sortAsc, ids, at, order };
    }
    lastSort = s = { ...s, items };
    return s.order.map((p) => items[p]);
  }

  // ---------- render ----------
  function rowHtml(t) {
    const done = isDone(t);
    const tag = tagIndex(t);
    const colour = tag >= 0 ? COLORS[tag] : 'transparent';
    const title = text(t.title);
    const content = text(t.content);
    const head = title || content || '（未命名）';
    let h = '<div class="w-item' + (done ? ' done' : '') + '" data-id="' + esc(idText(t)) + '" role="listitem" style="border-left-color:' + colour + '">';
    h += Rows.todo.check(t, 'w-check', 'data-act="check"', { text: done ? '✓' : '' });
    h += '<div class="w-main" data-act="edit" tabindex="0" role="button">';
    h += '<div class="w-t">' + escRow(head) + '</div>';
    if (title && content) h += '<div class="w-c">' + esc(Array.from(content).slice(0, 42).join('')) + '</div>';
    let meta = '';
    const time = itemTime(t);
    const d = time === null ? null : new Date(time);
    if (d) meta += '<span class="w-d">' + (d.getMonth() + 1) + '月' + d.getDate() + '日</span>';
    meta += Rows.todo.remind(t, 'w-r', (when) => esc(when.slice(5, 16)));
    const atts = Rows.records(t.attachments);
    if (atts.length) meta += '<span class="w-a">📎 ' + atts.length + '</span>';
    if (meta) h += '<div class="w-meta">' + meta + '</div>';
    h += '</div>';
    h += '<div class="w-act">';
    h += '<span class="w-cdot' + (tag >= 0 ? '' : ' none') + '" data-act="color" tabindex="0" role="button" aria-label="设置颜色" style="background:' + colour + '"></span>';
    h += '<span class="w-del" data-act="del" title="删除" aria-label="删除" tabindex="0" role="button">✕</span>';
    h += '</div></div>';
    return h;
  }

  const rows = Rows.list('w-list', { key: idText, html: rowHtml, deps: tagIndex });
  const loads = LoadFail.loads({ prefix: 'w', listId: 'w-list', rows, retry: () => load() });

  function render() {
    const loaded = loads.shown();
    $('w-count').classList.toggle('pending', !loaded);
    if (!loaded) return;
    const items = visibleItems();
    const count = items.length + ' / ' + list.length + ' 条';
    if ($('w-count').textContent !== count) $('w-count').textContent = count;
    rows.draw(items, '<div class="w-empty">没有符合条件的待办</div>');
  }

  // ---------- views ----------
  function showCard() {
    // Nothing of the previous login stays on screen.
    resetSession();
    show('w-panel', false);
    show('w-foot', false);
    show('w-login', true);
  }
  function showList() {
    show('w-panel', true);
    show('w-foot', true);
    show('w-login', false);
  }
  function resetSession() {
    list = [];
    shownToken = null;
    loads.reset();
    busy = new Set();
    closePalette();
    closeMenu();
    $('w-input').value = '';
    rows.message(LOADING);
    render();
  }

  // ---------- load ----------
  function load() {
    const token = api().getToken();
    if (!token) {
      showCard();
      return Promise.resolve();
    }
    if (shownToken !== null && shownToken !== token) resetSession();
    const answer = loads.start();
    if (!loads.shown()) rows.message(LOADING);
    return MemoAPI.list().then((r) => {
      if (!answer.latest() || api().getToken() !== token) return;
      // An answer without a list is not a list: the last one stays.
      if (!r || !Array.isArray(r.list)) return;
      // Records as they were drawn stay the same objects: their times are known, and an answer that
      // brings nothing new is neither sorted nor compared again.
      const records = Rows.kept(list, Rows.records(r.list));
      if (records !== list) {
        list = records;
        keepTimes(list);
      }
      shownToken = token;
      loads.drawn(answer);
      showList();
      render();
      notifyDue();
    }, (e) => {
      if (!answer.latest()) return;
      if (isExpired(e) || !api().getToken()) {
        showCard();
        return;
      }
      // The last list stays, and the notice says that it could not be loaded.
      loads.failed(errText(e));
    });
  }

  // ---------- reminders ----------
  // The pass both pages share; its session is the login whose list is drawn, so that a claim
  // answered after a logout or a change of user rings nothing.
  function notifyDue() {
    return ReminderPass.run(list, {
      session: () => api().getToken(),
      prompt: (hit) => {
        const names = hit.slice(0, 3).map(ReminderPass.headline).join('、');
        toast('⏰ ' + hit.length + ' 条待办已到点：' + names + (hit.length > 3 ? ' 等' : '') + '（点左侧圆圈可标记完成、不再提醒）');
      },
    });
  }

  // ---------- changes ----------
  function quickAdd() {
    if (adding) return;
    const input = $('w-input');
    const title = input.value.trim();
    if (!title) return;
    input.value = '';
    adding = true;
    $('w-add-btn').disabled = true;
    const token = api().getToken();
    MemoAPI.add({ title, content: '', remind: '', status: 'todo' })
      .then(() => load(), (e) => {
        // The typed title comes back unless something new was typed meanwhile or the login changed.
        if (!input.value && api().getToken() === token) input.value = title;
        window.alert(errText(e));
      })
      .then(() => {
        adding = false;
        $('w-add-btn').disabled = false;
      });
  }

  const find = (id) => list.find((t) => idText(t) === id) || null;

  function send(id, fn) {
    if (busy.has(id)) return;
    busy.add(id);
    Promise.resolve()
      .then(fn)
      .then(() => {
        busy.delete(id);
        return load();
      }, (e) => {
        busy.delete(id);
        window.alert(errText(e));
      });
  }

  function toggleDone(id) {
    const t = find(id);
    if (!t) return;
    send(id, () => MemoAPI.update(t.id, Rows.todo.toggled(t)));
  }

  function remove(id) {
    const t = find(id);
    if (!t || busy.has(id)) return;
    if (!window.confirm('删除这条待办？')) return;
    send(id, () => MemoAPI.del(t.id));
  }

  function storeColors(undo) {
    const copy = { ...colors };
    storeOrUndo(() => api().widgetStoreSet({ colors: copy }), undo);
  }

  // A change the host could not store is taken back on screen (`undo`) and the toast says why.
  function storeOrUndo(fn, undo) {
    let p;
    try {
      p = Promise.resolve(fn());
    } catch (e) {
      p = Promise.reject(e);
    }
    return p.then(null, (e) => {
      undo();
      toast('保存失败：' + (errText(e) || '未知错误'));
    });
  }

  // ---------- colour palette ----------
  function closePalette() {
    const p = $('w-palette');
    if (p) p.parentNode.removeChild(p);
  }

  // Sets (a number) or clears (null) the tag of to-do `id`; a tag the host could not store comes
  // back as it was unless it has been changed again meanwhile.
  function setTag(id, tag) {
    const had = own(colors, id);
    const before = colors[id];
    if (tag === null) delete colors[id];
    else colors[id] = tag;
    storeColors(() => {
      if (tag === null ? !had || own(colors, id) : colors[id] !== tag) return;
      if (had) colors[id] = before;
      else delete colors[id];
      render();
    });
    closePalette();
    render();
  }

  function openPalette(dot, id) {
    closePalette();
    const p = document.createElement('div');
    p.id = 'w-palette';
    const swatch = (cls, title, tag) => {
      const s = document.createElement('span');
      s.className = cls;
      s.title = title;
      // A swatch is a button of its own, named by its title, that takes the focus.
      s.tabIndex = 0;
      s.setAttribute('role', 'button');
      s.setAttribute('aria-label', title);
      s.addEventListener('click', () => setTag(id, tag));
      p.appendChild(s);
      return s;
    };
    COLORS.forEach((c, i) => {
      swatch('w-sw', '设为' + COLOR_NAMES[i], i).style.background = c;
    });
    swatch('w-sw w-sw-clear', '清除颜色', null);
    document.body.appendChild(p);
    const r = dot.getBoundingClientRect();
    p.style.left = Math.max(6, Math.min(r.left - 110, window.innerWidth - 190)) + 'px';
    p.style.top = r.bottom + 4 + 'px';
    // Opened from the keyboard, the choice goes on there.
    if (document.activeElement === dot) p.firstChild.focus();
  }

  // ---------- opacity, lock, collapse ----------
  // A head button shows a mark; its tooltip is also the name a screen reader says.
  function nameButton(b, text) {
    b.title = text;
    b.setAttribute('aria-label', text);
  }

  function applyAlpha() {
    const step = ALPHAS[alphaIdx];
    document.documentElement.style.setProperty('--alpha', step.value);
    const b = $('w-opacity');
    b.textContent = step.icon;
    nameButton(b, '透明度：' + step.label + '（点击切换）');
    b.classList.toggle('on', alphaIdx !== 0);
  }

  function applyLock() {
    const b = $('w-lock');
    b.textContent = locked ? '🔒' : '🔓';
    nameButton(b, locked ? '已锁定位置（点击解锁）' : '锁定位置（锁定后不可拖动）');
    b.classList.toggle('on', locked);
    $('w-root').classList.toggle('locked', locked);
  }

  function applyCollapsed() {
    const b = $('w-collapse');
    b.textContent = collapsed ? '▼' : '▲';
    nameButton(b, collapsed ? '展开悬浮窗' : '折叠悬浮窗');
    $('w-root').classList.toggle('collapsed', collapsed);
  }

  // ---------- toast ----------
  let toastTimer = null;
  // The part of the window that lies on the screen's work area, in page pixels: the whole window
  // when the screen's figures are missing or nothing usable of it is on the screen.
  function onScreenPart() {
    const w = window.innerWidth;
    const h = window.innerHeight;
    const whole = { left: 0, top: 0, right: w, bottom: h };
    const s = window.screen;
    const figures = s && [window.screenX, window.screenY, s.availLeft, s.availTop, s.availWidth, s.availHeight];
    if (!figures || !figures.every((v) => typeof v === 'number' && isFinite(v))) return whole;
    const part = {
      left: Math.max(0, s.availLeft - window.screenX),
      top: Math.max(0, s.availTop - window.screenY),
      right: Math.min(w, s.availLeft + s.availWidth - window.screenX),
      bottom: Math.min(h, s.availTop + s.availHeight - window.screenY),
    };
    if (part.right - part.left < TOAST_MIN_PX || part.bottom - part.top < TOAST_MIN_PX) return whole;
    return part;
  }

  // A toast stands at the bottom of what the screen shows of the widget, centred on it.
  function placeToast(el) {
    const part = onScreenPart();
    const whole = part.left === 0 && part.top === 0 && part.right === window.innerWidth && part.bottom === window.innerHeight;
    el.style.left = whole ? '' : (part.left + part.right) / 2 + 'px';
    el.style.bottom = whole ? '' : window.innerHeight - part.bottom + TOAST_GAP_PX + 'px';
    el.style.maxWidth = whole ? '' : Math.floor((part.right - part.left) * 0.92) + 'px';
  }

  function toast(msg) {
    const el = $('w-toast');
    const clear = () => {
      el.classList.add('hidden');
      el.textContent = '';
    };
    if (toastTimer !== null) {
      window.clearTimeout(toastTimer);
      toastTimer = null;
    }
    if (!msg) {
      clear();
      return;
    }
    el.textContent = msg;
    placeToast(el);
    el.classList.remove('hidden');
    toastTimer = window.setTimeout(() => {
      toastTimer = null;
      clear();
    }, TOAST_MS);
  }

  // ---------- export ----------
  const menuOpen = () => !$('w-exp').classList.contains('hidden');
  const closeMenu = () => $('w-exp').classList.add('hidden');
  function openMenu() {
    const menu = $('w-exp');
    $('w-exp-scope').textContent = '范围：当前筛选出的 ' + visibleItems().length + ' 条';
    menu.classList.remove('hidden');
    const w = menu.offsetWidth || 190;
    const r = $('w-export').getBoundingClientRect();
    menu.style.left = Math.max(6, Math.min(r.right - w, window.innerWidth - w - 8)) + 'px';
    menu.style.top = r.bottom + 4 + 'px';
  }

  const exportRows = () =>
    visibleItems().map((t) => ({
      date: text(t.createdAt).slice(0, 10),
      status: isDone(t) ? '已完成' : '进行中',
      content: [text(t.title), text(t.content)].filter((s) => s).join(' ').replace(/\s+/g, ' ').trim(),
    }));

  const two = (n) => (n < 10 ? '0' : '') + n;

  function doExport(kind) {
    closeMenu();
    const out = exportRows();
    if (!out.length) {
      toast('当前没有可导出的待办');
      return;
    }
    const d = new Date();
    const stamp = d.getFullYear() + two(d.getMonth() + 1) + two(d.getDate());
    toast('正在导出…');
    Promise.resolve()
      .then(() => api().exportMemos({ kind, rows: out, name: '待办-' + stamp }))
      .then((r) => {
        r = r || {};
        if (r.ok) toast('已导出 ' + r.count + ' 条（' + (kind === 'xlsx' ? 'Excel' : 'TXT') + '）\n' + text(r.path));
        else if (r.canceled) toast('');
        else toast('导出失败：' + (text(r.msg) || '未知错误'));
      }, () => {
        // The pending toast fades.
      });
  }

  // ---------- wiring ----------
  const each = (sel, fn) => document.querySelectorAll(sel).forEach(fn);

  const activate = (sel, el) => each(sel, (x) => x.classList.toggle('active', x === el));

  function markColors() {
    $('w-colorbtn').classList.toggle('active', colorF === 'all');
    each('.w-dot', (dot) => dot.classList.toggle('active', dot.getAttribute('data-c') === colorF));
  }

  const openMain = () => fire(() => api().openMain());

  // A head button that turns a setting over: shown at once, stored by `store(value)`, and turned
  // back when the host could not store it unless it was turned again meanwhile.
  function toggler(id, get, set, apply, store, say) {
    $(id).addEventListener('click', () => {
      const v = !get();
      set(v);
      apply();
      if (say) toast(say(v));
      storeOrUndo(() => store(v), () => {
        if (get() !== v) return;
        set(!v);
        apply();
      });
    });
  }

  function wire() {
    $('w-add-btn').addEventListener('click', quickAdd);
    $('w-input').addEventListener('keydown', (e) => {
      // Enter that ends an input-method composition picks the text; it does not add.
      if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      quickAdd();
    });

    each('.w-tab', (tab) => {
      tab.addEventListener('click', () => {
        status = tab.getAttribute('data-st');
        activate('.w-tab', tab);
        render();
      });
    });
    each('.w-date', (chip) => {
      chip.addEventListener('click', () => {
        dateF = chip.getAttribute('data-d');
        activate('.w-date', chip);
        render();
      });
    });
    $('w-search').addEventListener('input', () => {
      keyword = $('w-search').value.trim();
      render();
    });
    $('w-sort').addEventListener('click', () => {
      sortAsc = !sortAsc;
      $('w-sort').textContent = (sortAsc ? '▲' : '▼') + ' 时间';
      render();
    });
    $('w-colorbtn').addEventListener('click', () => {
      colorF = 'all';
      markColors();
      render();
    });
    each('.w-dot', (dot) => {
      const c = dot.getAttribute('data-c');
      dot.style.setProperty('--c', COLORS[+c]);
      dot.setAttribute('aria-label', COLOR_NAMES[+c]);
      dot.addEventListener('click', () => {
        colorF = colorF === c ? 'all' : c;
        markColors();
        render();
      });
    });

    rows.on('click', [
      ['[data-act="check"]', (t) => toggleDone(idText(t))],
      ['[data-act="del"]', (t) => remove(idText(t))],
      ['[data-act="color"]', (t, dot) => openPalette(dot, idText(t))],
      ['[data-act="edit"]', openMain],
    ]);

    $('w-opacity').addEventListener('click', () => {
      const before = alphaIdx;
      alphaIdx = (alphaIdx + 1) % ALPHAS.length;
      applyAlpha();
      const idx = alphaIdx;
      storeOrUndo(() => api().widgetStoreSet({ alphaIdx: idx }), () => {
        if (alphaIdx !== idx) return;
        alphaIdx = before;
        applyAlpha();
      });
    });
    toggler('w-lock', () => locked, (v) => (locked = v), applyLock, (v) => api().widgetSetLocked(v),
      (v) => (v ? '已锁定位置，悬浮窗不会再被拖动' : '已解锁位置，可按住标题栏拖动'));
    toggler('w-collapse', () => collapsed, (v) => (collapsed = v), applyCollapsed, (v) => api().widgetSetCollapsed(v));
    $('w-main').addEventListener('click', openMain);
    $('w-hint').addEventListener('click', openMain);
    $('w-open-main').addEventListener('click', openMain);
    $('w-hide').addEventListener('click', () => fire(() => api().hideWidget()));

    $('w-export').addEventListener('click', (e) => {
      e.stopPropagation();
      if (menuOpen()) closeMenu();
      else openMenu();
    });
    each('.w-mi', (item) => {
      item.addEventListener('click', () => doExport(item.getAttribute('data-k')));
    });

    document.addEventListener('click', (e) => {
      const t = e.target;
      const inside = (id) => {
        const el = $(id);
        return !!el && el.contains(t);
      };
      if (!inside('w-palette') && !(t.closest && t.closest('.w-cdot'))) closePalette();
      if (!inside('w-exp') && !inside('w-export')) closeMenu();
    });
    window.addEventListener('blur', closeMenu);
  }

  function triggers() {
    fire(() => api().onWidgetRefresh(() => load()));
    // Shown again, or the focus coming back from the main window: a change made there shows at once.
    onReturn(load);
    window.setInterval(() => {
      if (!document.hidden) load();
    }, REFRESH_MS);
  }

  window.ModWidget = { load };

  wire();
  applyAlpha();
  applyLock();
  applyCollapsed();
  $('w-hint').textContent = '主窗口 ▸';
  triggers();
  load();
})();
