// The main window end to end: its window, the page it shows and how it gets it, what the page is
// given, and how the window answers the window manager.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { MAIN_TITLE, startApp, startHttpServer, sleep, waitFor, webroot } from './harness.mjs';

const MAIN_URL = 'tq://app/renderer/index.html';
const INDEX_HTML = fs.readFileSync(path.join(webroot, 'renderer', 'index.html'), 'utf8');
const INDEX_TITLE = /<title>([^<]*)<\/title>/.exec(INDEX_HTML)?.[1];
const T = { timeout: 180_000 };

// What the page can see of the two globals the host gives embedded pages.
function pageGlobals() {
  const host = window.__TQ_HOST__;
  return {
    init: window.__TQ_INIT__ === undefined ? null : JSON.stringify(window.__TQ_INIT__),
    host: host === undefined ? null : {
      invoke: typeof (host.core && host.core.invoke),
      listen: typeof (host.event && host.event.listen),
    },
  };
}

async function expectHiddenAndAlive(app, id) {
  await waitFor(async () => (await app.display.mapState(id)) === 'IsUnMapped', { what: 'the main window to be unmapped' });
  assert.deepEqual(await app.display.findWindows(MAIN_TITLE, { visible: true }), []);
  // The process must outlive the close, not merely be slow to end.
  await sleep(1500);
  assert.ok(app.alive, `the app ended after the close request: ${app.log()}`);
  assert.equal(typeof (await app.driver.url()), 'string');
}

describe('main window without store files', () => {
  let app;
  let windowId;
  before(async () => {
    app = await startApp();
    windowId = await app.display.window(MAIN_TITLE);
  }, T);
  after(() => app?.stop(), T);

  test('opens titled, at 460×720, showing the embedded renderer page', T, async () => {
    const d = app.driver;
    // `windowId` was found by its X title.
    assert.equal(await d.url(), MAIN_URL);
    assert.equal(await app.display.mapState(windowId), 'IsViewable');
    const geometry = await app.display.geometry(windowId);
    assert.deepEqual([geometry.width, geometry.height], [460, 720]);
    const page = await d.execute(() => ({ href: location.href, inner: [window.innerWidth, window.innerHeight] }));
    assert.deepEqual(page, { href: MAIN_URL, inner: [460, 720] });
    assert.equal(await d.title(), INDEX_TITLE);
    // The document is the table's copy of webroot/renderer/index.html, byte for byte.
    const served = await d.evalAsync(async (url) => {
      const r = await fetch(url);
      return { status: r.status, text: await r.text() };
    }, MAIN_URL);
    assert.deepEqual(served, { status: 200, text: INDEX_HTML });
  });

  test('the page sees empty stores and the host global, on every load', T, async () => {
    const d = app.driver;
    const expected = { init: '{"auth":{},"settings":{},"widget":{}}', host: { invoke: 'function', listen: 'function' } };
    assert.deepEqual(await d.execute(pageGlobals), expected);
    // A reload is a fresh document (the marker goes) that gets both again.
    await d.execute(() => {
      window.__marker = 1;
      location.reload();
    });
    await waitFor(async () => (await d.execute(() => document.readyState === 'complete' && !('__marker' in window))),
      { what: 'the reload' });
    assert.deepEqual(await d.execute(pageGlobals), expected);
  });

  test('page requests resolve through the embedded table', T, async () => {
    const d = app.driver;
    const cases = [
      { url: 'tq://app/renderer/index', status: 200, text: INDEX_HTML },
      { url: 'tq://app/renderer/', status: 200, text: INDEX_HTML },
      { url: 'tq://app/renderer/missing.js', status: 500, text: 'asset not found: renderer/missing.js' },
      { url: 'tq://app/Renderer/index.html', status: 500, text: 'asset not found: Renderer/index.html' },
      { url: 'tq://app/index.html', status: 500, text: 'asset not found: index.html' },
      { url: 'tq://app/', status: 500, text: 'asset not found: index.html' },
    ];
    const got = await d.evalAsync(async (urls) => Promise.all(urls.map(async (url) => {
      const r = await fetch(url);
      return { url, status: r.status, text: await r.text() };
    })), cases.map((c) => c.url));
    assert.deepEqual(got, cases);

    // A navigation to an extension-less address shows the page, with the host's globals.
    await d.navigate('tq://app/renderer/index');
    await d.waitForLoad({ url: 'tq://app/renderer/index' });
    assert.equal(await d.title(), INDEX_TITLE);
    assert.equal((await d.execute(pageGlobals)).host?.invoke, 'function');
    await d.navigate(MAIN_URL);
    await d.waitForLoad({ url: MAIN_URL });
  });

  test('a resize below the minimum stops at 380×520', T, async () => {
    const d = app.driver;
    // Through the window manager, which applies the window's size hints.
    await app.display.resize(windowId, 300, 300);
    const g = await waitFor(async () => {
      const now = await app.display.geometry(windowId);
      return now.width !== 460 || now.height !== 720 ? now : null;
    }, { what: 'the resize' });
    assert.deepEqual([g.width, g.height], [380, 520]);
    assert.deepEqual(await d.execute(() => [window.innerWidth, window.innerHeight]), [380, 520]);
    // Through WebDriver, which asks GTK directly.
    await d.setWindowRect({ width: 460, height: 720 });
    await d.setWindowRect({ width: 200, height: 250 });
    const rect = await d.windowRect();
    assert.deepEqual([rect.width, rect.height], [380, 520]);
    await d.setWindowRect({ width: 460, height: 720 });
    await waitFor(async () => (await app.display.geometry(windowId)).width === 460, { what: 'the size back' });
  });

  test('a page from another origin gets neither global and its commands are refused', T, async () => {
    const d = app.driver;
    const server = await startHttpServer({
      '/page.html': { body: '<!DOCTYPE html><meta charset="utf-8"><title>外部页面</title><p>外部</p>' },
    });
    try {
      const url = server.url('/page.html');
      await d.navigate(url);
      await d.waitForLoad({ url });
      assert.equal(await d.title(), '外部页面');
      assert.deepEqual(await d.execute(pageGlobals), { init: null, host: null });
      const reply = await d.evalAsync(() =>
        window.webkit.messageHandlers.tq.postMessage(JSON.stringify({ cmd: 'app_version', args: {} })));
      assert.deepEqual(JSON.parse(reply), { e: 'Command app_version not allowed by ACL' });
    } finally {
      await server.close();
    }
    // Back on an embedded page, the globals are there again.
    await d.navigate(MAIN_URL);
    await d.waitForLoad({ url: MAIN_URL });
    assert.equal((await d.execute(pageGlobals)).init, '{"auth":{},"settings":{},"widget":{}}');
  });

  test('the window manager\'s close hides the window and the process lives on', T, async () => {
    await app.display.requestClose(windowId);
    await expectHiddenAndAlive(app, windowId);
  });
});

describe('main window with store files', () => {
  let app;
  before(async () => {
    app = await startApp({
      stores: {
        'auth.json': '{"user":{"name":"张三","id":"u-7"},"token":"t-1","note":"第一行\\n第二行"}',
        'settings.json': '[3,{"z":1,"b":[true,null]},"文"]',
        'widget.json': '{"x": 10, "y": 2',
      },
    });
  }, T);
  after(() => app?.stop(), T);

  test('the page gets each store as it is, compact and key-sorted; a broken one is {}', T, async () => {
    const init = await app.driver.execute(() => ({
      text: JSON.stringify(window.__TQ_INIT__),
      settingsIsArray: Array.isArray(window.__TQ_INIT__.settings),
      note: window.__TQ_INIT__.auth.note,
    }));
    assert.deepEqual(init, {
      text: '{"auth":{"note":"第一行\\n第二行","token":"t-1","user":{"id":"u-7","name":"张三"}},' +
        '"settings":[3,{"b":[true,null],"z":1},"文"],"widget":{}}',
      settingsIsArray: true,
      note: '第一行\n第二行',
    });
  });

  test('Alt+F4 hides the window and the process lives on', T, async () => {
    const id = await app.display.window(MAIN_TITLE);
    // The window manager takes Alt+F4 for itself; on a loaded machine it can miss the press right
    // after activating the window, and the keys then reach the page. Only a press the page got is
    // pressed again: one the window manager took must close the window.
    await app.driver.execute(() => {
      window.__f4 = 0;
      window.addEventListener('keydown', (e) => { if (e.key === 'F4') window.__f4++; }, true);
    });
    for (let press = 1; press <= 3; press++) {
      await app.display.key('alt+F4', id);
      const hidden = await waitFor(async () => (await app.display.mapState(id)) === 'IsUnMapped', { timeout: 5000 })
        .then(() => true, () => false);
      if (hidden || (await app.driver.execute(() => window.__f4)) < press) break;
    }
    await expectHiddenAndAlive(app, id);
  });

  test('stopping the instance leaves no process behind', T, async () => {
    const appProcesses = app.processes();
    assert.ok(appProcesses.length >= 2, `the app and its web engine processes: ${appProcesses}`);
    await app.stop();
    assert.deepEqual(app.leftovers(), []);
  });
});
