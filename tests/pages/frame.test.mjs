// The main page's frame in jsdom: the eight tabs, the Me page and the logout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openMainPage, ok } from './main-page.mjs';

const TABS = [
  ['todo', 'ModTodo'],
  ['note', 'ModNote'],
  ['law', 'ModLaw'],
  ['ai', 'ModAI'],
  ['fav', 'ModFav'],
  ['square', 'ModSquare'],
  ['feedback', 'ModFeedback'],
  ['me', null],
];

function fakeModules(log) {
  const mods = {};
  for (const [, name] of TABS) {
    if (!name) continue;
    mods[name] = {
      load: () => {
        log.push('load ' + name);
        return Promise.resolve();
      },
      reset: () => log.push('reset ' + name),
    };
  }
  return mods;
}

async function loggedIn({ username = 'demo', modules, commands } = {}) {
  return openMainPage({
    auth: { token: 't', user: { username } },
    modules,
    commands,
    service: (req) => {
      if (req.path === '/api/memo/list') return ok({ ok: true, list: [] });
      if (req.path === '/api/wx/me') return ok({ ok: true, user: { username: req.token === 't2' ? 'other' : username } });
      if (req.path === '/api/wx/login_pc') return ok({ ok: true, token: 't2', user: { username: 'other' } });
      return ok({});
    },
  });
}

test('each entry shows its own view, marks itself and loads its module on every click', async () => {
  const log = [];
  const page = await loggedIn({ modules: fakeModules(log) });
  assert.deepEqual(log, ['load ModTodo'], 'the start opens the to-do tab');
  for (const [tab, mod] of TABS) {
    log.length = 0;
    page.document.querySelector(`.nav-item[data-tab="${tab}"]`).click();
    page.document.querySelector(`.nav-item[data-tab="${tab}"]`).click();
    assert.deepEqual(page.activeTab(), [tab]);
    assert.deepEqual(page.shownViews(), ['view-' + tab]);
    assert.equal(page.window.State.currentTab, tab);
    if (mod) assert.deepEqual(log, ['load ' + mod, 'load ' + mod]);
    else assert.match(page.text('me-box'), /账号信息/);
  }
});

test('the eight entries and their views are in the sidebar order with their texts', async () => {
  const page = await loggedIn();
  const entries = [...page.document.querySelectorAll('#nav .nav-item')].map((e) => [e.getAttribute('data-tab'), e.textContent]);
  assert.deepEqual(entries, [
    ['todo', '📋 待办'], ['note', '📝 笔记'], ['law', '⚖️ 法规'], ['ai', '💬 AI对话'],
    ['fav', '⭐ 收藏'], ['square', '📢 广场'], ['feedback', '📬 反馈'], ['me', '👤 我的'],
  ]);
  const titles = TABS.map(([tab]) => page.document.querySelector(`#view-${tab} > .bar > .bar-title`).textContent);
  assert.deepEqual(titles, ['待办', '学习笔记', '法规案例', 'AI 对话', '我的收藏', '笔记广场', '反馈工单', '我的']);
});

test('a tab whose module is missing still shows its view and loads nothing', async () => {
  const page = await loggedIn(); // no module globals at all
  page.document.querySelector('.nav-item[data-tab="law"]').click();
  assert.deepEqual(page.shownViews(), ['view-law']);
  assert.deepEqual(page.activeTab(), ['law']);
  assert.deepEqual(page.errors, []);
});

test('the Me page and the footer show the user name as text', async () => {
  const cases = [
    { name: '<b>a&b</b>', line: '用户名：<b>a&b</b>' },
    { name: '', line: '用户名：' },
  ];
  for (const c of cases) {
    const page = await loggedIn({ username: c.name });
    page.document.querySelector('.nav-item[data-tab="me"]').click();
    assert.equal(page.document.querySelector('#me-box .detail-meta').textContent, c.line);
    assert.equal(page.document.querySelector('#me-box b'), null);
    assert.equal(page.text('side-user'), c.name);
    const logout = page.$('me-logout');
    assert.equal(logout.textContent, '退出登录');
    assert.equal(logout.className, 'btn danger');
  }
});

test('logout returns to the login view, erases the login and leaves nothing of the user on the page', async () => {
  const log = [];
  const page = await loggedIn({ modules: fakeModules(log) });
  page.fill({ 'login-user': 'demo', 'login-pwd': 'pw', 'login-code': '123456', 'login-remember': false, 'login-autolaunch': true });
  page.document.querySelector('.nav-item[data-tab="me"]').click();
  log.length = 0;
  page.click('me-logout');
  await page.settle();
  assert.ok(page.visible('view-login'));
  assert.equal(page.visible('app'), false);
  assert.equal(page.commandsNamed('auth_clear').length, 1);
  assert.deepEqual(page.stored, {});
  assert.equal(page.window.MemoAPI.getToken(), '');
  assert.equal(page.text('side-user'), '');
  assert.equal(page.$('me-box').innerHTML, '');
  for (const [, mod] of TABS) if (mod) assert.ok(log.includes('reset ' + mod), mod + ' reset');
  // The form is as the page loaded it: nothing typed for the ended login, the boxes at their start.
  const form = ['login-user', 'login-pwd', 'login-code', 'login-remember', 'login-autolaunch']
    .map((id) => (page.$(id).type === 'checkbox' ? page.$(id).checked : page.$(id).value));
  assert.deepEqual(form, ['', '', '', true, false]);

  page.fill({ 'login-user': 'other', 'login-code': '654321' });
  page.click('login-btn');
  await page.settle();
  assert.deepEqual(page.activeTab(), ['todo'], 'a new login opens the to-do tab');
  assert.deepEqual(page.shownViews(), ['view-todo']);
  assert.equal(page.text('side-user'), 'other');
});

test('an expired login met by a list load, a poll tick or the other window shows the login view saying so; a hidden window also notifies, once', async () => {
  const EXPIRED = { status: 401, data: { ok: false, msg: '服务自己的话' } };
  const cases = [
    { name: 'list load', meet: (page) => page.window.ModTodo.load() },
    { name: 'poll tick', meet: (page) => page.tick() },
    // The widget's 401 empties the login of every window; the next tick of this one finds none.
    { name: 'cleared in the widget', meet: async (page) => {
      await page.window.__TQ_HOST__.invoke('auth_clear');
      await page.tick();
    } },
  ];
  for (const c of cases) {
    for (const hidden of [false, true]) {
      const what = `${c.name}${hidden ? ', window hidden' : ''}`;
      let answer = ok({ ok: true, list: [] });
      const page = await openMainPage({
        auth: { token: 't', user: { username: 'demo' } },
        scripts: ['lib/reminder-pass.js', 'renderer/todo.js'],
        commands: { show_notification: () => ({ ok: true }) },
        service: (req) => (req.path === '/api/memo/list' ? answer : ok({ ok: true, user: { username: 'demo' } })),
      });
      assert.ok(page.visible('app') && page.intervals.size === 1, what);
      Object.defineProperty(page.document, 'hidden', { configurable: true, get: () => hidden });
      answer = EXPIRED;
      await c.meet(page);
      await page.settle();
      assert.ok(page.visible('view-login') && !page.visible('app'), what);
      assert.equal(page.text('login-err'), '登录已过期，请重新登录', what);
      assert.deepEqual(page.stored, {}, what);
      const notified = () => page.commandsNamed('show_notification').map((n) => n.args.req);
      assert.deepEqual(notified(), hidden ? [{ title: '登录已过期', body: '待办提醒已暂停，重新登录后恢复' }] : [], what);
      // The poll has stopped, and a view meeting the expiry again says nothing more.
      const requests = page.requests.length;
      await page.tick();
      page.window.ModTodo.load();
      page.document.dispatchEvent(new page.window.Event('tq-login-expired'));
      await page.settle();
      assert.equal(page.requests.length, requests, what);
      assert.equal(notified().length, hidden ? 1 : 0, what);
    }
  }
});

test('a logout says nothing of an expired login, also when a view finds the login gone while the logout runs', async () => {
  let release;
  const page = await loggedIn({
    commands: { show_notification: () => ({ ok: true }), auth_clear: () => new Promise((r) => (release = r)).then(() => ({})) },
  });
  page.document.querySelector('.nav-item[data-tab="me"]').click();
  page.click('me-logout');
  await page.settle();
  page.document.dispatchEvent(new page.window.Event('tq-login-expired'));
  await page.settle();
  release();
  await page.settle();
  assert.ok(page.visible('view-login'));
  assert.equal(page.text('login-err'), '');
  assert.deepEqual(page.commandsNamed('show_notification'), []);
});

test('a logout that could not be stored says so on the Me page and stays signed in', async () => {
  const log = [];
  let answer = () => Promise.reject('Read-only file system (os error 30)');
  const page = await loggedIn({ modules: fakeModules(log), commands: { auth_clear: () => answer() } });
  page.document.querySelector('.nav-item[data-tab="me"]').click();
  log.length = 0;
  page.click('me-logout');
  assert.equal(page.$('me-logout').disabled, true, 'one logout at a time');
  await page.settle();
  assert.equal(page.commandsNamed('auth_clear').length, 1);
  assert.ok(page.visible('app'));
  assert.equal(page.visible('view-login'), false);
  assert.deepEqual(page.shownViews(), ['view-me']);
  assert.equal(page.text('me-logout-msg'), '退出登录失败，仍保持登录：Read-only file system (os error 30)');
  assert.equal(page.$('me-logout-msg').className, 'set-msg err');
  assert.equal(page.$('me-logout').disabled, false);
  assert.equal(page.window.MemoAPI.getToken(), 't', 'the login on disk is still the one sent');
  assert.equal(page.text('side-user'), 'demo');
  assert.deepEqual(log.filter((l) => l.startsWith('reset')), []);

  // Once the disk takes it, the logout goes through.
  answer = () => ({});
  page.click('me-logout');
  await page.settle();
  assert.ok(page.visible('view-login'));
  assert.equal(page.window.MemoAPI.getToken(), '');
});

test('a 401 met by any view shows the login view at once, saying so, with no failure notice left to retry', async () => {
  // [tab, its page files, the request of its list that answers 401]
  const views = [
    ['law', ['renderer/law.js'], '/api/law/list'],
    ['fav', ['renderer/fav.js'], '/api/fav/list'],
    ['feedback', ['renderer/feedback.js'], '/api/mini/feedback/list'],
    ['todo', ['lib/reminder-pass.js', 'renderer/todo.js'], '/api/memo/list'],
    ['note', ['renderer/note.js'], '/api/note/list'],
    ['square', ['renderer/square.js'], '/api/note/public'],
  ];
  for (const [tab, scripts, path] of views) {
    let expired = false;
    const page = await openMainPage({
      auth: { token: 't', user: { username: 'demo' } },
      scripts,
      service: (req) => {
        if (expired && req.path.split('?')[0] === path) return { status: 401, data: { ok: false, msg: 'token expired' } };
        if (req.path === '/api/wx/me') return ok({ ok: true, user: { username: 'demo' } });
        return ok({ ok: true, list: [] });
      },
    });
    assert.ok(page.visible('app'), tab);
    expired = true;
    page.document.querySelector(`.nav-item[data-tab="${tab}"]`).click();
    await page.settle();
    assert.equal(page.requestsTo(path).filter((r) => r.token === 't').length > 0, true, `${tab}: asked`);
    assert.ok(page.visible('view-login') && !page.visible('app'), `${tab}: the login view, at once`);
    assert.equal(page.text('login-err'), '登录已过期，请重新登录', tab);
    assert.deepEqual(page.stored, {}, `${tab}: the login is cleared`);
    const notices = [...page.document.querySelectorAll('.load-fail')].filter((el) => !el.classList.contains('hidden'));
    assert.deepEqual(notices.map((el) => el.textContent), [], `${tab}: no notice`);
    assert.equal(page.commandsNamed('auth_clear').length, 1, `${tab}: cleared once`);
  }
});
