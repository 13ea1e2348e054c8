// The ways back to the main window on a desktop as it comes: a second start of the program hands over
// to the copy that runs, a close without a tray host minimizes, and the tray is a status-notifier item
// where the desktop has a watcher (xfce4-panel's status tray), an XEmbed icon where it has not.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { MAIN_TITLE, WIDGET_TITLE, sleep, startApp, waitFor } from './harness.mjs';
import { TrayHost, XfcePanel, visibleAppWindows, waitShownAndActive, waitState } from './tray-host.mjs';

const T = { timeout: 180_000 };

// Whether the window is on the window manager's list of client windows, which taskbars show.
async function clientListed(display, id) {
  const out = await display.x('xprop', ['-root', '_NET_CLIENT_LIST']);
  return (out.split('#')[1] ?? '').split(',').map((w) => Number(w.trim())).includes(id);
}

describe('a second start and a close without a tray host', () => {
  let app;
  let mainId;
  before(async () => {
    app = await startApp();
    mainId = await app.display.window(MAIN_TITLE);
  }, T);
  after(async () => app?.stop(), T);

  test('without a tray host the close button minimizes; a second start shows the window and ends', T, async () => {
    await app.display.requestClose(mainId);
    await waitState(app, mainId, 'Iconic');
    assert.ok(app.alive);
    const again = await app.startAgain();
    assert.deepEqual(again, { code: 0, signal: null });
    await waitShownAndActive(app, mainId);
    assert.deepEqual(await app.display.findWindows(MAIN_TITLE), [mainId], 'no second main window');
  });

  test('once a tray host shows the icon the close hides, and a second start brings the hidden window back', T, async () => {
    const tray = await TrayHost.start(app.display);
    try {
      await tray.icon();
      await app.display.requestClose(mainId);
      await waitState(app, mainId, 'Withdrawn');
      assert.deepEqual(await app.startAgain(), { code: 0, signal: null });
      await waitShownAndActive(app, mainId);
      // Minimized by the user, then started again.
      await app.display.minimize(mainId);
      await waitState(app, mainId, 'Iconic');
      assert.deepEqual(await app.startAgain(), { code: 0, signal: null });
      await waitShownAndActive(app, mainId);
    } finally {
      tray.stop();
    }
  });

  test('a tray host that goes away brings the window hidden in it back minimized', T, async () => {
    const tray = await TrayHost.start(app.display);
    try {
      await tray.icon();
      await app.display.requestClose(mainId);
      await waitState(app, mainId, 'Withdrawn');
    } finally {
      tray.stop();
    }
    await waitState(app, mainId, 'Iconic');
    assert.ok(await clientListed(app.display, mainId), 'the taskbar reaches it');
    // With no tray host the close minimizes again.
    await app.display.activate(mainId);
    await waitShownAndActive(app, mainId);
    await app.display.requestClose(mainId);
    await waitState(app, mainId, 'Iconic');
    await app.display.activate(mainId);
    await waitShownAndActive(app, mainId);
  });

  test('a start for another data folder runs beside the first', T, async () => {
    const other = path.join(app.dir, 'other-user', 'data');
    const again = app.startAgain({ env: { XDG_DATA_HOME: other }, timeout: 60_000 });
    const ids = await waitFor(async () => {
      const found = await app.display.findWindows(MAIN_TITLE);
      return found.length === 2 ? found : null;
    }, { what: 'a second main window', timeout: 60_000 });
    assert.ok(ids.includes(mainId));
    assert.ok(app.alive);
    await app.display.requestClose(ids.find((id) => id !== mainId));
    // Its close only minimizes (no tray host): it is still running when the wait ends and is stopped.
    assert.equal(await again, null);
  });
});

describe('the tray on a desktop with a status-notifier watcher', () => {
  let app;
  let mainId;
  let panel;
  before(async () => {
    app = await startApp({ beforeStart: async (display) => { panel = await XfcePanel.start(display); } });
    mainId = await app.display.window(MAIN_TITLE);
  }, T);
  after(async () => {
    panel?.stop();
    await app?.stop();
  }, T);

  test('the icon is an item with the icon, the tooltip and the three items, and no XEmbed icon', T, async () => {
    await panel.item();
    const pixmap = await panel.itemProperty('IconPixmap');
    const m = /\[\((\d+), (\d+), \[byte ([^\]]*)\]\)/.exec(pixmap);
    assert.ok(m, pixmap.slice(0, 200));
    const [w, h] = [Number(m[1]), Number(m[2])];
    assert.equal(m[3].split(',').length, w * h * 4, 'ARGB32, four bytes a pixel');
    assert.match(await panel.itemProperty('ToolTip'), /'岚舟格桌面版'/);
    assert.deepEqual((await panel.menu()).items.map((i) => i.label), ['打开主窗口', '桌面悬浮待办', '退出']);
    // Only the main window: the status tray shows the item, not an embedded icon.
    assert.deepEqual(await visibleAppWindows(app.display), [mainId]);
  });

  test('the close hides to the tray; Activate (the left click) brings the window back', T, async () => {
    await app.display.requestClose(mainId);
    await waitState(app, mainId, 'Withdrawn');
    await panel.activate();
    await waitShownAndActive(app, mainId);
  });

  test('打开主窗口 restores the minimized window; 桌面悬浮待办 switches the widget', T, async () => {
    await app.display.minimize(mainId);
    await waitState(app, mainId, 'Iconic');
    await panel.choose(1);
    await waitShownAndActive(app, mainId);

    await panel.choose(2);
    const widgetId = await app.display.window(WIDGET_TITLE);
    await waitFor(() => app.display.isMapped(widgetId), { what: 'the widget to show' });
    await panel.choose(2);
    await waitFor(async () => !(await app.display.isMapped(widgetId)), { what: 'the widget to hide' });
  });

  test('the panel shows the icon and, on a right click, its menu', T, async () => {
    const shot = await app.screenshot('sni-panel.png');
    // The item's button in the status tray: the panel's top left corner holds its only plugin.
    const y = 1024 - panel.size / 2;
    await app.display.x('xdotool', ['mousemove', '16', String(y), 'click', '3']);
    await sleep(800);
    await app.screenshot('sni-menu.png');
    await app.display.x('xdotool', ['key', 'Escape']);
    assert.ok(shot);
  });

  test('a host that asks the item for its menu gets it at the pointer, with no warning', T, async () => {
    const { dest, path: obj } = await panel.item();
    await app.display.x('xdotool', ['mousemove', '300', '300']);
    const before = await visibleAppWindows(app.display);
    await panel.gdbus(['--dest', dest, '--object-path', obj, '--method', 'org.kde.StatusNotifierItem.ContextMenu', '300', '300']);
    const menu = await waitFor(async () => (await visibleAppWindows(app.display)).find((id) => !before.includes(id)),
      { what: 'the menu to open' });
    const g = await app.display.geometry(menu);
    assert.ok(Math.abs(g.x - 300) <= 8 && Math.abs(g.y - 300) <= 8, `at the pointer: ${JSON.stringify(g)}`);
    await app.screenshot('sni-context-menu.png');
    // 桌面悬浮待办 from the keyboard, as a user reaches it in the open menu.
    await app.display.x('xdotool', ['key', 'Down', 'Down', 'Return']);
    // The test before left the widget hidden: the item shows it again.
    const widgetId = await app.display.window(WIDGET_TITLE);
    await waitFor(() => app.display.isMapped(widgetId), { what: 'the widget to show' });
    await panel.choose(2);
    await waitFor(async () => !(await app.display.isMapped(widgetId)), { what: 'the widget to hide' });
    assert.doesNotMatch(app.log(), /no trigger event|Gtk-CRITICAL|Gtk-WARNING/);
  });

  test('a watcher that goes away leaves an XEmbed icon; one that comes back takes the item again', T, async () => {
    panel.stop();
    panel = null;
    const tray = await TrayHost.start(app.display);
    try {
      await tray.icon();
      await app.display.requestClose(mainId);
      await waitState(app, mainId, 'Withdrawn');
      await tray.click(1);
      await waitShownAndActive(app, mainId);
      await app.screenshot('xembed-after-watcher.png');
    } finally {
      tray.stop();
    }
    panel = await XfcePanel.start(app.display);
    await panel.item();
    await app.display.requestClose(mainId);
    await waitState(app, mainId, 'Withdrawn');
    await panel.activate();
    await waitShownAndActive(app, mainId);
  });

  test('a panel that goes away while the window is hidden in it brings the window back minimized', T, async () => {
    await app.display.requestClose(mainId);
    await waitState(app, mainId, 'Withdrawn');
    panel.stop();
    await waitState(app, mainId, 'Iconic');
    assert.ok(await clientListed(app.display, mainId), 'the taskbar reaches it');
    panel = await XfcePanel.start(app.display);
    await panel.item();
  });

  test('退出 ends the process with exit code 0', T, async () => {
    await panel.choose(3);
    const { code, signal } = await app.waitForExit();
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
  });
});

describe('the tray beside a status-notifier watcher that no host reads', () => {
  let app;
  let tray;
  let watcher;
  // Tells the watcher that a host has come (true) or gone (false).
  const setHost = (on) => app.display.x('gdbus', ['call', '--session', '--dest', 'org.kde.StatusNotifierWatcher',
    '--object-path', '/control', '--method', 'test.LoneWatcher.SetHost', String(on)],
  { env: { ...app.display.env, DBUS_SESSION_BUS_ADDRESS: app.display.busAddress } });
  before(async () => {
    app = await startApp({ beforeStart: async (display) => {
      watcher = spawn('/usr/bin/python3', [path.join(import.meta.dirname, 'lone-watcher.py')],
        { env: { ...display.env, DBUS_SESSION_BUS_ADDRESS: display.busAddress }, stdio: ['ignore', 'pipe', 'inherit'] });
      await new Promise((resolve, reject) => {
        watcher.stdout.on('data', (b) => { if (String(b).includes('owned')) resolve(); });
        watcher.on('exit', () => reject(new Error('the watcher ended')));
      });
      tray = await TrayHost.start(display);
    } });
  }, T);
  after(async () => {
    tray?.stop();
    watcher?.kill();
    await app?.stop();
  }, T);

  test('the XEmbed icon stays while no host is registered, leaves while one is, and comes back after it', T, async () => {
    const mainId = await app.display.window(MAIN_TITLE);
    await tray.icon();
    await app.display.requestClose(mainId);
    await waitState(app, mainId, 'Withdrawn');
    await tray.click(1);
    await waitShownAndActive(app, mainId);

    await setHost(true);
    await waitFor(async () => (await tray.iconNow()) === null, { what: 'the XEmbed icon to leave for the item' });
    await setHost(false);
    await tray.icon();
    await app.screenshot('lone-watcher-xembed.png');
  });
});
