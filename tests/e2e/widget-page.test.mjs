// The widget page in the real widget window against the stand-in service: opened from the tray, it
// lists the signed-in user's to-dos, adds one through the host's proxy, takes its stored colour tag
// and opacity step, and shows its not-logged-in card after a logout in the main window. Until the
// service's first answer it says that it is loading; a load the service fails shows a notice.
// Screenshots of its states go to TQ_E2E_SHOTS when it names a folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startApp, waitFor, WIDGET_TITLE } from './harness.mjs';
import { rememberedLogin, startBuiltStandIn } from './session.mjs';
import { TrayHost, openWidget } from './tray-host.mjs';

const T = { timeout: 240_000 };

let service;
before(async () => {
  service = await startBuiltStandIn();
});
after(() => service?.close());

async function shot(app, id, name) {
  const dir = process.env.TQ_E2E_SHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  await app.screenshot(path.resolve(dir, name + '.png'), id);
}

const titles = (d) => d.execute(() => [...document.querySelectorAll('#w-list .w-item .w-t')].map((e) => e.textContent));
const shownIds = (d) => d.execute(() => ['w-panel', 'w-foot', 'w-login'].filter((id) => !document.getElementById(id).classList.contains('hidden')));

test('the widget lists, adds and tags to-dos and shows the card after a logout', T, async () => {
  service.control.reset();
  const { stores } = rememberedLogin(service);
  const app = await startApp({ stores: { ...stores, 'widget.json': { colors: { 2: 4, 3: 0 }, alphaIdx: 0 } } });
  const tray = await TrayHost.start(app.display);
  try {
    // The service is slow to list: until its answer the widget says it is loading.
    service.control.fault({ path: '/api/memo/list', delay_ms: 8000, count: 20 });
    const { main, widget } = await openWidget(app, tray);
    const d = app.driver;
    await d.switchWindow(widget);
    await d.waitForLoad({ url: /^tq:\/\/app\/renderer\/widget\.html/ });
    const win = await app.display.window(WIDGET_TITLE);
    await app.display.resize(win, 360, 480);
    assert.deepEqual(await d.execute(() => [document.getElementById('w-list').textContent,
      getComputedStyle(document.getElementById('w-count')).visibility]), ['加载中…', 'hidden']);
    await shot(app, win, 'widget-loading');
    service.control.clearFaults();

    // The demo user's to-dos, newest first; not another user's.
    const want = ['提交季度报告', '整理案卷材料', '续交执业年检材料', '阅读新修订的公司法'];
    await waitFor(async () => JSON.stringify(await titles(d)) === JSON.stringify(want), { what: 'the demo to-dos in the widget' });
    assert.equal(await d.execute(() => document.getElementById('w-count').textContent), '4 / 4 条');
    assert.deepEqual(await d.execute(() => [...document.querySelectorAll('#w-list .w-item')].map((r) => r.style.borderLeftColor)),
      ['transparent', 'rgb(76, 139, 245)', 'rgb(229, 72, 77)', 'transparent']);
    assert.equal(await d.execute(() => getComputedStyle(document.documentElement).getPropertyValue('--alpha').trim()), '1');
    assert.deepEqual(await shownIds(d), ['w-panel', 'w-foot']);
    await shot(app, win, 'widget-expanded-opaque');

    // A load that the service fails keeps the list and says so; the retry after the fault draws it.
    service.control.fault({ path: '/api/memo/list', status: 500, count: 100 });
    await d.execute(() => window.ModWidget.load());
    assert.deepEqual(await d.execute(() => [document.getElementById('w-fail-msg').textContent,
      !document.getElementById('w-fail').classList.contains('hidden')]), ['加载失败：故障注入：HTTP 500', true]);
    assert.deepEqual(await titles(d), want);
    await shot(app, win, 'widget-load-failed');
    service.control.clearFaults();
    await d.execute(() => document.getElementById('w-retry').click());
    await waitFor(() => d.execute(() => document.getElementById('w-fail').classList.contains('hidden')), { what: 'the notice gone' });

    // Quick add goes through the host's proxy to the service, and the list follows.
    await d.execute(() => {
      document.getElementById('w-input').value = '  来自悬浮窗的待办 ';
      document.getElementById('w-add-btn').click();
    });
    await waitFor(async () => (await titles(d)).includes('来自悬浮窗的待办'), { what: 'the added to-do in the list' });
    const posts = service.control.requests({ path: '/api/memo' }).filter((r) => r.method === 'POST');
    assert.equal(posts.length, 1);
    assert.equal(await d.execute(() => document.getElementById('w-input').value), '');

    // Each opacity step over a known background painted behind the card (the page's own; the
    // window's transparency is the host's).
    await d.execute(() => {
      document.documentElement.style.background = 'repeating-linear-gradient(45deg, #ffffff 0 16px, #ff3b30 16px 32px)';
    });
    await shot(app, win, 'widget-over-pattern-opaque');
    for (const [step, name] of [[1, 'widget-over-pattern-half'], [2, 'widget-over-pattern-clear']]) {
      await d.execute(() => document.getElementById('w-opacity').click());
      assert.equal(await d.execute(() => getComputedStyle(document.documentElement).getPropertyValue('--alpha').trim()), ['1', '0.86', '0.62'][step]);
      await shot(app, win, name);
    }
    await d.execute(() => {
      document.documentElement.style.background = '';
    });
    await d.execute(() => document.getElementById('w-export').click());
    await shot(app, win, 'widget-export-menu');
    await d.execute(() => document.getElementById('w-count').click());
    await d.execute(() => document.getElementById('w-collapse').click());
    assert.equal(await d.execute(() => getComputedStyle(document.getElementById('w-panel')).display), 'none');
    await shot(app, win, 'widget-collapsed');
    await d.execute(() => document.getElementById('w-collapse').click());

    // A logout in the main window reaches the widget: the card, no row of the user left.
    await d.switchWindow(main);
    await d.execute(() => window.api.clearAuth());
    await d.switchWindow(widget);
    await waitFor(async () => JSON.stringify(await shownIds(d)) === '["w-login"]', { what: 'the not-logged-in card' });
    assert.deepEqual(await titles(d), []);
    await shot(app, win, 'widget-not-logged-in');
  } finally {
    tray.stop();
    await app.stop();
  }
});
