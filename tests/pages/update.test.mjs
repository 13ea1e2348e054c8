// The Me page's about / update block and MemoAPI.checkUpdate in jsdom, over a scripted service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, deferred, netError, ok, openMainPage } from './main-page.mjs';

const NOTES = '修复提醒重复响铃。\n新增<b>导出</b>。';

// The main page signed in, its Me tab open; `latest` answers /api/desktop/latest (an HttpResp, a
// function of the request or a thrown value), `version` is what app_version answers, `open` what
// open_url answers (a throw rejects the call).
async function mePage({ latest = ok({ tq: { version: '1.0.1', download_url: '/dl/1.0.1', notes: NOTES } }), version = '1.0.0',
  open = () => null } = {}) {
  const opened = [];
  const page = await openMainPage({
    auth: { token: 't', user: { username: 'demo' } },
    commands: {
      app_version: () => (version instanceof Error ? Promise.reject(version.message) : version),
      open_url: (args) => {
        opened.push(args.url);
        return open(args.url);
      },
    },
    service: (req) => {
      if (req.path === '/api/memo/list') return ok({ ok: true, list: [] });
      if (req.path === '/api/desktop/latest') return typeof latest === 'function' ? latest(req) : latest;
      return ok({ ok: true });
    },
  });
  page.document.querySelector('.nav-item[data-tab="me"]').click();
  await page.settle();
  page.opened = opened;
  page.check = async () => {
    page.click('me-check-update');
    await page.settle();
  };
  return page;
}

test('the block sits last in the settings box with its rows, and the version line reads the host', async () => {
  const page = await mePage();
  const box = page.document.querySelector('#me-box .set-box');
  const h = box.querySelector('.detail-h.set-title');
  assert.equal(h.textContent, '关于 / 更新');
  const rows = [...box.querySelectorAll('.set-row')].slice(-3);
  assert.equal(box.lastElementChild, rows[2]);
  assert.equal(rows[0].querySelector('.set-label').textContent, '当前版本');
  assert.equal(page.text('me-version'), 'v1.0.0');
  const btn = page.$('me-check-update');
  assert.equal(btn.className, 'btn small primary');
  assert.equal(btn.type, 'button');
  assert.equal(btn.textContent, '检查更新');
  assert.equal(page.$('me-update-notes').getAttribute('style'), 'white-space:pre-wrap;line-height:1.5;');
  for (const [version, line] of [['', 'v?'], [new Error('boom'), '未知']]) {
    const p = await mePage({ version });
    assert.equal(p.text('me-version'), line);
  }
});

test('a newer version shows its notes as text and a download button that opens its page', async () => {
  const cases = [
    ['/dl/1.0.1', BASE + '/dl/1.0.1'],
    ['https://cdn.example/x', 'https://cdn.example/x'],
    ['http://cdn.example/x', 'http://cdn.example/x'],
    ['', BASE],
    ['HTTP://x', BASE + 'HTTP://x'],
    // Any text that begins with "http" goes to the host as it is; the host opens only http: and https:.
    ['httpfoo:evil', 'httpfoo:evil'],
  ];
  for (const [url, target] of cases) {
    const page = await mePage({ latest: ok({ tq: { version: '1.0.1', download_url: url, notes: NOTES }, legacy: { version: '9.9.9' } }) });
    await page.check();
    const status = page.$('me-update-status');
    assert.equal(status.textContent, '发现新版本 v1.0.1（当前 v1.0.0）');
    assert.equal(status.className, 'set-val warn');
    assert.equal(page.text('me-update-notes'), NOTES);
    assert.equal(page.$('me-update-notes').querySelector('b'), null);
    const go = page.$('me-goto-download');
    assert.equal(go.textContent, '前往下载');
    assert.equal(go.className, 'btn small');
    assert.equal(go.parentNode, status.parentNode);
    go.click();
    await page.settle();
    assert.deepEqual(page.opened, [target], url);
    const req = page.requestsTo('/api/desktop/latest')[0];
    assert.equal(req.method, 'GET');
    assert.equal(req.token, 't');
  }
});

test('versions compare by their first three numbers', async () => {
  const cases = [
    ['1.0.0', '1.0.1', true], ['1.0.0', '1.0', false], ['1.0.0', '1.0.0', false], ['1.0.0', '1.0.0.9', false],
    ['1.2.0', '1.10.0', true], ['1.0.0', 'v2.0.0', false], ['1.0.2', '1.0.1', false], ['', '1.0.1', false],
    ['1.0.0', '', false],
  ];
  for (const [current, latest, newer] of cases) {
    const page = await mePage({ version: current, latest: ok({ tq: { version: latest, download_url: '/d', notes: 'n' } }) });
    await page.check();
    const status = page.text('me-update-status');
    if (newer) assert.equal(status, `发现新版本 v${latest}（当前 v${current}）`);
    else assert.equal(status, `已是最新版本（v${current}）`, `${current} vs ${latest}`);
    assert.equal(!!page.$('me-goto-download'), newer);
    if (!newer) assert.equal(page.text('me-update-notes'), '');
  }
});

test('answers without this line, and every failure, show their texts', async () => {
  const cases = [
    [ok({ legacy: { version: '9.0.0' } }), '已是最新版本（v1.0.0）', 'set-val'],
    [ok({ tq: 'x' }), '已是最新版本（v1.0.0）', 'set-val'],
    [ok({}), '已是最新版本（v1.0.0）', 'set-val'],
    [netError, '检查失败：网络错误：Could not connect to server', 'set-val warn'],
    [{ status: 200, data: { ok: false, msg: '维护中' } }, '检查失败：维护中', 'set-val warn'],
    [{ status: 500, data: { ok: false } }, '检查失败：请求失败(500)', 'set-val warn'],
    // An expired login ends the session: the login view says so instead.
    [{ status: 401, data: { ok: false } }, null, null],
    [() => { throw 'invoke refused'; }, '检查失败：invoke refused', 'set-val warn'],
  ];
  for (const [latest, text, cls] of cases) {
    const page = await mePage({ latest });
    await page.check();
    if (text === null) {
      assert.ok(page.visible('view-login') && !page.visible('app'));
      assert.equal(page.text('login-err'), '登录已过期，请重新登录');
      continue;
    }
    assert.equal(page.text('me-update-status'), text);
    assert.equal(page.$('me-update-status').className, cls);
    assert.equal(page.$('me-goto-download'), null);
  }
});

test('a second click removes the button at once and shows the waiting text', async () => {
  let answer = ok({ tq: { version: '1.0.1', download_url: '/d', notes: 'n' } });
  const gate = deferred();
  const page = await mePage({ latest: () => answer });
  await page.check();
  assert.ok(page.$('me-goto-download'));
  answer = gate.promise;
  page.click('me-check-update');
  assert.equal(page.$('me-goto-download'), null);
  assert.equal(page.text('me-update-status'), '检查中…');
  assert.equal(page.$('me-update-status').className, 'set-val');
  assert.equal(page.text('me-update-notes'), '');
  gate.resolve(ok({ tq: { version: '1.0.0' } }));
  await page.settle();
  assert.equal(page.text('me-update-status'), '已是最新版本（v1.0.0）');
  assert.equal(page.$('me-goto-download'), null);
});

test('a download page that cannot be opened: its address offered selected for copying, gone with the next check', async () => {
  const failures = [
    () => ({ ok: false, msg: '无法打开地址：Failed to execute child process “xdg-open” (No such file or directory)' }),
    () => {
      throw 'invoke refused';
    },
  ];
  for (const open of failures) {
    const page = await mePage({ open });
    await page.check();
    page.click('me-goto-download');
    await page.settle();
    page.click('me-goto-download');
    await page.settle();
    const lines = page.document.querySelectorAll('#me-download-failed');
    assert.equal(lines.length, 1, 'one line, however often it fails');
    const [say, field] = lines[0].children;
    assert.equal(say.textContent, '无法打开下载页，请复制地址到浏览器打开：');
    assert.equal(say.className, 'set-val warn');
    assert.equal(field.value, BASE + '/dl/1.0.1');
    assert.equal(field.readOnly, true);
    assert.equal(page.document.activeElement, field);
    assert.deepEqual([field.selectionStart, field.selectionEnd], [0, field.value.length]);
    assert.equal(lines[0].previousElementSibling, page.$('me-update-status').parentNode);
    assert.equal(page.$('me-box').querySelector('.set-box').lastElementChild, page.$('me-update-notes').parentNode);
    await page.check();
    assert.equal(page.$('me-download-failed'), null);
  }
  const page = await mePage();
  await page.check();
  page.click('me-goto-download');
  await page.settle();
  assert.equal(page.$('me-download-failed'), null, 'an opened page says nothing');
});
