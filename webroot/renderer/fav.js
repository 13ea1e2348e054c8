// Favourites view: the user's favourite laws, a read-only law detail, and removal of a favourite.
(function () {
  'use strict';

  const MemoAPI = window.MemoAPI;

  let list = []; // the favourites of the last load, in the service's order
  // Generations: an answer whose generation has moved on is dropped.
  let detailGen = 0; // every opening or closing of the detail, and every reset
  const removing = new Set(); // law ids whose removal runs

  async function load() {
    const answer = loads.start();
    rows.loading('<div class="empty">加载中…</div>');
    let d;
    try {
      d = await MemoAPI.favList();
    } catch (e) {
      if (!answer.latest()) return;
      loads.failed(errText(e));
      return;
    }
    if (!answer.latest()) return;
    list = Rows.records(d && d.list);
    loads.drawn(answer);
    render();
  }

  const rows = Rows.list('fav-list', { key: (f) => f.id, html: rowHtml, deps: (f, i) => i });
  // A failed load draws the list again over its loading line.
  const loads = LoadFail.loads({ prefix: 'fav', listId: 'fav-list', rows, retry: load, redraw: render });
  rows.on('click', [
    ['.del', (fav) => removeFav(fav)],
    [null, (fav) => openDetail(fav)],
  ]);

  function render() {
    rows.draw(list, '<div class="empty">还没有收藏</div>');
  }

  function rowHtml(f, i) {
    const chips =
      '<span class="meta">' + escRow(f.cat) + '</span>' +
      (f.source ? '<span class="meta">' + escRow(f.source) + '</span>' : '') +
      '<span class="meta">' + esc(fmt(f.createdAt)) + '</span>' +
      (f.missing === true ? '<span class="meta fav-missing">原法规已删除</span>' : '');
    return (
      '<div class="item" data-i="' + i + '" data-id="' + esc(f.id) + '" tabindex="0" role="listitem">' +
      '<div class="t">' + (f.title ? escRow(f.title) : '（原法规已删除）') + '</div>' +
      '<div class="foot">' + chips + '<span class="del" tabindex="0" role="button">取消收藏</span></div>' +
      '</div>'
    );
  }

  async function openDetail(fav) {
    if (fav.missing === true) {
      alert('原法规已被删除');
      return;
    }
    const box = $('fav-detail');
    if (!box) return;
    const gen = ++detailGen;
    box.innerHTML =
      '<div class="modal wide">' +
      '<div class="modal-head"><div class="modal-title">法规详情</div>' +
      '<span id="fd-back" class="modal-x" title="关闭" aria-label="关闭">✕</span></div>' +
      '<div id="fd-body" class="modal-body"><div class="empty">加载中…</div></div>' +
      '</div>';
    $('fd-back').addEventListener('click', closeDetail);
    const body = $('fd-body');
    let html;
    try {
      const d = await MemoAPI.lawDetail(fav.id);
      const it = (d && d.item) || {};
      html =
        '<div class="detail-h">' + esc(it['标题']) + '</div>' +
        '<div class="detail-meta">' +
        '<div>类别：' + esc(it['类别']) + '</div>' +
        '<div>来源：' + esc(it['来源']) + '</div>' +
        '<div>添加者：' + esc(it['添加者']) + '</div>' +
        '<div>更新：' + esc(fmt(it['更新时间'])) + '</div>' +
        '</div>' +
        '<div class="detail-body">' + escWrapped(it['正文']) + '</div>';
    } catch (e) {
      html = '<div class="empty">加载失败</div>';
    }
    if (gen !== detailGen) return;
    body.innerHTML = html;
    show('fav-detail', true);
  }

  function closeDetail() {
    detailGen++;
    show('fav-detail', false);
  }

  async function removeFav(fav) {
    const key = String(fav.id);
    if (removing.has(key)) return;
    if (!confirm('取消收藏该法规？')) return;
    const session = loads.session();
    removing.add(key);
    try {
      await MemoAPI.favToggle(fav.id);
    } catch (e) {
      if (session === loads.session()) alert(errText(e));
      return;
    } finally {
      removing.delete(key);
    }
    if (session === loads.session()) load();
  }

  // A change of user: the previous user's favourites, detail and answers are dropped.
  function reset() {
    loads.reset();
    list = [];
    removing.clear();
    closeDetail();
    const detail = $('fav-detail');
    if (detail) detail.innerHTML = '';
    rows.clear();
  }

  window.ModFav = { load, reset };
})();
