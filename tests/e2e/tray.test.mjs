// The tray icon end to end, in a real system tray: the left button brings the main window back, the
// right button opens the menu, whose items restore the main window, switch the widget window and quit.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { MAIN_TITLE, WIDGET_TITLE, sleep, startApp, waitFor } from './harness.mjs';
import { TrayHost, activeWindow, visibleAppWindows } from './tray-host.mjs';

const T = { timeout: 180_000 };

async function waitMapped(app, id, mapped, what) {
  await waitFor(async () => (await app.display.isMapped(id)) === mapped, { what });
}

async function waitActive(app, id, what) {
  await waitFor(async () => (await activeWindow(app.display)) === id, { what });
}

// Counts the widget-refresh events a page receives, through the page global's subscription.
async function countRefreshes(driver) {
  await driver.evalAsync(async () => {
    window.__refreshes = 0;
    await window.__TQ_HOST__.listen('widget-refresh', (e) => {
      if (e.payload === null) window.__refreshes++;
    });
  });
}

describe('tray icon and menu', () => {
  let app;
  let tray;
  let mainId;
  before(async () => {
    app = await startApp();
    mainId = await app.display.window(MAIN_TITLE);
    tray = await TrayHost.start(app.display);
    await tray.icon();
  }, T);
  after(async () => {
    tray?.stop();
    await app?.stop();
  }, T);

  test('a left click brings the hidden main window back and focuses it; no menu opens', T, async () => {
    await app.display.requestClose(mainId);
    await waitMapped(app, mainId, false, 'the close to hide the main window');
    await tray.click(1);
    await waitMapped(app, mainId, true, 'the main window to show');
    await waitActive(app, mainId, 'the main window to take the focus');
    await sleep(300);
    // Only the main window and the icon itself are on screen.
    assert.equal((await visibleAppWindows(app.display)).length, 2);
  });

  test('a left click restores the minimized main window and focuses it', T, async () => {
    await app.display.minimize(mainId);
    await waitMapped(app, mainId, false, 'the main window to minimize');
    await tray.click(1);
    await waitMapped(app, mainId, true, 'the main window to be restored');
    await waitActive(app, mainId, 'the main window to take the focus');
  });

  test('the menu opens when the right button is released, not before', T, async () => {
    const before = await visibleAppWindows(app.display);
    await tray.press(3);
    await sleep(500);
    assert.deepEqual(await visibleAppWindows(app.display), before, 'pressing the right button opens nothing');
    await tray.release(3);
    const menu = await waitFor(async () => {
      const now = await visibleAppWindows(app.display);
      return now.find((id) => !before.includes(id));
    }, { what: 'the menu to open' });
    const g = await app.display.geometry(menu);
    assert.ok(g.height >= 3 * 16 && g.height < 8 * 30, `three items: ${JSON.stringify(g)}`);
    await app.screenshot('tray-menu.png');
    await app.display.x('xdotool', ['key', 'Escape']);
    await waitFor(async () => (await visibleAppWindows(app.display)).length === before.length, { what: 'the menu to close' });
  });

  test('打开主窗口 restores and focuses the minimized main window', T, async () => {
    await app.display.minimize(mainId);
    await waitMapped(app, mainId, false, 'the main window to minimize');
    await tray.choose(1);
    await waitMapped(app, mainId, true, 'the main window to be restored');
    await waitActive(app, mainId, 'the main window to take the focus');
  });

  test('桌面悬浮待办 builds the widget, hides it without an event and shows it with one widget-refresh', T, async () => {
    const d = app.driver;
    assert.deepEqual(await app.display.findWindows(WIDGET_TITLE), []);
    await tray.choose(2);
    const widgetId = await app.display.window(WIDGET_TITLE);
    await waitMapped(app, widgetId, true, 'the new widget window to show');
    await waitActive(app, widgetId, 'the widget window to take the focus');

    await waitFor(async () => (await d.windowHandles()).length === 2, { what: 'the widget page as a browsing context' });
    const main = await d.switchToTitle(MAIN_TITLE);
    await countRefreshes(d);
    await d.switchToTitle(WIDGET_TITLE);
    await countRefreshes(d);

    await tray.choose(2);
    await waitMapped(app, widgetId, false, 'the widget window to hide');
    await sleep(500);
    assert.equal(await d.execute(() => window.__refreshes), 0);

    await tray.choose(2);
    await waitMapped(app, widgetId, true, 'the widget window to show again');
    await waitActive(app, widgetId, 'the widget window to take the focus again');
    await waitFor(async () => (await d.execute(() => window.__refreshes)) === 1, { what: 'one widget-refresh' });
    await sleep(500);
    assert.equal(await d.execute(() => window.__refreshes), 1);
    await d.switchWindow(main);
    assert.equal(await d.execute(() => window.__refreshes), 1, 'every window gets the event');
    assert.deepEqual(await app.display.findWindows(WIDGET_TITLE), [widgetId], 'the same window, not a new one');
  });

  test('退出 ends the process with exit code 0 although a close only hides the main window', T, async () => {
    await app.display.requestClose(mainId);
    await waitMapped(app, mainId, false, 'the close to hide the main window');
    assert.ok(app.alive);
    await tray.choose(3);
    const { code, signal } = await app.waitForExit();
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
  });
});
