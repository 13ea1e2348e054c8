// The six built-in alert tones and their synthesizer: each tone is a few oscillator notes with a
// quick rise and an exponential fade, scheduled on a Web Audio context. No audio file exists for
// them. Used by both pages (before sound.js); holds no state of its own.
(function (root, factory) {
  'use strict';
  const mod = factory();
  if (typeof window !== 'undefined') window.SoundTones = mod;
  else if (root) root.SoundTones = mod;
  if (typeof module === 'object' && module && typeof module.exports === 'object') module.exports = mod;
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
  'use strict';

  const BUILTINS = [
    { id: 'ding', name: '叮 · 清脆一声' },
    { id: 'dingdong', name: '叮咚 · 门铃两声' },
    { id: 'triple', name: '哒哒叮 · 三连' },
    { id: 'chime', name: '风铃 · 余韵悠长' },
    { id: 'marimba', name: '木琴 · 温暖两音' },
    { id: 'beep', name: '哔哔 · 强提醒' },
  ];

  // Per tone its notes: f frequency (Hz), t start and d decay length (s, from the tone's start),
  // g peak gain, w wave.
  const RHYTHMS = {
    ding: [{ f: 1046.5, t: 0, d: 0.85, g: 0.9, w: 'sine' }],
    dingdong: [
      { f: 1318.5, t: 0, d: 0.4, g: 0.9, w: 'sine' },
      { f: 880, t: 0.46, d: 0.95, g: 0.95, w: 'sine' },
    ],
    triple: [
      { f: 987.8, t: 0, d: 0.14, g: 0.8, w: 'triangle' },
      { f: 987.8, t: 0.2, d: 0.14, g: 0.8, w: 'triangle' },
      { f: 1318.5, t: 0.42, d: 0.45, g: 0.9, w: 'triangle' },
    ],
    chime: [
      { f: 1568, t: 0, d: 1.6, g: 0.5, w: 'sine' },
      { f: 2093, t: 0, d: 1.3, g: 0.26, w: 'sine' },
      { f: 1046.5, t: 0.1, d: 2.0, g: 0.32, w: 'sine' },
      { f: 2637, t: 0.06, d: 1.0, g: 0.14, w: 'sine' },
    ],
    marimba: [
      { f: 523.25, t: 0, d: 1.0, g: 0.85, w: 'sine' },
      { f: 1046.5, t: 0, d: 0.9, g: 0.28, w: 'sine' },
      { f: 1568, t: 0, d: 0.7, g: 0.12, w: 'sine' },
      { f: 659.25, t: 0.34, d: 1.1, g: 0.7, w: 'sine' },
      { f: 1318.5, t: 0.34, d: 0.9, g: 0.22, w: 'sine' },
    ],
    beep: [
      { f: 880, t: 0, d: 0.16, g: 0.55, w: 'square' },
      { f: 880, t: 0.22, d: 0.16, g: 0.55, w: 'square' },
    ],
  };

  const FALLBACK_TONE = 'dingdong';
  const FLOOR = 0.0001; // an exponential ramp can neither reach nor leave 0
  const LEAD = 0.02; // a tone without a start time starts this long after the context's clock
  const TAIL = 0.06; // each oscillator runs this long past the end of its fade

  function clamp01(v) {
    const n = Number(v);
    if (Number.isNaN(n)) return 0;
    return Math.min(1, Math.max(0, n));
  }

  function notesOf(id) {
    return Object.prototype.hasOwnProperty.call(RHYTHMS, id) ? RHYTHMS[id] : RHYTHMS[FALLBACK_TONE];
  }

  function globalObject() {
    if (typeof window !== 'undefined') return window;
    if (typeof globalThis !== 'undefined') return globalThis;
    return null;
  }

  // A new audio context, or null when the page has none to give.
  function getCtx() {
    const g = globalObject();
    if (!g) return null;
    const Ctor = g.AudioContext || g.webkitAudioContext;
    if (!Ctor) return null;
    let ctx;
    try {
      ctx = new Ctor();
    } catch (e) {
      return null;
    }
    if (ctx && ctx.state === 'suspended' && typeof ctx.resume === 'function') {
      try {
        const p = ctx.resume();
        if (p && typeof p.catch === 'function') p.catch(() => {});
      } catch (e) {
        // The context is returned all the same.
      }
    }
    return ctx;
  }

  // Schedules tone `id` on `ctx` at volume `vol` from `t0` (the context's clock, seconds); returns
  // the number of notes scheduled.
  function play(ctx, id, vol, t0) {
    if (!ctx) return 0;
    const notes = notesOf(id);
    let start;
    if (typeof t0 === 'number') {
      start = t0;
    } else {
      const now = typeof ctx.currentTime === 'number' && !Number.isNaN(ctx.currentTime) ? ctx.currentTime : 0;
      start = now + LEAD;
    }
    const master = ctx.createGain();
    master.gain.value = clamp01(vol);
    master.connect(ctx.destination);
    for (const n of notes) {
      const at = start + n.t;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = n.w || 'sine';
      osc.frequency.setValueAtTime(n.f, at);
      const attack = Math.min(0.012, n.d / 4);
      gain.gain.setValueAtTime(FLOOR, at);
      gain.gain.linearRampToValueAtTime(n.g, at + attack);
      gain.gain.exponentialRampToValueAtTime(FLOOR, at + n.d);
      osc.connect(gain);
      gain.connect(master);
      osc.start(at);
      osc.stop(at + n.d + TAIL);
    }
    return notes.length;
  }

  function playNow(id, vol) {
    return play(getCtx(), id, vol);
  }

  return { BUILTINS, RHYTHMS, FALLBACK_TONE, notesOf, getCtx, play, playNow };
});
