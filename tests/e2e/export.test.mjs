// The widget's TXT export end to end: the export menu, the host's real save dialog answered as a
// user would (the file name typed, Enter, Escape), the file on disk and the toasts; the spreadsheet
// kind refused after the dialog, a read-only target, and an existing file that is replaced only
// once the user agrees.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { MAIN_TITLE, WIDGET_TITLE, sleep, startApp, waitFor } from './harness.mjs';
import { rememberedLogin, shot, startBuiltStandIn } from './session.mjs';

const T = { timeout: 240_000 };

describe('the TXT export', () => {
  let service, app, known, out;
  before(async () => {
    service = await startBuiltStandIn();
    service.control.reset();
    app = await startApp({ stores: rememberedLogin(service).stores });
    known = [await app.display.window(MAIN_TITLE)];
    const d = app.driver;
    assert.deepEqual(await d.evalAsync(() => window.api.showWidget()), { ok: true });
    known.push(await app.display.window(WIDGET_TITLE));
    await waitFor(async () => (await d.windowHandles()).length === 2, { what: 'two browsing contexts' });
    await d.switchToTitle(WIDGET_TITLE);
    await waitFor(() => d.execute(() => document.querySelectorAll('#w-list .w-item').length === 4), { what: 'the to-dos listed' });
    // The host's answers to the page's export calls, as the page gets them.
    await d.execute(() => {
      const call = window.api.exportMemos;
      window.__exportAnswers = [];
      window.api.exportMemos = (req) => call.call(window.api, req).then((r) => (window.__exportAnswers.push(r), r));
    });
    out = path.join(app.dirs.home, 'exports');
    fs.mkdirSync(out);
  }, T);
  after(async () => {
    await app?.stop();
    service?.close();
  }, T);

  // The app's visible windows other than its main window and widget: the dialogs it shows.
  const dialogs = () => app.otherWindows(known);
  async function focus(id) {
    await waitFor(async () => {
      await app.display.x('xdotool', ['windowactivate', String(id)]).catch(() => {});
      return Number((await app.display.x('xdotool', ['getactivewindow'])).trim()) === id;
    }, { what: `window ${id} to take the focus` });
  }
  const toast = () => app.driver.execute(() => {
    const t = document.getElementById('w-toast');
    return t.classList.contains('hidden') ? null : t.textContent;
  });
  const answers = () => app.driver.execute(() => window.__exportAnswers.length);
  // After a dismissed dialog: the host's cancelled answer first, then the toast gone.
  async function cancelled(before) {
    const last = await waitFor(async () => {
      const all = await app.driver.execute(() => window.__exportAnswers);
      return all.length > before ? all[all.length - 1] : null;
    }, { what: 'the answer to the dismissed dialog' });
    assert.deepEqual(last, { ok: false, canceled: true, path: '', count: 0, msg: '' });
    await waitFor(async () => (await toast()) === null, { what: 'the toast gone' });
  }

  // Chooses the menu item of `kind` and waits for the save dialog; gives its window id.
  async function startExport(kind) {
    const d = app.driver;
    await d.execute(() => document.getElementById('w-export').click());
    await d.execute((k) => document.querySelector(`#w-exp .w-mi[data-k="${k}"]`).click(), kind);
    await waitFor(async () => (await toast()) === '正在导出…', { what: 'the toast of the export under way' });
    const [id] = await waitFor(async () => {
      const ids = await dialogs();
      return ids.length === 1 ? ids : null;
    }, { what: 'the save dialog' });
    await sleep(500);
    // Over the always-on-top widget, whose window it was asked from.
    const stack = await app.display.stacking();
    assert.ok(stack.indexOf(id) > stack.indexOf(known[1]), `the dialog ${id} above the widget ${known[1]} in ${stack}`);
    return id;
  }
  // The widget is again on top of the app's windows and keeps its place above the others.
  async function widgetOnTop() {
    const stack = (await app.display.stacking()).filter((id) => known.includes(id));
    assert.deepEqual(stack, known);
    assert.match(await app.display.x('xprop', ['-id', String(known[1]), '_NET_WM_STATE']), /_NET_WM_STATE_ABOVE/);
  }
  // Types a full path into the dialog's name field and confirms it; with `folder`, the folder is
  // typed in front of the proposed name instead.
  async function choose(dialog, file, { folder = false } = {}) {
    await focus(dialog);
    await app.display.x('xdotool', ['key', folder ? 'Home' : 'ctrl+a']);
    await app.display.x('xdotool', ['type', '--delay', '15', folder ? file + '/' : file]);
    await sleep(200);
    await app.display.x('xdotool', ['key', 'Return']);
  }
  async function dismiss(dialog) {
    await focus(dialog);
    await app.display.x('xdotool', ['key', 'Escape']);
  }
  const noDialog = () => waitFor(async () => (await dialogs()).length === 0, { what: 'the dialogs closed' });

  test('the listed to-dos are written as UTF-8 text with CR LF, and the toast names the count and the path', T, async () => {
    const d = app.driver;
    // Only the to-dos in progress, in the order shown.
    await d.execute(() => document.querySelector('.w-tab[data-st="doing"]').click());
    const titles = await d.execute(() => [...document.querySelectorAll('#w-list .w-item .w-t')].map((e) => e.textContent));
    assert.equal(titles.length, 3);
    const dialog = await startExport('txt');
    await shot(app, 'export-dialog');
    // The proposed name, kept: 待办- and today's date.
    const now = new Date();
    const stamp = `${now.getFullYear()}${String(now.getMonth() + 1).padStart(2, '0')}${String(now.getDate()).padStart(2, '0')}`;
    const file = path.join(out, `待办-${stamp}.txt`);
    await choose(dialog, out, { folder: true });
    await waitFor(async () => (await toast())?.startsWith('已导出'), { what: 'the done toast' });
    assert.equal(await toast(), `已导出 3 条（TXT）\n${file}`);
    const bytes = fs.readFileSync(file);
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    const text = bytes.subarray(3).toString('utf8');
    assert.ok(text.endsWith('\r\n'));
    const lines = text.slice(0, -2).split('\r\n');
    assert.equal(lines.length, 3);
    lines.forEach((line, i) => assert.ok(line.startsWith(titles[i]), `${line} / ${titles[i]}`));
    assert.ok(!/[^\r]\n/.test(text), 'no bare line feed');
    await d.execute(() => document.querySelector('.w-tab[data-st="all"]').click());
    await widgetOnTop();
  });

  test('a dismissed dialog hides the toast and writes nothing', T, async () => {
    await noDialog();
    const before = await answers();
    const dialog = await startExport('txt');
    await dismiss(dialog);
    await cancelled(before);
    await noDialog();
    await widgetOnTop();
    assert.equal(fs.readdirSync(out).length, 1);
  });

  test('the spreadsheet kind shows the dialog and is then refused without a file', T, async () => {
    await noDialog();
    const dialog = await startExport('xlsx');
    await choose(dialog, path.join(out, 'sheet.xlsx'));
    await waitFor(async () => (await toast())?.startsWith('导出失败'), { what: 'the refusal' });
    assert.equal(await toast(), '导出失败：xlsx 暂未支持，请选 TXT（纯文本）导出');
    assert.equal(fs.existsSync(path.join(out, 'sheet.xlsx')), false);
  });

  test('a read-only target answers the system\'s error text', T, async () => {
    await noDialog();
    const ro = path.join(out, 'locked');
    fs.mkdirSync(ro);
    fs.chmodSync(ro, 0o555);
    // The superuser writes into any folder that only its modes close: then the folder is made
    // immutable as well, which holds for every user.
    const root = process.getuid() === 0;
    if (root) execFileSync('chattr', ['+i', ro]);
    try {
      const dialog = await startExport('txt');
      await choose(dialog, path.join(ro, 'todos.txt'));
      await waitFor(async () => (await toast())?.startsWith('导出失败'), { what: 'the failure' });
      assert.equal(await toast(), root ? '导出失败：不允许的操作 (os error 1)' : '导出失败：权限不够 (os error 13)');
      assert.deepEqual(fs.readdirSync(ro), []);
    } finally {
      if (root) execFileSync('chattr', ['-i', ro]);
      fs.chmodSync(ro, 0o755);
    }
  });

  test('an existing file is replaced only after the user agrees', T, async () => {
    await noDialog();
    const file = path.join(out, 'old.txt');
    const old = 'an older and much longer file than the export will write\n'.repeat(20);
    fs.writeFileSync(file, old);

    // Declined: back in the dialog, which is then dismissed; the file is as it was.
    const before = await answers();
    let dialog = await startExport('txt');
    await choose(dialog, file);
    const [confirm] = await waitFor(async () => {
      const ids = (await dialogs()).filter((id) => id !== dialog);
      return ids.length === 1 ? ids : null;
    }, { what: 'the question whether to replace the file' });
    await sleep(300);
    await app.screenshot('export-replace.png');
    await dismiss(confirm);
    await waitFor(async () => (await dialogs()).length === 1, { what: 'the question gone' });
    await dismiss(dialog);
    await cancelled(before);
    await noDialog();
    assert.equal(fs.readFileSync(file, 'utf8'), old);

    // Agreed: the whole file is replaced.
    dialog = await startExport('txt');
    await choose(dialog, file);
    const [again] = await waitFor(async () => {
      const ids = (await dialogs()).filter((id) => id !== dialog);
      return ids.length === 1 ? ids : null;
    }, { what: 'the question again' });
    await sleep(300);
    await focus(again);
    await app.display.x('xdotool', ['key', 'alt+r']);
    await waitFor(async () => (await toast())?.startsWith('已导出'), { what: 'the done toast' });
    assert.equal(await toast(), `已导出 4 条（TXT）\n${file}`);
    const text = fs.readFileSync(file).subarray(3).toString('utf8');
    assert.equal(text.split('\r\n').length, 5);
    assert.ok(!text.includes('older'));
  });

  test('the dialog opens in the user\'s documents folder, or at home where there is none', T, async () => {
    const now = new Date();
    const stamp = `${now.getFullYear()}${String(now.getMonth() + 1).padStart(2, '0')}${String(now.getDate()).padStart(2, '0')}`;
    const name = `待办-${stamp}.txt`;
    const docs = path.join(app.dirs.home, '文档');
    fs.mkdirSync(docs, { recursive: true });
    const table = path.join(app.dirs.config, 'user-dirs.dirs');
    // The proposed name kept and Enter pressed: the file lands where the dialog opened. (The table is
    // read again for each dialog, but an entry once read and then removed keeps its last value.)
    const cases = [
      { what: 'no table of user folders', folder: app.dirs.home, setUp: () => assert.ok(!fs.existsSync(table)) },
      { what: 'documents', folder: docs,
        setUp: () => fs.writeFileSync(table, 'XDG_DESKTOP_DIR="$HOME/桌面"\nXDG_DOCUMENTS_DIR="$HOME/文档"\n') },
      { what: 'a named documents folder that is missing', folder: app.dirs.home,
        setUp: () => fs.writeFileSync(table, 'XDG_DOCUMENTS_DIR="$HOME/不存在"\n') },
    ];
    for (const c of cases) {
      await noDialog();
      c.setUp();
      const before = await answers();
      const dialog = await startExport('txt');
      if (c.what === 'documents') await shot(app, 'export-dialog-documents');
      await focus(dialog);
      await app.display.x('xdotool', ['key', 'Return']);
      const last = await waitFor(async () => {
        const all = await app.driver.execute(() => window.__exportAnswers);
        return all.length > before ? all[all.length - 1] : null;
      }, { what: `the export answer (${c.what})` });
      assert.equal(last.path, path.join(c.folder, name), c.what);
      assert.ok(fs.existsSync(path.join(c.folder, name)), c.what);
      fs.rmSync(path.join(c.folder, name));
    }
  });
});
