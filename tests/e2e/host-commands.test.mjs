// The small host commands called from the main page: addresses and attachments handed to xdg-open,
// the autostart entry, the main window brought forward, and quitting.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { MAIN_TITLE, executable, sleep, startApp, waitFor } from './harness.mjs';
import { TrayHost } from './tray-host.mjs';

const T = { timeout: 180_000 };

// Calls a host command from the page; gives {v} or {e}.
function call(driver, cmd, args) {
  return driver.evalAsync(async (c, a) => {
    try {
      const v = await window.__TQ_HOST__.invoke(c, a);
      return { v: v === undefined ? 'undefined' : v, keys: v && typeof v === 'object' ? Object.keys(v) : null };
    } catch (e) {
      return { e: String(e) };
    }
  }, cmd, args);
}

describe('small host commands', () => {
  let app;
  let mainId;
  let tray;
  before(async () => {
    app = await startApp();
    mainId = await app.display.window(MAIN_TITLE);
  }, T);
  after(async () => {
    tray?.stop();
    await app?.stop();
  }, T);

  test('app_version and app_is_packaged', T, async () => {
    assert.deepEqual(await call(app.driver, 'app_version', {}), { v: '1.0.0', keys: null });
    assert.deepEqual(await call(app.driver, 'app_is_packaged', {}), { v: true, keys: null });
  });

  test('open_url hands only web addresses to xdg-open, as one argument', T, async () => {
    const d = app.driver;
    const opened = { v: null, keys: null };
    const refused = { v: { ok: false, msg: '只能打开网页地址' }, keys: ['msg', 'ok'] };
    const urls = [['https://example.org/a b?c=1&d=2', opened], ['file:///etc/passwd', refused], ['--help', refused],
      ['javascript:alert(1)', refused], ['HTTP://example.org/', opened]];
    for (const [url, answer] of urls) assert.deepEqual(await call(d, 'open_url', { url }), answer, url);
    await waitFor(() => app.xdgOpenCalls().length >= 2, { what: 'xdg-open to be called' });
    await sleep(500);
    assert.deepEqual(app.xdgOpenCalls(), [['https://example.org/a b?c=1&d=2'], ['HTTP://example.org/']]);
  });

  test('save_and_open writes a private temp file and opens it; a script or web page is written but not opened', T, async () => {
    const d = app.driver;
    const before = app.xdgOpenCalls().length;
    const pdf = [...Buffer.from('%PDF-1.4\n')];
    const r = await call(d, 'save_and_open', { req: { buf: pdf, name: 'a/b:c?.pdf', mime: 'application/pdf' } });
    assert.deepEqual([...r.keys].sort(), ['msg', 'ok', 'path']);
    assert.equal(r.v.ok, true);
    assert.equal(r.v.msg, '');
    assert.match(path.basename(r.v.path), /^tavmo_\d{13}_a_b_c_\.pdf$/);
    assert.equal(path.dirname(r.v.path), app.dirs.tmp);
    assert.equal(fs.readFileSync(r.v.path, 'utf8'), '%PDF-1.4\n');
    assert.equal(fs.statSync(r.v.path).mode & 0o777, 0o600);
    await waitFor(() => app.xdgOpenCalls().length === before + 1, { what: 'the file to be opened' });
    assert.deepEqual(app.xdgOpenCalls().at(-1), [r.v.path]);

    for (const [name, text] of [['run.sh', '#!/b'], ['page.html', '<script>x()</script>'], ['fake.pdf', '<svg/>']]) {
      const s = await call(d, 'save_and_open', { req: { buf: [...Buffer.from(text)], name } });
      assert.equal(s.v.ok, false, name);
      assert.equal(s.v.path, '', name);
      const written = fs.readdirSync(app.dirs.tmp).filter((n) => n.endsWith(`_${name}`));
      assert.equal(written.length, 1, name);
      assert.equal(s.v.msg, `文件已保存为 ${path.join(app.dirs.tmp, written[0])}，出于安全考虑未自动打开。`);
    }
    await sleep(500);
    assert.equal(app.xdgOpenCalls().length, before + 1);

    // An argument the dispatcher cannot read is refused before anything is written.
    const files = fs.readdirSync(app.dirs.tmp).length;
    assert.ok((await call(d, 'save_and_open', { req: { name: 'x.pdf' } })).e);
    assert.equal(fs.readdirSync(app.dirs.tmp).length, files);
  });

  test('values nested 128 levels or more are refused before the host touches them', T, async () => {
    const d = app.driver;
    const settings = path.join(app.storeDir, 'settings.json');
    const set = (depth) => d.evalAsync(async (n) => {
      let v = {};
      for (let i = 1; i < n; i++) v = { k: v };
      try {
        const r = await window.api.settingsSet({ deep: v });
        return { v: typeof r };
      } catch (e) {
        return { e: String(e) };
      }
    }, depth);
    // The patch holds the value one level down: 126 levels of value make a patch 127 deep.
    assert.deepEqual(await set(126), { v: 'object' });
    let depth = 0;
    for (let v = JSON.parse(fs.readFileSync(settings, 'utf8')).deep; v && typeof v === 'object'; v = v.k) depth++;
    assert.equal(depth, 126);
    const refused = 'invalid args `patch` for command `set_settings`: nested 128 levels deep or more';
    // 30,000 levels once ended the host; the page's own JSON writer gives up not far above.
    for (const n of [127, 30_000]) {
      const r = await set(n);
      assert.equal(r.e, refused, `${n}: ${JSON.stringify(r).slice(0, 200)}`);
    }
    // 100,000 levels as raw messages, past the page's own writer; as a message with byte arrays in
    // base64 from a script without the call key it is not even decoded.
    const raw = await d.evalAsync(async () => {
      const deep = '['.repeat(100_000) + ']'.repeat(100_000);
      const texts = [`{"cmd":"auth_set","args":{"token":"t","user":${deep}}}`, `{"cmd":"http","args":{"req":${deep}}}`];
      texts.push(JSON.stringify([`{"cmd":"set_settings","args":{"patch":${deep}}}`, 'AQID']));
      const out = [];
      for (const text of texts) out.push(await window.webkit.messageHandlers.tq.postMessage(text));
      return out;
    });
    assert.deepEqual(raw.map((t) => JSON.parse(t)), [
      { e: 'invalid args `user` for command `auth_set`: nested 128 levels deep or more' },
      { e: 'invalid args `req` for command `http`: nested 128 levels deep or more' },
      { e: 'Command set_settings not allowed by ACL' },
    ]);
    // The host is still there, and the store holds what it held.
    assert.deepEqual(await call(d, 'app_version', {}), { v: '1.0.0', keys: null });
    assert.ok(fs.readFileSync(settings, 'utf8').startsWith('{"deep":{"k":'));
  });

  test('save_and_open answers its keys in the order ok, path, msg', T, async () => {
    const r = await call(app.driver, 'save_and_open', { req: { buf: [], name: 'order.txt' } });
    assert.deepEqual(r.keys, ['ok', 'path', 'msg']);
  });

  test('set_auto_launch writes one entry with the quoted path and removes it', T, async () => {
    const d = app.driver;
    const entry = path.join(app.dirs.config, 'autostart', 'com.tavmo.desktop.desktop');
    assert.deepEqual(await call(d, 'set_auto_launch', { req: { on: true } }), { v: { ok: true }, keys: ['ok'] });
    assert.deepEqual(await call(d, 'set_auto_launch', { req: [true] }), { v: { ok: true }, keys: ['ok'] });
    assert.deepEqual(fs.readdirSync(path.dirname(entry)), ['com.tavmo.desktop.desktop']);
    const text = fs.readFileSync(entry, 'utf8');
    assert.ok(text.includes(`\nExec="${fs.realpathSync(executable)}"\n`), text);
    assert.ok(text.startsWith('[Desktop Entry]\n'), text);
    assert.ok((await call(d, 'set_auto_launch', { req: { on: 'yes' } })).e);
    assert.ok(fs.existsSync(entry), 'a refused call leaves the entry');
    assert.deepEqual(await call(d, 'set_auto_launch', { req: {} }), { v: { ok: true }, keys: ['ok'] });
    assert.equal(fs.existsSync(entry), false);
    assert.deepEqual(await call(d, 'set_auto_launch', { req: { on: false } }), { v: { ok: true }, keys: ['ok'] });
  });

  test('main_show shows a hidden main window and brings a minimized one back', T, async () => {
    const d = app.driver;
    // Closed to a tray host that shows the icon, the window hides rather than minimizes.
    tray = await TrayHost.start(app.display);
    await tray.icon();
    await app.display.requestClose(mainId);
    await waitFor(async () => !(await app.display.isMapped(mainId)), { what: 'the main window to hide' });
    assert.deepEqual(await call(d, 'main_show', {}), { v: { ok: true }, keys: ['ok'] });
    await waitFor(() => app.display.isMapped(mainId), { what: 'the main window to show' });

    await app.display.minimize(mainId);
    await waitFor(async () => !(await app.display.isMapped(mainId)), { what: 'the main window to minimize' });
    assert.deepEqual(await call(d, 'main_show', {}), { v: { ok: true }, keys: ['ok'] });
    await waitFor(() => app.display.isMapped(mainId), { what: 'the minimized main window to come back' });
  });

  test('app_quit ends the process with exit code 0', T, async () => {
    const d = app.driver;
    // The answer may or may not arrive before the process ends.
    d.evalAsync(() => window.__TQ_HOST__.invoke('app_quit', {})).catch(() => {});
    const { code, signal } = await app.waitForExit();
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
  });
});
