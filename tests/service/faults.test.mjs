import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { test } from 'node:test';
import { call, useStandIn } from './helpers.mjs';

const service = useStandIn();

const addFault = async (rule) => {
  const r = await call(service(), 'POST', '/__control/faults', { json: rule });
  assert.equal(r.status, 200, r.text);
  return r.json.id;
};

// Reads an answer to its end or to the connection's end, whichever comes first.
function rawGet(url, headers = {}) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    http.get(url, { headers }, (res) => {
      const chunks = [];
      let firstByteAt = null;
      res.on('data', (c) => {
        firstByteAt ??= Date.now() - started;
        chunks.push(c);
      });
      res.on('error', () => {});
      res.on('close', () => resolve({ res, complete: res.complete, body: Buffer.concat(chunks), firstByteAt,
        closedAt: Date.now() - started }));
    }).on('error', reject);
  });
}

test('a delay holds the answer back once, then the service answers at once', async () => {
  const s = service();
  const token = s.control.token();
  await addFault({ path: '/api/memo/list', delay_ms: 400 });
  let t = Date.now();
  const slow = await call(s, 'GET', '/api/memo/list', { token });
  assert.ok(Date.now() - t >= 390, `${Date.now() - t} ms`);
  assert.equal(slow.json.list.length, 4);
  t = Date.now();
  await call(s, 'GET', '/api/memo/list', { token });
  assert.ok(Date.now() - t < 200);
});

test('replacing faults: status, HTML, raw body; the service is not reached', async () => {
  const s = service();
  const token = s.control.token();
  const cases = [
    [{ status: 500, html: true }, 500, 'text/html; charset=utf-8', (r) => assert.match(r.text, /^<!DOCTYPE html>/)],
    [{ html: true }, 200, 'text/html; charset=utf-8', (r) => assert.equal(r.json, undefined)],
    [{ status: 502 }, 502, 'application/json; charset=utf-8', (r) => assert.deepEqual(r.json, { ok: false, msg: '故障注入：HTTP 502' })],
    [{ status: 401 }, 401, 'application/json; charset=utf-8', (r) => assert.equal(r.json.ok, false)],
    [{ status: 204 }, 204, undefined, (r) => assert.equal(r.bytes.length, 0)],
    [{ status: 200, body: { ok: false } }, 200, 'application/json; charset=utf-8', (r) => assert.deepEqual(r.json, { ok: false })],
    [{ body: 'null' }, 200, 'application/json; charset=utf-8', (r) => assert.equal(r.text, 'null')],
    [{ body: '', content_type: null }, 200, undefined, (r) => assert.equal(r.bytes.length, 0)],
    [{ body_base64: Buffer.from([0xff, 0xfe, 0x00]).toString('base64') }, 200, 'application/octet-stream',
      (r) => assert.deepEqual([...r.bytes], [0xff, 0xfe, 0x00])],
    [{ status: 302, headers: { Location: '/api/wx/me' } }, 302, undefined, (r) => assert.equal(r.headers.location, '/api/wx/me')],
  ];
  for (const [rule, status, type, check] of cases) {
    await addFault({ path: '/api/memo', method: 'post', ...rule });
    const r = await call(s, 'POST', '/api/memo', { token, json: { title: '不该保存', content: '', remind: '', status: 'todo' } });
    assert.equal(r.status, status, JSON.stringify(rule));
    assert.equal(r.headers['content-type'], type, JSON.stringify(rule));
    check(r);
  }
  const titles = (await call(s, 'GET', '/api/memo/list', { token })).json.list.map((m) => m.title);
  assert.equal(titles.includes('不该保存'), false);
});

test('charset faults re-encode the text, with or without a byte-order mark and label', async () => {
  const s = service();
  const token = s.control.token();
  const plain = (await call(s, 'GET', '/api/memo/list', { token })).json;
  const cases = [
    // rule, expected Content-Type, decoder label, leading bytes, body (null: the service's own answer)
    [{ charset: 'gbk' }, 'application/json; charset=gbk', 'gbk', null, null],
    [{ charset: 'gb18030', body: { msg: '简体：𠀀€' } }, 'application/json; charset=gb18030', 'gb18030', null, { msg: '简体：𠀀€' }],
    [{ charset: 'big5', body: { msg: '繁體中文：待辦提醒' } }, 'application/json; charset=big5', 'big5', null, { msg: '繁體中文：待辦提醒' }],
    [{ charset: 'utf-16le', bom: true }, 'application/json; charset=utf-16le', 'utf-16le', [0xff, 0xfe], null],
    [{ charset: 'utf-16be', bom: true, label: null }, 'application/json', 'utf-16be', [0xfe, 0xff], null],
    [{ charset: 'utf-8', bom: true, label: 'gbk' }, 'application/json; charset=gbk', 'utf-8', [0xef, 0xbb, 0xbf], null],
  ];
  for (const [rule, type, decoder, lead, expected] of cases) {
    await addFault({ path: '/api/memo/list', ...rule });
    const r = await call(s, 'GET', '/api/memo/list', { token });
    assert.equal(r.headers['content-type'], type);
    if (lead) assert.deepEqual([...r.bytes.subarray(0, lead.length)], lead);
    else assert.notDeepEqual(r.bytes, Buffer.from(r.bytes.toString('utf8')), 'not UTF-8 any more');
    // TextDecoder drops the byte-order mark, as a charset-aware client does.
    assert.deepEqual(JSON.parse(new TextDecoder(decoder).decode(r.bytes)), expected ?? plain, JSON.stringify(rule));
  }
});

test('a cut-off body: the head announces more than is sent, then the connection closes', async () => {
  const s = service();
  const token = s.control.token();
  const full = (await call(s, 'GET', '/api/memo/list', { token })).bytes;
  const url = `${s.url}/api/memo/list`;
  const headers = { Authorization: `Bearer ${token}` };

  await addFault({ path: '/api/memo/list', truncate: true });
  let r = await rawGet(url, headers);
  assert.equal(r.res.statusCode, 200);
  assert.equal(Number(r.res.headers['content-length']), full.length);
  assert.equal(r.complete, false);
  assert.deepEqual(r.body, full.subarray(0, Math.floor(full.length / 2)));

  await addFault({ path: '/api/memo/list', truncate: true, truncate_at: 10, stall_ms: 500, delay_ms: 100 });
  r = await rawGet(url, headers);
  assert.equal(r.complete, false);
  assert.equal(r.body.length, 10);
  assert.ok(r.firstByteAt >= 90 && r.closedAt - r.firstByteAt >= 450, `${r.firstByteAt} / ${r.closedAt}`);

  r = await rawGet(url, headers);
  assert.equal(r.complete, true, 'each fault is spent after its count');
});

test('fault matching: prefix, method and count; bad rules are refused', async () => {
  const s = service();
  const token = s.control.token();
  await addFault({ path: '/api/note/*', status: 503, count: 2 });
  const postOnly = await addFault({ path: '/api/memo/list', method: 'POST', status: 500 });
  const statuses = [];
  for (const path of ['/api/note/list', '/api/memo/list', '/api/note/public', '/api/note/list']) {
    statuses.push((await call(s, 'GET', path, { token })).status);
  }
  assert.deepEqual(statuses, [503, 200, 503, 200]);
  const left = (await call(s, 'GET', '/__control/faults')).json.faults;
  assert.deepEqual(left.map((f) => f.id), [postOnly]);
  await call(s, 'DELETE', '/__control/faults');
  assert.deepEqual(s.control.faults(), []);

  for (const rule of [{ path: 'api/memo/list' }, { path: '/x', charset: 'no-such' }, { path: '/x', dealy_ms: 5 }, { path: '/x', count: 0 }]) {
    const r = await call(s, 'POST', '/__control/faults', { json: rule });
    assert.equal(r.status, 400, JSON.stringify(rule));
    assert.equal(r.json.ok, false);
  }
});

test('a Content-Type with non-ASCII text arrives as its UTF-8 bytes', async () => {
  const s = service();
  await addFault({ path: '/api/memo/attachment/1', content_type: 'image/png; name=照片' });
  const r = await call(s, 'GET', '/api/memo/attachment/1', { token: s.control.token() });
  const raw = r.rawHeaders[r.rawHeaders.findIndex((h) => h.toLowerCase() === 'content-type') + 1];
  assert.equal(Buffer.from(raw, 'latin1').toString('utf8'), 'image/png; name=照片');
});

test('header_bytes sends header values byte for byte, also bytes an HTTP library would refuse', async () => {
  const s = service();
  const location = Buffer.from([...Buffer.from('http://'), 0xff, 0x3a, 0xfe, 0x01, 0x7f, ...Buffer.from('@127.0.0.1:1/')]);
  await addFault({ path: '/api/memo/list', status: 307, header_bytes: { Location: location.toString('base64') } });
  const raw = await new Promise((resolve, reject) => {
    const socket = net.connect(new URL(s.url).port, '127.0.0.1', () => socket.write('GET /api/memo/list HTTP/1.1\r\nHost: x\r\n\r\n'));
    const chunks = [];
    socket.on('data', (c) => chunks.push(c));
    socket.on('end', () => resolve(Buffer.concat(chunks)));
    socket.on('error', reject);
  });
  assert.equal(raw.subarray(0, 13).toString('latin1'), 'HTTP/1.1 307 ');
  const line = Buffer.concat([Buffer.from('\r\nLocation: '), location, Buffer.from('\r\n')]);
  assert.notEqual(raw.indexOf(line), -1, raw.toString('latin1'));
  assert.ok(raw.toString('latin1').endsWith('\r\nContent-Length: 0\r\nConnection: close\r\n\r\n'));
});

test('the request log: method, path, query, headers, body; control requests and faults', async () => {
  const s = service();
  const token = s.control.token();
  const id = await addFault({ path: '/api/note', status: 500 });
  await call(s, 'POST', '/api/note', { token, json: { title: '中文', content: '', visibility: 'all', share: '' } });
  await call(s, 'GET', '/api/law/list?case_type_id=&keyword=%E5%90%88%E5%90%8C');
  const log = (await call(s, 'GET', '/__control/requests')).json.requests;
  assert.equal(log.length, 2, 'control requests are not logged');
  const [post, get] = log;
  assert.deepEqual([post.method, post.path, post.status, post.fault], ['POST', '/api/note', 500, id]);
  assert.equal(post.headers.authorization, `Bearer ${token}`);
  assert.equal(post.headers['content-type'], 'application/json');
  assert.deepEqual(post.json, { title: '中文', content: '', visibility: 'all', share: '' });
  assert.equal(Buffer.from(post.body_base64, 'base64').toString(), post.body_text);
  assert.deepEqual([get.headers.authorization, get.query, get.status], [undefined, { case_type_id: '', keyword: '合同' }, 401]);
  assert.deepEqual((await call(s, 'GET', `/__control/requests?since=${post.seq}`)).json.requests.map((e) => e.seq), [get.seq]);
  assert.deepEqual(s.control.requests({ path: '/api/law/*' }).map((e) => e.seq), [get.seq]);
  await call(s, 'DELETE', '/__control/requests');
  assert.deepEqual(s.control.requests(), []);
});
