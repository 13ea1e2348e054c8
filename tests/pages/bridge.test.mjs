// The page bridge (shell-bridge.js) and the page helpers (state.js), run in a bare script context
// with a fake framework page global that records the commands and fires events.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const renderer = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../webroot/renderer');
const source = (name) => fs.readFileSync(path.join(renderer, name), 'utf8');
const STATE_JS = source('state.js');
const BRIDGE_JS = source('shell-bridge.js');

// The framework's page global: each invoke is recorded with a promise the test settles.
function fakeHost({ withEvents = true } = {}) {
  const calls = [];
  const listeners = {};
  const invoke = (cmd, args, options) => {
    let resolve, reject;
    const promise = new Promise((a, b) => ((resolve = a), (reject = b)));
    calls.push({ cmd, args, options, resolve, reject, argCount: args === undefined ? 1 : 2 });
    return promise;
  };
  const listen = (name, fn) => {
    (listeners[name] = listeners[name] || []).push(fn);
    return Promise.resolve(() => {});
  };
  const global = withEvents ? { core: { invoke }, event: { listen }, invoke, listen } : { core: { invoke }, invoke };
  return {
    global,
    calls,
    listeners,
    last: () => calls[calls.length - 1],
    emit(name, payload) {
      for (const fn of listeners[name] || []) fn({ event: name, id: 1, payload });
    },
  };
}

// A page: a fresh script context with `window` as its global, the init object and the page global.
function page({ init, host = fakeHost(), extra = {} } = {}) {
  const ctx = vm.createContext({ ...extra });
  ctx.window = ctx;
  if (init !== undefined) ctx.__TQ_INIT__ = init;
  if (host) ctx.__TQ_HOST__ = host.global;
  vm.runInContext(STATE_JS, ctx);
  vm.runInContext(BRIDGE_JS, ctx);
  const run = (code) => vm.runInContext(code, ctx);
  // Values as plain data of this realm, for deepEqual.
  const plain = (v) => JSON.parse(JSON.stringify(v));
  return { ctx, api: ctx.api, host, run, plain };
}

const tick = () => new Promise((r) => setImmediate(r));

test('without the page global nothing is defined and an earlier api stays', () => {
  const earlier = { mine: true };
  const p = page({ host: null, extra: { api: earlier } });
  assert.equal(p.ctx.api, earlier);
  assert.equal(p.ctx.__TQ_BRIDGE__, undefined);
  // The helpers of state.js do not need the host.
  assert.equal(typeof p.ctx.esc, 'function');
});

test('the api has the 31 members and sets __TQ_BRIDGE__', () => {
  const p = page();
  assert.deepEqual(Object.keys(p.api).sort(), [
    'appVersion', 'clearAuth', 'clearSoundFile', 'download', 'exportMemos', 'getSavedUser', 'getToken',
    'hideWidget', 'http', 'onWidgetRefresh', 'openMain', 'openUrl', 'pickSoundFile', 'quitApp', 'readSoundFile',
    'remindClaim', 'reminderPrompt', 'saveAndOpen', 'setAuth', 'setAutoLaunch', 'settingsGet', 'settingsSet', 'showNotification',
    'showWidget', 'soundFileInfo', 'toggleWidget', 'upload', 'widgetSetCollapsed', 'widgetSetLocked',
    'widgetStoreGet', 'widgetStoreSet',
  ]);
  assert.equal(p.ctx.__TQ_BRIDGE__, true);
});

test('the cache is seeded from the init object', () => {
  const cases = [
    { init: undefined, token: '', user: null, settings: {}, widget: {} },
    { init: {}, token: '', user: null, settings: {}, widget: {} },
    { init: { auth: null, settings: null, widget: null }, token: '', user: null, settings: {}, widget: {} },
    { init: { auth: [1] }, token: '', user: null, settings: {}, widget: {} },
    { init: { auth: { token: '' , user: null } }, token: '', user: null, settings: {}, widget: {} },
    {
      init: { auth: { token: 't', user: { username: 'u' } }, settings: { remindSound: { volume: 0.5 } }, widget: { alphaIdx: 1 } },
      token: 't', user: { username: 'u' }, settings: { remindSound: { volume: 0.5 } }, widget: { alphaIdx: 1 },
    },
    { init: { settings: [1, 2] }, token: '', user: null, settings: [1, 2], widget: {} },
  ];
  for (const c of cases) {
    const p = page({ init: c.init });
    const what = JSON.stringify(c.init);
    assert.equal(p.api.getToken(), c.token, what);
    assert.deepEqual(p.plain(p.api.getSavedUser()), c.user, what);
    assert.deepEqual(p.plain(p.api.settingsGet()), c.settings, what);
    assert.deepEqual(p.plain(p.api.widgetStoreGet()), c.widget, what);
  }
  // The getters give the cached object itself.
  const p = page({ init: { settings: { a: 1 } } });
  assert.equal(p.api.settingsGet(), p.api.settingsGet());
});

test('every member calls its command with its arguments', () => {
  const buf = [1, 2];
  const cases = [
    ['http', [{ method: 'GET', path: '/x' }], 'http', { req: { method: 'GET', path: '/x' } }],
    ['upload', [{ id: '1', buf }], 'upload', { req: { id: '1', buf: [1, 2] } }],
    ['download', [{ aid: 'a' }], 'download', { req: { aid: 'a' } }],
    ['saveAndOpen', [{ buf, name: 'n', mime: 'm' }], 'save_and_open', { req: { buf: [1, 2], name: 'n', mime: 'm' } }],
    ['showNotification', ['t', 'b'], 'show_notification', { req: { title: 't', body: 'b' } }],
    ['showNotification', [], 'show_notification', { req: {} }],
    ['setAutoLaunch', ['x'], 'set_auto_launch', { req: { on: true } }],
    ['setAutoLaunch', [], 'set_auto_launch', { req: { on: false } }],
    ['toggleWidget', [], 'widget_toggle', undefined],
    ['showWidget', [], 'widget_show', undefined],
    ['hideWidget', [], 'widget_hide', undefined],
    ['widgetSetLocked', [1], 'widget_set_locked', { locked: true }],
    ['widgetSetCollapsed', [0], 'widget_set_collapsed', { collapsed: false }],
    ['exportMemos', [{ kind: 'txt', rows: [], name: 'n' }], 'export_memos', { req: { kind: 'txt', rows: [], name: 'n' } }],
    ['openMain', [], 'main_show', undefined],
    ['reminderPrompt', [1], 'reminder_prompt', { open: true }],
    ['quitApp', [], 'app_quit', undefined],
    ['appVersion', [], 'app_version', undefined],
    ['openUrl', ['https://x/y'], 'open_url', { url: 'https://x/y' }],
    ['widgetStoreSet', [], 'widget_set', { patch: {} }],
    ['settingsSet', [], 'set_settings', { patch: {} }],
    ['settingsSet', [{ a: 1 }], 'set_settings', { patch: { a: 1 } }],
    ['pickSoundFile', [], 'pick_sound_file', undefined],
    ['readSoundFile', [], 'read_sound_file', undefined],
    ['soundFileInfo', [], 'sound_file_info', undefined],
    ['clearSoundFile', [], 'clear_sound_file', undefined],
    ['remindClaim', [], 'remind_claim', { ids: [] }],
    ['remindClaim', [['a', 'b']], 'remind_claim', { ids: ['a', 'b'] }],
    ['setAuth', [], 'auth_set', { token: '', user: null }],
    ['setAuth', ['t', { username: 'u' }], 'auth_set', { token: 't', user: { username: 'u' } }],
    ['clearAuth', [], 'auth_clear', undefined],
  ];
  for (const [member, args, cmd, sent] of cases) {
    const p = page();
    const result = p.api[member](...args);
    assert.ok(result && typeof result.then === 'function', member);
    assert.equal(p.host.calls.length, 1, member);
    const c = p.host.last();
    assert.equal(c.cmd, cmd, member);
    // What crosses to the host is the JSON text of the arguments.
    assert.deepEqual(c.args === undefined ? undefined : JSON.parse(JSON.stringify(c.args)), sent, member);
    if (sent === undefined) assert.equal(c.argCount, 1, `${member} sends no argument object`);
    // Only the download's answer brings a file's bytes: it asks for the frame, which brings them as they are.
    assert.deepEqual(c.options === undefined ? undefined : { ...c.options }, member === 'download' ? { framed: true } : undefined, member);
  }
});

test('answers and command errors come through unchanged', async () => {
  const p = page();
  const version = p.api.appVersion();
  p.host.last().resolve('1.0.0');
  assert.equal(await version, '1.0.0');
  const failed = p.api.http({ method: 'GET' });
  p.host.last().reject('invalid args `req` for command `http`: missing field `path`');
  await assert.rejects(failed, (e) => e === 'invalid args `req` for command `http`: missing field `path`');
});

test('setAuth and clearAuth change the cache before the host answers and put it back when nothing was stored', async () => {
  const p = page({ init: { auth: { token: 'old', user: { username: 'o' } } } });
  const set = p.api.setAuth('t1', { username: 'u1' });
  assert.equal(p.api.getToken(), 't1');
  assert.deepEqual(p.plain(p.api.getSavedUser()), { username: 'u1' });
  p.host.last().reject('No space left on device (os error 28)');
  await assert.rejects(set, (e) => e === 'No space left on device (os error 28)');
  assert.equal(p.api.getToken(), 'old');
  assert.deepEqual(p.plain(p.api.getSavedUser()), { username: 'o' });

  // A logout that could not be stored keeps the login that is on disk.
  const stuck = p.api.clearAuth();
  assert.equal(p.api.getToken(), '');
  p.host.last().reject('Read-only file system (os error 30)');
  await assert.rejects(stuck);
  assert.equal(p.api.getToken(), 'old');
  assert.deepEqual(p.plain(p.api.getSavedUser()), { username: 'o' });

  // An event that came in the meantime is newer than what the failed call replaced.
  const late = p.api.setAuth('t2', null);
  p.host.emit('tq-auth', { token: 'other', user: null });
  p.host.last().reject('No space left on device (os error 28)');
  await assert.rejects(late);
  assert.equal(p.api.getToken(), 'other');
  p.host.emit('tq-auth', { token: 'old', user: { username: 'o' } });

  const cleared = p.api.clearAuth();
  assert.equal(p.api.getToken(), '');
  assert.equal(p.api.getSavedUser(), null);
  p.host.last().resolve({});
  assert.deepEqual(p.plain(await cleared), {});

  p.api.setAuth();
  assert.equal(p.api.getToken(), '');
  assert.equal(p.api.getSavedUser(), null);
});

test('widgetStoreSet lays the patch over the cache at once, then takes the answer', async () => {
  const p = page({ init: { widget: { alphaIdx: 0, locked: true, colors: { a: 1 } } } });
  const pending = p.api.widgetStoreSet({ alphaIdx: 2, colors: { b: 2 } });
  assert.deepEqual(p.plain(p.api.widgetStoreGet()), { alphaIdx: 2, locked: true, colors: { b: 2 } });
  p.host.last().resolve({ alphaIdx: 2, locked: true, colors: { b: 2 }, bounds: { x: 1 } });
  await pending;
  assert.deepEqual(p.plain(p.api.widgetStoreGet()), { alphaIdx: 2, bounds: { x: 1 }, colors: { b: 2 }, locked: true });

  // A null answer keeps the cache; an empty object replaces it; a failure (nothing was stored) puts
  // the cache back as it was, unless an event has replaced it since.
  const keep = p.api.widgetStoreSet({ alphaIdx: 3 });
  p.host.last().resolve(null);
  await keep;
  assert.equal(p.api.widgetStoreGet().alphaIdx, 3);
  const failing = p.api.widgetStoreSet({ alphaIdx: 4 });
  assert.equal(p.api.widgetStoreGet().alphaIdx, 4);
  p.host.last().reject('No space left on device (os error 28)');
  await assert.rejects(failing);
  assert.equal(p.api.widgetStoreGet().alphaIdx, 3);
  const overtaken = p.api.widgetStoreSet({ alphaIdx: 5 });
  p.host.emit('tq-sync', { type: 'widget', data: { alphaIdx: 0 } });
  p.host.last().reject('No space left on device (os error 28)');
  await assert.rejects(overtaken);
  assert.equal(p.api.widgetStoreGet().alphaIdx, 0);
  const emptied = p.api.widgetStoreSet({});
  p.host.last().resolve({});
  await emptied;
  assert.deepEqual(p.plain(p.api.widgetStoreGet()), {});

  // A "__proto__" member from JSON stays a member and changes no prototype.
  p.api.widgetStoreSet(JSON.parse('{"__proto__":{"polluted":1}}'));
  assert.equal(p.api.widgetStoreGet().polluted, undefined);
});

test('settingsSet leaves the cache alone until the answer or the tq-sync event', async () => {
  const p = page({ init: { settings: { remindSound: { volume: 0.85, enabled: true } } } });
  const before = p.api.settingsGet();
  const pending = p.api.settingsSet({ remindSound: { volume: 0.5 } });
  assert.equal(p.api.settingsGet(), before);
  const merged = { remindSound: { enabled: true, volume: 0.5 } };
  p.host.last().resolve(merged);
  assert.deepEqual(p.plain(await pending), merged);
  assert.deepEqual(p.plain(p.api.settingsGet()), merged);

  // The event may come first; it carries the same merge.
  const second = p.api.settingsSet({ x: 1 });
  p.host.emit('tq-sync', { type: 'settings', data: { ...merged, x: 1 } });
  assert.equal(p.api.settingsGet().x, 1);
  p.host.last().resolve({ ...merged, x: 1 });
  await second;

  // A null answer or a failure leaves the cache as it was.
  const current = p.api.settingsGet();
  const nothing = p.api.settingsSet({ y: 1 });
  p.host.last().resolve(null);
  await nothing;
  const failed = p.api.settingsSet({ y: 2 });
  p.host.last().reject('nope');
  await assert.rejects(failed);
  assert.equal(p.api.settingsGet(), current);
});

test('the events keep the cache equal to the stores', () => {
  const p = page({ init: { auth: { token: 't', user: { username: 'u' } }, settings: { a: 1 }, widget: { w: 1 } } });
  p.host.emit('tq-auth', { token: 't2', user: { username: 'v' } });
  assert.equal(p.api.getToken(), 't2');
  assert.deepEqual(p.plain(p.api.getSavedUser()), { username: 'v' });
  for (const payload of [{}, null, undefined]) {
    p.host.emit('tq-auth', { token: 'x', user: {} });
    p.host.emit('tq-auth', payload);
    assert.equal(p.api.getToken(), '', JSON.stringify(payload));
    assert.equal(p.api.getSavedUser(), null, JSON.stringify(payload));
  }
  p.host.emit('tq-sync', { type: 'widget', data: { w: 2 } });
  assert.deepEqual(p.plain(p.api.widgetStoreGet()), { w: 2 });
  p.host.emit('tq-sync', { type: 'other', data: { z: 1 } });
  p.host.emit('tq-sync', null);
  assert.deepEqual(p.plain(p.api.settingsGet()), { a: 1 });
  assert.deepEqual(p.plain(p.api.widgetStoreGet()), { w: 2 });
  p.host.emit('tq-sync', { type: 'settings', data: null });
  p.host.emit('tq-sync', { type: 'widget' });
  assert.deepEqual(p.plain(p.api.settingsGet()), {});
  assert.deepEqual(p.plain(p.api.widgetStoreGet()), {});
});

test('byte buffers go to the page global as they are and come back as Uint8Array', async () => {
  // The page global sends their bytes (see host-channel.test.mjs); no copy into numbers on the way.
  const p = page({ extra: { Blob } });
  const cases = ['new Uint8Array([0, 7, 255]).buffer', 'new Uint8Array([1, 2])', '[3, 4]', 'null', 'new Blob([new Uint8Array(300)])'];
  for (const expr of cases) {
    for (const member of ['upload', 'saveAndOpen']) {
      const opts = p.run(`({ buf: ${expr}, name: 'n' })`);
      const buf = opts.buf;
      p.api[member](opts);
      const args = p.host.last().args;
      assert.equal(args.req, opts, 'the given object itself');
      assert.equal(args.req.buf, buf, `${member} ${expr}: the buffer itself`);
      assert.deepEqual(Object.keys(args.req), ['buf', 'name'], `${member} ${expr}`);
    }
  }
  // A Uint8Array from another realm (a frame) too.
  const foreign = new Uint8Array([9]);
  p.api.upload({ buf: foreign });
  assert.equal(p.host.last().args.req.buf, foreign);

  const answers = [
    [{ ok: true, mime: 'image/png', buf: [1, 2, 3], msg: '' }, [1, 2, 3]],
    [{ ok: false, mime: '', buf: [], msg: '网络错误' }, []],
  ];
  for (const [answer, bytes] of answers) {
    const pending = p.api.download({ aid: 'a' });
    p.host.last().resolve(answer);
    const r = await pending;
    assert.equal(Object.prototype.toString.call(r.buf), '[object Uint8Array]');
    assert.deepEqual([...r.buf], bytes);
  }
  const none = p.api.download({ aid: 'a' });
  p.host.last().resolve(null);
  assert.equal(await none, null);
});

test('onWidgetRefresh calls back with no argument and survives a throwing callback', () => {
  const p = page();
  const seen = [];
  p.api.onWidgetRefresh(() => {
    seen.push('first');
    throw new Error('broken view');
  });
  p.api.onWidgetRefresh((...args) => seen.push(args.length));
  assert.equal(p.api.onWidgetRefresh(() => {}), undefined);
  p.host.emit('widget-refresh', null);
  p.host.emit('widget-refresh', null);
  assert.deepEqual(seen, ['first', 0, 'first', 0]);
});

test('without the event subscription nothing is subscribed', async () => {
  const host = fakeHost({ withEvents: false });
  const p = page({ host, init: { auth: { token: 't' } } });
  assert.deepEqual(Object.keys(host.listeners), []);
  p.api.onWidgetRefresh(() => {});
  assert.deepEqual(Object.keys(host.listeners), []);
  assert.equal(p.api.getToken(), 't');
  p.api.appVersion();
  assert.equal(host.last().cmd, 'app_version');
  await tick();
});

test('page helpers: State, $, show, esc, escWrapped, fmt', () => {
  const elements = {};
  const element = (id, classes) => {
    const set = new Set(classes);
    const el = { id, classes: set, changes: 0 };
    el.classList = {
      add: (c) => (el.changes++, set.add(c)),
      remove: (c) => (el.changes++, set.delete(c)),
      contains: (c) => set.has(c),
    };
    elements[id] = el;
    return elements[id];
  };
  element('box', ['card', 'hidden']);
  const document = { getElementById: (id) => elements[id] || null };
  const p = page({ extra: { document } });
  const { ctx } = p;

  assert.deepEqual(p.plain(ctx.State), { username: '', currentTab: 'todo', authed: false });
  assert.equal(ctx.$('box'), elements.box);
  assert.equal(ctx.$('nope'), null);
  ctx.show('box', 1);
  assert.deepEqual([...elements.box.classes], ['card']);
  ctx.show('box', '');
  assert.deepEqual([...elements.box.classes], ['card', 'hidden']);
  ctx.show('nope', true);
  // Shown or hidden already: the element is not touched (a class set again is a change to its page).
  ctx.show('box', false);
  ctx.show('box', true);
  ctx.show('box', true);
  assert.equal(elements.box.changes, 3);

  const escCases = [
    [null, ''], [undefined, ''], [0, '0'], [false, 'false'], ['', ''],
    ['a"<&>\'b', 'a&quot;&lt;&amp;&gt;\'b'], ['&amp;', '&amp;amp;'], ['中文', '中文'],
  ];
  for (const [input, out] of escCases) assert.equal(ctx.esc(input), out, String(input));
  // escWrapped: as esc, where a run of 64 or more characters without blanks gets <wbr> after every 32
  // characters, never in front of a mark, joiner or modifier that belongs to the character before.
  for (const [input] of escCases) assert.equal(ctx.escWrapped(input), ctx.esc(input), String(input));
  const run = (n) => 'Ab0+/'.repeat(n).slice(0, n);
  const pieces = (text) => text.match(/.{1,32}/gu).join('<wbr>');
  const wrapCases = [
    [run(63), run(63)],
    [run(64), pieces(run(64))],
    ['x ' + run(70) + '\n' + run(10), 'x ' + pieces(run(70)) + '\n' + run(10)],
    ['<'.repeat(64), '&lt;'.repeat(32) + '<wbr>' + '&lt;'.repeat(32)],
    ['a'.repeat(63) + '\u{1f44d}\u{1f3fd}' + 'b'.repeat(8), 'a'.repeat(32) + '<wbr>' + 'a'.repeat(31) + '\u{1f44d}\u{1f3fd}<wbr>' + 'b'.repeat(8)],
    ['a'.repeat(64) + '\u0301\u200d' + 'b'.repeat(8), pieces('a'.repeat(64)) + '\u0301\u200d<wbr>' + 'b'.repeat(8)],
    ['字'.repeat(64), pieces('字'.repeat(64))],
  ];
  for (const [input, out] of wrapCases) assert.equal(ctx.escWrapped(input), out, input.slice(0, 20));
  const long = run(100000);
  const wrapped = ctx.escWrapped(long);
  assert.equal(wrapped.split('<wbr>').length, Math.ceil(100000 / 32));
  assert.equal(wrapped.replaceAll('<wbr>', ''), long);

  const fmtCases = [
    ['2024-05-06T07:08:09', '2024-05-06 07:08'], ['2024-05-06T07:08:09.000Z', '2024-05-06 07:08'],
    ['abcdefghijklmnopqrs', 'abcdefghijklmnop'], ['aTbTc', 'a bTc'], ['short', 'short'],
    [0, ''], ['', ''], [null, ''], [undefined, ''], [false, ''], [20240506, '20240506'],
  ];
  for (const [input, out] of fmtCases) assert.equal(ctx.fmt(input), out, String(input));
});
