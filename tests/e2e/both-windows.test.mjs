// Both windows at once against the stand-in service: a to-do marked done and one deleted in the widget
// show so in the main window's list, and a reminder that falls due while both windows are open and
// polling rings in exactly one of them: one notification, one alert sound, and either the main
// window's prompt or the widget's toast, never both. A to-do added in the widget shows in the main
// window as soon as that is focused or shown again, and its text is drawn in the same font in both.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { MAIN_TITLE, WIDGET_TITLE, sleep, startApp, waitFor } from './harness.mjs';
import { rememberedLogin, shot, startBuiltStandIn } from './session.mjs';
import { TrayHost, openWidget } from './tray-host.mjs';

const POLL_MS = 30_000;

let service;
before(async () => {
  service = await startBuiltStandIn();
});
after(() => service?.close());

const until = (what, fn, timeout) => waitFor(fn, { what, timeout });

test('changes in the widget reach the main window, and a due reminder rings in exactly one window', { timeout: 300_000 }, async () => {
  service.control.reset();
  const app = await startApp({ stores: rememberedLogin(service).stores, notifications: true, sound: true });
  const tray = await TrayHost.start(app.display);
  try {
    const { main, widget } = await openWidget(app, tray);
    const d = app.driver;
    await until('the main page signed in', () => d.execute(() => !document.getElementById('app').classList.contains('hidden')));

    await d.switchWindow(widget);
    await d.waitForLoad({ url: /^tq:\/\/app\/renderer\/widget\.html/ });
    const rows = () => d.execute(() => [...document.querySelectorAll('#w-list .w-item')].map((r) => r.getAttribute('data-id')));
    await until('the demo to-dos in the widget', async () => (await rows()).length === 4);
    // The prompts a user would answer: a deletion is confirmed.
    await d.execute(() => {
      window.confirm = () => true;
      window.__toasts = [];
      const el = document.getElementById('w-toast');
      new MutationObserver(() => {
        if (el.textContent) window.__toasts.push(el.textContent);
      }).observe(el, { childList: true, characterData: true, subtree: true });
    });
    // To-do 2 marked done, to-do 3 deleted, in the widget; the service has them so.
    await d.execute(() => document.querySelector('#w-list .w-item[data-id="2"] [data-act="check"]').click());
    await until('to-do 2 done at the service', () => service.state.memos.find((m) => m.id === 2)?.status === 'done');
    await d.execute(() => document.querySelector('#w-list .w-item[data-id="3"] [data-act="del"]').click());
    await until('to-do 3 deleted at the service', () => !service.state.memos.some((m) => m.id === 3));

    // The main window's list shows both at its next load.
    await d.switchWindow(main);
    await d.execute(() => window.ModTodo.load());
    const mainRows = () => d.execute(() => [...document.querySelectorAll('#todo-list .todo-item')]
      .map((r) => [r.getAttribute('data-id'), r.classList.contains('done')]));
    await until('the main list without to-do 3 and with to-do 2 done', async () => {
      const got = new Map(await mainRows());
      return !got.has('3') && got.get('2') === true && got.get('1') === false;
    });
    await d.execute(() => {
      window.__modal = false;
      new MutationObserver(() => {
        if (document.getElementById('rm-overlay')) window.__modal = true;
      }).observe(document.body, { childList: true });
    });

    // The demo's first to-do falls due; both pages poll every 30 s and whichever claims it first rings.
    const rec = await app.sound.record();
    service.control.advanceClock(10 * 60_000);
    const got = await app.notifications.waitForCount(1, { timeout: POLL_MS + 15_000 });
    assert.deepEqual(got.map((n) => [n.summary, n.body]), [['待办提醒', service.state.memos.find((m) => m.id === 1).title]]);
    // Long enough for both pages to have polled again with the to-do still due.
    await sleep(POLL_MS + 5000);
    assert.equal(app.notifications.received().length, 1, 'one notification in all');
    const modal = await d.execute(() => window.__modal);
    await d.switchWindow(widget);
    const toasts = await d.execute(() => window.__toasts.filter((t) => t.includes('条待办已到点')));
    assert.ok(modal !== toasts.length > 0, `rang in exactly one window: main prompt ${modal}, widget toasts ${JSON.stringify(toasts)}`);
    assert.ok(toasts.length <= 1, `one toast at most: ${JSON.stringify(toasts)}`);
    const r = await rec.stop();
    assert.equal(r.starts, 1, `one alert sound: ${r.starts} starts`);
    assert.ok(r.soundMs >= 200, `sound for ${r.soundMs} ms`);
  } finally {
    tray.stop();
    await app.stop();
  }
});

test('a to-do added in the widget shows in the main window once it is focused or shown, in the same font', { timeout: 240_000 }, async () => {
  service.control.reset();
  const app = await startApp({ stores: rememberedLogin(service).stores });
  const tray = await TrayHost.start(app.display);
  try {
    const { main, widget } = await openWidget(app, tray);
    const d = app.driver;
    const mainWin = await app.display.window(MAIN_TITLE);
    const widgetWin = await app.display.window(WIDGET_TITLE);
    await app.display.x('xdotool', ['windowmove', String(widgetWin), '900', '40']);
    const mainTitles = () => d.execute(() => [...document.querySelectorAll('#todo-list .todo-item .t')].map((e) => e.textContent));
    await until('the main list', async () => (await mainTitles()).length === 4);
    // The main page's poll is held off, so only the window's return can bring a change made elsewhere.
    await d.execute(() => {
      window.setInterval = () => 0;
      return window.ModTodo.load();
    });
    await d.switchWindow(widget);
    await until('the widget list', () => d.execute(() => document.querySelectorAll('#w-list .w-item').length === 4));

    // [the title added in the widget, how the main window comes back]. Each return is one load of the
    // list: a window shown takes the focus too, and the engine tells a window's focus twice as it
    // becomes active.
    const cases = [
      ['Call dentist', () => app.display.activate(mainWin)],
      ['整理发票', async () => {
        await app.display.requestClose(mainWin);
        await until('the main window hidden', async () => !(await app.display.isMapped(mainWin)));
        return tray.click(1);
      }],
    ];
    // The main page's list loads, counted.
    await d.switchWindow(main);
    await d.execute(() => {
      const list = window.MemoAPI.list;
      window.MemoAPI.list = function (...args) {
        window.__loads++;
        return list.apply(this, args);
      };
    });
    for (const [title, comeBack] of cases) {
      await app.display.activate(widgetWin);
      await d.switchWindow(widget);
      await d.execute((t) => {
        document.getElementById('w-input').value = t;
        document.getElementById('w-add-btn').click();
      }, title);
      await until(`${title} at the service and in the widget`, () => d.execute((t) =>
        [...document.querySelectorAll('#w-list .w-t')].some((e) => e.textContent === t), title));
      await d.switchWindow(main);
      assert.ok(!(await mainTitles()).includes(title), `${title} not yet in the main list`);
      await d.execute(() => {
        window.__loads = 0;
      });
      await comeBack();
      await until(`${title} in the main list`, async () => (await mainTitles()).includes(title));
      await sleep(1500);
      assert.equal(await d.execute(() => window.__loads), 1, `list loads when the main window came back`);
    }

    // "Call dentist" in both windows: the same font stack, and the same font drawing it, which is the
    // stack's first family: none that this desktop lacks is asked for before it.
    const probe = () => d.execute(() => {
      const width = (family) => {
        const s = document.createElement('span');
        s.textContent = 'Call dentist 2026';
        s.style.cssText = 'position:absolute;left:0;top:0;font-size:40px;white-space:nowrap;visibility:hidden;' +
          (family ? 'font-family:' + family : '');
        document.body.appendChild(s);
        const w = s.getBoundingClientRect().width;
        s.remove();
        return w;
      };
      const family = getComputedStyle(document.body).fontFamily;
      return { family, page: width(''), first: width(family.split(',')[0]), cjk: width('"Noto Sans CJK SC"'), latin: width('"DejaVu Sans"') };
    });
    const inMain = await probe();
    await d.switchWindow(widget);
    const inWidget = await probe();
    assert.equal(inWidget.family, inMain.family);
    assert.notEqual(inMain.cjk, inMain.latin, 'the probe tells the two fonts apart');
    assert.deepEqual([inMain.page, inWidget.page], [inMain.cjk, inMain.cjk], 'the Chinese UI font draws the Latin text in both');
    assert.equal(inMain.first, inMain.page, `the first family of ${inMain.family} draws the text`);
    await shot(app, 'both-windows-call-dentist');
  } finally {
    tray.stop();
    await app.stop();
  }
});
