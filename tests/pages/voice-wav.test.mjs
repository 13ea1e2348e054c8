// Voice notes as speech-rate WAV files: taking the microphone's samples down to 16 kHz and the size
// of what is written.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const VoiceWav = require('../../webroot/lib/voice-wav.js');

const tone = (hz, rate, seconds, amp = 0.5) =>
  Float32Array.from({ length: Math.round(rate * seconds) }, (_, i) => amp * Math.sin(2 * Math.PI * hz * i / rate));

// The amplitude of `hz` in the samples (a single-frequency DFT, scaled so a sine of amplitude a gives a).
function amplitudeAt(samples, rate, hz) {
  let re = 0;
  let im = 0;
  for (let i = 0; i < samples.length; i++) {
    re += samples[i] * Math.cos(2 * Math.PI * hz * i / rate);
    im += samples[i] * Math.sin(2 * Math.PI * hz * i / rate);
  }
  return 2 * Math.hypot(re, im) / samples.length;
}

test('a recording at the context\'s rate is taken down to 16 kHz and keeps its tone and its length', () => {
  for (const rate of [48000, 44100, 22050]) {
    const { samples, rate: r } = VoiceWav.downsample(tone(440, rate, 2), rate);
    assert.equal(r, 16000, `${rate}`);
    assert.equal(samples.length, 32000, `${rate}: two seconds`);
    assert.ok(Math.abs(amplitudeAt(samples, 16000, 440) - 0.5) < 0.01, `${rate}: the tone's amplitude kept`);
    assert.ok(amplitudeAt(samples, 16000, 1000) < 0.01, `${rate}: no other tone appears`);
  }
  // Spans that do not fall on whole samples: 44.1 kHz gives 2.75625 samples to each new one.
  assert.deepEqual(Array.from(VoiceWav.downsample(Float32Array.from([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]), 44100).samples),
    [1.5, 4, 7, 10]);
  // Rates at or below speech rate stay as they are.
  for (const rate of [16000, 8000]) {
    const samples = Float32Array.from([0.1, 0.2]);
    assert.deepEqual(VoiceWav.downsample(samples, rate), { samples, rate });
  }
});

test('ten seconds of a voice note are 320 KB of 16 kHz mono 16-bit PCM, whatever the context ran at', () => {
  for (const rate of [48000, 44100, 16000]) {
    const second = tone(440, rate, 1);
    const bytes = VoiceWav.encode(Array.from({ length: 10 }, () => second), rate);
    const v = new DataView(bytes);
    assert.equal(bytes.byteLength, 44 + 320000, `${rate}`);
    assert.deepEqual([v.getUint32(24, true), v.getUint32(28, true), v.getUint16(22, true), v.getUint16(34, true), v.getUint32(40, true)],
      [16000, 32000, 1, 16, 320000], `${rate}`);
  }
});

test('the sound in a block begins at its first sample that is not an exact zero', () => {
  for (const [block, start] of [[[0, 0, 0], -1], [[], -1], [[0, 1e-7, 0], 1], [[-0.5, 0], 0]]) {
    assert.equal(VoiceWav.soundStart(Float32Array.from(block)), start, JSON.stringify(block));
  }
});
