// Voice notes as WAV files: the microphone's float samples, taken down to speech rate (16 kHz mono,
// 16-bit: 32 KB a second) when the audio context ran faster, written with a WAV header. Used by the
// to-do view (before todo.js); holds no state of its own.
(function (root, factory) {
  'use strict';
  const mod = factory();
  if (typeof window !== 'undefined') window.VoiceWav = mod;
  else if (root) root.VoiceWav = mod;
  if (typeof module === 'object' && module && typeof module.exports === 'object') module.exports = mod;
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
  'use strict';

  const RATE = 16000;

  // Where the sound in a block of samples begins, or -1: before the capture delivers, the engine
  // hands over exact zeros, and a microphone that hears a room never does.
  function soundStart(block) {
    for (let i = 0; i < block.length; i++) if (block[i] !== 0) return i;
    return -1;
  }

  // The blocks as one run of samples.
  function join(parts) {
    const out = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  }

  // {samples, rate}: `samples` at `rate` taken down to `to`, each new sample the mean of the old ones
  // in its span (a plain low-pass, enough for speech). A rate at or below `to` stays as it is.
  function downsample(samples, rate, to = RATE) {
    if (!(rate > to)) return { samples, rate };
    const step = rate / to;
    const out = new Float32Array(Math.floor(samples.length / step));
    for (let i = 0; i < out.length; i++) {
      const from = Math.floor(i * step);
      const end = Math.min(samples.length, Math.floor((i + 1) * step));
      let sum = 0;
      for (let j = from; j < end; j++) sum += samples[j];
      out[i] = sum / (end - from);
    }
    return { samples: out, rate: to };
  }

  // Mono float samples (clipped to ±1) as the bytes of a 16-bit PCM WAV file.
  function wavBytes(samples, rate) {
    const count = samples.length;
    const buf = new ArrayBuffer(44 + count * 2);
    const v = new DataView(buf);
    const ascii = (at, s) => {
      for (let i = 0; i < s.length; i++) v.setUint8(at + i, s.charCodeAt(i));
    };
    const r = Math.round(rate);
    ascii(0, 'RIFF');
    v.setUint32(4, 36 + count * 2, true);
    ascii(8, 'WAVE');
    ascii(12, 'fmt ');
    v.setUint32(16, 16, true);
    v.setUint16(20, 1, true); // PCM
    v.setUint16(22, 1, true); // mono
    v.setUint32(24, r, true);
    v.setUint32(28, r * 2, true);
    v.setUint16(32, 2, true);
    v.setUint16(34, 16, true);
    ascii(36, 'data');
    v.setUint32(40, count * 2, true);
    for (let i = 0; i < count; i++) {
      const x = Math.max(-1, Math.min(1, samples[i] || 0));
      v.setInt16(44 + i * 2, x < 0 ? x * 0x8000 : x * 0x7fff, true);
    }
    return buf;
  }

  // The recorded blocks at the context's rate as a speech-rate WAV file's bytes.
  function encode(parts, rate) {
    const { samples, rate: r } = downsample(join(parts), rate);
    return wavBytes(samples, r);
  }

  return { RATE, soundStart, downsample, wavBytes, encode };
});
