// Feedback tickets: the user's tickets, each opened as a conversation with the operators (with the
// images either side attached), replies, and the form of a new ticket.
(function () {
  'use strict';

  const API = window.MemoAPI;

  // State label classes; any other state gets the closed look.
  const SCL = { 待处理: 's-pending', 处理中: 's-doing', 已解决: 's-done', 已关闭: 's-closed' };

  let list = [];

  // Generations: an answer whose generation has moved on is dropped.
  let detailGen = 0; // every opening or closing of a conversation
  let editGen = 0; // every opening of the new-ticket form

  const text = (v) => (v === undefined || v === null ? '' : String(v));
  const errText = (e) => (typeof e === 'string' ? e : text(e && e.message));

  // ------------------------------------------------------------------------------------------
  // List

  const rows = Rows.list('fb-list', { key: (t) => (t || {}).id, html: rowHtml, deps: (t, i) => i });
  // A failed load draws the list again over its loading line.
  const loads = LoadFail.loads({ prefix: 'fb', listId: 'fb-list', rows, retry: load, redraw: render });
  rows.on('click', [[null, (t) => openDetail((t || {}).id)]]);

  function render() {
    rows.draw(list, '<div class="empty">还没有反馈</div>');
  }

  function rowHtml(t, i) {
    t = t || {};
    const cls = Object.prototype.hasOwnProperty.call(SCL, t['状态']) ? SCL[t['状态']] : 's-closed';
    return (
      '<div class="item" data-i="' + i + '" tabindex="0" role="listitem">' +
      '<div class="t">' + escRow(t['标题'] || '') + '</div>' +
      '<div class="foot">' +
      '<span class="st ' + cls + '">' + escRow(t['状态']) + '</span>' +
      '<span class="meta">' + (t['类型'] === 'BUG' ? '问题反馈' : '功能建议') + '</span>' +
      '<span class="meta">' + esc(fmt(t['更新时间'] || t['创建时间'])) + '</span>' +
      '<span class="meta">消息 ' + esc(t['消息数'] || 0) + '</span>' +
      '</div></div>'
    );
  }

  async function load() {
    const answer = loads.start();
    rows.loading('<div class="empty">加载中…</div>');
    try {
      const d = await API.feedbackList();
      if (!answer.latest()) return;
      list = Rows.records(d && d.list);
      loads.drawn(answer);
      render();
    } catch (e) {
      if (!answer.latest()) return;
      loads.failed(errText(e));
    }
  }

  // ------------------------------------------------------------------------------------------
  // Conversation

  function closeDetail() {
    detailGen++;
    show('fb-detail', false);
  }

  function bubble(m) {
    m = m || {};
    const mine = m.side === 'user' || m['发送方'] === 'user';
    const el = document.createElement('div');
    el.className = 'msg ' + (mine ? 'me' : 'them');
    el.innerHTML =
      '<div class="who">' + escRow(m['发送人'] || '') + ' · ' + esc(fmt(m['时间'])) + '</div>' +
      '<div class="msg-text">' + escWrapped(m['内容'] || '') + '</div>';
    for (const a of Rows.records(m.attachments)) {
      if (a.type !== 'image') continue;
      const img = document.createElement('img');
      img.className = 'fb-img';
      img.alt = '';
      img.src = API.feedbackAttachUrl(a.id);
      el.appendChild(img);
    }
    return el;
  }

  async function openDetail(id) {
    const gen = ++detailGen;
    const ov = $('fb-detail');
    ov.innerHTML =
      '<div class="modal wide"><div class="modal-head"><div class="modal-title">对话</div>' +
      '<span id="bd-back" class="modal-x" title="关闭" aria-label="关闭">✕</span></div>' +
      '<div id="bd-msgs" class="modal-body"><div class="empty">加载中…</div></div>' +
      '<div class="modal-foot"><input id="bd-reply" class="ipt" type="text" placeholder="回复内容">' +
      '<button id="bd-send" class="btn small primary" type="button">发送</button></div></div>';
    $('bd-back').addEventListener('click', closeDetail);
    const box = $('bd-msgs');
    const send = $('bd-send');
    let loaded = false;
    try {
      const d = await API.feedbackDetail(id);
      if (gen !== detailGen) return;
      box.innerHTML = '';
      const msgs = Rows.records(d && d.messages);
      msgs.forEach((m) => box.appendChild(bubble(m)));
      send.onclick = () => reply(id, gen);
      loaded = true;
    } catch (e) {
      if (gen !== detailGen) return;
      box.innerHTML = '<div class="empty">加载失败</div>';
    }
    show('fb-detail', true);
    if (loaded) toNewest(box, gen);
  }

  // Scrolls the conversation to its newest message. Only a shown overlay has a height to scroll in, so
  // this runs once it is shown, and again as each image arrives and makes the messages taller, until
  // the user scrolls the conversation themselves.
  function toNewest(box, gen) {
    box.scrollTop = box.scrollHeight;
    let userScrolled = false;
    for (const type of ['wheel', 'pointerdown', 'keydown', 'touchstart']) {
      box.addEventListener(type, () => { userScrolled = true; }, { passive: true });
    }
    for (const img of box.querySelectorAll('img')) {
      if (img.complete) continue;
      img.addEventListener('load', () => {
        if (gen === detailGen && !userScrolled) box.scrollTop = box.scrollHeight;
      });
    }
  }

  async function reply(id, gen) {
    const field = $('bd-reply');
    const send = $('bd-send');
    const content = field.value.trim();
    if (!content || send.disabled) return;
    send.disabled = true;
    try {
      await API.feedbackReply(id, content);
      if (gen !== detailGen) return;
      field.value = '';
      openDetail(id);
    } catch (e) {
      if (gen === detailGen) alert(errText(e));
    } finally {
      send.disabled = false;
    }
  }

  // ------------------------------------------------------------------------------------------
  // New ticket

  function openNew() {
    const gen = ++editGen;
    const ov = $('fb-edit');
    ov.innerHTML =
      '<div class="modal"><div class="modal-head"><div class="modal-title">新建反馈</div>' +
      '<span id="fe-back" class="modal-x" title="关闭" aria-label="关闭">✕</span></div>' +
      '<div class="modal-body">' +
      '<div class="row"><select id="fe-type" class="ipt" aria-label="反馈类型">' +
      '<option value="BUG" selected>问题反馈</option><option value="需求">功能建议</option></select>' +
      '<input id="fe-title" class="ipt" type="text" placeholder="标题"></div>' +
      '<textarea id="fe-content" class="ipt" placeholder="详细描述"></textarea></div>' +
      '<div class="modal-foot"><span class="spacer"></span>' +
      '<button id="fe-cancel" class="btn small" type="button">取消</button>' +
      '<button id="fe-save" class="btn small primary" type="button">提交</button></div></div>';
    const close = () => show('fb-edit', false);
    $('fe-back').addEventListener('click', close);
    $('fe-cancel').addEventListener('click', close);
    const save = $('fe-save');
    save.addEventListener('click', async () => {
      if (save.disabled) return;
      const type = $('fe-type').value;
      const title = $('fe-title').value.trim();
      const content = $('fe-content').value.trim();
      if (!content) {
        alert('请填写内容');
        return;
      }
      if (await holdWhile(save, () => gen === editGen, () => API.feedbackNew({ type, title, content }), errText)) {
        close();
        load();
      }
    });
    showDialog('fb-edit');
  }

  // A change of session: nothing of the previous user stays, and their late answers are dropped.
  function reset() {
    loads.reset();
    detailGen++;
    editGen++;
    list = [];
    rows.clear();
    for (const id of ['fb-detail', 'fb-edit']) {
      show(id, false);
      $(id).innerHTML = '';
    }
  }

  $('fb-add').addEventListener('click', openNew);

  window.ModFeedback = { load, reset };
})();
