// The framework's page global (window.__TQ_HOST__, host/src/framework/scripts/page_global.js) run in
// a bare script context with a fake message handler and a fake byte channel (the native function the
// web-process extension gives our pages): every call goes through the byte channel where the page has
// it, its long byte arrays apart; without it calls go as text messages (arrays in base64); and how
// answers with byte arrays come back either way.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// The script as the host injects it: the file with the app's names put in, as page_global_script() does.
const NAMES = { PAGE_GLOBAL: '__TQ_HOST__', CHANNEL: 'tq', BYTES_KEY: '__tq_bytes', BYTE_CHANNEL: '__tq_byte_channel',
  CALL_KEY: 'k3y', ANSWER_MARK: 'tq-answer:' };
const PAGE_GLOBAL = fs
  .readFileSync(path.join(root, 'host/src/framework/scripts/page_global.js'), 'utf8')
  .replace(/%%([A-Z_]+)%%/g, (token, name) => NAMES[name] ?? token);

const b64 = (a) => Buffer.from(Uint8Array.from(a)).toString('base64');

// A page with the page global over a fake channel and byte channel: text messages and byte-channel calls
// are recorded and answered by `answer` (the reply string) and `answerBytes` ({text, arrays}, or
// {error}). `noNative`: a page without the byte channel (the extension did not load). The byte channel
// also makes call files as the extension does (file(sizes) and its give/write/send/drop), each recorded
// in `files`; `noFile`: it makes none (as for arrays larger than the host takes), `writeFails`: every
// write into one answers that text.
function page({ answer = '{"v":null}', answerBytes = { text: '{"v":null}', arrays: [] }, noNative = false, noFile = false,
  writeFails = '' } = {}) {
  const messages = [];
  const calls = [];
  const pieces = []; // of each call, the sizes of each array's pieces
  const files = [];
  const window = {
    webkit: {
      messageHandlers: {
        // Every message is the call key and then the text; the text is what is recorded.
        tq: {
          postMessage: (message) => {
            assert.equal(typeof message, 'string');
            assert.ok(message.startsWith(NAMES.CALL_KEY + '{') || message.startsWith(NAMES.CALL_KEY + '['), message);
            const m = message.slice(NAMES.CALL_KEY.length);
            messages.push(m);
            const a = typeof answer === 'function' ? answer(m) : answer;
            // {reject: x}: the engine rejects the message's promise with x.
            return a && typeof a === 'object' && 'reject' in a ? Promise.reject(a.reject) : Promise.resolve(a);
          },
        },
      },
    },
  };
  const isBytes = (a) => Object.prototype.toString.call(a) === '[object Uint8Array]';
  // A call with its arrays (each whole) and their pieces' sizes, answered as `answerBytes` says.
  const call = (message, arrays, shape, done) => {
    assert.ok(message.startsWith(NAMES.CALL_KEY + '{'), message);
    pieces.push(shape);
    calls.push({ text: message.slice(NAMES.CALL_KEY.length), arrays });
    setTimeout(() => {
      if (answerBytes.error) done(null, answerBytes.error);
      else done(answerBytes.text, answerBytes.arrays.map((a) => Uint8Array.from(a)));
    });
  };
  if (!noNative) {
    const native = (message, arrays, done) => {
      // Always Uint8Arrays, or lists of them that are one array's pieces: the extension reads no other kind.
      for (const a of arrays) assert.ok(isBytes(a) || (Array.isArray(a) && a.length > 1 && a.every(isBytes)), String(a));
      const whole = (a) => (Array.isArray(a) ? Array.from(a).flatMap((x) => Array.from(x)) : Array.from(a));
      call(message, Array.from(arrays, whole), Array.from(arrays, (a) => (Array.isArray(a) ? Array.from(a, (x) => x.length) : [a.length])), done);
    };
    if (!noFile) {
      native.file = (sizes) => {
        assert.ok(Array.isArray(sizes) && sizes.length > 0 && sizes.every((n) => Number.isInteger(n) && n >= 0), String(sizes));
        const total = sizes.reduce((a, b) => a + b, 0);
        const bytes = new Uint8Array(total);
        // Every write as [offset, length, given], in the order they came; `state` open, sent or dropped.
        const f = { sizes: Array.from(sizes), writes: [], state: 'open' };
        files.push(f);
        const put = (given) => (offset, b) => {
          if (f.state !== 'open') return "the call's file is sent or dropped already";
          assert.ok(isBytes(b) && Number.isInteger(offset), String(b));
          if (writeFails) return writeFails;
          if (offset + b.length > total) return 'past the end';
          if (f.writes.some(([o, n]) => offset < o + n && o < offset + b.length)) return 'written already';
          bytes.set(b, offset);
          f.writes.push([offset, b.length, given]);
          return '';
        };
        return {
          give: put(true),
          write: put(false),
          send(message, done) {
            assert.equal(f.state, 'open');
            f.state = 'sent';
            const written = f.writes.reduce((a, [, n]) => a + n, 0);
            if (written !== total) return void setTimeout(() => done(null, `only ${written} of ${total} bytes are written`));
            const arrays = [];
            const shape = [];
            for (let i = 0, at = 0; i < f.sizes.length; at += f.sizes[i], i++) {
              arrays.push(Array.from(bytes.subarray(at, at + f.sizes[i])));
              shape.push(f.writes.filter(([o]) => o >= at && o < at + f.sizes[i]).sort((x, y) => x[0] - y[0]).map(([, n]) => n));
            }
            call(message, arrays, shape, done);
          },
          drop() {
            if (f.state === 'open') f.state = 'dropped';
          },
        };
      };
    }
    window[NAMES.BYTE_CHANNEL] = native;
  }
  const context = vm.createContext({ window, TextEncoder, TextDecoder, atob, btoa, setTimeout });
  vm.runInContext(PAGE_GLOBAL, context);
  // The page global took the byte channel away: no later script of the page finds it.
  assert.equal(NAMES.BYTE_CHANNEL in window, false);
  return { host: window.__TQ_HOST__, messages, calls, pieces, files, context };
}

const bytesOf = (n, f = (i) => i & 255) => Array.from({ length: n }, (_, i) => f(i));
// A plain value made in the page's context, as one of this context (for deepEqual).
const here = (v) => JSON.parse(JSON.stringify(v));

test('calls without long byte arrays go as the JSON text of {cmd, args}, through the byte channel where there is one', async () => {
  const when = new Date(0);
  const argsList = [
    undefined,
    { req: { method: 'GET', path: '/x', json: { when, list: bytesOf(10) } } },
    { buf: bytesOf(255) }, // one short of the length that travels apart
    { buf: [], other: bytesOf(300, () => 1).concat([256]) },
    { buf: bytesOf(300).concat([-1]) },
    { buf: bytesOf(300).concat([1.5]) },
    { buf: bytesOf(300).concat(['7']) },
    { buf: bytesOf(300).concat([null]) },
    { buf: bytesOf(300).concat([true]) },
    { buf: bytesOf(300).concat([[1]]) },
    { buf: Object.assign(new Array(300).fill(1), { 5: undefined }) },
    { buf: new Array(300) }, // holes
    // A value of the page's own that looks like the placeholder: the whole call stays text.
    { odd: { __tq_bytes: 0 }, buf: bytesOf(300) },
  ];
  const texts = argsList.map((args) => JSON.stringify({ cmd: 'cmd', args: args === undefined ? {} : args }));
  // With the byte channel no call is a text message, so the host reads none in a script context of
  // its own; each goes with no byte arrays beside its text.
  const p = page();
  for (const args of argsList) await p.host.invoke('cmd', args);
  assert.equal(p.messages.length, 0);
  assert.deepEqual(p.calls, texts.map((text) => ({ text, arrays: [] })));
  // Without it: the same texts as text messages.
  const bare = page({ noNative: true });
  for (const args of argsList) await bare.host.invoke('cmd', args);
  assert.equal(bare.calls.length, 0);
  assert.deepEqual(bare.messages, texts);
});

test('long byte arrays go apart from the text through the byte channel, anywhere in the arguments', async () => {
  const buf = bytesOf(256);
  const inner = bytesOf(1000, (i) => 255 - (i & 255));
  inner[3] = -0; // JSON writes it as 0
  const args = () => ({ req: { buf, filename: '名', rows: [{ x: inner }, bytesOf(3)] } });
  const text = '{"cmd":"upload","args":{"req":{"buf":{"__tq_bytes":0},"filename":"名","rows":[{"x":{"__tq_bytes":1}},[0,1,2]]}}}';
  const p = page({ answerBytes: { text: '{"v":{"status":200,"data":{}}}', arrays: [] } });
  const v = await p.host.invoke('upload', args());
  assert.deepEqual(here(v), { status: 200, data: {} });
  assert.equal(p.messages.length, 0);
  inner[3] = 0;
  assert.deepEqual(p.calls, [{ text, arrays: [buf, inner] }]);
  // Without the byte channel: one text message with the arrays in base64 after the text.
  const bare = page({ noNative: true, answer: '{"v":{"status":200,"data":{}}}' });
  assert.deepEqual(here(await bare.host.invoke('upload', args())), { status: 200, data: {} });
  assert.deepEqual(bare.messages, [JSON.stringify([text, b64(buf), b64(inner)])]);
});

test('answers: values, rejections, and byte arrays as Uint8Arrays', async () => {
  const all = Uint8Array.from(bytesOf(256));
  const allB64 = b64(all);
  const text = (t) => page({ answer: t, noNative: true }).host.invoke('download', { req: { aid: '1' } });
  assert.deepEqual(here(await text('{"v":{"a":[1,2]}}')), { a: [1, 2] });
  await assert.rejects(text('{"e":"Command x not found"}'), (e) => e === 'Command x not found');
  // A late answer comes as the rejection, behind the mark, as an error or as a string; any other
  // rejection stays one.
  for (const wrap of [(t) => new Error(t), (t) => t]) {
    const late = (t) => text({ reject: wrap(t) });
    assert.deepEqual(here(await late('tq-answer:{"v":{"a":[1,2]}}')), { a: [1, 2] });
    await assert.rejects(late('tq-answer:{"e":"no"}'), (e) => e === 'no');
    const bytes = await late('tq-answer:' + JSON.stringify(['{"v":{"buf":{"__tq_bytes":0}}}', allB64]));
    assert.deepEqual(Array.from(bytes.buf), Array.from(all));
    await assert.rejects(late('Load failed'), (e) => (e.message || e) === 'Load failed');
  }

  const down = await text(JSON.stringify(['{"v":{"ok":true,"mime":"m","buf":{"__tq_bytes":0},"msg":""}}', allB64]));
  assert.deepEqual([...Object.keys(down)], ['ok', 'mime', 'buf', 'msg']);
  assert.equal(Object.prototype.toString.call(down.buf), '[object Uint8Array]');
  assert.deepEqual(Array.from(down.buf), Array.from(all));
  const empty = await text(JSON.stringify(['{"v":{"buf":{"__tq_bytes":0},"n":{"__tq_bytes":0,"x":1}}}', '']));
  assert.equal(empty.buf.length, 0);
  assert.deepEqual(here(empty.n), { __tq_bytes: 0, x: 1 }); // not a placeholder

  const viaBytes = (answerBytes) => page({ answerBytes }).host.invoke('save_and_open', { req: { buf: bytesOf(300) } });
  const got = await viaBytes({ text: '{"v":{"list":[{"__tq_bytes":0}],"ok":true}}', arrays: [all] });
  assert.deepEqual(Array.from(got.list[0]), Array.from(all));
  assert.equal(got.ok, true);
  await assert.rejects(viaBytes({ text: '{"e":"invalid args"}', arrays: [] }), (e) => e === 'invalid args');
  // Without byte arrays a member that looks like a placeholder is the answer's own, through either channel.
  const own = '{"v":{"odd":{"__tq_bytes":0},"n":1}}';
  assert.deepEqual(here(await viaBytes({ text: own, arrays: [] })), { odd: { __tq_bytes: 0 }, n: 1 });
  assert.deepEqual(here(await page({ answerBytes: { text: own, arrays: [] } }).host.invoke('set_settings', {})),
    { odd: { __tq_bytes: 0 }, n: 1 });
  assert.deepEqual(here(await text(own)), { odd: { __tq_bytes: 0 }, n: 1 });
  // The byte channel's own failure (a descriptor refused, the view gone) rejects the call with its text.
  await assert.rejects(viaBytes({ error: 'not a sealed memory file' }), (e) => e === 'not a sealed memory file');
});

// What reached the host, call by call: a text message, or a byte-channel call's text and byte arrays.
function sent(p) {
  const out = p.messages.map((m) => ({ text: m }));
  for (const c of p.calls) out.push({ bytes: c });
  return out;
}

test("the page's bytes as they are reach the host exactly as the plain array of their values", async () => {
  // Each kind of buffer against the plain array: the same text, the same arrays, at every length, with
  // the byte channel and without it.
  const kinds = {
    'a Uint8Array': (a, ctx) => vm.runInContext('(a) => Uint8Array.from(a)', ctx)(a),
    'a Uint8Array of another realm': (a) => Uint8Array.from(a),
    'a view into a larger buffer': (a) => new Uint8Array([9, ...a, 9]).subarray(1, a.length + 1),
    'an ArrayBuffer': (a) => Uint8Array.from(a).buffer,
    'a Blob': (a) => new Blob([Uint8Array.from(a)]),
    'a File': (a) => new File([Uint8Array.from(a)], 'f.bin'),
  };
  const argsOf = (make) => [
    { req: { buf: make(bytesOf(0)), name: 'n' } },
    { req: { buf: make(bytesOf(255)) } },
    { req: { buf: make(bytesOf(256)), rows: [make(bytesOf(3)), { x: make(bytesOf(1000, (i) => 255 - (i & 255))) }] } },
    { odd: { __tq_bytes: 0 }, buf: make(bytesOf(300)) }, // a placeholder of the page's own: all text
  ];
  for (const noNative of [false, true]) {
    const expected = page({ noNative });
    for (const args of argsOf((a) => a)) await expected.host.invoke('upload', args);
    for (const [kind, make] of Object.entries(kinds)) {
      const p = page({ noNative });
      for (const args of argsOf((a) => make(a, p.context))) await p.host.invoke('upload', args);
      assert.deepEqual(sent(p), sent(expected), `${kind}${noNative ? ', without the byte channel' : ''}`);
    }
  }
  assert.equal(page().context.Blob, undefined, 'the Blob check does not lean on the global');
});

test('a large Blob reaches the byte channel as its pieces in order, and the text channel whole', async () => {
  const MiB = 1 << 20;
  const bytes = new Uint8Array(2 * MiB + 3);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >> 10)) & 255;
  const text = '{"cmd":"upload","args":{"req":{"buf":{"__tq_bytes":0},"name":"n"}}}';
  // Written into the call's file piece by piece, or, where the byte channel makes no file, handed over
  // as the list of pieces.
  for (const noFile of [false, true]) {
    for (const make of [(b) => new Blob([b]), (b) => new File([b], 'f.bin')]) {
      const p = page({ noFile });
      await p.host.invoke('upload', { req: { buf: make(bytes), name: 'n' } });
      assert.deepEqual(p.calls.map((c) => c.text), [text]);
      assert.ok(Buffer.from(Uint8Array.from(p.calls[0].arrays[0])).equals(bytes), 'the pieces hold the bytes in order');
      assert.deepEqual(p.pieces, [[[MiB, MiB, 3]]]);
      assert.deepEqual(p.files.map((f) => [f.state, f.writes.every(([, , given]) => given)]), noFile ? [] : [['sent', true]]);
    }
  }
  // Exactly one piece long: one array, as it is, without a call file (there is nothing to overlap).
  const one = page();
  await one.host.invoke('upload', { req: { buf: new Blob([bytes.subarray(0, MiB)]) } });
  assert.deepEqual(one.pieces, [[[MiB]]]);
  assert.deepEqual(one.files, []);
  const bare = page({ noNative: true });
  await bare.host.invoke('upload', { req: { buf: new Blob([bytes]), name: 'n' } });
  assert.deepEqual(bare.messages, [JSON.stringify([text, Buffer.from(bytes).toString('base64')])]);
});

// Runs until `done()` holds, letting the page's promises and the Blobs' reads move on in between.
async function until(done, what) {
  for (let i = 0; i < 10000 && !done(); i++) await new Promise((r) => setImmediate(r));
  assert.ok(done(), what);
}

// A Blob of `bytes` whose pieces are read only when let go: `reads` lists each piece's read as
// {at, go(), fail(reason)} in the order the page asked for them.
function heldBlob(bytes) {
  const blob = new Blob([bytes]);
  const reads = [];
  blob.slice = (...at) => {
    const piece = Blob.prototype.slice.apply(blob, at);
    piece.arrayBuffer = () => new Promise((resolve, reject) => {
      reads.push({ at: at[0], go: () => Blob.prototype.arrayBuffer.call(piece).then(resolve), fail: reject });
    });
    return piece;
  };
  return { blob, reads };
}

test("a large Blob's pieces go into the call's file as each is read, in any order, beside the call's other arrays", async () => {
  const MiB = 1 << 20;
  const bytes = new Uint8Array(3 * MiB + 5);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 13 + (i >> 12)) & 255;
  const head = Uint8Array.from(bytesOf(300, (i) => (i * 3) & 255));
  const tail = Uint8Array.from(bytesOf(256, (i) => 255 - i));
  // The same Blob twice, a Blob short enough for the text, and byte arrays before, between and after.
  const args = (buf) => ({ req: { head, buf, small: new Blob([Uint8Array.of(7, 8, 9)]), mid: bytesOf(400), again: buf, tail } });
  const expected = page({ noFile: true });
  await expected.host.invoke('upload', args(new Blob([bytes])));

  const p = page();
  const { blob, reads } = heldBlob(bytes);
  const answered = p.host.invoke('upload', args(blob));
  assert.deepEqual(reads.map((r) => r.at), [0, MiB, 2 * MiB, 3 * MiB], 'every piece asked for at once');
  // The last pieces first: each is in the file as soon as it is read, before the call goes.
  const [f] = p.files;
  const blobAt = [head.length, head.length + bytes.length + 400];
  for (const [n, piece] of [[3, 3], [2, 1], [1, 2]].map(([n, i]) => [n, reads[i]])) {
    piece.go();
    await until(() => f.writes.length === 2 * (4 - n), `piece at ${piece.at} written`);
    assert.deepEqual(f.writes.slice(-2).map(([o, len, given]) => [o, len, given]),
      blobAt.map((at) => [at + piece.at, Math.min(MiB, bytes.length - piece.at), true]));
    assert.equal(p.calls.length, 0);
  }
  reads[0].go();
  await answered;
  assert.equal(f.state, 'sent');
  assert.deepEqual(sent(p), sent(expected));
  assert.deepEqual(p.pieces, [[[300], [MiB, MiB, MiB, 5], [400], [MiB, MiB, MiB, 5], [256]]]);
});

test("a Blob that fails mid-way, arguments that change while it is read, or a write the file refuses: nothing is sent and the call's file is freed", async () => {
  const MiB = 1 << 20;
  const bytes = new Uint8Array(2 * MiB + 300).fill(5);
  const reason = new Error('NotReadableError');
  const cases = [
    {
      what: 'the second piece cannot be read',
      run: (reads) => { reads[0].go(); reads[1].fail(reason); },
      rejects: (e) => e === reason,
    },
    {
      what: 'a Blob put in while it was read',
      run: (reads, args) => { args.req.more = new Blob([new Uint8Array(1)]); reads.forEach((r) => r.go()); },
      rejects: (e) => typeof e === 'string' && e.length > 0,
    },
    {
      what: 'a byte array of another length while it was read',
      run: (reads, args) => { args.req.tail = new Uint8Array(257); reads.forEach((r) => r.go()); },
      rejects: (e) => typeof e === 'string' && e.length > 0,
    },
    {
      what: 'the file refuses a write',
      writeFails: 'No space left on device',
      run: (reads) => reads.forEach((r) => r.go()),
      rejects: (e) => e === 'No space left on device',
    },
  ];
  for (const c of cases) {
    const p = page({ writeFails: c.writeFails });
    const { blob, reads } = heldBlob(bytes);
    const args = { req: { buf: blob, tail: new Uint8Array(256) } };
    const answered = p.host.invoke('upload', args);
    c.run(reads, args);
    await assert.rejects(answered, c.rejects, c.what);
    assert.deepEqual(p.files.map((f) => f.state), ['dropped'], c.what);
    // A piece read after the call was given up is written nowhere.
    const writes = p.files[0].writes.length;
    reads[2].go();
    await new Promise((r) => setImmediate(r));
    assert.equal(p.files[0].writes.length, writes, c.what);
    assert.equal(p.calls.length + p.messages.length, 0, c.what);
  }
});

test('a Blob that cannot be read, or a Blob put in while one was read, sends nothing', async () => {
  const p = page();
  // The engine's reason, unchanged, whether the Blob is read whole or in pieces.
  const reason = new Error('NotReadableError');
  const unreadable = new Blob([new Uint8Array(300)]);
  unreadable.arrayBuffer = () => Promise.reject(reason);
  await assert.rejects(p.host.invoke('upload', { req: { buf: unreadable } }), (e) => e === reason);
  const large = new Blob([new Uint8Array(3 << 20)]);
  large.slice = (...at) => {
    const piece = Blob.prototype.slice.apply(large, at);
    if (at[0] > 0) piece.arrayBuffer = () => Promise.reject(reason);
    return piece;
  };
  await assert.rejects(p.host.invoke('upload', { req: { buf: large } }), (e) => e === reason);
  const req = { buf: new Blob([new Uint8Array(300)]) };
  const first = req.buf;
  first.arrayBuffer = () => {
    req.more = new Blob([new Uint8Array(1)]);
    return Blob.prototype.arrayBuffer.call(first);
  };
  await assert.rejects(p.host.invoke('upload', { req }), (e) => typeof e === 'string' && e.length > 0);
  assert.equal(p.messages.length + p.calls.length, 0);
});

test('a call may ask for the byte channel, which brings its answer\'s bytes as they are', async () => {
  const all = Uint8Array.from(bytesOf(300, (i) => (i * 7) & 255));
  const p = page({ answerBytes: { text: '{"v":{"ok":true,"buf":{"__tq_bytes":0},"msg":""}}', arrays: [all] } });
  const down = await p.host.invoke('download', { req: { aid: '1' } }, { framed: true });
  assert.equal(p.messages.length, 0);
  assert.deepEqual(p.calls, [{ text: '{"cmd":"download","args":{"req":{"aid":"1"}}}', arrays: [] }]);
  assert.equal(Object.prototype.toString.call(down.buf), '[object Uint8Array]');
  assert.deepEqual(Array.from(down.buf), Array.from(all));
  // A buffer of its own, as one from base64 is.
  assert.equal(down.buf.byteOffset, 0);
  assert.equal(down.buf.buffer.byteLength, all.length);
  // Without the byte channel the call goes as a text message all the same.
  const bare = page({ noNative: true });
  await bare.host.invoke('download', { req: { aid: '1' } }, { framed: true });
  assert.deepEqual(bare.messages, ['{"cmd":"download","args":{"req":{"aid":"1"}}}']);
});

test('arguments JSON cannot write are refused before anything is sent', async () => {
  const p = page();
  const cyclic = { buf: bytesOf(300) };
  cyclic.self = cyclic;
  await assert.rejects(p.host.invoke('upload', { req: cyclic }), (e) => typeof e === 'string' && e.length > 0);
  await assert.rejects(p.host.invoke('upload', { n: 1n }), (e) => typeof e === 'string' && e.length > 0);
  assert.equal(p.messages.length + p.calls.length, 0);
});

test('the plugin scripts add their members to the page global, and nothing without it', async () => {
  const plugin = (name) =>
    fs
      .readFileSync(path.join(root, `host/src/main/startup/scripts/${name}.js`), 'utf8')
      .replace(/%%PAGE_GLOBAL%%/g, NAMES.PAGE_GLOBAL);
  const p = page({ noNative: true });
  for (const name of ['dialog', 'notification']) vm.runInContext(plugin(name), p.context);
  await p.host.dialog.open({ multiple: true });
  await p.host.dialog.save();
  await p.host.dialog.message('m');
  await p.host.notification.isPermissionGranted();
  await p.host.notification.requestPermission();
  await p.host.notification.sendNotification({ title: 't' });
  assert.deepEqual(p.messages.map((m) => JSON.parse(m)), [
    { cmd: 'plugin:dialog|open', args: { options: { multiple: true } } },
    { cmd: 'plugin:dialog|save', args: { options: {} } },
    { cmd: 'plugin:dialog|message', args: { options: 'm' } },
    { cmd: 'plugin:notification|is_permission_granted', args: {} },
    { cmd: 'plugin:notification|request_permission', args: {} },
    { cmd: 'plugin:notification|notify', args: { options: { title: 't' } } },
  ]);
  // A document without the page global (another site's) gets no members and no error.
  const bare = vm.createContext({ window: {} });
  for (const name of ['dialog', 'notification']) vm.runInContext(plugin(name), bare);
  assert.deepEqual(Object.keys(vm.runInContext('window', bare)), []);
});
