// End to end: the main page's logins, the frame and the logout in the real app against the stand-in
// service, which listens at the service address the executable was built with.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import jsQR from 'jsqr';
import { MAIN_TITLE, startApp, executable, waitFor, sleep } from './harness.mjs';
import { rememberedLogin, shot, startBuiltStandIn, type } from './session.mjs';
import { DEMO_USER, DEMO_CODE } from '../service/seed.mjs';

let service;
before(async () => {
  service = await startBuiltStandIn();
});
after(() => service?.close());
beforeEach(() => service.control.reset());

// What the main page shows, in one look.
function look(app) {
  return app.driver.execute(() => {
    const shown = (id) => !document.getElementById(id).classList.contains('hidden');
    return {
      login: shown('view-login'),
      frame: shown('app'),
      scan: shown('scan-modal'),
      reg: shown('reg-modal'),
      tabs: [...document.querySelectorAll('.nav-item.active')].map((e) => e.getAttribute('data-tab')),
      views: [...document.querySelectorAll('#content > .view')].filter((e) => !e.classList.contains('hidden')).map((e) => e.id),
      user: document.getElementById('side-user').textContent,
      err: document.getElementById('login-err').textContent,
      scanStatus: document.getElementById('scan-status').textContent,
      regStatus: document.getElementById('reg-status').textContent,
    };
  });
}

async function until(app, what, predicate, timeout) {
  return waitFor(async () => {
    const l = await look(app);
    return predicate(l) ? l : null;
  }, { what, timeout });
}

const inFrame = (l) => l.frame && !l.login;

async function formLogin(app, { remember = true, autostart = false } = {}) {
  await app.driver.execute((user, code, remember, autostart) => {
    document.getElementById('login-user').value = user;
    document.getElementById('login-code').value = code;
    document.getElementById('login-remember').checked = remember;
    document.getElementById('login-autolaunch').checked = autostart;
    document.getElementById('login-btn').click();
  }, DEMO_USER, DEMO_CODE, remember, autostart);
}

const click = (app, selector) => app.driver.execute((s) => document.querySelector(s).click(), selector);

function storeText(app, name) {
  try {
    return app.readStore(name);
  } catch {
    return null;
  }
}

function autostartEntries(app) {
  const dir = path.join(app.dirs.config, 'autostart');
  return fs.existsSync(dir) ? fs.readdirSync(dir).map((f) => fs.readFileSync(path.join(dir, f), 'utf8')) : [];
}

// The pixels of an element as the screen shows them, decoded as a QR code.
async function decodeShownQr(app, selector) {
  const rect = await app.driver.execute((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height, scale: window.devicePixelRatio || 1 };
  }, selector);
  const win = await app.display.window(MAIN_TITLE);
  const file = await app.screenshot('qr.png', win);
  const crop = [rect.w, rect.h, rect.x, rect.y].map((v) => Math.round(v * rect.scale));
  const raw = await new Promise((resolve, reject) =>
    execFile('convert', [file, '-crop', `${crop[0]}x${crop[1]}+${crop[2]}+${crop[3]}`, '+repage', '-depth', '8', 'rgba:-'],
      { encoding: 'buffer', maxBuffer: 64 << 20 }, (err, out) => (err ? reject(err) : resolve(out))));
  const code = jsQR(new Uint8ClampedArray(raw.buffer, raw.byteOffset, raw.length), crop[0], crop[1]);
  return code && code.data;
}

test('a form login with the demo account opens the to-do tab; remembered, a restart goes straight to the frame', async () => {
  let stored;
  const app = await startApp();
  try {
    const first = await look(app);
    assert.ok(first.login && !first.frame);
    await formLogin(app, { remember: true });
    const l = await until(app, 'the frame', inFrame);
    assert.deepEqual(l.tabs, ['todo']);
    assert.deepEqual(l.views, ['view-todo']);
    assert.equal(l.user, DEMO_USER);
    stored = JSON.parse(storeText(app, 'auth.json'));
    assert.equal(typeof stored.token, 'string');
    assert.equal(stored.user.username, DEMO_USER);
    assert.deepEqual(autostartEntries(app), [], 'an unticked autostart box writes nothing');
  } finally {
    await app.stop();
  }
  const again = await startApp({ stores: { 'auth.json': stored } });
  try {
    const l = await until(again, 'the frame after a restart', inFrame);
    assert.deepEqual(l.tabs, ['todo']);
    assert.equal(l.user, DEMO_USER);
    assert.equal(service.control.requests({ path: '/api/wx/login_pc' }).length, 1, 'no second login');
  } finally {
    await again.stop();
  }
});

test('a form login opens the frame while a slow service still holds the name check', async () => {
  // The name check answers after 10 s (below the proxy's limit); the frame must not wait for it.
  service.control.fault({ path: '/api/wx/me', delay_ms: 10_000 });
  const app = await startApp();
  try {
    await until(app, 'the login view', (l) => l.login);
    await app.driver.execute(() => {
      const http = window.api.http;
      window.__meCheck = 'not asked';
      window.api.http = (opts) => {
        const answer = http.call(window.api, opts);
        if (opts && opts.path === '/api/wx/me') {
          window.__meCheck = 'asked';
          answer.then(() => { window.__meCheck = 'answered'; }, () => { window.__meCheck = 'answered'; });
        }
        return answer;
      };
    });
    await formLogin(app, { remember: false });
    const atFrame = await waitFor(() => app.driver.execute(() =>
      (document.getElementById('app').classList.contains('hidden') ? null : window.__meCheck)), { what: 'the frame' });
    assert.equal(atFrame, 'asked', 'the frame is shown while /api/wx/me is unanswered');
    await shot(app, 'login-slow-me-frame');
    await waitFor(() => app.driver.execute(() => window.__meCheck === 'answered'), { what: 'the name check\'s answer', timeout: 60_000 });
    const l = await look(app);
    assert.ok(inFrame(l));
    assert.equal(l.user, DEMO_USER);
  } finally {
    await app.stop();
  }
});

test('a login that is not remembered stores nothing, and a restart shows the login view', async () => {
  let stored;
  const app = await startApp();
  try {
    await formLogin(app, { remember: false });
    await until(app, 'the frame', inFrame);
    stored = storeText(app, 'auth.json');
    assert.ok(stored === null || JSON.parse(stored).token === undefined, `auth.json: ${stored}`);
  } finally {
    await app.stop();
  }
  const asked = service.control.requests().length;
  const again = await startApp({ stores: stored === null ? {} : { 'auth.json': stored } });
  try {
    await sleep(1500);
    const l = await look(again);
    assert.ok(l.login && !l.frame);
    assert.equal(service.control.requests().length, asked, 'no start-up check without a stored login');
  } finally {
    await again.stop();
  }
});

test('a login with the autostart box ticked writes the autostart entry, with one command', async () => {
  const app = await startApp();
  try {
    await app.driver.execute(() => {
      window.__autostartCalls = [];
      const original = window.api.setAutoLaunch;
      window.api.setAutoLaunch = (on) => {
        window.__autostartCalls.push(on);
        return original(on);
      };
    });
    await formLogin(app, { autostart: true });
    await until(app, 'the frame', inFrame);
    const entries = await waitFor(() => autostartEntries(app).length && autostartEntries(app), { what: 'the autostart entry' });
    assert.equal(entries.length, 1);
    assert.ok(entries[0].includes(`Exec="${fs.realpathSync(executable)}"`) || entries[0].includes(`Exec="${executable}"`), entries[0]);
    assert.deepEqual(await app.driver.execute(() => window.__autostartCalls), [true]);
  } finally {
    await app.stop();
  }
});

test('scan login: the drawn code holds KVT: and the session id, and a confirmation on the phone logs in', async () => {
  const app = await startApp();
  try {
    await click(app, '#scan-login-btn');
    await waitFor(() => app.driver.execute(() => !!document.querySelector('#scan-qr svg')), { what: 'the QR code' });
    const [session] = service.control.sessions();
    assert.equal(await decodeShownQr(app, '#scan-qr'), 'KVT:' + session.sid);

    service.control.scan(session.sid, 'scan');
    await until(app, 'the scanned text', (l) => l.scanStatus === '已扫描，请在手机上点击「确认登录」');
    service.control.scan(session.sid, 'confirm');
    const l = await until(app, 'the frame', inFrame);
    assert.equal(l.scan, false);
    assert.deepEqual(l.tabs, ['todo']);
    assert.equal(l.user, DEMO_USER);
    assert.equal(JSON.parse(storeText(app, 'auth.json')).user.username, DEMO_USER);
  } finally {
    await app.stop();
  }
});

test('an expired scan session says so; a new code starts a new session', async () => {
  const app = await startApp();
  try {
    await click(app, '#scan-login-btn');
    await waitFor(() => service.control.sessions().length === 1, { what: 'a scan session' });
    service.control.scan('latest', 'expire');
    await until(app, 'the expiry text', (l) => l.scanStatus === '二维码已过期，请重新打开弹窗刷新');
    const polls = service.control.requests({ path: '/api/wx/scan_login/status' }).length;
    await click(app, '#scan-refresh');
    await waitFor(() => service.control.sessions().length === 2, { what: 'a second scan session' });
    const l = await until(app, 'the new code', (x) => x.scanStatus === '小程序「我的 → 扫一扫登录桌面」扫此码');
    assert.ok(l.scan && l.login);
    await sleep(2000);
    const later = service.control.requests({ path: '/api/wx/scan_login/status' });
    const newSid = service.control.sessions()[1].sid;
    assert.ok(later.length > polls);
    assert.deepEqual([...new Set(later.slice(polls).map((r) => r.query.sid))], [newSid], 'only the new session is asked about');
  } finally {
    await app.stop();
  }
});

test('the account-code modal shows the service code of its session and logs in on confirmation', async () => {
  const app = await startApp();
  try {
    await click(app, '#open-reg');
    const l = await until(app, 'the service code', (x) => x.regStatus === '微信扫一扫 → 手机点「确认登录」→ 桌面自动进入');
    assert.ok(l.reg);
    // The status line breaks between phrases, never inside a word, in the window's own width.
    const lines = await app.driver.execute(() => {
      const node = document.getElementById('reg-status').firstChild;
      const range = document.createRange();
      const tops = [];
      for (let i = 0; i < node.length; i++) {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        tops.push(Math.round(range.getClientRects()[0].top));
      }
      const text = node.textContent;
      const words = ['微信', '扫一扫', '手机', '确认登录', '桌面', '自动进入'].map((w) => {
        const at = text.indexOf(w);
        return [w, new Set(tops.slice(at, at + w.length)).size];
      });
      return { width: window.innerWidth, lines: new Set(tops).size, words };
    });
    const shots = process.env.TQ_E2E_SHOTS;
    if (shots) await app.screenshot(path.resolve(shots, 'account-code-modal.png'));
    assert.equal(lines.width, 460);
    assert.ok(lines.lines >= 2, 'the line is wrapped at this width');
    for (const [word, rows] of lines.words) assert.equal(rows, 1, `${word} is cut: ${JSON.stringify(lines)}`);
    assert.equal(await app.driver.execute(() => document.getElementById('reg-qr-img').naturalWidth > 0), true);
    service.control.scan('latest', 'confirm');
    const done = await until(app, 'the frame', inFrame);
    assert.equal(done.reg, false);
    assert.deepEqual(done.tabs, ['todo']);
  } finally {
    await app.stop();
  }
});

test('the error line keeps the message of an earlier attempt through a login and a logout until the next login starts', async () => {
  const app = await startApp();
  try {
    await app.driver.execute((user) => {
      document.getElementById('login-user').value = user;
      document.getElementById('login-code').value = '000000';
      document.getElementById('login-btn').click();
    }, DEMO_USER);
    const failed = await until(app, 'the failed login', (x) => x.err !== '');
    assert.ok(failed.login);
    // Then a scan login, which leaves the form as it is.
    await click(app, '#scan-login-btn');
    await until(app, 'the scan code', (x) => x.scan && x.scanStatus === '小程序「我的 → 扫一扫登录桌面」扫此码');
    service.control.scan('latest', 'confirm');
    await until(app, 'the frame', inFrame);
    await click(app, '.nav-item[data-tab="me"]');
    await click(app, '#me-logout');
    const l = await until(app, 'the login view', (x) => x.login && !x.frame);
    assert.equal(l.err, failed.err);
    await formLogin(app);
    await until(app, 'the frame', inFrame);
    await click(app, '.nav-item[data-tab="me"]');
    await click(app, '#me-logout');
    const again = await until(app, 'the login view', (x) => x.login && !x.frame);
    assert.equal(again.err, '', 'the next login emptied it');
  } finally {
    await app.stop();
  }
});

test('Enter in the form logs in from the keyboard; after a logout the form holds nothing of that login', async () => {
  const app = await startApp();
  try {
    await type(app, '#login-user', DEMO_USER);
    await type(app, '#login-pwd', 'pw');
    await type(app, '#login-code', DEMO_CODE + '\uE007');
    await until(app, 'the frame', inFrame);
    assert.equal(service.control.requests({ path: '/api/wx/login_pc' }).length, 1);
    await click(app, '.nav-item[data-tab="me"]');
    await click(app, '#me-logout');
    await until(app, 'the login view', (x) => x.login && !x.frame);
    const form = await app.driver.execute(() => ['login-user', 'login-pwd', 'login-code']
      .map((id) => document.getElementById(id).value));
    assert.deepEqual(form, ['', '', '']);
    await shot(app, 'login-after-logout');
  } finally {
    await app.stop();
  }
});

test('the eight tabs switch, and logout returns to the login view and empties auth.json', async () => {
  const app = await startApp({ stores: rememberedLogin(service).stores });
  try {
    await until(app, 'the frame', inFrame);
    for (const tab of ['note', 'law', 'ai', 'fav', 'square', 'feedback', 'me', 'todo', 'me']) {
      await click(app, `.nav-item[data-tab="${tab}"]`);
      const l = await look(app);
      assert.deepEqual(l.tabs, [tab]);
      assert.deepEqual(l.views, ['view-' + tab]);
    }
    assert.equal(await app.driver.execute(() => document.querySelector('#me-box .detail-meta').textContent), '用户名：' + DEMO_USER);
    await click(app, '#me-logout');
    const l = await until(app, 'the login view', (x) => x.login && !x.frame);
    assert.equal(l.user, '');
    await waitFor(() => storeText(app, 'auth.json') === '{}', { what: 'an empty auth.json' });
  } finally {
    await app.stop();
  }
});
