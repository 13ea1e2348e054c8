// End to end: the main page's start-up check of a remembered login in the real app against the
// stand-in service and its fault rules. Only the service's word that the login has expired (401)
// erases it; every other failure keeps it and opens the frame with the to-do view's failed-load
// notice. While the check runs, the frame shows the to-do view saying that it loads, and nothing of
// the login view is painted. Screenshots go to TQ_E2E_SHOTS when it names a folder.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { MAIN_TITLE, startApp, waitFor, sleep } from './harness.mjs';
import { click, rememberedLogin, shot, shown, startBuiltStandIn, texts } from './session.mjs';

const T = { timeout: 300_000 };
const NO_LIST = '加载失败：服务返回的不是待办列表';

let service;
before(async () => {
  service = await startBuiltStandIn();
});
after(() => service?.close());
beforeEach(() => service.control.reset());

const until = (what, fn, timeout) => waitFor(fn, { what, timeout });

function storeText(app, name) {
  try {
    return app.readStore(name);
  } catch {
    return null;
  }
}

// How many pixels of the element's box on the X screen have the palette's danger red (#e5484d), the
// colour of the login view's error line.
async function dangerPixels(app, selector) {
  const rect = await app.driver.execute((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height, scale: window.devicePixelRatio || 1 };
  }, selector);
  if (rect.w < 1 || rect.h < 1) return 0;
  const file = await app.screenshot('err-line.png', await app.display.window(MAIN_TITLE));
  const [w, h, x, y] = [rect.w, rect.h, rect.x, rect.y].map((v) => Math.round(v * rect.scale));
  const raw = await new Promise((resolve, reject) =>
    execFile('convert', [file, '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-'],
      { encoding: 'buffer', maxBuffer: 64 << 20 }, (err, out) => (err ? reject(err) : resolve(out))));
  let n = 0;
  for (let i = 0; i + 2 < raw.length; i += 3) if (raw[i] > 170 && raw[i + 1] < 110 && raw[i + 2] < 110) n++;
  return n;
}

// [the case, the fault rules on the list (and what they lead to), the notice; none: the login view]
const CASES = [
  ['500', [{ status: 500 }], '加载失败：故障注入：HTTP 500'],
  ['503 with ok false', [{ status: 503, body: { ok: false } }], '加载失败：请求失败(503)'],
  ['captive portal: 302 to a 200 HTML page', [{ status: 302, headers: { Location: '/portal' } }, { path: '/portal', html: true }], NO_LIST],
  ['200 HTML page', [{ html: true }], NO_LIST],
  ['not JSON', [{ body: '<<not json>>', content_type: 'text/plain' }], NO_LIST],
  ['no list', [{ body: { ok: true } }], NO_LIST],
  ['401', 'revoke', null],
];

test('the start-up check keeps the remembered login for every failure but 401, and the to-do view says the list failed', T, async () => {
  for (const [name, faults, notice] of CASES) {
    service.control.reset();
    const login = rememberedLogin(service);
    if (faults === 'revoke') service.control.revoke(login.token);
    else for (const f of faults) service.control.fault({ path: '/api/memo/list', count: 100, ...f });
    const stored = JSON.stringify(login.stores['auth.json']);
    const app = await startApp({ stores: login.stores });
    try {
      if (notice === null) {
        await until(`${name}: the login view`, () => shown(app, 'view-login'));
        assert.equal(await shown(app, 'app'), false, name);
        await until(`${name}: an empty auth.json`, () => storeText(app, 'auth.json') === '{}');
        // The login view says why, and the line is painted on the screen.
        assert.deepEqual(await texts(app, '#login-err'), ['登录已过期，请重新登录'], name);
        await until(`${name}: the reason on the screen`, async () => (await dangerPixels(app, '#login-err')) > 20);
        await shot(app, 'startup-401-login-view');
        continue;
      }
      await until(`${name}: the frame`, () => shown(app, 'app'));
      await until(`${name}: the notice`, () => shown(app, 'todo-fail'));
      assert.deepEqual(await texts(app, '#todo-fail-msg'), [notice], name);
      assert.equal(await shown(app, 'view-login'), false, name);
      assert.deepEqual(await texts(app, '#todo-list .empty'), [], `${name}: no empty-list text`);
      assert.equal(storeText(app, 'auth.json'), stored, `${name}: the login is kept`);
      if (name === '500') await shot(app, 'startup-500-notice');
    } finally {
      await app.stop();
    }
  }
});

test('a start-up check that times out keeps the login: the frame says the to-dos load, then shows the notice', T, async () => {
  // The check runs into the 15 s limit while the frame is on screen.
  const login = rememberedLogin(service);
  service.control.fault({ path: '/api/memo/list', delay_ms: 17_000, count: 2 });
  const app = await startApp({ stores: login.stores });
  try {
    await until('the frame', () => shown(app, 'app'));
    assert.deepEqual(await texts(app, '#todo-list'), ['加载中…']);
    assert.equal(await shown(app, 'todo-fail'), false, 'no notice before the limit');
    await until('the notice', () => shown(app, 'todo-fail'), 60_000);
    assert.match((await texts(app, '#todo-fail-msg'))[0], /^加载失败：网络错误：/);
    assert.equal(storeText(app, 'auth.json'), JSON.stringify(login.stores['auth.json']));
    assert.equal(await shown(app, 'view-login'), false);
  } finally {
    await app.stop();
  }
});

test('a start-up check redirected to an address that is not UTF-8 keeps the app and the login, and the to-do view says why', T, async () => {
  // The bytes FF and FE in the user part of the address: the client's text names the address.
  const login = rememberedLogin(service);
  const location = Buffer.from([...Buffer.from('http://'), 0xff, 0x3a, 0xfe, ...Buffer.from('@127.0.0.1:1/')]);
  service.control.fault({ path: '/api/memo/list', count: 100, status: 307, header_bytes: { Location: location.toString('base64') } });
  const app = await startApp({ stores: login.stores });
  try {
    await until('the frame', () => shown(app, 'app'));
    await until('the notice', () => shown(app, 'todo-fail'), 60_000);
    const [notice] = await texts(app, '#todo-fail-msg');
    assert.match(notice, /^加载失败：网络错误：error sending request for url \(http:\/\/\uFFFD:\uFFFD@127\.0\.0\.1:1\/\)/);
    assert.equal(app.alive, true, 'the app lives');
    assert.equal(storeText(app, 'auth.json'), JSON.stringify(login.stores['auth.json']));
    assert.equal(await shown(app, 'view-login'), false);
    await shot(app, 'startup-odd-redirect-notice');
    // The retry asks again and gets the same answer, and the app still lives.
    const asked = service.control.requests({ path: '/api/memo/list' }).length;
    await click(app, '#todo-retry');
    await until('the retried list call', () => service.control.requests({ path: '/api/memo/list' }).length > asked);
    await until('the notice again', () => shown(app, 'todo-fail'));
    assert.equal(app.alive, true, 'the app lives after the retry');
  } finally {
    await app.stop();
  }
});

// The share of the pixels in `rect` (window coordinates) of a window screenshot that are the login
// button's green.
function greenShare(file, rect) {
  const crop = `${rect.w}x${rect.h}+${rect.x}+${rect.y}`;
  return new Promise((resolve, reject) =>
    execFile('convert', [file, '-crop', crop, '+repage', '-depth', '8', 'rgb:-'], { encoding: 'buffer', maxBuffer: 16 << 20 }, (err, raw) => {
      if (err) return reject(err);
      let green = 0;
      for (let i = 0; i + 2 < raw.length; i += 3) {
        if (Math.abs(raw[i] - 0x4a) < 40 && Math.abs(raw[i + 1] - 0xde) < 40 && Math.abs(raw[i + 2] - 0x80) < 40) green++;
      }
      resolve(green / (raw.length / 3));
    }));
}

test('with a remembered login the frame shows at once, saying that the to-dos load, and no frame of the login view is painted', T, async () => {
  const login = rememberedLogin(service);
  // A slow check, so that a login view shown meanwhile would be on screen for seconds.
  service.control.fault({ path: '/api/memo/list', delay_ms: 8000 });
  const app = await startApp({ stores: login.stores, waitForMain: false });
  try {
    const win = await app.display.window(MAIN_TITLE);
    // Every animation frame the page draws from the moment the driver reaches it while the to-do
    // list says that it loads: [whether the login view had a box in it, whether the frame had].
    const loading = () => app.driver.execute(() => document.getElementById('todo-list')?.textContent === '加载中…');
    const watch = () => app.driver.execute(() => {
      if (window.__loginFrames) return true;
      window.__loginFrames = [];
      const step = () => {
        const login = document.getElementById('view-login');
        const app = document.getElementById('app');
        const list = document.getElementById('todo-list');
        if (!login || !app || !list) return requestAnimationFrame(step);
        if (list.textContent !== '加载中…') return;
        window.__loginFrames.push([login.getClientRects().length > 0, app.getClientRects().length > 0]);
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
      return true;
    }).catch(() => false);
    const shots = [];
    let watching = false;
    for (let i = 0; i < 200; i++) {
      shots.push(await app.screenshot(`start-${i}.png`, win));
      if (!watching) {
        watching = await watch();
        if (watching) await shot(app, 'startup-check-running');
      } else if (!(await loading().catch(() => true))) break;
    }
    await until('the list drawn', async () => (await app.driver.execute(() => document.querySelectorAll('#todo-list .item').length)) > 0);
    assert.ok(await shown(app, 'app'), 'the frame in the end');
    const frames = await app.driver.execute(() => window.__loginFrames);
    assert.ok(frames.length > 10, `frames watched: ${frames.length}`);
    assert.deepEqual(frames.filter(([login]) => login), [], 'no frame with the login view');
    assert.deepEqual(frames.filter(([, shownApp]) => !shownApp), [], 'the frame in every one');

    // Where the login button would be, and what a screenshot shows of it when it is painted.
    await app.driver.execute(() => {
      document.getElementById('app').classList.add('hidden');
      document.getElementById('view-login').classList.remove('hidden');
    });
    await sleep(400);
    const r = await app.driver.execute(() => document.getElementById('login-btn').getBoundingClientRect().toJSON());
    const rect = { x: Math.round(r.left + 4), y: Math.round(r.top + 4), w: Math.round(r.width - 8), h: Math.round(r.height - 8) };
    const painted = await greenShare(await app.screenshot('login-painted.png', win), rect);
    assert.ok(painted > 0.5, `the login button's green in a screenshot: ${painted}`);
    assert.ok(shots.length >= 5, `screenshots during the check: ${shots.length}`);
    for (const file of shots) {
      const share = await greenShare(file, rect);
      assert.ok(share < 0.05, `${file}: the login button's green ${share}`);
    }
  } finally {
    await app.stop();
  }
});
