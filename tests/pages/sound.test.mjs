// The tone table and synthesizer on a recording audio context, the alert-sound player's choice of
// tone or custom file, its rounds and its cache, and the reference claim rule of settings.json.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { openView } from './views.mjs';

const require = createRequire(import.meta.url);
const SoundTones = require('../../webroot/lib/sound-tones.js');
const SettingsCore = require('../../webroot/lib/settings-core.js');

// An audio context that records what is scheduled on it.
class FakeContext {
  constructor(clock = 0) {
    this.currentTime = clock;
    this.destination = { name: 'destination' };
    this.state = 'running';
    this.oscillators = [];
    this.gains = [];
  }
  param(value = 1) {
    const events = [];
    return {
      value,
      events,
      setValueAtTime: (v, t) => events.push(['set', v, t]),
      linearRampToValueAtTime: (v, t) => events.push(['linear', v, t]),
      exponentialRampToValueAtTime: (v, t) => events.push(['exp', v, t]),
    };
  }
  createGain() {
    const g = { gain: this.param(), to: null, connect(n) { this.to = n; } };
    this.gains.push(g);
    return g;
  }
  createOscillator() {
    const o = { type: 'sine', frequency: this.param(440), to: null, connect(n) { this.to = n; }, start(t) { this.startAt = t; }, stop(t) { this.stopAt = t; } };
    this.oscillators.push(o);
    return o;
  }
}

const near = (a, b) => Math.abs(a - b) < 1e-9;

test('the tone table: six tones in menu order, 17 notes, an unknown id plays the fallback tone', () => {
  assert.deepEqual(SoundTones.BUILTINS.map((t) => t.id), ['ding', 'dingdong', 'triple', 'chime', 'marimba', 'beep']);
  assert.equal(SoundTones.BUILTINS[3].name, '风铃 · 余韵悠长');
  assert.equal(Object.values(SoundTones.RHYTHMS).flat().length, 17);
  assert.equal(SoundTones.FALLBACK_TONE, 'dingdong');
  assert.equal(SoundTones.notesOf('no-such-tone'), SoundTones.notesOf('dingdong'));
  assert.equal(SoundTones.notesOf('__proto__'), SoundTones.notesOf('dingdong'));
  assert.equal(SoundTones.play(new FakeContext(), 'no-such-tone', 1), 2);
  assert.equal(SoundTones.play(null, 'ding', 1), 0);
  // The last stop of each tone after its start.
  const last = Object.fromEntries(SoundTones.BUILTINS.map(({ id }) => {
    const ctx = new FakeContext();
    SoundTones.play(ctx, id, 1, 0);
    return [id, Math.round(Math.max(...ctx.oscillators.map((o) => o.stopAt)) * 100) / 100];
  }));
  assert.deepEqual(last, { ding: 0.91, dingdong: 1.47, triple: 0.93, chime: 2.16, marimba: 1.5, beep: 0.44 });
});

test('play schedules each note with its wave, frequency and envelope from the start time', () => {
  const ctx = new FakeContext(5.0);
  assert.equal(SoundTones.play(ctx, 'chime', 1), 4);
  const [master, ...notes] = ctx.gains;
  assert.equal(master.to, ctx.destination);
  assert.equal(master.gain.value, 1);
  const o = ctx.oscillators[2]; // 1046.5 Hz from 0.10 s, 2.0 s long
  const start = 5.02 + 0.1;
  assert.ok(near(o.startAt, start) && near(o.stopAt, start + 2.0 + 0.06));
  assert.equal(o.type, 'sine');
  assert.deepEqual(o.frequency.events.map((e) => e[1]), [1046.5]);
  assert.ok(near(o.frequency.events[0][2], start));
  assert.equal(o.to, notes[2]);
  assert.equal(notes[2].to, master);
  const env = notes[2].gain.events;
  assert.deepEqual(env.map((e) => [e[0], e[1]]), [['set', 0.0001], ['linear', 0.32], ['exp', 0.0001]]);
  assert.ok(near(env[0][2], start) && near(env[1][2], start + 0.012) && near(env[2][2], start + 2.0));
  assert.ok(near(Math.max(...ctx.oscillators.map((x) => x.stopAt)), 7.18));

  // A start time given as a number is used as it is; any other value is ignored. A clock that is
  // not a number counts as 0. The triangle and square waves.
  const exact = new FakeContext(3);
  SoundTones.play(exact, 'beep', 1, 10);
  assert.deepEqual(exact.oscillators.map((x) => [x.type, x.startAt]), [['square', 10], ['square', 10.22]]);
  const text = new FakeContext(3);
  SoundTones.play(text, 'triple', 1, '10');
  assert.deepEqual(text.oscillators.map((x) => x.type), ['triangle', 'triangle', 'triangle']);
  assert.ok(near(text.oscillators[0].startAt, 3.02));
  const nan = new FakeContext(NaN);
  SoundTones.play(nan, 'ding', 1);
  assert.ok(near(nan.oscillators[0].startAt, 0.02));

  // Volume: the master gain, limited to 0..1; not a number gives 0 (the notes still count).
  for (const [vol, gain] of [[1.7, 1], [-0.3, 0], ['0.5', 0.5], [undefined, 0], ['x', 0]]) {
    const c = new FakeContext();
    assert.equal(SoundTones.play(c, 'ding', vol), 1);
    assert.equal(c.gains[0].gain.value, gain, String(vol));
  }
});

test('getCtx: the standard constructor, else the prefixed one, else null; a suspended context is resumed once', () => {
  const saved = { AudioContext: globalThis.AudioContext, webkitAudioContext: globalThis.webkitAudioContext };
  try {
    let resumed = 0;
    globalThis.AudioContext = undefined;
    globalThis.webkitAudioContext = class { constructor() { this.kind = 'prefixed'; this.state = 'suspended'; } resume() { resumed++; return Promise.reject(new Error('no')); } };
    assert.equal(SoundTones.getCtx().kind, 'prefixed');
    assert.equal(resumed, 1);
    globalThis.AudioContext = class { constructor() { throw new Error('no device'); } };
    assert.equal(SoundTones.getCtx(), null);
    globalThis.AudioContext = undefined;
    globalThis.webkitAudioContext = undefined;
    assert.equal(SoundTones.getCtx(), null);
  } finally {
    Object.assign(globalThis, saved);
  }
});

// The player in a page of its own: a recording audio context, media elements that play as the
// test says, and a fake host for the settings and the custom file.
async function player({ stored, readSound = () => ({ ok: false, msg: '还没有选择自定义提示音' }), audio = 'ends' } = {}) {
  const page = await openView(['lib/sound-tones.js', 'renderer/sound.js']);
  const w = page.window;
  page.contexts = [];
  page.rounds = []; // [page time, kind, what]
  w.AudioContext = class extends FakeContext {
    constructor() {
      super();
      page.contexts.push(this);
    }
  };
  const play = w.SoundTones.play;
  w.SoundTones.play = (ctx, id, vol, t0) => {
    page.rounds.push([page.now, 'builtin', id, vol]);
    return play(ctx, id, vol, t0);
  };
  page.reads = 0;
  w.api = {
    settingsGet: () => (stored === undefined ? {} : { remindSound: stored }),
    readSoundFile: async () => {
      page.reads++;
      return readSound();
    },
  };
  page.audios = [];
  w.Audio = class {
    constructor(src) {
      this.src = src;
      this.handlers = {};
      page.audios.push(this);
      page.rounds.push([page.now, 'custom', src]);
    }
    addEventListener(name, fn) {
      this.handlers[name] = fn;
    }
    play() {
      if (audio === 'refused') return Promise.reject(new Error('NotAllowedError'));
      // The engine cannot decode it: an error event, and the play request stays pending.
      if (audio === 'error') w.setTimeout(() => this.handlers.error(), 100);
      if (audio === 'error' || audio === 'never starts') return new Promise(() => {});
      if (audio === 'ends') w.setTimeout(() => this.handlers.ended(), 500);
      return Promise.resolve();
    }
    pause() {
      this.paused = true;
    }
  };
  return page;
}

async function ring(page) {
  let result;
  page.window.Sound.playRemind().then((r) => {
    result = r;
  });
  await page.settle();
  for (let i = 0; i < 400 && result === undefined; i++) await page.advance(100);
  return result;
}

test('the player\'s choice: nothing stored plays dingdong at 0.85; off plays nothing; stored members win over the defaults', async () => {
  // [stored remindSound, result, rounds as [kind, what, volume]]
  const cases = [
    [undefined, 'builtin', [['builtin', 'dingdong', 0.85]]],
    [{ enabled: false }, 'off', []],
    [{ enabled: null }, 'off', []],
    [{ enabled: 0, mode: 'custom' }, 'off', []],
    [{ builtin: 'chime', volume: 0.3 }, 'builtin', [['builtin', 'chime', 0.3]]],
    [{ builtin: 'xyz' }, 'builtin', [['builtin', 'xyz', 0.85]]],
    [{ mode: 'Custom', builtin: 'beep' }, 'builtin', [['builtin', 'beep', 0.85]]],
    [['not', 'an', 'object'], 'builtin', [['builtin', 'dingdong', 0.85]]],
  ];
  for (const [stored, result, rounds] of cases) {
    const page = await player({ stored });
    assert.equal(await ring(page), result, JSON.stringify(stored));
    assert.deepEqual(page.rounds.map((r) => r.slice(1)), rounds, JSON.stringify(stored));
    assert.equal(page.reads, 0);
    if (result === 'off') assert.equal(page.contexts.length, 0, 'no audio context when off');
  }
  const page = await player({ stored: { builtin: 'xyz' } });
  await ring(page);
  assert.equal(page.contexts[0].oscillators.length, 2, 'an unknown tone plays the two notes of dingdong');
  assert.deepEqual({ ...page.window.Sound.cfg() }, { enabled: true, mode: 'builtin', builtin: 'xyz', volume: 0.85, repeat: 1 });
});

test('rounds: 1 to 3 from the stored repeat, built-in rounds 1000 ms apart on one audio context', async () => {
  for (const [repeat, n] of [[3, 3], ['2', 2], [7, 3], [0, 1], ['x', 1], [2.9, 2], ['3x', 3]]) {
    const page = await player({ stored: { repeat } });
    await ring(page);
    assert.deepEqual(page.rounds.map((r) => r[0]), [0, 1000, 2000].slice(0, n), `repeat ${repeat}`);
    assert.equal(page.contexts.length, n ? 1 : 0);
  }
});

test('custom mode: the file from the host plays through a media element, read once; without a file the tone plays', async () => {
  const url = 'data:audio/mpeg;base64,AAAA';
  const page = await player({ stored: { mode: 'custom', repeat: 2, volume: 2 }, readSound: () => ({ ok: true, name: 'custom.mp3', mime: 'audio/mpeg', dataUrl: url }) });
  assert.equal(await ring(page), 'custom');
  assert.deepEqual(page.rounds.map((r) => r.slice(0, 3)), [[0, 'custom', url], [1500, 'custom', url]],
    'the second round starts 1000 ms after the first has ended');
  assert.equal(page.audios[0].volume, 1);
  assert.equal(await ring(page), 'custom');
  assert.equal(page.reads, 1, 'the file is asked for once');

  for (const readSound of [() => ({ ok: false, msg: '还没有选择自定义提示音' }), () => Promise.reject('功能尚未提供：read_sound_file'), () => ({ ok: true, dataUrl: '' })]) {
    const none = await player({ stored: { mode: 'custom', builtin: 'beep', repeat: 2 }, readSound });
    assert.equal(await ring(none), 'builtin');
    assert.deepEqual(none.rounds.map((r) => r[2]), ['beep', 'beep']);
    assert.equal(none.reads, 1);
  }

  // A custom sound that does not play rings the stored tone in its place, in every round; one that
  // never starts is given up (and stopped) 5 s after its start.
  for (const [audio, at] of [['refused', [0, 0, 1000, 1000]], ['error', [0, 100, 1100, 1200]], ['never starts', [0, 5000, 6000, 11000]]]) {
    const failed = await player({ stored: { mode: 'custom', builtin: 'chime', repeat: 2 }, readSound: () => ({ ok: true, dataUrl: url }), audio });
    assert.equal(await ring(failed), 'builtin', audio);
    assert.deepEqual(failed.rounds.map((r) => r.slice(0, 3)),
      [[at[0], 'custom', url], [at[1], 'builtin', 'chime'], [at[2], 'custom', url], [at[3], 'builtin', 'chime']], audio);
    assert.equal(failed.reads, 1, audio);
    assert.equal(failed.audios.every((a) => !!a.paused === (audio === 'never starts')), true, audio);
  }
  // A long sound counts as over after 15 s.
  const long = await player({ stored: { mode: 'custom', repeat: 2 }, readSound: () => ({ ok: true, dataUrl: url }), audio: 'long' });
  assert.equal(await ring(long), 'custom');
  assert.deepEqual(long.rounds.map((r) => r[0]), [0, 16000]);
});

test('preview plays even when the alert is off; warm-up reads again in custom mode; clearCache forgets the file', async () => {
  const url = 'data:audio/wav;base64,UklG';
  const page = await player({ stored: { enabled: false, mode: 'custom' }, readSound: () => ({ ok: true, dataUrl: url }) });
  const S = page.window.Sound;
  let kind;
  S.preview({ mode: 'builtin', builtin: 'ding' }).then((k) => {
    kind = k;
  });
  await page.settle();
  assert.equal(kind, 'builtin');
  assert.deepEqual(page.rounds.map((r) => r[2]), ['ding']);
  S.warmup();
  await page.settle();
  S.warmup();
  await page.settle();
  assert.equal(page.reads, 2, 'each warm-up reads afresh');
  S.clearCache();
  S.preview({});
  await page.settle();
  assert.equal(page.reads, 3);
  assert.deepEqual({ ...S.DEF }, { enabled: true, mode: 'builtin', builtin: 'dingdong', volume: 0.85, repeat: 1 });
});

test('the reference claim rule: once per key, 7 days kept to the millisecond, one bad entry empties the ledger', () => {
  const { claimRemind, mergeSettings } = SettingsCore;
  const now = 1_700_000_000_000;
  let r = claimRemind(undefined, ['a', 'b', 'a'], now);
  assert.deepEqual(r, { fresh: ['a', 'b'], ledger: { a: now, b: now } });
  r = claimRemind(r.ledger, ['a', 'c'], now + 5);
  assert.deepEqual(r.fresh, ['c']);
  assert.equal(r.ledger.a, now);
  const week = 604800000;
  r = claimRemind({ edge: now - week, old: now - week - 1, late: now + 10 }, ['old'], now);
  assert.deepEqual([r.fresh, Object.keys(r.ledger).sort()], [[], ['edge', 'late']], 'found present, then pruned: not fresh');
  assert.deepEqual(claimRemind(r.ledger, ['old'], now).fresh, ['old']);
  assert.deepEqual(claimRemind({ a: 1, b: 1.5 }, ['a'], now).fresh, ['a']);
  assert.deepEqual(claimRemind({ a: '1' }, ['a'], now).fresh, ['a']);
  assert.deepEqual(mergeSettings({ remindSound: { volume: 1, mode: 'custom' }, x: 1 }, { remindSound: { volume: 0.35 }, y: null }),
    { remindSound: { volume: 0.35, mode: 'custom' }, x: 1, y: null });
});
