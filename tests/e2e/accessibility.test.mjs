// What a screen reader finds on the accessibility bus: the lists of both pages are lists of list
// items, and each control in a to-do's row is a button of its own with its own name. Read with pyatspi
// from the real accessibility bus of the session.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';

import { MAIN_TITLE, WIDGET_TITLE, waitFor } from './harness.mjs';
import { shot, startBuiltStandIn, texts, withSignedIn } from './session.mjs';

const T = { timeout: 300_000 };
const run = promisify(execFile);

let service;
before(async () => {
  service = await startBuiltStandIn();
});
after(() => service?.close());

// The lists of the window titled `title` as the accessibility bus shows them: [{items: [{buttons}]}].
async function lists(app, title) {
  const env = { ...app.display.env, DBUS_SESSION_BUS_ADDRESS: app.display.busAddress };
  const { stdout } = await run('/usr/bin/python3', [path.join(import.meta.dirname, 'a11y-lists.py'), title],
    { env, timeout: 60_000, maxBuffer: 16 << 20 });
  return JSON.parse(stdout);
}

// The session's accessibility switch, on, as a screen reader turns it on.
async function enableAccessibility(display) {
  await display.x('gdbus', ['call', '--session', '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus', '--method',
    'org.freedesktop.DBus.Properties.Set', 'org.a11y.Status', 'IsEnabled', '<true>'],
  { env: { ...display.env, DBUS_SESSION_BUS_ADDRESS: display.busAddress } });
}

test('the to-do list and the widget\'s list are lists of items whose controls are named buttons', T, async () => {
  // The demo user's to-dos, one of them done.
  await withSignedIn(service, async (app) => {
    await waitFor(async () => (await texts(app, '#todo-list .item .t')).length >= 2, { what: 'the to-do rows' });
    const todoRows = (await texts(app, '#todo-list .item')).length;
    // The list with the to-do rows: each row holds its check mark and its delete control as buttons.
    const main = await waitFor(async () => {
      const found = (await lists(app, MAIN_TITLE)).find((l) => l.items.length === todoRows);
      return found ?? null;
    }, { what: 'the to-do list on the accessibility bus', timeout: 60_000 });
    // A done to-do's check mark undoes it.
    const check = (item) => item.buttons.filter((b) => b === '标记完成' || b === '取消完成');
    for (const item of main.items) {
      assert.equal(check(item).length, 1, JSON.stringify(item));
      assert.ok(item.buttons.includes('删除'), JSON.stringify(item));
    }
    assert.ok(main.items.some((item) => item.buttons.includes('标记完成')));

    await app.driver.evalAsync(async () => window.__TQ_HOST__.invoke('widget_show', {}));
    await app.display.window(WIDGET_TITLE);
    const widget = await waitFor(async () => {
      const found = (await lists(app, WIDGET_TITLE)).find((l) => l.items.length === todoRows);
      return found ?? null;
    }, { what: 'the widget\'s list on the accessibility bus', timeout: 60_000 });
    for (const item of widget.items) {
      assert.equal(check(item).length, 1, JSON.stringify(item));
      for (const name of ['设置颜色', '删除']) assert.ok(item.buttons.includes(name), `${name}: ${JSON.stringify(item)}`);
    }
    await shot(app, 'accessibility-widget');
  }, {
    env: { NO_AT_BRIDGE: '0', GTK_A11Y: 'atspi' },
    beforeStart: enableAccessibility,
  });
});
