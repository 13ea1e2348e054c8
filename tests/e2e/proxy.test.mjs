// End to end: the service client of a page in the real app reaches the stand-in service through the
// host's proxy commands: the to-do list, an attachment's bytes both ways, and the answer rules.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { startApp, waitFor } from './harness.mjs';
import { builtServiceUrl, rememberedLogin, startBuiltStandIn } from './session.mjs';

const T = { timeout: 180_000 };

let service;
let app;
let token;
before(async () => {
  // The stand-in listens where the executable was built to find the service.
  service = await startBuiltStandIn();
  // A remembered login, so that the page starts with its token.
  const login = rememberedLogin(service);
  token = login.token;
  app = await startApp({ stores: login.stores });
}, T);
after(async () => {
  await app?.stop();
  await service?.close();
});
beforeEach(() => service.control.clearFaults());

test('a page lists the seeded to-dos through MemoAPI.list()', T, async () => {
  const got = await app.driver.evalAsync(async () => {
    const r = await window.MemoAPI.list();
    return r.list.map((m) => ({ id: m.id, title: m.title, status: m.status }));
  });
  const seeded = service.state.memos
    .filter((m) => m.owner === 'demo')
    .map((m) => ({ id: m.id, title: m.title, status: m.status }));
  assert.ok(seeded.length > 0);
  assert.deepEqual(
    got.slice().sort((a, b) => a.id - b.id),
    seeded.slice().sort((a, b) => a.id - b.id),
  );
  const sent = service.control.requests({ path: '/api/memo/list' }).at(-1);
  assert.equal(sent.headers.authorization, `Bearer ${token}`);
});

test('every byte value crosses both ways between the page and the service', T, async () => {
  // Upload all 256 byte values to a to-do, then download them again.
  const r = await app.driver.evalAsync(async () => {
    const bytes = new Uint8Array(256).map((_, i) => i);
    const up = await window.MemoAPI.upload(2, new File([bytes], '全部字节.bin'), 'file');
    const down = await window.MemoAPI.download(up.id);
    return {
      up,
      ok: down.ok,
      mime: down.mime,
      typed: down.buf instanceof Uint8Array,
      bytes: Array.from(down.buf),
      msg: down.msg,
    };
  });
  assert.equal(r.up.ok, true);
  assert.deepEqual(r.bytes, Array.from({ length: 256 }, (_, i) => i));
  assert.equal(r.typed, true);
  assert.equal(r.ok, true);
  assert.equal(r.msg, '');
  const form = service.control.requests({ path: '/api/memo/2/upload' }).at(-1);
  assert.deepEqual(form.parts.map((p) => [p.name, p.filename, p.content_type]), [
    ['file', '全部字节.bin', null],
    ['type', null, null],
  ]);
  assert.equal(form.parts[1].text, 'file');
});

test('answers of a few bytes and of megabytes reach the page as the service wrote them', T, async () => {
  // Short answers come in the message, long ones in a file beside it; the page must not tell them apart.
  const digest = (text) => crypto.createHash('sha256').update(text).digest('hex');
  for (const count of [0, 3, 400, 20000]) {
    service.control.memos(count);
    const res = await fetch(`${builtServiceUrl().origin}/api/memo/list`, { headers: { authorization: `Bearer ${token}` } });
    const written = JSON.stringify(await res.json());
    const got = await app.driver.evalAsync(async () => {
      const r = await window.api.http({ method: 'GET', path: '/api/memo/list' });
      const text = JSON.stringify(r.data);
      const hash = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
      return { status: r.status, length: text.length, sha: Array.from(new Uint8Array(hash), (x) => x.toString(16).padStart(2, '0')).join('') };
    });
    assert.deepEqual(got, { status: 200, length: written.length, sha: digest(written) }, `${count} to-dos`);
  }
});

test('answer rules in the page: a gateway page, the network envelope, an expired login', T, async () => {
  service.control.fault({ path: '/api/note/list', status: 502, html: true });
  service.control.fault({ path: '/api/ai/usage', delay_ms: 20_000 });
  const r = await app.driver.evalAsync(async () => {
    const message = (p) => p.then(() => 'resolved', (e) => e.message);
    const gateway = await message(window.MemoAPI.noteList());
    // The host gives up after its own 15 seconds; a short limit shows the same envelope sooner.
    const slow = await window.api.http({ method: 'GET', path: '/api/ai/usage', token: window.MemoAPI.getToken(), timeout_ms: 300 });
    return { gateway, slow };
  });
  assert.equal(r.gateway, '请求失败(502)');
  assert.equal(r.slow.status, 0);
  assert.equal(r.slow.data.ok, false);
  assert.match(r.slow.data.msg, /^网络错误：error sending request for url \(http:\/\/127\.0\.0\.1:\d+\/api\/ai\/usage\)/);

  service.control.revoke(token);
  const expired = await app.driver.evalAsync(async () => {
    const e = await window.MemoAPI.list().then(() => null, (err) => err.message);
    return { e, token: window.MemoAPI.getToken() };
  });
  assert.deepEqual(expired, { e: '登录已过期，请重新登录', token: '' });
  // The host emptied the remembered login.
  assert.deepEqual(JSON.parse(app.readStore('auth.json')), {});
});

test('a thousand calls the service never answers hold no threads; a quick command beside them', T, async (t) => {
  const hung = 1000;
  service.control.fault({ path: '/api/ai/usage', delay_ms: 30_000, count: hung });
  const threads = () => fs.readdirSync(`/proc/${app.pid}/task`).length;
  const versionMs = () => app.driver.evalAsync(async () => {
    const times = [];
    for (let i = 0; i < 20; i++) {
      const t0 = performance.now();
      await window.api.appVersion();
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    return { median: times[10], low: times[0], high: times[19] };
  });
  const ms = (v) => `${v.median.toFixed(1)} ms (${v.low.toFixed(1)}–${v.high.toFixed(1)})`;
  const idleThreads = threads();
  const idleVersion = await versionMs();
  await app.driver.evalAsync((n) => {
    window.__hung = [];
    for (let i = 0; i < n; i++) {
      window.__hung.push(window.api.http({ method: 'GET', path: '/api/ai/usage', timeout_ms: 20_000 }));
    }
  }, hung);
  // As many as the host lets go at once (256) wait at the service; the others wait their turn in the host.
  await waitFor(() => service.control.requests({ path: '/api/ai/usage' }).length >= 256,
    { timeout: 60_000, what: '256 calls at the service' });
  const busyThreads = threads();
  const busyVersion = await versionMs();
  t.diagnostic(`host threads: ${idleThreads} idle, ${busyThreads} with ${hung} calls waiting; ` +
    `app_version median of 20 ${ms(idleVersion)} idle, ${ms(busyVersion)} beside them`);
  assert.ok(busyThreads < 40, `${busyThreads} host threads with ${hung} calls waiting`);
  // Every waiting call is still answered, once its own limit has passed.
  const answers = await app.driver.evalAsync(async () => {
    const all = await Promise.all(window.__hung);
    window.__hung = null;
    return all.map((r) => r.status);
  });
  assert.equal(answers.length, hung);
  assert.ok(answers.every((s) => s === 0), 'each call ran out of time');
});
