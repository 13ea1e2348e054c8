// Notes view: the user's study notes, listed as cards and edited in a modal editor. A note made
// public ("all") also shows in the note square.
(function () {
  'use strict';

  const MemoAPI = window.MemoAPI;

  const PREVIEW_CHARS = 80;

  let list = []; // view records, in the service's order
  let editor = null; // the note being edited: {id (0 = new), title, content, lawId, articleNo, visibility}
  // Generations: an answer whose generation has moved on is dropped.
  let editGen = 0; // every opening of the editor and every reset
  const deleting = new Set(); // ids whose delete request runs

  function viewRecord(n) {
    return {
      id: n.id,
      title: n['标题'] || '',
      content: n['内容'] || '',
      updatedAt: n['更新时间'] || '',
      lawId: n['关联法规id'] || 0,
      articleNo: n['关联条号'] || 0,
      visibility: n['可见性'] || 'private',
    };
  }

  // The first characters of a text, never cutting a character in two.
  function cut(s, n) {
    return Array.from(s).slice(0, n).join('');
  }

  // A field read as a whole number; 0 when it is empty or not a number.
  function wholeNumber(v) {
    const n = parseInt(String(v).trim(), 10);
    return Number.isFinite(n) ? n : 0;
  }

  async function load() {
    const answer = loads.start();
    let d;
    try {
      d = await MemoAPI.noteList();
    } catch (e) {
      if (!answer.latest()) return;
      if (isExpired(e)) {
        endExpiredLogin();
        return;
      }
      loads.failed(errText(e));
      return;
    }
    if (!answer.latest()) return;
    list = Rows.records(d && d.list).map(viewRecord);
    loads.drawn(answer);
    render();
  }

  const rows = Rows.list('note-list', { key: (n) => n.id, html: rowHtml });
  const loads = LoadFail.loads({ prefix: 'note', listId: 'note-list', rows, retry: load });
  rows.on('click', [
    ['.del', (n) => removeNote(n.id, null)],
    [null, (n) => openExisting(n.id)],
  ]);

  function render() {
    rows.draw(list, '<div class="empty">还没有笔记，点右上角新建</div>');
  }

  function rowHtml(n) {
    const id = esc(n.id);
    const title = n.title ? '<div class="t">' + escRow(n.title) + '</div>' : '';
    const preview = n.content ? esc(cut(n.content, PREVIEW_CHARS)) : '（无内容）';
    const law = n.lawId ? '<span class="meta">关联法规 #' + esc(n.lawId) + '</span>' : '';
    return (
      '<div class="item" data-id="' + id + '" tabindex="0" role="listitem">' +
      title +
      '<div class="c">' + preview + '</div>' +
      '<div class="foot"><span class="meta">' + esc(fmt(n.updatedAt)) + '</span>' + law +
      '<span class="del" data-id="' + id + '" tabindex="0" role="button">删除</span></div>' +
      '</div>'
    );
  }

  function openNew() {
    editor = { id: 0, title: '', content: '', lawId: '', articleNo: '', visibility: 'private' };
    buildEditor();
  }

  function openExisting(id) {
    const n = list.find((x) => String(x.id) === String(id));
    if (!n) return;
    editor = {
      id: n.id,
      title: n.title,
      content: n.content,
      lawId: n.lawId ? String(n.lawId) : '',
      articleNo: n.articleNo ? String(n.articleNo) : '',
      visibility: n.visibility,
    };
    buildEditor();
  }

  function closeEditor() {
    editGen++;
    show('note-edit', false);
  }

  function buildEditor() {
    const box = $('note-edit');
    if (!box) return;
    const gen = ++editGen;
    const ed = editor;
    const existing = !!ed.id;
    box.innerHTML =
      '<div class="modal">' +
      '<div class="modal-head"><div class="modal-title">' + (existing ? '编辑笔记' : '新建笔记') + '</div>' +
      '<span id="ne-back" class="modal-x" title="关闭" aria-label="关闭">✕</span></div>' +
      '<div class="modal-body">' +
      '<input id="ne-title" class="ipt" type="text" placeholder="标题" value="' + esc(ed.title) + '">' +
      '<textarea id="ne-content" class="ipt" placeholder="内容">' + esc(ed.content) + '</textarea>' +
      '<div class="row">' +
      '<input id="ne-law" class="ipt" type="number" placeholder="关联法规ID（可选）" value="' + esc(ed.lawId) + '">' +
      '<input id="ne-article" class="ipt" type="number" placeholder="关联条号（可选）" value="' + esc(ed.articleNo) + '">' +
      '</div>' +
      '<label class="chk"><input id="ne-public" type="checkbox"' + (ed.visibility === 'all' ? ' checked' : '') + '>' +
      '公开到广场（所有人可见，请勿含涉密内容）</label>' +
      '</div>' +
      '<div class="modal-foot">' +
      (existing ? '<button id="ne-del" class="btn danger" type="button">删除</button><span class="spacer"></span>' : '') +
      '<button id="ne-cancel" class="btn" type="button">取消</button>' +
      '<button id="ne-save" class="btn primary" type="button">保存</button>' +
      '</div>' +
      '</div>';
    $('ne-back').addEventListener('click', closeEditor);
    $('ne-cancel').addEventListener('click', closeEditor);
    $('ne-save').addEventListener('click', () => save(gen, ed));
    if (existing) $('ne-del').addEventListener('click', () => removeNote(ed.id, gen));
    showDialog('note-edit');
  }

  // The request body of a create or an update, from the editor's fields.
  function bodyFromFields() {
    const body = {
      title: $('ne-title').value.trim(),
      content: $('ne-content').value.trim(),
      visibility: $('ne-public').checked ? 'all' : 'private',
      share: '',
    };
    const lawId = wholeNumber($('ne-law').value);
    const articleNo = wholeNumber($('ne-article').value);
    if (lawId) body.law_id = lawId;
    if (articleNo) body.article_no = articleNo;
    return body;
  }

  async function save(gen, ed) {
    const btn = $('ne-save');
    if (btn.disabled) return;
    const body = bodyFromFields();
    if (!body.title && !body.content) {
      alert('标题和内容不能都为空');
      return;
    }
    await request(gen, btn, () => (ed.id ? MemoAPI.noteUpdate(ed.id, body) : MemoAPI.noteAdd(body)));
  }

  // Deletes a note after asking; from the editor (gen set) the editor closes on success.
  async function removeNote(id, gen) {
    const key = String(id);
    if (deleting.has(key)) return;
    if (!confirm('确定删除这条笔记吗？')) return;
    deleting.add(key);
    try {
      await request(gen, gen === null ? null : $('ne-del'), () => MemoAPI.noteDel(id));
    } finally {
      deleting.delete(key);
    }
  }

  // Runs a request with its button (if any) held down. A failure is shown; a success closes the
  // editor it came from (gen; null for none) and reloads the list. Nothing follows once the user
  // has changed.
  async function request(gen, btn, send) {
    const session = loads.session();
    if (btn) btn.disabled = true;
    try {
      await send();
    } catch (e) {
      if (session === loads.session()) alert(errText(e));
      return;
    } finally {
      if (btn) btn.disabled = false;
    }
    if (session !== loads.session()) return;
    if (gen !== null && gen === editGen) closeEditor();
    load();
  }

  // A change of user: nothing of the previous user's notes, editor or answers stays.
  function reset() {
    loads.reset();
    list = [];
    editor = null;
    deleting.clear();
    closeEditor();
    const box = $('note-edit');
    if (box) box.innerHTML = '';
    rows.clear();
  }

  const addBtn = $('note-add');
  if (addBtn) addBtn.addEventListener('click', openNew);

  window.ModNote = { load, reset };
})();
