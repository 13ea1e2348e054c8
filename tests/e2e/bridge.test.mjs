// The command bridge end to end, with both windows: a store write in one page reaches the other
// page's cache through the change events, a reload starts from the stores as they are now, and the
// framework's and the dispatcher's rejections reach the page as their texts.
//
// The widget window is opened the way a user does it: the tray's menu item "桌面悬浮待办", with a
// system tray (trayer) running on the test's display.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startApp, waitFor } from './harness.mjs';
import { TrayHost, openWidget } from './tray-host.mjs';

const T = { timeout: 180_000 };

// Makes sure a page has the bridge: pages that do not load it yet get state.js and shell-bridge.js
// added, as their <script> elements would.
async function ensureBridge(driver) {
  await driver.evalAsync(async () => {
    if (window.api) return;
    for (const src of ['state.js', 'shell-bridge.js']) {
      await new Promise((resolve, reject) => {
        const s = document.createElement('script');
        s.src = src;
        s.onload = resolve;
        s.onerror = () => reject(new Error(`cannot load ${src}`));
        document.head.appendChild(s);
      });
    }
  });
  assert.equal(await driver.execute(() => window.__TQ_BRIDGE__ === true && typeof window.api === 'object'), true);
}

describe('two windows share the stores through the bridge', () => {
  let app;
  let tray;
  let main;
  let widget;
  before(async () => {
    app = await startApp({
      stores: { 'settings.json': { remindSound: { enabled: true, volume: 0.85 }, reminded: { 'r1': 1700000000000 } } },
    });
    tray = await TrayHost.start(app.display);
    ({ main, widget } = await openWidget(app, tray));
    const d = app.driver;
    await d.switchWindow(widget);
    await d.waitForLoad({ url: /^tq:\/\/app\/renderer\/widget\.html/ });
    await ensureBridge(d);
    await d.switchWindow(main);
    await ensureBridge(d);
  }, T);
  after(async () => {
    tray?.stop();
    await app?.stop();
  }, T);

  test('auth_set in the widget reaches the main page through tq-auth', T, async () => {
    const d = app.driver;
    await d.switchWindow(widget);
    const answer = await d.settle((token, user) => window.api.setAuth(token, user), 'tok-e2e', { username: '测试', id: 7 });
    assert.deepEqual(answer, { v: { token: 'tok-e2e', user: { id: 7, username: '测试' } } });
    assert.equal(app.readStore('auth.json'), '{"token":"tok-e2e","user":{"id":7,"username":"测试"}}');

    await d.switchWindow(main);
    const seen = await waitFor(async () => {
      const s = await d.execute(() => ({ token: window.api.getToken(), user: window.api.getSavedUser() }));
      return s.token === 'tok-e2e' ? s : null;
    }, { what: 'the main page cache to take the token' });
    assert.deepEqual(seen, { token: 'tok-e2e', user: { id: 7, username: '测试' } });
  });

  test('set_settings in the main page reaches the widget page through tq-sync', T, async () => {
    const d = app.driver;
    await d.switchWindow(main);
    const merged = { remindSound: { enabled: true, volume: 0.5 }, reminded: { r1: 1700000000000 } };
    assert.deepEqual(await d.settle((p) => window.api.settingsSet(p), { remindSound: { volume: 0.5 } }), { v: merged });
    assert.equal(app.readStore('settings.json'), '{"remindSound":{"enabled":true,"volume":0.5},"reminded":{"r1":1700000000000}}');

    await d.switchWindow(widget);
    const seen = await waitFor(async () => {
      const s = await d.execute(() => window.api.settingsGet());
      return s.remindSound && s.remindSound.volume === 0.5 ? s : null;
    }, { what: 'the widget page cache to take the settings' });
    assert.deepEqual(seen, merged);
  });

  test('a reload starts from the stores as they are now', T, async () => {
    const d = app.driver;
    await d.switchWindow(widget);
    await d.execute(() => {
      window.__marker = 1;
      location.reload();
    });
    await waitFor(async () => d.execute(() => document.readyState === 'complete' && !('__marker' in window)),
      { what: 'the widget page reload' });
    const init = await d.execute(() => window.__TQ_INIT__);
    assert.deepEqual(init.auth, { token: 'tok-e2e', user: { id: 7, username: '测试' } });
    assert.deepEqual(init.settings.remindSound, { enabled: true, volume: 0.5 });
    await ensureBridge(d);
    assert.equal(await d.execute(() => window.api.getToken()), 'tok-e2e');
  });

  test('an unknown command is not found; a missing argument names the command and the key', T, async () => {
    const d = app.driver;
    for (const handle of [main, widget]) {
      await d.switchWindow(handle);
      const invoke = (cmd, args) => window.__TQ_HOST__.invoke(cmd, args);
      const cases = [
        [['no_such_command', {}], { e: 'Command no_such_command not found' }],
        [['Auth_set', { token: 't' }], { e: 'Command Auth_set not found' }],
        [['app_version ', {}], { e: 'Command app_version  not found' }],
        [['auth_set', {}], { e: 'invalid args `token` for command `auth_set`: command auth_set missing required key token' }],
        [['set_settings', { Patch: {} }], { e: 'invalid args `patch` for command `set_settings`: command set_settings missing required key patch' }],
        [['http', { req: 'x' }], { e: 'invalid args `req` for command `http`: invalid type: string "x", expected struct HttpReq' }],
        [['app_version', {}], { v: '1.0.0' }],
        [['app_is_packaged', { any: 1 }], { v: true }],
      ];
      for (const [args, expected] of cases) assert.deepEqual(await d.settle(invoke, ...args), expected, args[0]);
    }
    // The rejected calls changed nothing.
    assert.equal(app.readStore('auth.json'), '{"token":"tok-e2e","user":{"id":7,"username":"测试"}}');
  });

  test('auth_clear in the main page empties the widget page cache', T, async () => {
    const d = app.driver;
    await d.switchWindow(main);
    assert.deepEqual(await d.settle(() => window.api.clearAuth()), { v: {} });
    assert.equal(app.readStore('auth.json'), '{}');
    await d.switchWindow(widget);
    await waitFor(async () => d.execute(() => window.api.getToken() === '' && window.api.getSavedUser() === null),
      { what: 'the widget page cache to drop the session' });
  });
});
