// The widget page in jsdom over a fake host and an in-memory to-do service: the list and its rows,
// filters, search and sort, colour tags, opacity, lock and collapse, the export menu, reminders, the
// not-logged-in card, and the rules for failed and overlapping answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openWidget, memo, ok, deferred } from './widget-page.mjs';

const COLORS_RGB = ['rgb(229, 72, 77)', 'rgb(245, 129, 60)', 'rgb(245, 197, 24)', 'rgb(74, 222, 128)', 'rgb(76, 139, 245)', 'rgb(168, 85, 247)'];

test('the page starts with its header, the stored state applied and the list of the service', async () => {
  const memos = [
    memo(1, '买菜', { content: '牛奶  鸡蛋', createdAt: '2024-05-06 09:00:00', remind: '2024-05-06 18:30:00', remindDue: true, attachments: [{ id: 9 }, { id: 10 }] }),
    memo(2, '', { content: '只有内容', createdAt: '2024-05-06T10:00:00', status: 'done' }),
    memo(3, '', { createdAt: '' }),
    memo(4, '长', { content: '一二三四五六七八九十'.repeat(5) + '😀尾' }),
  ];
  const page = await openWidget({ memos, commands: { remind_claim: () => ({ fresh: [] }) } });
  assert.equal(page.document.title, '桌面待办');
  assert.equal(page.document.documentElement.lang, 'zh-CN');
  assert.deepEqual([...page.document.querySelectorAll('#w-head .w-head-btn')].map((b) => [b.id, b.textContent, b.title]), [
    ['w-lock', '🔓', '锁定位置（锁定后不可拖动）'],
    ['w-export', '⇩', '导出待办'],
    ['w-opacity', '◐', '透明度：半透明（点击切换）'],
    ['w-collapse', '▲', '折叠悬浮窗'],
    ['w-main', '▣', '打开主窗口'],
    ['w-hide', '✕', '隐藏'],
  ]);
  assert.equal(page.text('w-hint'), '主窗口 ▸');
  assert.equal(page.text('w-count'), '4 / 4 条');
  assert.equal(page.visible('w-panel') && page.visible('w-foot') && !page.visible('w-login'), true);
  assert.equal(page.listRequests().length, 1);
  assert.equal(page.listRequests()[0].token, 't1');

  // Newest first; the to-do without a date is the oldest.
  const rows = page.rows();
  assert.deepEqual(rows.map((r) => r.id), ['2', '4', '1', '3']);
  assert.deepEqual(rows[2], { id: '1', t: '买菜', c: '牛奶  鸡蛋', meta: '5月6日⏰ 05-06 18:30📎 2', done: false, tag: 'transparent' });
  assert.ok(page.row(1).querySelector('.w-r.due'), 'a due reminder is in the warning colour');
  assert.deepEqual(rows[0], { id: '2', t: '只有内容', c: null, meta: '5月6日', done: true, tag: 'transparent' });
  assert.equal(page.row(2).querySelector('.w-check.done').textContent, '✓');
  assert.deepEqual(rows[3], { id: '3', t: '（未命名）', c: null, meta: null, done: false, tag: 'transparent' });
  assert.equal(rows[1].c, '一二三四五六七八九十'.repeat(4) + '一二', 'the first 42 characters of the content');
  assert.equal(page.errors.length, 0, String(page.errors));
});

test('texts of a record stay text in rows, toasts and notifications; tags come from the table only', async () => {
  const evil = '"><img src=x onerror="window.__pwned=1"><b>粗</b>';
  const memos = [memo(1, evil, { content: '<i>c</i>', remind: '2024-05-06 <b>9', remindDue: true }), memo(2, 'b'), memo(3, 'c'), memo(4, 'd'), memo('5" onclick="x', 'e')];
  const colors = { 1: 2, 2: 'red;background:url(http://evil.test/)', 3: 9, 4: '4', '5" onclick="x': 1, __proto__: null };
  const page = await openWidget({ memos, widget: { colors } });
  assert.equal(page.window.__pwned, undefined);
  assert.equal(page.document.querySelector('#w-list img, #w-list b, #w-list i'), null);
  const byId = Object.fromEntries(page.rows().map((r) => [r.id, r]));
  assert.equal(byId['1'].t, evil);
  assert.equal(byId['1'].c, '<i>c</i>');
  assert.equal(byId['1'].tag, COLORS_RGB[2]);
  assert.equal(byId['2'].tag, 'transparent', 'a stored value that is not an index is no tag');
  assert.equal(byId['3'].tag, 'transparent', 'an index outside the table is no tag');
  assert.equal(byId['4'].tag, COLORS_RGB[4], 'an index stored as text names its colour');
  assert.equal(byId['5" onclick="x'].tag, COLORS_RGB[1]);
  assert.equal(page.row(4).querySelector('.w-cdot').style.background, COLORS_RGB[4]);
  assert.ok(page.row(2).querySelector('.w-cdot.none'), 'an untagged dot is the dashed one');
  assert.ok(!page.document.body.innerHTML.includes('evil.test'));

  // The due toast and the notification carry the title as text.
  assert.equal(page.toast(), `⏰ 1 条待办已到点：${evil}（点左侧圆圈可标记完成、不再提醒）`);
  assert.equal(page.$('w-toast').children.length, 0);
  assert.deepEqual(page.commandsNamed('show_notification'), [{ req: { title: '待办提醒', body: evil } }]);
});

test('status tabs, search, colour filter and sort, each with its active marks and the count', async () => {
  const memos = [
    memo(1, 'Alpha 报告', { createdAt: '2024-05-01 08:00:00' }),
    memo(2, '买菜', { content: 'alpha 牛奶', status: 'done', createdAt: '2024-05-03 08:00:00' }),
    memo(3, '同时 小', { createdAt: '2024-05-02 08:00:00' }),
    memo(4, '同时 大', { createdAt: '2024-05-02 08:00:00' }),
    memo(5, '无日期', { createdAt: undefined }),
  ];
  const page = await openWidget({ memos, widget: { colors: { 1: 0, 3: 0, 2: 4 } } });
  const active = (sel) => [...page.document.querySelectorAll(sel + '.active')].map((e) => e.textContent);
  assert.deepEqual(page.titles(), ['买菜', '同时 大', '同时 小', 'Alpha 报告', '无日期']);

  const cases = [
    // [action, titles shown, count]
    [() => page.click(page.document.querySelector('.w-tab[data-st="doing"]')), ['同时 大', '同时 小', 'Alpha 报告', '无日期'], '4 / 5 条'],
    [() => page.click(page.document.querySelector('.w-tab[data-st="done"]')), ['买菜'], '1 / 5 条'],
    [() => page.click(page.document.querySelector('.w-tab[data-st="all"]')), ['买菜', '同时 大', '同时 小', 'Alpha 报告', '无日期'], '5 / 5 条'],
    [() => page.type('  ALPHA '), ['买菜', 'Alpha 报告'], '2 / 5 条'],
    [() => page.type(''), ['买菜', '同时 大', '同时 小', 'Alpha 报告', '无日期'], '5 / 5 条'],
    [() => page.click(page.document.querySelector('.w-dot[data-c="0"]')), ['同时 小', 'Alpha 报告'], '2 / 5 条'],
    [() => page.click('w-sort'), ['Alpha 报告', '同时 小'], '2 / 5 条'],
    [() => page.click(page.document.querySelector('.w-dot[data-c="5"]')), [], '0 / 5 条'],
    [() => page.click(page.document.querySelector('.w-dot[data-c="5"]')), ['无日期', 'Alpha 报告', '同时 小', '同时 大', '买菜'], '5 / 5 条'],
    [() => page.click(page.document.querySelector('.w-dot[data-c="4"]')), ['买菜'], '1 / 5 条'],
    [() => page.click('w-colorbtn'), ['无日期', 'Alpha 报告', '同时 小', '同时 大', '买菜'], '5 / 5 条'],
  ];
  page.type = (v) => {
    page.$('w-search').value = v;
    page.$('w-search').dispatchEvent(new page.window.Event('input', { bubbles: true }));
  };
  for (const [i, [act, titles, count]] of cases.entries()) {
    act();
    assert.deepEqual(page.titles(), titles, `step ${i}`);
    assert.equal(page.text('w-count'), count, `step ${i}`);
    if (!titles.length) assert.equal(page.$('w-list').querySelector('.w-empty').textContent, '没有符合条件的待办');
  }
  assert.equal(page.text('w-sort'), '▲ 时间');
  assert.deepEqual(active('.w-tab'), ['全部']);
  assert.deepEqual(active('#w-colorbtn'), ['全部颜色']);
  assert.equal(page.document.querySelectorAll('.w-dot.active').length, 0);
  page.click(page.document.querySelector('.w-dot[data-c="4"]'));
  assert.deepEqual([...page.document.querySelectorAll('.w-dot.active')].map((d) => d.dataset.c), ['4']);
  assert.equal(page.$('w-colorbtn').classList.contains('active'), false);
  assert.equal(page.document.querySelector('.w-dot[data-c="4"]').style.getPropertyValue('--c'), '#4c8bf5');
  // Filters are not stored.
  assert.deepEqual(page.commandsNamed('widget_set'), []);
});

test('date chips cover their local ranges: a week ends on Sunday, last month in January is December', async () => {
  const days = ['2025-12-29 00:00:00', '2025-12-31 23:59:59', '2026-01-01 00:00:00', '2026-01-04 12:00:00', '2026-01-05 00:00:00', '2026-01-10 08:00:00', '2026-01-11 00:00:00', '2026-01-11 23:59:59', '2026-01-12 00:00:00', '2025-11-30 23:00:00'];
  const memos = days.map((d, i) => memo(i + 1, d, { createdAt: d.replace(' ', i % 2 ? 'T' : ' ') })).concat([memo(99, '无日期', { createdAt: null }), memo(98, '坏日期', { createdAt: 'not a date' })]);
  // Sunday 11 January 2026, afternoon.
  const page = await openWidget({ memos, now: '2026-01-11T15:00:00' });
  const want = {
    today: ['2026-01-11 23:59:59', '2026-01-11 00:00:00'],
    yesterday: ['2026-01-10 08:00:00'],
    week: ['2026-01-11 23:59:59', '2026-01-11 00:00:00', '2026-01-10 08:00:00', '2026-01-05 00:00:00'],
    lastweek: ['2026-01-04 12:00:00', '2026-01-01 00:00:00', '2025-12-31 23:59:59', '2025-12-29 00:00:00'],
    month: ['2026-01-11 23:59:59', '2026-01-11 00:00:00', '2026-01-10 08:00:00', '2026-01-05 00:00:00', '2026-01-04 12:00:00', '2026-01-01 00:00:00'],
    lastmonth: ['2025-12-31 23:59:59', '2025-12-29 00:00:00'],
  };
  for (const [key, titles] of Object.entries(want)) {
    page.click(page.document.querySelector(`.w-date[data-d="${key}"]`));
    assert.deepEqual(page.titles(), titles, key);
    assert.deepEqual([...page.document.querySelectorAll('.w-date.active')].map((e) => e.dataset.d), [key]);
  }
  page.click(page.document.querySelector('.w-date[data-d="all"]'));
  assert.equal(page.rows().length, memos.length);
  assert.deepEqual(page.titles().slice(-2), ['无日期', '坏日期'], 'no date sorts as the oldest, larger id first');
  assert.equal(page.rows().at(-1).meta, null);
});

test('without a token the card shows and nothing is requested; a login brings the list, a logout clears it', async () => {
  const page = await openWidget({ auth: {}, memos: [memo(1, '甲')] });
  assert.deepEqual([page.visible('w-panel'), page.visible('w-foot'), page.visible('w-login')], [false, false, true]);
  assert.equal(page.text('w-login').includes('未登录，请先打开主窗口登录'), true);
  await page.advance(30000);
  page.emit('widget-refresh', null);
  await page.settle();
  assert.equal(page.requests.length, 0);

  page.click('w-open-main');
  assert.equal(page.commandsNamed('main_show').length, 1);

  await page.setLogin('t2');
  assert.equal(page.requests.length, 1);
  assert.equal(page.requests[0].token, 't2');
  assert.deepEqual(page.titles(), ['甲']);
  assert.equal(page.visible('w-login'), false);

  page.$('w-input').value = '草稿';
  await page.setLogin('');
  assert.equal(page.visible('w-login'), true);
  assert.equal(page.$('w-list').querySelectorAll('.w-item').length, 0, 'no row of the previous login stays');
  assert.equal(page.$('w-input').value, '');
  assert.equal(page.requests.length, 1);
});

test('an expired login: one request answered 401, then the card and no request until a new login', async () => {
  const page = await openWidget({ memos: [memo(1, '甲')] });
  assert.deepEqual(page.titles(), ['甲']);
  page.service.override = () => ({ status: 401, data: { ok: false, msg: 'token expired' } });
  await page.advance(30000);
  assert.equal(page.listRequests().length, 2);
  assert.equal(page.visible('w-login'), true);
  assert.equal(page.commandsNamed('auth_clear').length, 1, 'MemoAPI cleared the login');
  assert.equal(page.rows().length, 0);
  await page.advance(60000);
  assert.equal(page.listRequests().length, 2);
  page.service.override = null;
  await page.setLogin('t3');
  assert.equal(page.listRequests().length, 3);
  assert.deepEqual(page.titles(), ['甲']);
});

test('a failed load or an answer without a list keeps the last list and count, and shows the notice', async () => {
  const page = await openWidget({ memos: [memo(1, '甲'), memo(2, '乙')] });
  const NO_LIST = '加载失败：服务返回的不是待办列表';
  // [the list's answer, the notice]
  const answers = [
    [{ status: 0, data: { ok: false, msg: '网络错误：Could not connect to server' } }, '加载失败：网络错误：Could not connect to server'],
    [{ status: 200, data: {} }, NO_LIST], // an HTML page, gzip the client did not ask for, nesting too deep
    [{ status: 200, data: { ok: true } }, NO_LIST],
    [{ status: 200, data: { ok: true, list: 'not a list' } }, NO_LIST],
    [{ status: 502, data: {} }, '加载失败：请求失败(502)'],
    [{ status: 200, data: { ok: false, msg: '服务忙' } }, '加载失败：服务忙'],
  ];
  for (const [answer, notice] of answers) {
    page.service.override = (req) => (req.path === '/api/memo/list' ? answer : undefined);
    await page.advance(30000);
    assert.deepEqual(page.titles(), ['乙', '甲'], JSON.stringify(answer));
    assert.equal(page.text('w-count'), '2 / 2 条');
    assert.equal(page.visible('w-login'), false);
    assert.equal(page.visible('w-fail') ? page.text('w-fail-msg') : null, notice, JSON.stringify(answer));
  }
  assert.equal(page.alerts.length, 0, 'a failed load does not alert');

  // A first answer without a list: the notice, and the list no longer says it is loading.
  const first = await openWidget({ commands: { http: () => ({ status: 200, data: {} }) } });
  assert.deepEqual([first.visible('w-fail') && first.text('w-fail-msg'), first.text('w-list')], [NO_LIST, '']);
});

test('until the first list answer the list says it is loading and the count is hidden', async () => {
  const gate = deferred();
  const page = await openWidget({ memos: [memo(1, '甲')] });
  // A second widget whose first answer is held back.
  const held = await openWidget({
    memos: [memo(1, '甲')],
    commands: { http: () => gate.promise.then(() => ok({ ok: true, list: [memo(1, '甲')] })) },
  });
  const counted = (p) => !p.$('w-count').classList.contains('pending');
  assert.equal(held.text('w-list'), '加载中…');
  assert.equal(counted(held), false);
  held.click(held.document.querySelector('.w-tab[data-st="done"]'));
  assert.equal(held.text('w-list'), '加载中…', 'a filter does not end the wait');
  gate.resolve();
  await held.settle();
  assert.deepEqual([held.text('w-list'), held.text('w-count'), counted(held)], ['没有符合条件的待办', '0 / 1 条', true]);
  assert.deepEqual([page.titles(), page.text('w-count'), counted(page)], [['甲'], '1 / 1 条', true]);
});

test('a failed load keeps the list and shows the notice; "重试" loads again, "✕" dismisses it; only the latest load speaks', async () => {
  const notice = (p) => (p.visible('w-fail') ? p.text('w-fail-msg') : null);
  const page = await openWidget({ memos: [memo(1, '甲'), memo(2, '乙')] });
  assert.equal(notice(page), null);
  // [the list's answer, the notice]
  const cases = [
    [{ status: 500, data: { ok: false } }, '加载失败：请求失败(500)'],
    [{ status: 0, data: { ok: false, msg: '网络错误：Could not connect to server' } }, '加载失败：网络错误：Could not connect to server'],
    [{ status: 200, data: { ok: false, msg: '服务忙' } }, '加载失败：服务忙'],
  ];
  for (const [answer, text] of cases) {
    page.service.override = (req) => (req.path === '/api/memo/list' ? answer : undefined);
    await page.advance(30000);
    assert.equal(notice(page), text, JSON.stringify(answer));
    assert.deepEqual([page.titles(), page.text('w-count')], [['乙', '甲'], '2 / 2 条']);
  }
  page.click('w-fail-x');
  assert.equal(notice(page), null, '"✕" hides it');

  // "重试": held down while its load runs; the answer hides the notice and draws the list.
  await page.advance(30000);
  const answer = deferred();
  page.service.override = (req) => (req.path === '/api/memo/list' ? answer.promise : undefined);
  page.click('w-retry');
  page.click('w-retry');
  await page.settle();
  assert.equal(page.$('w-retry').disabled, true);
  page.service.override = null;
  answer.resolve(page.service.handle({ method: 'GET', path: '/api/memo/list' }));
  await page.settle();
  assert.deepEqual([notice(page), page.$('w-retry').disabled, page.titles()], [null, false, ['乙', '甲']]);
  assert.equal(page.alerts.length, 0);

  // A failure of a load that a newer one has overtaken says nothing.
  const first = deferred();
  page.service.override = (req) => (req.path === '/api/memo/list' ? first.promise : undefined);
  page.emit('widget-refresh', null);
  await page.settle();
  page.service.override = null;
  page.emit('widget-refresh', null);
  await page.settle();
  first.resolve({ status: 502, data: {} });
  await page.settle();
  assert.equal(notice(page), null);

  // Before any list: the notice, and the list no longer says it is loading.
  const fresh = await openWidget({ commands: { http: () => ({ status: 500, data: { ok: false } }) } });
  assert.deepEqual([notice(fresh), fresh.text('w-list'), fresh.$('w-count').classList.contains('pending')], ['加载失败：请求失败(500)', '', true]);
  // A logout leaves nothing of it.
  await fresh.setLogin('');
  assert.equal(notice(fresh), null);
});

test('focus coming back to the widget loads the list', async () => {
  const page = await openWidget({ memos: [memo(1, '甲')] });
  page.service.memos.push(memo(2, '在主窗口添加', { createdAt: '2024-05-07 09:00:00' }));
  // The engine tells a window's focus twice as it becomes active: one load for both.
  const focus = () => {
    page.window.dispatchEvent(new page.window.FocusEvent('focus'));
    page.window.dispatchEvent(new page.window.FocusEvent('focus'));
    return page.settle();
  };
  await focus();
  assert.deepEqual(page.titles(), ['在主窗口添加', '甲']);
  assert.equal(page.listRequests().length, 2);
  // Gone to another window and back.
  page.service.memos.push(memo(3, '又添加一条', { createdAt: '2024-05-08 09:00:00' }));
  page.window.dispatchEvent(new page.window.FocusEvent('blur'));
  await focus();
  assert.deepEqual(page.titles(), ['又添加一条', '在主窗口添加', '甲']);
  assert.equal(page.listRequests().length, 3);
  page.$('w-input').focus();
  await page.setHidden(true);
  page.window.dispatchEvent(new page.window.FocusEvent('focus'));
  await page.settle();
  assert.equal(page.listRequests().length, 3, 'a field\'s focus and a hidden widget load nothing');
  // Hidden and shown again, with the focus a shown window takes: one load.
  await page.setHidden(false);
  assert.equal(page.listRequests().length, 4);
  page.window.dispatchEvent(new page.window.FocusEvent('blur'));
  await page.setHidden(true);
  await page.setHidden(false);
  await focus();
  assert.equal(page.listRequests().length, 5);
});

test('overlapping loads: only the latest one is drawn and only it rings', async () => {
  const page = await openWidget({ memos: [memo(1, '旧')] });
  const first = deferred();
  const second = deferred();
  const pending = [first, second];
  page.service.override = (req) => (req.path === '/api/memo/list' ? pending.shift().promise : undefined);
  page.emit('widget-refresh', null);
  page.emit('widget-refresh', null);
  await page.settle();
  second.resolve(ok({ ok: true, list: [memo(2, '新')] }));
  await page.settle();
  assert.deepEqual(page.titles(), ['新']);
  first.resolve(ok({ ok: true, list: [memo(3, '过期', { remindDue: true })] }));
  await page.settle();
  assert.deepEqual(page.titles(), ['新'], 'the earlier load answered last and is dropped');
  assert.equal(page.commandsNamed('remind_claim').length, 0);
});

test('quick add: trimmed title, input cleared first, then a load; a failure alerts and puts the title back', async () => {
  const page = await openWidget({ memos: [memo(1, '甲')] });
  const add = deferred();
  page.service.override = (req) => (req.method === 'POST' ? add.promise : undefined);
  page.$('w-input').value = '  买 牛奶  ';
  page.click('w-add-btn');
  await page.settle();
  assert.equal(page.$('w-input').value, '');
  assert.equal(page.$('w-add-btn').disabled, true, 'the button is off while the add runs');
  page.$('w-input').value = '又一条';
  page.click('w-add-btn');
  page.$('w-input').dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  await page.settle();
  assert.deepEqual(page.requests.filter((r) => r.method === 'POST').map((r) => r.json), [{ title: '买 牛奶', content: '', remind: '', status: 'todo' }]);
  page.service.override = null;
  add.resolve(page.service.handle({ method: 'POST', path: '/api/memo', json: { title: '买 牛奶', content: '', remind: '', status: 'todo' } }));
  await page.settle();
  assert.equal(page.$('w-add-btn').disabled, false);
  assert.deepEqual(page.titles(), ['买 牛奶', '甲']);
  assert.equal(page.listRequests().length, 2);

  // Enter adds; Enter that ends an input-method composition does not; blank text does nothing.
  page.$('w-input').value = '   ';
  page.click('w-add-btn');
  page.$('w-input').value = '拼音';
  page.$('w-input').dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true }));
  await page.settle();
  assert.equal(page.requests.filter((r) => r.method === 'POST').length, 1);
  page.$('w-input').dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  await page.settle();
  assert.equal(page.requests.filter((r) => r.method === 'POST').at(-1).json.title, '拼音');

  page.service.override = (req) => (req.method === 'POST' ? { status: 200, data: { ok: false, msg: '标题太长' } } : undefined);
  page.$('w-input').value = '失败的';
  page.click('w-add-btn');
  await page.settle();
  assert.deepEqual(page.alerts, ['标题太长']);
  assert.equal(page.$('w-input').value, '失败的');
  assert.equal(page.$('w-add-btn').disabled, false);

  // Text typed while the failing add ran is kept.
  const slow = deferred();
  page.service.override = (req) => (req.method === 'POST' ? slow.promise : undefined);
  page.click('w-add-btn');
  await page.settle();
  page.$('w-input').value = '新打的';
  slow.resolve({ status: 401, data: {} });
  await page.settle();
  assert.equal(page.alerts.at(-1), '登录已过期，请重新登录');
  assert.equal(page.$('w-input').value, '');
  assert.equal(page.visible('w-login'), true, 'the refresh after the cleared login shows the card');
});

test('done and delete: the record sent, the confirmation, a load after, an alert on failure', async () => {
  const memos = [memo(7, '甲', { content: '内容', remind: '2024-05-06 08:00:00' }), memo(8, '乙', { status: 'done' })];
  const page = await openWidget({ memos, widget: { colors: { 7: 1 } } });
  page.click(page.row(7).querySelector('.w-check'));
  page.click(page.row(8).querySelector('.w-check'));
  await page.settle();
  assert.deepEqual(page.requests.filter((r) => r.method === 'PUT').map((r) => [r.path, r.json]), [
    ['/api/memo/7', { title: '甲', content: '内容', remind: '2024-05-06 08:00:00', status: 'done' }],
    ['/api/memo/8', { title: '乙', content: '', remind: '', status: 'todo' }],
  ]);
  assert.deepEqual(page.rows().map((r) => [r.id, r.done]), [['8', false], ['7', true]]);

  page.confirmAnswer = false;
  page.click(page.row(7).querySelector('.w-del'));
  await page.settle();
  assert.deepEqual(page.confirms, ['删除这条待办？']);
  assert.equal(page.requests.filter((r) => r.method === 'DELETE').length, 0);
  page.confirmAnswer = true;
  page.click(page.row(7).querySelector('.w-del'));
  await page.settle();
  assert.deepEqual(page.requests.filter((r) => r.method === 'DELETE').map((r) => r.path), ['/api/memo/7']);
  assert.deepEqual(page.titles(), ['乙']);
  assert.equal(page.commandsNamed('widget_set').length, 0, 'a deleted to-do keeps its tag in the store');

  page.service.override = (req) => (req.method !== 'GET' ? { status: 200, data: { ok: false, msg: '无权操作' } } : undefined);
  page.click(page.row(8).querySelector('.w-check'));
  await page.settle();
  page.click(page.row(8).querySelector('.w-del'));
  await page.settle();
  assert.deepEqual(page.alerts, ['无权操作', '无权操作']);

  // A click on a row's text brings up the main window.
  page.click(page.row(8).querySelector('.w-t'));
  assert.equal(page.commandsNamed('main_show').length, 1);

  // A second click while the change of that to-do is being sent sends nothing more.
  page.service.override = null;
  const puts = page.requests.filter((r) => r.method === 'PUT').length;
  const asked = page.confirms.length;
  page.click(page.row(8).querySelector('.w-check'));
  page.click(page.row(8).querySelector('.w-check'));
  page.click(page.row(8).querySelector('.w-del'));
  await page.settle();
  assert.equal(page.requests.filter((r) => r.method === 'PUT').length, puts + 1);
  assert.equal(page.confirms.length, asked, 'no confirmation while the to-do is being changed');
});

test('the colour palette tags, clears and writes the whole colours object; a click elsewhere closes it', async () => {
  const page = await openWidget({ memos: [memo(1, '甲'), memo(2, '乙')], widget: { colors: { 9: 3 } } });
  page.click(page.row(2).querySelector('.w-cdot'));
  const palette = page.$('w-palette');
  assert.ok(palette && palette.parentNode === page.document.body);
  const swatches = [...palette.children];
  assert.deepEqual(swatches.map((s) => s.title), ['设为红色', '设为橙色', '设为黄色', '设为绿色', '设为蓝色', '设为紫色', '清除颜色']);
  assert.deepEqual(swatches.slice(0, 6).map((s) => s.style.background), COLORS_RGB);
  assert.equal(palette.style.left, '6px', 'kept inside the window');

  page.click(swatches[5]);
  assert.equal(page.$('w-palette'), null);
  assert.equal(page.rows().find((r) => r.id === '2').tag, COLORS_RGB[5]);
  assert.deepEqual(page.commandsNamed('widget_set').at(-1), { patch: { colors: { 9: 3, 2: 5 } } });

  page.click(page.row(2).querySelector('.w-cdot'));
  page.click(page.row(1).querySelector('.w-cdot'));
  assert.equal(page.document.querySelectorAll('#w-palette').length, 1, 'one palette at a time');
  page.click([...page.$('w-palette').children][6]);
  assert.deepEqual(page.commandsNamed('widget_set').at(-1), { patch: { colors: { 9: 3, 2: 5 } } });
  page.click(page.row(2).querySelector('.w-cdot'));
  page.click([...page.$('w-palette').children][6]);
  assert.deepEqual(page.commandsNamed('widget_set').at(-1), { patch: { colors: { 9: 3 } } });
  assert.equal(page.rows().find((r) => r.id === '2').tag, 'transparent');

  page.click(page.row(1).querySelector('.w-cdot'));
  page.click('w-count');
  assert.equal(page.$('w-palette'), null);
});

test('opacity steps: the stored step when it names one, the root variable, the button and the store', async () => {
  for (const [stored, step] of [[undefined, 1], [0, 0], [2, 2], [3, 1], [1.5, 1], ['2', 1], [-1, 1], [null, 1]]) {
    const page = await openWidget({ widget: stored === undefined ? {} : { alphaIdx: stored } });
    const btn = page.$('w-opacity');
    assert.equal(page.document.documentElement.style.getPropertyValue('--alpha'), ['1', '0.86', '0.62'][step], `stored ${stored}`);
    assert.equal(btn.textContent, ['◉', '◐', '○'][step]);
    assert.equal(btn.classList.contains('on'), step !== 0);
  }
  const page = await openWidget({ widget: { alphaIdx: 1 } });
  const seen = [];
  for (let i = 0; i < 3; i++) {
    page.click('w-opacity');
    seen.push([page.document.documentElement.style.getPropertyValue('--alpha'), page.$('w-opacity').title, page.$('w-opacity').classList.contains('on')]);
  }
  assert.deepEqual(seen, [
    ['0.62', '透明度：很透明（点击切换）', true],
    ['1', '透明度：不透明（点击切换）', false],
    ['0.86', '透明度：半透明（点击切换）', true],
  ]);
  await page.settle();
  assert.deepEqual(page.commandsNamed('widget_set'), [{ patch: { alphaIdx: 2 } }, { patch: { alphaIdx: 0 } }, { patch: { alphaIdx: 1 } }]);
});

test('lock and collapse: the stored values applied at start, the commands sent, the marks and toasts', async () => {
  const page = await openWidget({ widget: { locked: 1, collapsed: 'yes' } });
  const root = page.$('w-root');
  assert.deepEqual([root.classList.contains('locked'), root.classList.contains('collapsed')], [true, true]);
  assert.deepEqual([page.text('w-lock'), page.$('w-lock').title, page.$('w-lock').classList.contains('on')], ['🔒', '已锁定位置（点击解锁）', true]);
  assert.deepEqual([page.text('w-collapse'), page.$('w-collapse').title], ['▼', '展开悬浮窗']);
  assert.deepEqual(page.calls.filter((c) => /^widget_set/.test(c.cmd)), [], 'applying the stored state sends nothing');

  page.click('w-lock');
  assert.equal(root.classList.contains('locked'), false);
  assert.equal(page.toast(), '已解锁位置，可按住标题栏拖动');
  page.click('w-lock');
  assert.equal(page.toast(), '已锁定位置，悬浮窗不会再被拖动');
  page.click('w-collapse');
  assert.deepEqual([root.classList.contains('collapsed'), page.text('w-collapse'), page.$('w-collapse').title], [false, '▲', '折叠悬浮窗']);
  page.click('w-collapse');
  await page.settle();
  assert.deepEqual(page.commandsNamed('widget_set_locked'), [{ locked: false }, { locked: true }]);
  assert.deepEqual(page.commandsNamed('widget_set_collapsed'), [{ collapsed: false }, { collapsed: true }]);

  page.click('w-main');
  page.click('w-hint');
  page.click('w-hide');
  await page.settle();
  assert.equal(page.commandsNamed('main_show').length, 2);
  assert.equal(page.commandsNamed('widget_hide').length, 1);

  // A lock or collapse the host could not store is taken back and the toast gives the host's text;
  // a failed hide is not shown.
  const failing = await openWidget({
    commands: {
      widget_set_locked: () => Promise.reject('No space left on device (os error 28)'),
      widget_set_collapsed: () => { throw new Error('Read-only file system (os error 30)'); },
      widget_hide: () => Promise.reject('y'),
    },
  });
  const failRoot = failing.$('w-root');
  failing.click('w-lock');
  assert.equal(failRoot.classList.contains('locked'), true, 'shown at once');
  await failing.settle();
  assert.deepEqual([failRoot.classList.contains('locked'), failing.text('w-lock')], [false, '🔓']);
  assert.equal(failing.toast(), '保存失败：No space left on device (os error 28)');
  failing.click('w-collapse');
  await failing.settle();
  assert.deepEqual([failRoot.classList.contains('collapsed'), failing.text('w-collapse')], [false, '▲']);
  assert.equal(failing.toast(), '保存失败：Read-only file system (os error 30)');
  failing.click('w-hide');
  await failing.settle();
  assert.equal(failing.alerts.length, 0);
  assert.equal(failing.toast(), '保存失败：Read-only file system (os error 30)');
});

test('an opacity step or a tag colour the host could not store is taken back, with the toast', async () => {
  const full = () => Promise.reject('No space left on device (os error 28)');
  const page = await openWidget({ memos: [memo(1, '甲'), memo(2, '乙')], widget: { alphaIdx: 1, colors: { 1: 2 } }, commands: { widget_set: full } });
  page.click('w-opacity');
  assert.equal(page.document.documentElement.style.getPropertyValue('--alpha'), '0.62');
  await page.settle();
  assert.deepEqual([page.document.documentElement.style.getPropertyValue('--alpha'), page.text('w-opacity')], ['0.86', '◐']);
  assert.equal(page.toast(), '保存失败：No space left on device (os error 28)');
  assert.equal(page.window.api.widgetStoreGet().alphaIdx, 1, 'the cache keeps what is stored');

  const tag = (id) => page.rows().find((r) => r.id === id).tag;
  page.click(page.row(2).querySelector('.w-cdot'));
  page.click([...page.$('w-palette').children][4]);
  assert.equal(tag('2'), COLORS_RGB[4]);
  await page.settle();
  assert.equal(tag('2'), 'transparent');
  page.click(page.row(1).querySelector('.w-cdot'));
  page.click([...page.$('w-palette').children][6]);
  assert.equal(tag('1'), 'transparent');
  await page.settle();
  assert.equal(tag('1'), COLORS_RGB[2]);
  assert.deepEqual(page.window.api.widgetStoreGet().colors, { 1: 2 });
});

test('the toast: one at a time, hidden 3600 ms after the latest one', async () => {
  const page = await openWidget();
  page.click('w-lock');
  await page.advance(3000);
  page.click('w-lock');
  await page.advance(3000);
  assert.equal(page.toast(), '已解锁位置，可按住标题栏拖动', 'a new toast restarts the time');
  await page.advance(600);
  assert.equal(page.toast(), null);
  assert.equal(page.text('w-toast'), '');
});

test('export: the listed rows in their order, the scope line, the file name, and a toast per answer', async () => {
  const memos = [
    memo(1, '  甲  ', { content: '第一行\n\t第二行 ', createdAt: '2024-05-06 09:00:00' }),
    memo(2, '乙', { status: 'done', createdAt: '2024-05-07T10:00:00' }),
    memo(3, '', { content: '只有内容', createdAt: '2024-05-05 10:00:00' }),
    memo(4, '', { createdAt: undefined }),
    memo(5, '丙', { createdAt: '2024-05-08 10:00:00' }),
  ];
  const answers = [];
  const page = await openWidget({ memos, now: '2024-03-09T10:00:00', commands: { export_memos: (args) => answers.shift()(args) } });
  page.click(page.document.querySelector('.w-tab[data-st="all"]'));
  page.$('w-search').value = '丙';
  page.$('w-search').dispatchEvent(new page.window.Event('input'));
  page.$('w-search').value = '';
  page.$('w-search').dispatchEvent(new page.window.Event('input'));
  page.click('w-sort');
  page.click('w-export');
  assert.equal(page.visible('w-exp'), true);
  assert.equal(page.text('w-exp-scope'), '范围：当前筛选出的 5 条');
  assert.equal(page.$('w-exp').style.left, '6px', 'the width falls back to 190 and the menu stays inside');

  answers.push(() => ({ ok: true, canceled: false, path: '/home/u/待办-20240309.txt', count: 5, msg: '' }));
  page.click(page.document.querySelector('.w-mi[data-k="txt"]'));
  assert.equal(page.visible('w-exp'), false);
  assert.equal(page.toast(), '正在导出…');
  await page.settle();
  assert.deepEqual(page.commandsNamed('export_memos'), [{
    req: {
      kind: 'txt',
      name: '待办-20240309',
      rows: [
        { date: '', status: '进行中', content: '' },
        { date: '2024-05-05', status: '进行中', content: '只有内容' },
        { date: '2024-05-06', status: '进行中', content: '甲 第一行 第二行' },
        { date: '2024-05-07', status: '已完成', content: '乙' },
        { date: '2024-05-08', status: '进行中', content: '丙' },
      ],
    },
  }]);
  assert.equal(page.toast(), '已导出 5 条（TXT）\n/home/u/待办-20240309.txt');

  // Filtered: only what is listed, in the shown order.
  page.click(page.document.querySelector('.w-tab[data-st="doing"]'));
  page.click('w-sort');
  page.click('w-export');
  assert.equal(page.text('w-exp-scope'), '范围：当前筛选出的 4 条');
  answers.push(() => ({ ok: false, canceled: false, path: '', count: 0, msg: 'xlsx 暂未支持，请选 TXT（纯文本）导出' }));
  page.click(page.document.querySelector('.w-mi[data-k="xlsx"]'));
  await page.settle();
  const sent = page.commandsNamed('export_memos').at(-1).req;
  assert.equal(sent.kind, 'xlsx');
  assert.deepEqual(sent.rows.map((r) => r.content), ['丙', '甲 第一行 第二行', '只有内容', '']);
  assert.equal(page.toast(), '导出失败：xlsx 暂未支持，请选 TXT（纯文本）导出');

  const outcomes = [
    [{ ok: true, canceled: false, path: '/tmp/a.xlsx', count: 4, msg: '' }, 'xlsx', '已导出 4 条（Excel）\n/tmp/a.xlsx'],
    [{ ok: false, canceled: true, path: '', count: 0, msg: '' }, 'txt', null],
    [{ ok: false, canceled: false, path: '', count: 0, msg: 'Permission denied (os error 13)' }, 'txt', '导出失败：Permission denied (os error 13)'],
    [{ ok: false, canceled: false, path: '', count: 0, msg: '' }, 'txt', '导出失败：未知错误'],
  ];
  for (const [answer, kind, shown] of outcomes) {
    answers.push(() => answer);
    page.click('w-export');
    page.click(page.document.querySelector(`.w-mi[data-k="${kind}"]`));
    await page.settle();
    assert.equal(page.toast(), shown, JSON.stringify(answer));
  }

  // A refused call adds nothing: the pending toast goes after its time.
  answers.push(() => Promise.reject('invalid args `req` for command `export_memos`'));
  page.click('w-export');
  page.click(page.document.querySelector('.w-mi[data-k="txt"]'));
  await page.settle();
  assert.equal(page.toast(), '正在导出…');
  await page.advance(3600);
  assert.equal(page.toast(), null);
  assert.equal(page.alerts.length, 0);
});

test('export with nothing listed only says so; the menu closes on a click outside and on blur', async () => {
  const page = await openWidget({ memos: [memo(1, '甲')] });
  page.click(page.document.querySelector('.w-tab[data-st="done"]'));
  page.click('w-export');
  assert.equal(page.text('w-exp-scope'), '范围：当前筛选出的 0 条');
  page.click(page.document.querySelector('.w-mi[data-k="txt"]'));
  await page.settle();
  assert.equal(page.toast(), '当前没有可导出的待办');
  assert.equal(page.commandsNamed('export_memos').length, 0);

  page.click('w-export');
  page.click('w-export');
  assert.equal(page.visible('w-exp'), false, 'the button closes an open menu');
  page.click('w-export');
  page.click('w-exp-scope');
  assert.equal(page.visible('w-exp'), true, 'a click inside keeps it');
  page.click('w-count');
  assert.equal(page.visible('w-exp'), false);
  page.click('w-export');
  page.window.dispatchEvent(new page.window.Event('blur'));
  assert.equal(page.visible('w-exp'), false);
});

test('reminders: the whole list claimed, one sound, one notification each, the toast; hidden rings nothing', async () => {
  let plays = 0;
  const sound = { playRemind: () => { plays++; return Promise.reject(new Error('no audio')); } };
  const claims = [];
  const fresh = [];
  const memos = [
    memo(1, '甲', { remindDue: true, remind: '2024-05-06 08:00' }),
    memo(2, '乙', { remindDue: true, status: 'done' }),
    memo(3, '', { content: '丙内容', remindDue: 1 }),
    memo(4, '', { remindDue: true }),
    memo(5, '戊', { remindDue: true }),
    memo(6, '己', { remindDue: false }),
  ];
  const page = await openWidget({
    memos,
    sound,
    widget: { colors: { 6: 0 } },
    commands: { remind_claim: (args) => { claims.push(args.ids); return { fresh: fresh.shift() || [] }; } },
  });
  assert.deepEqual(claims, [['1@2024-05-06 08:00', '3@', '4@', '5@']]);
  assert.equal(plays, 0, 'nothing fresh: nothing rings');
  assert.equal(page.toast(), null);

  // A colour filter does not narrow the claim.
  page.click(page.document.querySelector('.w-dot[data-c="0"]'));
  fresh.push(['1@2024-05-06 08:00', 3, '4@', '5@']);
  fresh.push(['5@']);
  await page.advance(30000);
  assert.equal(claims.length, 2);
  assert.equal(plays, 1);
  assert.deepEqual(page.commandsNamed('show_notification').map((a) => a.req.body), ['甲', '未命名', '戊']);
  assert.equal(page.toast(), '⏰ 3 条待办已到点：甲、未命名、戊（点左侧圆圈可标记完成、不再提醒）');

  page.service.memos.push(memo(7, '庚', { remindDue: true }), memo(8, '辛', { remindDue: true }));
  fresh.length = 0;
  fresh.push(['1@2024-05-06 08:00', '3@', '4@', '5@', '7@']);
  await page.advance(30000);
  assert.equal(plays, 2);
  assert.equal(page.toast(), '⏰ 5 条待办已到点：甲、丙内容、未命名 等（点左侧圆圈可标记完成、不再提醒）');

  // Hidden: no load, no claim; shown again: a load and a claim at once.
  await page.setHidden(true);
  const before = [page.listRequests().length, claims.length];
  await page.advance(90000);
  assert.deepEqual([page.listRequests().length, claims.length], before);
  await page.setHidden(false);
  assert.deepEqual([page.listRequests().length, claims.length], [before[0] + 1, before[1] + 1]);
});

test('a failed claim rings nothing; without the sound player the rest of a reminder still happens', async () => {
  const failing = await openWidget({ memos: [memo(1, '甲', { remindDue: true })], sound: { playRemind: () => { throw new Error('x'); } }, commands: { remind_claim: () => Promise.reject('bridge gone') } });
  assert.equal(failing.toast(), null);
  assert.equal(failing.commandsNamed('show_notification').length, 0);

  const noSound = await openWidget({ memos: [memo(1, '甲', { remindDue: true })], commands: { show_notification: () => Promise.reject('no daemon') } });
  assert.equal(noSound.window.Sound, undefined);
  assert.equal(noSound.commandsNamed('show_notification').length, 1);
  assert.equal(noSound.toast(), '⏰ 1 条待办已到点：甲（点左侧圆圈可标记完成、不再提醒）');
  assert.equal(noSound.errors.length, 0, String(noSound.errors));

  const throwing = await openWidget({ memos: [memo(1, '甲', { remindDue: true })], sound: { playRemind: () => { throw new Error('x'); } } });
  assert.equal(throwing.commandsNamed('show_notification').length, 1);
  assert.ok(throwing.toast());
});
