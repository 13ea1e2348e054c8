// What a reminder needs to reach the user, in the real app against the stand-in service: a minimized
// main window comes back for the widget's buttons and for a reminder; the reminder prompt's buttons
// can be clicked where the always-on-top widget stands over them; the prompt raises a visible main
// window without taking the focus from another program and keeps a widget built during it below; a
// login that expires during the polls leads to the login view, tells a window in the tray by a
// notification and shows the widget's card; a widget toast stands on the part of the widget the
// screen shows. Clicks are the pointer's, through the X server, so that whatever window lies on top
// gets them.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, test } from 'node:test';

import { MAIN_TITLE, WIDGET_TITLE, sleep, waitFor } from './harness.mjs';
import { addTodos, shot, startBuiltStandIn, withSignedIn } from './session.mjs';
import { TrayHost, activeWindow, openWidget, waitShownAndActive, waitState } from './tray-host.mjs';

const T = { timeout: 300_000 };
const POLL_MS = 30_000;
const SCREEN = { width: 1280, height: 1024 };

let service;
before(async () => {
  service = await startBuiltStandIn();
});
after(() => service?.close());

const until = (what, fn, timeout) => waitFor(fn, { what, timeout });

// Opens the widget the way the to-do view's button does; gives the driver's handles {main, widget}
// and the widget's X window, with the main page current.
async function showWidget(app) {
  const d = app.driver;
  const main = await d.windowHandle();
  assert.deepEqual(await d.evalAsync(() => window.api.toggleWidget()), { visible: true });
  const win = await app.display.window(WIDGET_TITLE);
  await until('the widget mapped', () => app.display.isMapped(win));
  await until('two browsing contexts', async () => (await d.windowHandles()).length === 2);
  const widget = await d.switchToTitle(WIDGET_TITLE);
  await d.waitForLoad({ url: /^tq:\/\/app\/renderer\/widget\.html/ });
  await until('the widget\'s list', () => d.execute(() => document.querySelectorAll('#w-list .w-item').length > 0));
  await d.switchWindow(main);
  return { main, widget, win };
}

// The widget page rings nothing, so that a due reminder rings in the main window.
async function quietWidget(app, widget, main) {
  await app.driver.switchWindow(widget);
  await app.driver.execute(() => {
    window.ReminderPass.run = () => Promise.resolve();
  });
  await app.driver.switchWindow(main);
}

// The centre of the element `css` of the driver's current page on the screen, for the page of X
// window `id`.
async function screenPoint(app, id, css) {
  const r = await app.driver.execute((s) => {
    const b = document.querySelector(s).getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
  }, css);
  const g = await clientOrigin(app, id);
  return { x: Math.round(g.x + r.x), y: Math.round(g.y + r.y) };
}

// Where the client area of X window `id` begins on the screen.
async function clientOrigin(app, id) {
  const out = await app.display.x('xwininfo', ['-id', String(id)]);
  const at = (axis) => Number(new RegExp(`Absolute upper-left ${axis}:\\s*(-?\\d+)`).exec(out)[1]);
  return { x: at('X'), y: at('Y') };
}

// Moves the widget window so that its client area begins at (x, y), as a drag would leave it.
async function moveWidget(app, win, x, y) {
  await app.display.x('xdotool', ['windowmove', '--sync', String(win), String(x), String(y)]);
  await until('the widget moved', async () => {
    const g = await clientOrigin(app, win);
    return g.x === x && g.y === y;
  });
}

// A click of the pointer at a point of the screen.
async function pointerClick(app, { x, y }) {
  await app.display.x('xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '1']);
}

const inside = (p, g) => p.x >= g.x && p.x < g.x + g.width && p.y >= g.y && p.y < g.y + g.height;

// Rings the demo's first to-do in the main window: the stand-in's clock moves past its reminder and
// the main page loads its list.
async function ringFirst(app) {
  service.control.advanceClock(10 * 60_000);
  await app.driver.execute(() => window.ModTodo.load());
}

test('a minimized main window comes back for the widget\'s buttons and for a reminder', T, () => withSignedIn(service, async (app) => {
  const d = app.driver;
  const mainId = await app.display.window(MAIN_TITLE);
  const { main, widget, win } = await showWidget(app);
  await quietWidget(app, widget, main);
  // [how the window went, the widget's button]; without a tray host the close button minimizes.
  const cases = [['close', '#w-main'], ['minimize', '#w-hint'], ['close', '.w-item .w-main']];
  for (const [how, button] of cases) {
    if (how === 'close') await app.display.requestClose(mainId);
    else await app.display.minimize(mainId);
    await waitState(app, mainId, 'Iconic');
    await d.switchWindow(widget);
    await pointerClick(app, await screenPoint(app, win, button));
    await waitShownAndActive(app, mainId);
  }

  await d.switchWindow(main);
  await app.display.requestClose(mainId);
  await waitState(app, mainId, 'Iconic');
  await ringFirst(app);
  await waitShownAndActive(app, mainId);
  await until('the reminder prompt', () => d.execute(() => !!document.getElementById('rm-overlay')));
  await shot(app, 'reminder-after-minimized');
}));

test('the reminder prompt\'s buttons take the clicks where the widget stands over them', T, () => withSignedIn(service, async (app) => {
  const d = app.driver;
  const mainId = await app.display.window(MAIN_TITLE);
  const { main, widget, win } = await showWidget(app);
  await quietWidget(app, widget, main);
  await ringFirst(app);
  await until('the reminder prompt', () => d.execute(() => !!document.querySelector('#rm-overlay .rm-done')));
  const done = await screenPoint(app, mainId, '#rm-overlay .rm-done');
  const ok = await screenPoint(app, mainId, '#rm-ok');
  // The widget goes over both buttons, as a user may have left it.
  const g = await app.display.geometry(win);
  assert.ok(g.width > Math.abs(ok.x - done.x) + 80 && g.height > Math.abs(ok.y - done.y) + 80, 'the widget is large enough');
  await moveWidget(app, win, Math.min(done.x, ok.x) - 40, Math.min(done.y, ok.y) - 40);
  const over = { ...(await clientOrigin(app, win)), width: g.width, height: g.height };
  assert.ok(inside(done, over) && inside(ok, over), 'the widget stands over both buttons');
  await shot(app, 'reminder-prompt-under-widget');

  service.control.clearRequests();
  await pointerClick(app, done);
  await until('the to-do marked done at the service', () => service.state.memos.find((m) => m.id === 1)?.status === 'done');
  assert.deepEqual(service.control.requests({ path: '/api/memo/1' }).map((r) => r.method), ['PUT']);
  // "标记完成" of the only row closes the prompt; a second reminder brings it back for "全部知道了".
  await until('the prompt closed', () => d.execute(() => !document.getElementById('rm-overlay')));
  await until('the widget on top again', async () => {
    const out = await app.display.x('xprop', ['-id', String(win), '_NET_WM_STATE']);
    return /_NET_WM_STATE_ABOVE/.test(out);
  });
  const [second] = await addTodos(service, [{ title: '交房租', remind: service.state.memos.find((m) => m.id === 1).remind }]);
  await d.execute(() => window.ModTodo.load());
  await until('the prompt for the second to-do', () => d.execute((id) => !!document.querySelector(`#rm-overlay .rm-item[data-id="${id}"]`), second));
  await pointerClick(app, await screenPoint(app, mainId, '#rm-ok'));
  await until('the prompt closed by 全部知道了', () => d.execute(() => !document.getElementById('rm-overlay')));
}));

// Another program's window: xev's, titled `name`, at the right of the screen.
async function otherProgram(app, name) {
  const proc = spawn('xev', ['-name', name, '-geometry', '300x200+950+60'], { env: app.display.env, stdio: 'ignore' });
  const id = await app.display.window(name);
  await until('the other program mapped', () => app.display.isMapped(id));
  return { id, stop: () => proc.kill() };
}

// Whether X window `a` stands above `b` in the window manager's stacking order.
async function above(app, a, b) {
  const stack = await app.display.stacking();
  return stack.indexOf(a) > stack.indexOf(b) && stack.includes(b);
}

const onTop = async (app, id) => /_NET_WM_STATE_ABOVE/.test(await app.display.x('xprop', ['-id', String(id), '_NET_WM_STATE']));

test('the reminder prompt leaves the focus with another program, a widget built during it stands below the main window, and the widget cannot call it', T, () => withSignedIn(service, async (app) => {
  const d = app.driver;
  const mainId = await app.display.window(MAIN_TITLE);
  const other = await otherProgram(app, 'tq-other-program');
  try {
    // The user types in another program while the main window is on the screen.
    await app.display.activate(other.id);
    await until('the other program focused', async () => (await activeWindow(app.display)) === other.id);
    assert.ok(await above(app, other.id, mainId), 'the other program stands over the main window');
    await ringFirst(app);
    await until('the reminder prompt', () => d.execute(() => !!document.getElementById('rm-overlay')));
    await until('the main window raised over the other program', () => above(app, mainId, other.id));
    await sleep(1000); // a focus request would have been granted by now
    assert.equal(await activeWindow(app.display), other.id, 'the focus stays where the user types');

    // Built for the first time while the prompt is open: below the main window, and not on top.
    assert.deepEqual(await d.evalAsync(() => window.api.toggleWidget()), { visible: true });
    const win = await app.display.window(WIDGET_TITLE);
    await until('the widget mapped', () => app.display.isMapped(win));
    await until('the main window over the widget', () => above(app, mainId, win));
    await sleep(1000);
    assert.ok(await above(app, mainId, win), 'still below the main window');
    assert.equal(await onTop(app, win), false);
    await shot(app, 'reminder-prompt-widget-built-during-it');

    // The widget's page may not call the prompt: refused, and nothing changes.
    const main = await d.windowHandle();
    await until('two browsing contexts', async () => (await d.windowHandles()).length === 2);
    const widget = await d.switchToTitle(WIDGET_TITLE);
    await d.waitForLoad({ url: /^tq:\/\/app\/renderer\/widget\.html/ });
    const refused = { ok: false, msg: '只有主窗口可以显示待办提醒' };
    assert.deepEqual(await d.evalAsync(() => window.api.reminderPrompt(false)), refused);
    await sleep(500);
    assert.equal(await onTop(app, win), false, 'the prompt is still open: the widget stays off the top');
    assert.ok(await above(app, mainId, win));

    // Closed, the widget is on top again, and a call from the widget still changes nothing.
    await d.switchWindow(main);
    await d.execute(() => document.getElementById('rm-ok').click());
    await until('the widget on top again', () => onTop(app, win));
    await d.switchWindow(widget);
    assert.deepEqual(await d.evalAsync(() => window.api.reminderPrompt(true)), refused);
    await sleep(500);
    assert.equal(await onTop(app, win), true);
  } finally {
    other.stop();
  }
}));

test('a login that expires during the polls: the login view says so, a window in the tray is told once, the widget shows its card', { timeout: 400_000 }, (t) => withSignedIn(service, async (app) => {
  const d = app.driver;
  const tray = await TrayHost.start(app.display);
  t.after(() => tray.stop());
  await tray.icon();
  const { main, widget } = await openWidget(app, tray);
  const mainId = await app.display.window(MAIN_TITLE);
  // The widget is hidden, so it sends nothing: the main page's poll meets the expiry, and the widget
  // can learn of it only from the host.
  await tray.choose(2);
  const widgetId = await app.display.window(WIDGET_TITLE);
  await until('the widget hidden', async () => !(await app.display.isMapped(widgetId)));
  await app.display.requestClose(mainId);
  await waitState(app, mainId, 'Withdrawn');
  await until('the page hidden', () => d.execute(() => document.hidden));
  await d.execute(() => {
    window.__loginAt = null;
    new MutationObserver(() => {
      if (!document.getElementById('view-login').classList.contains('hidden')) window.__loginAt ??= Date.now();
    }).observe(document.getElementById('view-login'), { attributes: true });
  });

  service.control.clearRequests();
  service.control.revoke();
  const loginAt = await until('the login view', () => d.execute(() => window.__loginAt), POLL_MS + 60_000);
  const lists = () => service.control.requests({ path: '/api/memo/list' });
  const [expired] = lists();
  assert.equal(expired.status, 401);
  assert.equal(await d.execute(() => document.getElementById('login-err').textContent), '登录已过期，请重新登录');
  assert.equal(await d.execute(() => document.getElementById('app').classList.contains('hidden')), true);
  const [note] = await app.notifications.waitForCount(1);
  assert.deepEqual([note.app, note.summary, note.body], ['岚舟格桌面版', '登录已过期', '待办提醒已暂停，重新登录后恢复']);
  const at = Date.parse(expired.time);
  t.diagnostic(`from the poll's 401: the login view after ${loginAt - at} ms, the notification after ${note.at - at} ms`);

  await d.switchWindow(widget);
  await until('the widget\'s card, while it is hidden', () => d.execute(() =>
    !document.getElementById('w-login').classList.contains('hidden') && document.getElementById('w-panel').classList.contains('hidden')));
  await d.switchWindow(main);

  // Nothing more goes out and nothing more is said while no one is signed in.
  await sleep(POLL_MS + 5000);
  assert.equal(lists().length, 1);
  assert.equal(app.notifications.received().length, 1);
  await tray.click(1);
  await waitShownAndActive(app, mainId);
  await shot(app, 'login-expired');
}, { notifications: true }));

test('a widget toast stands on the part of the widget the screen shows', T, async () => {
  // Where the widget is dragged to: partly off the screen, which the window manager allows.
  const cases = [
    { name: 'bottom below the screen', x: 300, y: 760 },
    { name: 'left part off the screen', x: -200, y: 200 },
  ];
  for (const c of cases) {
    await withSignedIn(service, async (app) => {
      const d = app.driver;
      const { widget, win } = await showWidget(app);
      await moveWidget(app, win, c.x, c.y);
      const { width, height } = await app.display.geometry(win);
      const g = { x: c.x, y: c.y, width, height };
      await d.switchWindow(widget);
      await d.execute(() => document.getElementById('w-lock').click());
      const r = await until('the toast', () => d.execute(() => {
        const el = document.getElementById('w-toast');
        if (el.classList.contains('hidden')) return null;
        const b = el.getBoundingClientRect();
        return { left: b.left, top: b.top, right: b.right, bottom: b.bottom, text: el.textContent };
      }));
      assert.equal(r.text, '已锁定位置，悬浮窗不会再被拖动', c.name);
      const onScreen = { left: g.x + r.left, top: g.y + r.top, right: g.x + r.right, bottom: g.y + r.bottom };
      assert.ok(onScreen.left >= 0 && onScreen.top >= 0 && onScreen.right <= SCREEN.width && onScreen.bottom <= SCREEN.height,
        `${c.name}: the toast stands at ${JSON.stringify(onScreen)}`);
      assert.ok(r.left >= 0 && r.top >= 0 && r.bottom <= g.height && r.right <= g.width, `${c.name}: within the widget`);
      await shot(app, `widget-toast-${c.x}-${c.y}`);
    });
  }
});
