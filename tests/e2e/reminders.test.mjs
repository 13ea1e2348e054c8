// End to end: the reminder journey in the real app against the stand-in service, with the desktop's
// real parts (a notification server on the session bus, a sound server whose output is recorded). The
// main window is closed to the tray for over two minutes; then six to-dos fall due together when the
// stand-in's clock moves, and the main page's poll, still running on time in the hidden window, rings
// them: one alert sound, one notification per to-do, the window brought back and the reminder modal
// 600 ms later. The same wait shows that the hidden page's interval timers keep their period. "标记完成" marks a to-do done at the stand-in. Loads, tab switches, a poll tick and a page
// reload while the others are still due ring none of them again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { MAIN_TITLE, sleep, waitFor } from './harness.mjs';
import { addTodos, click, startBuiltStandIn, texts, withSignedIn } from './session.mjs';
import { TrayHost } from './tray-host.mjs';

const HIDDEN_MS = 125_000; // longer than two minutes: the hidden page's timers would have drifted by now
const POLL_MS = 30_000;
const TICK_MS = 5000;

let service;
before(async () => {
  service = await startBuiltStandIn();
});
after(() => service?.close());

const until = (what, fn, timeout) => waitFor(fn, { what, timeout });
const listRequests = () => service.control.requests({ path: '/api/memo/list' }).length;

test('due while the window is hidden in the tray: one sound, one notification each, the window and the modal; nothing rings twice',
  { timeout: 600_000 }, (t) => withSignedIn(service, async (app) => {
    // Five more to-dos due at the same minute as the demo's first one.
    const first = service.state.memos.find((m) => m.id === 1);
    const extra = ['交房租', '回复客户邮件', '预约体检', '缴纳社保', '准备开庭材料'];
    const ids = await addTodos(service, extra.map((title) => ({ title, remind: first.remind })));
    await app.driver.execute(() => window.ModTodo.load());
    await until('the to-dos', async () => (await texts(app, '#todo-list .item')).length === 9);
    const due = [first.title, ...extra];

    // A 5 s interval in the page beside the poll: with the web engine's hidden-page throttling every
    // tick from the seventh on would come about 1 s late.
    await app.driver.execute((period) => {
      window.__ticks = [];
      window.__hiddenTicks = 0;
      setInterval(() => {
        window.__ticks.push(Date.now());
        if (document.visibilityState === 'hidden') window.__hiddenTicks++;
      }, period);
    }, TICK_MS);
    const rec = await app.sound.record();
    // A tray host shows the icon, so closing the window hides it rather than minimizes it.
    const tray = await TrayHost.start(app.display);
    t.after(() => tray.stop());
    await tray.icon();
    const win = await app.display.window(MAIN_TITLE);
    await app.display.requestClose(win);
    await until('the window hidden', async () => !(await app.display.isMapped(win)));
    await until('the page hidden', () => app.driver.execute(() => document.hidden));
    // When the page asked for its window, and when the modal came.
    await app.driver.execute(() => {
      window.__seen = {};
      const open = window.api.openMain;
      window.api.openMain = () => {
        window.__seen.openMain ??= performance.now();
        return open();
      };
      new MutationObserver(() => {
        if (document.getElementById('rm-overlay')) window.__seen.modal ??= performance.now();
      }).observe(document.body, { childList: true });
    });

    const polled = listRequests();
    const hiddenAt = Date.now();
    await sleep(HIDDEN_MS);
    assert.equal(await app.display.isMapped(win), false, 'the window stayed hidden');
    const { ticks, hiddenTicks, state } = await app.driver.execute(() => ({
      ticks: window.__ticks, hiddenTicks: window.__hiddenTicks, state: document.visibilityState }));
    assert.equal(state, 'hidden');
    const inHidden = ticks.filter((at) => at > hiddenAt);
    assert.ok(hiddenTicks >= inHidden.length - 1, `${hiddenTicks} ticks saw the page hidden`);
    const gaps = ticks.slice(1).map((at, i) => at - ticks[i]);
    assert.deepEqual(gaps.filter((g) => g > TICK_MS + 300), [], `gaps: ${gaps.join(' ')}`);
    assert.ok(inHidden.length >= HIDDEN_MS / TICK_MS - 1, `${inHidden.length} ticks in ${HIDDEN_MS} ms hidden`);
    assert.ok(listRequests() - polled >= Math.floor(HIDDEN_MS / POLL_MS), `${listRequests() - polled} polls while hidden`);
    assert.deepEqual(app.notifications.received(), []);

    // Due now; the next poll tick rings them.
    service.control.advanceClock(10 * 60_000);
    const dueAt = Date.now();
    await until('the window shown again', () => app.display.isMapped(win), POLL_MS + 10_000);
    const seen = await until('the modal', () => app.driver.execute(() => window.__seen.modal && window.__seen));
    t.diagnostic(`rang ${Date.now() - dueAt} ms after falling due`);
    assert.ok(seen.modal - seen.openMain >= 590 && seen.modal - seen.openMain < 3000, `${seen.modal - seen.openMain} ms`);
    assert.equal(await app.driver.execute(() => document.hidden), false);
    assert.deepEqual(await texts(app, '#rm-overlay .modal-title'), ['⏰ 待办提醒（6）']);
    assert.deepEqual((await texts(app, '#rm-overlay .rm-title')).sort(), due.slice().sort());
    const got = await app.notifications.waitForCount(due.length);
    assert.deepEqual(got.map((n) => [n.app, n.summary]), due.map(() => ['岚舟格桌面版', '待办提醒']));
    assert.deepEqual(got.map((n) => n.body).sort(), due.slice().sort());
    await app.screenshot('reminder-modal.png', win);

    // "标记完成" in the modal marks the demo's to-do done at the stand-in; its row leaves the modal.
    service.control.clearRequests();
    await click(app, '#rm-overlay .rm-done[data-id="1"]');
    await until('the row gone from the modal', async () => (await texts(app, '#rm-overlay .rm-item')).length === 5);
    const puts = service.control.requests({ path: '/api/memo/1' }).filter((r) => r.method === 'PUT');
    assert.deepEqual(puts.map((r) => r.json), [{ title: first.title, content: first.content, remind: first.remind, status: 'done' }]);
    assert.equal(first.status, 'done');

    // The other five are still due: loads racing each other, tab switches, a poll tick and a reload of
    // the page claim them again and ring nothing.
    await app.driver.evalAsync(() => Promise.all([window.ModTodo.load(), window.ModTodo.load(), window.ModTodo.load()]));
    await click(app, '#rm-ok');
    for (const tab of ['me', 'todo', 'me', 'todo']) await click(app, `.nav-item[data-tab="${tab}"]`);
    const before = listRequests();
    await sleep(POLL_MS + 2000);
    assert.ok(listRequests() - before >= 1, 'a poll tick ran');
    await app.driver.execute(() => setTimeout(() => location.reload(), 0));
    await until('the page loaded again', () => app.driver.execute(() => !window.__seen).catch(() => false));
    await until('the list again', async () => (await texts(app, '#todo-list .meta.remind.due')).length >= 5);
    await sleep(2000);
    assert.equal(await app.driver.execute(() => !!document.getElementById('rm-overlay')), false);
    assert.equal(app.notifications.received().length, due.length);
    const claims = JSON.parse(app.readStore('settings.json')).reminded;
    assert.deepEqual(Object.keys(claims).sort(), [1, ...ids].map((id) => `${id}@${first.remind}`).sort());

    const r = await rec.stop();
    assert.ok(r.soundMs >= 400, `sound for ${r.soundMs} ms`);
    assert.equal(r.starts, 1, `one alert sound: ${r.starts} starts`);
  }, { notifications: true, sound: true }));
