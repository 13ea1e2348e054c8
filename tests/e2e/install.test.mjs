// The installed program: `cmake --install` into a prefix puts the program with its web-process
// module, a desktop entry that desktop-file-validate finds clean and the icon in the hicolor theme at
// the usual sizes; the installed program starts from its link in bin/, loads its module, and its
// notifications carry the icon (as the picture beside the program, too) and name the entry.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import { test } from 'node:test';

import { buildDir, startApp, waitFor } from './harness.mjs';

const T = { timeout: 300_000 };
const run = promisify(execFile);
const ENTRY = 'com.tavmo.desktop';
const SIZES = [16, 24, 32, 48, 64, 128, 256];

// The keys of a desktop entry's main group.
function entryKeys(text) {
  const group = text.split(/^\[/m).find((g) => g.startsWith('Desktop Entry]'));
  return Object.fromEntries(group.split('\n').slice(1).filter((l) => l.includes('=')).map((l) => {
    const at = l.indexOf('=');
    return [l.slice(0, at), l.slice(at + 1)];
  }));
}

// A PNG's width and height, from its header.
function pngSize(file) {
  const b = fs.readFileSync(file);
  assert.equal(b.subarray(1, 4).toString(), 'PNG', file);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

test('installed into a prefix, the program has its entry and icons, starts, finds its module and names both in its notifications', T, async () => {
  // A prefix with a space in it, as a user's folder may have.
  const prefix = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tq-install-')), 'my apps');
  let app;
  try {
    await run('cmake', ['--install', buildDir, '--prefix', prefix], { timeout: 120_000 });

    const entryFile = path.join(prefix, 'share', 'applications', `${ENTRY}.desktop`);
    const { stdout, stderr } = await run('desktop-file-validate', [entryFile]);
    assert.equal(stdout + stderr, '', 'desktop-file-validate finds nothing to say');
    const entry = entryKeys(fs.readFileSync(entryFile, 'utf8'));
    assert.equal(entry.Name, '岚舟格桌面版');
    assert.equal(entry.Type, 'Application');
    assert.equal(entry.Icon, ENTRY);
    const program = path.join(prefix, 'bin', 'tavmo-desktop');
    assert.equal(entry.Exec, `"${program}"`);
    for (const size of SIZES) {
      const icon = path.join(prefix, 'share', 'icons', 'hicolor', `${size}x${size}`, 'apps', `${ENTRY}.png`);
      assert.deepEqual(pngSize(icon), [size, size], icon);
    }
    assert.ok(fs.existsSync(path.join(prefix, 'lib', 'tavmo-desktop', 'web-process', 'libtq_byte_channel.so')));

    app = await startApp({ program, notifications: true });
    await waitFor(() => app.moduleLoaded(), { what: 'the web process to load the installed module' });
    await app.driver.evalAsync(() => window.__TQ_HOST__.invoke('show_notification', { req: { title: '待办提醒', body: '交房租' } }));
    const [got] = await app.notifications.waitForCount(1);
    assert.equal(got.desktopEntry, ENTRY);
    // The installed icon beside the program as the notification's picture, which dunst finds.
    const picture = path.join(prefix, 'lib', 'tavmo-desktop', `${ENTRY}.png`);
    assert.equal(got.icon, pathToFileURL(picture).href);
    assert.equal(got.iconPath, picture);
    assert.deepEqual(pngSize(got.iconPath), [128, 128]);
    assert.doesNotMatch(app.log(), /extension not loaded/);
  } finally {
    await app?.stop();
    fs.rmSync(path.dirname(prefix), { recursive: true, force: true });
  }
});
