// To-do view: the list of the user's to-dos, the editor with its reminder time and attachments
// (images, files, voice notes), and the main page's reminders: after every list load and on a
// 30-second poll the due to-dos are claimed at the host, and the fresh ones ring once (sound, one
// notification per to-do, the reminder modal). The list loads again when the window is shown or
// focused, so a change made in the widget shows at once; a failed load keeps the list and says so.
(function () {
  'use strict';

  const MemoAPI = window.MemoAPI;

  const POLL_MS = 30000;
  const HIDDEN_PROMPT_DELAY_MS = 600;
  const ICONS = { voice: '🎙', image: '🖼' };
  const FILE_ICON = '📎';
  const NO_TIME = '00:00'; // the time of a reminder given with a date only
  const WHEN_INCOMPLETE = '提醒时间不完整，请填完日期和时间，或点「清除提醒」';

  let list = []; // the records of the last list drawn, in the service's order
  let pollTimer = null;
  let edit = null; // the editor's record: {id (0 = new), title, content, remind, status, attachments, pending}
  // The recording of the open editor.
  let activeRec = null;
  let recording = false;
  let recStarting = false;
  let recStream = null;
  // Generations: an answer whose generation has moved on is dropped.
  let editGen = 0; // every opening and closing of the editor
  const busy = new Set(); // requests of the list rows and the editor that run: 'toggle:<id>', 'del:<id>', 'att:<aid>'
  let editorUrls = []; // object URLs of the open editor's thumbnails

  // ------------------------------------------------------------------------------------------
  // Small helpers

  function text(v) {
    return v === undefined || v === null ? '' : String(v);
  }

  function quiet(p) {
    if (p && typeof p.catch === 'function') p.catch(() => {});
  }

  function iconOf(type) {
    return ICONS[type] || FILE_ICON;
  }

  function findRecord(id) {
    return list.find((m) => String(m.id) === String(id));
  }

  // ------------------------------------------------------------------------------------------
  // Loading, the poll and the reminder pass

  // Draws a list answer unless a newer one has been drawn already; true when drawn.
  function accept(answer, records) {
    if (!answer.fresh()) return false;
    // Records as they were drawn stay the same objects, so drawing them again compares nothing.
    list = Rows.kept(list, Rows.records(records));
    loads.drawn(answer);
    render();
    notifyDue();
    return true;
  }

  async function load() {
    if (!MemoAPI.getToken()) {
      stopPoll();
      return;
    }
    const answer = loads.start();
    if (!loads.shown()) rows.loading(LOADING);
    try {
      const d = await MemoAPI.list();
      if (d && Array.isArray(d.list)) accept(answer, d.list);
    } catch (e) {
      if (answer.sameSession() && isExpired(e)) {
        endLogin();
        return;
      }
      failed(answer, e);
    }
    if (answer.sameSession()) startPoll();
  }

  // A poll that runs has a signed-in user: a tick without a token finds a login that ended
  // elsewhere (an expired login met by the widget, or a logout), and reminders stop until the next
  // login, so the page is told.
  async function pollTick() {
    if (!MemoAPI.getToken()) {
      stopPoll();
      loginExpired();
      return;
    }
    const answer = loads.start();
    let d;
    try {
      d = await MemoAPI.list();
    } catch (e) {
      if (!answer.sameSession()) return;
      if (isExpired(e)) endLogin();
      else failed(answer, e); // the next tick tries again
      return;
    }
    if (d && Array.isArray(d.list)) accept(answer, d.list);
  }

  function endLogin() {
    stopPoll();
    endExpiredLogin();
  }

  // A failed list request: the list keeps what it showed, and the notice says so unless a newer
  // answer has been drawn meanwhile.
  function failed(answer, e) {
    if (answer.fresh()) loads.failed(errText(e));
  }

  // A list request made for the view elsewhere (the start-up check) failed: the notice says so
  // unless an answer has been drawn since.
  function loadFailed(e) {
    failed(loads.last(), e);
  }

  // The window shown again or focused: the list is loaded again once the view has a running poll
  // (a user signed in whose list was loaded).
  function reloadOnReturn() {
    if (pollTimer !== null && !document.hidden) load();
  }

  function startPoll() {
    stopPoll();
    pollTimer = setInterval(pollTick, POLL_MS);
  }

  function stopPoll() {
    if (pollTimer !== null) clearInterval(pollTimer);
    pollTimer = null;
  }

  // One pass over the current list: claims the due reminders and rings the fresh ones (the pass
  // both pages share), then opens the reminder modal. Never rejects.
  function notifyDue() {
    const session = loads.session();
    return ReminderPass.run(list, { session: () => loads.session(), prompt: (hit) => prompt(hit, session) });
  }

  function prompt(hit, session) {
    if (document.hidden) {
      try {
        quiet(window.api.openMain());
      } catch (e) {
        // The modal opens in the hidden page and is seen when the window is shown next.
      }
      setTimeout(() => {
        if (session === loads.session()) remindModal(hit);
      }, HIDDEN_PROMPT_DELAY_MS);
      return;
    }
    remindModal(hit);
  }

  function remindModal(hit) {
    if ($('rm-overlay')) return;
    const rows = hit
      .map((m) => {
        const id = esc(m.id);
        const title = text(m.title);
        const content = text(m.content);
        const sub = title && content ? '<div class="rm-sub">' + escRow(content) + '</div>' : '';
        const when = text(m.remind) ? '<div class="rm-when">⏰ ' + escRow(m.remind) + '</div>' : '';
        return (
          '<div class="rm-item" data-id="' + id + '">' +
          '<div class="rm-text"><div class="rm-title">' + escRow(ReminderPass.headline(m)) + '</div>' + sub + when + '</div>' +
          '<button class="btn small primary rm-done" type="button" data-id="' + id + '">标记完成</button>' +
          '</div>'
        );
      })
      .join('');
    const overlay = document.createElement('div');
    overlay.id = 'rm-overlay';
    overlay.className = 'rm-overlay';
    overlay.innerHTML =
      '<div class="modal" tabindex="-1">' +
      '<div class="modal-head"><div class="modal-title">⏰ 待办提醒（' + hit.length + '）</div>' +
      '<span id="rm-x" class="modal-x" title="关闭" aria-label="关闭">✕</span></div>' +
      '<div class="modal-body">' + rows + '</div>' +
      '<div class="modal-foot"><span class="spacer"></span>' +
      '<button id="rm-ok" class="btn primary" type="button">全部知道了</button></div>' +
      '</div>';
    document.body.appendChild(overlay);
    tellPrompt(true);
    const close = () => closeModal(overlay);
    overlay.querySelector('#rm-x').addEventListener('click', close);
    overlay.querySelector('#rm-ok').addEventListener('click', close);
    overlay.addEventListener('click', (e) => {
      if (e.target === overlay) close();
    });
    overlay.querySelectorAll('.rm-done').forEach((btn) => {
      btn.addEventListener('click', () => markDoneFromModal(overlay, btn));
    });
    // The modal has no field: the focus goes to the card, so that keys typed for the page below
    // land nowhere and press none of its buttons.
    overlay.querySelector('.modal').focus();
  }

  // The host keeps every window of the app off the open prompt.
  function tellPrompt(open) {
    try {
      quiet(window.api.reminderPrompt(open));
    } catch (e) {
      // Without the host's help the prompt still works where nothing covers it.
    }
  }

  function closeModal(overlay) {
    if (!overlay.isConnected) return;
    overlay.remove();
    tellPrompt(false);
  }

  async function markDoneFromModal(overlay, btn) {
    if (btn.disabled) return;
    const m = findRecord(btn.getAttribute('data-id'));
    if (!m) {
      closeModal(overlay);
      return;
    }
    const session = loads.session();
    btn.disabled = true;
    try {
      await MemoAPI.update(m.id, { ...Rows.todo.stored(m), status: 'done' });
    } catch (e) {
      btn.disabled = false;
      if (session === loads.session()) alert(errText(e));
      return;
    }
    if (session !== loads.session()) return;
    const row = btn.closest('.rm-item');
    if (row) row.remove();
    await load();
    if (!overlay.querySelector('.rm-item')) closeModal(overlay);
  }

  // ------------------------------------------------------------------------------------------
  // The list

  const rows = Rows.list('todo-list', { key: (m) => m.id, html: rowHtml });
  rows.on('click', [
    ['.check', (m) => toggle(m.id)],
    ['.del', (m) => del(m.id)],
    [null, (m) => openEdit(m.id)],
  ]);
  // The notice of a failed load; until a list has been drawn, the loading line gives way to it.
  const loads = LoadFail.loads({ prefix: 'todo', listId: 'todo-list', rows, retry: load });
  // Until a list of the session is drawn the view says that it is loading, from the page's start on.
  const LOADING = '<div class="empty">加载中…</div>';
  rows.loading(LOADING);

  function render() {
    rows.draw(list, '<div class="empty">还没有待办，点右上角新建</div>');
  }

  function rowHtml(m) {
    const id = esc(m.id);
    const done = Rows.todo.done(m);
    const title = text(m.title) ? '<div class="t">' + escRow(m.title) + '</div>' : '';
    const content = text(m.content) ? '<div class="c">' + escRow(m.content) + '</div>' : '';
    const chips = [];
    const remind = Rows.todo.remind(m, 'meta remind', escRow);
    if (remind) chips.push(remind);
    const atts = Rows.records(m.attachments);
    if (atts.length) {
      chips.push('<span class="meta atts">' + atts.map((a) => iconOf(a && a.type)).join('') + ' ' + atts.length + '</span>');
    }
    const foot = chips.length ? '<div class="foot">' + chips.join('') + '</div>' : '';
    return (
      '<div class="item todo-item' + (done ? ' done' : '') + '" data-id="' + id + '" tabindex="0" role="listitem">' +
      Rows.todo.check(m, 'check', 'data-id="' + id + '"', { title: done ? '取消完成' : '标记完成（点此即完成、不再提醒）' }) +
      '<div class="todo-main">' + title + content + foot + '</div>' +
      '<span class="del" data-id="' + id + '" tabindex="0" role="button">删除</span>' +
      '</div>'
    );
  }

  // Runs a request of a list row or the editor unless the one of the same key runs already. A
  // failure is shown unless the user has changed meanwhile. True when the request went through
  // and the user is still the same.
  async function runOnce(key, request) {
    if (busy.has(key)) return false;
    const session = loads.session();
    busy.add(key);
    try {
      await request();
    } catch (e) {
      if (session === loads.session()) alert(errText(e));
      return false;
    } finally {
      busy.delete(key);
    }
    return session === loads.session();
  }

  async function toggle(id) {
    const m = findRecord(id);
    if (!m) return;
    if (await runOnce('toggle:' + String(m.id), () => MemoAPI.update(m.id, Rows.todo.toggled(m)))) load();
  }

  async function del(id) {
    const m = findRecord(id);
    if (!m) return;
    const key = 'del:' + String(m.id);
    if (busy.has(key)) return; // no question while the same delete runs
    if (!confirm('确定删除这条待办吗？')) return;
    if (await runOnce(key, () => MemoAPI.del(m.id))) load();
  }

  // ------------------------------------------------------------------------------------------
  // The editor

  function openNew() {
    edit = { id: 0, title: '', content: '', remind: '', status: 'todo', attachments: [], pending: [] };
    fill();
    showDialog('todo-edit');
  }

  function openEdit(id) {
    const m = findRecord(id);
    if (!m) return;
    edit = {
      id: m.id,
      title: text(m.title),
      content: text(m.content),
      remind: text(m.remind),
      status: m.status || 'todo',
      attachments: Rows.records(m.attachments).map((a) => ({
        id: a.id, type: a.type, name: a.name, url: a.url,
      })),
      pending: [],
    };
    fill();
    showDialog('todo-edit');
  }

  // Closing forgets the editor's answers, its thumbnails and any recording it runs.
  function closeEditor() {
    editGen++;
    discardRecording();
    revokeEditorUrls();
    show('todo-edit', false);
  }

  function revokeEditorUrls() {
    for (const u of editorUrls) URL.revokeObjectURL(u);
    editorUrls = [];
  }

  function fill() {
    const box = $('todo-edit');
    if (!box) return;
    discardRecording();
    revokeEditorUrls();
    const gen = ++editGen;
    const ed = edit;
    const existing = !!ed.id;
    const parts = ed.remind.split(' ');
    const date = parts[0] || '';
    const time = date ? parts[1] || NO_TIME : '';
    box.innerHTML =
      '<div class="modal">' +
      '<div class="modal-head"><div class="modal-title">' + (existing ? '编辑待办' : '新建待办') + '</div>' +
      '<span id="te-back" class="modal-x" title="关闭" aria-label="关闭">✕</span></div>' +
      '<div class="modal-body">' +
      '<input id="te-title" class="ipt" type="text" placeholder="标题" value="' + esc(ed.title) + '">' +
      '<textarea id="te-content" class="ipt" placeholder="内容">' + esc(ed.content) + '</textarea>' +
      '<div class="row te-when">' +
      '<div class="te-slot"><div id="te-date" class="ipt"></div><span class="te-ph">提醒日期</span></div>' +
      '<div class="te-slot te-slot-time"><div id="te-time" class="ipt"></div><span class="te-ph">时间</span></div>' +
      '<button id="te-clear" class="btn small" type="button">清除提醒</button>' +
      '</div>' +
      '<div id="te-when-none" class="te-when-none">未设置提醒：选择日期后，到点会响铃提醒</div>' +
      '<div id="te-when-msg" class="te-when-msg hidden"></div>' +
      '<div class="te-attbar">' +
      '<span class="te-label">附件</span>' +
      '<button id="te-rec" class="btn small" type="button">🎙 录音</button>' +
      '<button id="te-img" class="btn small" type="button">🖼 图片</button>' +
      '<button id="te-file" class="btn small" type="button">📎 文件</button>' +
      '<span id="te-recstatus" class="te-recstatus"></span>' +
      '<input id="te-imgin" class="hidden" type="file" accept="image/*">' +
      '<input id="te-filein" class="hidden" type="file">' +
      '</div>' +
      '<div id="te-pending" class="att-list"></div>' +
      '<div id="te-attach" class="att-list"></div>' +
      '</div>' +
      '<div class="modal-foot">' +
      (existing
        ? '<button id="te-del" class="btn danger" type="button">删除</button>' +
          '<button id="te-done" class="btn" type="button">' + (ed.status === 'done' ? '取消完成' : '标记完成') + '</button>'
        : '') +
      '<span class="spacer"></span>' +
      '<button id="te-cancel" class="btn" type="button">取消</button>' +
      '<button id="te-save" class="btn primary" type="button">保存</button>' +
      '</div>' +
      '</div>';

    $('te-back').addEventListener('click', closeEditor);
    $('te-cancel').addEventListener('click', closeEditor);
    // The time field shows the time a save would store: "00:00" for a date without one, and no
    // time once the date is gone. An empty field is marked, so that the style sheet shows our own
    // placeholder in it instead of its empty parts while it has no focus, and the line below the pair
    // says that no reminder is set while neither field holds anything.
    // A field holding a half-typed entry is left as it is, so that the user can finish it.
    const dateField = WhenFields.date($('te-date'), '提醒日期');
    const timeField = WhenFields.time($('te-time'), '提醒时间');
    dateField.value = date;
    timeField.value = time;
    const markEmpty = () => {
      const blank = (f) => !f.value && !halfTyped(f);
      dateField.classList.toggle('te-empty', blank(dateField));
      timeField.classList.toggle('te-empty', blank(timeField));
      show('te-when-none', blank(dateField) && blank(timeField));
    };
    const whenEdited = () => {
      markEmpty();
      showWhenMessage(gen, false);
    };
    const dateChanged = () => {
      if (!halfTyped(dateField) && !halfTyped(timeField)) {
        timeField.value = dateField.value ? timeField.value || NO_TIME : '';
      }
      whenEdited();
    };
    dateField.addEventListener('input', dateChanged);
    dateField.addEventListener('change', dateChanged);
    timeField.addEventListener('input', whenEdited);
    timeField.addEventListener('change', whenEdited);
    timeField.addEventListener('blur', () => {
      if (dateField.value && !timeField.value && !halfTyped(timeField)) timeField.value = NO_TIME;
      markEmpty();
    });
    dateField.addEventListener('blur', markEmpty);
    markEmpty();
    $('te-clear').addEventListener('click', () => {
      dateField.value = '';
      timeField.value = '';
      whenEdited();
    });
    $('te-save').addEventListener('click', () => save(gen, ed));
    $('te-rec').addEventListener('click', () => toggleRecording(gen, ed));
    $('te-img').addEventListener('click', () => $('te-imgin').click());
    $('te-file').addEventListener('click', () => $('te-filein').click());
    const picked = (input, type) => {
      const f = input.files && input.files[0];
      if (f) {
        ed.pending.push({ file: f, type, name: f.name });
        renderPending(gen, ed);
      }
      input.value = '';
    };
    $('te-imgin').addEventListener('change', (e) => picked(e.target, 'image'));
    $('te-filein').addEventListener('change', (e) => picked(e.target, 'file'));
    if (existing) {
      $('te-del').addEventListener('click', () => delEdit(gen, ed));
      $('te-done').addEventListener('click', () => {
        ed.status = ed.status === 'done' ? 'todo' : 'done';
        $('te-done').textContent = ed.status === 'done' ? '取消完成' : '标记完成';
      });
    }
    renderPending(gen, ed);
    renderAttach(gen, ed);
  }

  function renderPending(gen, ed) {
    if (gen !== editGen) return;
    const box = $('te-pending');
    if (!box) return;
    box.innerHTML = ed.pending
      .map((p, i) =>
        '<div class="att-row pending">' +
        '<span class="att-ic">' + iconOf(p.type) + '</span> <span class="att-name">' + esc(p.name) + '</span>' +
        '<span class="x" data-i="' + i + '" tabindex="0" role="button" aria-label="移除附件">✕</span>' +
        '</div>')
      .join('');
    box.querySelectorAll('.x').forEach((x) => {
      x.addEventListener('click', () => {
        const p = ed.pending[Number(x.getAttribute('data-i'))];
        const at = ed.pending.indexOf(p);
        if (at >= 0) ed.pending.splice(at, 1);
        renderPending(gen, ed);
      });
    });
  }

  function renderAttach(gen, ed) {
    if (gen !== editGen) return;
    const box = $('te-attach');
    if (!box) return;
    box.innerHTML = ed.attachments
      .map((a, i) => {
        const lead = a.type === 'image'
          ? '<img class="att-thumb" data-i="' + i + '" alt="">'
          : '<span class="att-ic">' + iconOf(a.type) + '</span> <span class="att-name">' + escRow(a.name) + '</span>';
        return (
          '<div class="att-row">' + lead +
          '<a class="nm" href="javascript:void(0)" data-i="' + i + '">' + escRow(a.name) + '</a>' +
          '<span class="x" data-i="' + i + '" tabindex="0" role="button" aria-label="移除附件">✕</span>' +
          '</div>'
        );
      })
      .join('');
    const at = (el) => ed.attachments[Number(el.getAttribute('data-i'))];
    box.querySelectorAll('.att-thumb').forEach((img) => {
      const a = at(img);
      loadThumb(gen, a, img);
      img.addEventListener('click', () => previewAttachment(a));
    });
    box.querySelectorAll('.nm').forEach((link) => {
      link.addEventListener('click', (e) => {
        e.preventDefault();
        previewAttachment(at(link));
      });
    });
    box.querySelectorAll('.x').forEach((x) => {
      x.addEventListener('click', () => removeAttachment(gen, ed, at(x)));
    });
  }

  async function removeAttachment(gen, ed, a) {
    if (!a) return;
    if (!(await runOnce('att:' + String(a.id), () => MemoAPI.delAttach(a.id)))) return;
    const i = ed.attachments.indexOf(a);
    if (i >= 0) ed.attachments.splice(i, 1);
    renderAttach(gen, ed);
  }

  async function loadThumb(gen, a, img) {
    try {
      const r = await MemoAPI.download(a.id);
      if (!r || !r.ok || gen !== editGen) return;
      const url = URL.createObjectURL(new Blob([r.buf], { type: text(r.mime) }));
      editorUrls.push(url);
      img.src = url;
    } catch (e) {
      // A thumbnail that cannot be had stays empty.
    }
  }

  async function previewAttachment(a) {
    if (!a) return;
    try {
      const r = await MemoAPI.download(a.id);
      if (!r || !r.ok) {
        alert('下载失败');
        return;
      }
      if (a.type === 'image') {
        const url = URL.createObjectURL(new Blob([r.buf], { type: text(r.mime) }));
        const overlay = document.createElement('div');
        overlay.className = 'img-preview';
        const img = document.createElement('img');
        img.src = url;
        img.alt = text(a.name);
        overlay.appendChild(img);
        overlay.addEventListener('click', () => {
          overlay.remove();
          URL.revokeObjectURL(url);
        });
        document.body.appendChild(overlay);
      } else if (a.type === 'voice') {
        const url = URL.createObjectURL(new Blob([r.buf], { type: text(r.mime) }));
        const audio = new Audio(url);
        const done = () => URL.revokeObjectURL(url);
        audio.addEventListener('ended', done);
        audio.addEventListener('error', done);
        quiet(audio.play());
      } else {
        // The host writes the file and opens it; a file it saved but did not open is named in its message.
        Promise.resolve(MemoAPI.saveAndOpen(r.buf, text(a.name), text(r.mime)))
          .then((res) => {
            if (res && res.ok === false && res.msg) alert(res.msg);
          })
          .catch(() => {});
      }
    } catch (e) {
      alert(errText(e));
    }
  }

  // A date or time field that holds an entry not yet whole (a year without its day, an hour without
  // its minutes); its value is then empty.
  function halfTyped(field) {
    return !!(field && field.validity && field.validity.badInput);
  }

  function showWhenMessage(gen, on) {
    if (gen !== editGen) return;
    const line = $('te-when-msg');
    if (!line) return;
    line.textContent = on ? WHEN_INCOMPLETE : '';
    show('te-when-msg', on);
  }

  // The engine holds at most FIELD_MAX characters in a one-line field and cuts a longer value: a field
  // holding just the start of the stored title that the engine kept stands for the whole title.
  const FIELD_MAX = 524288;
  function fieldTitle(value, ed) {
    return value.length >= FIELD_MAX && ed.title.length > value.length && ed.title.startsWith(value) ? ed.title : value;
  }

  async function save(gen, ed) {
    const btn = $('te-save');
    if (!btn || btn.disabled) return;
    const title = fieldTitle($('te-title').value, ed).trim();
    const content = $('te-content').value.trim();
    const dateField = $('te-date');
    const timeField = $('te-time');
    const date = dateField.value;
    const time = timeField.value;
    if (!title && !content) {
      alert('标题和内容不能都为空');
      return;
    }
    // A reminder time typed halfway, or a time without its date, is not a reminder: nothing is
    // sent until it is finished or cleared.
    if (halfTyped(dateField) || halfTyped(timeField) || (!date && time)) {
      showWhenMessage(gen, true);
      return;
    }
    const remind = date ? date + ' ' + (time || NO_TIME) : '';
    await editorRequest(gen, btn, async () => {
      await dropUnreadable(gen, ed);
      if (!ed.id) {
        const r = await MemoAPI.add({ title, content, remind, status: 'todo' });
        if (!r || r.id === undefined || r.id === null || r.id === '') throw new Error('保存失败：服务未返回待办编号');
        ed.id = r.id;
      } else {
        await MemoAPI.update(ed.id, { title, content, remind, status: ed.status });
      }
      // One upload after another; a file that went through leaves the pending list, so a retry
      // after a failure sends only the rest.
      for (;;) {
        const p = ed.pending[0];
        if (!p) break;
        await MemoAPI.upload(ed.id, p.file, p.type);
        const at = ed.pending.indexOf(p);
        if (at >= 0) ed.pending.splice(at, 1);
        renderPending(gen, ed);
      }
    });
  }

  // Every picked file is read before anything is sent: one that has been moved, deleted or made
  // unreadable since it was picked leaves the list, and the save stops with its name.
  async function dropUnreadable(gen, ed) {
    const gone = [];
    for (const p of ed.pending.slice()) {
      try {
        await p.file.arrayBuffer();
      } catch (e) {
        gone.push(p);
      }
    }
    if (!gone.length) return;
    gone.forEach((p) => ed.pending.splice(ed.pending.indexOf(p), 1));
    renderPending(gen, ed);
    throw new Error('无法读取附件' + gone.map((p) => '「' + p.name + '」').join('') +
      '（文件已被移动、删除或无权读取），已从附件中移除；待办尚未保存，请确认后再点「保存」');
  }

  async function delEdit(gen, ed) {
    const btn = $('te-del');
    if (!btn || btn.disabled) return;
    if (!confirm('确定删除这条待办及所有附件吗？')) return;
    await editorRequest(gen, btn, () => MemoAPI.del(ed.id));
  }

  // Runs a request of the editor with its button held down. A failure is shown; a success closes
  // the editor it came from and reloads the list. Nothing follows once the user has changed.
  async function editorRequest(gen, btn, request) {
    const session = loads.session();
    if (!(await holdWhile(btn, () => session === loads.session(), request))) return;
    if (gen === editGen) closeEditor();
    load();
  }

  // ------------------------------------------------------------------------------------------
  // Voice notes

  function setRecStatus(gen, s) {
    if (gen !== editGen) return;
    const el = $('te-recstatus');
    if (el) el.textContent = s;
  }

  function setRecButton(gen, s) {
    if (gen !== editGen) return;
    const el = $('te-rec');
    if (el) el.textContent = s;
  }

  function releaseStream(stream) {
    if (!stream) return;
    try {
      stream.getTracks().forEach((t) => t.stop());
    } catch (e) {
      // Already released.
    }
  }

  // A voice note is recorded through Web Audio: the microphone's samples are collected by a
  // processing node and written as a speech-rate WAV file (VoiceWav). The web engine's media recorder
  // cannot write the compressed formats a voice note could travel in here, so it is used only where
  // Web Audio is not offered. A recorder: {start(), stop() → a promise of the file (null when nothing
  // was recorded), discard()};
  // `onSound` is called once the microphone delivers, which the engine's capture does only some time
  // after it was granted.
  function makeRecorder(stream, onSound) {
    const Ctx = window.AudioContext || window.webkitAudioContext;
    if (Ctx) {
      const ctx = speechContext(Ctx);
      if (typeof ctx.createScriptProcessor === 'function' && typeof ctx.createMediaStreamSource === 'function') {
        return pcmRecorder(ctx, stream, onSound);
      }
      quiet(ctx.close && ctx.close());
    }
    return mediaRecorder(stream, onSound);
  }

  // A context at speech rate, where the engine runs one; otherwise at its own rate, and the samples
  // are taken down when the file is written.
  function speechContext(Ctx) {
    try {
      return new Ctx({ sampleRate: VoiceWav.RATE });
    } catch (e) {
      return new Ctx();
    }
  }

  function pcmRecorder(ctx, stream, onSound) {
    const parts = [];
    let heard = false;
    const source = ctx.createMediaStreamSource(stream);
    const node = ctx.createScriptProcessor(4096, 1, 1);
    const mute = ctx.createGain(); // the graph runs only toward the output: nothing is heard
    mute.gain.value = 0;
    const end = () => {
      node.onaudioprocess = null;
      try {
        source.disconnect();
        node.disconnect();
        mute.disconnect();
      } catch (e) {
        // Disconnected already.
      }
      try {
        quiet(ctx.close());
      } catch (e) {
        // Closed already.
      }
    };
    return {
      start() {
        node.onaudioprocess = (ev) => {
          let block = ev.inputBuffer.getChannelData(0);
          if (!heard) {
            const from = VoiceWav.soundStart(block);
            if (from < 0) return; // the capture has not started yet
            block = block.subarray(from);
            heard = true;
            onSound();
          }
          parts.push(new Float32Array(block));
        };
        source.connect(node);
        node.connect(mute);
        mute.connect(ctx.destination);
        if (ctx.state === 'suspended') quiet(ctx.resume());
      },
      stop() {
        end();
        if (!heard) return Promise.resolve(null); // stopped before the microphone delivered anything
        return Promise.resolve(new File([VoiceWav.encode(parts, ctx.sampleRate)], '语音.wav', { type: 'audio/wav' }));
      },
      discard: end,
    };
  }

  function mediaRecorder(stream, onSound) {
    const rec = new MediaRecorder(stream);
    const chunks = [];
    let done = null;
    const stopped = new Promise((resolve) => (done = resolve));
    rec.ondataavailable = (ev) => {
      if (ev.data && ev.data.size > 0) chunks.push(ev.data);
    };
    rec.onstop = () => done(chunks.length ? new File(chunks, '语音.webm', { type: 'audio/webm' }) : null);
    return {
      start() {
        rec.start();
        onSound();
      },
      stop() {
        if (rec.state !== 'inactive') rec.stop();
        return stopped;
      },
      discard() {
        rec.onstop = null;
        if (rec.state !== 'inactive') rec.stop();
      },
    };
  }

  async function toggleRecording(gen, ed) {
    if (recording) {
      stopRecording(gen, ed);
      return;
    }
    if (recStarting) return;
    recStarting = true;
    let stream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    } catch (e) {
      recStarting = false;
      setRecStatus(gen, '无法录音：' + errText(e));
      return;
    }
    recStarting = false;
    if (gen !== editGen) {
      releaseStream(stream); // the editor was closed or replaced meanwhile
      return;
    }
    let rec;
    let heard = false;
    const onSound = () => {
      heard = true;
      if (activeRec === rec) setRecStatus(gen, '录音中…再次点击停止');
    };
    try {
      rec = makeRecorder(stream, onSound);
      rec.start();
    } catch (e) {
      if (rec) quietly(() => rec.discard());
      releaseStream(stream);
      setRecStatus(gen, '无法录音：' + errText(e));
      return;
    }
    activeRec = rec;
    recStream = stream;
    recording = true;
    setRecButton(gen, '⏹ 停止');
    setRecStatus(gen, heard ? '录音中…再次点击停止' : '正在打开麦克风…');
  }

  function quietly(fn) {
    try {
      fn();
    } catch (e) {
      // Ended already.
    }
  }

  async function stopRecording(gen, ed) {
    const rec = activeRec;
    const stream = recStream;
    activeRec = null;
    recStream = null;
    recording = false;
    setRecButton(gen, '🎙 录音');
    if (!rec) return;
    let file = null;
    try {
      file = await rec.stop();
      if (!file) setRecStatus(gen, '没有录到声音');
    } catch (e) {
      setRecStatus(gen, '无法录音：' + errText(e));
    }
    releaseStream(stream);
    if (!file || gen !== editGen) return;
    ed.pending.push({ file, type: 'voice', name: file.name });
    renderPending(gen, ed);
    setRecStatus(gen, '');
  }

  // Ends a recording without keeping it: its editor has gone, and so does the microphone.
  function discardRecording() {
    recStarting = false;
    const rec = activeRec;
    activeRec = null;
    recording = false;
    if (rec) quietly(() => rec.discard());
    releaseStream(recStream);
    recStream = null;
  }

  // ------------------------------------------------------------------------------------------

  // A change of user: nothing of the previous user's to-dos, editor, reminders or answers stays.
  function reset() {
    loads.reset();
    stopPoll();
    list = [];
    edit = null;
    busy.clear();
    closeEditor();
    const box = $('todo-edit');
    if (box) box.innerHTML = '';
    rows.clear();
    const modal = $('rm-overlay');
    if (modal) closeModal(modal);
    document.querySelectorAll('.img-preview').forEach((el) => el.remove());
  }

  const addBtn = $('todo-add');
  if (addBtn) addBtn.addEventListener('click', openNew);
  const widgetBtn = $('todo-widget');
  if (widgetBtn) {
    widgetBtn.addEventListener('click', () => {
      try {
        Promise.resolve(window.api.toggleWidget()).catch((e) => console.error('toggleWidget', e));
      } catch (e) {
        console.error('toggleWidget', e);
      }
    });
  }

  onReturn(reloadOnReturn);

  window.ModTodo = { load, reset, loadFailed };
})();
