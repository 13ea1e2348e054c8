// The main page's reminders in jsdom: the claim key, which to-dos are claimed, one sound and one
// notification per fresh reminder, the reminder modal's rules, passes that race, the poll.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { todoPage, due, deferred } from './todo-page.mjs';

test('the claim key is the id, "@" and the reminder text; only due, undone to-dos are claimed, in list order', async () => {
  const page = await todoPage([
    due(7, { remind: '' }),
    due('8', { remind: '2024-05-06 08:30' }),
    due(9, { remind: null }),
    { id: 10, title: '无提醒字段', status: 'todo', remindDue: true },
    due(11, { status: 'done' }),
    due(12, { remindDue: false }),
    due(13, { remindDue: 1 }),
  ]);
  await page.load();
  assert.deepEqual(page.claims, [['7@', '8@2024-05-06 08:30', '9@', '10@', '13@2024-05-06 08:30']]);

  // A changed reminder time is a new key: it rings again.
  page.setList([due(8, { remind: '2024-05-07 09:00' })]);
  await page.load();
  assert.deepEqual(page.claims.at(-1), ['8@2024-05-07 09:00']);
  assert.deepEqual(page.notifications.length, 6);

  // Nothing due: the host is not asked.
  const quiet = await todoPage([due(1, { remindDue: false }), due(2, { status: 'done' })]);
  await quiet.load();
  assert.deepEqual(quiet.claims, []);
});

test('two fresh reminders: one sound, a notification each, one modal with both; the next pass rings nothing', async () => {
  const page = await todoPage([
    due(1, { title: '交材料 <b>&amp;', content: '带上 "原件"' }),
    due(2, { title: '', content: '只有内容', remind: '' }),
    due(3, { title: '', content: '' }),
    due(4, { remindDue: false }),
  ]);
  await page.load();
  assert.equal(page.sounds, 1);
  assert.deepEqual(page.notifications, [['待办提醒', '交材料 <b>&amp;'], ['待办提醒', '只有内容'], ['待办提醒', '未命名']]);
  assert.equal(page.modal().querySelector('.modal-title').textContent, '⏰ 待办提醒（3）');
  assert.deepEqual(page.modalRows(), [
    { id: '1', title: '交材料 <b>&amp;', sub: '带上 "原件"', when: '⏰ 2024-05-06 08:30' },
    { id: '2', title: '只有内容', sub: null, when: null },
    { id: '3', title: '未命名', sub: null, when: '⏰ 2024-05-06 08:30' },
  ]);
  assert.equal(page.modal().querySelector('b'), null, 'record texts are escaped');

  await page.tick();
  assert.equal(page.claims.length, 2, 'the poll claims again');
  assert.equal(page.sounds, 1);
  assert.equal(page.notifications.length, 3);

  // A new reminder while the modal is open: it rings and is notified, but gets no second modal or row.
  page.setList([due(1), due(5, { title: '新到期' })]);
  await page.tick();
  assert.equal(page.sounds, 2);
  assert.deepEqual(page.notifications.at(-1), ['待办提醒', '新到期']);
  assert.equal(page.window.document.querySelectorAll('#rm-overlay').length, 1);
  assert.equal(page.modalRows().length, 3);
});

test('a claim that fails, or an answer without fresh keys, rings nothing; a failing sound or notification does not stop the modal', async () => {
  for (const claim of [() => Promise.reject('功能尚未提供：remind_claim'), () => ({}), () => null, () => ({ fresh: 'x' })]) {
    const page = await todoPage([due(1)], { claim });
    await page.load();
    assert.deepEqual([page.sounds, page.notifications.length, page.modal()], [0, 0, null]);
  }
  const page = await todoPage([due(1), due(2)], { answers: { showNotification: () => { throw new Error('没有通知服务'); } } });
  page.window.Sound.playRemind = () => {
    throw new Error('no audio');
  };
  await page.load();
  assert.equal(page.notifications.length, 2);
  assert.equal(page.modalRows().length, 2);
  assert.deepEqual(page.alerts, []);

  // A page without the player rings without a sound.
  const silent = await todoPage([due(1)]);
  silent.window.Sound = undefined;
  await silent.load();
  assert.deepEqual([silent.notifications.length, silent.modalRows().length], [1, 1]);
});

test('passes that race ring each reminder once: a load and a poll tick, two loads, a record listed twice', async () => {
  // The host answers the claims one after another, in the order they arrive, and late.
  const host = new Set();
  const gates = [];
  const page = await todoPage([], {
    claim: (ids) => {
      const gate = deferred();
      gates.push(gate);
      return gate.promise.then(() => ({ fresh: ids.filter((k) => !host.has(k) && host.add(k)) }));
    },
  });
  const keys = 12;
  page.setList(() => Array.from({ length: keys }, (_, i) => due(i + 1)));
  const first = page.window.ModTodo.load();
  const second = page.window.ModTodo.load();
  await page.settle();
  await page.tick();
  assert.equal(gates.length, 3, 'three passes claim at once');
  // The host answers them in a mixed order.
  for (const i of [2, 0, 1]) {
    gates[i].resolve();
    await page.settle();
  }
  await Promise.all([first, second]);
  await page.settle();
  assert.equal(page.notifications.length, keys, 'one notification per reminder');
  assert.equal(page.sounds, 1, 'one sound for the one pass that had fresh keys');
  assert.equal(page.modalRows().length, keys);

  // The service lists one record twice: it rings once.
  const twice = await todoPage([due(1), due(1)]);
  await twice.load();
  assert.deepEqual([twice.notifications.length, twice.modalRows().length], [1, 1]);
});

test('a late list answer is not drawn over a newer one, and its pass does not run', async () => {
  const slow = deferred();
  let n = 0;
  const page = await todoPage([], {
    answers: {
      list: () => (++n === 1 ? slow.promise : { ok: true, list: [due(2, { title: '新的' })] }),
    },
  });
  const first = page.window.ModTodo.load();
  await page.load();
  assert.deepEqual(page.rows().map((r) => r.querySelector('.t').textContent), ['新的']);
  slow.resolve({ ok: true, list: [due(1, { title: '旧的' })] });
  await first;
  await page.settle();
  assert.deepEqual(page.rows().map((r) => r.querySelector('.t').textContent), ['新的']);
  assert.deepEqual(page.claims, [['2@2024-05-06 08:30']]);
});

test('the modal closes by its mark, its button or the backdrop, sending nothing; the host hears of its opening and closing', async () => {
  for (const how of ['#rm-x', '#rm-ok', 'backdrop', 'card']) {
    const page = await todoPage([due(1)]);
    await page.load();
    const overlay = page.modal();
    if (how === 'backdrop') overlay.click();
    else if (how === 'card') overlay.querySelector('.modal-body').click();
    else overlay.querySelector(how).click();
    await page.settle();
    assert.equal(page.modal() === null, how !== 'card', how);
    assert.deepEqual(page.callsOf('update'), [], how);
    assert.deepEqual(page.prompts, how === 'card' ? [true] : [true, false], how);
  }
});

test('"标记完成" in the modal: disabled while it runs, the current record sent as done, the modal closes with its last row', async () => {
  const put = deferred();
  const page = await todoPage([due(1, { title: '甲', content: '内容甲' }), due(2, { title: '乙' })], { answers: { update: () => put.promise } });
  await page.load();
  // The list was reloaded since the modal opened: the record as listed now is sent.
  page.setList([due(1, { title: '甲（改）', content: '内容甲', remind: '2024-05-06 08:30' }), due(2, { title: '乙' })]);
  await page.tick();
  const btn = page.modal().querySelector('.rm-done[data-id="1"]');
  btn.click();
  btn.click();
  await page.settle();
  assert.equal(btn.disabled, true);
  assert.deepEqual(page.callsOf('update'), [[1, { title: '甲（改）', content: '内容甲', remind: '2024-05-06 08:30', status: 'done' }]]);
  const loads = page.callsOf('list').length;
  put.resolve({ ok: true });
  await page.settle();
  assert.deepEqual(page.modalRows().map((r) => r.id), ['2']);
  assert.equal(page.callsOf('list').length, loads + 1, 'the list is loaded again');

  page.answers.update = () => ({ ok: true });
  page.modal().querySelector('.rm-done').click();
  await page.settle();
  assert.equal(page.modal(), null, 'the last row closes the modal');
  assert.deepEqual(page.prompts, [true, false]);
});

test('"标记完成" fails: the message, the button usable again, the row stays; a record gone from the list closes the modal', async () => {
  const page = await todoPage([due(1), due(2)], { answers: { update: () => { throw new Error('登录已过期，请重新登录'); } } });
  await page.load();
  const btn = page.modal().querySelector('.rm-done[data-id="1"]');
  btn.click();
  await page.settle();
  assert.deepEqual(page.alerts, ['登录已过期，请重新登录']);
  assert.equal(btn.disabled, false);
  assert.equal(page.modalRows().length, 2);

  page.setList([due(1)]);
  await page.tick();
  page.modal().querySelector('.rm-done[data-id="2"]').click();
  await page.settle();
  assert.equal(page.modal(), null);
  assert.equal(page.callsOf('update').length, 1, 'nothing sent for the record that has gone');
  assert.deepEqual(page.prompts, [true, false]);
});

test('a hidden main window is shown first and the modal opens 600 ms later; a logout meanwhile leaves no modal', async () => {
  const page = await todoPage([due(1)]);
  page.hidden = true;
  await page.load();
  assert.deepEqual([page.opened, page.notifications.length, page.modal()], [1, 1, null]);
  await page.advance(599);
  assert.equal(page.modal(), null);
  await page.advance(1);
  assert.equal(page.modalRows().length, 1);

  const out = await todoPage([due(1)]);
  out.hidden = true;
  await out.load();
  out.window.ModTodo.reset();
  await out.advance(600);
  assert.equal(out.modal(), null);
});

test('the poll: 30 s, restarted by every load, stopped without a token; a logout removes the modal and the list', async () => {
  const page = await todoPage([due(1)]);
  await page.load();
  await page.load();
  assert.deepEqual([...page.intervals.values()].map((t) => t.ms), [30000], 'one poll, restarted');

  // An answer without a list changes nothing.
  page.answers.list = () => ({ ok: true });
  await page.tick();
  assert.equal(page.rows().length, 1);
  // A failing tick is ignored; the poll goes on.
  page.answers.list = () => { throw new Error('网络错误：Could not connect to server'); };
  await page.tick();
  assert.equal(page.intervals.size, 1);

  page.window.ModTodo.reset();
  page.token = '';
  const before = page.callsOf('list').length;
  await page.tick();
  assert.equal(page.intervals.size, 0);
  assert.equal(page.callsOf('list').length, before);
  assert.equal(page.modal(), null);
  assert.deepEqual(page.prompts, [true, false], 'the removed modal is closed at the host too');
  assert.equal(page.window.document.getElementById('todo-list').innerHTML, '');
  await page.load();
  assert.equal(page.callsOf('list').length, before, 'no token: load sends nothing');
  page.token = 't';
  page.answers.list = () => ({ ok: true, list: [] });
  await page.load();
  assert.equal(page.intervals.size, 1, 'the next login\'s load starts it again');
});

test('a list load that fails keeps the list and the poll; an expired login clears it, stops the poll and tells the page', async () => {
  const page = await todoPage([due(1, { remindDue: false })]);
  await page.load();
  page.answers.list = () => { throw new Error('网络错误：timeout'); };
  await page.load();
  assert.equal(page.rows().length, 1);
  assert.equal(page.intervals.size, 1);
  assert.equal(page.expiries(), 0);

  page.answers.list = () => { throw new Error('登录已过期，请重新登录'); };
  await page.load();
  assert.equal(page.callsOf('clear').length, 1);
  assert.deepEqual([page.expiries(), page.reloads(), page.intervals.size], [1, 0, 0]);
});

test('a failed list request keeps the list and shows the notice; "重试" loads again, "✕" dismisses it, a logout clears it', async () => {
  const fail = (msg) => () => { throw new Error(msg); };
  const notice = (page) => (page.visible('todo-fail') ? page.text('todo-fail-msg') : null);
  // [the request that fails, how it is made]
  const cases = [
    ['load', async (page) => page.load()],
    ['poll tick', async (page) => page.tick()],
  ];
  for (const [name, request] of cases) {
    const page = await todoPage([due(1, { remindDue: false })]);
    await page.load();
    assert.equal(notice(page), null, name);
    page.answers.list = fail('请求失败(500)');
    await request(page);
    assert.equal(page.rows().length, 1, name);
    assert.equal(notice(page), '加载失败：请求失败(500)', name);
    assert.deepEqual(page.alerts, [], name);

    // "重试": held down while its load runs; an answer hides the notice and draws the list.
    const answer = deferred();
    page.answers.list = () => answer.promise;
    const lists = page.callsOf('list').length;
    page.$('todo-retry').click();
    page.$('todo-retry').click();
    await page.settle();
    assert.equal(page.$('todo-retry').disabled, true, name);
    assert.equal(page.callsOf('list').length, lists + 1, name);
    answer.resolve({ ok: true, list: [due(1, { remindDue: false }), due(2, { remindDue: false })] });
    await page.settle();
    assert.equal(page.$('todo-retry').disabled, false, name);
    assert.equal(notice(page), null, name);
    assert.equal(page.rows().length, 2, name);
  }

  const page = await todoPage([due(1, { remindDue: false })]);
  await page.load();
  page.answers.list = fail('网络错误：Could not connect to server');
  await page.tick();
  page.$('todo-fail-x').click();
  assert.equal(notice(page), null, '"✕" hides it');
  await page.tick();
  assert.equal(notice(page), '加载失败：网络错误：Could not connect to server', 'the next failure shows it again');
  page.window.ModTodo.reset();
  assert.equal(notice(page), null, 'nothing of the previous user stays');

  // A request that fails after a newer answer was drawn says nothing.
  const late = await todoPage([due(1, { remindDue: false })]);
  const slow = deferred();
  let n = 0;
  late.answers.list = () => (++n === 1 ? slow.promise : { ok: true, list: [] });
  const first = late.window.ModTodo.load();
  await late.load();
  slow.reject(new Error('请求失败(502)'));
  await first;
  await late.settle();
  assert.equal(notice(late), null);
});

test('the window shown again or focused loads the list once the view has loaded; each due reminder still rings once', async () => {
  const page = await todoPage([due(1)]);
  const w = page.window;
  // Shown again after it was hidden; a window shown takes the focus too, which the engine tells twice.
  const show = async () => {
    page.hidden = true;
    w.document.dispatchEvent(new w.Event('visibilitychange'));
    page.hidden = false;
    w.document.dispatchEvent(new w.Event('visibilitychange'));
    w.dispatchEvent(new w.FocusEvent('focus'));
    w.dispatchEvent(new w.FocusEvent('focus'));
    await page.settle();
  };
  // The focus comes back as the engine tells it: the window loses it, then gets it, told twice.
  const focus = async () => {
    w.dispatchEvent(new w.FocusEvent('blur'));
    w.dispatchEvent(new w.FocusEvent('focus'));
    w.dispatchEvent(new w.FocusEvent('focus'));
    await page.settle();
  };
  await show();
  await focus();
  assert.equal(page.callsOf('list').length, 0, 'nothing before the view has loaded');

  await page.load();
  assert.deepEqual([page.notifications.length, page.sounds], [1, 1]);
  page.modal().querySelector('#rm-ok').click();

  // A change made in the other window: listed at the next showing or focusing.
  page.setList([due(1), due(2, { title: '在悬浮窗添加', remindDue: false })]);
  await show();
  assert.deepEqual(page.rows().map((r) => r.getAttribute('data-id')), ['1', '2']);
  page.setList([due(1), due(2, { title: '在悬浮窗添加', remindDue: false }), due(3, { remindDue: false })]);
  await focus();
  assert.equal(page.rows().length, 3);
  assert.equal(page.callsOf('list').length, 3);
  assert.deepEqual([page.notifications.length, page.sounds, page.modal()], [1, 1, null], 'the reminder that rang does not ring again');
  // A reminder due meanwhile rings at the reload, once.
  page.setList([due(1), due(2, { title: '在悬浮窗添加' }), due(3, { remindDue: false })]);
  await show();
  await focus();
  assert.deepEqual(page.notifications.map(([, body]) => body), ['待办1', '在悬浮窗添加']);
  assert.equal(page.sounds, 2);

  // Hiding loads nothing; neither does a field's focus, nor anything after a logout.
  const lists = page.callsOf('list').length;
  page.hidden = true;
  w.document.dispatchEvent(new w.Event('visibilitychange'));
  page.hidden = false;
  page.$('todo-add').click();
  page.$('te-title').focus();
  await page.settle();
  assert.equal(page.callsOf('list').length, lists);
  w.ModTodo.reset();
  await show();
  await focus();
  assert.equal(page.callsOf('list').length, lists);
});
