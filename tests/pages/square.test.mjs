// The note square in jsdom: the author filter (over the real MemoAPI, to see the request), the two
// segments, the detail, the favourite toggles, and the guards against removing a favourite by a
// "收藏" click, late answers and a change of user.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openView, deferred } from './views.mjs';

const ENTRY = { id: 4, title: '劳动争议举证责任', summary: '用人单位提供', author: 'alice', updatedAt: '2024-05-06T07:08:09' };
const DETAIL = { ok: true, item: { 标题: '劳动争议举证责任', 用户名: 'alice', 更新时间: '2024-05-06T07:08:09', 内容: '第一行\n第二行' } };

async function squarePage(answers = {}) {
  const page = await openView(['renderer/square.js'], {
    answers: {
      notePublic: () => ({ ok: true, list: [ENTRY] }),
      noteFavList: () => ({ ok: true, list: [ENTRY] }),
      noteDetail: () => DETAIL,
      noteFavCheck: () => ({ ok: true, faved: false }),
      noteFavToggle: () => ({ ok: true, faved: true }),
      ...answers,
    },
  });
  await page.window.ModSquare.load();
  await page.settle();
  return page;
}

const segment = (page, name) => page.document.querySelector(`[data-sqtab="${name}"]`).click();
const favLink = (page) => page.$('sq-list').querySelector('.sq-fav');

test('the author filter waits 400 ms after the last input and sends the trimmed name encoded', async () => {
  const page = await openView(['renderer/square.js'], {
    service: (req) => ({ status: 200, data: { ok: true, list: [] } }),
  });
  await page.window.ModSquare.load();
  await page.window.ModSquare.load(); // binds once: one request per later input burst
  assert.deepEqual(page.requests.map((r) => r.path), ['/api/note/public', '/api/note/public']);
  page.requests.length = 0;

  // [what is typed, the path sent]
  const cases = [
    [' 张三 ', '/api/note/public?author=%E5%BC%A0%E4%B8%89'],
    ['a&b=c d', '/api/note/public?author=a%26b%3Dc%20d'],
    ['   ', '/api/note/public'],
  ];
  for (const [typed, want] of cases) {
    for (let i = 1; i <= typed.length; i++) {
      page.type('sq-author', typed.slice(0, i));
      await page.advance(399);
    }
    assert.equal(page.requests.length, 0, 'nothing is sent while typing goes on');
    await page.advance(1);
    assert.deepEqual(page.requests.map((r) => [r.method, r.path]), [['GET', want]]);
    page.requests.length = 0;
  }

  // In "我的收藏" typing sends nothing; back in "公开笔记" the new filter is used.
  segment(page, 'mine');
  await page.settle();
  assert.deepEqual(page.requests.map((r) => r.path), ['/api/note/fav/list']);
  page.type('sq-author', '李四');
  await page.advance(1000);
  assert.equal(page.requests.length, 1);
  segment(page, 'square');
  await page.settle();
  assert.equal(page.requests.at(-1).path, '/api/note/public?author=%E6%9D%8E%E5%9B%9B');
  assert.equal(page.$('sq-author').value, '李四', 'the filter stays in both segments');
});

test('cards show title, summary, author and date as text, with the action of the segment', async () => {
  const entries = [
    { id: '1"x', title: '<b>t</b>', summary: '&amp; "s"', author: '<i>a</i>', updatedAt: '2024-05-06T07:08:09' },
    { id: 2, summary: '' },
  ];
  const page = await squarePage({ notePublic: () => ({ list: entries }), noteFavList: () => ({ list: entries }) });
  assert.deepEqual(page.cards('sq-list'), [
    { '.t': '<b>t</b>', '.c': '&amp; "s"', '.foot': '@<i>a</i>2024-05-06收藏' },
    { '.t': '', '.c': '', '.foot': '@收藏' },
  ]);
  assert.equal(page.$('sq-list').querySelector('b, i'), null);
  assert.equal(favLink(page).getAttribute('data-id'), '1"x');
  segment(page, 'mine');
  await page.settle();
  assert.deepEqual(page.cards('sq-list', ['.sq-fav']), [{ '.sq-fav': '取消收藏' }, { '.sq-fav': '取消收藏' }]);
  assert.deepEqual([...page.document.querySelectorAll('[data-sqtab].active')].map((b) => b.textContent), ['我的收藏']);
});

test('each segment has its own empty text', async () => {
  const page = await squarePage({ notePublic: () => ({}), noteFavList: () => ({ list: [] }) });
  assert.equal(page.text('sq-list'), '还没有公开笔记。去「笔记」页把某条笔记设为「公开到广场」就能在这里出现。');
  segment(page, 'mine');
  await page.settle();
  assert.equal(page.text('sq-list'), '还没有收藏的笔记。去广场里看到喜欢的，点「收藏」即可。');
});

test('the detail opens after its two answers, or alerts and opens nothing', async () => {
  // [detail answer (or a thrown error), favourite check (or a thrown error), alert, fav button text]
  const boom = new Error('笔记不存在或无权查看');
  const cases = [
    [DETAIL, { faved: true }, null, '取消收藏'],
    [DETAIL, new Error('网络错误'), null, '收藏'],
    [{ ok: true, item: { 标题: '', 内容: 'x' } }, { faved: false }, null, '收藏'],
    [{}, { faved: false }, '打开失败', null],
    [{ ok: true }, { faved: false }, '打开失败', null],
    [{ ok: false, msg: '无权查看' }, { faved: false }, '无权查看', null],
    [boom, { faved: false }, '笔记不存在或无权查看', null],
  ];
  for (const [detail, check, alertText, favText] of cases) {
    const page = await squarePage({
      noteDetail: () => { if (detail instanceof Error) throw detail; return detail; },
      noteFavCheck: () => { if (check instanceof Error) throw check; return check; },
    });
    page.$('sq-list').querySelector('.item').click();
    await page.settle();
    assert.deepEqual(page.alerts, alertText ? [alertText] : []);
    assert.equal(page.visible('sq-detail'), !alertText);
    if (favText) assert.equal(page.text('sq-fav2'), favText);
  }

  const page = await squarePage();
  page.$('sq-list').querySelector('.item').click();
  await page.settle();
  assert.deepEqual(page.callsOf('noteDetail'), [[String(ENTRY.id)]]);
  assert.equal(page.document.querySelector('#sq-detail .detail-h').textContent, '劳动争议举证责任');
  assert.equal(page.document.querySelector('#sq-detail .detail-meta').textContent, '作者：alice ｜ 更新：2024-05-06');
  assert.equal(page.document.querySelector('#sq-detail .detail-body').textContent, '第一行\n第二行');
  page.$('sq-close').click();
  assert.equal(page.visible('sq-detail'), false);
});

test('a detail without a title shows the placeholder', async () => {
  const page = await squarePage({ noteDetail: () => ({ ok: true, item: { 标题: '', 用户名: 'bob', 内容: '' } }) });
  page.$('sq-list').querySelector('.item').click();
  await page.settle();
  assert.equal(page.document.querySelector('#sq-detail .detail-h').textContent, '（无标题）');
  assert.equal(page.document.querySelector('#sq-detail .detail-meta').textContent, '作者：bob ｜ 更新：');
});

test('"收藏" and "取消收藏" toggle at once, without a check or a question', async () => {
  // [segment, toggle answer, alert]
  const cases = [
    ['square', { ok: true, faved: true }, null],
    ['square', { ok: true, faved: false }, null], // a note that was a favourite already: removed
    ['square', new Error('网络错误：超时'), '网络错误：超时'],
    ['mine', { ok: true, faved: false }, null],
    ['mine', new Error('收藏失败'), '收藏失败'],
  ];
  for (const [seg, answer, alertText] of cases) {
    const page = await squarePage({ noteFavToggle: () => { if (answer instanceof Error) throw answer; return answer; } });
    if (seg === 'mine') {
      segment(page, 'mine');
      await page.settle();
    }
    const loads = () => page.callsOf(seg === 'mine' ? 'noteFavList' : 'notePublic').length;
    favLink(page).click();
    await page.settle();
    const label = JSON.stringify([seg, answer]);
    assert.deepEqual(page.callsOf('noteFavCheck'), [], label);
    assert.deepEqual(page.callsOf('noteFavToggle'), [[String(ENTRY.id)]], label);
    assert.deepEqual(page.confirms, []);
    assert.deepEqual(page.alerts, alertText ? [alertText] : []);
    assert.equal(page.visible('sq-detail'), false, 'the link does not open the detail');
    assert.equal(loads(), alertText ? 1 : 2, 'a success reloads the segment, a failure does not');
  }
});

test('two quick "收藏" clicks on one note send one toggle', async () => {
  const toggle = deferred();
  const page = await squarePage({ noteFavToggle: () => toggle.promise });
  favLink(page).click();
  favLink(page).click();
  toggle.resolve({ ok: true, faved: true });
  await page.settle();
  assert.equal(page.callsOf('noteFavCheck').length, 0);
  assert.equal(page.callsOf('noteFavToggle').length, 1);
});

test('the detail button toggles, closes the detail and reloads; it is disabled while it runs', async () => {
  const toggle = deferred();
  const page = await squarePage({ noteFavCheck: () => ({ faved: true }), noteFavToggle: () => toggle.promise });
  segment(page, 'mine');
  await page.settle();
  page.$('sq-list').querySelector('.item').click();
  await page.settle();
  assert.equal(page.text('sq-fav2'), '取消收藏');
  page.$('sq-fav2').click();
  page.$('sq-fav2').click();
  assert.equal(page.$('sq-fav2').disabled, true);
  toggle.resolve({ faved: false });
  await page.settle();
  assert.equal(page.callsOf('noteFavToggle').length, 1);
  assert.equal(page.visible('sq-detail'), false);
  assert.equal(page.callsOf('noteFavList').length, 2);
});

test('a detail opened while another loads drops the earlier answers', async () => {
  for (const slow of ['noteDetail', 'noteFavCheck']) {
    const first = deferred();
    const page = await squarePage({
      notePublic: () => ({ list: [{ id: 1, title: '一' }, { id: 2, title: '二' }] }),
      noteDetail: (id) => (slow === 'noteDetail' && id === '1' ? first.promise : { ok: true, item: { 标题: '第' + id + '条' } }),
      noteFavCheck: (id) => (slow === 'noteFavCheck' && id === '1' ? first.promise : { faved: false }),
    });
    const cards = page.$('sq-list').querySelectorAll('.item');
    cards[0].click();
    await page.settle();
    cards[1].click();
    await page.settle();
    first.resolve(slow === 'noteDetail' ? { ok: true, item: { 标题: '第1条' } } : { faved: true });
    await page.settle();
    assert.equal(page.document.querySelector('#sq-detail .detail-h').textContent, '第2条', slow);
    assert.equal(page.text('sq-fav2'), '收藏');
    page.$('sq-fav2').click();
    await page.settle();
    assert.deepEqual(page.callsOf('noteFavToggle'), [['2']], 'the button acts on the note shown');

    // A late answer does not bring back a detail that was closed.
    const late = deferred();
    page.answers.noteDetail = () => late.promise;
    cards[0].click();
    page.$('sq-list').querySelectorAll('.item')[1].click();
    page.answers.noteDetail = () => ({ ok: true, item: { 标题: '第2条' } });
    await page.settle();
    page.$('sq-close').click();
    late.resolve({ ok: true, item: { 标题: '第1条' } });
    await page.settle();
    assert.equal(page.visible('sq-detail'), false);
  }
});

test('overlapping loads draw only the latest answer, under the segment it belongs to', async () => {
  const slowFavs = deferred();
  const page = await squarePage({
    noteFavList: () => slowFavs.promise,
    notePublic: () => ({ list: [{ id: 9, title: '公开' }] }),
  });
  segment(page, 'mine');
  segment(page, 'square');
  await page.settle();
  slowFavs.resolve({ list: [{ id: 4, title: '收藏的' }] });
  await page.settle();
  assert.deepEqual(page.cards('sq-list', ['.t', '.sq-fav']), [{ '.t': '公开', '.sq-fav': '收藏' }]);
});

test('an expired login clears it and tells the page; other load errors keep the last list quietly', async () => {
  let fail = null;
  const page = await squarePage({ notePublic: () => { if (fail) throw fail; return { list: [ENTRY] }; } });
  fail = new Error('请求失败(500)');
  await page.window.ModSquare.load();
  assert.equal(page.cards('sq-list').length, 1);
  assert.deepEqual([page.alerts.length, page.expiries()], [0, 0]);
  fail = new Error('登录已过期，请重新登录');
  await page.window.ModSquare.load();
  assert.equal(page.callsOf('clear').length, 1);
  assert.deepEqual([page.expiries(), page.reloads()], [1, 0]);
});

test('a change of user drops the list, the open detail, the filter text and late answers', async () => {
  const late = deferred();
  let answer = () => ({ list: [ENTRY] });
  const page = await squarePage({ notePublic: () => answer() });
  page.$('sq-list').querySelector('.item').click();
  await page.settle();
  page.type('sq-author', 'alice');
  answer = () => late.promise;
  page.window.ModSquare.load();

  page.window.ModSquare.reset();
  assert.equal(page.$('sq-list').children.length, 0);
  assert.equal(page.visible('sq-detail'), false);
  assert.equal(page.$('sq-detail').children.length, 0);
  assert.equal(page.$('sq-author').value, '');
  late.resolve({ list: [ENTRY] });
  await page.advance(1000);
  assert.equal(page.$('sq-list').children.length, 0);
  assert.equal(page.callsOf('notePublic').length, 2, 'the pending filter sends nothing');

  answer = () => ({ list: [] });
  await page.window.ModSquare.load();
  assert.deepEqual(page.callsOf('notePublic').at(-1), [''], 'the next user starts without a filter');
});
