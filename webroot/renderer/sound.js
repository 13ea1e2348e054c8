// The reminder alert sound: plays the user's choice (a built-in tone or the custom audio file the
// host keeps) for one to three rounds, and keeps the setting `remindSound` in settings.json.
// Each page has its own player: its own audio context and its own copy of the custom sound.
(function () {
  'use strict';

  const Tones = window.SoundTones || null;
  const ROUND_GAP_MS = 1000;
  const CUSTOM_ROUND_MAX_MS = 15000;
  // A custom sound that has not started by then counts as failed, and the round plays the tone.
  const CUSTOM_START_MAX_MS = 5000;

  const BUILTINS = Tones && Array.isArray(Tones.BUILTINS) ? Tones.BUILTINS : [];
  const DEF = {
    enabled: true,
    mode: 'builtin',
    builtin: (Tones && Tones.FALLBACK_TONE) || 'dingdong',
    volume: 0.85,
    repeat: 1,
  };

  let ctx = null; // the page's audio context, made by the first built-in round
  let customUrl = null; // the custom sound as a data URL, as last read from the host
  let customTried = false; // whether the host was asked since the page loaded or the last clearCache

  function api() {
    return window.api;
  }

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function clamp01(v) {
    const n = Number(v);
    if (Number.isNaN(n)) return 0;
    return Math.min(1, Math.max(0, n));
  }

  // 1..3 from the decimal integer at the start of the value's text; none or 0 counts 1.
  function rounds(v) {
    const n = parseInt(String(v), 10);
    if (!n) return 1;
    return Math.min(3, Math.max(1, n));
  }

  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  function readAll() {
    try {
      const s = api().settingsGet();
      return s || {};
    } catch (e) {
      return {};
    }
  }

  function cfg() {
    const stored = readAll().remindSound;
    return isObject(stored) ? { ...DEF, ...stored } : { ...DEF };
  }

  // Settles when the host has stored the patch; rejects with its text when it could not.
  function save(patch) {
    return Promise.resolve().then(() => api().settingsSet({ remindSound: patch || {} }));
  }

  function ac() {
    if (!ctx && Tones && typeof Tones.getCtx === 'function') ctx = Tones.getCtx() || null;
    return ctx;
  }

  function playBuiltin(id, vol) {
    const c = ac();
    if (!c) return 0;
    if (!Tones || typeof Tones.play !== 'function') return 0;
    return Tones.play(c, id, vol);
  }

  async function loadCustom(reload) {
    if (!reload && customUrl) return customUrl;
    if (!reload && customTried) return customUrl;
    customTried = true;
    let r;
    try {
      r = await api().readSoundFile();
    } catch (e) {
      r = null;
    }
    customUrl = r && r.ok === true && r.dataUrl ? String(r.dataUrl) : null;
    return customUrl;
  }

  // Settles once: true when playback ends (or after the bound), false when it fails: a media error,
  // a refused play request, or no sound started within CUSTOM_START_MAX_MS (the element is then
  // stopped, so that it does not start late over the tone played instead).
  function playCustom(url, vol) {
    return new Promise((resolve) => {
      let done = false;
      let started = false;
      let el = null;
      const timers = [];
      const settle = (v) => {
        if (done) return;
        done = true;
        timers.forEach(clearTimeout);
        resolve(v);
      };
      const start = () => {
        started = true;
      };
      try {
        el = new Audio(url);
        el.volume = clamp01(vol);
        el.addEventListener('ended', () => settle(true));
        el.addEventListener('error', () => settle(false));
        el.addEventListener('playing', start);
        timers.push(setTimeout(() => settle(true), CUSTOM_ROUND_MAX_MS));
        timers.push(
          setTimeout(() => {
            if (started) return;
            try {
              el.pause();
            } catch (e) {
              // settles all the same
            }
            settle(false);
          }, CUSTOM_START_MAX_MS)
        );
        const p = el.play();
        if (p && typeof p.then === 'function') p.then(start, () => settle(false));
      } catch (e) {
        settle(false);
      }
    });
  }

  async function playConfig(c) {
    const conf = { ...DEF, ...(c || {}) };
    if (!conf.enabled) return 'off';
    const n = rounds(conf.repeat);
    let kind = 'builtin';
    for (let i = 0; i < n; i++) {
      if (conf.mode === 'custom') {
        const url = await loadCustom(false);
        if (url && (await playCustom(url, conf.volume))) {
          kind = 'custom';
        } else {
          // No file, or one that does not play: the tone rings in its place.
          playBuiltin(conf.builtin, conf.volume);
          kind = 'builtin';
        }
      } else {
        playBuiltin(conf.builtin, conf.volume);
        kind = 'builtin';
      }
      if (i < n - 1) await pause(ROUND_GAP_MS);
    }
    return kind;
  }

  function playRemind() {
    return playConfig(cfg()).catch(() => 'builtin');
  }

  function preview(opt) {
    const c = { ...cfg(), ...(opt || {}), enabled: true };
    return playConfig(c).catch(() => 'builtin');
  }

  function warmup() {
    if (cfg().mode !== 'custom') return;
    loadCustom(true).catch(() => {});
  }

  function clearCache() {
    customUrl = null;
    customTried = false;
  }

  function pickFile() {
    return api().pickSoundFile();
  }

  function clearFile() {
    clearCache();
    return api().clearSoundFile();
  }

  async function fileInfo() {
    try {
      const r = await api().soundFileInfo();
      return r || {};
    } catch (e) {
      return {};
    }
  }

  window.Sound = { BUILTINS, DEF, cfg, save, readAll, playRemind, preview, warmup, clearCache, pickFile, clearFile, fileInfo };
})();
