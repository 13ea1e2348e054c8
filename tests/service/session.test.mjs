import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import zlib from 'node:zlib';
import { allBytes, call, multipart, useStandIn } from './helpers.mjs';

const require = createRequire(import.meta.url);
const jsQR = require('jsqr');
const service = useStandIn();

// Reads the grey-scale, unfiltered PNG the service draws into RGBA pixels.
function decodeGreyPng(png) {
  assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
  let pos = 8;
  let width = 0;
  let height = 0;
  const idat = [];
  while (pos < png.length) {
    const len = png.readUInt32BE(pos);
    const type = png.subarray(pos + 4, pos + 8).toString('latin1');
    const data = png.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') [width, height] = [data.readUInt32BE(0), data.readUInt32BE(4)];
    if (type === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const v = raw[y * (width + 1) + 1 + x];
      rgba.set([v, v, v, 255], (y * width + x) * 4);
    }
  }
  return { width, height, rgba };
}

test('form login: the demo account with its dynamic code, and the refusals', async () => {
  const cases = [
    [{ username: 'demo', password: '', code: '123456' }, 200, null],
    [{ username: ' demo ', password: 'anything', code: '123456' }, 200, null],
    [{ username: 'demo', password: '', code: '000000' }, 400, '动态码错误或已过期'],
    [{ username: 'nobody', password: '', code: '123456' }, 400, '用户不存在'],
    [{ username: '', password: '', code: '123456' }, 400, '请输入用户名'],
    [{ username: 'demo', password: '', code: '' }, 400, '请输入动态码'],
  ];
  for (const [body, status, msg] of cases) {
    const r = await call(service(), 'POST', '/api/wx/login_pc', { json: body });
    assert.equal(r.status, status, JSON.stringify(body));
    if (msg) {
      assert.deepEqual(r.json, { ok: false, msg });
      continue;
    }
    assert.equal(r.json.ok, true);
    assert.match(r.json.token, /^[0-9a-f]{32}$/);
    assert.equal(r.json.user.username, 'demo');
    const me = await call(service(), 'GET', '/api/wx/me', { token: r.json.token });
    assert.deepEqual([me.status, me.json.ok, me.json.user.username], [200, true, 'demo']);
  }
});

test('every endpoint the client calls exists and answers 401 without a valid token', async () => {
  const s = service();
  const token = s.control.token();
  const upload = multipart([{ name: 'file', filename: 'a.png', data: allBytes() }, { name: 'type', data: 'image' }]);
  // In an order in which each call succeeds with the token (deletions last).
  const endpoints = [
    ['GET', '/api/wx/me'], ['GET', '/api/memo/list'], ['POST', '/api/memo', { title: 't', content: '', remind: '', status: 'todo' }],
    ['PUT', '/api/memo/1', { status: 'done' }], ['POST', '/api/memo/1/upload', upload], ['GET', '/api/memo/attachment/1'],
    ['GET', '/api/note/list'], ['GET', '/api/note/4'], ['POST', '/api/note', { title: 'n', content: '', visibility: 'private', share: '' }],
    ['PUT', '/api/note/1', { title: 'n2', content: 'c', visibility: 'all', share: '' }], ['GET', '/api/note/public?author=alice'],
    ['POST', '/api/note/fav/toggle', { note_id: 6 }], ['GET', '/api/note/fav/list'], ['GET', '/api/note/fav/check?note_id=4'],
    ['GET', '/api/case-type/list'], ['GET', '/api/law/list?case_type_id=1&keyword=%E6%B0%91'], ['GET', '/api/case/list?owner=me'],
    ['GET', '/api/law/1'], ['GET', '/api/law/1/cases'], ['GET', '/api/case/1'], ['POST', '/api/law', { category: 'c', title: 't', content: 'x' }],
    ['POST', '/api/case', { category: 'c', title: 't', content: 'x', 类型id: 0, visibility: 'private', share: [] }],
    ['PUT', '/api/case/3', { title: '改名' }], ['GET', '/api/fav/list'], ['POST', '/api/fav/toggle', { law_id: 2 }],
    ['GET', '/api/fav/check?law_id=1'], ['GET', '/api/mini/feedback/list'],
    ['POST', '/api/mini/feedback/new', { type: 'BUG', title: 't', content: 'c' }], ['GET', '/api/mini/feedback/1'],
    ['POST', '/api/mini/feedback/1/reply', { content: '好的' }], ['GET', '/api/mini/feedback/attachment/1'],
    ['POST', '/api/ai/upload', upload], ['GET', '/api/ai/attachment/100'], ['POST', '/api/ai/chat', { message: '违约怎么办', attach_ids: [] }],
    ['POST', '/api/ai/need', { content: '希望支持暗色主题', attach_ids: [] }], ['GET', '/api/ai/usage'], ['GET', '/api/desktop/latest'],
    ['DELETE', '/api/memo/attachment/1'], ['DELETE', '/api/memo/2'], ['DELETE', '/api/note/3'], ['DELETE', '/api/law/5?force=1'],
  ];
  const send = (method, path, body, t) =>
    call(s, method, path, body?.body ? { ...body, token: t } : { json: body, token: t });
  for (const [method, path, body] of endpoints) {
    for (const t of [undefined, 'not-a-token']) {
      const r = await send(method, path, body, t);
      assert.equal(r.status, 401, `${method} ${path} with ${t}`);
      assert.equal(r.json.ok, false);
    }
  }
  assert.equal(s.control.requests().every((e) => e.status === 401), true);
  for (const [method, path, body] of endpoints) {
    const r = await send(method, path, body, token);
    assert.equal(r.status, 200, `${method} ${path}: ${r.text}`);
    assert.notEqual(r.json?.ok, false, `${method} ${path}`);
  }
  s.control.revoke(token);
  assert.equal((await call(s, 'GET', '/api/memo/list', { token })).status, 401);
});

test('image endpoints take the token from the query; the session endpoints need none', async () => {
  const s = service();
  const token = s.control.token();
  const img = await call(s, 'GET', `/api/mini/feedback/attachment/1?token=${token}`);
  assert.deepEqual([img.status, img.headers['content-type'], img.bytes.subarray(1, 4).toString()], [200, 'image/png', 'PNG']);
  assert.equal((await call(s, 'GET', '/api/mini/feedback/attachment/1?token=')).status, 401);
  assert.equal((await call(s, 'GET', `/api/memo/list?token=${token}`)).status, 401, 'JSON endpoints want the bearer header');
  const alice = s.control.token('alice');
  assert.equal((await call(s, 'GET', `/api/mini/feedback/attachment/1?token=${alice}`)).status, 404, "another user's image");
  const created = await call(s, 'POST', '/api/wx/scan_login/create', { json: {} });
  assert.equal(created.json.ok, true);
});

test('scan login: waiting, scanned, confirmed with a working token; the QR image holds "KVT:" + sid', async () => {
  const s = service();
  const { sid } = (await call(s, 'POST', '/api/wx/scan_login/create', { json: {} })).json;
  assert.match(sid, /^[0-9a-f]+$/);
  const status = async () => (await call(s, 'GET', `/api/wx/scan_login/status?sid=${encodeURIComponent(sid)}`)).json;

  const qr = await call(s, 'GET', `/api/wx/scan_login/mini_qrcode?sid=${sid}&t=${Date.now()}`);
  assert.equal(qr.headers['content-type'], 'image/png');
  const { width, height, rgba } = decodeGreyPng(qr.bytes);
  assert.equal(jsQR(rgba, width, height)?.data, `KVT:${sid}`);

  assert.deepEqual(await status(), { ok: true, status: 'waiting' });
  const scanned = await call(s, 'POST', `/__control/scan/${sid}/scan`);
  assert.equal(scanned.json.session.status, 'scanned');
  assert.deepEqual(await status(), { ok: true, status: 'scanned' });
  const confirmed = await call(s, 'POST', '/__control/scan/latest/confirm', { json: { username: 'alice' } });
  assert.equal(confirmed.json.session.status, 'confirmed');
  const answer = await status();
  assert.deepEqual([answer.status, answer.user.username], ['confirmed', 'alice']);
  assert.equal((await call(s, 'GET', '/api/wx/me', { token: answer.token })).json.user.username, 'alice');

  const again = await call(s, 'POST', `/__control/scan/${sid}/expire`);
  assert.equal(again.json.session.status, 'confirmed', 'a confirmed session stays confirmed');
  assert.equal((await call(s, 'GET', '/api/wx/scan_login/status?sid=nope')).status, 404);
});

test('scan sessions expire by the control and when the clock passes three minutes', async () => {
  const s = service();
  const create = async () => (await call(s, 'POST', '/api/wx/scan_login/create', { json: {} })).json.sid;
  const status = async (sid) => (await call(s, 'GET', `/api/wx/scan_login/status?sid=${sid}`)).json.status;

  const first = await create();
  s.control.scan(first, 'expire');
  assert.equal(await status(first), 'expired');
  assert.equal((await call(s, 'GET', `/api/wx/scan_login/mini_qrcode?sid=${first}`)).status, 410);
  assert.throws(() => s.control.scan(first, 'confirm'), /already expired/);

  const second = await create();
  await call(s, 'POST', '/__control/clock', { json: { advance_ms: 179_000 } });
  assert.equal(await status(second), 'waiting');
  await call(s, 'POST', '/__control/clock', { json: { advance_ms: 1_000 } });
  assert.equal(await status(second), 'expired');
  assert.deepEqual(s.control.sessions().map((x) => x.status), ['expired', 'expired']);
});
