import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { allBytes, call, multipart, useStandIn } from './helpers.mjs';
import { parseTime } from './seed.mjs';

const service = useStandIn();
const list = async (s, token) => (await call(s, 'GET', '/api/memo/list', { token })).json.list;

test('the seeded to-dos: one falls due within minutes; moving the clock makes it due', async () => {
  const s = service();
  const token = s.control.token();
  const memos = await list(s, token);
  assert.deepEqual(memos.map((m) => [m.id, m.status, m.remindDue]),
    [[1, 'todo', false], [2, 'todo', false], [3, 'todo', false], [4, 'done', true]]);
  for (const m of memos) {
    assert.match(m.createdAt, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
    assert.match(m.remind, /^$|^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
  }
  const soon = parseTime(memos[0].remind) - s.control.now();
  assert.ok(soon > 4 * 60_000 && soon <= 6 * 60_000, `${soon} ms`);
  assert.deepEqual(memos[1].attachments.map((a) => [a.type, a.name, a.url]), [
    ['image', '证据照片.png', '/api/memo/attachment/1'], ['file', '会议纪要.txt', '/api/memo/attachment/2'],
    ['voice', '语音.wav', '/api/memo/attachment/3']]);

  const moved = await call(s, 'POST', '/__control/clock', { json: { advance_minutes: 7 } });
  assert.equal(moved.json.now, (await call(s, 'GET', '/__control/clock')).json.now);
  assert.deepEqual((await list(s, token)).map((m) => m.remindDue), [true, false, false, true]);

  await call(s, 'POST', '/__control/clock', { json: { to: memos[2].remind } });
  assert.equal((await list(s, token))[2].remindDue, true, 'due at its exact minute');
  s.control.reset();
  assert.equal((await list(s, s.control.token()))[0].remindDue, false, 'reset puts the clock back');
});

test('to-do writes: add, partial update, delete; validation and ownership', async () => {
  const s = service();
  const token = s.control.token();
  const remind = '2030-01-02 08:30';
  const added = await call(s, 'POST', '/api/memo', { token, json: { title: '新待办', content: '内容', remind, status: 'todo' } });
  assert.equal(added.status, 200);
  const { id } = added.json;
  assert.equal(typeof id, 'number');
  const { createdAt, ...first } = (await list(s, token))[0];
  assert.deepEqual(first, { id, title: '新待办', content: '内容', status: 'todo', remind, remindDue: false, attachments: [] });
  assert.ok(Math.abs(parseTime(createdAt) - s.control.now()) < 2000, createdAt);

  assert.equal((await call(s, 'PUT', `/api/memo/${id}`, { token, json: { status: 'done' } })).status, 200);
  const updated = (await list(s, token)).find((m) => m.id === id);
  assert.deepEqual([updated.title, updated.remind, updated.status], ['新待办', remind, 'done'], 'absent members stay');

  const refusals = [
    ['POST', '/api/memo', { title: ' ', content: '', remind: '', status: 'todo' }, 400, '标题和内容不能都为空'],
    ['POST', '/api/memo', { title: 't', content: '', remind: '明天', status: 'todo' }, 400, '提醒时间格式错误'],
    ['PUT', '/api/memo/5', { status: 'done' }, 404, '待办不存在'], // alice's
    ['PUT', '/api/memo/undefined', { status: 'done' }, 404, '待办不存在'],
    ['DELETE', '/api/memo/999', undefined, 404, '待办不存在'],
  ];
  for (const [method, p, json, status, msg] of refusals) {
    const r = await call(s, method, p, { token, json });
    assert.deepEqual([r.status, r.json], [status, { ok: false, msg }], `${method} ${p}`);
  }
  const bad = await call(s, 'POST', '/api/memo', { token, body: '{"title":', headers: { 'Content-Type': 'application/json' } });
  assert.deepEqual([bad.status, bad.json.ok], [400, false]);

  assert.equal((await call(s, 'DELETE', '/api/memo/2', { token })).status, 200);
  assert.equal((await list(s, token)).some((m) => m.id === 2), false);
  assert.equal((await call(s, 'GET', '/api/memo/attachment/1', { token })).status, 404, 'attachments go with their to-do');
});

test('attachment upload then download: bytes 0..255 survive, parts are logged as received', async () => {
  const s = service();
  const token = s.control.token();
  const { body, headers } = multipart([
    { name: 'file', filename: '语音.webm', data: allBytes() },
    { name: 'type', data: 'voice' },
  ]);
  const up = await call(s, 'POST', '/api/memo/1/upload', { token, body, headers });
  assert.equal(up.status, 200, up.text);
  const aid = up.json.id;
  assert.deepEqual((await list(s, token))[0].attachments, [{ id: aid, type: 'voice', name: '语音.webm', url: `/api/memo/attachment/${aid}` }]);

  const down = await call(s, 'GET', `/api/memo/attachment/${aid}`, { token });
  assert.deepEqual([down.status, down.headers['content-type']], [200, 'audio/webm']);
  assert.deepEqual(down.bytes, allBytes());

  const [entry] = s.control.requests({ path: '/api/memo/1/upload' });
  assert.deepEqual(entry.parts.map((p) => [p.name, p.filename, p.content_type, p.size]),
    [['file', '语音.webm', null, 256], ['type', null, null, 5]]);
  assert.deepEqual(Buffer.from(entry.parts[0].data_base64, 'base64'), allBytes());
  assert.equal(entry.parts[1].text, 'voice');
  assert.deepEqual(entry.parts[0].header_lines, ['Content-Disposition: form-data; name="file"; filename="语音.webm"']);

  assert.equal((await call(s, 'DELETE', `/api/memo/attachment/${aid}`, { token })).status, 200);
  assert.equal((await call(s, 'GET', `/api/memo/attachment/${aid}`, { token })).status, 404);
  assert.equal((await call(s, 'GET', '/api/memo/attachment/1', { token: s.control.token('alice') })).status, 404);
});

test('uploads: the type defaults to "file"; unusable forms are refused', async () => {
  const s = service();
  const token = s.control.token();
  const upload = (parts, p = '/api/memo/3/upload') => call(s, 'POST', p, { token, ...multipart(parts) });
  const noType = await upload([{ name: 'file', filename: 'a.bin', data: 'x' }]);
  assert.equal((await list(s, token)).find((m) => m.id === 3).attachments.find((a) => a.id === noType.json.id).type, 'file');

  const refusals = [
    [[{ name: 'type', data: 'image' }], '缺少文件'],
    [[{ name: 'file', data: 'no file name' }], '缺少文件'],
  ];
  for (const [parts, msg] of refusals) assert.deepEqual((await upload(parts)).json, { ok: false, msg });
  const broken = await call(s, 'POST', '/api/memo/3/upload',
    { token, body: 'garbage', headers: { 'Content-Type': 'multipart/form-data; boundary=x' } });
  assert.deepEqual([broken.status, broken.json.ok], [400, false]);
  assert.equal((await upload([{ name: 'file', filename: 'a', data: 'x' }], '/api/memo//upload')).status, 404);
});

test('a form as curl writes it (with Expect and a part type) is read part by part', { skip: !fs.existsSync('/usr/bin/curl') }, async () => {
  const s = service();
  const token = s.control.token();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-'));
  const file = path.join(dir, 'big.bin');
  const data = Buffer.alloc(3 << 20, allBytes()); // large enough for curl to send "Expect: 100-continue"
  fs.writeFileSync(file, data);
  try {
    const { stdout } = await promisify(execFile)('curl', ['-sS', '-H', `Authorization: Bearer ${token}`,
      '-F', `file=@${file};filename=图 "1".png`, '-F', 'type=image', '-F', 'mode=', `${s.url}/api/ai/upload`]);
    assert.equal(JSON.parse(stdout).ok, true, stdout);
  } finally {
    fs.rmSync(dir, { recursive: true });
  }
  const [entry] = s.control.requests({ path: '/api/ai/upload' });
  assert.equal(entry.headers.expect, '100-continue');
  assert.deepEqual(entry.parts.map((p) => [p.name, p.size]), [['file', data.length], ['type', 5], ['mode', 0]]);
  assert.equal(entry.parts[0].content_type, 'image/png');
  assert.match(entry.parts[0].filename, /^图 (%22|\\?")1(%22|\\?")\.png$/);
  assert.equal(entry.parts[0].sha256, (await import('node:crypto')).createHash('sha256').update(data).digest('hex'));
});

test('remindDue follows the reminder text and the clock: a later time is not due until the clock passes it, none is never due', async () => {
  const s = service();
  const token = s.control.token();
  const later = '2040-06-01 09:30';
  const cases = [
    [later, false],
    ['', false],
    ['2020-01-01 00:00', true],
  ];
  for (const [remind, dueNow] of cases) {
    assert.equal((await call(s, 'PUT', '/api/memo/1', { token, json: { remind } })).status, 200);
    const m = (await list(s, token)).find((x) => x.id === 1);
    assert.deepEqual([m.remind, m.remindDue], [remind, dueNow], remind);
  }
  await call(s, 'PUT', '/api/memo/1', { token, json: { remind: later } });
  await call(s, 'POST', '/__control/clock', { json: { to: '2040-06-01 09:29:59' } });
  assert.equal((await list(s, token)).find((x) => x.id === 1).remindDue, false, 'a second before');
  await call(s, 'POST', '/__control/clock', { json: { advance_ms: 1000 } });
  assert.equal((await list(s, token)).find((x) => x.id === 1).remindDue, true, 'at its minute');
  // A large attachment is kept whole and can be downloaded again after later requests.
  const data = Buffer.alloc(15 << 20, allBytes());
  const up = await call(s, 'POST', '/api/memo/1/upload', { token, ...multipart([{ name: 'file', filename: '大文件.bin', data }, { name: 'type', data: 'file' }]) });
  assert.equal(up.status, 200, up.text);
  await list(s, token);
  const down = await call(s, 'GET', `/api/memo/attachment/${up.json.id}`, { token });
  assert.equal(down.bytes.equals(data), true);
});

test('the memos control replaces one user\'s to-dos with as many plain ones, newest first; a bad count is refused', async () => {
  const s = service();
  const token = s.control.token();
  const made = await call(s, 'POST', '/__control/memos', { json: { count: 6 } });
  assert.equal(made.json.ok, true);
  const memos = await list(s, token);
  assert.deepEqual(memos.map((m) => m.id), made.json.ids);
  assert.deepEqual(memos.map((m) => [m.title, m.status, m.remind !== '', m.remindDue]), [
    ['待办 1', 'todo', false, false], ['待办 2', 'todo', false, false], ['待办 3', 'done', false, false],
    ['待办 4', 'todo', false, false], ['待办 5', 'todo', true, false], ['待办 6', 'done', false, false]]);
  assert.equal((await list(s, s.control.token('alice'))).length, 1, 'another user keeps theirs');
  for (const count of [-1, 1.5, '3', undefined]) {
    const r = await call(s, 'POST', '/__control/memos', { json: { count } });
    assert.equal(r.status, 400, String(count));
  }
  assert.equal((await list(s, token)).length, 6);
});
