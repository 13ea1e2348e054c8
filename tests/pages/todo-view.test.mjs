// The to-do view in jsdom over a fake MemoAPI: the list rows, the editor's save paths with their
// uploads, the stored attachments and the voice recorder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { todoPage, deferred } from './todo-page.mjs';

const rec = (id, fields = {}) => ({ id, title: `待办${id}`, content: '', status: 'todo', remind: '', remindDue: false, attachments: [], ...fields });

function fields(page) {
  const v = (id) => page.$(id).value;
  return { title: v('te-title'), content: v('te-content'), date: v('te-date'), time: v('te-time') };
}

test('the list: the empty text; rows with the check, the reminder chip (due or not), the attachment chip and done rows', async () => {
  const empty = await todoPage([]);
  await empty.load();
  assert.equal(empty.$('todo-list').textContent, '还没有待办，点右上角新建');

  const page = await todoPage([
    rec(1, { title: '<i>甲</i>', content: '内容', remind: '2024-05-06 08:30' }),
    rec(2, { title: '', content: '只有内容', remind: '2024-05-06 09:00', remindDue: true }),
    rec(3, { status: 'done', attachments: [{ id: 9, type: 'voice', name: 'v' }, { id: 10, type: 'image', name: 'i' }, { id: 11, type: 'doc', name: 'd' }] }),
  ]);
  await page.load();
  const rows = page.rows().map((r) => ({
    t: r.querySelector('.t')?.textContent ?? null,
    c: r.querySelector('.c')?.textContent ?? null,
    chips: [...r.querySelectorAll('.meta')].map((m) => [m.className, m.textContent]),
    check: [r.querySelector('.check').className, r.querySelector('.check').title],
    done: r.classList.contains('done'),
  }));
  assert.deepEqual(rows, [
    { t: '<i>甲</i>', c: '内容', chips: [['meta remind', '⏰ 2024-05-06 08:30']], check: ['check', '标记完成（点此即完成、不再提醒）'], done: false },
    { t: null, c: '只有内容', chips: [['meta remind due', '⏰ 2024-05-06 09:00']], check: ['check', '标记完成（点此即完成、不再提醒）'], done: false },
    { t: '待办3', c: null, chips: [['meta atts', '🎙🖼📎 3']], check: ['check done', '取消完成'], done: true },
  ]);
  assert.equal(page.$('todo-list').querySelector('i'), null);
});

test('the check mark toggles the status (once while it runs) and "删除" asks first; neither opens the editor', async () => {
  const put = deferred();
  const page = await todoPage([rec(1, { status: 'done', remind: '2024-05-06 08:30' }), { id: 2, title: '只有标题', status: 'todo' }],
    { answers: { update: () => put.promise } });
  await page.load();
  const check = page.rows()[0].querySelector('.check');
  check.click();
  check.click();
  put.resolve({ ok: true });
  await page.settle();
  page.rows()[1].querySelector('.check').click();
  await page.settle();
  assert.deepEqual(page.callsOf('update'), [
    [1, { title: '待办1', content: '', remind: '2024-05-06 08:30', status: 'todo' }],
    [2, { title: '只有标题', status: 'done' }],
  ]);
  assert.equal(page.visible('todo-edit'), false);

  page.confirmAnswer = false;
  page.rows()[0].querySelector('.del').click();
  await page.settle();
  assert.deepEqual(page.confirms, ['确定删除这条待办吗？']);
  assert.deepEqual(page.callsOf('del'), []);
  page.confirmAnswer = true;
  page.answers.del = () => { throw new Error('待办不存在'); };
  page.rows()[0].querySelector('.del').click();
  await page.settle();
  assert.deepEqual(page.alerts, ['待办不存在']);
  assert.equal(page.visible('todo-edit'), false);
});

test('the editor shows the record; the reminder text is built from the date and time fields', async () => {
  // [date, time, reminder text sent]
  const cases = [
    ['2024-05-06', '08:30', '2024-05-06 08:30'],
    ['2024-05-06', '', '2024-05-06 00:00'],
    ['', '', ''],
  ];
  const page = await todoPage([rec(1, { title: 'a "b"', content: 'c', remind: '2024-05-06 08:30', status: 'done' })]);
  await page.load();
  page.openEditor(1);
  assert.equal(page.visible('todo-edit'), true);
  assert.match(page.text('todo-edit'), /编辑待办/);
  assert.deepEqual(fields(page), { title: 'a "b"', content: 'c', date: '2024-05-06', time: '08:30' });
  assert.equal(page.text('te-done'), '取消完成');
  page.$('te-done').click();
  assert.equal(page.text('te-done'), '标记完成');
  page.$('te-clear').click();
  assert.deepEqual([page.$('te-date').value, page.$('te-time').value], ['', '']);
  for (const [date, time, remind] of cases) {
    page.openEditor(1);
    page.$('te-title').value = '  标题 ';
    page.$('te-date').value = date;
    page.$('te-time').value = time;
    page.$('te-save').click();
    await page.settle();
    assert.deepEqual(page.callsOf('update').at(-1), [1, { title: '标题', content: 'c', remind, status: 'done' }]);
    assert.equal(page.visible('todo-edit'), false);
  }

  // Blank title and content: a message, nothing sent, the editor stays.
  page.$('todo-add').click();
  assert.match(page.text('todo-edit'), /新建待办/);
  assert.equal(page.$('te-del'), null);
  page.$('te-title').value = '   ';
  page.$('te-content').value = '\n ';
  page.$('te-save').click();
  await page.settle();
  assert.deepEqual(page.alerts, ['标题和内容不能都为空']);
  assert.deepEqual(page.callsOf('add'), []);
  assert.equal(page.visible('todo-edit'), true);
});

// The web engine keeps the first 524,288 characters of a longer value in a one-line field (jsdom keeps
// all): a title that long is saved whole while its field holds just what the engine kept, and as the
// field holds it once edited.
test('a title longer than a one-line field holds is saved whole unless its field was changed', async () => {
  const KEPT = 524288;
  const long = 'Ab0+/'.repeat(200_000);
  const page = await todoPage([rec(1, { title: long })]);
  await page.load();
  for (const [field, sent] of [
    [long.slice(0, KEPT), long], // what the engine shows of it
    [long.slice(0, KEPT - 1), long.slice(0, KEPT - 1)], // cut by the user
    [long.slice(0, KEPT) + 'x', long.slice(0, KEPT) + 'x'], // typed at the end
    ['短标题', '短标题'],
  ]) {
    page.openEditor(1);
    page.$('te-title').value = field;
    page.$('te-save').click();
    await page.settle();
    assert.equal(page.callsOf('update').at(-1)[1].title, sent, `a field of ${field.length} characters`);
  }
});

test('a reminder time typed halfway, or a time without a date, keeps the editor open with its line and sends nothing', async () => {
  const LINE = '提醒时间不完整，请填完日期和时间，或点「清除提醒」';
  const page = await todoPage([rec(1, { remind: '2024-05-06 08:30' })]);
  await page.load();
  const w = page.window;
  // A field as the engine has it while an entry is half typed: no value, and its validity says so.
  const halfTyped = (id, on) => {
    const field = page.$(id);
    if (on) field.value = '';
    Object.defineProperty(field, 'validity', { configurable: true, value: { valid: !on, badInput: on } });
  };
  const line = () => (page.visible('te-when-msg') ? page.text('te-when-msg') : null);
  // [the case, what the user leaves in the fields, the reminder text once finished]
  const cases = [
    ['a date with only its year', () => halfTyped('te-date', true), () => {
      halfTyped('te-date', false);
      page.$('te-date').value = '2025-01-02';
    }, '2025-01-02 08:30'],
    ['a time with only its hour', () => {
      halfTyped('te-time', true);
      // A change of the date leaves the half-typed time as it is.
      page.$('te-date').dispatchEvent(new w.Event('change'));
    }, () => {
      halfTyped('te-time', false);
      page.$('te-time').value = '09:00';
    }, '2024-05-06 09:00'],
    ['a time without a date', () => {
      page.$('te-date').value = '';
      page.$('te-time').value = '07:45';
    }, () => {
      page.$('te-date').value = '2025-03-04';
    }, '2025-03-04 07:45'],
  ];
  for (const [name, leave, finish, remind] of cases) {
    page.openEditor(1);
    assert.equal(line(), null, name);
    leave();
    // Leaving the time field keeps a half entry; it does not become "00:00".
    const time = page.$('te-time').value;
    page.$('te-time').dispatchEvent(new w.Event('blur'));
    assert.equal(page.$('te-time').value, time, name);
    const sent = page.callsOf('update').length;
    page.$('te-save').click();
    await page.settle();
    assert.equal(line(), LINE, name);
    assert.deepEqual([page.callsOf('update').length, page.alerts, page.visible('todo-edit')], [sent, [], true], name);
    // Finishing the entry takes the line away; the save then sends the whole time.
    finish();
    page.$('te-date').dispatchEvent(new w.Event('input'));
    assert.equal(line(), null, name);
    page.$('te-save').click();
    await page.settle();
    assert.equal(page.callsOf('update').at(-1)[1].remind, remind, name);
    assert.equal(page.visible('todo-edit'), false, name);
  }
});

test('a new to-do with two files: one add, the uploads in order, the list reloaded, the editor closed; "保存" runs once', async () => {
  const uploads = [];
  const add = deferred();
  const page = await todoPage([], {
    answers: {
      add: () => add.promise,
      upload: (id, file, type) => {
        uploads.push([id, file.name, type]);
        return { ok: true };
      },
    },
  });
  await page.load();
  page.$('todo-add').click();
  page.$('te-title').value = '带附件';
  page.pick('te-imgin', [page.file('照片.png', 'image/png')]);
  page.pick('te-filein', [page.file('合同.pdf')]);
  assert.deepEqual([...page.$('te-pending').querySelectorAll('.att-row')].map((r) => r.querySelector('.att-name').textContent), ['照片.png', '合同.pdf']);
  page.$('te-save').click();
  page.$('te-save').click();
  await page.settle();
  assert.equal(page.$('te-save').disabled, true);
  add.resolve({ ok: true, id: 41 });
  await page.settle();
  assert.deepEqual(page.callsOf('add'), [[{ title: '带附件', content: '', remind: '', status: 'todo' }]]);
  assert.deepEqual(uploads, [[41, '照片.png', 'image'], [41, '合同.pdf', 'file']]);
  assert.equal(page.visible('todo-edit'), false);
  assert.equal(page.callsOf('list').length, 2);
});

test('a picked file that cannot be read by "保存" is named and leaves the list; nothing is sent until the next save', async () => {
  for (const existing of [false, true]) {
    const uploads = [];
    const page = await todoPage([rec(1)], {
      answers: {
        add: () => ({ ok: true, id: 41 }),
        update: () => ({ ok: true }),
        upload: (id, file) => (uploads.push([id, file.name]), { ok: true }),
      },
    });
    await page.load();
    if (existing) page.openEditor(1);
    else page.$('todo-add').click();
    page.$('te-title').value = '带附件';
    const gone = page.file('已删除.pdf');
    gone.arrayBuffer = () => Promise.reject(new page.window.DOMException('The object can not be found here.', 'NotFoundError'));
    page.pick('te-filein', [page.file('a.txt')]);
    page.pick('te-filein', [gone]);
    page.pick('te-imgin', [page.file('c.png', 'image/png')]);
    page.$('te-save').click();
    await page.settle();
    assert.deepEqual(page.alerts, ['无法读取附件「已删除.pdf」（文件已被移动、删除或无权读取），已从附件中移除；待办尚未保存，请确认后再点「保存」']);
    assert.deepEqual([page.callsOf('add'), page.callsOf('update'), uploads], [[], [], []], 'nothing sent');
    assert.ok(page.visible('todo-edit'));
    assert.equal(page.$('te-save').disabled, false);
    assert.deepEqual([...page.$('te-pending').querySelectorAll('.att-name')].map((n) => n.textContent), ['a.txt', 'c.png']);
    page.$('te-save').click();
    await page.settle();
    const id = existing ? 1 : 41;
    assert.deepEqual(uploads, [[id, 'a.txt'], [id, 'c.png']], String(existing));
    assert.equal(page.callsOf(existing ? 'update' : 'add').length, 1);
    assert.equal(page.visible('todo-edit'), false);
  }
});

test('an upload that fails keeps the editor; the retry updates the to-do just made and uploads only what did not go through', async () => {
  const uploads = [];
  let failNext = true;
  const page = await todoPage([], {
    answers: {
      add: () => ({ ok: true, id: 42 }),
      upload: (id, file, type) => {
        uploads.push([id, file.name, type]);
        if (file.name === 'b.txt' && failNext) {
          failNext = false;
          throw new Error('上传失败(500)');
        }
        return { ok: true };
      },
    },
  });
  await page.load();
  page.$('todo-add').click();
  page.$('te-title').value = '重试';
  page.pick('te-filein', [page.file('a.txt')]);
  page.pick('te-filein', [page.file('b.txt')]);
  page.pick('te-filein', [page.file('c.txt')]);
  page.$('te-save').click();
  await page.settle();
  assert.deepEqual(page.alerts, ['上传失败(500)']);
  assert.equal(page.visible('todo-edit'), true);
  assert.equal(page.$('te-title').value, '重试');
  assert.equal(page.$('te-save').disabled, false);
  assert.deepEqual([...page.$('te-pending').querySelectorAll('.att-name')].map((e) => e.textContent), ['b.txt', 'c.txt']);

  page.$('te-save').click();
  await page.settle();
  assert.equal(page.callsOf('add').length, 1, 'no second to-do');
  assert.deepEqual(page.callsOf('update'), [[42, { title: '重试', content: '', remind: '', status: 'todo' }]]);
  assert.deepEqual(uploads.map((u) => u[1]), ['a.txt', 'b.txt', 'b.txt', 'c.txt']);
  assert.equal(page.visible('todo-edit'), false);
});

test('a failed add or update keeps the editor and its files; an add answered without an id uploads nothing', async () => {
  const page = await todoPage([rec(1)], { answers: { update: () => { throw new Error('请求失败(500)'); }, add: () => ({ ok: true }) } });
  await page.load();
  page.openEditor(1);
  page.pick('te-filein', [page.file('a.txt')]);
  page.$('te-save').click();
  await page.settle();
  page.$('todo-add').click();
  page.$('te-title').value = 'x';
  page.pick('te-filein', [page.file('b.txt')]);
  page.$('te-save').click();
  await page.settle();
  assert.deepEqual(page.alerts, ['请求失败(500)', '保存失败：服务未返回待办编号']);
  assert.deepEqual(page.callsOf('upload'), []);
  assert.equal(page.visible('todo-edit'), true);
  assert.equal(page.$('te-pending').querySelectorAll('.att-row').length, 1);
});

test('stored attachments: thumbnails, a delete sent at once and kept after "取消", previews by type', async () => {
  const bytes = new Uint8Array([1, 2, 3]);
  const page = await todoPage([rec(1, { attachments: [
    { id: 5, type: 'image', name: '图.png' }, { id: 6, type: 'file', name: '纪要 <1>.txt' }, { id: 7, type: 'voice', name: '语音.webm' },
  ] })], {
    answers: {
      download: (aid) => (aid === 7 ? { ok: false, msg: '附件不存在' } : { ok: true, mime: aid === 5 ? 'image/png' : 'text/plain', buf: bytes }),
      saveAndOpen: () => ({ ok: false, msg: '文件已保存为 /tmp/x，出于安全考虑未自动打开。' }),
    },
  });
  const urls = [];
  page.window.URL.createObjectURL = (blob) => {
    urls.push(blob.type);
    return 'blob:test/' + urls.length;
  };
  page.window.URL.revokeObjectURL = () => {};
  await page.load();
  page.openEditor(1);
  await page.settle();
  const rows = [...page.$('te-attach').querySelectorAll('.att-row')];
  // A file or a voice note: its icon, a blank and its name, then the name again as the link.
  assert.deepEqual(rows.map((r) => r.textContent), ['图.png✕', '📎 纪要 <1>.txt纪要 <1>.txt✕', '🎙 语音.webm语音.webm✕']);
  assert.deepEqual(rows.map((r) => r.querySelector('.nm').textContent), ['图.png', '纪要 <1>.txt', '语音.webm']);
  assert.equal(rows[0].querySelector('img').getAttribute('src'), 'blob:test/1');

  rows[1].querySelector('.nm').click();
  rows[2].querySelector('.nm').click();
  rows[0].querySelector('.nm').click();
  await page.settle();
  assert.deepEqual(page.callsOf('saveAndOpen').map((a) => [a[1], a[2]]), [['纪要 <1>.txt', 'text/plain']]);
  assert.deepEqual(page.alerts.sort(), ['下载失败', '文件已保存为 /tmp/x，出于安全考虑未自动打开。']);
  const preview = page.window.document.querySelector('.img-preview');
  assert.ok(preview);
  preview.click();
  assert.equal(page.window.document.querySelector('.img-preview'), null);

  rows[1].querySelector('.x').click();
  await page.settle();
  assert.deepEqual(page.callsOf('delAttach'), [[6]]);
  assert.deepEqual([...page.$('te-attach').querySelectorAll('.nm')].map((e) => e.textContent), ['图.png', '语音.webm']);
  page.$('te-cancel').click();
  assert.equal(page.visible('todo-edit'), false);
  assert.equal(page.callsOf('delAttach').length, 1);
});

// A media recorder and a microphone that hand over one piece of sound when stopped.
function fakeRecorder(page) {
  const w = page.window;
  const tracks = [];
  w.navigator.mediaDevices = {
    getUserMedia: async (c) => {
      assert.equal(JSON.stringify(c), '{"audio":true}');
      const track = { stopped: false, stop() { this.stopped = true; } };
      tracks.push(track);
      return { getTracks: () => [track] };
    },
  };
  w.MediaRecorder = class {
    constructor() {
      this.state = 'inactive';
    }
    start() {
      this.state = 'recording';
    }
    stop() {
      this.state = 'inactive';
      this.ondataavailable({ data: new w.Blob([]) });
      this.ondataavailable({ data: new w.Blob(['abc']) });
      this.onstop();
    }
  };
  return tracks;
}

test('without Web Audio, a voice note: recording, stopped into the pending files; a refused microphone says why; closing drops a running recording', async () => {
  const page = await todoPage([rec(1)]);
  await page.load();
  page.openEditor(1);
  page.window.navigator.mediaDevices = { getUserMedia: async () => { throw new Error('Permission denied'); } };
  page.$('te-rec').click();
  await page.settle();
  assert.equal(page.text('te-recstatus'), '无法录音：Permission denied');

  const tracks = fakeRecorder(page);
  page.$('te-rec').click();
  await page.settle();
  assert.deepEqual([page.text('te-rec'), page.text('te-recstatus')], ['⏹ 停止', '录音中…再次点击停止']);
  page.$('te-rec').click();
  await page.settle();
  assert.deepEqual([page.text('te-rec'), page.text('te-recstatus')], ['🎙 录音', '']);
  assert.deepEqual([...page.$('te-pending').querySelectorAll('.att-row')].map((r) => r.textContent), ['🎙 语音.webm✕']);
  assert.equal(tracks[0].stopped, true, 'the microphone is released');

  // A recording still running when the editor closes is dropped with its microphone; the next
  // editor gets nothing of it.
  page.$('te-rec').click();
  await page.settle();
  page.$('te-cancel').click();
  assert.equal(tracks[1].stopped, true);
  page.$('todo-add').click();
  assert.equal(page.$('te-pending').querySelectorAll('.att-row').length, 0);
  assert.equal(page.text('te-rec'), '🎙 录音');
});

// An audio context and a microphone: `log.feed(blocks)` hands sample blocks to the processing node as
// the engine does; `rate(options)` gives the rate a context made with these options runs at, or throws
// as an engine does that cannot run at the rate asked for. What was asked, connected and closed is
// kept in `log`.
function fakeAudio(page, rate) {
  const w = page.window;
  const log = { tracks: [], closed: 0, graph: [], options: [] };
  w.navigator.mediaDevices = {
    getUserMedia: async () => {
      const track = { stopped: false, stop() { this.stopped = true; } };
      log.tracks.push(track);
      return { getTracks: () => [track] };
    },
  };
  const node = (kind) => ({
    kind,
    gain: { value: 1 },
    connect(to) { log.graph.push([kind, to.kind]); return to; },
    disconnect() {},
  });
  w.AudioContext = class {
    constructor(options) {
      log.options.push(options);
      this.sampleRate = rate(options);
      this.state = 'running';
      this.destination = { kind: 'out' };
    }
    createMediaStreamSource() { return node('source'); }
    createScriptProcessor() {
      const p = node('processor');
      log.feed = (blocks) => blocks.forEach((b) => p.onaudioprocess?.({ inputBuffer: { getChannelData: () => Float32Array.from(b) } }));
      return p;
    }
    createGain() { return node('gain'); }
    close() { log.closed++; return Promise.resolve(); }
  };
  w.MediaRecorder = class { constructor() { throw new Error('the media recorder is not used'); } };
  return log;
}

// The header fields and the samples of a WAV file.
async function readWav(page, file) {
  const v = new DataView(await new Promise((resolve) => {
    const r = new page.window.FileReader();
    r.onload = () => resolve(r.result);
    r.readAsArrayBuffer(file);
  }));
  const ascii = (at, n) => String.fromCharCode(...Array.from({ length: n }, (_, i) => v.getUint8(at + i)));
  return {
    header: [ascii(0, 4), v.getUint32(4, true), ascii(8, 8), v.getUint16(20, true), v.getUint16(22, true), v.getUint32(24, true),
      v.getUint32(28, true), v.getUint16(34, true), ascii(36, 4), v.getUint32(40, true)],
    samples: Array.from({ length: (v.byteLength - 44) / 2 }, (_, i) => v.getInt16(44 + i * 2, true)),
  };
}

test('a voice note recorded through Web Audio becomes a speech-rate WAV file of what the microphone delivered, heard by nobody', async () => {
  const cases = [
    // The engine runs the context at speech rate: the samples as they came, clipped to ±1.
    { what: 'a context at 16 kHz', rate: (o) => o.sampleRate, blocks: [[0.25, 0.5, -0.5], [1, -1, 2]],
      samples: [8191, 16383, -16384, 32767, -32768, 32767] },
    // An engine that cannot: its own rate, taken down to 16 kHz (the mean of each three samples).
    { what: 'a context that refuses the rate', rate: (o) => { if (o) throw new Error('NotSupportedError'); return 48000; },
      blocks: [[0.3, 0.6, 0.9, -0.3], [-0.6, -0.9]], samples: [19660, -19660] },
    // Before the capture starts the engine hands over exact zeros: they are not part of the note.
    { what: 'a capture that starts late', rate: (o) => o.sampleRate, before: [[0, 0, 0], [0, 0]], blocks: [[0, 0, 0.25, 0], [0]],
      samples: [8191, 0, 0] },
  ];
  for (const c of cases) {
    const uploads = [];
    const page = await todoPage([rec(1)], { answers: { update: () => ({ ok: true }), upload: (...a) => (uploads.push(a), { ok: true }) } });
    await page.load();
    page.openEditor(1);
    const log = fakeAudio(page, c.rate);
    page.$('te-rec').click();
    await page.settle();
    assert.equal(JSON.stringify(log.options[0]), '{"sampleRate":16000}', c.what);
    assert.deepEqual([page.text('te-rec'), page.text('te-recstatus')], ['⏹ 停止', '正在打开麦克风…'], c.what);
    log.feed(c.before ?? []);
    assert.equal(page.text('te-recstatus'), '正在打开麦克风…', c.what);
    log.feed(c.blocks);
    assert.equal(page.text('te-recstatus'), '录音中…再次点击停止', c.what);
    page.$('te-rec').click();
    await page.settle();
    assert.deepEqual([page.text('te-rec'), page.text('te-recstatus')], ['🎙 录音', ''], c.what);
    assert.deepEqual(log.graph, [['source', 'processor'], ['processor', 'gain'], ['gain', 'out']], c.what);
    assert.equal(page.window.document.querySelector('#te-pending .att-row').textContent, '🎙 语音.wav✕', c.what);
    assert.equal([log.tracks[0].stopped, log.closed].join(), 'true,1', `${c.what}: microphone and context released`);

    // The file that "保存" uploads: 16-bit mono PCM at 16 kHz.
    page.$('te-save').click();
    await page.settle();
    const [[id, file, type]] = uploads;
    assert.deepEqual([id, file.name, file.type, type], [1, '语音.wav', 'audio/wav', 'voice'], c.what);
    const wav = await readWav(page, file);
    const n = c.samples.length * 2;
    assert.deepEqual(wav.header, ['RIFF', 36 + n, 'WAVEfmt ', 1, 1, 16000, 32000, 16, 'data', n], c.what);
    assert.deepEqual(wav.samples, c.samples, c.what);
  }
});

test('"🗗 悬浮窗" asks the host to toggle the widget; a refusal is not shown as an error', async () => {
  const page = await todoPage([]);
  page.$('todo-widget').click();
  await page.settle();
  assert.equal(page.widgetToggles, 1);
  assert.deepEqual(page.alerts, []);
});

test('the time field shows the time a save stores: "00:00" once a date is picked, no time without a date', async () => {
  const page = await todoPage([rec(1, { remind: '2024-05-06' }), rec(2)]);
  await page.load();
  const w = page.window;
  const set = (id, value, event) => {
    page.$(id).value = value;
    page.$(id).dispatchEvent(new w.Event(event));
  };
  // The fields, which of them are marked empty (our placeholder over the engine's sample), and
  // whether the line under them says that no reminder is set.
  const when = () => [page.$('te-date').value, page.$('te-time').value,
    ['te-date', 'te-time'].filter((id) => page.$(id).classList.contains('te-empty')).join(' '),
    page.visible('te-when-none')];

  // A stored date without a time, and a to-do without a reminder.
  page.openEditor(1);
  assert.deepEqual(when(), ['2024-05-06', '00:00', '', false]);
  page.$('te-clear').click();
  assert.deepEqual(when(), ['', '', 'te-date te-time', true]);
  page.openEditor(2);
  assert.deepEqual(when(), ['', '', 'te-date te-time', true]);
  assert.equal(page.text('te-when-none'), '未设置提醒：选择日期后，到点会响铃提醒');

  // [what the user does, the fields afterwards]
  const steps = [
    [() => set('te-date', '2024-07-01', 'input'), ['2024-07-01', '00:00', '', false]],
    [() => set('te-time', '08:30', 'input'), ['2024-07-01', '08:30', '', false]],
    [() => set('te-date', '2024-07-02', 'change'), ['2024-07-02', '08:30', '', false]],
    [() => set('te-time', '', 'input'), ['2024-07-02', '', 'te-time', false]],
    [() => set('te-time', '', 'blur'), ['2024-07-02', '00:00', '', false]],
    [() => set('te-date', '', 'input'), ['', '', 'te-date te-time', true]],
    [() => set('te-time', '09:15', 'change'), ['', '09:15', 'te-date', false]],
    [() => set('te-time', '', 'blur'), ['', '', 'te-date te-time', true]],
  ];
  page.$('todo-add').click();
  for (const [act, fields] of steps) {
    act();
    assert.deepEqual(when(), fields, String(act));
  }
  set('te-date', '2024-07-03', 'change');
  page.$('te-title').value = '只有日期';
  page.$('te-save').click();
  await page.settle();
  assert.equal(page.callsOf('add').at(-1)[0].remind, '2024-07-03 00:00');
});

test('Esc closes the topmost layer as its close mark does: the reminder modal, then an image preview, then the editor', async () => {
  const bytes = new Uint8Array([1, 2, 3]);
  const page = await todoPage([rec(1, { title: '原标题', attachments: [{ id: 5, type: 'image', name: '图.png' }] })], {
    answers: { download: () => ({ ok: true, mime: 'image/png', buf: bytes }) },
  });
  const w = page.window;
  const revoked = [];
  w.URL.createObjectURL = () => 'blob:test/1';
  w.URL.revokeObjectURL = (u) => revoked.push(u);
  const esc = (init = {}) => {
    const e = new w.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true, ...init });
    (w.document.activeElement || w.document.body).dispatchEvent(e);
    return e.defaultPrevented;
  };
  const preview = () => w.document.querySelector('.img-preview');
  await page.load();
  page.openEditor(1);
  await page.settle();
  assert.equal(w.document.activeElement, page.$('te-title'), 'the editor opens with the focus in its first field');
  page.$('te-title').value = '改了没存';
  page.pick('te-filein', [page.file('a.txt')]);
  page.$('te-attach').querySelector('.nm').click();
  await page.settle();
  page.setList([rec(1, { title: '原标题', remindDue: true, remind: '2024-05-06 08:30', attachments: [] })]);
  await page.load();
  assert.ok(page.modal() && preview());
  assert.equal(w.document.activeElement, page.modal().querySelector('.modal'), 'the modal holds the focus on its card');

  // Keys that end an input-method composition close nothing.
  assert.equal(esc({ isComposing: true }), false);
  assert.equal(esc({ keyCode: 229 }), false);
  assert.ok(page.modal() && preview() && page.visible('todo-edit'));

  assert.equal(esc(), true);
  assert.equal(page.modal(), null);
  assert.ok(preview() && page.visible('todo-edit'));
  assert.equal(esc(), true);
  assert.equal(preview(), null);
  assert.deepEqual(revoked, ['blob:test/1']);
  assert.equal(page.visible('todo-edit'), true);
  assert.equal(esc(), true);
  assert.equal(page.visible('todo-edit'), false);
  assert.equal(esc(), false, 'with nothing open Esc is left alone');

  // Closed without saving, as by "✕": nothing sent, the next opening shows the stored record.
  assert.deepEqual([page.callsOf('update'), page.callsOf('upload')], [[], []]);
  page.openEditor(1);
  assert.equal(page.$('te-title').value, '原标题');
  assert.equal(page.$('te-pending').textContent, '');
});

test('a recording stopped before the microphone delivered anything adds no voice note and says so', async () => {
  const page = await todoPage([rec(1)]);
  await page.load();
  page.openEditor(1);
  const log = fakeAudio(page, (o) => o.sampleRate);
  page.$('te-rec').click();
  await page.settle();
  log.feed([[0, 0, 0], [0, 0]]);
  page.$('te-rec').click();
  await page.settle();
  assert.deepEqual([page.text('te-rec'), page.text('te-recstatus')], ['🎙 录音', '没有录到声音']);
  assert.equal(page.$('te-pending').querySelectorAll('.att-row').length, 0);
  assert.equal([log.tracks[0].stopped, log.closed].join(), 'true,1', 'microphone and context released');
});
