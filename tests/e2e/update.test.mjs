// End to end: self-update in the real app against the stand-in at the build's service address. The
// Me page shows the running version, finds 1.0.1 with its notes and opens its download page; with
// the service at 1.0.0 it says the client is current; a failing service shows its message. Then a
// copy of the program built with the tests' update key, installed in a folder of the test's own,
// downloads the signed release with progress events, applies it, ends, and the updater replaces
// its files and starts the program again (the release's program records its start).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { buildDir, startApp, waitFor } from './harness.mjs';
import { builtServiceUrl, click, shot, withSignedIn } from './session.mjs';
import { startStandIn } from '../service/standin.mjs';
import { RELEASE_NOTES, RELEASE_PATH, RELEASE_PROGRAM } from '../service/update-archive.mjs';

const T = { timeout: 240_000 };
const TEST_KEY = path.join(buildDir, 'update-test-key', 'update-key.pem');
const TEST_KEY_PROGRAM = path.join(buildDir, 'tavmo-desktop-test-key');
const BASE = builtServiceUrl().origin;

let service;
before(async () => {
  service = await startStandIn({ port: Number(builtServiceUrl().port), updateKey: TEST_KEY });
});
after(() => service?.close());

const text = (app, id) => app.driver.execute((x) => document.getElementById(x)?.textContent ?? null, id);
const until = (what, fn) => waitFor(fn, { what });

async function openMe(app) {
  await click(app, '.nav-item[data-tab="me"]');
  await until('the version line', async () => (await text(app, 'me-version')) === 'v1.0.0');
}

async function checkOutcome(app) {
  await click(app, '#me-check-update');
  return until('the check\'s outcome', async () => {
    const t = await text(app, 'me-update-status');
    return t && t !== '检查中…' && t;
  });
}

test('the Me page finds 1.0.1 with its notes and opens its download page', T, () => withSignedIn(service, async (app) => {
  await openMe(app);
  assert.equal(await checkOutcome(app), '发现新版本 v1.0.1（当前 v1.0.0）');
  assert.equal(await text(app, 'me-update-notes'), RELEASE_NOTES);
  // The notes' line break shows as a second line.
  const lines = await app.driver.execute(() => {
    const el = document.getElementById('me-update-notes');
    return Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight));
  });
  assert.equal(lines, 2);
  assert.equal(await app.driver.execute(() => document.getElementById('me-update-status').className), 'set-val warn');
  await app.driver.execute(() => document.getElementById('me-check-update').scrollIntoView());
  await shot(app, 'me-update-found');
  await click(app, '#me-goto-download');
  await until('xdg-open', () => app.xdgOpenCalls().length === 1);
  assert.deepEqual(app.xdgOpenCalls(), [[BASE + RELEASE_PATH]]);
}));

test('with no opener on the desktop, 前往下载 says so and offers the address for copying', T, async () => {
  // A PATH that holds only the test's WebDriver, which is started with the app's environment.
  const bare = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-no-opener-'));
  const driver = process.env.PATH.split(':').map((d) => path.join(d, 'WebKitWebDriver')).find((f) => fs.existsSync(f));
  fs.symlinkSync(driver, path.join(bare, 'WebKitWebDriver'));
  try {
    await withSignedIn(service, async (app) => {
      await openMe(app);
      await checkOutcome(app);
      await click(app, '#me-goto-download');
      await until('the address offered', () => text(app, 'me-download-failed'));
      assert.equal(await text(app, 'me-download-failed'), '无法打开下载页，请复制地址到浏览器打开：');
      const field = await app.driver.execute(() => {
        const f = document.getElementById('me-download-url');
        return { value: f.value, readOnly: f.readOnly, focused: document.activeElement === f,
          selected: [f.selectionStart, f.selectionEnd] };
      });
      assert.deepEqual(field, { value: BASE + RELEASE_PATH, readOnly: true, focused: true, selected: [0, (BASE + RELEASE_PATH).length] });
      assert.deepEqual(app.xdgOpenCalls(), []);
      await shot(app, 'me-download-failed');
    }, { env: { PATH: bare } });
  } finally {
    fs.rmSync(bare, { recursive: true, force: true });
  }
});

test('with the service at 1.0.0 the client is current; a failing service shows its message', T, () => withSignedIn(service, async (app) => {
  service.control.setLatest({ tq: { version: '1.0.0', download_url: RELEASE_PATH, notes: '首个桌面版' } });
  await openMe(app);
  assert.equal(await checkOutcome(app), '已是最新版本（v1.0.0）');
  assert.equal(await text(app, 'me-update-notes'), '');
  assert.equal(await text(app, 'me-goto-download'), null);
  await shot(app, 'me-update-current');

  service.control.fault({ path: '/api/desktop/latest', status: 503, body: { ok: false, msg: '服务维护中' } });
  assert.equal(await checkOutcome(app), '检查失败：服务维护中');
  assert.equal(await app.driver.execute(() => document.getElementById('me-update-status').className), 'set-val warn');
  service.control.fault({ path: '/api/desktop/latest', status: 502, html: true });
  assert.equal(await checkOutcome(app), '检查失败：请求失败(502)');
  await shot(app, 'me-update-failed');
}));

test('a signed release downloaded with progress and applied: the host ends, the files are replaced and the program starts again', T, async () => {
  service.control.reset();
  const install = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-install-'));
  try {
    const program = path.join(install, 'tavmo-desktop');
    fs.copyFileSync(TEST_KEY_PROGRAM, program);
    fs.chmodSync(program, 0o755);
    fs.writeFileSync(path.join(install, 'kept.txt'), 'old');
    const app = await startApp({ program });
    try {
      const d = app.driver;
      await d.evalAsync(async () => {
        window.__progress = [];
        await window.__TQ_HOST__.listen('update-progress', (e) => window.__progress.push(e.payload));
      });
      const [answer, keys] = await d.evalAsync(async (url) => {
        const a = await window.__TQ_HOST__.invoke('update_download', { url });
        return [a, Object.keys(a)];
      }, RELEASE_PATH);
      assert.deepEqual(keys, ['ok', 'path', 'size']);
      assert.equal(answer.ok, true);
      assert.equal(path.dirname(answer.path), app.dirs.tmp);
      assert.equal(fs.statSync(answer.path).size, answer.size);
      const progress = await until('the last progress event', async () => {
        const p = await d.execute(() => window.__progress);
        return p.length && p.at(-1).received === answer.size && p;
      });
      for (const p of progress) assert.equal(p.total, answer.size);
      assert.deepEqual(progress.map((p) => p.received), [...progress.map((p) => p.received)].sort((a, b) => a - b));
      const download = service.control.requests({ path: RELEASE_PATH })[0];
      assert.equal(download.headers.authorization, undefined);

      // The answer may never come back: the host asks for its end before it answers.
      await d.execute((zipPath) => { window.__TQ_HOST__.invoke('update_apply', { zipPath }).catch(() => {}); }, answer.path);
      const exit = await app.waitForExit({ timeout: 30_000 });
      assert.deepEqual(exit, { code: 0, signal: null });

      const started = path.join(install, 'update-started.log');
      await until('the program to start again', () => fs.existsSync(started));
      assert.match(fs.readFileSync(started, 'utf8'), /^1\.0\.1 \d+\n$/);
      assert.equal(fs.readFileSync(program, 'utf8'), RELEASE_PROGRAM);
      assert.equal(fs.readFileSync(path.join(install, 'VERSION'), 'utf8'), '1.0.1\n');
      assert.equal(fs.readFileSync(path.join(install, 'kept.txt'), 'utf8'), 'old');
      assert.ok(!fs.existsSync(path.join(install, 'README.txt')), 'only win-unpacked is installed');
      const work = fs.readdirSync(app.dirs.tmp).filter((n) => n.startsWith('tavmo_upd_'));
      assert.equal(work.length, 1);
      assert.equal(fs.statSync(path.join(app.dirs.tmp, work[0])).mode & 0o777, 0o700);
    } finally {
      await app.stop();
    }
  } finally {
    fs.rmSync(install, { recursive: true, force: true });
  }
});

test('the release build without that key refuses the archive and keeps running', T, async () => {
  service.control.reset();
  const app = await startApp();
  try {
    const d = app.driver;
    const answer = await d.evalAsync((url) => window.__TQ_HOST__.invoke('update_download', { url }), RELEASE_PATH);
    assert.equal(answer.ok, true);
    const applied = await d.evalAsync((zipPath) => window.__TQ_HOST__.invoke('update_apply', { zipPath }), answer.path);
    assert.equal(applied.ok, false);
    assert.match(applied.msg, /^更新包校验失败：/);
    assert.ok(app.alive);
    assert.deepEqual(fs.readdirSync(app.dirs.tmp).filter((n) => n.startsWith('tavmo_upd_')), []);
    assert.equal(await d.evalAsync(() => window.__TQ_HOST__.invoke('app_version')), '1.0.0');
  } finally {
    await app.stop();
  }
});
