// Laws and cases: the library in three segments ("法规", "案例", "我的") narrowed by a category and a
// keyword, the detail overlay of a law (with the cases citing it and the favourite button) or of a
// case (with the laws it cites), both linked each way, and the editor of a new law or case.
(function () {
  'use strict';

  const API = window.MemoAPI;
  const ALL_CATS = '全部分类';

  const S = {
    lawTab: 'law', // "law", "case" or "mine"
    cat: '', // chosen category id as text; '' for all
    keyword: '',
    cats: [],
    totalLaws: 0,
    catsDone: false, // the categories have arrived or are being fetched
  };

  // Generations: an answer whose generation has moved on is dropped.
  let detailGen = 0; // every opening or closing of the detail
  let editGen = 0; // every opening of the editor
  let searchTimer = null;

  const text = (v) => (v === undefined || v === null ? '' : String(v));
  const errText = (e) => (typeof e === 'string' ? e : text(e && e.message));
  const nonZero = (v) => v !== undefined && v !== null && v !== '' && Number(v) !== 0;

  // ------------------------------------------------------------------------------------------
  // Categories

  function catName(id) {
    const c = S.cats.find((x) => x && text(x.id) === id);
    return c ? text(c['名称']) : '';
  }

  function refreshLabel() {
    $('law-cat-label').textContent = (S.cat && catName(S.cat)) || ALL_CATS;
  }

  function closeMenu() {
    show('law-cat-menu', false);
  }

  function buildMenu() {
    const menu = $('law-cat-menu');
    const entries = [{ id: '', name: ALL_CATS, n: S.totalLaws }].concat(
      S.cats.map((c) => ({ id: text(c && c.id), name: text(c && c['名称']), n: (c && c['法规数']) || 0 })),
    );
    menu.innerHTML = entries
      .map(
        (e, i) =>
          '<div class="dd-item' + (e.id === S.cat ? ' active' : '') + '" data-i="' + i + '" tabindex="0" role="button">' +
          '<span>' + esc(e.name) + '</span><span class="dd-n">' + esc(e.n) + '</span></div>',
      )
      .join('');
    menu.querySelectorAll('.dd-item').forEach((el) => {
      el.addEventListener('click', () => {
        S.cat = entries[Number(el.getAttribute('data-i'))].id;
        refreshLabel();
        closeMenu();
        load();
      });
    });
  }

  async function fetchCats() {
    if (S.catsDone) return;
    S.catsDone = true;
    try {
      const d = await API.caseTypeList();
      if (!d || d.ok !== true) {
        S.catsDone = false;
        return;
      }
      S.cats = Array.isArray(d.cats) ? d.cats : [];
      S.totalLaws = d.total_laws || 0;
      buildMenu();
      refreshLabel();
    } catch (e) {
      S.catsDone = false;
    }
  }

  // ------------------------------------------------------------------------------------------
  // List

  function lawRows(d, mine) {
    const list = Rows.records(d && d.list);
    return list.map((x) => ({
      kind: 'law',
      id: x.id,
      title: text(x['标题']),
      cat: text(x['类别']),
      src: text(x['来源']),
      owner: mine ? '' : text(x['添加者']),
      updated: text(x['更新时间']),
    }));
  }

  function caseRows(d) {
    const list = Rows.records(d && d.list);
    return list.map((x) => ({
      kind: 'case',
      id: x.id,
      title: text(x['标题']),
      cat: text(x['类别']),
      src: '',
      owner: text(x['用户名']),
      updated: text(x['更新时间']),
    }));
  }

  let shownRows = []; // the rows of the query whose answer the list shows
  const drawn = Rows.list('law-list', { key: (r) => r.kind + ':' + r.id, html: rowHtml, deps: (r, i) => i });
  drawn.on('click', [[null, (r) => openDetail(r.kind, r.id)]]);
  // A failed load of the query shown draws its rows again over its loading line.
  const loads = LoadFail.loads({ prefix: 'law', listId: 'law-list', rows: drawn, retry: load, redraw: () => render(shownRows) });

  function chip(v) {
    return '<span class="meta">' + escRow(v) + '</span>';
  }

  function rowHtml(r, i) {
    return (
      '<div class="item" data-i="' + i + '" tabindex="0" role="listitem">' +
      '<div class="t">' + (r.kind === 'case' ? '【案例】' : '【法规】') + escRow(r.title || '（无标题）') + '</div>' +
      '<div class="foot">' + chip(r.cat) + (r.src ? chip(r.src) : '') + (r.owner ? chip(r.owner) : '') +
      chip(fmt(r.updated)) + '</div></div>'
    );
  }

  function render(rows) {
    const name = S.cat ? catName(S.cat) : '';
    $('law-count').textContent = '共 ' + rows.length + ' 条' + (name ? '（' + name + '）' : '');
    drawn.draw(rows, '<div class="empty">没有内容</div>');
  }

  async function load() {
    fetchCats();
    const answer = loads.start();
    // The same query again keeps its rows until the answer; another one says it is loading.
    const query = JSON.stringify([S.lawTab, S.cat, S.keyword]);
    if (loads.shown(query)) drawn.loading('<div class="empty">加载中…</div>');
    else drawn.message('<div class="empty">加载中…</div>');
    try {
      let rows;
      if (S.lawTab === 'mine') {
        const q = { owner: 'me', keyword: S.keyword };
        const [laws, cases] = await Promise.all([API.lawList(q), API.caseList({ owner: 'me', keyword: S.keyword })]);
        rows = lawRows(laws, true).concat(caseRows(cases));
      } else if (S.lawTab === 'case') {
        rows = caseRows(await API.caseList({ case_type_id: S.cat, keyword: S.keyword }));
      } else {
        rows = lawRows(await API.lawList({ case_type_id: S.cat, keyword: S.keyword }), false);
      }
      if (!answer.latest()) return;
      shownRows = rows;
      loads.drawn(answer, query);
      render(rows);
    } catch (e) {
      if (!answer.latest()) return;
      // The rows of the same query stay (in place of its loading line); another query's loading
      // line gives way to the notice.
      if (!loads.shown(query)) $('law-count').textContent = '';
      loads.failed(errText(e), query);
    }
  }

  // ------------------------------------------------------------------------------------------
  // Detail

  function closeDetail() {
    detailGen++;
    show('law-detail', false);
  }

  function metaLines(lines) {
    return '<div class="detail-meta">' + lines.map((l) => '<div>' + esc(l) + '</div>').join('') + '</div>';
  }

  function badge(kind) {
    return '<span class="badge-rel">' + esc(text(kind) || '引用') + '</span>';
  }

  function note(v) {
    return text(v) ? ' <span class="muted">· ' + esc(v) + '</span>' : '';
  }

  function bindLinks(body, links, kind, key, gen) {
    body.querySelectorAll('.lawrel-link').forEach((el) => {
      const link = links[Number(el.getAttribute('data-i'))];
      el.addEventListener('click', () => {
        if (gen === detailGen) openDetail(kind, parseInt(link[key], 10));
      });
    });
  }

  function lawHtml(it) {
    const lines = [
      '类别：' + text(it['类别']),
      '来源：' + text(it['来源']),
      '添加者：' + text(it['添加者']),
      '更新：' + fmt(it['更新时间']),
      '收录状态：' + text(it['收录状态']),
    ];
    if (nonZero(it['被引用数'])) lines.push('司法实践热度：被 ' + it['被引用数'] + ' 个案例引用');
    return (
      '<div class="detail-h">' + esc(it['标题']) + '</div>' + metaLines(lines) +
      '<div class="detail-body">' + escWrapped(it['正文']) + '</div>'
    );
  }

  function citingHtml(c) {
    const n = c.citation_count || c.cases.length;
    const pending = nonZero(c.pending_count) ? ' <span class="muted">· 另有 ' + esc(c.pending_count) + ' 条待审核</span>' : '';
    return (
      '<div class="detail-meta law-rel-h">相关案例（' + esc(n) + '）' + pending + '：</div>' +
      c.cases
        .map(
          (k, i) =>
            '<div class="rel-item lawrel-link" data-i="' + i + '" tabindex="0" role="button">' + badge(k && k['关联类型']) +
            escRow(k && k['标题']) + note(k && k['条款说明']) + '</div>',
        )
        .join('')
    );
  }

  function caseHtml(it) {
    const laws = Rows.records(it.laws);
    let html =
      '<div class="detail-h">' + esc(it['标题']) + '</div>' +
      metaLines(['类别：' + text(it['类别']), '作者：' + text(it['用户名']), '更新：' + fmt(it['更新时间']),
        '可见性：' + text(it['可见性'])]) +
      '<div class="detail-body">' + escWrapped(it['内容']) + '</div>';
    if (laws.length) {
      html +=
        '<div class="detail-meta case-rel-h">关联法规：</div>' +
        laws
          .map(
            (k, i) =>
              '<div class="rel-item lawrel-link" data-i="' + i + '" tabindex="0" role="button">' + badge(k && k['关联类型']) +
              escRow(k && k['标题']) + note(k && k['条款说明']) +
              (k && k['核验状态'] === '待审核' ? '<span class="badge-pending">待审核</span>' : '') + '</div>',
          )
          .join('');
    }
    return { html, laws };
  }

  function setFavLabel(btn, faved) {
    btn.textContent = faved === true ? '取消收藏' : '收藏';
  }

  // The favourite button of the law shown by this opening; armed once its state is known.
  function armFav(btn, id, gen) {
    btn.onclick = async () => {
      if (btn.disabled) return;
      btn.disabled = true;
      try {
        const r = await API.favToggle(id);
        if (gen === detailGen) setFavLabel(btn, r && r.faved);
      } catch (e) {
        alert(errText(e));
      } finally {
        btn.disabled = false;
      }
    };
  }

  async function openDetail(kind, id) {
    const gen = ++detailGen;
    const isLaw = kind === 'law';
    const ov = $('law-detail');
    ov.innerHTML =
      '<div class="modal wide"><div class="modal-head">' +
      '<div class="modal-title">' + (isLaw ? '法规详情' : '案例详情') + '</div>' +
      '<button id="ld-fav" class="btn small' + (isLaw ? '' : ' hidden') + '" type="button">收藏</button>' +
      '<span id="ld-back" class="modal-x" title="关闭" aria-label="关闭">✕</span></div>' +
      '<div id="ld-body" class="modal-body"><div class="empty">加载中…</div></div></div>';
    const body = $('ld-body');
    const favBtn = $('ld-fav');
    $('ld-back').addEventListener('click', closeDetail);

    if (isLaw) {
      // One request after the other: the detail, its favourite state, the citing cases. A failed
      // detail or favourite check ends the opening there.
      try {
        const d = await API.lawDetail(id);
        if (gen !== detailGen) return;
        body.innerHTML = lawHtml((d && d.item) || {});
        const f = await API.favCheck(id);
        if (gen !== detailGen) return;
        setFavLabel(favBtn, f && f.faved);
        armFav(favBtn, id, gen);
      } catch (e) {
        if (gen !== detailGen) return;
        body.innerHTML = '<div class="empty">加载失败：' + esc(errText(e)) + '</div>';
        show('law-detail', true);
        return;
      }
      try {
        const c = await API.lawCases(id);
        if (gen !== detailGen) return;
        const cases = c && c.ok === true ? Rows.records(c.cases) : [];
        if (cases.length) {
          body.insertAdjacentHTML('beforeend', citingHtml({ ...c, cases }));
          bindLinks(body, cases, 'case', '案例id', gen);
        }
      } catch (e) {
        if (gen !== detailGen) return;
      }
    } else {
      try {
        const d = await API.caseDetail(id);
        if (gen !== detailGen) return;
        const { html, laws } = caseHtml((d && d.item) || {});
        body.innerHTML = html;
        bindLinks(body, laws, 'law', '法规id', gen);
      } catch (e) {
        if (gen !== detailGen) return;
        body.innerHTML = '<div class="empty">加载失败：' + esc(errText(e)) + '</div>';
      }
    }
    show('law-detail', true);
  }

  // ------------------------------------------------------------------------------------------
  // New law or case

  function openEdit() {
    const gen = ++editGen;
    const isCase = S.lawTab === 'case';
    const ov = $('law-edit');
    ov.innerHTML =
      '<div class="modal"><div class="modal-head">' +
      '<div class="modal-title">新建' + (isCase ? '案例' : '法规') + '</div>' +
      '<span id="le-back" class="modal-x" title="关闭" aria-label="关闭">✕</span></div>' +
      '<div class="modal-body">' +
      '<input id="le-title" class="ipt" type="text" placeholder="标题">' +
      '<textarea id="le-content" class="ipt" placeholder="正文/内容"></textarea>' +
      '<div class="row"><input id="le-cat" class="ipt" type="text" placeholder="类别">' +
      (isCase ? '<input id="le-type" class="ipt" type="number" placeholder="类型ID（可选）">' : '') +
      '</div></div>' +
      '<div class="modal-foot"><span class="spacer"></span>' +
      '<button id="le-cancel" class="btn" type="button">取消</button>' +
      '<button id="le-save" class="btn primary" type="button">保存</button></div></div>';
    const close = () => show('law-edit', false);
    $('le-back').addEventListener('click', close);
    $('le-cancel').addEventListener('click', close);
    const save = $('le-save');
    save.addEventListener('click', async () => {
      if (save.disabled) return;
      const title = $('le-title').value.trim();
      const content = $('le-content').value.trim();
      const category = $('le-cat').value.trim();
      if (!title && !content) {
        alert('标题和内容不能都为空');
        return;
      }
      const sent = await holdWhile(save, () => gen === editGen, async () => {
        if (isCase) {
          const n = parseInt($('le-type').value, 10);
          await API.caseAdd({
            category,
            title,
            content,
            类型id: Number.isFinite(n) ? n : 0,
            visibility: 'private',
            share: [],
          });
        } else {
          await API.lawAdd({ category, title, content });
        }
      }, errText);
      if (!sent) return;
      close();
      load();
    });
    showDialog('law-edit');
  }

  // ------------------------------------------------------------------------------------------
  // Bar

  function markSegment(tab) {
    document.querySelectorAll('#view-law .seg-btn').forEach((b) => {
      b.classList.toggle('active', b.getAttribute('data-lawtab') === tab);
    });
  }

  function bindBar() {
    document.querySelectorAll('#view-law .seg-btn').forEach((b) => {
      b.addEventListener('click', () => {
        const tab = b.getAttribute('data-lawtab');
        markSegment(tab);
        S.lawTab = tab;
        if (tab === 'mine') {
          S.cat = '';
          refreshLabel();
        }
        load();
      });
    });
    const kw = $('law-keyword');
    kw.addEventListener('input', () => {
      clearTimeout(searchTimer);
      searchTimer = setTimeout(() => {
        searchTimer = null;
        S.keyword = kw.value.trim();
        load();
      }, 400);
    });
    $('law-cat-btn').addEventListener('click', () => {
      const menu = $('law-cat-menu');
      if (menu.classList.contains('hidden')) {
        buildMenu();
        menu.classList.remove('right');
        show('law-cat-menu', true);
        // Left-aligned under its button, unless that runs past the window's right edge.
        if (menu.getBoundingClientRect().right > document.documentElement.clientWidth) menu.classList.add('right');
      } else {
        closeMenu();
      }
    });
    $('law-add').addEventListener('click', openEdit);
    // Any click elsewhere closes the menu; the button's own click toggles it.
    document.addEventListener('click', (e) => {
      const btn = $('law-cat-btn');
      if (btn && btn.contains(e.target)) return;
      closeMenu();
    });
  }

  // A change of session: nothing of the previous user stays, and their late answers are dropped.
  // The categories are the same for everyone and stay.
  function reset() {
    loads.reset();
    detailGen++;
    editGen++;
    clearTimeout(searchTimer);
    searchTimer = null;
    S.lawTab = 'law';
    S.cat = '';
    S.keyword = '';
    $('law-keyword').value = '';
    markSegment('law');
    refreshLabel();
    closeMenu();
    drawn.clear();
    $('law-count').textContent = '';
    for (const id of ['law-detail', 'law-edit']) {
      show(id, false);
      $(id).innerHTML = '';
    }
  }

  bindBar();

  window.ModLaw = { load, reset };
})();
