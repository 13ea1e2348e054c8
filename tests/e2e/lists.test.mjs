// End to end: the to-do list of the real app against the stand-in service while its window is shown
// and while it is hidden in the tray. A poll whose answer has not changed changes nothing in the list;
// a hidden window's page draws nothing, yet its poll rings a reminder that falls due: once, with its
// sound and notification, bringing the window back, whose list then shows the answer it kept.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { MAIN_TITLE, sleep, waitFor } from './harness.mjs';
import { addTodos, shot, startBuiltStandIn, texts, withSignedIn } from './session.mjs';
import { TrayHost } from './tray-host.mjs';

const POLL_MS = 30_000;

let service;
before(async () => {
  service = await startBuiltStandIn();
});
after(() => service?.close());

const until = (what, fn, timeout) => waitFor(fn, { what, timeout });
const listRequests = () => service.control.requests({ path: '/api/memo/list' }).length;
// Waits for the next poll's answer to have reached the page (the request, then a second more).
async function nextPoll() {
  const before = listRequests();
  await until('a poll tick', () => listRequests() > before, POLL_MS + 10_000);
  await sleep(1000);
}

test('reminders from a hidden main window still ring once; the hidden list draws nothing until shown', { timeout: 300_000 },
  (t) => withSignedIn(service, async (app) => {
    const first = service.state.memos.find((m) => m.id === 1);
    await addTodos(service, [{ title: '交房租', remind: first.remind }]);
    await app.driver.execute(() => window.ModTodo.load());
    await until('the to-dos', async () => (await texts(app, '#todo-list .item')).length === 5);
    await app.driver.execute(() => {
      window.__changes = 0;
      new MutationObserver((records) => {
        window.__changes += records.length;
      }).observe(document.getElementById('todo-list'), { subtree: true, childList: true, attributes: true, characterData: true });
    });
    const changes = () => app.driver.execute(() => window.__changes);

    // Shown, the same answer again: nothing changes.
    await nextPoll();
    assert.equal(await changes(), 0, 'an unchanged poll');

    const rec = await app.sound.record();
    // A tray host shows the icon, so closing the window hides it rather than minimizes it.
    const tray = await TrayHost.start(app.display);
    t.after(() => tray.stop());
    await tray.icon();
    const win = await app.display.window(MAIN_TITLE);
    await app.display.requestClose(win);
    await until('the window hidden', async () => !(await app.display.isMapped(win)));
    await until('the page hidden', () => app.driver.execute(() => document.hidden));

    // Hidden, a changed answer: kept, not drawn.
    await addTodos(service, [{ title: '隐藏时新增的待办' }]);
    await nextPoll();
    assert.equal(await changes(), 0, 'a hidden page draws nothing');
    assert.equal((await texts(app, '#todo-list .item')).length, 5);
    assert.deepEqual(app.notifications.received(), []);

    // Due now: the hidden page's next poll rings them and brings the window back, which draws its list.
    service.control.advanceClock(10 * 60_000);
    await until('the window shown again', () => app.display.isMapped(win), POLL_MS + 10_000);
    const got = await app.notifications.waitForCount(2);
    assert.deepEqual(got.map((n) => n.body).sort(), [first.title, '交房租'].sort());
    await until('the modal', () => app.driver.execute(() => !!document.getElementById('rm-overlay')));
    await until('the kept list drawn', async () => (await texts(app, '#todo-list .item .t')).includes('隐藏时新增的待办'));
    assert.equal((await texts(app, '#todo-list .item')).length, 6);
    await shot(app, 'todo-list-after-hidden-reminder');

    // Nothing rings again at the next poll.
    await app.driver.execute(() => document.getElementById('rm-overlay')?.remove());
    await nextPoll();
    await sleep(1000);
    assert.equal(app.notifications.received().length, 2);
    const r = await rec.stop();
    assert.equal(r.starts, 1, `one alert sound: ${r.starts} starts`);
  }, { notifications: true, sound: true }));
