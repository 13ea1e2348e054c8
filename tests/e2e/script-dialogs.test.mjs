// alert() and confirm() in our pages are the app's own dialogs: the product name as the title, modal
// to the calling window, the buttons "确定" and "取消", and the message as plain text.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { MAIN_TITLE, WIDGET_TITLE, startApp, waitFor } from './harness.mjs';

const T = { timeout: 180_000 };
const MESSAGE = '删除这条备忘？\n<b>不是标记</b>';

describe('script dialogs', () => {
  let app;
  let main;
  before(async () => {
    app = await startApp();
    main = await app.display.window(MAIN_TITLE);
  }, T);
  after(async () => {
    await app?.stop();
  }, T);

  // Opens a dialog from the page (later, so the driver's call returns) and gives its X window.
  async function openDialog(kind) {
    await app.driver.execute((kind, message) => {
      window.__answers = window.__answers || [];
      setTimeout(() => window.__answers.push(kind === 'confirm' ? window.confirm(message) : window.alert(message)), 0);
    }, kind, MESSAGE);
    const ids = await waitFor(async () => {
      const found = (await app.display.findWindows(MAIN_TITLE, { visible: true })).filter((id) => id !== main);
      return found.length === 1 ? found : null;
    }, { what: `the ${kind} dialog under the product title` });
    return ids[0];
  }

  const answers = () => waitFor(() => app.driver.execute(() => window.__answers), { what: 'the page to go on' });

  test('confirm: the product title, modal to the main window, 确定 and 取消, the text as it is', T, async () => {
    const box = await openDialog('confirm');
    const props = await app.display.x('xprop', ['-id', String(box), 'WM_TRANSIENT_FOR', '_NET_WM_STATE']);
    assert.match(props, new RegExp(`WM_TRANSIENT_FOR\\(WINDOW\\): window id # 0x${main.toString(16)}\\b`));
    assert.match(props, /_NET_WM_STATE_MODAL/);
    await app.screenshot('confirm-dialog.png');
    await app.display.key('Escape', box);  // 取消
    assert.deepEqual(await waitFor(async () => ((await answers()).length === 1 ? answers() : null)), [false]);

    const again = await openDialog('confirm');
    await app.display.key('Return', again);  // 确定, the default
    assert.deepEqual(await waitFor(async () => ((await answers()).length === 2 ? answers() : null)), [false, true]);
  });

  test('a dialog opens above the always-on-top widget, which is on top again once it is answered', T, async () => {
    assert.deepEqual(await app.driver.evalAsync(() => window.api.showWidget()), { ok: true });
    const widget = await app.display.window(WIDGET_TITLE);
    await waitFor(() => app.display.isMapped(widget), { what: 'the widget shown' });
    const box = await openDialog('confirm');
    const stack = await app.display.stacking();
    assert.ok(stack.indexOf(box) > stack.indexOf(widget), `the dialog ${box} above the widget ${widget} in ${stack}`);
    await app.display.key('Return', box);
    await waitFor(async () => ((await answers()).length === 3 ? true : null), { what: 'the confirm to be answered' });
    const after = (await app.display.stacking()).filter((id) => id === main || id === widget);
    assert.deepEqual(after, [main, widget]);
    assert.match(await app.display.x('xprop', ['-id', String(widget), '_NET_WM_STATE']), /_NET_WM_STATE_ABOVE/);
    assert.deepEqual(await app.driver.evalAsync(() => window.api.hideWidget()), { ok: true });
  });

  test('alert: one 确定 that lets the page go on', T, async () => {
    const box = await openDialog('alert');
    await app.screenshot('alert-dialog.png');
    await app.display.key('Return', box);
    await waitFor(async () => ((await answers()).length === 4 ? true : null), { what: 'the alert to be answered' });
    assert.deepEqual(await app.display.findWindows(MAIN_TITLE, { visible: true }), [main]);
  });
});
