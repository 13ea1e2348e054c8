// The favourites view in jsdom over a fake MemoAPI: the list, the read-only law detail, removal,
// and the guards against late answers, a double removal and a change of user.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openView, deferred } from './views.mjs';

const FAV = { id: 1, title: '民法典 第五百七十七条', cat: '民事', source: '全国人大', createdAt: '2024-05-06T07:08:09', missing: false };
const GONE = { id: 99, title: '', cat: '', source: '', createdAt: '2024-04-01 10:00:00', missing: true };
const LAW = { ok: true, item: { 标题: '民法典 第五百七十七条', 类别: '民事', 来源: '全国人大', 添加者: '管理员', 更新时间: '2024-05-06T07:08:09',
  收录状态: '已收录', 被引用数: 2, 正文: '当事人一方\n不履行' } };

async function favPage(answers = {}) {
  const page = await openView(['renderer/fav.js'], {
    answers: { favList: () => ({ ok: true, list: [FAV, GONE] }), lawDetail: () => LAW, favToggle: () => ({ faved: false }), ...answers },
  });
  await page.window.ModFav.load();
  await page.settle();
  return page;
}

const card = (page, i) => page.$('fav-list').querySelectorAll('.item')[i];

test('cards show title, chips and the removal link; a deleted law is marked', async () => {
  const page = await favPage({
    favList: () => ({ list: [FAV, GONE, { id: 3, title: '<b>x</b>', cat: '&amp;', source: '', createdAt: '' }] }),
  });
  assert.deepEqual(page.cards('fav-list', ['.t', '.foot']), [
    { '.t': '民法典 第五百七十七条', '.foot': '民事全国人大2024-05-06 07:08取消收藏' },
    { '.t': '（原法规已删除）', '.foot': '2024-04-01 10:00原法规已删除取消收藏' },
    { '.t': '<b>x</b>', '.foot': '&amp;取消收藏' },
  ]);
  assert.equal(page.$('fav-list').querySelector('b'), null);
  assert.equal(card(page, 1).querySelectorAll('.meta').length, 3, 'category (even empty), time and the deleted mark');
  assert.ok(card(page, 1).querySelector('.meta.fav-missing'));
});

test('the list shows its loading, empty and failure texts', async () => {
  const pending = deferred();
  let answer = () => pending.promise;
  const page = await openView(['renderer/fav.js'], { answers: { favList: () => answer() } });
  const loading = page.window.ModFav.load();
  assert.equal(page.text('fav-list'), '加载中…');
  pending.resolve({});
  await loading;
  assert.equal(page.text('fav-list'), '还没有收藏');
  answer = () => { throw new Error('请求失败(502) <x>'); };
  await page.window.ModFav.load();
  assert.equal(page.text('fav-list'), '还没有收藏', 'the list drawn stays');
  assert.equal(page.text('fav-fail-msg'), '加载失败：请求失败(502) <x>');
  assert.equal(page.reloads(), 0, 'this view does not reload the page');
});

test('the detail shows the law read-only after its answer; a deleted law alerts and sends nothing', async () => {
  const pending = deferred();
  const page = await favPage({ lawDetail: () => pending.promise });
  card(page, 1).click();
  await page.settle();
  assert.deepEqual(page.alerts, ['原法规已被删除']);
  assert.equal(page.callsOf('lawDetail').length, 0);

  card(page, 0).click();
  await page.settle();
  assert.equal(page.visible('fav-detail'), false, 'shown only after the answer');
  assert.deepEqual(page.callsOf('lawDetail'), [[1]]);
  pending.resolve(LAW);
  await page.settle();
  assert.equal(page.visible('fav-detail'), true);
  assert.equal(page.document.querySelector('#fav-detail .modal').classList.contains('wide'), true);
  assert.equal(page.document.querySelector('#fav-detail .modal-title').textContent, '法规详情');
  assert.equal(page.document.querySelector('#fd-body .detail-h').textContent, '民法典 第五百七十七条');
  assert.deepEqual([...page.document.querySelectorAll('#fd-body .detail-meta > div')].map((d) => d.textContent),
    ['类别：民事', '来源：全国人大', '添加者：管理员', '更新：2024-05-06 07:08']);
  assert.equal(page.document.querySelector('#fd-body .detail-body').textContent, '当事人一方\n不履行');
  assert.doesNotMatch(page.text('fav-detail'), /收录状态|司法实践热度|收藏/);
  page.$('fd-back').click();
  assert.equal(page.visible('fav-detail'), false);
});

test('a failed detail reads "加载失败" with no message', async () => {
  const page = await favPage({ lawDetail: () => { throw new Error('法规不存在'); } });
  card(page, 0).click();
  await page.settle();
  assert.equal(page.text('fd-body'), '加载失败');
  assert.equal(page.visible('fav-detail'), true);
});

test('removal asks first, toggles and reloads; a failure alerts; the card click does not open', async () => {
  let fail = false;
  const page = await favPage({ favToggle: () => { if (fail) throw new Error('操作失败'); return { faved: false }; } });
  const remove = () => card(page, 0).querySelector('.del').click();
  page.confirmAnswer = false;
  remove();
  await page.settle();
  assert.deepEqual(page.confirms, ['取消收藏该法规？']);
  assert.equal(page.callsOf('favToggle').length, 0);
  assert.equal(page.callsOf('lawDetail').length, 0, 'the removal link does not open the detail');

  page.confirmAnswer = true;
  fail = true;
  remove();
  await page.settle();
  assert.deepEqual(page.alerts, ['操作失败']);
  assert.equal(page.callsOf('favList').length, 1);

  fail = false;
  remove();
  await page.settle();
  assert.deepEqual(page.callsOf('favToggle').at(-1), [1]);
  assert.equal(page.callsOf('favList').length, 2);
});

test('a second removal click while the first runs sends nothing, so the favourite is not added back', async () => {
  const pending = deferred();
  const page = await favPage({ favToggle: () => pending.promise });
  card(page, 0).querySelector('.del').click();
  card(page, 0).querySelector('.del').click();
  pending.resolve({ faved: false });
  await page.settle();
  assert.equal(page.callsOf('favToggle').length, 1);
});

test('overlapping loads draw only the latest answer', async () => {
  const first = deferred();
  const answers = [first.promise, { list: [{ ...FAV, title: '新' }] }];
  const page = await openView(['renderer/fav.js'], { answers: { favList: () => answers.shift() } });
  page.window.ModFav.load();
  await page.window.ModFav.load();
  first.resolve({ list: [{ ...FAV, title: '旧' }] });
  await page.settle();
  assert.deepEqual(page.cards('fav-list', ['.t']), [{ '.t': '新' }]);
});

test('a detail opened while another loads drops the earlier answer', async () => {
  const first = deferred();
  const page = await favPage({
    favList: () => ({ list: [FAV, { ...FAV, id: 2 }] }),
    lawDetail: (id) => (id === 1 ? first.promise : { item: { 标题: '第二部' } }),
  });
  card(page, 0).click();
  card(page, 1).click();
  await page.settle();
  first.resolve({ item: { 标题: '第一部' } });
  await page.settle();
  assert.equal(page.document.querySelector('#fd-body .detail-h').textContent, '第二部');

  // A late answer does not bring back a detail that was closed.
  const late = deferred();
  page.answers.lawDetail = () => late.promise;
  card(page, 0).click();
  page.$('fd-back').click();
  late.resolve({ item: { 标题: '第一部' } });
  await page.settle();
  assert.equal(page.visible('fav-detail'), false);
});

test('a change of user drops the list, the open detail and late answers', async () => {
  const late = deferred();
  let answer = () => ({ list: [FAV] });
  const page = await favPage({ favList: () => answer() });
  card(page, 0).click();
  await page.settle();
  answer = () => late.promise;
  page.window.ModFav.load();
  page.window.ModFav.reset();
  assert.equal(page.$('fav-list').children.length, 0);
  assert.equal(page.visible('fav-detail'), false);
  assert.equal(page.$('fav-detail').children.length, 0);
  late.resolve({ list: [FAV] });
  await page.settle();
  assert.equal(page.$('fav-list').children.length, 0);
});
