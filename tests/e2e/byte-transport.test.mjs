// End to end: byte buffers between the pages and the host. Long byte arrays travel apart from the
// message text: through the web-process byte channel, one sealed memory file per call and direction
// holding all of its arrays (on the way out for a call that asks for it, as the download does, else
// base64 beside the answer);
// what the pages send and get must be exactly what they were with plain arrays of numbers. The same
// holds for the program started without its web-process module, where byte calls go as text.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { descendants } from '../../bench/measure.mjs';
import { executable, startApp } from './harness.mjs';
import { rememberedLogin, startBuiltStandIn } from './session.mjs';

const T = { timeout: 180_000 };

let service;
let app;
before(async () => {
  service = await startBuiltStandIn();
  app = await startApp({ stores: rememberedLogin(service).stores });
}, T);
after(async () => {
  await app?.stop();
  await service?.close();
});

// 15 MiB, 1 byte and 0 bytes up to the stand-in and down again, in the page: the SHA-256 of what the
// page sent, of what it got back, and the stand-in's own of what arrived.
async function roundTrips(app, service) {
  const got = await app.driver.evalAsync(async () => {
    const hex = async (b) => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', b)),
      (x) => x.toString(16).padStart(2, '0')).join('');
    const out = [];
    for (const size of [15 * 1024 * 1024, 1, 0]) {
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(size, i + 65536)));
      const up = await window.MemoAPI.upload(2, new File([bytes], 'big.bin'), 'file');
      const down = await window.MemoAPI.download(up.id);
      out.push({ size, sent: await hex(bytes), got: await hex(down.buf), length: down.buf.length, ok: down.ok });
    }
    return out;
  });
  const arrived = service.control.requests({ path: '/api/memo/2/upload' }).slice(-3)
    .map((r) => r.parts.find((p) => p.filename === 'big.bin').sha256);
  return got.map((g, i) => ({ ...g, arrived: arrived[i] }));
}

function assertRoundTrips(got) {
  assert.deepEqual(got.map((g) => g.size), [15 * 1024 * 1024, 1, 0]);
  for (const g of got) {
    assert.deepEqual(g, { ...g, ok: true, length: g.size, got: g.sent, arrived: g.sent }, `${g.size} bytes`);
  }
  assert.equal(got[2].sent, crypto.createHash('sha256').digest('hex'));
}

// An event the page emits through the host, as the page's listener gets it back: with the module the
// host's script for it goes through the web-process module, without it through the web view.
async function eventBack(app) {
  return app.driver.evalAsync(() => new Promise((resolve, reject) => {
    const host = window.__TQ_HOST__;
    setTimeout(() => reject(new Error('no event came back')), 30_000);
    host.listen('tq-probe', (e) => resolve(e.payload))
      .then(() => host.invoke('plugin:event|emit', { event: 'tq-probe', payload: { text: '事件 </script>"\\', n: 2 } }))
      .catch(reject);
  }));
}

test('15 MiB, 1 byte and 0 bytes go up and down whole through the byte channel', T, async () => {
  service.control.clearRequests();
  assertRoundTrips(await roundTrips(app, service));
  assert.equal(app.moduleLoaded(), true, 'the web process loaded the byte channel');
});

test('an upload that a 307 or 308 sends elsewhere goes again whole from the call\'s file', T, async () => {
  for (const status of [307, 308]) {
    service.control.clearRequests();
    service.control.fault({ path: '/api/memo/2/upload', count: 1, status, headers: { Location: '/api/memo/2/upload' } });
    const got = await app.driver.evalAsync(async () => {
      const size = 3 * 1024 * 1024 + 5;
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(size, i + 65536)));
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      const up = await window.MemoAPI.upload(2, new File([bytes], 'moved.bin'), 'file');
      return { id: up.id, sent: Array.from(digest, (x) => x.toString(16).padStart(2, '0')).join('') };
    });
    const arrived = service.control.requests({ path: '/api/memo/2/upload' })
      .map((r) => ({ method: r.method, sha256: r.parts?.find((p) => p.filename === 'moved.bin')?.sha256 }));
    assert.ok(got.id, `${status}: the upload was stored`);
    assert.deepEqual(arrived, [{ method: 'POST', sha256: got.sent }, { method: 'POST', sha256: got.sent }], `${status}`);
  }
});

// The memory files of our calls that the app's web processes hold open.
function callFilesOpen(app) {
  let open = 0;
  for (const { pid, comm } of descendants(app.pid)) {
    if (!/WebKitWebProc/.test(comm)) continue;
    for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
      try {
        if (fs.readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith('/memfd:tq-call')) open++;
      } catch {
        // closed while it was listed
      }
    }
  }
  return open;
}

test("a large file given up while its pieces are written sends nothing and frees the call's file at once", T, async () => {
  // A 3 MiB file whose third piece is read only when the page says, and then fails or succeeds; the
  // call is to be given up, by the failure or by an argument put in while it was read.
  const cases = [
    { what: 'a piece that cannot be read', fail: true },
    { what: 'a file put in while it was read', change: true },
  ];
  for (const c of cases) {
    service.control.clearRequests();
    await app.driver.evalAsync(async (c) => {
      const MiB = 1 << 20;
      const file = new File([new Uint8Array(3 * MiB + 7).fill(9)], 'held.bin');
      const slice = file.slice.bind(file);
      const gate = {};
      file.slice = (start, end) => {
        const piece = slice(start, end);
        if (start !== 2 * MiB) return piece;
        piece.arrayBuffer = () => new Promise((resolve, reject) => {
          gate.go = () => (c.fail ? reject(new DOMException('the file is gone', 'NotReadableError')) : resolve(new ArrayBuffer(MiB)));
        });
        return piece;
      };
      const args = { req: { id: '2', buf: file, filename: 'held.bin', type: 'file' } };
      window.__held = { gate, args, answer: window.__TQ_HOST__.invoke('upload', args).then(() => 'sent', (e) => e) };
    }, c);
    assert.equal(callFilesOpen(app), 1, `${c.what}: the call's file is made while its pieces are read`);
    const answer = await app.driver.evalAsync(async (c) => {
      const { gate, args, answer } = window.__held;
      window.__held = null;
      if (c.change) args.req.more = new Blob([new Uint8Array(1)]);
      gate.go();
      const e = await answer;
      return e instanceof DOMException ? { name: e.name, message: e.message } : e;
    }, c);
    if (c.fail) assert.deepEqual(answer, { name: 'NotReadableError', message: 'the file is gone' }, c.what);
    else assert.ok(typeof answer === 'string' && answer !== 'sent' && answer.length > 0, `${c.what}: ${answer}`);
    assert.equal(callFilesOpen(app), 0, `${c.what}: the call's file is freed`);
    assert.deepEqual(service.control.requests({ path: '/api/memo/2/upload' }), [], `${c.what}: nothing sent`);
  }
});

test('buffers of every size cross to the service and back byte for byte', T, async () => {
  // Empty, just short of the length that travels apart, at it, and large.
  const got = await app.driver.evalAsync(async () => {
    const out = [];
    for (const size of [0, 255, 256, 300_001]) {
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i++) bytes[i] = (i * 7 + (i >> 8)) & 255;
      const up = await window.MemoAPI.upload(2, new File([bytes], 'b.bin'), 'file');
      const down = await window.MemoAPI.download(up.id);
      let differs = -1;
      for (let i = 0; i < size && differs < 0; i++) if (down.buf[i] !== bytes[i]) differs = i;
      out.push({ size, ok: down.ok, typed: down.buf instanceof Uint8Array, length: down.buf.length, differs });
    }
    return out;
  });
  for (const g of got) assert.deepEqual(g, { size: g.size, ok: true, typed: true, length: g.size, differs: -1 });
});

test('every kind of page buffer uploads the same bytes, and both answer transports bring them back', T, async () => {
  const got = await app.driver.evalAsync(async () => {
    const kinds = {
      Uint8Array: (b) => b,
      ArrayBuffer: (b) => b.slice().buffer,
      Blob: (b) => new Blob([b]),
      'plain array': (b) => Array.from(b),
      view: (b) => { const big = new Uint8Array(b.length + 2); big.set(b, 1); return big.subarray(1, b.length + 1); },
    };
    const host = window.__TQ_HOST__;
    const out = [];
    for (const size of [255, 300_001]) {
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i++) bytes[i] = (i * 13 + (i >> 9)) & 255;
      for (const [kind, make] of Object.entries(kinds)) {
        const resp = await window.api.upload({ id: '2', buf: make(bytes), filename: 'k.bin', type: 'file', token: window.api.getToken() });
        const req = { req: { aid: String(resp.data.id), token: window.api.getToken() } };
        for (const framed of [false, true]) {
          const down = await host.invoke('download', req, { framed });
          let differs = -1;
          for (let i = 0; i < size && differs < 0; i++) if (down.buf[i] !== bytes[i]) differs = i;
          out.push({ kind, size, framed, status: resp.status, ok: down.ok, length: down.buf.length, differs,
            own: down.buf.byteOffset === 0 && down.buf.buffer.byteLength === down.buf.length });
        }
      }
    }
    return out;
  });
  assert.equal(got.length, 20);
  for (const g of got) {
    assert.deepEqual(g, { ...g, status: 200, ok: true, length: g.size, differs: -1, own: true }, `${g.kind} ${g.size} framed ${g.framed}`);
  }
});

test('a command run as a task gets a long buffer whole: save_and_open writes every byte value', T, async () => {
  // A PDF header first, so that the file is one that opens.
  const r = await app.driver.evalAsync(async () => {
    const head = new TextEncoder().encode('%PDF-1.4\n');
    const bytes = new Uint8Array(head.length + 512);
    bytes.set(head);
    for (let i = 0; i < 512; i++) bytes[head.length + i] = i & 255;
    return window.api.saveAndOpen({ buf: bytes, name: '字节.pdf' });
  });
  assert.equal(r.ok, true, r.msg);
  const expected = Buffer.concat([Buffer.from('%PDF-1.4\n'), Buffer.from(Array.from({ length: 512 }, (_, i) => i & 255))]);
  assert.deepEqual(fs.readFileSync(r.path), expected);
  assert.equal(path.dirname(r.path), app.dirs.tmp);
});

test('arrays that are not all byte values reach the reader as they were, with its exact errors', T, async () => {
  const answers = await app.driver.evalAsync(async () => {
    const long = (last) => {
      const a = new Array(300).fill(7);
      a.push(last);
      return a;
    };
    const cases = [
      { buf: long(256) }, { buf: long(-1) }, { buf: long(1.5) }, { buf: long('7') }, { buf: long(null) },
      { buf: long(true) }, { buf: long([1]) }, { buf: new Array(300).fill(1), filename: 5 },
      { id: 12, buf: long(256) }, { id: '2', buf: [] },
    ];
    const out = [];
    for (const req of cases) {
      try {
        const v = await window.__TQ_HOST__.invoke('upload', { req });
        out.push({ status: v.status });
      } catch (e) {
        out.push({ e: String(e) });
      }
    }
    return out;
  });
  const refused = (fault) => ({ e: `invalid args \`req\` for command \`upload\`: ${fault}` });
  assert.deepEqual(answers, [
    refused('invalid value: integer `256`, expected u8'),
    refused('invalid value: integer `-1`, expected u8'),
    refused('invalid type: floating point `1.5`, expected u8'),
    refused('invalid type: string "7", expected u8'),
    refused('invalid type: null, expected u8'),
    refused('invalid type: boolean `true`, expected u8'),
    refused('invalid type: sequence, expected u8'),
    refused('invalid type: integer `5`, expected a string'),
    refused('invalid value: integer `256`, expected u8'), // "buf" is read before "id"
    { status: 200 }, // an empty buffer is a file of no bytes
  ]);
});

test('long byte arrays outside the byte fields are plain arrays to the host', T, async () => {
  const r = await app.driver.evalAsync(async () => {
    const list = Array.from({ length: 400 }, (_, i) => i % 256);
    // The second patch has a member that looks like the channel's placeholder: it stays a member.
    const first = await window.api.settingsSet({ list });
    const second = await window.api.settingsSet({ odd: { __tq_bytes: 0 }, list2: list });
    return { first: Array.isArray(first.list) && first.list.length, second };
  });
  assert.equal(r.first, 400);
  const list = Array.from({ length: 400 }, (_, i) => i % 256);
  assert.deepEqual(r.second.odd, { __tq_bytes: 0 });
  assert.deepEqual(r.second.list2, list);
  const stored = JSON.parse(app.readStore('settings.json'));
  assert.deepEqual(stored.list, list);
  assert.deepEqual(stored.list2, list);
  assert.deepEqual(stored.odd, { __tq_bytes: 0 });
});

test('a call with hundreds or thousands of byte arrays is carried whole and answered', T, async () => {
  const got = await app.driver.evalAsync(async () => {
    const answered = (p) => Promise.race([p, new Promise((resolve) => setTimeout(() => resolve('no answer'), 60_000))]);
    const out = [];
    for (const count of [252, 253, 300, 10_000]) {
      const arrays = Array.from({ length: count }, (_, i) => new Uint8Array(256).fill(i & 255));
      const started = performance.now();
      const v = await answered(window.__TQ_HOST__.invoke('app_version', { many: arrays }).catch((e) => String(e)));
      out.push({ count, v, ms: Math.round(performance.now() - started) });
    }
    // Lists of 256 small whole numbers go as bytes too: 300 of them in one settings patch.
    const lists = Array.from({ length: 300 }, (_, i) => Array.from({ length: 256 }, (_, j) => (i + j) & 255));
    const merged = await answered(window.api.settingsSet({ marker: '三百个列表', lists }).catch((e) => String(e)));
    return { out, marker: merged.marker, last: merged.lists && merged.lists[299].slice(0, 3) };
  });
  for (const { count, v } of got.out) assert.equal(v, '1.0.0', `${count} byte arrays`);
  assert.deepEqual({ marker: got.marker, last: got.last }, { marker: '三百个列表', last: [43, 44, 45] });
  const stored = JSON.parse(app.readStore('settings.json'));
  assert.equal(stored.marker, '三百个列表');
  assert.deepEqual(stored.lists[299], Array.from({ length: 256 }, (_, j) => (299 + j) & 255));
  console.log(`byte arrays in one call: ${got.out.map(({ count, ms }) => `${count} in ${ms} ms`).join(', ')}`);
});

test('a call with more bytes than an upload may send answers its failure form, the host reserving nothing', T, async () => {
  const peak = () => Number(/VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${app.pid}/status`, 'utf8'))[1]) * 1024;
  service.control.clearRequests();
  const before = peak();
  const resp = await app.driver.evalAsync(async () => {
    const token = window.api.getToken();
    let big = new Uint8Array(256 * 1024 * 1024 + 1);
    const over = await window.__TQ_HOST__.invoke('upload', { req: { id: '2', buf: big, filename: 'big.bin', token } });
    big = null;
    // A small file still goes.
    const at = await window.__TQ_HOST__.invoke('upload', { req: { id: '2', buf: new Uint8Array(300), filename: 'small.bin', token } });
    return { over, at: at.status };
  });
  const after = peak();
  assert.deepEqual(resp, { over: { status: 0, data: { ok: false, msg: '上传失败：文件大于 256 MiB' } }, at: 200 });
  assert.deepEqual(service.control.requests({ path: '/api/memo/2/upload' }).map((r) => r.parts.find((p) => p.name === 'file').filename), ['small.bin']);
  assert.ok(after - before < 32 * 1024 * 1024, `the host's peak rose by ${after - before} bytes`);
  console.log(`host peak for a refused call of 256 MiB + 1: ${(after / 2 ** 20).toFixed(1)} MiB (before ${(before / 2 ** 20).toFixed(1)} MiB)`);
});

test('an event reaches the page through the module', T, async () => {
  assert.equal(app.moduleLoaded(), true, 'the web process loaded the byte channel');
  assert.deepEqual(await eventBack(app), { text: '事件 </script>"\\', n: 2 });
});

describe('without the web-process module', () => {
  let bare;
  let folder;
  before(async () => {
    // The program alone in a folder of its own: no web-process/ beside it.
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-bare-'));
    const program = path.join(folder, path.basename(executable));
    fs.copyFileSync(executable, program);
    fs.chmodSync(program, 0o755);
    bare = await startApp({ stores: rememberedLogin(service).stores, program });
  }, T);
  after(async () => {
    await bare?.stop();
    if (folder) fs.rmSync(folder, { recursive: true, force: true });
  });

  test('uploads and downloads still keep every byte, as text', T, async () => {
    service.control.clearRequests();
    assertRoundTrips(await roundTrips(bare, service));
    assert.equal(bare.moduleLoaded(), false, 'no byte channel in the web process');
    assert.equal(await bare.driver.evalAsync(() => window.__TQ_HOST__.invoke('app_version', {})), '1.0.0');
  });

  test('events still reach the page', T, async () => {
    assert.deepEqual(await eventBack(bare), { text: '事件 </script>"\\', n: 2 });
  });
});
