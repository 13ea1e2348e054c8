// The service client of the pages, run in a bare script context with a fake window.api that records
// what the page hands to the host and answers as the test scripts it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const BASE = 'https://memo.example';
// The page build fills in the service's origin the same way.
const source = fs
  .readFileSync(path.join(root, 'webroot/renderer/api.js'), 'utf8')
  .replaceAll('%%TQ_SERVICE_BASE_URL%%', BASE);

// A fake bridge: a cache with a token and user, recorded calls, and answers from `answer(cmd, req)`.
function makeBridge({ token = '', user = null, answer } = {}) {
  const calls = [];
  const bridge = {
    token,
    user,
    calls,
    files: [], // the files handed to the bridge to read
    answer: answer || (() => ({ status: 200, data: { ok: true, list: [] } })),
    sent(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.arg);
    },
  };
  const call = (cmd, arg) => {
    // What crosses to the host: undefined members vanish as in the command call.
    calls.push({ cmd, arg: arg === undefined ? undefined : JSON.parse(JSON.stringify(arg)) });
    return Promise.resolve().then(() => bridge.answer(cmd, arg));
  };
  bridge.api = {
    getToken: () => bridge.token,
    getSavedUser: () => bridge.user,
    setAuth: (t, u) => {
      bridge.token = t || '';
      bridge.user = u || null;
      return call('auth_set', { token: t || '', user: u || null });
    },
    clearAuth: () => {
      bridge.token = '';
      bridge.user = null;
      return call('auth_clear');
    },
    http: (req) => call('http', req),
    // A file is read by the bridge before anything is sent, as the page global reads it.
    upload: async (req) => {
      if (req.buf instanceof Blob) bridge.files.push(req.buf);
      const buf = req.buf instanceof Blob ? await req.buf.arrayBuffer() : req.buf;
      return call('upload', { ...req, buf: Array.from(new Uint8Array(buf)) });
    },
    download: (req) => call('download', req),
    saveAndOpen: (req) => call('save_and_open', { ...req, buf: Array.from(req.buf) }),
    showNotification: (title, body) => call('show_notification', { title, body }),
    setAutoLaunch: (on) => call('set_auto_launch', { on: !!on }),
  };
  return bridge;
}

function load(bridge) {
  const win = { api: bridge ? bridge.api : undefined };
  win.window = win;
  const context = vm.createContext(win);
  vm.runInContext(source, context, { filename: 'api.js' });
  return win.MemoAPI;
}

// Rejections come from another realm; compare their message only.
async function rejection(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail('expected the call to be rejected');
}

test('every request member sends its method, exact path, body and time limit', async () => {
  const bridge = makeBridge({ token: 'T1' });
  const M = load(bridge);
  const b = { title: '标题', content: 'c' };
  const cases = [
    ['me', [], 'GET', '/api/wx/me'],
    ['login', ['u', 'p', '123456'], 'POST', '/api/wx/login_pc', { username: 'u', password: 'p', code: '123456' }],
    ['login', ['u'], 'POST', '/api/wx/login_pc', { username: 'u', password: '', code: '' }],
    ['scanCreate', [], 'POST', '/api/wx/scan_login/create', {}],
    ['scanStatus', ['a b&c'], 'GET', '/api/wx/scan_login/status?sid=a%20b%26c'],
    ['scanStatus', [undefined], 'GET', '/api/wx/scan_login/status?sid=undefined'],
    ['list', [], 'GET', '/api/memo/list'],
    ['add', [b], 'POST', '/api/memo', b],
    ['update', [7, b], 'PUT', '/api/memo/7', b],
    ['del', [7], 'DELETE', '/api/memo/7'],
    ['delAttach', ['a9'], 'DELETE', '/api/memo/attachment/a9'],
    ['noteList', [], 'GET', '/api/note/list'],
    ['noteDetail', [3], 'GET', '/api/note/3'],
    ['noteAdd', [b], 'POST', '/api/note', b],
    ['noteUpdate', [3, b], 'PUT', '/api/note/3', b],
    ['noteDel', [3], 'DELETE', '/api/note/3'],
    ['notePublic', [''], 'GET', '/api/note/public'],
    ['notePublic', [undefined], 'GET', '/api/note/public'],
    ['notePublic', ['张 三'], 'GET', '/api/note/public?author=%E5%BC%A0%20%E4%B8%89'],
    ['noteFavToggle', [5], 'POST', '/api/note/fav/toggle', { note_id: 5 }],
    ['noteFavList', [], 'GET', '/api/note/fav/list'],
    ['noteFavCheck', [5], 'GET', '/api/note/fav/check?note_id=5'],
    ['noteFavCheck', [undefined], 'GET', '/api/note/fav/check'],
    ['caseTypeList', [], 'GET', '/api/case-type/list'],
    ['lawList', [], 'GET', '/api/law/list'],
    ['lawList', [{ case_type_id: '', keyword: '' }], 'GET', '/api/law/list'],
    ['lawList', [{ owner: 'me', keyword: 'a b' }], 'GET', '/api/law/list?owner=me&keyword=a%20b'],
    ['caseList', [{ case_type_id: 2, keyword: null }], 'GET', '/api/case/list?case_type_id=2'],
    ['caseList', [{ keyword: '劳动&合同', flag: false }], 'GET', '/api/case/list?keyword=%E5%8A%B3%E5%8A%A8%26%E5%90%88%E5%90%8C&flag=false'],
    ['lawDetail', [4], 'GET', '/api/law/4'],
    ['lawCases', [4], 'GET', '/api/law/4/cases'],
    ['caseDetail', [8], 'GET', '/api/case/8'],
    ['lawAdd', [b], 'POST', '/api/law', b],
    ['caseAdd', [b], 'POST', '/api/case', b],
    ['caseUpdate', [8, b], 'PUT', '/api/case/8', b],
    ['lawDel', [4], 'DELETE', '/api/law/4'],
    ['lawDel', [4, true], 'DELETE', '/api/law/4?force=1'],
    ['favList', [], 'GET', '/api/fav/list'],
    ['favToggle', [4], 'POST', '/api/fav/toggle', { law_id: 4 }],
    ['favCheck', [0], 'GET', '/api/fav/check?law_id=0'],
    ['favCheck', [undefined], 'GET', '/api/fav/check'],
    ['feedbackList', [], 'GET', '/api/mini/feedback/list'],
    ['feedbackNew', [b], 'POST', '/api/mini/feedback/new', b],
    ['feedbackDetail', [6], 'GET', '/api/mini/feedback/6'],
    ['feedbackReply', [6, '好的'], 'POST', '/api/mini/feedback/6/reply', { content: '好的' }],
    ['aiChat', ['问', [1, 2]], 'POST', '/api/ai/chat', { message: '问', attach_ids: [1, 2] }, 180000],
    ['aiChat', ['问'], 'POST', '/api/ai/chat', { message: '问', attach_ids: [] }, 180000],
    ['aiNeed', ['需求'], 'POST', '/api/ai/need', { content: '需求', attach_ids: [] }, 180000],
    ['aiUsage', [], 'GET', '/api/ai/usage'],
  ];
  for (const [member, args, method, p, json, timeout] of cases) {
    bridge.calls.length = 0;
    await M[member](...args);
    const expected = { method, path: p, token: 'T1' };
    if (json !== undefined) expected.json = json;
    if (timeout !== undefined) expected.timeout_ms = timeout;
    assert.deepEqual(bridge.sent('http'), [expected], `${member}(${args.map(String).join(', ')})`);
  }
});

test('answers: 401 first, then the envelope, then a failure status; everything else resolves', async () => {
  const cases = [
    // [status, data, error message or resolved value]
    [401, { ok: false, msg: '服务自己的话' }, { error: '登录已过期，请重新登录' }],
    [401, { ok: true, list: [] }, { error: '登录已过期，请重新登录' }],
    [200, { ok: false }, { error: '请求失败(200)' }],
    [200, { ok: false, msg: '' }, { error: '请求失败(200)' }],
    [200, { ok: false, msg: '动态码错误' }, { error: '动态码错误' }],
    [0, { ok: false, msg: '网络错误：error sending request for url (x)' }, { error: '网络错误：error sending request for url (x)' }],
    [404, { ok: false, msg: '不存在' }, { error: '不存在' }],
    [502, {}, { error: '请求失败(502)' }], // an HTML page: the host gives {}
    [500, { msg: '内部错误' }, { error: '请求失败(500)' }],
    [500, { ok: true, id: 1 }, { value: { ok: true, id: 1 } }],
    [200, { list: [{ id: 1 }] }, { value: { list: [{ id: 1 }] } }],
    [200, null, { value: {} }],
    [200, false, { value: {} }],
    [200, 0, { value: {} }],
    [200, [1, 2], { value: [1, 2] }],
    [204, {}, { value: {} }],
    [302, {}, { value: {} }],
  ];
  for (const [status, data, outcome] of cases) {
    const bridge = makeBridge({ token: 'T', answer: () => ({ status, data }) });
    const M = load(bridge);
    const what = `${status} ${JSON.stringify(data)}`;
    if (outcome.error) {
      const e = await rejection(M.noteAdd({ title: 't' }));
      assert.equal(e.constructor.name, 'Error', what);
      assert.equal(e.message, outcome.error, what);
    } else {
      assert.deepEqual(JSON.parse(JSON.stringify(await M.noteAdd({ title: 't' }))), outcome.value, what);
    }
    const clears = bridge.sent('auth_clear').length;
    assert.equal(clears, status === 401 ? 1 : 0, `${what}: the login is cleared on 401 only`);
    if (status === 401) assert.equal(M.getToken(), '', `${what}: nothing is left to send`);
  }
});

test('the to-do list: an answer without a list array is a failed load; the errors of the answer rules carry the status', async () => {
  const NO_LIST = '服务返回的不是待办列表';
  const cases = [
    // [status, data, error message and status, or the list resolved]
    [200, { ok: true, list: [{ id: 1 }] }, { list: [{ id: 1 }] }],
    [200, { list: [] }, { list: [] }],
    [200, {}, { error: NO_LIST }], // an HTML page, a body the host could not read
    [200, { ok: true }, { error: NO_LIST }],
    [200, { ok: true, list: null }, { error: NO_LIST }],
    [200, { ok: true, list: 'not a list' }, { error: NO_LIST }],
    [200, { ok: true, list: { 0: { id: 1 } } }, { error: NO_LIST }],
    [200, [1, 2], { error: NO_LIST }],
    [200, null, { error: NO_LIST }],
    [204, {}, { error: NO_LIST }],
    [302, {}, { error: NO_LIST }],
    [401, {}, { error: '登录已过期，请重新登录', status: 401 }],
    [500, {}, { error: '请求失败(500)', status: 500 }],
    [503, { ok: false }, { error: '请求失败(503)', status: 503 }],
    [200, { ok: false, msg: '服务忙' }, { error: '服务忙', status: 200 }],
    [0, { ok: false, msg: '网络错误：timeout' }, { error: '网络错误：timeout', status: 0 }],
  ];
  for (const [status, data, outcome] of cases) {
    const bridge = makeBridge({ token: 'T', answer: () => ({ status, data }) });
    const M = load(bridge);
    const what = `${status} ${JSON.stringify(data)}`;
    if (outcome.error) {
      const e = await rejection(M.list());
      assert.equal(e.message, outcome.error, what);
      assert.equal(e.status, outcome.status, what);
    } else {
      assert.deepEqual(JSON.parse(JSON.stringify((await M.list()).list)), outcome.list, what);
    }
    assert.equal(bridge.sent('auth_clear').length, status === 401 ? 1 : 0, `${what}: the login is cleared on 401 only`);
  }
  const rejected = await rejection(load(makeBridge({ answer: () => { throw 'Command http not allowed by ACL'; } })).list());
  assert.equal(rejected.status, undefined, 'a call that never reached the host has no status');
});

test('a rejected call becomes an Error with its text, or "网络请求发起失败"', async () => {
  const cases = [
    ['Command http not allowed by ACL', 'Command http not allowed by ACL'],
    ['', '网络请求发起失败'],
    [{ message: 'invalid type: string, expected u64' }, 'invalid type: string, expected u64'],
    [{}, '网络请求发起失败'],
    [undefined, '网络请求发起失败'],
    [null, '网络请求发起失败'],
  ];
  for (const [reason, message] of cases) {
    const bridge = makeBridge({
      answer: () => {
        throw reason;
      },
    });
    const e = await rejection(load(bridge).list());
    assert.equal(e.constructor.name, 'Error', JSON.stringify(reason));
    assert.equal(e.message, message, JSON.stringify(reason));
  }
});

test('uploads: the request, ids as text, the upload rule and rejections passed on unchanged', async () => {
  const bridge = makeBridge({ token: 'T', answer: () => ({ status: 200, data: { ok: true, id: 'att1' } }) });
  const M = load(bridge);
  const file = new File([new Uint8Array([0, 1, 255])], '照片.png');
  assert.deepEqual(JSON.parse(JSON.stringify(await M.upload(12, file, 'image'))), { ok: true, id: 'att1' });
  await M.upload(undefined, file, 'file');
  assert.deepEqual(bridge.files, [file, file], 'the file goes to the bridge, which reads it');
  await M.aiUpload(new Uint8Array([9]).buffer, 'a.png', 'image', 'consult');
  assert.deepEqual(bridge.sent('upload'), [
    { id: '12', buf: [0, 1, 255], filename: '照片.png', type: 'image', token: 'T' },
    { buf: [0, 1, 255], filename: '照片.png', type: 'file', token: 'T' },
    { buf: [9], filename: 'a.png', type: 'image', mode: 'consult', path: '/api/ai/upload', token: 'T' },
  ]);

  const outcomes = [
    [200, { ok: false }, '上传失败(200)'],
    [200, { ok: false, msg: '文件太大' }, '文件太大'],
    [413, {}, '上传失败(413)'],
    [0, { ok: false, msg: '上传失败：error sending request' }, '上传失败：error sending request'],
    [401, { ok: false, msg: 'x' }, '登录已过期，请重新登录'],
  ];
  for (const [status, data, message] of outcomes) {
    const b = makeBridge({ token: 'T', answer: () => ({ status, data }) });
    const m = load(b);
    for (const call of [() => m.upload('1', file, 'file'), () => m.aiUpload([1], 'a.png', 'image', 'need')]) {
      const e = await rejection(call());
      assert.equal(e.message, message, `${status} ${JSON.stringify(data)}`);
    }
    assert.equal(b.sent('auth_clear').length, status === 401 ? 2 : 0);
  }

  const rejecting = makeBridge({
    answer: () => {
      throw 'invalid value: integer `256`, expected u8';
    },
  });
  const m = load(rejecting);
  assert.equal(await rejection(m.upload('1', file, 'file')), 'invalid value: integer `256`, expected u8');
  const unreadable = new File([new Uint8Array(3)], 'x');
  unreadable.arrayBuffer = () => Promise.reject('读不出');
  assert.equal(await rejection(m.upload('1', unreadable, 'file')), '读不出');
  assert.equal(rejecting.sent('upload').length, 1, 'an unreadable file sends nothing');
});

test('download and the pass-through members hand back the host answer unchanged', async () => {
  const answers = {
    download: { ok: false, mime: 'application/json', buf: new Uint8Array([123, 125]), msg: '' },
    save_and_open: { ok: true, path: '/tmp/tavmo_x', msg: '' },
    show_notification: { ok: true },
    set_auto_launch: { ok: false, msg: '失败' },
  };
  const bridge = makeBridge({ token: 'T', answer: (cmd) => answers[cmd] });
  const M = load(bridge);
  assert.equal(await M.download(42), answers.download);
  assert.equal(await M.saveAndOpen(new Uint8Array([1, 2]), 'a.txt', 'text/plain'), answers.save_and_open);
  assert.equal(await M.showNotification('提醒', '内容'), answers.show_notification);
  assert.equal(await M.setAutoLaunch(true), answers.set_auto_launch);
  assert.deepEqual(
    bridge.calls.map((c) => [c.cmd, c.arg]),
    [
      ['download', { aid: '42', token: 'T' }],
      ['save_and_open', { buf: [1, 2], name: 'a.txt', mime: 'text/plain' }],
      ['show_notification', { title: '提醒', body: '内容' }],
      ['set_auto_launch', { on: true }],
    ],
  );
  assert.equal(bridge.sent('auth_clear').length, 0);
});

test('the token to send: the cache first, then the module token; setAuth and clear', async () => {
  const bridge = makeBridge({ token: 'A', user: { username: 'u1' } });
  const M = load(bridge);
  assert.equal(M.getToken(), 'A');
  assert.deepEqual(M.getSavedUser(), { username: 'u1' });

  // The other window logs in with a remembered login: the cache changes, the next request follows.
  bridge.token = 'B';
  await M.list();
  // The other window logs out: this page goes on with the token it loaded with.
  bridge.token = '';
  await M.list();
  assert.deepEqual(bridge.sent('http').map((r) => r.token), ['B', 'A']);

  // A login that is not remembered lives in the module only and calls no host command.
  M.setAuth('C', { username: 'u2' }, false);
  assert.equal(M.getToken(), 'C');
  assert.equal(bridge.sent('auth_set').length, 0);
  M.setAuth('D', { username: 'u3' });
  assert.deepEqual(bridge.sent('auth_set'), [{ token: 'D', user: { username: 'u3' } }]);
  assert.deepEqual(M.getSavedUser(), { username: 'u1' }, 'the saved user is the one read at load');
  M.clear();
  assert.equal(M.getToken(), '', 'cleared at once, before the host answers');
  assert.equal(bridge.sent('auth_clear').length, 1);

  const fresh = load(makeBridge());
  assert.equal(fresh.getToken(), '');
  assert.equal(fresh.getSavedUser(), null);
});

test('image URLs carry the token in the query', () => {
  const bridge = makeBridge({ token: 'tok' });
  const M = load(bridge);
  assert.equal(M.feedbackAttachUrl('f1'), `${BASE}/api/mini/feedback/attachment/f1?token=tok`);
  assert.equal(M.aiAttachmentUrl(3), `${BASE}/api/ai/attachment/3?token=tok`);
  bridge.token = '';
  assert.equal(load(bridge).feedbackAttachUrl('f1'), `${BASE}/api/mini/feedback/attachment/f1?token=`);
});

test('without the page bridge the script fails and defines no MemoAPI', () => {
  const win = {};
  win.window = win;
  assert.throws(() => vm.runInContext(source, vm.createContext(win)));
  assert.equal(win.MemoAPI, undefined);
});

test('the embedded api.js names the build setting, not a fixed origin', () => {
  const raw = fs.readFileSync(path.join(root, 'webroot/renderer/api.js'), 'utf8');
  assert.match(raw, /const BASE = '%%TQ_SERVICE_BASE_URL%%';/);
});
