// End to end: the main page's web process killed, again and again. Kills about 15 s apart (never more
// than four in a minute) are each replaced, however many. Six back to back: the page is left, the user
// is told once (a notice the window's own pixels show, and a notification while the window is hidden),
// and the page comes back after a pause, or at once when the tray is clicked or the program is started
// again; a reminder due after that rings. A reminder claimed by a page killed before it could ring it
// rings, once, in the page loaded in its place.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';

import { descendants } from '../../bench/measure.mjs';
import { MAIN_TITLE, sleep, startApp, waitFor } from './harness.mjs';
import { addTodos, rememberedLogin, startBuiltStandIn } from './session.mjs';
import { TrayHost } from './tray-host.mjs';

const T = { timeout: 600_000 };
const run = promisify(execFile);
const NOTICE_PANEL = [0x20, 0x21, 0x24];
const FIRST_PAUSE_MS = 30_000;
const GIVEN_UP = '页面意外停止';

const webProcesses = (app) => descendants(app.pid).filter(({ comm }) => /WebKitWebProc/.test(comm)).map(({ pid }) => pid);

function kill(pids) {
  for (const pid of pids) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
}

// Kills the page's web processes; gives their pids and when.
function killPage(app) {
  const ended = webProcesses(app);
  assert.ok(ended.length >= 1, 'the app has a web process');
  kill(ended);
  return { ended, at: Date.now() };
}

// The page in a new web process with its frame shown; gives when it was seen.
async function pageBack(app, ended, timeout = 120_000) {
  await waitFor(async () => {
    const now = webProcesses(app);
    if (!now.length || now.some((pid) => ended.includes(pid))) return null;
    // The driver's session ends with the page's process: a new one reaches the new page.
    return app.driver.execute(() => document.getElementById('app')?.classList.contains('hidden') === false)
      .then((frame) => frame || null, () => app.driver.newSession().then(() => null, () => null));
  }, { timeout, interval: 250, what: 'the page, its frame shown, in a new web process' });
  return Date.now();
}

// The share of the window's pixels, as the X server shows them, that are the notice's panel.
async function noticeShare(app, win, name) {
  const file = await app.screenshot(`${name}.png`, win);
  if (process.env.TQ_E2E_SHOTS) fs.copyFileSync(file, path.join(process.env.TQ_E2E_SHOTS, `${name}.png`));
  const { stdout } = await run('convert', [file, '-depth', '8', 'rgb:-'], { encoding: 'buffer', maxBuffer: 64 << 20 });
  let panel = 0;
  for (let i = 0; i + 2 < stdout.length; i += 3) {
    if (NOTICE_PANEL.every((c, k) => Math.abs(stdout[i + k] - c) <= 2)) panel++;
  }
  return panel / (stdout.length / 3);
}
const noticeShown = (app, win, name) => waitFor(async () => (await noticeShare(app, win, name)) > 0.6,
  { timeout: 60_000, interval: 500, what: 'the notice in the window' });
const noticeGone = (app, win, name) => waitFor(async () => (await noticeShare(app, win, name)) < 0.1,
  { timeout: 60_000, interval: 500, what: 'the notice gone from the window' });

// A reminder text `minutes` after the stand-in's clock, as the editor writes it.
function remindIn(service, minutes) {
  const d = new Date(service.control.now() + minutes * 60_000);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

const withBody = (app, body) => app.notifications.received().filter((n) => n.body === body);

// A to-do that falls due now: the main page's poll rings it within its 30 s.
async function rings(app, service, title) {
  await addTodos(service, [{ title, remind: remindIn(service, 2) }]);
  service.control.advanceClock(3 * 60_000);
  await waitFor(() => withBody(app, title).length >= 1 || null,
    { timeout: 90_000, interval: 250, what: `the reminder ${title} rung` });
  assert.equal(withBody(app, title).length, 1);
}

// The stand-in and the app signed in with a remembered login, its page shown, for the tests of one
// describe; `ctx.service`, `ctx.app`, `ctx.win` (the main window).
function signedIn() {
  const ctx = {};
  before(async () => {
    ctx.service = await startBuiltStandIn();
    ctx.service.control.reset();
    ctx.app = await startApp({ stores: rememberedLogin(ctx.service).stores, notifications: true });
    await pageBack(ctx.app, []);
    ctx.win = await ctx.app.display.window(MAIN_TITLE);
  }, T);
  after(async () => {
    await ctx.app?.stop();
    await ctx.service?.close();
  });
  return ctx;
}

describe('the main page killed', () => {
  const ctx = signedIn();

  test('every 15 to 16 s is replaced each time, and a reminder due after rings', T, async (t) => {
    const { app, service } = ctx;
    const spacing = [];
    let last = null;
    for (let i = 0; i < 7; i++) {
      if (last) await sleep(Math.max(0, last.at + 15_500 - Date.now()));
      const k = killPage(app);
      if (last) spacing.push(k.at - last.at);
      const back = await pageBack(app, k.ended);
      t.diagnostic(`kill ${i + 1}: the page back after ${back - k.at} ms`);
      // Loaded again at once, not after the pause of a page given up.
      assert.ok(back - k.at < FIRST_PAUSE_MS, `kill ${i + 1}: the page back after ${back - k.at} ms`);
      last = k;
    }
    t.diagnostic(`kills apart: ${spacing.join(' ')} ms`);
    assert.ok(spacing.every((ms) => ms >= 15_000), spacing.join(' '));
    await rings(app, service, '间隔重启后的提醒');
    assert.equal(app.notifications.received().filter((n) => n.summary === GIVEN_UP).length, 0);
  });
});

describe('the main page killed six times back to back', () => {
  const ctx = signedIn();

  const toldOfGivingUp = () => ctx.app.notifications.received().filter((n) => n.summary === GIVEN_UP);

  // Kills the page's process `times` times, each as soon as the page is back from the one before;
  // gives the last kill.
  async function killsBackToBack(times) {
    let k;
    for (let i = 0; i < times; i++) {
      if (k) await pageBack(ctx.app, k.ended);
      k = killPage(ctx.app);
    }
    return k;
  }

  test('is left with a notice in the window, back after the pause; hidden, a notification and back at a tray click or a second start',
    T, async (t) => {
      const { app, service, win } = ctx;
      // Shown: the window says so in its own pixels, and nothing else does.
      const sixth = await killsBackToBack(6);
      await noticeShown(app, win, 'page-given-up');
      assert.deepEqual(webProcesses(app).filter((pid) => !sixth.ended.includes(pid)), [], 'not loaded again');
      assert.deepEqual(toldOfGivingUp(), []);
      const back = await pageBack(app, sixth.ended, FIRST_PAUSE_MS + 90_000);
      t.diagnostic(`back ${back - sixth.at} ms after the sixth kill`);
      assert.ok(back - sixth.at >= FIRST_PAUSE_MS - 1000, `back after ${back - sixth.at} ms`);
      await noticeGone(app, win, 'page-back');
      await rings(app, service, '页面恢复后的提醒');
      // A minute of life: the ends before are out of the guard's minute, and the page has come back.
      await sleep(Math.max(0, back + 61_000 - Date.now()));

      // Hidden in the tray: a notification, once; a click on the tray icon loads the page at once.
      const tray = await TrayHost.start(app.display);
      t.after(() => tray.stop());
      await tray.icon();
      await app.display.requestClose(win);
      await waitFor(async () => !(await app.display.isMapped(win)), { what: 'the window hidden' });
      const hidden = await killsBackToBack(6);
      const told = await waitFor(() => (toldOfGivingUp().length ? toldOfGivingUp() : null),
        { timeout: 30_000, what: 'the notification' });
      assert.deepEqual(told.map((n) => [n.app, n.summary, n.body]),
        [['岚舟格桌面版', GIVEN_UP, '待办提醒已暂停，稍后自动重试；点击托盘图标可立即恢复']]);
      assert.deepEqual(webProcesses(app).filter((pid) => !hidden.ended.includes(pid)), [], 'not loaded again');
      await tray.click(1);
      const clicked = Date.now();
      const atClick = await pageBack(app, hidden.ended);
      t.diagnostic(`back ${atClick - clicked} ms after the tray click, ${atClick - hidden.at} ms after the sixth kill`);
      assert.ok(atClick - hidden.at < FIRST_PAUSE_MS, `back ${atClick - hidden.at} ms after the sixth kill`);
      assert.equal(await app.display.isMapped(win), true);
      await noticeGone(app, win, 'page-back-at-tray-click');

      // Ended once more within the minute: left again at once, told no more; a second start of the
      // program loads it at once.
      const once = killPage(app);
      await noticeShown(app, win, 'page-given-up-again');
      assert.deepEqual(webProcesses(app).filter((pid) => !once.ended.includes(pid)), [], 'not loaded again');
      assert.deepEqual(await app.startAgain(), { code: 0, signal: null });
      const atStart = await pageBack(app, once.ended);
      t.diagnostic(`back ${atStart - once.at} ms after the kill, at a second start`);
      assert.ok(atStart - once.at < FIRST_PAUSE_MS, `back ${atStart - once.at} ms after the kill`);
      await noticeGone(app, win, 'page-back-at-second-start');
      assert.equal(toldOfGivingUp().length, 1, 'told once');

      await rings(app, service, '再次恢复后的提醒');
      assert.equal(toldOfGivingUp().length, 1);
    });
});

describe('a page killed between the claim and the ring', () => {
  const ctx = signedIn();

  test('gives its claim back: the page loaded in its place rings it once', T, async (t) => {
    const { app, service } = ctx;
    const title = '杀进程前认领的提醒';
    const remind = remindIn(service, 2);
    const [id] = await addTodos(service, [{ title, remind }]);
    const key = `${id}@${remind}`;
    // The page holds the claim's answer back for 8 s before it rings.
    await app.driver.execute(() => {
      const claim = window.api.remindClaim;
      window.api.remindClaim = async (ids) => {
        const answer = await claim(ids);
        window.__answered = (window.__answered || []).concat(answer.fresh);
        await new Promise((r) => setTimeout(r, 8000));
        return answer;
      };
    });
    service.control.advanceClock(3 * 60_000);
    await app.driver.execute(() => { window.ModTodo.load(); });
    await waitFor(() => app.driver.execute((k) => (window.__answered || []).includes(k), key),
      { timeout: 60_000, what: 'the claim answered' });
    assert.ok(key in JSON.parse(app.readStore('settings.json')).reminded, 'claimed in the ledger');
    const k = killPage(app);
    const back = await pageBack(app, k.ended);
    t.diagnostic(`the page back ${back - k.at} ms after the kill`);
    const [rung] = await waitFor(() => (withBody(app, title).length ? withBody(app, title) : null),
      { timeout: 90_000, interval: 250, what: 'the reminder rung by the new page' });
    t.diagnostic(`rang ${rung.at - k.at} ms after the kill`);
    assert.deepEqual([rung.app, rung.summary], ['岚舟格桌面版', '待办提醒']);
    // A poll tick of the new page claims it again and rings nothing.
    const lists = () => service.control.requests({ path: '/api/memo/list' }).length;
    const polled = lists();
    await waitFor(() => lists() > polled || null, { timeout: 60_000, what: 'a poll tick' });
    await sleep(2000);
    assert.equal(withBody(app, title).length, 1, 'rung once');
    assert.ok(key in JSON.parse(app.readStore('settings.json')).reminded, 'claimed again');
  });
});
