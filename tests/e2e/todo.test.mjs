// End to end: the to-do view, its reminders and the Me page's sound rows in the real app against the
// stand-in service, which listens at the service address the executable was built with. A to-do is
// written with an image and a file attached, the attachments travel to the stand-in and back (the
// thumbnail, the file opened through the host), a reminder falls due when the stand-in's clock moves
// and rings in the modal, whose "标记完成" marks it done at the stand-in. A voice note is recorded from
// the sound server's microphone, uploaded and played back. A list load that the stand-in fails leaves
// the list and shows a notice whose retry draws it again. A reminder time typed halfway keeps the
// editor open with its line and sends nothing; a date and a time typed with real keys, the calendar
// open, reach the service as the fields show them. Screenshots of each view at 460 × 720 and
// 380 × 520 go to TQ_E2E_SHOTS when it names a folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { MAIN_TITLE, sleep, waitFor } from './harness.mjs';
import { addTodos, click, shot, shown, startBuiltStandIn, texts, type, withSignedIn } from './session.mjs';
import { demoPicture } from '../service/media.mjs';

const T = { timeout: 300_000 };
const SIZES = [[460, 720], [380, 520]];
const RECORD_MS = 10_000;

let service;
before(async () => {
  service = await startBuiltStandIn();
});
after(() => service?.close());

const until = (what, fn, timeout) => waitFor(fn, { what, timeout });
const run = promisify(execFile);

// The view at each size, when TQ_E2E_SHOTS names a folder; the window is put back to the first size.
async function shots(app, name) {
  const dir = process.env.TQ_E2E_SHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  const win = await app.display.window(MAIN_TITLE);
  for (const [w, h] of SIZES) {
    await app.display.resize(win, w, h);
    await until(`the window at ${w}×${h}`, async () => {
      const [iw, ih] = await app.driver.execute(() => [window.innerWidth, window.innerHeight]);
      return iw === w && ih === h;
    });
    await new Promise((r) => setTimeout(r, 400)); // the next frame drawn
    await app.screenshot(path.resolve(dir, `${name}-${w}x${h}.png`), win);
  }
  await app.display.resize(win, ...SIZES[0]);
}

// Puts files into a hidden picker of the page as a user's pick would: [{name, type, base64}].
function pickFiles(app, inputId, files) {
  return app.driver.execute((id, list) => {
    const dt = new DataTransfer();
    for (const f of list) {
      const bin = atob(f.base64);
      const bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      dt.items.add(new File([bytes], f.name, { type: f.type }));
    }
    const input = document.getElementById(id);
    input.files = dt.files;
    input.dispatchEvent(new Event('change'));
  }, inputId, files);
}

test('the list, a to-do written with attachments that travel both ways, its reminder ringing in the modal, the sound rows', T, () => withSignedIn(service, async (app) => {
  const list = await until('the demo to-dos', async () => {
    const l = await texts(app, '#todo-list .item .t');
    return l.length === 4 && l;
  });
  assert.deepEqual(list, ['提交季度报告', '整理案卷材料', '续交执业年检材料', '阅读新修订的公司法']);
  assert.deepEqual(await texts(app, '#todo-list .item .meta.atts'), ['🖼📎🎙 3']);
  await shots(app, 'todo-list');

  // A new to-do with a reminder, an image and a file.
  await click(app, '#todo-add');
  await type(app, '#te-title', '端到端待办 <b>');
  await type(app, '#te-content', '带两个附件');
  await app.driver.execute(() => {
    document.getElementById('te-date').value = '2040-01-02';
    document.getElementById('te-time').value = '08:30';
  });
  const picture = demoPicture();
  const note = Buffer.from('会议记录：第一条\n');
  await pickFiles(app, 'te-imgin', [{ name: '现场照片.png', type: 'image/png', base64: picture.toString('base64') }]);
  await pickFiles(app, 'te-filein', [{ name: '记录.txt', type: 'text/plain', base64: note.toString('base64') }]);
  assert.deepEqual(await texts(app, '#te-pending .att-name'), ['现场照片.png', '记录.txt']);
  await click(app, '#te-save');
  await until('the editor closed', async () => !(await shown(app, 'todo-edit')));
  const added = service.control.requests({ path: '/api/memo' }).filter((r) => r.method === 'POST');
  assert.deepEqual(added.map((r) => r.json), [{ title: '端到端待办 <b>', content: '带两个附件', remind: '2040-01-02 08:30', status: 'todo' }]);
  const uploads = service.control.requests({ path: '/api/memo/*' }).filter((r) => r.path.endsWith('/upload'));
  assert.deepEqual(uploads.map((u) => u.parts.map((p) => [p.name, p.filename ?? p.text])), [
    [['file', '现场照片.png'], ['type', 'image']], [['file', '记录.txt'], ['type', 'file']]]);
  assert.deepEqual(Buffer.from(uploads[0].parts[0].data_base64, 'base64'), picture);
  const row = await until('the new row', async () => {
    const rows = await app.driver.execute(() => [...document.querySelectorAll('#todo-list .item')].map((r) => ({
      id: r.getAttribute('data-id'), t: r.querySelector('.t')?.textContent, chips: [...r.querySelectorAll('.meta')].map((m) => m.textContent),
    })));
    return rows.find((r) => r.t === '端到端待办 <b>');
  });
  assert.deepEqual(row.chips, ['⏰ 2040-01-02 08:30', '🖼📎 2']);

  // Its editor shows the stored attachments; the thumbnail is the uploaded picture, downloaded again.
  await click(app, `#todo-list .item[data-id="${row.id}"] .todo-main`);
  await until('the thumbnail', () => app.driver.execute(() => {
    const img = document.querySelector('#te-attach .att-thumb');
    return img && img.complete && img.naturalWidth > 0;
  }));
  assert.deepEqual(await texts(app, '#te-attach .nm'), ['现场照片.png', '记录.txt']);
  await pickFiles(app, 'te-filein', [{ name: '待上传.pdf', type: 'application/pdf', base64: 'JVBERi0=' }]);
  await shots(app, 'todo-editor');

  // The file opens through the host: written to a temporary file and handed to xdg-open.
  await click(app, '#te-attach .att-row:nth-child(2) .nm');
  const opened = await until('the file opened', () => app.xdgOpenCalls().find((args) => /_记录\.txt$/.test(args[0])));
  assert.deepEqual(fs.readFileSync(opened[0]), note);
  await click(app, '#te-cancel');

  // The first demo to-do falls due when the stand-in's clock moves; the next load rings it.
  service.control.advanceClock(10 * 60_000);
  await app.driver.execute(() => document.querySelector('.nav-item[data-tab="todo"]').click());
  await until('the reminder modal', () => app.driver.execute(() => !!document.getElementById('rm-overlay')));
  assert.deepEqual(await texts(app, '#rm-overlay .modal-title'), ['⏰ 待办提醒（1）']);
  assert.deepEqual(await texts(app, '#rm-overlay .rm-title'), ['提交季度报告']);
  assert.equal((await texts(app, '#todo-list .item[data-id="1"] .meta.remind.due')).length, 1);
  await shots(app, 'todo-reminder');

  service.control.clearRequests();
  await click(app, '#rm-overlay .rm-done');
  await until('the modal closed', () => app.driver.execute(() => !document.getElementById('rm-overlay')));
  const puts = service.control.requests({ path: '/api/memo/1' }).filter((r) => r.method === 'PUT');
  assert.equal(puts.length, 1);
  assert.equal(puts[0].json.status, 'done');
  assert.equal(service.state.memos.find((m) => m.id === 1).status, 'done');
  assert.deepEqual(Object.keys(JSON.parse(app.readStore('settings.json')).reminded), [`1@${service.state.memos[0].remind}`]);

  // The Me page's sound rows, over whatever the host offers for the custom file.
  await click(app, '.nav-item[data-tab="me"]');
  await until('the sound rows', async () => (await texts(app, '#rs-file'))[0] !== '读取中…');
  assert.equal((await texts(app, '#rs-tone option')).length, 7);
  await app.driver.execute(() => {
    const el = document.getElementById('rs-vol');
    el.value = '35';
    el.dispatchEvent(new Event('input'));
    el.dispatchEvent(new Event('change'));
  });
  await until('the volume saved', async () => (await texts(app, '#rs-msg'))[0] === '已保存音量');
  await until('settings.json', () => JSON.parse(app.readStore('settings.json')).remindSound?.volume === 0.35);
  await shots(app, 'me-sound');
  // One rule each for the rows' labels and secondary texts, the about / update rows' too (the file
  // line's colour is set by its own state).
  const look = await app.driver.execute(() => {
    const css = (sel, props) => [...document.querySelectorAll(sel)].map((el) => props.map((p) => getComputedStyle(el)[p]).join(' '));
    return { labels: css('#me-box .set-label', ['minWidth', 'fontSize']), values: css('#me-box .set-val:not(.set-file)', ['color', 'fontSize']) };
  });
  assert.deepEqual(new Set(look.labels), new Set(['76px 13px']), JSON.stringify(look.labels));
  assert.deepEqual(new Set(look.values), new Set(['rgb(138, 160, 200) 12px']), JSON.stringify(look.values));
  assert.equal(look.values.length, 6);
  await app.driver.execute(() => document.getElementById('me-update-notes').scrollIntoView());
  await shots(app, 'me-update');
  // The player runs in the real page: a test of the chosen tone says what it played.
  await click(app, '#rs-test');
  await until('the test played', async () => (await texts(app, '#rs-msg'))[0] === '试听：叮咚 · 门铃两声');
}));

test('a list load that the service fails keeps the list and says so; "重试" after the fault draws the list again', T, () => withSignedIn(service, async (app) => {
  await until('the demo to-dos', async () => (await texts(app, '#todo-list .item')).length === 4);
  service.control.fault({ path: '/api/memo/list', status: 500, count: 100 });
  await click(app, '.nav-item[data-tab="todo"]');
  await until('the notice', () => shown(app, 'todo-fail'));
  assert.deepEqual(await texts(app, '#todo-fail-msg'), ['加载失败：故障注入：HTTP 500']);
  assert.equal((await texts(app, '#todo-list .item')).length, 4, 'the list stays');
  await shots(app, 'todo-load-failed');

  service.control.clearFaults();
  await addTodos(service, [{ title: '故障之后新增' }]);
  await click(app, '#todo-retry');
  await until('the list drawn again', async () => (await texts(app, '#todo-list .item .t')).includes('故障之后新增'));
  assert.equal(await shown(app, 'todo-fail'), false);
}));

// The samples of a 16-bit mono PCM WAV file and its rate.
function wavSamples(bytes) {
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
  assert.equal(bytes.toString('latin1', 8, 16), 'WAVEfmt ');
  assert.deepEqual([bytes.readUInt16LE(20), bytes.readUInt16LE(22), bytes.readUInt16LE(34)], [1, 1, 16]);
  const size = bytes.readUInt32LE(40);
  assert.equal(bytes.length, 44 + size);
  const samples = new Int16Array(size / 2);
  for (let i = 0; i < samples.length; i++) samples[i] = bytes.readInt16LE(44 + i * 2);
  return { rate: bytes.readUInt32LE(24), samples };
}

// Per 100 ms of the samples: the amplitude of `hz` (Goertzel) and that of a sine as loud as the whole
// window, which a window holding nothing but the tone comes close to.
function toneWindows(samples, rate, hz) {
  const size = rate / 10;
  const k = 2 * Math.cos(2 * Math.PI * hz / rate);
  const out = [];
  for (let at = 0; at + size <= samples.length; at += size) {
    let s1 = 0;
    let s2 = 0;
    let energy = 0;
    for (let i = at; i < at + size; i++) {
      const s0 = samples[i] + k * s1 - s2;
      s2 = s1;
      s1 = s0;
      energy += samples[i] * samples[i];
    }
    const power = s1 * s1 + s2 * s2 - k * s1 * s2;
    out.push({ at: at / rate, amplitude: Math.round(2 * Math.sqrt(power) / size), peakAmplitude: Math.round(Math.sqrt(2 * energy / size)) });
  }
  return out;
}

test('the editor\'s date and time fields follow the pages\' language, and the native parts are dark', T, () => withSignedIn(service, async (app) => {
  // The engine's language, which its date and time fields format by: year first, Chinese names.
  const d = new Date(2026, 11, 26, 9, 5);
  assert.deepEqual(await app.driver.execute((t) => {
    const d = new Date(t);
    return [navigator.language, [...navigator.languages], d.toLocaleDateString(), d.toLocaleTimeString(),
      d.toLocaleDateString(undefined, { month: 'long' }), d.toLocaleDateString(undefined, { weekday: 'short' })];
  }, d.getTime()), ['zh-CN', ['zh-CN'], '2026/12/26', '09:05:00', '十二月', '周六']);
  // Popups and dialogs take the toolkit's dark variant, as the pages are dark.
  assert.equal(await app.driver.evalAsync(() => window.__TQ_HOST__.invoke('plugin:window|theme', {})), 'dark');

  await click(app, '#todo-add');
  await until('the editor', () => app.driver.execute(() => !!document.getElementById('te-date')));
  await shots(app, 'todo-when-empty');
  // The date field's calendar, opened by a click on the field as a user would.
  const win = await app.display.window(MAIN_TITLE);
  const g = await app.display.geometry(win);
  const r = await app.driver.execute(() => document.getElementById('te-date').getBoundingClientRect().toJSON());
  await app.display.x('xdotool', ['mousemove', String(Math.round(g.x + r.right - 20)), String(Math.round(g.y + r.top + r.height / 2)),
    'click', '1']);
  await sleep(800);
  await shot(app, 'todo-calendar');
  await app.display.key('Escape');
  // Filled as the calendar and the time field do it: each value set and announced.
  await app.driver.execute(() => {
    for (const [id, value] of [['te-date', '2026-12-26'], ['te-time', '09:05']]) {
      const f = document.getElementById(id);
      f.value = value;
      f.dispatchEvent(new Event('input', { bubbles: true }));
      f.dispatchEvent(new Event('change', { bubbles: true }));
    }
  });
  await shots(app, 'todo-when-filled');

  // Typed as a user writes a date and a time here, into the fields emptied by "清除提醒": year first,
  // each part ended by its separator.
  await click(app, '#te-clear');
  await app.driver.execute(() => document.getElementById('te-date').focus());
  await app.display.x('xdotool', ['type', '--delay', '120', '2026/12/26']);
  await app.display.key('Tab');
  await app.display.x('xdotool', ['type', '--delay', '120', '09:30']);
  await until('the typed date and time', async () => (await app.driver.execute(() =>
    [document.getElementById('te-date').value, document.getElementById('te-time').value].join(' '))) === '2026-12-26 09:30');
}));

// The screen with the editor's date field's calendar open, as a PNG in `file`.
async function calendarShot(app, file) {
  await click(app, '#todo-add');
  await until('the editor', () => app.driver.execute(() => !!document.getElementById('te-date')));
  const win = await app.display.window(MAIN_TITLE);
  const g = await app.display.geometry(win);
  const r = await app.driver.execute(() => {
    document.activeElement?.blur();
    return document.getElementById('te-date').getBoundingClientRect().toJSON();
  });
  const blank = await app.screenshot('before-calendar.png');
  await app.display.x('xdotool', ['mousemove', String(Math.round(g.x + r.right - 20)), String(Math.round(g.y + r.top + r.height / 2)),
    'click', '1']);
  // Drawn once the screen has changed and then stays as it is.
  let last = blank;
  for (let i = 0; ; i++) {
    await sleep(500);
    const now = await app.screenshot(`calendar-${i}.png`);
    if (last !== blank && (await differingPixels(last, now)) === 0) break;
    if (i > 60) throw new Error('the calendar never settled');
    if ((await differingPixels(blank, now)) > 0) last = now;
  }
  fs.copyFileSync(last, file);
  await app.display.key('Escape');
  return file;
}

// How many pixels of two images of the same size differ by more than a trace.
async function differingPixels(a, b) {
  try {
    await run('compare', ['-metric', 'AE', '-fuzz', '10%', a, b, 'null:']);
    return 0;
  } catch (e) {
    if (e.code !== 1) throw e;
    return Number(String(e.stderr).trim());
  }
}

test('the calendar is Chinese and whole whatever the session\'s locale', T, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-calendar-'));
  try {
    const shots = {};
    for (const [name, env] of [['zh_CN.UTF-8', { LANG: 'zh_CN.UTF-8' }], ['LC_ALL=C', { LC_ALL: 'C' }], ['no LANG', { LANG: '' }]]) {
      shots[name] = await withSignedIn(service, (app) => calendarShot(app, path.join(dir, `${name}.png`)), { env });
    }
    const size = async (f) => (await run('identify', ['-format', '%wx%h', f])).stdout;
    for (const name of ['LC_ALL=C', 'no LANG']) {
      assert.equal(await size(shots[name]), await size(shots['zh_CN.UTF-8']), name);
      const differs = await differingPixels(shots[name], shots['zh_CN.UTF-8']);
      // The calendar of an ASCII locale differs by tens of thousands of pixels (its month, weekdays and arrows);
      // a few dozen come and go with the moment's anti-aliasing and pointer.
      assert.ok(differs < 400, `${name}: ${differs} pixels differ from the calendar under zh_CN.UTF-8`);
    }
    if (process.env.TQ_E2E_SHOTS) {
      fs.mkdirSync(process.env.TQ_E2E_SHOTS, { recursive: true });
      for (const [name, f] of Object.entries(shots)) fs.copyFileSync(f, path.join(process.env.TQ_E2E_SHOTS, `calendar-${name}.png`));
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a reminder time typed halfway keeps the editor open with its line, and nothing is sent', T, () => withSignedIn(service, async (app) => {
  await click(app, '#todo-add');
  await until('the editor', () => app.driver.execute(() => !!document.getElementById('te-date')));
  await type(app, '#te-title', '半截的提醒时间');
  const sent = () => service.control.requests({ path: '/api/memo' }).filter((r) => r.method === 'POST').length;
  const before = sent();
  const typeInto = async (id, keys) => {
    await app.driver.execute((x) => document.getElementById(x).focus(), id);
    await app.display.x('xdotool', ['type', '--delay', '120', keys]);
  };
  // [the case, what the user leaves in the fields, whether the engine calls an entry half typed]
  const cases = [
    ['a date with only its year', () => typeInto('te-date', '2026'), true],
    // The time field shows 00:00 once the date is whole; its hour is then taken out.
    ['a time without its hour', async () => {
      await typeInto('te-date', '2026/12/26');
      await app.display.key('Tab');
      await app.display.key('BackSpace');
    }, true],
    ['a time without a date', () => app.driver.execute(() => {
      document.getElementById('te-time').value = '09:30';
    }), false],
  ];
  for (const [name, leave, half] of cases) {
    await click(app, '#te-clear');
    await leave();
    const state = await app.driver.execute(() => ['te-date', 'te-time'].map((id) => {
      const f = document.getElementById(id);
      return { value: f.value, badInput: f.validity.badInput };
    }));
    assert.equal(state.some((f) => f.badInput), half, `${name}: ${JSON.stringify(state)}`);
    await click(app, '#te-save');
    await until(`${name}: the line`, () => shown(app, 'te-when-msg'));
    assert.deepEqual(await texts(app, '#te-when-msg'), ['提醒时间不完整，请填完日期和时间，或点「清除提醒」'], name);
    assert.equal(await shown(app, 'todo-edit'), true, `${name}: the editor stays`);
    if (name === 'a time without its hour') {
      assert.equal(await app.driver.execute(() => document.getElementById('te-time').value), '', 'the half time is not made 00:00');
      await shots(app, 'todo-when-incomplete');
    }
  }
  await sleep(500);
  assert.equal(sent(), before, 'nothing was sent');
  // Finished, the entry goes out whole.
  await click(app, '#te-clear');
  assert.equal(await shown(app, 'te-when-msg'), false, 'the line goes with the entry');
  await typeInto('te-date', '2026/12/26');
  await app.display.key('Tab');
  await app.display.x('xdotool', ['type', '--delay', '120', '09:30']);
  await click(app, '#te-save');
  await until('the editor closed', async () => !(await shown(app, 'todo-edit')));
  const added = service.control.requests({ path: '/api/memo' }).filter((r) => r.method === 'POST');
  assert.equal(added.length, before + 1);
  assert.equal(added.at(-1).json.remind, '2026-12-26 09:30');
}));

test('a voice note recorded from the microphone is uploaded and plays back', T, () => withSignedIn(service, async (app) => {
  await until('the demo to-dos', async () => (await texts(app, '#todo-list .item')).length === 4);
  await click(app, '#todo-list .item[data-id="3"] .todo-main');
  await click(app, '#te-rec');
  await until('recording', async () => (await texts(app, '#te-recstatus'))[0] === '录音中…再次点击停止');
  await sleep(RECORD_MS);
  await click(app, '#te-rec');
  await until('the voice note pending', async () => (await texts(app, '#te-pending .att-name')).join() === '语音.wav');
  assert.deepEqual(await texts(app, '#te-rec'), ['🎙 录音']);
  service.control.clearRequests();
  await click(app, '#te-save');
  await until('the editor closed', async () => !(await shown(app, 'todo-edit')));

  // What reached the stand-in: a speech-rate file of the whole time recorded, the microphone's 440 Hz
  // tone in every 100 ms of it.
  const [upload] = service.control.requests({ path: '/api/memo/3/upload' });
  assert.deepEqual(upload.parts.map((p) => [p.name, p.filename ?? p.text]), [['file', '语音.wav'], ['type', 'voice']]);
  const { rate, samples } = wavSamples(Buffer.from(upload.parts[0].data_base64, 'base64'));
  assert.equal(rate, 16000);
  const seconds = samples.length / rate;
  assert.ok(seconds >= 9.5 && seconds < 12, `${seconds} s recorded`);
  const windows = toneWindows(samples, rate, 440);
  // A window holds the tone when it is loud and the tone makes at least half of it: the engine's capture
  // leaves a gap of a few milliseconds now and then (more on a loaded machine), which breaks the tone's
  // phase within a window but leaves the tone there.
  const toned = windows.filter((w) => w.peakAmplitude > 1000 && w.amplitude >= 0.5 * w.peakAmplitude);
  assert.ok(toned.length >= 95, `the tone in ${toned.length} of ${windows.length} windows: ${JSON.stringify(windows.filter((w) => !toned.includes(w)).slice(0, 5))}`);

  // Played back from the stand-in: heard at the sound server's output.
  await until('the list with the voice note', async () => (await texts(app, '#todo-list .item[data-id="3"] .meta.atts')).join() === '🎙 1');
  await click(app, '#todo-list .item[data-id="3"] .todo-main');
  const rec = await app.sound.record();
  await click(app, '#te-attach .nm');
  await sleep(RECORD_MS + 1000);
  const r = await rec.stop();
  assert.ok(r.soundMs >= 9500 && r.starts === 1, `played back: sound for ${r.soundMs} ms, begun ${r.starts} times`);
}, { sound: true }));

test('the editor opens with the focus in its title, shows 00:00 for a picked date without a time, and Esc closes it unsaved', T, () => withSignedIn(service, async (app) => {
  await until('the demo to-dos', async () => (await texts(app, '#todo-list .item')).length === 4);
  await click(app, '#todo-add');
  await until('the focus in the title', () => app.driver.execute(() => document.activeElement?.id === 'te-title'));
  await type(app, '#te-title', '只有日期');
  await shots(app, 'todo-editor-no-date');
  // A date picked as the calendar does it: the value set and announced.
  await app.driver.execute(() => {
    const date = document.getElementById('te-date');
    date.value = '2040-01-02';
    date.dispatchEvent(new Event('input', { bubbles: true }));
    date.dispatchEvent(new Event('change', { bubbles: true }));
  });
  assert.equal(await app.driver.execute(() => document.getElementById('te-time').value), '00:00');
  await shots(app, 'todo-editor-date-only');
  await type(app, '#te-title', '\uE00C');
  await until('the editor closed', async () => !(await shown(app, 'todo-edit')));
  assert.equal(service.control.requests({ path: '/api/memo' }).filter((r) => r.method === 'POST').length, 0, 'nothing saved');
}));

test('a date and a time typed with real keys under zh_CN, the calendar open: each part takes its digits and moves on, Tab goes to the time, and the service gets what shows', T, () => withSignedIn(service, async (app) => {
  // The demo reminder that falls due minutes after the start stays ahead, however long the typing takes
  // on a loaded machine: its prompt would take the focus. The dates typed lie ahead too.
  service.control.advanceClock(-60 * 60_000);
  const win = await app.display.window(MAIN_TITLE);
  // Keys as a user types them into the date after a press into its year: texts typed, named keys pressed.
  // [keys, the date and time shown, the reminder text the service receives]
  const cases = [
    [['20261224', 'Tab', '2355'], ['2026/12/24', '23:55'], '2026-12-24 23:55'],
    [['20261224', 'Tab', '0930'], ['2026/12/24', '09:30'], '2026-12-24 09:30'],
    [['20261224'], ['2026/12/24', '00:00'], '2026-12-24 00:00'],
    [['2027/1/5', 'Tab', '7:5'], ['2027/01/05', '07:05'], '2027-01-05 07:05'],
    [['20270315', 'Tab', 'Up', 'Right', '45'], ['2027/03/15', '01:45'], '2027-03-15 01:45'],
  ];
  const shownNow = () => app.driver.execute(() => ['te-date', 'te-time'].map((id) => {
    const f = document.getElementById(id);
    return [f.textContent, [...f.querySelectorAll('[role="spinbutton"]')].map((p) => p.getAttribute('aria-label') + '=' + p.getAttribute('aria-valuetext')).join(' ')];
  }));
  for (const [n, [keys, want, remind]] of cases.entries()) {
    const name = JSON.stringify(keys);
    await click(app, '#todo-add');
    await until('the editor', () => app.driver.execute(() => !!document.getElementById('te-date')));
    await type(app, '#te-title', `键入的提醒${n}`);
    // A press into the year, as a user starts a date: the calendar opens and the year has the focus.
    const g = await app.display.geometry(win);
    const r = await app.driver.execute(() => document.querySelector('#te-date .wf-part').getBoundingClientRect().toJSON());
    await app.display.x('xdotool', ['mousemove', String(Math.round(g.x + r.left + r.width / 2)), String(Math.round(g.y + r.top + r.height / 2)), 'click', '1']);
    await until(`${name}: the calendar open, the focus in the year`, () => app.driver.execute(() =>
      !!document.querySelector('.wf-cal') && document.activeElement?.getAttribute('aria-label') === '年'));
    if (n === 0) await shot(app, 'todo-typed-calendar');
    for (const k of keys) {
      if (/^[A-Z]/.test(k)) await app.display.key(k);
      else await app.display.x('xdotool', ['type', '--delay', '120', k]);
    }
    await until(`${name}: the fields`, async () => (await shownNow()).map((f) => f[0]).join(' ') === want.join(' '));
    const spoken = await shownNow();
    assert.deepEqual(spoken.map((f) => f[1]), [
      `年=${want[0].slice(0, 4)} 月=${want[0].slice(5, 7)} 日=${want[0].slice(8)}`,
      `时=${want[1].slice(0, 2)} 分=${want[1].slice(3)}`,
    ], name);
    if (n === 0) await shots(app, 'todo-typed');
    service.control.clearRequests();
    await click(app, '#te-save');
    await until(`${name}: the editor closed`, async () => !(await shown(app, 'todo-edit')));
    const added = service.control.requests({ path: '/api/memo' }).filter((q) => q.method === 'POST');
    assert.deepEqual(added.map((q) => q.json.remind), [remind], name);
  }
}, { env: { LANG: 'zh_CN.UTF-8' } }));
