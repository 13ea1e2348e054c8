// Every list of both pages as its rows are drawn: an answer that brings nothing new changes nothing
// in the page, a changed row is replaced alone while the others stay the same elements, rows come and
// go one by one, no row gets a listener of its own (one per list), a hidden page draws its latest
// answer once it is shown, and clicks on a row and its buttons still reach them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openView, deferred } from './views.mjs';
import { todoPage, due } from './todo-page.mjs';
import { openWidget, memo } from './widget-page.mjs';

const todo = (id, fields = {}) => ({ id, title: `待办${id}`, content: '', status: 'todo', remind: '', remindDue: false, attachments: [], ...fields });

// Each list: how to open its page with `rows()` as the service's answer, how to load it again, its
// element, a record with a given id and title, and whether its rows are keyed by id alone (the rows of
// some lists carry their position, so an insertion above them redraws them).
const viewCase = (name, module, listId, answer, load, record, byId, extra = {}) => ({
  name,
  listId,
  byId,
  record,
  async open(rows) {
    const page = await openView([module], { answers: { ...extra, [answer]: () => ({ ok: true, list: rows() }) } });
    page.reload = async () => {
      await page.window[load].load();
      await page.settle();
    };
    await page.reload();
    return page;
  },
});

const LISTS = [
  {
    name: 'to-dos',
    listId: 'todo-list',
    byId: true,
    record: (id, title) => todo(id, { title }),
    async open(rows) {
      const page = await todoPage(() => rows());
      page.reload = () => page.tick(); // the poll's tick
      await page.load();
      return page;
    },
  },
  {
    name: 'widget',
    listId: 'w-list',
    byId: true,
    // Made on the day that puts them in the order of the other lists (the widget sorts newest first).
    record: (id, title) => memo(id, title, { createdAt: `2024-05-${{ 1: 29, 2: 28, 3: 27, 4: 30 }[id] ?? 1} 09:00:00` }),
    async open(rows) {
      const page = await openWidget({ memos: [] });
      page.service.override = (req) => (req.path === '/api/memo/list' ? { status: 200, data: { ok: true, list: rows() } } : undefined);
      page.reload = () => page.advance(30000); // the widget's refresh
      await page.window.ModWidget.load();
      await page.settle();
      return page;
    },
  },
  viewCase('notes', 'renderer/note.js', 'note-list', 'noteList', 'ModNote',
    (id, title) => ({ id, 标题: title, 内容: '内容', 更新时间: '2024-05-06 07:08:09', 可见性: 'private' }), true),
  viewCase('note square', 'renderer/square.js', 'sq-list', 'notePublic', 'ModSquare',
    (id, title) => ({ id, title, summary: '摘要', author: 'alice', updatedAt: '2024-05-06' }), true),
  viewCase('favourites', 'renderer/fav.js', 'fav-list', 'favList', 'ModFav',
    (id, title) => ({ id, title, cat: '民事', source: '', createdAt: '2024-05-06 07:08:09', missing: false }), false),
  viewCase('laws', 'renderer/law.js', 'law-list', 'lawList', 'ModLaw',
    (id, title) => ({ id, 标题: title, 类别: '民事', 来源: '', 添加者: 'a', 更新时间: '2024-05-06 07:08:09' }), false,
    { caseTypeList: () => ({ ok: true, cats: [], total_laws: 0 }) }),
  viewCase('feedback tickets', 'renderer/feedback.js', 'fb-list', 'feedbackList', 'ModFeedback',
    (id, title) => ({ id, 标题: title, 状态: '待处理', 类型: 'BUG', 更新时间: '2024-05-06 07:08:09', 消息数: 1 }), false),
];

// Every change made below the element, as MutationObserver reports them.
function watch(page, el) {
  const seen = [];
  const observer = new page.window.MutationObserver((records) => seen.push(...records));
  observer.observe(el, { subtree: true, childList: true, attributes: true, characterData: true });
  return {
    records() {
      seen.push(...observer.takeRecords());
      return seen.splice(0);
    },
  };
}

const rowsOf = (page, listId) => [...page.$(listId).children];
const rowTitle = (row) => (row.querySelector('.t, .w-t') || row).textContent;

for (const list of LISTS) {
  test(`${list.name}: an unchanged answer changes nothing; a changed row is replaced alone; rows come and go one by one`, async () => {
    let current = [list.record(1, '甲'), list.record(2, '乙'), list.record(3, '丙')];
    const page = await list.open(() => current.map((r) => structuredClone(r)));
    const box = page.$(list.listId);
    const first = rowsOf(page, list.listId);
    assert.equal(first.length, 3);
    const seen = watch(page, box);

    await page.reload();
    assert.deepEqual(seen.records(), [], 'the same answer again');
    assert.deepEqual(rowsOf(page, list.listId), first);

    current = [current[0], list.record(2, '乙改'), current[2]];
    await page.reload();
    const records = seen.records();
    assert.equal(records.length, 1, records.map((r) => r.type).join(' '));
    assert.equal(records[0].target, box);
    assert.deepEqual([...records[0].removedNodes], [first[1]]);
    assert.equal(records[0].addedNodes.length, 1);
    const now = rowsOf(page, list.listId);
    assert.equal(now[0], first[0]);
    assert.equal(now[2], first[2]);
    assert.match(rowTitle(now[1]), /乙改/);

    if (!list.byId) return;
    // One more at the top, one gone from the middle: one addition, one removal.
    current = [list.record(4, '丁'), current[0], current[2]];
    await page.reload();
    const moved = seen.records();
    const added = moved.flatMap((r) => [...r.addedNodes]);
    const removed = moved.flatMap((r) => [...r.removedNodes]);
    assert.equal(added.length, 1);
    assert.deepEqual(removed, [now[1]]);
    assert.deepEqual(rowsOf(page, list.listId).map(rowTitle).map((t) => t.match(/[甲乙丙丁]改?/)[0]), ['丁', '甲', '丙']);
    assert.equal(rowsOf(page, list.listId)[1], first[0]);
  });
}

// An answer that brings nothing new builds no row's markup: the row texts of a list are escaped only
// for the rows whose records changed. The widget also sorts and reads dates only when they changed.
test('an unchanged answer builds no markup in any list; a changed record builds its own row only', async () => {
  for (const list of LISTS) {
    let current = [list.record(1, '甲'), list.record(2, '乙'), list.record(3, '丙')];
    const page = await list.open(() => current.map((r) => structuredClone(r)));
    const w = page.window;
    const counts = { rows: 0, sorts: 0, dates: 0 };
    const escRow = w.escRow;
    w.escRow = (v) => (counts.rows++, escRow(v));
    const sort = w.Array.prototype.sort;
    w.Array.prototype.sort = function (...args) {
      counts.sorts++;
      return sort.apply(this, args);
    };
    const RealDate = w.Date;
    w.Date = new Proxy(RealDate, {
      construct(target, args) {
        if (args.length > 1) counts.dates++; // a local date read from its parts
        return Reflect.construct(target, args);
      },
    });
    try {
      await page.reload();
      assert.deepEqual(counts, { rows: 0, sorts: 0, dates: 0 }, `${list.name}: the same answer again`);
      current = [current[0], list.record(2, '乙改'), current[2]];
      await page.reload();
      const one = counts.rows;
      assert.match(rowTitle(rowsOf(page, list.listId)[1]), /乙改/, list.name);
      current = [list.record(1, '甲改'), list.record(2, '乙'), list.record(3, '丙改')];
      await page.reload();
      assert.ok(one >= 1 && counts.rows - one === 3 * one, `${list.name}: ${one} row texts escaped for one changed row, ${counts.rows - one} for three`);
    } finally {
      w.escRow = escRow;
      w.Array.prototype.sort = sort;
      w.Date = RealDate;
    }
  }
});

// A to-do list answer equal to the one drawn is read once, by its comparison with the records drawn:
// nothing else (keys, dates, order, rows, reminders) reads it again. A change of order is still drawn,
// with the rows moved, not made again.
test('an unchanged to-do list answer is read once; records that only move are drawn in their new place', async () => {
  const moves = {
    // The main list shows the service's order; the widget sorts by the time made, newest first.
    'to-dos': (c) => [c[2], c[0], c[1]],
    widget: (c) => [c[0], c[1], { ...c[2], createdAt: '2024-05-31 09:00:00' }],
  };
  for (const list of LISTS.filter((l) => moves[l.name])) {
    let current = [list.record(1, '甲'), list.record(2, '乙'), list.record(3, '丙')];
    let reads = new Map(); // "<position>.<member>" → reads, of the latest answer's records
    const page = await list.open(() => {
      const counts = (reads = new Map());
      return current.map((r, at) => new Proxy(structuredClone(r), {
        get(target, name, receiver) {
          if (typeof name === 'string') counts.set(`${at}.${name}`, (counts.get(`${at}.${name}`) || 0) + 1);
          return Reflect.get(target, name, receiver);
        },
      }));
    });
    const first = rowsOf(page, list.listId);
    await page.reload();
    assert.ok(reads.size > 0, list.name);
    assert.deepEqual([...reads].filter(([, n]) => n > 1), [], `${list.name}: members of an unchanged answer read again`);
    assert.deepEqual(rowsOf(page, list.listId), first, list.name);

    current = moves[list.name](current);
    await page.reload();
    const now = rowsOf(page, list.listId);
    assert.deepEqual(now.map(rowTitle).map((t) => t.match(/[甲乙丙]/)[0]), ['丙', '甲', '乙'], list.name);
    assert.equal(now[1], first[0], `${list.name}: 甲 moved, not made again`);
    assert.equal(now[2], first[1], `${list.name}: 乙 moved, not made again`);
  }
});

// Records are compared member by member whatever the order of their members; an answer's records equal
// to those drawn at the same place are the drawn ones.
test('records compare by their members, and the equal ones of a new answer are the ones drawn', async () => {
  const { window: w } = await openView([]);
  const { sameValue, kept } = w.Rows;
  const cases = [
    [{ a: 1, b: [1, { c: 2 }] }, { b: [1, { c: 2 }], a: 1 }, true],
    [{ a: 1, b: 2 }, { a: 1 }, false],
    [{ a: 1 }, { a: 1, b: 2 }, false],
    [{ a: 1, b: 2 }, { a: 1, c: 2 }, false],
    [{ a: { b: [] } }, { a: { b: [null] } }, false],
    [{ a: null }, { a: {} }, false],
    [[1, 2], [2, 1], false],
    [[1], { 0: 1 }, false],
    [{}, [], false],
    [null, {}, false],
    [0, '0', false],
    [NaN, NaN, true],
    ['甲', '甲', true],
    [{}, {}, true],
  ];
  for (const [a, b, same] of cases) {
    assert.equal(sameValue(a, b), same, `${JSON.stringify(a)} against ${JSON.stringify(b)}`);
    assert.equal(sameValue(b, a), same, `${JSON.stringify(b)} against ${JSON.stringify(a)}`);
  }

  const rec = (id, title) => ({ id, title, attachments: [{ id: id * 10 }] });
  const prev = [rec(1, '甲'), rec(2, '乙'), rec(3, '丙')];
  assert.equal(kept(prev, prev.map((r) => structuredClone(r))), prev, 'nothing new: the records drawn');
  const next = [rec(1, '甲'), rec(2, '乙改'), rec(3, '丙'), rec(4, '丁')];
  const given = next.slice();
  const got = kept(prev, next);
  assert.deepEqual(got.map((r, i) => r === prev[i] || (r === next[i] && 'new')), [true, 'new', true, 'new']);
  assert.deepEqual(next, given.map((r) => structuredClone(r)));
  assert.ok(next.every((r, i) => r === given[i]), 'the answer itself is left as it was');
  const moved = [prev[2], prev[0], prev[1]].map((r) => structuredClone(r));
  assert.equal(kept(prev, moved), moved, 'moved records are the answer\'s');
  const fresh = [rec(1, '甲')];
  assert.equal(kept([], fresh), fresh);
});

// Entries of a list answer that are not records have no row, and the records beside them draw.
test('entries that are not records are skipped in every list', async () => {
  for (const list of LISTS) {
    const page = await list.open(() => [null, list.record(1, '甲'), 7, 'x', list.record(2, '乙'), [list.record(3, '丙')], true]);
    assert.deepEqual(rowsOf(page, list.listId).map(rowTitle).map((t) => t.match(/[甲乙丙]/)?.[0]), ['甲', '乙'], list.name);
    assert.deepEqual(page.errors, [], list.name);
  }
});

test('a poll answer with entries that are not records draws, rings and edits the to-dos in it', async () => {
  const page = await todoPage([todo(1)]);
  await page.load();
  const attachments = [null, { id: 5, type: 'voice', name: '语音.webm', url: '' }, 3];
  page.setList([null, due(2, { title: '到点', attachments }), 5, 'x']);
  await page.tick();
  assert.deepEqual(page.rows().map((r) => r.getAttribute('data-id')), ['2']);
  assert.equal(page.rows()[0].querySelector('.atts').textContent, '🎙 1');
  assert.deepEqual(page.notifications, [['待办提醒', '到点']]);
  assert.equal(page.sounds, 1);
  page.openEditor(2);
  assert.equal(page.visible('todo-edit'), true);
  assert.deepEqual([...page.document.querySelectorAll('#te-attach .nm')].map((a) => a.textContent), ['语音.webm']);
  assert.deepEqual(page.errors, []);
});

// A row shows the first thousand characters of a text, with break opportunities in a run without
// blanks; the editor has the whole text.
test('a row of a million characters without a blank shows a short piece of it, in every list', async () => {
  const long = 'Ab0+/'.repeat(200_000);
  for (const list of LISTS) {
    const page = await list.open(() => [list.record(1, long), list.record(2, '乙')]);
    const row = rowsOf(page, list.listId)[0];
    const title = row.querySelector('.t, .w-t');
    const shown = title.textContent.replace(/^【法规】/, '');
    assert.equal(shown, long.slice(0, 1000) + '…', list.name);
    assert.ok(title.querySelectorAll('wbr').length >= 30, `${list.name}: break opportunities`);
    assert.equal(rowTitle(rowsOf(page, list.listId)[1]).includes('乙'), true, list.name);
    if (list.name === 'to-dos') {
      page.openEditor(1);
      assert.equal(page.$('te-title').value, long);
    }
  }
});

test('no row gets a listener of its own: each list has one, whatever its length', async () => {
  for (const list of LISTS) {
    let records = [];
    const page = await list.open(() => records);
    const box = page.$(list.listId);
    const targets = [];
    const proto = page.window.EventTarget.prototype;
    const add = proto.addEventListener;
    proto.addEventListener = function (...args) {
      targets.push(this);
      return add.apply(this, args);
    };
    records = Array.from({ length: 40 }, (_, i) => list.record(i + 1, `第${i + 1}条`));
    await page.reload();
    proto.addEventListener = add;
    assert.equal(box.children.length, 40, list.name);
    assert.deepEqual(targets.filter((t) => t !== box && box.contains(t)), [], `${list.name}: listeners on rows`);
  }
});

test('a hidden main page keeps the answer and draws it when shown; its reminders ring from the data meanwhile', async () => {
  let rows = [todo(1, { title: '旧的' }), todo(2)];
  const page = await todoPage(() => rows.map((r) => ({ ...r })));
  await page.load();
  const box = page.$('todo-list');
  const seen = watch(page, box);

  page.hidden = true;
  rows = [due(3, { title: '到点了' }), todo(1, { title: '新的' }), todo(2)];
  await page.tick();
  assert.deepEqual(seen.records(), [], 'nothing drawn while hidden');
  assert.deepEqual(page.rows().map((r) => r.querySelector('.t').textContent), ['旧的', '待办2']);
  assert.deepEqual(page.notifications, [['待办提醒', '到点了']], 'the reminder rang from the answer');
  assert.equal(page.sounds, 1);
  assert.equal(page.opened, 1, 'the hidden window was asked to show');

  // A second answer while hidden replaces the kept one.
  rows = [todo(1, { title: '最新的' }), todo(2)];
  await page.tick();
  assert.deepEqual(seen.records(), []);

  page.hidden = false;
  page.document.dispatchEvent(new page.window.Event('visibilitychange'));
  assert.deepEqual(page.rows().map((r) => r.querySelector('.t').textContent), ['最新的', '待办2'], 'drawn at once on show');
  await page.settle();
  assert.equal(page.notifications.length, 1, 'rung once');
});

test('a hidden widget keeps the answer and draws it when shown', async () => {
  const page = await openWidget({ memos: [memo(1, '甲')] });
  const seen = watch(page, page.$('w-list'));
  await page.setHidden(true);
  page.service.memos[0].title = '甲改';
  page.emit('widget-refresh', null); // a change made in the main window
  await page.settle();
  assert.ok(page.listRequests().length >= 2);
  assert.deepEqual(seen.records(), []);
  assert.deepEqual(page.titles(), ['甲']);
  await page.setHidden(false);
  assert.deepEqual(page.titles(), ['甲改']);
});

test('a change of user while hidden empties the list at once and forgets the kept answer', async () => {
  const page = await todoPage([todo(1)]);
  await page.load();
  page.hidden = true;
  await page.tick();
  page.window.ModTodo.reset();
  assert.equal(page.$('todo-list').children.length, 0);
  page.hidden = false;
  page.document.dispatchEvent(new page.window.Event('visibilitychange'));
  assert.equal(page.$('todo-list').children.length, 0);
});

test('to-dos drawn by a later answer: the row opens the editor, its check toggles, its delete asks and deletes', async () => {
  let rows = [todo(1)];
  const page = await todoPage(() => rows.map((r) => ({ ...r })));
  await page.load();
  rows = [todo(5, { title: '新来的' }), todo(1, { title: '改过的' })];
  await page.tick();
  const row = (id) => page.document.querySelector(`#todo-list .item[data-id="${id}"]`);

  for (const id of [5, 1]) {
    row(id).querySelector('.check').click();
    await page.settle();
    row(id).querySelector('.del').click();
    await page.settle();
    assert.equal(page.visible('todo-edit'), false, 'the buttons open no editor');
    row(id).querySelector('.t').click();
    assert.equal(page.visible('todo-edit'), true);
    assert.equal(page.$('te-title').value, rows.find((r) => r.id === id).title);
    page.$('te-cancel').click();
  }
  assert.deepEqual(page.callsOf('update').map(([id, body]) => [id, body.status]), [[5, 'done'], [1, 'done']]);
  assert.deepEqual(page.callsOf('del'), [[5], [1]]);
  assert.equal(page.confirms.length, 2);
});

test('widget rows drawn by a later answer: check, delete, colour dot and the text still act', async () => {
  const page = await openWidget({ memos: [memo(1, '甲')] });
  page.service.memos.push(memo(2, '乙', { createdAt: '2024-05-07 09:00:00' }));
  await page.advance(30000);
  assert.deepEqual(page.titles(), ['乙', '甲']);
  page.click(page.row(2).querySelector('.w-check'));
  await page.settle();
  assert.equal(page.service.memos[1].status, 'done');
  page.click(page.row(2).querySelector('.w-cdot'));
  page.click(page.document.querySelectorAll('#w-palette .w-sw')[3]);
  await page.settle();
  assert.equal(page.widgetStore.colors['2'], 3);
  page.click(page.row(2).querySelector('.w-t'));
  await page.settle();
  assert.equal(page.commandsNamed('main_show').length, 1);
  page.click(page.row(1).querySelector('.w-del'));
  await page.settle();
  assert.deepEqual(page.titles(), ['乙']);
});

test('a list loaded while hidden shows its latest answer on show, not a loading line that came after it', async () => {
  const answers = [{ list: [{ id: 1, title: '甲', cat: '民事', createdAt: '' }] }, { list: [{ id: 2, title: '乙', cat: '民事', createdAt: '' }] }];
  const later = deferred();
  let calls = 0;
  const page = await openView(['renderer/fav.js'], { answers: { favList: () => (calls++ < 2 ? answers[calls - 1] : later.promise) } });
  let hidden = true;
  Object.defineProperty(page.document, 'hidden', { configurable: true, get: () => hidden });
  await page.window.ModFav.load();
  await page.window.ModFav.load();
  const third = page.window.ModFav.load(); // still waiting for its answer when the page is shown
  assert.equal(page.text('fav-list'), '', 'nothing drawn while hidden');
  hidden = false;
  page.document.dispatchEvent(new page.window.Event('visibilitychange'));
  assert.deepEqual(page.cards('fav-list', ['.t']), [{ '.t': '乙' }]);
  later.resolve({ list: [{ id: 3, title: '丙', cat: '民事', createdAt: '' }] });
  await third;
  assert.deepEqual(page.cards('fav-list', ['.t']), [{ '.t': '丙' }]);
});

test('a long list holds only the rows near its visible part, moves them as it scrolls, and still answers clicks', async () => {
  let rows = Array.from({ length: 1000 }, (_, i) => todo(i + 1));
  const page = await todoPage(() => rows.map((r) => ({ ...r })));
  const w = page.window;
  w.ResizeObserver = class {
    observe() {}
  };
  const box = page.$('todo-list');
  let top = 0;
  Object.defineProperty(box, 'clientHeight', { configurable: true, get: () => 600 });
  Object.defineProperty(box, 'scrollTop', { configurable: true, get: () => top, set: (v) => (top = v) });
  const frame = () => new Promise((resolve) => setTimeout(resolve, 60)); // the page's animation frame
  const ids = () => page.rows().map((r) => Number(r.getAttribute('data-id')));
  await page.load();

  const shown = ids();
  assert.ok(shown.length >= 10 && shown.length <= 100, `${shown.length} rows in the page`);
  assert.deepEqual(shown, Array.from({ length: shown.length }, (_, i) => i + 1));
  const [above, below] = [box.firstElementChild, box.lastElementChild];
  assert.equal(above.className, 'rows-gap');
  assert.equal(below.className, 'rows-gap');
  assert.ok(parseFloat(below.style.height) > 0, 'room for the rest below');

  const seen = watch(page, box);
  await page.tick();
  assert.deepEqual(seen.records(), [], 'an unchanged answer');
  rows[900] = todo(901, { title: '看不见的改动' });
  await page.tick();
  assert.deepEqual(seen.records(), [], 'a change outside the window');

  top = 30000;
  box.dispatchEvent(new w.Event('scroll'));
  await frame();
  const moved = ids();
  assert.ok(moved.includes(501) && !moved.includes(1), `rows ${moved[0]}…${moved[moved.length - 1]}`);
  assert.deepEqual(moved, Array.from({ length: moved.length }, (_, i) => moved[0] + i));
  assert.ok(parseFloat(above.style.height) > 0);
  seen.records();

  rows[500] = todo(501, { title: '看得见的改动' });
  await page.tick();
  const records = seen.records();
  assert.equal(records.filter((r) => r.type === 'childList').length, 1);
  page.document.querySelector('#todo-list .item[data-id="501"] .check').click();
  await page.settle();
  assert.deepEqual(page.callsOf('update').map(([id]) => id), [501]);
  page.document.querySelector('#todo-list .item[data-id="501"] .t').click();
  assert.equal(page.$('te-title').value, '看得见的改动');
});
