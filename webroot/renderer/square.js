// Note square: the public notes of every user (optionally of one author) and the user's favourite
// notes, with a read-only detail that adds a note to the favourites or removes it.
(function () {
  'use strict';

  const MemoAPI = window.MemoAPI;

  const FILTER_WAIT_MS = 400;
  const EMPTY_TEXT = {
    mine: '还没有收藏的笔记。去广场里看到喜欢的，点「收藏」即可。',
    square: '还没有公开笔记。去「笔记」页把某条笔记设为「公开到广场」就能在这里出现。',
  };

  let tab = 'square'; // "square" or "mine"
  let list = [];
  let author = '';
  let bound = false;
  let filterTimer = null;
  // Generations: an answer whose generation has moved on is dropped.
  let detailGen = 0; // every opening or closing of the detail, and every reset
  const toggling = new Set(); // note ids whose favourite request runs

  function dateOf(s) {
    return s === undefined || s === null ? '' : String(s).slice(0, 10);
  }

  function bind() {
    bound = true;
    document.querySelectorAll('[data-sqtab]').forEach((btn) => {
      btn.addEventListener('click', () => {
        tab = btn.getAttribute('data-sqtab');
        document.querySelectorAll('[data-sqtab]').forEach((b) => b.classList.toggle('active', b === btn));
        loadTab();
      });
    });
    const input = $('sq-author');
    if (input) {
      input.addEventListener('input', () => {
        clearTimeout(filterTimer);
        filterTimer = setTimeout(() => {
          filterTimer = null;
          author = input.value.trim();
          if (tab === 'square') loadTab();
        }, FILTER_WAIT_MS);
      });
    }
  }

  function load() {
    if (!bound) bind();
    return loadTab();
  }

  async function loadTab() {
    const answer = loads.start();
    let d;
    try {
      d = tab === 'mine' ? await MemoAPI.noteFavList() : await MemoAPI.notePublic(author);
    } catch (e) {
      if (!answer.latest()) return;
      if (isExpired(e)) {
        endExpiredLogin();
        return;
      }
      // The rows of the tab stay; those of the other tab go.
      loads.failed(errText(e), tab);
      return;
    }
    if (!answer.latest()) return;
    list = Rows.records(d && d.list);
    loads.drawn(answer, tab);
    render();
  }

  let shownTab = tab; // the tab whose rows are drawn
  const rows = Rows.list('sq-list', { key: (n) => n.id, html: rowHtml, deps: () => shownTab });
  const loads = LoadFail.loads({ prefix: 'sq', listId: 'sq-list', rows, retry: loadTab });
  rows.on('click', [
    ['.sq-fav', (n) => {
      toggleFavourite(String(n.id)).then((done) => done && loadTab());
    }],
    [null, (n) => openDetail(String(n.id))],
  ]);

  function render() {
    shownTab = tab;
    rows.draw(list, '<div class="empty">' + EMPTY_TEXT[tab === 'mine' ? 'mine' : 'square'] + '</div>');
  }

  function rowHtml(n) {
    const action = shownTab === 'mine' ? '取消收藏' : '收藏';
    const id = esc(n.id);
    return (
      '<div class="item" data-id="' + id + '" tabindex="0" role="listitem">' +
      '<div class="t">' + escRow(n.title) + '</div>' +
      '<div class="c">' + escRow(n.summary) + '</div>' +
      '<div class="foot"><span class="meta">@' + escRow(n.author) + '</span>' +
      '<span class="meta">' + esc(dateOf(n.updatedAt)) + '</span>' +
      '<span class="sq-fav" data-id="' + id + '" tabindex="0" role="button">' + action + '</span></div>' +
      '</div>'
    );
  }

  // Toggles the note's favourite: on a note that is a favourite already, also from "收藏", this
  // removes it. True on success.
  async function toggleFavourite(id) {
    const key = String(id);
    if (toggling.has(key)) return false;
    toggling.add(key);
    const session = loads.session();
    try {
      await MemoAPI.noteFavToggle(id);
      return session === loads.session();
    } catch (e) {
      if (session === loads.session()) alert(errText(e));
      return false;
    } finally {
      toggling.delete(key);
    }
  }

  async function openDetail(id) {
    const gen = ++detailGen;
    let d;
    try {
      d = await MemoAPI.noteDetail(id);
    } catch (e) {
      if (gen === detailGen) alert((e && e.message) || '打开失败');
      return;
    }
    if (gen !== detailGen) return;
    if (!d || d.ok !== true) {
      alert((d && d.msg) || '打开失败');
      return;
    }
    const item = d.item;
    if (!item) {
      alert('打开失败');
      return;
    }
    let faved = false;
    try {
      const c = await MemoAPI.noteFavCheck(id);
      faved = !!(c && c.faved === true);
    } catch (e) {
      faved = false;
    }
    if (gen !== detailGen) return;
    buildDetail(gen, id, item, faved);
  }

  function closeDetail() {
    detailGen++;
    show('sq-detail', false);
  }

  function buildDetail(gen, id, item, faved) {
    const box = $('sq-detail');
    if (!box) return;
    box.innerHTML =
      '<div class="modal">' +
      '<div class="modal-head"><div class="modal-title">笔记详情</div>' +
      '<span id="sq-x" class="modal-x" title="关闭" aria-label="关闭">✕</span></div>' +
      '<div class="modal-body">' +
      '<div class="detail-h">' + (item['标题'] ? esc(item['标题']) : '（无标题）') + '</div>' +
      '<div class="detail-meta">作者：' + esc(item['用户名']) + ' ｜ 更新：' + esc(dateOf(item['更新时间'])) + '</div>' +
      '<div class="detail-body">' + escWrapped(item['内容']) + '</div>' +
      '</div>' +
      '<div class="modal-foot">' +
      '<button id="sq-fav2" class="btn primary" type="button">' + (faved ? '取消收藏' : '收藏') + '</button>' +
      '<span class="spacer"></span>' +
      '<button id="sq-close" class="btn" type="button">关闭</button>' +
      '</div>' +
      '</div>';
    $('sq-x').addEventListener('click', closeDetail);
    $('sq-close').addEventListener('click', closeDetail);
    const favBtn = $('sq-fav2');
    favBtn.addEventListener('click', async () => {
      favBtn.disabled = true;
      const done = await toggleFavourite(id);
      favBtn.disabled = false;
      if (!done || gen !== detailGen) return;
      closeDetail();
      loadTab();
    });
    show('sq-detail', true);
  }

  // A change of user: the previous user's list, detail, filter text and answers are dropped.
  function reset() {
    loads.reset();
    detailGen++;
    list = [];
    author = '';
    clearTimeout(filterTimer);
    filterTimer = null;
    toggling.clear();
    const input = $('sq-author');
    if (input) input.value = '';
    show('sq-detail', false);
    const detail = $('sq-detail');
    if (detail) detail.innerHTML = '';
    rows.clear();
  }

  window.ModSquare = { load, reset };
})();
