// Store writes that do not reach the disk, with the app's data folder on a small file system of its
// own (a tmpfs mounted over it, which takes root): full, then read-only. The Me page's rows, the
// logout and the widget's lock say so and keep what is on disk.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { WIDGET_TITLE, waitFor } from './harness.mjs';
import { click, shot, shown, startBuiltStandIn, withSignedIn } from './session.mjs';

const T = { timeout: 240_000 };

// Puts the folder's files onto a tmpfs mounted over it; false where nothing can be mounted.
function mountSmallDisk(dir) {
  const files = Object.fromEntries(fs.readdirSync(dir).filter((n) => fs.statSync(path.join(dir, n)).isFile())
    .map((n) => [n, fs.readFileSync(path.join(dir, n))]));
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=256k,mode=0700', 'tq-e2e', dir], { stdio: 'ignore' });
  } catch {
    return false;
  }
  for (const [n, bytes] of Object.entries(files)) fs.writeFileSync(path.join(dir, n), bytes, { mode: 0o600 });
  return true;
}
function fill(dir) {
  const fd = fs.openSync(path.join(dir, 'filler'), 'w');
  const block = Buffer.alloc(4096, 120);
  try {
    for (;;) fs.writeSync(fd, block);
  } catch (e) {
    assert.equal(e.code, 'ENOSPC');
  } finally {
    fs.closeSync(fd);
  }
}

describe('a data folder whose writes do not reach the disk', () => {
  let service;
  before(async () => {
    service = await startBuiltStandIn();
  }, T);
  after(() => service?.close(), T);

  test('the Me page, the logout and the widget say so and keep what is stored', T, async (t) => withSignedIn(service, async (app) => {
    const dir = app.storeDir;
    await app.driver.execute(() => window.api.settingsSet({ remindSound: { repeat: 1 } }));
    if (!mountSmallDisk(dir)) {
      t.skip('no tmpfs can be mounted here (the test needs root)');
      return;
    }
    try {
      const authBefore = app.readStore('auth.json');
      const settingsBefore = app.readStore('settings.json');
      fill(dir);
      await click(app, '.nav-item[data-tab="me"]');
      await waitFor(() => app.driver.execute(() => !!document.getElementById('rs-repeat')), { what: 'the Me page' });
      await app.driver.execute(() => {
        const el = document.getElementById('rs-repeat');
        el.value = '3';
        el.dispatchEvent(new Event('change', { bubbles: true }));
      });
      const msg = await waitFor(() => app.driver.execute(() => {
        const m = document.getElementById('rs-msg');
        return m && m.textContent.startsWith('保存失败') ? [m.textContent, m.className] : null;
      }), { what: 'the failed save said' });
      assert.match(msg[0], /^保存失败：.+ \(os error 28\)$/);
      assert.equal(msg[1], 'set-msg err');
      assert.equal(await app.driver.execute(() => document.getElementById('rs-repeat').value), '1', 'the row shows what is stored');
      assert.equal(app.readStore('settings.json'), settingsBefore);
      await shot(app, 'store-full-me-row');

      // Read-only: the logout cannot be stored (neither replaced, removed nor written over).
      execFileSync('mount', ['-o', 'remount,ro', dir]);
      await click(app, '#me-logout');
      const said = await waitFor(() => app.driver.execute(() => document.getElementById('me-logout-msg')?.textContent || null),
        { what: 'the failed logout said' });
      assert.match(said, /^退出登录失败，仍保持登录：.+ \(os error 30\)$/);
      assert.equal(await shown(app, 'app'), true);
      assert.equal(await shown(app, 'view-login'), false);
      assert.equal(app.readStore('auth.json'), authBefore);
      await shot(app, 'store-readonly-logout');

      // The widget's lock: shown, then taken back with the toast.
      assert.deepEqual(await app.driver.evalAsync(() => window.api.showWidget()), { ok: true });
      await waitFor(async () => (await app.driver.windowHandles()).length === 2, { what: 'the widget page' });
      await app.driver.switchToTitle(WIDGET_TITLE);
      await waitFor(() => app.driver.execute(() => !!document.getElementById('w-lock')), { what: 'the widget' });
      await app.driver.execute(() => document.getElementById('w-lock').click());
      const toast = await waitFor(() => app.driver.execute(() => {
        const el = document.getElementById('w-toast');
        return el.textContent.startsWith('保存失败') ? el.textContent : null;
      }), { what: 'the widget toast' });
      assert.match(toast, /^保存失败：.+ \(os error 30\)$/);
      assert.equal(await app.driver.execute(() => document.getElementById('w-root').classList.contains('locked')), false);
      await shot(app, 'store-readonly-widget');
    } finally {
      execFileSync('umount', ['-l', dir]);
    }
  }));
});
