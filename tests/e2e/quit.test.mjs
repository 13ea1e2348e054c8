// What the user did just before quitting is not lost with the process: the widget's place after a
// move followed at once by the tray's "退出", and the notifications handed over just before app_quit.
// TQ_QUIT_ROUNDS sets how many moves and quits the first test makes (default 3).
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { WIDGET_TITLE, sleep, startApp, waitFor } from './harness.mjs';
import { TrayHost } from './tray-host.mjs';

const T = { timeout: 900_000 };
const ROUNDS = Number(process.env.TQ_QUIT_ROUNDS || 3);

test('a widget moved and at once quit from the tray comes back where it was moved to', T, async () => {
  const kept = [];
  for (let round = 0; round < ROUNDS; round++) {
    const start = { x: 100 + round, y: 120 };
    const app = await startApp({
      stores: { 'widget.json': JSON.stringify({ bounds: { x: start.x, y: start.y, width: 360, height: 480.0 } }) },
    });
    const tray = await TrayHost.start(app.display);
    try {
      await tray.icon();
      assert.deepEqual(await app.driver.evalAsync(() => window.api.toggleWidget()), { visible: true });
      const win = await app.display.window(WIDGET_TITLE);
      await waitFor(() => app.display.isMapped(win), { what: 'the widget mapped' });
      await waitFor(async () => (await app.display.geometry(win)).x === start.x, { what: 'the widget at its stored place' });
      // The menu is open before the move, so that "退出" follows the move as closely as a user can.
      await tray.click(3);
      await sleep(400);
      const to = { x: 400 + 7 * round, y: 300 + 3 * round };
      await app.display.x('xdotool', ['windowmove', String(win), String(to.x), String(to.y)]);
      let moved;
      await waitFor(async () => {
        moved = await app.display.geometry(win);
        return moved.x !== start.x || moved.y !== start.y;
      }, { what: 'the widget moved' });
      await app.display.x('xdotool', ['key', 'Down', 'Down', 'Down', 'Return']);
      const { code, signal } = await app.waitForExit();
      assert.deepEqual({ code, signal }, { code: 0, signal: null });
      const bounds = JSON.parse(app.readStore('widget.json')).bounds;
      kept.push({ moved: { x: moved.x, y: moved.y }, stored: { x: bounds.x, y: bounds.y } });
    } finally {
      tray.stop();
      await app.stop();
    }
  }
  const lost = kept.filter((k) => k.moved.x !== k.stored.x || k.moved.y !== k.stored.y);
  console.log(`moves kept at the quit: ${kept.length - lost.length} of ${kept.length}`);
  assert.deepEqual(lost, [], 'every move reached widget.json before the process ended');
});

test('notifications handed over just before app_quit reach the notification server', T, async () => {
  const app = await startApp({ notifications: true });
  try {
    const titles = ['交房租', '开会', '取快递', '买菜', '还书'];
    // All handed over, then the quit at once, without waiting for any answer.
    app.driver.evalAsync((list) => {
      for (const t of list) window.__TQ_HOST__.invoke('show_notification', { req: { title: '待办提醒', body: t } });
      window.__TQ_HOST__.invoke('app_quit', {});
    }, titles).catch(() => {});
    const { code, signal } = await app.waitForExit();
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
    const got = await app.notifications.waitForCount(titles.length);
    assert.deepEqual(got.map((n) => n.body).sort(), [...titles].sort());
  } finally {
    await app.stop();
  }
});
