// The start-up message box: the executable in its message-box mode shows one dialog with the
// product title and the text as given, and ends with exit code 0 once it is dismissed.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { Display, executable, sleep } from './harness.mjs';

const TITLE = '岚舟格桌面版';
const T = { timeout: 120_000 };
const TEXT = '检测到系统缺少 WebView2 运行时，且自动下载安装器失败（请检查网络）。\n' +
  "请到微软官网搜索「WebView2 Runtime」手动安装后再打开本程序。It's '引号' %s";

describe('start-up message box', () => {
  let dir;
  let display;
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-e2e-box-'));
    for (const d of ['home', 'run']) fs.mkdirSync(path.join(dir, d), { recursive: true, mode: 0o700 });
    display = await Display.start(dir);
  }, T);
  after(async () => {
    await display?.stop();
    if (dir && process.env.TQ_E2E_KEEP !== '1') fs.rmSync(dir, { recursive: true, force: true });
  }, T);

  test('shows the text under the product title and ends with 0 when dismissed', T, async () => {
    const env = { ...display.env, LANG: 'C.UTF-8', NO_AT_BRIDGE: '1', GDK_BACKEND: 'x11' };
    const child = spawn(executable, ['--message-box', TEXT], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (b) => (stderr += b));
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    try {
      const id = await display.window(TITLE);
      assert.ok(await display.isMapped(id));
      const g = await display.geometry(id);
      assert.ok(g.width > 300 && g.height > 60, JSON.stringify(g));
      await display.screenshot(path.join(dir, 'message-box.png'));
      // No window of the host itself: only the box.
      assert.deepEqual(await display.findWindows(TITLE), [id]);
      await display.key('Return', id);
      assert.deepEqual(await exited, { code: 0, signal: null });
      assert.equal(stderr, '');
    } finally {
      child.kill('SIGKILL');
    }
  });

  test('without a display the mode ends at once with 0', T, async () => {
    const env = { PATH: process.env.PATH, HOME: path.join(dir, 'home') };
    const child = spawn(executable, ['--message-box', 'x'], { env, stdio: 'ignore' });
    const exited = new Promise((resolve) => child.once('exit', (code) => resolve({ code })));
    const r = await Promise.race([exited, sleep(30_000).then(() => 'still running')]);
    child.kill('SIGKILL');
    assert.deepEqual(r, { code: 0 });
  });
});
