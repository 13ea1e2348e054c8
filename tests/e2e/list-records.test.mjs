// End to end: what one record of a to-do list answer can do to both pages. Entries that are not
// records and a number beyond a double in one record leave the other to-dos listed in the main window
// and the widget, and the due one rings. A title of a million characters without a blank draws in
// about the time the same length in words takes, in both pages, and the editor opens and saves it whole; the
// figures (first rows after the answer, the longest a 250 ms probe waited) go to the diagnostics.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startApp, waitFor } from './harness.mjs';
import { addTodos, rememberedLogin, shot, startBuiltStandIn } from './session.mjs';
import { TrayHost, openWidget } from './tray-host.mjs';
import { DEMO_USER } from '../service/seed.mjs';

let service;
before(async () => {
  service = await startBuiltStandIn();
});
after(() => service?.close());

const until = (what, fn, timeout) => waitFor(fn, { what, timeout });

async function withBothWindows(body, options = {}) {
  service.control.reset();
  const app = await startApp({ stores: rememberedLogin(service).stores, ...options });
  const tray = await TrayHost.start(app.display);
  try {
    const windows = await openWidget(app, tray);
    await until('the main page signed in', () => app.driver.execute(() => !document.getElementById('app').classList.contains('hidden')));
    return await body(app, windows);
  } finally {
    await tray.stop();
    await app.stop();
  }
}

// The ids of the rows of the main list and of the widget's list, each with "*" when its row shows
// `mark`.
const rowIds = (d, sel, mark) => d.execute((s, m) => [...document.querySelectorAll(s)]
  .map((r) => r.getAttribute('data-id') + (r.textContent.includes(m) ? '*' : '')).sort(), sel, mark);

test('entries that are not records and a number beyond a double leave the other to-dos listed and ringing in both windows',
  { timeout: 300_000 }, () => withBothWindows(async (app, { main, widget }) => {
    const d = app.driver;
    const token = service.control.token(DEMO_USER);
    const listed = await (await fetch(`${service.url}/api/memo/list`, { headers: { Authorization: `Bearer ${token}` } })).json();
    const memos = listed.list;
    assert.ok(memos.length >= 3);
    // The first to-do falls due and carries a number no double holds; junk stands around the records.
    const [first, ...rest] = memos;
    const odd = { ...first, title: '到点的待办', remind: '2024-05-06 08:30:00', remindDue: true, size: '@BIG@' };
    const text = JSON.stringify({ ok: true, list: [null, odd, 7, 'x', ...rest, [], true] }).replace('"@BIG@"', '1e400');
    service.control.fault({ path: '/api/memo/list', count: 1000, status: 200, body: text });
    const want = JSON.stringify(memos.map((m) => String(m.id) + (m === first ? '*' : '')).sort());

    await d.switchWindow(main);
    await d.execute(() => window.ModTodo.load());
    await until('the to-dos in the main window', async () => JSON.stringify(await rowIds(d, '#todo-list .todo-item', odd.title)) === want);
    await d.switchWindow(widget);
    await d.execute(() => window.ModWidget.load());
    await until('the to-dos in the widget', async () => JSON.stringify(await rowIds(d, '#w-list .w-item', odd.title)) === want);
    const got = await app.notifications.waitForCount(1);
    assert.deepEqual(got.map((n) => [n.summary, n.body]), [['待办提醒', '到点的待办']]);
    // The page got the record with null in the number's place.
    await d.switchWindow(main);
    const seen = await d.evalAsync(() => window.MemoAPI.list().then((r) => r.list.filter((m) => m && m.title === '到点的待办')));
    assert.equal(seen.length, 1);
    assert.equal(seen[0].size, null);
  }, { notifications: true }));

// One page's list drawn with a to-do of `title` among the demo's: from the answer in the page to the
// first frame painted with its row, and the longest a 250 ms probe in the page waited meanwhile and
// for two seconds after.
async function timeRows(d, { load, listId, rowSel }, id) {
  await d.execute((listBox) => {
    const api = window.MemoAPI;
    window.__orig = window.__orig || api.list;
    window.__m = { answer: null, rows: null, worst: 0 };
    api.list = (...args) => window.__orig.apply(api, args).then((r) => {
      window.__m.answer ??= performance.now();
      return r;
    });
    let due = performance.now() + 250;
    clearInterval(window.__probe);
    window.__probe = setInterval(() => {
      const now = performance.now();
      window.__m.worst = Math.max(window.__m.worst, now - due);
      due = now + 250;
    }, 250);
    window.__seen?.disconnect();
    window.__seen = new MutationObserver(() => {
      if (window.__m.rows !== null || !document.getElementById(listBox).querySelector(`[data-id="${window.__want}"]`)) return;
      window.__m.rows = -1;
      requestAnimationFrame(() => setTimeout(() => { window.__m.rows = performance.now(); }, 0));
    });
    window.__seen.observe(document.getElementById(listBox), { childList: true, subtree: true });
  }, listId);
  await d.execute((want, how) => {
    window.__want = want;
    setTimeout(() => (how === 'main' ? window.ModTodo.load() : window.ModWidget.load()), 0);
  }, String(id), load);
  const m = await waitFor(() => d.execute(() => window.__m.rows > 0 && window.__m), { timeout: 200_000, interval: 250,
    what: `the row of to-do ${id}` });
  await new Promise((r) => setTimeout(r, 2000));
  const worst = await d.execute(() => window.__m.worst);
  const shown = await d.execute((sel, want) => document.querySelector(`${sel}[data-id="${want}"]`).textContent, rowSel, String(id));
  return { ms: m.rows - m.answer, worst, shown };
}

test('a title of a million characters without a blank draws as fast as words in both pages, and the editor opens it',
  { timeout: 900_000 }, (t) => withBothWindows(async (app, { main, widget }) => {
    const d = app.driver;
    const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    const titleOf = (length, kind) => Array.from({ length }, (_, i) => (kind === 'words' && i % 9 === 8 ? ' ' : alphabet[(i * 7919) % 64])).join('');
    const pages = {
      main: { handle: main, load: 'main', listId: 'todo-list', rowSel: '#todo-list .todo-item' },
      widget: { handle: widget, load: 'widget', listId: 'w-list', rowSel: '#w-list .w-item' },
    };
    const figures = {};
    let lastId = null;
    for (const length of [100_000, 1_000_000]) {
      for (const [name, page] of Object.entries(pages)) {
        for (const kind of ['words', 'unbroken']) {
          // The long to-do replaces the one before it at the stand-in.
          if (lastId !== null) service.state.memos = service.state.memos.filter((m) => m.id !== lastId);
          const title = titleOf(length, kind);
          [lastId] = await addTodos(service, [{ title }]);
          await d.switchWindow(page.handle);
          const r = await timeRows(d, page, lastId);
          assert.ok(r.shown.startsWith(title.slice(0, 500)), `${name}: the row shows the title`);
          figures[`${name} ${length / 1000}k ${kind}`] = r;
          if (name === 'main' && kind === 'unbroken' && length === 1_000_000) {
            // The editor opens that to-do (its one-line field holds what the engine keeps of the title),
            // and saving it keeps the whole title.
            await d.execute((id) => document.querySelector(`#todo-list .todo-item[data-id="${id}"] .todo-main`).click(), String(lastId));
            const held = await until('the editor with the title', () => d.execute(() => {
              const f = document.getElementById('te-title');
              return f && !document.getElementById('todo-edit').classList.contains('hidden') && f.value.length > 0 && f.value;
            }), 120_000);
            assert.ok(held.length >= 500_000 && title.startsWith(held), `the field holds ${held.length} characters of the title`);
            await shot(app, 'todo-long-title-editor');
            const id = lastId;
            service.control.clearRequests();
            await d.execute(() => document.getElementById('te-save').click());
            await until('the editor saved', async () => service.control.requests({ path: `/api/memo/${id}` }).some((r) => r.method === 'PUT') &&
              d.execute(() => document.getElementById('todo-edit').classList.contains('hidden')), 120_000);
            const saved = service.state.memos.find((m) => m.id === id).title;
            assert.ok(saved === title, `saved a title of ${saved.length} characters`);
            await shot(app, 'todo-long-title-list');
          }
        }
      }
    }
    for (const [what, r] of Object.entries(figures)) t.diagnostic(`${what}: rows ${r.ms.toFixed(0)} ms after the answer, probe waited at most ${r.worst.toFixed(0)} ms`);
    for (const length of ['100k', '1000k']) {
      for (const name of Object.keys(pages)) {
        const words = figures[`${name} ${length} words`];
        const unbroken = figures[`${name} ${length} unbroken`];
        // A busy machine can stretch either; the unbroken run without the mend took 10 × and more.
        assert.ok(unbroken.ms <= 3 * words.ms + 300, `${name} ${length}: unbroken ${unbroken.ms.toFixed(0)} ms, words ${words.ms.toFixed(0)} ms`);
      }
    }
  }));
