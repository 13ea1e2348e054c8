// The command grant end to end: what the embedded pages of both windows may call, and that a page
// from another origin can call nothing, host commands included.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { MAIN_TITLE, WIDGET_TITLE, startApp, startHttpServer } from './harness.mjs';
import { TrayHost, openWidget } from './tray-host.mjs';

const T = { timeout: 180_000 };

// Each call's answer {v} or rejection text {e}: through the page global, or (`raw`, for a page that
// has none) straight over the page channel.
function callAll(driver, calls, { raw = false } = {}) {
  return driver.evalAsync(async (list, raw) => Promise.all(list.map(async ([cmd, args]) => {
    try {
      if (raw) return JSON.parse(await window.webkit.messageHandlers.tq.postMessage(JSON.stringify({ cmd, args })));
      return { v: await window.__TQ_HOST__.invoke(cmd, args) };
    } catch (e) {
      return typeof e === 'string' ? { e } : { thrown: String(e) };
    }
  })), calls, raw);
}

const refused = (cmd) => ({ e: `Command ${cmd} not allowed by ACL` });

describe('command grant', () => {
  let app;
  let tray;
  let handles;
  before(async () => {
    app = await startApp();
    tray = await TrayHost.start(app.display);
    handles = await openWidget(app, tray);
  }, T);
  after(async () => {
    tray?.stop();
    await app?.stop();
  }, T);

  for (const [label, title] of [['main', MAIN_TITLE], ['widget', WIDGET_TITLE]]) {
    test(`the ${label} page may call the default set and host commands, nothing else`, T, async () => {
      const d = app.driver;
      await d.switchWindow(handles[label]);
      const calls = [
        ['plugin:window|title', {}],
        ['plugin:app|version', {}],
        ['app_version', {}],
        ['plugin:window|set_title', { value: 'x' }],
        ['plugin:window|close', {}],
        ['plugin:dialog|open', {}],
        ['plugin:notification|notify', {}],
        ['plugin:app|exit', { code: 1 }],
        ['plugin:Window|title', {}],
        ['plugin:nosuch|x', {}],
        ['nosuch', {}],
      ];
      const answers = await callAll(d, calls);
      assert.deepEqual(answers, [
        { v: title },
        { v: '1.0.0' },
        { v: '1.0.0' },
        refused('plugin:window|set_title'),
        refused('plugin:window|close'),
        refused('plugin:dialog|open'),
        refused('plugin:notification|notify'),
        refused('plugin:app|exit'),
        refused('plugin:Window|title'),
        refused('plugin:nosuch|x'),
        { e: 'Command nosuch not found' },
      ]);
      // The subscription the page bridge relies on goes through the grant too.
      const listened = await d.evalAsync(() => window.__TQ_HOST__.listen('tq-auth', () => {}).then((f) => typeof f));
      assert.equal(listened, 'function');
      assert.ok(app.alive);
      assert.equal(await d.title(), title);
    });
  }

  test('a page from another origin can call nothing, host commands included', T, async () => {
    const d = app.driver;
    const server = await startHttpServer({
      '/x.html': { body: '<!DOCTYPE html><meta charset="utf-8"><title>外部</title>' },
    });
    try {
      await d.switchWindow(handles.widget);
      const url = server.url('/x.html');
      await d.navigate(url);
      await d.waitForLoad({ url });
      const cmds = ['plugin:window|title', 'plugin:event|listen', 'app_version', 'http', 'set_auto_launch', 'nosuch'];
      const answers = await callAll(d, cmds.map((c) => [c, { event: 'tq-auth', req: { on: true } }]), { raw: true });
      assert.deepEqual(answers, cmds.map(refused));
      assert.equal(fs.existsSync(path.join(app.dirs.config, 'autostart')), false, 'no autostart entry was written');
    } finally {
      await server.close();
    }
  });
});
