// End to end: the six built-in tones as the real web view synthesizes them. Each tone of the main
// page's SoundTones is rendered offline (OfflineAudioContext) and its samples are checked against the
// tone table: each note's frequency and wave (Goertzel amplitudes of the fundamental, its neighbours
// and its third harmonic), its envelope (a 12 ms rise to its peak gain, then an exponential fade to
// 0.0001 at the end of its decay), the notes' start times, and silence before the tone and after its
// last oscillator stops.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';

const T = { timeout: 180_000 };
const RATE = 48000;
const START = 0.1; // the tone's start time on the offline context
const FLOOR = 0.0001;

let app;
before(async () => {
  app = await startApp();
});
after(() => app?.stop());

// The tone table as the page has it, and each tone rendered: {id: {notes, samples (Float32Array)}}.
async function renderAll() {
  const out = await app.driver.evalAsync(async (rate, start) => {
    const Ctor = window.OfflineAudioContext || window.webkitOfflineAudioContext;
    const tones = [];
    for (const { id } of window.SoundTones.BUILTINS) {
      const notes = window.SoundTones.notesOf(id);
      const end = Math.max(...notes.map((n) => n.t + n.d + 0.06));
      const ctx = new Ctor(1, Math.ceil((start + end + 0.2) * rate), rate);
      const count = window.SoundTones.play(ctx, id, 1, start);
      const buf = await ctx.startRendering();
      const bytes = new Uint8Array(buf.getChannelData(0).slice().buffer);
      let bin = '';
      for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      tones.push({ id, notes, count, rate: buf.sampleRate, b64: btoa(bin) });
    }
    return tones;
  }, RATE, START);
  // In menu order (the driver does not keep the order of an object's members).
  const tones = {};
  for (const { id, b64, ...t } of out) {
    const b = Buffer.from(b64, 'base64');
    tones[id] = { ...t, samples: new Float32Array(b.buffer, b.byteOffset, b.length / 4) };
  }
  return tones;
}

// The amplitude of frequency f in samples [from, to) seconds (Hann window).
function amplitude(samples, f, from, to) {
  const a = Math.round(from * RATE);
  const n = Math.round(to * RATE) - a;
  let re = 0;
  let im = 0;
  let wsum = 0;
  for (let i = 0; i < n; i++) {
    const w = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (n - 1));
    const x = samples[a + i] * w;
    const ph = (2 * Math.PI * f * (a + i)) / RATE;
    re += x * Math.cos(ph);
    im -= x * Math.sin(ph);
    wsum += w;
  }
  return (2 * Math.hypot(re, im)) / wsum;
}

function peak(samples, from, to) {
  let m = 0;
  for (let i = Math.max(0, Math.round(from * RATE)); i < Math.min(samples.length, Math.round(to * RATE)); i++) m = Math.max(m, Math.abs(samples[i]));
  return m;
}

// The note's gain at `tau` seconds after its start, as the table's envelope gives it.
function envelope(n, tau) {
  const attack = Math.min(0.012, n.d / 4);
  if (tau < 0) return 0;
  if (tau <= attack) return FLOOR + ((n.g - FLOOR) * tau) / attack;
  if (tau <= n.d) return n.g * (FLOOR / n.g) ** ((tau - attack) / (n.d - attack));
  return FLOOR;
}

let rendered;
async function tones() {
  rendered ??= await renderAll();
  return rendered;
}

test('the page\'s table: six tones, the notes of the table, each played note for note', T, async () => {
  const t = await tones();
  assert.deepEqual(Object.keys(t), ['ding', 'dingdong', 'triple', 'chime', 'marimba', 'beep']);
  const table = Object.fromEntries(Object.entries(t).map(([id, v]) => [id, v.notes.map((n) => [n.f, n.t, n.d, n.g, n.w])]));
  assert.deepEqual(table, {
    ding: [[1046.5, 0, 0.85, 0.9, 'sine']],
    dingdong: [[1318.5, 0, 0.4, 0.9, 'sine'], [880, 0.46, 0.95, 0.95, 'sine']],
    triple: [[987.8, 0, 0.14, 0.8, 'triangle'], [987.8, 0.2, 0.14, 0.8, 'triangle'], [1318.5, 0.42, 0.45, 0.9, 'triangle']],
    chime: [[1568, 0, 1.6, 0.5, 'sine'], [2093, 0, 1.3, 0.26, 'sine'], [1046.5, 0.1, 2, 0.32, 'sine'], [2637, 0.06, 1, 0.14, 'sine']],
    marimba: [[523.25, 0, 1, 0.85, 'sine'], [1046.5, 0, 0.9, 0.28, 'sine'], [1568, 0, 0.7, 0.12, 'sine'], [659.25, 0.34, 1.1, 0.7, 'sine'], [1318.5, 0.34, 0.9, 0.22, 'sine']],
    beep: [[880, 0, 0.16, 0.55, 'square'], [880, 0.22, 0.16, 0.55, 'square']],
  });
  for (const [id, v] of Object.entries(t)) {
    assert.equal(v.count, v.notes.length, id);
    assert.equal(v.rate, RATE, id);
  }
});

test('silence before each tone and after its last oscillator stops; the loudest sample stays within the summed gains', T, async () => {
  const lastStop = { ding: 0.91, dingdong: 1.47, triple: 0.93, chime: 2.16, marimba: 1.5, beep: 0.44 };
  for (const [id, { samples, notes }] of Object.entries(await tones())) {
    assert.equal(peak(samples, 0, START - 0.001), 0, `${id}: nothing before the start`);
    assert.ok(peak(samples, START + lastStop[id] + 0.002, samples.length / RATE) < 1e-6, `${id}: nothing after ${lastStop[id]} s`);
    // Just before the last stop the fade has ended: only the floor gain remains.
    assert.ok(peak(samples, START + lastStop[id] - 0.05, START + lastStop[id] - 0.001) < 0.002, `${id}: faded out before the stop`);
    const loudest = peak(samples, 0, samples.length / RATE);
    assert.ok(loudest > 0.2 && loudest <= notes.reduce((s, n) => s + n.g, 0) * 1.3 + 1e-3, `${id}: peak ${loudest}`);
  }
});

test('each note sounds at its frequency with its wave, from its start time', T, async () => {
  for (const [id, { samples, notes }] of Object.entries(await tones())) {
    for (const n of notes) {
      const at = START + n.t;
      const win = [at + 0.015, at + Math.min(0.06, n.d * 0.6)];
      const a = amplitude(samples, n.f, ...win);
      const expected = envelope(n, (win[0] + win[1]) / 2 - at);
      const what = `${id} ${n.f} Hz at ${n.t} s`;
      // Off by a semitone either way there is (almost) nothing.
      for (const off of [n.f / 1.06, n.f * 1.06]) {
        if (notes.some((m) => Math.abs(m.f - off) < 40)) continue;
        assert.ok(amplitude(samples, off, ...win) < a / 4, `${what}: neighbour ${off.toFixed(1)} Hz`);
      }
      const third = amplitude(samples, 3 * n.f, ...win) / a;
      if (n.w === 'sine') {
        // A sine note's amplitude is its gain on the envelope.
        assert.ok(Math.abs(a - expected) < 0.15 * expected, `${what}: amplitude ${a.toFixed(3)}, expected ${expected.toFixed(3)}`);
        if (!notes.some((m) => Math.abs(m.f - 3 * n.f) < 40)) assert.ok(third < 0.02, `${what}: a sine has no third harmonic (${third})`);
      } else if (amplitude(samples, 2 * n.f, ...win) / a > 0.03) {
        assert.fail(`${what}: a ${n.w} wave has no even harmonics`);
      } else if (n.w === 'square') {
        assert.ok(Math.abs(third - 1 / 3) < 0.06, `${what}: square third harmonic ${third.toFixed(3)}`);
      } else if (n.w === 'triangle') {
        assert.ok(Math.abs(third - 1 / 9) < 0.03, `${what}: triangle third harmonic ${third.toFixed(3)}`);
      }
      // Nothing of this note before its start (where no other note shares its frequency).
      if (n.t > 0 && !notes.some((m) => m !== n && m.f === n.f && m.t < n.t && m.t + m.d + 0.06 > n.t - 0.03)) {
        assert.ok(amplitude(samples, n.f, at - 0.03, at - 0.001) < a / 20, `${what}: silent before its start`);
      }
    }
  }
});

test('the envelope: a 12 ms rise to the peak gain, then an exponential fade to 0.0001 at the end of the decay', T, async () => {
  // Single-note stretches: ding, and the second note of dingdong once the first has stopped.
  const cases = [['ding', 0], ['dingdong', 1]];
  const t = await tones();
  for (const [id, index] of cases) {
    const { samples, notes } = t[id];
    const n = notes[index];
    const at = START + n.t;
    // The peak at the end of the rise: the gain, within a sample period's worth of the wave.
    const rise = peak(samples, at + 0.011, at + 0.014);
    assert.ok(Math.abs(rise - n.g) < 0.05, `${id}: peak ${rise} after the rise`);
    assert.ok(peak(samples, at, at + 0.002) < n.g * 0.25, `${id}: starts near 0`);
    // On the fade, in 10 ms windows, the measured level follows the exponential curve.
    for (const frac of [0.1, 0.25, 0.5, 0.75]) {
      const tau = 0.012 + frac * (n.d - 0.012);
      const measured = peak(samples, at + tau - 0.005, at + tau + 0.005);
      const expected = envelope(n, tau);
      assert.ok(Math.abs(Math.log(measured / expected)) < 0.12, `${id} at ${tau.toFixed(3)} s: ${measured} vs ${expected}`);
    }
  }
  // Overlapping notes fade each at its own rate: the chime's 2093 Hz note (1.3 s) against its
  // 1046.5 Hz note (2.0 s), measured at the same moments.
  const { samples, notes } = t.chime;
  for (const tau of [0.3, 0.6, 0.9]) {
    for (const n of [notes[1], notes[2]]) {
      const at = START + n.t;
      const a = amplitude(samples, n.f, at + tau - 0.025, at + tau + 0.025);
      const expected = envelope(n, tau);
      assert.ok(Math.abs(Math.log(a / expected)) < 0.15, `chime ${n.f} Hz at ${tau} s: ${a} vs ${expected}`);
    }
  }
});

test('the rhythm: each separate note starts at its time, with quiet between them', T, async () => {
  const t = await tones();
  // [tone, gaps between notes as [quiet from, quiet to, next note's start]]
  const cases = [
    ['dingdong', [[0.405, 0.455, 0.46]]],
    ['triple', [[0.145, 0.195, 0.2], [0.345, 0.415, 0.42]]],
    ['beep', [[0.165, 0.215, 0.22]]],
  ];
  for (const [id, gaps] of cases) {
    const { samples } = t[id];
    for (const [from, to, next] of gaps) {
      assert.ok(peak(samples, START + from, START + to) < 0.002, `${id}: quiet from ${from} to ${to} s`);
      // The next note is loud within 15 ms of its start and not before it.
      const onset = firstAbove(samples, START + from, 0.05);
      assert.ok(Math.abs(onset - (START + next)) < 0.008, `${id}: next note at ${(onset - START).toFixed(4)} s, expected ${next}`);
    }
  }
});

// The first moment after `from` where the signal passes `level`.
function firstAbove(samples, from, level) {
  for (let i = Math.round(from * RATE); i < samples.length; i++) if (Math.abs(samples[i]) > level) return i / RATE;
  return Infinity;
}
