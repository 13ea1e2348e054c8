// The laws and cases view in jsdom over a fake MemoAPI (and, for the query text, the real one over
// a fake bridge): the segments, category and search, the rows, the detail with its links both ways
// and the favourite button, the new-record editor, and the guards against late answers, double
// clicks and a change of user.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openView, deferred } from './views.mjs';

const CATS = { ok: true, cats: [{ id: 1, 名称: '合同纠纷', 法规数: 2 }, { id: 3, 名称: '民间借贷' }], total_laws: 5 };
const LAWS = {
  list: [
    { id: 1, 标题: '民法典 第五百七十七条', 类别: '民事', 来源: '全国人大', 更新时间: '2024-05-06T07:08:09', 添加者: '管理员' },
    { id: 2, 标题: '', 类别: '', 来源: '', 更新时间: '', 添加者: '' },
  ],
};
const CASES = { list: [{ id: 7, 标题: '<b>借贷案</b>', 类别: '民间借贷', 用户名: 'alice', 更新时间: '2024-05-01 10:00:00' }] };
const LAW = {
  ok: true,
  item: { 标题: '民法典 第五百七十七条', 类别: '民事', 来源: '全国人大', 添加者: '管理员', 更新时间: '2024-05-06T07:08:09',
    收录状态: '已收录', 被引用数: 2, 正文: '当事人一方\n不履行合同义务' },
};
const CITING = {
  ok: true,
  cases: [
    { 案例id: '7', 关联类型: '适用', 标题: '借贷案', 条款说明: '利率上限' },
    { 案例id: 8, 关联类型: '', 标题: '买卖案', 条款说明: '' },
    { 案例id: 9, 标题: '劳动案' },
  ],
  citation_count: 0,
  pending_count: 2,
};
const CASE = {
  ok: true,
  item: { 标题: '借贷案', 类别: '民间借贷', 用户名: 'alice', 更新时间: '2024-05-01T10:00:00', 可见性: 'private', 内容: '约定年利率 36%',
    laws: [
      { 法规id: '1', 关联类型: '适用', 标题: '民法典 第五百七十七条', 条款说明: '违约责任', 核验状态: '已核验' },
      { 法规id: 2, 关联类型: '', 标题: '诉讼时效', 条款说明: '', 核验状态: '待审核' },
    ] },
};

const BASE_ANSWERS = {
  caseTypeList: () => CATS,
  lawList: () => LAWS,
  caseList: () => CASES,
  lawDetail: () => LAW,
  favCheck: () => ({ ok: true, faved: false }),
  lawCases: () => CITING,
  caseDetail: () => CASE,
  favToggle: () => ({ ok: true, faved: true }),
};

async function lawPage(answers = {}, options = {}) {
  const page = await openView(['renderer/law.js'], { answers: { ...BASE_ANSWERS, ...answers }, ...options });
  await page.window.ModLaw.load();
  await page.settle();
  return page;
}

const q = (page, sel) => page.document.querySelector(sel);
const qa = (page, sel) => [...page.document.querySelectorAll(sel)];
const segment = (page, tab) => q(page, `#view-law [data-lawtab="${tab}"]`).click();
const menuEntries = (page) => qa(page, '#law-cat-menu .dd-item').map((e) => [e.firstChild.textContent, e.querySelector('.dd-n').textContent, e.classList.contains('active')]);

function chooseCategory(page, name) {
  page.$('law-cat-btn').click();
  qa(page, '#law-cat-menu .dd-item').find((e) => e.firstChild.textContent === name).click();
}

async function openCard(page, i) {
  qa(page, '#law-list .item')[i].click();
  await page.settle();
}

const metaLines = (page) => [...q(page, '#ld-body > .detail-meta').children].map((d) => d.textContent);
const links = (page) => qa(page, '#ld-body .rel-item').map((e) => e.textContent);

test('each segment, category and keyword asks for its list with its query', async () => {
  const page = await openView(['renderer/law.js'], {
    service: (req) => {
      if (req.path === '/api/case-type/list') return { status: 200, data: CATS };
      return { status: 200, data: { ok: true, list: [] } };
    },
  });
  const lists = () => page.requests.filter((r) => r.path !== '/api/case-type/list').map((r) => r.path);
  const step = async (what, act, expected) => {
    page.requests.length = 0;
    await act();
    await page.settle();
    assert.deepEqual(lists(), expected, what);
  };
  await step('all categories, no keyword', () => page.window.ModLaw.load(), ['/api/law/list']);
  await step('a category', () => chooseCategory(page, '民间借贷'), ['/api/law/list?case_type_id=3']);
  await step('with a keyword', async () => {
    page.type('law-keyword', '  合同 法 ');
    await page.advance(400);
  }, ['/api/law/list?case_type_id=3&keyword=%E5%90%88%E5%90%8C%20%E6%B3%95']);
  await step('cases, same query', () => segment(page, 'case'), ['/api/case/list?case_type_id=3&keyword=%E5%90%88%E5%90%8C%20%E6%B3%95']);
  assert.equal(page.text('law-cat-label'), '民间借贷');
  await step('"我的": both lists, owner and keyword, never a category', () => segment(page, 'mine'),
    ['/api/law/list?owner=me&keyword=%E5%90%88%E5%90%8C%20%E6%B3%95', '/api/case/list?owner=me&keyword=%E5%90%88%E5%90%8C%20%E6%B3%95']);
  assert.equal(page.text('law-cat-label'), '全部分类');
  await step('back to laws keeps all categories', () => segment(page, 'law'), ['/api/law/list?keyword=%E5%90%88%E5%90%8C%20%E6%B3%95']);
  assert.deepEqual(qa(page, '#view-law .seg-btn.active').map((b) => b.textContent), ['法规']);
  assert.deepEqual(qa(page, '#view-ai .seg-btn.active').map((b) => b.textContent), ['法律咨询'], 'other views\' segments are not touched');
});

test('typing sends one list request, 400 ms after the last input', async () => {
  const page = await lawPage();
  page.calls.length = 0;
  for (const v of ['合', '合同', '合同 ']) {
    page.type('law-keyword', v);
    await page.advance(300);
  }
  assert.equal(page.callsOf('lawList').length, 0);
  await page.advance(99);
  assert.equal(page.callsOf('lawList').length, 0);
  await page.advance(1);
  assert.deepEqual(page.callsOf('lawList'), [[{ case_type_id: '', keyword: '合同' }]]);
});

test('rows: kinds, chips, missing titles and escaping; "我的" lists laws without owner, then cases', async () => {
  const page = await lawPage();
  assert.deepEqual(page.cards('law-list', ['.t', '.foot']), [
    { '.t': '【法规】民法典 第五百七十七条', '.foot': '民事全国人大管理员2024-05-06 07:08' },
    { '.t': '【法规】（无标题）', '.foot': '' },
  ]);
  assert.equal(qa(page, '#law-list .item')[1].querySelectorAll('.meta').length, 2, 'category and time always');
  assert.equal(page.text('law-count'), '共 2 条');
  segment(page, 'mine');
  await page.settle();
  assert.deepEqual(page.cards('law-list', ['.t', '.foot']), [
    { '.t': '【法规】民法典 第五百七十七条', '.foot': '民事全国人大2024-05-06 07:08' },
    { '.t': '【法规】（无标题）', '.foot': '' },
    { '.t': '【案例】<b>借贷案</b>', '.foot': '民间借贷alice2024-05-01 10:00' },
  ]);
  assert.equal(q(page, '#law-list b'), null);
  assert.equal(page.text('law-count'), '共 3 条');
});

test('empty, failed and category-narrowed lists', async () => {
  let answer = () => ({});
  const page = await lawPage({ lawList: () => answer() });
  assert.equal(page.text('law-list'), '没有内容');
  assert.equal(page.text('law-count'), '共 0 条');
  chooseCategory(page, '合同纠纷');
  await page.settle();
  assert.equal(page.text('law-count'), '共 0 条（合同纠纷）');
  answer = () => { throw new Error('请求失败(502) <x>'); };
  await page.window.ModLaw.load();
  assert.equal(page.text('law-fail-msg'), '加载失败：请求失败(502) <x>');
  assert.equal(page.text('law-list'), '没有内容', 'the same query keeps its rows');
  assert.equal(page.text('law-count'), '共 0 条（合同纠纷）');
  page.document.querySelector('[data-lawtab="mine"]').click();
  await page.settle();
  assert.equal(page.text('law-list'), '', 'another query shows no rows of the last');
  assert.equal(page.text('law-count'), '');
  assert.equal(page.reloads(), 0);
});

test('the category menu: fetched until one fetch succeeds, rebuilt at each opening, closed by any other click', async () => {
  let cats = () => { throw new Error('网络错误'); };
  const page = await lawPage({ caseTypeList: () => cats() });
  page.$('law-cat-btn').click();
  assert.equal(page.visible('law-cat-menu'), true);
  assert.deepEqual(menuEntries(page), [['全部分类', '0', true]]);
  page.$('law-cat-btn').click();
  assert.equal(page.visible('law-cat-menu'), false, 'the button toggles');

  const pending = deferred();
  cats = () => pending.promise;
  page.window.ModLaw.load();
  page.window.ModLaw.load();
  assert.equal(page.callsOf('caseTypeList').length, 2, 'retried after the failure, once while under way');
  pending.resolve(CATS);
  await page.settle();
  await page.window.ModLaw.load();
  assert.equal(page.callsOf('caseTypeList').length, 2, 'never again after a success');

  page.$('law-cat-btn').click();
  assert.deepEqual(menuEntries(page), [['全部分类', '5', true], ['合同纠纷', '2', false], ['民间借贷', '0', false]]);
  page.$('law-list').click();
  assert.equal(page.visible('law-cat-menu'), false, 'a click elsewhere closes it');
  chooseCategory(page, '民间借贷');
  assert.equal(page.visible('law-cat-menu'), false);
  assert.equal(page.text('law-cat-label'), '民间借贷');
  page.$('law-cat-btn').click();
  assert.deepEqual(menuEntries(page).map((e) => e[2]), [false, false, true], 'the chosen id "3" matches the number 3');
});

test('law detail: meta, heat line, citing cases, favourite state; shown only after the answers', async () => {
  const cases = deferred();
  const page = await lawPage({ lawCases: () => cases.promise });
  await openCard(page, 0);
  assert.deepEqual(page.callsOf('lawDetail'), [[1]]);
  assert.deepEqual(page.callsOf('favCheck'), [[1]]);
  assert.equal(page.visible('law-detail'), false, 'not before the citing cases');
  cases.resolve(CITING);
  await page.settle();
  assert.equal(page.visible('law-detail'), true);
  assert.ok(q(page, '#law-detail .modal').classList.contains('wide'));
  assert.equal(q(page, '#law-detail .modal-title').textContent, '法规详情');
  assert.equal(page.text('ld-fav'), '收藏');
  assert.equal(page.visible('ld-fav'), true);
  assert.equal(q(page, '#ld-body .detail-h').textContent, '民法典 第五百七十七条');
  assert.deepEqual(metaLines(page), ['类别：民事', '来源：全国人大', '添加者：管理员', '更新：2024-05-06 07:08', '收录状态：已收录',
    '司法实践热度：被 2 个案例引用']);
  assert.equal(q(page, '#ld-body .detail-body').textContent, '当事人一方\n不履行合同义务');
  assert.equal(q(page, '#ld-body .law-rel-h').textContent, '相关案例（3） · 另有 2 条待审核：', 'the number of links when the count is 0');
  assert.deepEqual(links(page), ['适用借贷案 · 利率上限', '引用买卖案', '引用劳动案']);
  assert.ok(qa(page, '#ld-body .rel-item').every((e) => e.classList.contains('lawrel-link')));
  page.$('ld-back').click();
  assert.equal(page.visible('law-detail'), false);
});

test('law detail variants: no heat line, no citing block, the check decides the label or fails the detail', async () => {
  const cases = [
    { what: 'cited by none', item: { 被引用数: 0 }, citing: { ok: true, cases: [] }, fav: { faved: true }, label: '取消收藏' },
    { what: 'count missing', item: {}, citing: () => { throw new Error('x'); }, fav: { faved: 'yes' }, label: '收藏' },
    { what: 'not ok', item: { 被引用数: null }, citing: { ok: false, cases: CITING.cases }, fav: {}, label: '收藏' },
  ];
  for (const c of cases) {
    const page = await lawPage({ lawDetail: () => ({ item: c.item }), lawCases: () => (typeof c.citing === 'function' ? c.citing() : c.citing),
      favCheck: () => c.fav });
    await openCard(page, 0);
    assert.equal(page.visible('law-detail'), true, c.what);
    assert.doesNotMatch(page.text('ld-body'), /司法实践热度|相关案例/, c.what);
    assert.equal(page.text('ld-fav'), c.label, c.what);
  }
  for (const failing of ['lawDetail', 'favCheck']) {
    const page = await lawPage({ [failing]: () => { throw new Error('法规不存在 <x>'); } });
    await openCard(page, 0);
    assert.equal(page.visible('law-detail'), true);
    assert.equal(page.text('ld-body'), '加载失败：法规不存在 <x>', failing);
  }
});

test('the favourite button waits for the check, then toggles from the answer; a failure alerts and keeps the label', async () => {
  const check = deferred();
  const page = await lawPage({ favCheck: () => check.promise });
  await openCard(page, 0);
  page.$('ld-fav').click();
  await page.settle();
  assert.equal(page.callsOf('favToggle').length, 0, 'inert before the check');
  check.resolve({ faved: false });
  await page.settle();
  page.$('ld-fav').click();
  await page.settle();
  assert.deepEqual(page.callsOf('favToggle'), [[1]]);
  assert.equal(page.text('ld-fav'), '取消收藏');
  assert.equal(page.callsOf('lawList').length, 1, 'no list reload');
  page.answers.favToggle = () => { throw new Error('操作失败'); };
  page.$('ld-fav').click();
  await page.settle();
  assert.deepEqual(page.alerts, ['操作失败']);
  assert.equal(page.text('ld-fav'), '取消收藏');
});

test('links lead both ways in the same overlay: law, case, law again', async () => {
  const page = await lawPage();
  await openCard(page, 0);
  qa(page, '#ld-body .rel-item')[0].click();
  assert.equal(page.text('ld-body'), '加载中…', 'loading shows in the open overlay');
  assert.equal(page.visible('law-detail'), true);
  await page.settle();
  assert.deepEqual(page.callsOf('caseDetail'), [[7]], 'the id is read as an integer');
  assert.equal(q(page, '#law-detail .modal-title').textContent, '案例详情');
  assert.equal(page.visible('ld-fav'), false, 'a case has no favourite button');
  assert.deepEqual(metaLines(page), ['类别：民间借贷', '作者：alice', '更新：2024-05-01 10:00', '可见性：private']);
  assert.equal(q(page, '#ld-body .detail-body').textContent, '约定年利率 36%');
  assert.equal(q(page, '#ld-body .case-rel-h').textContent, '关联法规：');
  assert.deepEqual(links(page), ['适用民法典 第五百七十七条 · 违约责任', '引用诉讼时效待审核']);
  assert.deepEqual(qa(page, '#ld-body .rel-item').map((e) => !!e.querySelector('.badge-pending')), [false, true]);

  qa(page, '#ld-body .rel-item')[0].click();
  await page.settle();
  assert.deepEqual(page.callsOf('lawDetail'), [[1], [1]]);
  assert.equal(q(page, '#law-detail .modal-title').textContent, '法规详情');
  assert.equal(page.visible('ld-fav'), true);

  page.answers.caseDetail = () => ({ item: { 标题: '无引用', laws: [] } });
  qa(page, '#ld-body .rel-item')[1].click();
  await page.settle();
  assert.doesNotMatch(page.text('ld-body'), /关联法规/);
  page.answers.caseDetail = () => { throw new Error('案例不存在或无权查看'); };
  segment(page, 'case');
  await page.settle();
  await openCard(page, 0);
  assert.equal(page.text('ld-body'), '加载失败：案例不存在或无权查看');
});

test('a detail opened while another loads drops the earlier answers, so the favourite goes to the law shown', async () => {
  const first = { detail: deferred(), fav: deferred(), cases: deferred() };
  const page = await lawPage({
    lawDetail: (id) => (id === 1 ? first.detail.promise : { item: { 标题: '第二条' } }),
    favCheck: (id) => (id === 1 ? first.fav.promise : { faved: false }),
    lawCases: (id) => (id === 1 ? first.cases.promise : { ok: true, cases: [] }),
  });
  page.answers.lawList = () => ({ list: [{ id: 1, 标题: '第一条' }, { id: 2, 标题: '第二条' }] });
  await page.window.ModLaw.load();
  await openCard(page, 0);
  await openCard(page, 1);
  first.detail.resolve({ item: { 标题: '第一条' } });
  first.fav.resolve({ faved: true });
  first.cases.resolve(CITING);
  await page.settle();
  assert.equal(q(page, '#ld-body .detail-h').textContent, '第二条');
  assert.equal(page.text('ld-fav'), '收藏');
  assert.doesNotMatch(page.text('ld-body'), /相关案例/);
  page.$('ld-fav').click();
  page.$('ld-fav').click();
  await page.settle();
  assert.deepEqual(page.callsOf('favToggle'), [[2]], 'once, and for the law shown');

  // A link followed, then the overlay closed before the answer: it stays closed.
  const late = deferred();
  page.answers.lawDetail = () => late.promise;
  page.answers.caseDetail = () => CASE;
  segment(page, 'case');
  await page.settle();
  await openCard(page, 0);
  qa(page, '#ld-body .rel-item')[0].click();
  page.$('ld-back').click();
  late.resolve(LAW);
  await page.settle();
  assert.equal(page.visible('law-detail'), false);
});

test('overlapping list loads draw only the latest answer', async () => {
  const slow = deferred();
  const page = await lawPage();
  page.answers.lawList = () => slow.promise;
  page.window.ModLaw.load();
  page.answers.caseList = () => ({ list: [] });
  segment(page, 'case');
  await page.settle();
  assert.equal(page.text('law-list'), '没有内容');
  slow.resolve(LAWS);
  await page.settle();
  assert.equal(page.text('law-list'), '没有内容');
  assert.equal(page.text('law-count'), '共 0 条');
});

test('new record: its kind follows the segment, the body is built from the fields, save sends once', async () => {
  const page = await lawPage();
  const cases = [
    { tab: 'law', type: null, call: 'lawAdd', body: { category: '民事', title: 'T', content: 'C' } },
    { tab: 'mine', type: null, call: 'lawAdd', body: { category: '民事', title: 'T', content: 'C' } },
    ...[['', 0], ['0', 0], ['12.7', 12], ['abc', 0], ['-3', -3]].map(([type, n]) => ({
      tab: 'case', type, call: 'caseAdd', body: { category: '民事', title: 'T', content: 'C', 类型id: n, visibility: 'private', share: [] },
    })),
  ];
  for (const c of cases) {
    segment(page, c.tab);
    await page.settle();
    page.calls.length = 0;
    page.$('law-add').click();
    assert.equal(page.visible('law-edit'), true);
    assert.equal(q(page, '#law-edit .modal-title').textContent, c.call === 'caseAdd' ? '新建案例' : '新建法规');
    assert.equal(page.$('le-type') !== null, c.type !== null, c.tab);
    assert.equal(page.$('le-title').value, '', 'rebuilt empty');
    assert.equal(page.window.document.activeElement, page.$('le-title'), 'the focus in the first field');
    page.$('le-title').value = ' T ';
    page.$('le-content').value = '\nC ';
    page.$('le-cat').value = ' 民事';
    if (c.type !== null) page.$('le-type').value = c.type;
    page.$('le-save').click();
    page.$('le-save').click();
    await page.settle();
    assert.deepEqual(page.callsOf(c.call), [[c.body]], `${c.tab} ${c.type}`);
    assert.equal(page.visible('law-edit'), false);
    assert.equal(page.calls.filter((x) => x.name === 'lawList' || x.name === 'caseList').length >= 1, true, 'the list loads again');
  }
});

test('new record: nothing to save alerts; a failed save keeps the editor; cancel sends nothing', async () => {
  const page = await lawPage({ lawAdd: () => { throw new Error('标题过长'); } });
  page.$('law-add').click();
  page.$('le-cat').value = '民事';
  page.$('le-save').click();
  await page.settle();
  assert.deepEqual(page.alerts, ['标题和内容不能都为空']);
  page.$('le-content').value = '正文';
  page.$('le-save').click();
  await page.settle();
  assert.deepEqual(page.alerts, ['标题和内容不能都为空', '标题过长']);
  assert.equal(page.visible('law-edit'), true);
  assert.equal(page.$('le-content').value, '正文');
  assert.equal(page.$('le-save').disabled, false);
  page.$('le-cancel').click();
  assert.equal(page.visible('law-edit'), false);
  page.$('law-add').click();
  page.$('le-back').click();
  assert.equal(page.visible('law-edit'), false);
  assert.equal(page.callsOf('lawAdd').length, 1);
});

test('a change of session clears the view and drops the previous user\'s late answers', async () => {
  const list = deferred();
  const detail = deferred();
  const page = await lawPage();
  segment(page, 'case');
  page.type('law-keyword', '借贷');
  await page.advance(400);
  await openCard(page, 0);
  assert.equal(page.visible('law-detail'), true);
  page.$('law-add').click();
  page.$('le-title').value = '草稿';
  page.answers.caseList = () => list.promise;
  page.answers.lawDetail = () => detail.promise;
  segment(page, 'law');
  page.answers.lawList = () => list.promise;
  page.window.ModLaw.load();
  qa(page, '#ld-body .rel-item')[0].click();
  page.type('law-keyword', '又一个');

  page.window.ModLaw.reset();
  assert.equal(page.html('law-list'), '');
  assert.equal(page.text('law-count'), '');
  assert.equal(page.visible('law-detail'), false);
  assert.equal(page.visible('law-edit'), false);
  assert.equal(page.$('le-title'), null, 'the draft is gone');
  assert.equal(page.$('law-keyword').value, '');
  assert.deepEqual(qa(page, '#view-law .seg-btn.active').map((b) => b.getAttribute('data-lawtab')), ['law']);
  list.resolve(LAWS);
  detail.resolve(LAW);
  await page.advance(1000);
  assert.equal(page.html('law-list'), '', 'no late list');
  assert.equal(page.visible('law-detail'), false, 'no late detail');
  assert.equal(page.callsOf('lawList').filter((a) => a[0].keyword === '又一个').length, 0, 'no pending search');

  page.answers.lawList = () => LAWS;
  await page.window.ModLaw.load();
  assert.deepEqual(page.callsOf('lawList').at(-1), [{ case_type_id: '', keyword: '' }]);
  assert.equal(page.text('law-count'), '共 2 条');
  assert.equal(page.errors.length, 0);
});
