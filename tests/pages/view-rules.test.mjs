// Rules of the main page's views that cut across modules, one row each: what the login view keeps,
// what MemoAPI publishes and how the modules hold it, which chips and dividers are drawn, the order
// of a law's requests, a stored file's row, the sound scripts' order and the download target.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openView, deferred } from './views.mjs';
import { BASE, ok, openMainPage } from './main-page.mjs';
import { pageFile } from './index-dom.mjs';
import { todoPage } from './todo-page.mjs';

const webroot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../webroot');

// The main page's style sheet in a page loaded by one of the loaders.
function withStyle(page) {
  const st = page.document.createElement('style');
  st.textContent = pageFile('renderer/style.css');
  page.document.head.appendChild(st);
  return (el) => page.window.getComputedStyle(el);
}

// The value of `prop` that the style sheets give `el`: the declaration of the most specific matching
// selector, the later one on a tie (the engine's computed value leaves out shorthands with variables).
function cascaded(page, el, prop) {
  const specificity = (sel) => {
    const ids = (sel.match(/#[\w-]+/g) || []).length;
    const classes = (sel.match(/\.[\w-]+|\[[^\]]+\]|:(?!:)[\w-]+/g) || []).length;
    const tags = (sel.replace(/#[\w-]+|\.[\w-]+|\[[^\]]+\]|::?[\w-]+(\([^)]*\))?/g, ' ').match(/[a-z][\w-]*/gi) || []).length;
    return ids * 10000 + classes * 100 + tags;
  };
  let best = null;
  let order = 0;
  for (const sheet of page.document.styleSheets) {
    for (const rule of sheet.cssRules) {
      order++;
      const value = rule.style && rule.style.getPropertyValue(prop);
      if (!value || !rule.selectorText) continue;
      for (const sel of rule.selectorText.split(',').map((x) => x.trim())) {
        if (!el.matches(sel)) continue;
        const rank = [specificity(sel), order];
        if (!best || rank[0] > best.rank[0] || (rank[0] === best.rank[0] && rank[1] > best.rank[1])) best = { rank, value };
      }
    }
  }
  return best ? best.value : '';
}

// A recorder that stands in for window.MemoAPI once the modules have run: nothing may reach it.
function strayRecorder(stray) {
  return new Proxy({}, {
    get: (_, name) => (...args) => {
      stray.push(String(name));
      return Promise.resolve({});
    },
  });
}

const MEMO_API_MEMBERS = [
  'me', 'login', 'scanCreate', 'scanStatus', 'list', 'add', 'update', 'del', 'delAttach', 'noteList', 'noteDetail',
  'noteAdd', 'noteUpdate', 'noteDel', 'notePublic', 'noteFavToggle', 'noteFavList', 'noteFavCheck', 'caseTypeList',
  'lawList', 'caseList', 'lawDetail', 'lawCases', 'caseDetail', 'lawAdd', 'caseAdd', 'caseUpdate', 'lawDel', 'favList',
  'favToggle', 'favCheck', 'feedbackList', 'feedbackNew', 'feedbackDetail', 'feedbackReply', 'aiChat', 'aiNeed',
  'aiUsage', 'checkUpdate',
  'getToken', 'getSavedUser', 'setAuth', 'clear', 'upload', 'aiUpload', 'download', 'saveAndOpen', 'feedbackAttachUrl',
  'aiAttachmentUrl', 'showNotification', 'setAutoLaunch',
];

const ROWS = [
  ['the login error line keeps its text through a login and a logout until the next login starts', async () => {
    let status = { status: 'waiting' };
    const page = await openMainPage({
      service: (req) => {
        if (req.path === '/api/wx/login_pc') return ok({ ok: false, msg: '动态码错误' });
        if (req.path === '/api/wx/scan_login/create') return ok({ ok: true, sid: 's1' });
        if (req.path.startsWith('/api/wx/scan_login/status')) return ok(status);
        if (req.path === '/api/memo/list') return ok({ ok: true, list: [] });
        return ok({ ok: true });
      },
    });
    page.fill({ 'login-user': 'demo', 'login-code': '000000' });
    page.click('login-btn');
    await page.settle();
    assert.equal(page.text('login-err'), '动态码错误');
    page.click('scan-login-btn');
    await page.settle();
    status = { status: 'confirmed', token: 'tk', user: { username: 'demo' } };
    await page.tick();
    assert.ok(page.visible('app'), 'signed in by the scan');
    page.document.querySelector('.nav-item[data-tab="me"]').click();
    await page.settle();
    page.click('me-logout');
    await page.settle();
    assert.ok(page.visible('view-login'));
    assert.equal(page.text('login-err'), '动态码错误', 'the logout keeps the line');
    page.fill({ 'login-user': '', 'login-code': '' });
    page.click('login-btn');
    assert.equal(page.text('login-err'), '请输入用户名', 'the next login replaces it');
  }],

  ['MemoAPI publishes exactly its 51 members', async () => {
    const page = await openView([], { service: () => ok({}) });
    assert.deepEqual(Object.keys(page.window.MemoAPI).sort(), [...MEMO_API_MEMBERS].sort());
    assert.equal(MEMO_API_MEMBERS.length, 51);
  }],

  ['each module keeps the MemoAPI it found when its script ran', async () => {
    const views = [
      ['renderer/note.js', (w) => w.ModNote.load(), 'noteList'],
      ['renderer/square.js', (w) => w.ModSquare.load(), 'notePublic'],
      ['renderer/fav.js', (w) => w.ModFav.load(), 'favList'],
      ['renderer/todo.js', (w) => w.ModTodo.load(), 'list'],
    ];
    for (const [file, load, member] of views) {
      // The to-do view's loader (its poll's interval driven by the test).
      const page = file === 'renderer/todo.js' ? await todoPage([]) : await openView([file]);
      const stray = [];
      page.window.MemoAPI = strayRecorder(stray);
      await load(page.window);
      await page.settle();
      assert.deepEqual(stray, [], file);
      assert.equal(page.callsOf(member).length, 1, file);
    }
    // The frame: its logout clears the login through the MemoAPI of its start.
    const page = await openMainPage({
      auth: { token: 't', user: { username: 'demo' } },
      service: () => ok({ ok: true, list: [] }),
    });
    const stray = [];
    page.window.MemoAPI = strayRecorder(stray);
    page.document.querySelector('.nav-item[data-tab="me"]').click();
    await page.settle();
    page.click('me-logout');
    await page.settle();
    assert.deepEqual(stray, []);
    assert.deepEqual(page.stored, {}, 'auth.json emptied by the frame\'s own MemoAPI');
  }],

  ['the note\'s time chip and the favourite\'s category and time chips are drawn also when empty', async () => {
    const notes = await openView(['renderer/note.js'], {
      answers: { noteList: () => ({ list: [{ id: 1, 标题: 't', 内容: 'c' }] }) },
    });
    const noteStyle = withStyle(notes);
    await notes.window.ModNote.load();
    await notes.settle();
    const noteChips = [...notes.document.querySelectorAll('#note-list .meta')];
    assert.equal(noteChips.length, 1);
    assert.equal(noteChips[0].textContent, '');
    assert.notEqual(noteStyle(noteChips[0]).display, 'none');

    const favs = await openView(['renderer/fav.js'], {
      answers: { favList: () => ({ list: [{ id: 2, title: 'x', cat: '', source: '', createdAt: '' }] }) },
    });
    const favStyle = withStyle(favs);
    await favs.window.ModFav.load();
    await favs.settle();
    const favChips = [...favs.document.querySelectorAll('#fav-list .meta')];
    assert.equal(favChips.length, 2, 'category and time');
    for (const chip of favChips) {
      assert.equal(chip.textContent, '');
      assert.notEqual(favStyle(chip).display, 'none');
    }
  }],

  ['the square\'s "收藏" and the detail\'s button toggle without asking whether the note is a favourite', async () => {
    const entry = { id: 4, title: 'n', summary: 's', author: 'a', updatedAt: '2024-05-06' };
    const page = await openView(['renderer/square.js'], {
      answers: {
        notePublic: () => ({ list: [entry] }),
        noteDetail: () => ({ ok: true, item: { 标题: 'n', 用户名: 'a', 更新时间: '2024-05-06', 内容: 'c' } }),
        noteFavCheck: () => ({ faved: false }),
        noteFavToggle: () => ({ ok: true, faved: false }),
      },
    });
    await page.window.ModSquare.load();
    await page.settle();
    page.$('sq-list').querySelector('.sq-fav').click();
    await page.settle();
    assert.deepEqual(page.callsOf('noteFavCheck'), [], 'the link sends no check');
    assert.deepEqual(page.callsOf('noteFavToggle'), [['4']]);
    page.$('sq-list').querySelector('.item').click();
    await page.settle();
    assert.equal(page.text('sq-fav2'), '收藏');
    page.$('sq-fav2').click();
    await page.settle();
    assert.equal(page.callsOf('noteFavCheck').length, 1, 'only the opening checked');
    assert.deepEqual(page.callsOf('noteFavToggle'), [['4'], ['4']]);
  }],

  ['a law\'s detail asks for the detail, then the favourite state, then the citing cases', async () => {
    const gates = { lawDetail: deferred(), favCheck: deferred(), lawCases: deferred() };
    const page = await openView(['renderer/law.js'], {
      answers: {
        lawList: () => ({ list: [{ id: 5, 标题: 'L' }] }),
        lawDetail: () => gates.lawDetail.promise,
        favCheck: () => gates.favCheck.promise,
        lawCases: () => gates.lawCases.promise,
      },
    });
    await page.window.ModLaw.load();
    await page.settle();
    const asked = () => page.calls.map((c) => c.name).filter((n) => n in gates);
    page.$('law-list').querySelector('.item').click();
    await page.settle();
    assert.deepEqual(asked(), ['lawDetail']);
    gates.lawDetail.resolve({ ok: true, item: { 标题: 'L', 正文: 'x' } });
    await page.settle();
    assert.deepEqual(asked(), ['lawDetail', 'favCheck']);
    gates.favCheck.resolve({ faved: true });
    await page.settle();
    assert.deepEqual(asked(), ['lawDetail', 'favCheck', 'lawCases']);
    gates.lawCases.resolve({ ok: true, cases: [] });
    await page.settle();
    assert.equal(page.text('ld-fav'), '取消收藏');

    const failed = await openView(['renderer/law.js'], {
      answers: {
        lawList: () => ({ list: [{ id: 5, 标题: 'L' }] }),
        lawDetail: () => { throw new Error('不存在'); },
      },
    });
    await failed.window.ModLaw.load();
    await failed.settle();
    failed.$('law-list').querySelector('.item').click();
    await failed.settle();
    assert.equal(failed.text('ld-body'), '加载失败：不存在');
    assert.deepEqual([failed.callsOf('favCheck').length, failed.callsOf('lawCases').length], [0, 0]);
  }],

  ['a stored file shows its icon, a blank and its name, then the name again as the link', async () => {
    const page = await todoPage([{ id: 1, title: 'a', content: '', status: 'todo', remind: '',
      attachments: [{ id: 9, type: 'file', name: '纪要.pdf', url: '/a/9' }] }]);
    await page.load();
    page.openEditor(1);
    await page.settle();
    const row = page.$('te-attach').querySelector('.att-row');
    assert.deepEqual([...row.childNodes].map((n) => [n.className || '#text', n.textContent]), [
      ['att-ic', '📎'], ['#text', ' '], ['att-name', '纪要.pdf'], ['nm', '纪要.pdf'], ['x', '✕'],
    ]);
  }],

  ['every update row but the last keeps the settings rows\' divider', async () => {
    const page = await openMainPage({
      auth: { token: 't', user: { username: 'demo' } },
      service: () => ok({ ok: true, list: [] }),
      commands: { app_version: () => '1.0.0' },
    });
    withStyle(page);
    page.document.querySelector('.nav-item[data-tab="me"]').click();
    await page.settle();
    const rows = [...page.document.querySelectorAll('#me-box .set-box .upd-row')];
    assert.equal(rows.length, 3);
    assert.deepEqual(rows.map((r) => /solid/.test(cascaded(page, r, 'border-bottom'))), [true, true, false]);
  }],

  ['both pages load the page helpers, the bridge and MemoAPI first, and the tone table immediately before sound.js', async () => {
    for (const file of ['renderer/index.html', 'renderer/widget.html']) {
      const html = fs.readFileSync(path.join(webroot, file), 'utf8');
      const scripts = [...html.matchAll(/<script src="([^"]+)"/g)].map((m) => m[1]);
      assert.deepEqual(scripts.slice(0, 3), ['state.js', 'shell-bridge.js', 'api.js'], file);
      const at = scripts.indexOf('sound.js');
      assert.ok(at > 0, file);
      assert.equal(scripts[at - 1], '../lib/sound-tones.js', file);
    }
  }],

  ['the download button takes an address beginning with "http" as it is, else puts the service before it', async () => {
    const cases = [
      ['https://cdn.example/x', 'https://cdn.example/x'],
      ['httpfoo:evil', 'httpfoo:evil'],
      ['/dl/1.0.1', BASE + '/dl/1.0.1'],
      ['HTTP://x', BASE + 'HTTP://x'],
      ['', BASE],
    ];
    for (const [url, target] of cases) {
      const opened = [];
      const page = await openMainPage({
        auth: { token: 't', user: { username: 'demo' } },
        commands: {
          app_version: () => '1.0.0',
          open_url: (args) => {
            opened.push(args.url);
            return /^https?:/.test(args.url) ? { ok: true } : { ok: false, msg: '只能打开 http/https 地址' };
          },
        },
        service: (req) => (req.path === '/api/desktop/latest'
          ? ok({ tq: { version: '1.0.1', download_url: url, notes: '' } })
          : ok({ ok: true, list: [] })),
      });
      page.document.querySelector('.nav-item[data-tab="me"]').click();
      await page.settle();
      page.click('me-check-update');
      await page.settle();
      page.click('me-goto-download');
      await page.settle();
      assert.deepEqual(opened, [target], url);
      const refused = !/^https?:/.test(target);
      assert.equal(page.$('me-download-url')?.value, refused ? target : undefined, url);
    }
  }],
];

for (const [name, run] of ROWS) test(name, run);
