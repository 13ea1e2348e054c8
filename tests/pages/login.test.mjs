// The main page's session flows in jsdom over a fake host: start-up check, form login, scan login
// and the account-code modal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import jsQR from 'jsqr';
import { openMainPage, deferred, ok, netError, BASE } from './main-page.mjs';

const SAVED = { token: 'saved-token', user: { username: 'saved' } };
const USER = { id: 1, username: 'demo' };

// A service that answers by path; a handler may return a promise to hold its answer back.
function routes(table) {
  return (req) => {
    const p = req.path.split('?')[0];
    const h = table[p];
    if (!h) return { status: 404, data: {} };
    return typeof h === 'function' ? h(req) : h;
  };
}

const loginRoutes = (extra = {}) =>
  routes({
    '/api/wx/login_pc': ok({ ok: true, token: 'new-token', user: USER }),
    '/api/wx/me': ok({ ok: true, user: USER }),
    '/api/memo/list': ok({ ok: true, list: [] }),
    ...extra,
  });

function inFrame(page) {
  return page.visible('app') && !page.visible('view-login');
}

// Reads the module grid out of the drawn SVG and decodes it as a picture.
function decodeQr(svg) {
  const view = /viewBox="0 0 (\d+) (\d+)"/.exec(svg);
  assert.ok(view, 'svg has a viewBox');
  const size = Number(view[1]);
  const border = 24;
  const w = size + 2 * border;
  const px = new Uint8ClampedArray(w * w * 4).fill(255);
  for (const m of svg.matchAll(/M(\d+),(\d+)l6,0 0,6 -6,0 0,-6z/g)) {
    const x0 = Number(m[1]) + border;
    const y0 = Number(m[2]) + border;
    for (let y = y0; y < y0 + 6; y++) for (let x = x0; x < x0 + 6; x++) px.fill(0, (y * w + x) * 4, (y * w + x) * 4 + 3);
  }
  const code = jsQR(px, w, w);
  return code && code.data;
}

test('the form checks the user name before the code and sends nothing while either is missing', async () => {
  const cases = [
    { user: '', code: '', shown: '请输入用户名' },
    { user: '   ', code: '123456', shown: '请输入用户名' },
    { user: 'demo', code: '', shown: '请输入动态码' },
    { user: ' demo ', code: '  ', shown: '请输入动态码' },
  ];
  for (const c of cases) {
    const page = await openMainPage({ service: loginRoutes() });
    page.fill({ 'login-user': c.user, 'login-code': c.code });
    page.click('login-btn');
    await page.settle();
    assert.equal(page.text('login-err'), c.shown, JSON.stringify(c));
    assert.equal(page.requests.length, 0);
    assert.equal(page.$('login-btn').disabled, false);
  }
});

test('the login request carries the trimmed name and code and the password as typed', async () => {
  const cases = [
    { pwd: ' a b ', code: ' 12 ', body: { username: 'demo', password: ' a b ', code: '12' } },
    { pwd: '', code: '1234567890', body: { username: 'demo', password: '', code: '1234567890' } },
  ];
  for (const c of cases) {
    const page = await openMainPage({ service: loginRoutes() });
    page.fill({ 'login-user': '  demo ', 'login-pwd': c.pwd, 'login-code': c.code });
    page.click('login-btn');
    await page.settle();
    const [req] = page.requestsTo('/api/wx/login_pc');
    assert.equal(req.method, 'POST');
    assert.deepEqual(req.json, c.body);
  }
});

test('a form login opens the to-do tab as soon as the login is answered; the name check does not hold it', async () => {
  const login = deferred();
  const me = deferred();
  const page = await openMainPage({
    service: loginRoutes({ '/api/wx/login_pc': () => login.promise, '/api/wx/me': () => me.promise }),
  });
  page.fill({ 'login-user': 'demo', 'login-code': '123456' });
  page.click('login-btn');
  await page.settle();
  assert.equal(page.$('login-btn').disabled, true);
  assert.equal(inFrame(page), false);
  login.resolve(ok({ ok: true, token: 'new-token', user: { username: 'demo' } }));
  await page.settle();
  assert.equal(page.requestsTo('/api/wx/me').length, 1, 'the name check is asked for');
  assert.ok(inFrame(page), 'the frame shows while /api/wx/me is still unanswered');
  assert.equal(page.$('login-btn').disabled, false);
  assert.deepEqual(page.activeTab(), ['todo']);
  assert.deepEqual(page.shownViews(), ['view-todo']);
  assert.equal(page.text('side-user'), 'demo');
  assert.deepEqual(page.stored, { token: 'new-token', user: { username: 'demo' } });
  me.resolve(ok({ ok: true, user: { username: '演示用户' } }));
  await page.settle();
  assert.equal(page.window.State.username, '演示用户', 'the late name is taken');
  assert.ok(inFrame(page));
});

test('a failed login shows its message and enables the button again', async () => {
  const cases = [
    { answer: { status: 200, data: { ok: false, msg: '动态码错误' } }, shown: '动态码错误' },
    { answer: netError, shown: netError.data.msg },
    { answer: { status: 401, data: { ok: false, msg: '服务的原话' } }, shown: '登录已过期，请重新登录' },
    { answer: { status: 500, data: {} }, shown: '请求失败(500)' },
  ];
  for (const c of cases) {
    const page = await openMainPage({ service: loginRoutes({ '/api/wx/login_pc': c.answer }) });
    page.fill({ 'login-user': 'demo', 'login-code': '123456' });
    page.click('login-btn');
    await page.settle();
    assert.equal(page.text('login-err'), c.shown);
    assert.equal(page.$('login-btn').disabled, false);
    assert.equal(inFrame(page), false);
  }
});

test('a login answer without a token is a failed login and stores nothing', async () => {
  const cases = [
    { data: { ok: true, user: USER }, shown: '登录失败' },
    { data: {}, shown: '登录失败' },
    { data: { ok: true, token: '', user: USER, msg: '账号未开通' }, shown: '账号未开通' },
  ];
  for (const c of cases) {
    const page = await openMainPage({ service: loginRoutes({ '/api/wx/login_pc': ok(c.data) }) });
    page.fill({ 'login-user': 'demo', 'login-code': '123456' });
    page.click('login-btn');
    await page.settle();
    assert.equal(page.text('login-err'), c.shown);
    assert.equal(inFrame(page), false);
    assert.equal(page.commandsNamed('auth_set').length, 0);
    assert.equal(page.window.MemoAPI.getToken(), '');
  }
});

test('the remember box decides whether the login is stored; the autostart box sends one command', async () => {
  const cases = [
    { remember: true, autostart: false, stored: true, autostartCalls: 0 },
    { remember: false, autostart: true, stored: false, autostartCalls: 1 },
  ];
  for (const c of cases) {
    const page = await openMainPage({ service: loginRoutes() });
    page.fill({ 'login-user': 'demo', 'login-code': '123456', 'login-remember': c.remember, 'login-autolaunch': c.autostart });
    page.click('login-btn');
    await page.settle();
    assert.ok(inFrame(page));
    assert.equal(page.commandsNamed('auth_set').length, c.stored ? 1 : 0);
    assert.equal(page.window.MemoAPI.getToken(), 'new-token');
    const auto = page.commandsNamed('set_auto_launch');
    assert.equal(auto.length, c.autostartCalls);
    if (auto.length) assert.deepEqual(auto[0].args, { req: { on: true } });
  }
});

test('a login the host could not remember holds for this page and says why, by the form and by the scan', async () => {
  const rejected = [];
  const onRejection = (e) => rejected.push(e);
  process.on('unhandledRejection', onRejection);
  try {
    for (const way of ['form', 'scan']) {
      const page = await openMainPage({
        service: loginRoutes({
          '/api/wx/scan_login/create': ok({ ok: true, sid: 's1' }),
          '/api/wx/scan_login/status': ok({ status: 'confirmed', token: 'new-token', user: USER }),
        }),
        commands: { auth_set: () => Promise.reject('No space left on device (os error 28)') },
      });
      if (way === 'form') {
        page.fill({ 'login-user': 'demo', 'login-code': '123456' });
        page.click('login-btn');
        await page.settle();
      } else {
        page.click('scan-login-btn');
        await page.settle();
        await page.tick();
      }
      assert.ok(inFrame(page), way);
      assert.equal(page.commandsNamed('auth_set').length, 1, way);
      assert.deepEqual(page.alerts, ['已登录，但未能记住登录，下次启动需重新登录：No space left on device (os error 28)'], way);
      // Nothing reached the store; the page goes on with its own copy of the token.
      assert.deepEqual(page.stored, {}, way);
      assert.equal(page.window.MemoAPI.getToken(), 'new-token', way);
      assert.equal(page.requestsTo('/api/wx/me').at(-1).token, 'new-token', way);
    }
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(rejected, []);
  } finally {
    process.off('unhandledRejection', onRejection);
  }
});

// The to-do view's failed-load notice, or null while it is hidden.
const notice = (page) => (page.visible('todo-fail') ? page.text('todo-fail-msg') : null);
const TODO_SCRIPTS = ['lib/reminder-pass.js', 'renderer/todo.js'];

test('the start-up check erases the login only on 401; any other failure keeps it, opens the frame and says the list failed', async () => {
  const NO_LIST = '加载失败：服务返回的不是待办列表';
  const cases = [
    { name: 'empty list', answer: ok({ ok: true, list: [] }), notice: null },
    { name: '401', answer: { status: 401, data: {} }, login: true },
    { name: '401 with a list', answer: { status: 401, data: { ok: true, list: [] } }, login: true },
    { name: 'timeout', answer: { status: 0, data: { ok: false, msg: '网络错误：Operation timed out' } }, notice: '加载失败：网络错误：Operation timed out' },
    { name: 'refused', answer: netError, notice: '加载失败：' + netError.data.msg },
    // A captive portal's redirect is followed by the host: a 200 HTML page, read as {}.
    { name: 'HTML page', answer: ok({}), notice: NO_LIST },
    { name: 'no list', answer: ok({ ok: true }), notice: NO_LIST },
    { name: 'null list', answer: ok({ list: null }), notice: NO_LIST },
    { name: 'not JSON', answer: ok({}), notice: NO_LIST },
    { name: 'ok false', answer: ok({ ok: false, msg: '账号已停用' }), notice: '加载失败：账号已停用' },
    { name: '500', answer: { status: 500, data: {} }, notice: '加载失败：请求失败(500)' },
    { name: '503 ok false', answer: { status: 503, data: { ok: false } }, notice: '加载失败：请求失败(503)' },
    { name: '502', answer: { status: 502, data: {} }, notice: '加载失败：请求失败(502)' },
    { name: '403', answer: { status: 403, data: { ok: false, msg: '无权限' } }, notice: '加载失败：无权限' },
    { name: 'invoke rejected without a reason', answer: () => { throw ''; }, notice: '加载失败：网络请求发起失败' },
  ];
  for (const c of cases) {
    const page = await openMainPage({
      auth: SAVED,
      scripts: TODO_SCRIPTS,
      service: routes({ '/api/memo/list': c.answer, '/api/wx/me': netError }),
    });
    assert.equal(page.requestsTo('/api/memo/list')[0].token, 'saved-token', c.name);
    assert.equal(inFrame(page), !c.login, c.name);
    assert.equal(page.commandsNamed('auth_clear').length, c.login ? 1 : 0, c.name);
    if (c.login) {
      assert.ok(page.visible('view-login'), c.name);
      assert.equal(page.text('login-err'), '登录已过期，请重新登录', `${c.name}: the login view says why`);
      assert.deepEqual(page.stored, {}, c.name);
      assert.equal(page.window.MemoAPI.getToken(), '', c.name);
      continue;
    }
    assert.deepEqual(page.activeTab(), ['todo'], c.name);
    assert.equal(page.text('side-user'), 'saved', c.name);
    assert.deepEqual(page.stored, SAVED, c.name);
    assert.equal(notice(page), c.notice, c.name);
    if (c.notice) {
      assert.equal(page.document.querySelectorAll('#todo-list .item').length, 0, c.name);
      assert.equal(page.$('todo-list').textContent.includes('还没有待办'), false, `${c.name}: no empty-list text`);
    }
  }
});

test('the notice of a failed start-up check shows at once, while the to-do view loads again; its answer replaces it', async () => {
  const again = deferred();
  let n = 0;
  const page = await openMainPage({
    auth: SAVED,
    scripts: TODO_SCRIPTS,
    service: routes({
      '/api/memo/list': () => (++n === 1 ? { status: 0, data: { ok: false, msg: '网络错误：Operation timed out' } } : again.promise),
      '/api/wx/me': ok({ ok: true, user: { username: 'saved' } }),
    }),
  });
  assert.ok(inFrame(page));
  assert.equal(page.requestsTo('/api/memo/list').length, 2, 'the view loads its list again');
  assert.equal(notice(page), '加载失败：网络错误：Operation timed out');
  page.click('todo-retry');
  await page.settle();
  assert.equal(page.requestsTo('/api/memo/list').length, 3, '"重试" loads again');
  again.resolve(ok({ ok: true, list: [{ id: 1, title: '甲', content: '', status: 'todo', remind: '' }] }));
  await page.settle();
  assert.equal(notice(page), null);
  assert.equal(page.document.querySelectorAll('#todo-list .item').length, 1);
  assert.deepEqual(page.stored, SAVED);
});

test('while the start-up check runs the frame shows the to-do view saying it loads; its answer decides what follows', async () => {
  for (const [answer, after] of [
    [{ status: 401, data: {} }, 'login'],
    [ok({ ok: true, list: [{ id: 1, title: '甲', content: '', status: 'todo', remind: '' }] }), 'list'],
    [{ status: 502, data: {} }, 'notice'],
  ]) {
    const held = deferred();
    let n = 0;
    const page = await openMainPage({
      auth: SAVED,
      scripts: TODO_SCRIPTS,
      service: routes({ '/api/memo/list': () => (++n === 1 ? held.promise : answer), '/api/wx/me': netError }),
    });
    assert.ok(inFrame(page), after);
    assert.deepEqual(page.activeTab(), ['todo'], after);
    assert.equal(page.text('side-user'), 'saved', after);
    assert.equal(page.text('todo-list'), '加载中…', after);
    assert.equal(page.requestsTo('/api/memo/list').length, 1, `${after}: only the check asks`);
    held.resolve(answer);
    await page.settle();
    if (after === 'login') {
      assert.ok(page.visible('view-login') && !page.visible('app'), after);
      continue;
    }
    assert.ok(inFrame(page), after);
    if (after === 'list') assert.equal(page.document.querySelectorAll('#todo-list .item').length, 1);
    else {
      assert.equal(notice(page), '加载失败：请求失败(502)');
      assert.equal(page.text('todo-list'), '', 'the loading line gives way to the notice');
    }
  }
});

test('a tab chosen while the start-up check runs stays, and the to-do list is still loaded', async () => {
  const held = deferred();
  const page = await openMainPage({
    auth: SAVED,
    scripts: TODO_SCRIPTS,
    service: routes({ '/api/memo/list': () => held.promise, '/api/wx/me': netError }),
  });
  page.document.querySelector('.nav-item[data-tab="me"]').click();
  await page.settle();
  held.resolve(ok({ ok: true, list: [] }));
  await page.settle();
  assert.deepEqual(page.activeTab(), ['me']);
  assert.equal(page.requestsTo('/api/memo/list').length, 2);
});

test('without a saved token the login view is shown and nothing is asked', async () => {
  const page = await openMainPage({ service: loginRoutes() });
  assert.ok(page.visible('view-login'));
  assert.equal(page.visible('app'), false);
  assert.equal(page.requests.length, 0);
});

test('a start-up check that ends after a newer login changes nothing', async () => {
  for (const late of [ok({}), { status: 401, data: {} }]) {
    const probe = deferred();
    const page = await openMainPage({
      auth: SAVED,
      service: loginRoutes({ '/api/memo/list': () => probe.promise }),
    });
    page.fill({ 'login-user': 'demo', 'login-code': '123456' });
    page.click('login-btn');
    await page.settle();
    assert.ok(inFrame(page));
    probe.resolve(late);
    await page.settle();
    assert.ok(inFrame(page), `frame stays after ${late.status}`);
    assert.equal(page.window.MemoAPI.getToken(), 'new-token');
    assert.deepEqual(page.stored, { token: 'new-token', user: USER });
  }
});

test('the scan QR code holds KVT: and the session id; the poll follows the session to a login', async () => {
  let status = { status: 'waiting' };
  const page = await openMainPage({
    service: loginRoutes({
      '/api/wx/scan_login/create': ok({ ok: true, sid: 'sid-42/x' }),
      '/api/wx/scan_login/status': () => ok(status),
    }),
  });
  page.fill({ 'login-remember': false, 'login-autolaunch': true });
  page.click('scan-login-btn');
  await page.settle();
  assert.ok(page.visible('scan-modal'));
  assert.equal(decodeQr(page.$('scan-qr').innerHTML), 'KVT:sid-42/x');
  assert.equal(page.text('scan-status'), '小程序「我的 → 扫一扫登录桌面」扫此码');

  await page.tick();
  assert.equal(page.requestsTo('/api/wx/scan_login/status')[0].path, '/api/wx/scan_login/status?sid=sid-42%2Fx');
  status = { status: 'scanned' };
  await page.tick();
  assert.equal(page.text('scan-status'), '已扫描，请在手机上点击「确认登录」');
  status = { status: 'confirmed' }; // no token yet: keeps waiting
  await page.tick();
  assert.equal(page.intervals.size, 1);
  assert.equal(inFrame(page), false);
  status = { status: 'confirmed', token: 'scan-token', user: { username: 'scanner' } };
  await page.tick();
  assert.equal(page.intervals.size, 0);
  assert.equal(page.visible('scan-modal'), false);
  assert.ok(inFrame(page));
  assert.deepEqual(page.activeTab(), ['todo']);
  assert.equal(page.text('side-user'), 'scanner');
  assert.equal(page.window.MemoAPI.getToken(), 'scan-token');
  assert.equal(page.commandsNamed('auth_set').length, 0, 'remember box unticked');
  assert.equal(page.commandsNamed('set_auto_launch').length, 0, 'scan login ignores autostart');
});

test('an expired scan session stops the poll with its warning', async () => {
  const page = await openMainPage({
    service: loginRoutes({
      '/api/wx/scan_login/create': ok({ ok: true, sid: 's1' }),
      '/api/wx/scan_login/status': ok({ status: 'expired' }),
    }),
  });
  page.click('scan-login-btn');
  await page.settle();
  await page.tick();
  assert.equal(page.text('scan-status'), '二维码已过期，请重新打开弹窗刷新');
  assert.equal(page.$('scan-status').className, 'scan-status warn');
  assert.equal(page.intervals.size, 0);
});

test('creating a scan session that fails shows why, draws nothing and polls nothing', async () => {
  const cases = [
    { answer: netError, shown: netError.data.msg },
    { answer: ok({ ok: false, msg: '太频繁' }), shown: '太频繁' },
    { answer: ok({ ok: true }), shown: '生成失败，请重试' },
  ];
  for (const c of cases) {
    const page = await openMainPage({ service: loginRoutes({ '/api/wx/scan_login/create': c.answer }) });
    page.click('scan-login-btn');
    await page.settle();
    assert.equal(page.text('scan-status'), c.shown);
    assert.equal(page.$('scan-status').className, 'scan-status warn');
    assert.equal(page.$('scan-qr').innerHTML, '');
    assert.equal(page.intervals.size, 0);
  }
});

test('without the QR library the box says so and the poll still runs', async () => {
  const page = await openMainPage({
    withQr: false,
    service: loginRoutes({ '/api/wx/scan_login/create': ok({ ok: true, sid: 's1' }) }),
  });
  page.click('scan-login-btn');
  await page.settle();
  assert.equal(page.text('scan-qr'), '二维码组件未加载，请刷新页面重试');
  assert.equal(page.intervals.size, 1);
});

test('late answers of a replaced or closed scan session change nothing', async () => {
  // An old session's status answer arrives after "刷新二维码" made a new one.
  {
    const pending = [];
    let sid = 0;
    const page = await openMainPage({
      service: loginRoutes({
        '/api/wx/scan_login/create': () => ok({ ok: true, sid: 's' + ++sid }),
        '/api/wx/scan_login/status': () => {
          const d = deferred();
          pending.push(d);
          return d.promise;
        },
      }),
    });
    page.click('scan-login-btn');
    await page.settle();
    await page.tick(); // asks about s1
    page.click('scan-refresh');
    await page.settle();
    pending[0].resolve(ok({ status: 'expired' }));
    await page.settle();
    assert.equal(page.$('scan-status').className, 'scan-status', 'no warning over the new code');
    assert.equal(page.intervals.size, 1, 'the new poll runs on');
    await page.tick();
    assert.equal(page.requests.at(-1).path, '/api/wx/scan_login/status?sid=s2');
  }
  // A confirmation that arrives after the modal was closed logs nobody in.
  {
    const d = deferred();
    const page = await openMainPage({
      service: loginRoutes({
        '/api/wx/scan_login/create': ok({ ok: true, sid: 's1' }),
        '/api/wx/scan_login/status': () => d.promise,
      }),
    });
    page.click('scan-login-btn');
    await page.settle();
    await page.tick();
    page.click('scan-close');
    d.resolve(ok({ status: 'confirmed', token: 'late', user: USER }));
    await page.settle();
    assert.equal(inFrame(page), false);
    assert.equal(page.window.MemoAPI.getToken(), '');
  }
  // A session created after its modal was closed starts no poll and draws no code.
  {
    const d = deferred();
    const page = await openMainPage({ service: loginRoutes({ '/api/wx/scan_login/create': () => d.promise }) });
    page.click('scan-login-btn');
    await page.settle();
    page.$('scan-modal').dispatchEvent(new page.window.MouseEvent('click', { bubbles: true }));
    assert.equal(page.visible('scan-modal'), false);
    d.resolve(ok({ ok: true, sid: 's1' }));
    await page.settle();
    assert.equal(page.intervals.size, 0);
    assert.equal(page.$('scan-qr').innerHTML, '');
  }
  // The account code of a closed modal fails to load: the modal, opened again, is not touched.
  {
    const second = deferred();
    let n = 0;
    const page = await openMainPage({
      service: loginRoutes({ '/api/wx/scan_login/create': () => (++n === 1 ? ok({ ok: true, sid: 's1' }) : second.promise) }),
    });
    page.click('open-reg');
    await page.settle();
    const img = page.$('reg-qr-img');
    const firstError = img.onerror;
    page.click('reg-close');
    page.click('open-reg');
    await page.settle();
    firstError();
    assert.equal(page.visible('reg-qr-fallback'), false);
    assert.equal(page.text('reg-status'), '正在生成登录码…');
  }
});

test('a click inside a modal card does not close it; the close mark and the mask do', async () => {
  const page = await openMainPage({ service: loginRoutes({ '/api/wx/scan_login/create': ok({ ok: true, sid: 's1' }) }) });
  for (const [open, modal, close] of [['scan-login-btn', 'scan-modal', 'scan-close'], ['open-reg', 'reg-modal', 'reg-close']]) {
    page.click(open);
    await page.settle();
    assert.equal(page.intervals.size, 1);
    page.$(modal).querySelector('.lm-card').click();
    assert.ok(page.visible(modal));
    page.click(close);
    assert.equal(page.visible(modal), false);
    assert.equal(page.intervals.size, 0, 'closing stops the poll');
  }
});

test('the account-code modal loads the service code for the session and falls back to the fixed code', async () => {
  let status = { status: 'waiting' };
  const page = await openMainPage({
    service: loginRoutes({
      '/api/wx/scan_login/create': ok({ ok: true, sid: 'a b' }),
      '/api/wx/scan_login/status': () => ok(status),
    }),
  });
  page.click('open-reg');
  await page.settle();
  const img = page.$('reg-qr-img');
  const src = img.getAttribute('src');
  assert.match(src, new RegExp('^' + BASE + '/api/wx/scan_login/mini_qrcode\\?sid=a%20b&t=\\d+$'));
  img.dispatchEvent(new page.window.Event('load'));
  assert.ok(page.visible('reg-qr-img'));
  assert.equal(page.text('reg-status'), '微信扫一扫 → 手机点「确认登录」→ 桌面自动进入');
  img.dispatchEvent(new page.window.Event('error'));
  assert.equal(page.visible('reg-qr-img'), false);
  assert.ok(page.visible('reg-qr-fallback'));
  assert.equal(page.text('reg-status'), '登录码生成失败，请用备用小程序码；可扫此码打开小程序，在「我的 → 扫一扫登录桌面」完成登录');
  assert.equal(page.$('reg-status').className, 'scan-status warn');

  status = { status: 'confirmed', token: 'reg-token', user: { username: '新用户' } };
  await page.tick();
  assert.equal(page.visible('reg-modal'), false);
  assert.ok(inFrame(page));
  assert.equal(page.text('side-user'), '新用户');
});

test('the account-code modal shows the fixed code with the reason when no session can be made', async () => {
  const page = await openMainPage({ service: loginRoutes({ '/api/wx/scan_login/create': netError }) });
  page.click('open-reg');
  await page.settle();
  assert.ok(page.visible('reg-qr-fallback'));
  assert.equal(page.visible('reg-qr-img'), false);
  assert.equal(page.text('reg-status'), netError.data.msg + '；可扫此码打开小程序，在「我的 → 扫一扫登录桌面」完成登录');
  assert.equal(page.intervals.size, 0);
});

test('Enter in any field of the form logs in as the button does; not while a login runs, nor to confirm a composition', async () => {
  const login = deferred();
  const page = await openMainPage({ service: loginRoutes({ '/api/wx/login_pc': () => login.promise }) });
  const w = page.window;
  const key = (id, init) => {
    const e = new w.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    page.$(id).dispatchEvent(e);
    return e;
  };
  page.fill({ 'login-user': 'demo', 'login-code': '123456' });
  for (const init of [{ key: 'Enter', isComposing: true }, { key: 'Enter', keyCode: 229 }, { key: 'a' }]) {
    key('login-code', init);
    await page.settle();
    assert.equal(page.requestsTo('/api/wx/login_pc').length, 0, JSON.stringify(init));
  }
  page.fill({ 'login-code': '' });
  key('login-pwd', { key: 'Enter' });
  await page.settle();
  assert.equal(page.text('login-err'), '请输入动态码', 'the same checks as the button');

  page.fill({ 'login-code': '123456' });
  for (const id of ['login-user', 'login-pwd', 'login-code', 'login-remember']) assert.equal(key(id, { key: 'Enter' }).defaultPrevented, true, id);
  await page.settle();
  assert.equal(page.requestsTo('/api/wx/login_pc').length, 1, 'one login while it runs');
  login.resolve(ok({ ok: true, token: 'new-token', user: USER }));
  await page.settle();
  assert.ok(inFrame(page));
});

test('the user name has the focus whenever the login view appears: at start, after an expired check, after a logout', async () => {
  const focused = (page) => page.document.activeElement && page.document.activeElement.id;
  const fresh = await openMainPage({ service: loginRoutes() });
  assert.equal(focused(fresh), 'login-user', 'no saved login');

  const expired = await openMainPage({ auth: SAVED, service: routes({ '/api/memo/list': { status: 401, data: {} } }) });
  assert.equal(focused(expired), 'login-user', 'expired at start');

  const page = await openMainPage({ auth: SAVED, service: loginRoutes() });
  page.document.querySelector('.nav-item[data-tab="me"]').click();
  await page.settle();
  page.$('me-logout').focus();
  page.click('me-logout');
  await page.settle();
  assert.ok(page.visible('view-login'));
  assert.equal(focused(page), 'login-user', 'after a logout');
});
