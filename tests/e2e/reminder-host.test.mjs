// The host's side of reminders with the desktop's real parts: notifications reaching the session's
// notification server, the reminder ledger, the custom sound chosen in the real file dialog and read
// back, and sound played without a gesture and recorded from the sound server. (The timers of a page
// whose window is hidden in the tray are shown by the reminder journey, reminders.test.mjs.)
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';

import { MAIN_TITLE, sleep, startApp, startSoundPick, waitFor } from './harness.mjs';

const T = { timeout: 300_000 };
const run = promisify(execFile);

// Calls a host command from the page; gives {v} or {e}.
function call(driver, cmd, args = {}) {
  return driver.evalAsync(async (c, a) => {
    try {
      return { v: await window.__TQ_HOST__.invoke(c, a) };
    } catch (e) {
      return { e: String(e) };
    }
  }, cmd, args);
}

// A short sound file of the given type: `seconds` of a 660 Hz tone, made with GStreamer's encoders.
async function makeSound(file, seconds = 1) {
  const encoders = {
    mp3: ['lamemp3enc'],
    wav: ['wavenc'],
    ogg: ['vorbisenc', '!', 'oggmux'],
    flac: ['flacenc'],
    m4a: ['avenc_aac', '!', 'mp4mux'],
    aac: ['avenc_aac', '!', 'aacparse', '!', 'audio/mpeg,stream-format=adts'],
  };
  const ext = path.extname(file).slice(1).toLowerCase();
  const buffers = Math.ceil((seconds * 44100) / 1024);
  await run('gst-launch-1.0', ['-q', 'audiotestsrc', `num-buffers=${buffers}`, 'freq=660', 'volume=0.5', '!',
    'audioconvert', '!', 'audio/x-raw,rate=44100,channels=1', '!', ...encoders[ext], '!', 'filesink', `location=${file}`]);
  return file;
}

// Plays a data URL through a media element in the page, with no user gesture; resolves how it ended.
function playInPage(driver, dataUrl) {
  return driver.evalAsync((url) => new Promise((resolve) => {
    const a = new Audio(url);
    a.onended = () => resolve('ended');
    a.onerror = () => resolve(`error ${a.error && a.error.code}`);
    a.play().catch((e) => resolve(`refused ${e.name}`));
    setTimeout(() => resolve('still playing'), 10_000);
  }), dataUrl);
}

describe('notifications and the reminder ledger', () => {
  let app;
  before(async () => {
    app = await startApp({ notifications: true });
  }, T);
  after(() => app?.stop(), T);

  test('show_notification reaches the notification server with its title and body as written', T, async () => {
    const d = app.driver;
    assert.deepEqual(await call(d, 'show_notification', { req: { title: '待办提醒', body: '交房租 <b>&</b> "今天"' } }),
      { v: { ok: true } });
    assert.deepEqual(await call(d, 'show_notification', { req: {} }), { v: { ok: true } });
    assert.deepEqual(await call(d, 'show_notification', { req: { title: '', body: null } }), { v: { ok: true } });
    const got = await app.notifications.waitForCount(3);
    await sleep(500);
    assert.equal(app.notifications.received().length, 3);
    // The server reads markup in bodies, so the body arrives escaped and shows as the page wrote it. The
    // server records them in parallel, so their order in the log is not the order of arrival.
    const sorted = (list) => list.map((n) => JSON.stringify(n)).sort();
    assert.deepEqual(sorted(got.map((n) => [n.app, n.summary, n.body])), sorted([
      ['岚舟格桌面版', '待办提醒', '交房租 &lt;b&gt;&amp;&lt;/b&gt; &quot;今天&quot;'],
      ['岚舟格桌面版', '岚舟格', ''],
      ['岚舟格桌面版', '', ''],
    ]));
    await app.screenshot('notification.png');
  });

  test('remind_claim answers each key once across calls and keeps the ledger in settings.json', T, async () => {
    const d = app.driver;
    assert.deepEqual(await call(d, 'remind_claim', { ids: ['7@2030-01-01 09:00', '8@', '7@2030-01-01 09:00'] }),
      { v: { fresh: ['7@2030-01-01 09:00', '8@'] } });
    assert.deepEqual(await call(d, 'remind_claim', { ids: ['8@', '9@'] }), { v: { fresh: ['9@'] } });
    const stored = JSON.parse(app.readStore('settings.json'));
    assert.deepEqual(Object.keys(stored.reminded).sort(), ['7@2030-01-01 09:00', '8@', '9@']);
    for (const at of Object.values(stored.reminded)) assert.ok(Number.isInteger(at) && Math.abs(Date.now() - at) < 60_000);
    // Written without a change event: the page's settings cache does not see the ledger.
    assert.equal(await d.execute(() => 'reminded' in (window.__TQ_INIT__.settings || {})), false);
  });
});

describe('a notification server that never answers', () => {
  test('holds no command: each notification is handed on once and every other command answers at once', T, async () => {
    const app = await startApp();
    const log = path.join(app.dir, 'wedged.log');
    const env = { ...app.env, DBUS_SESSION_BUS_ADDRESS: app.display.busAddress };
    const server = spawn('/usr/bin/python3', [path.join(import.meta.dirname, 'wedged-notifications.py'), log],
      { env, stdio: 'ignore' });
    const calls = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
    try {
      await waitFor(() => calls().includes('owned'), { what: 'the wedged server to own the name' });
      const d = app.driver;
      // Each D-Bus call to this server waits 25 s for its timeout; the commands must not.
      const timed = async (cmd, args) => {
        const started = Date.now();
        const answer = await call(d, cmd, args);
        return { answer, ms: Date.now() - started };
      };
      const shown = [];
      for (const title of ['交房租', '开会', '取快递']) shown.push(await timed('show_notification', { req: { title: '待办提醒', body: title } }));
      assert.deepEqual(shown.map((s) => s.answer), Array(3).fill({ v: { ok: true } }));
      // The server has the first call and holds it.
      await waitFor(() => calls().length > 1, { what: 'a call at the wedged server' });
      const others = [await timed('app_version'), await timed('remind_claim', { ids: ['1@'] }),
        await timed('show_notification', { req: { title: '待办提醒', body: '第四条' } })];
      assert.equal(typeof others[0].answer.v, 'string');
      assert.deepEqual(others[1].answer, { v: { fresh: ['1@'] } });
      assert.deepEqual(others[2].answer, { v: { ok: true } });
      for (const s of [...shown, ...others]) assert.ok(s.ms < 10_000, `answered after ${s.ms} ms`);
      // One call is in flight at a time: the notifications that wait have not been sent yet.
      assert.ok(calls().filter((c) => c === 'Notify').length <= 1, calls().join(','));
      await app.screenshot('wedged-notifications.png');
    } finally {
      server.kill();
      await app.stop();
    }
  });
});

describe('without a notification server', () => {
  test('show_notification still answers ok', T, async () => {
    const app = await startApp();
    try {
      assert.deepEqual(await call(app.driver, 'show_notification', { req: { title: 't', body: 'b' } }), { v: { ok: true } });
    } finally {
      await app.stop();
    }
  });
});

describe('sound', () => {
  let app;
  let mainId;
  before(async () => {
    app = await startApp({ sound: true });
    mainId = await app.display.window(MAIN_TITLE);
  }, T);
  after(() => app?.stop(), T);

  // Activates the window and waits until it has the keyboard.
  async function focus(id) {
    await waitFor(async () => {
      await app.display.x('xdotool', ['windowactivate', String(id)]).catch(() => {});
      return Number((await app.display.x('xdotool', ['getactivewindow'])).trim()) === id;
    }, { what: `window ${id} to take the focus` });
  }

  test('nothing playing records as silence', T, async () => {
    const rec = await app.sound.record();
    await sleep(1000);
    const r = await rec.stop();
    assert.ok(r.seconds > 0.8, `recorded ${r.seconds} s`);
    assert.equal(r.soundMs, 0, JSON.stringify(r.rms));
    assert.equal(r.starts, 0);
  });

  test('Web Audio plays without a user gesture', T, async () => {
    const rec = await app.sound.record();
    const state = await app.driver.evalAsync(async () => {
      const ac = new AudioContext();
      const osc = ac.createOscillator();
      const gain = ac.createGain();
      gain.gain.value = 0.5;
      osc.frequency.value = 880;
      osc.connect(gain).connect(ac.destination);
      osc.start();
      osc.stop(ac.currentTime + 0.8);
      await new Promise((r) => setTimeout(r, 1200));
      return ac.state;
    });
    const r = await rec.stop();
    assert.equal(state, 'running');
    assert.ok(r.soundMs >= 400, `sound for ${r.soundMs} ms: ${JSON.stringify(r.rms)}`);
    assert.equal(r.starts, 1, JSON.stringify(r.rms));
  });

  // Chooses the file in the real file dialog, typed as a user would: the location field, the path,
  // Enter; again if the dialog did not take it. Gives the pick's answer.
  async function pickInDialog(chosen, shotName) {
    const d = app.driver;
    const dialog = await startSoundPick(app, [mainId]);
    await sleep(500);
    if (shotName) await app.screenshot(shotName);
    return waitFor(async () => {
      const answer = await d.execute(() => window.__pick);
      if (answer) return answer;
      await focus(dialog);
      await app.display.x('xdotool', ['key', 'ctrl+l']);
      await sleep(300);
      await app.display.x('xdotool', ['type', '--delay', '20', chosen]);
      await sleep(300);
      await app.display.x('xdotool', ['key', 'Return']);
      await sleep(1500);
      return d.execute(() => window.__pick);
    }, { what: 'the pick to answer', timeout: 60_000, interval: 0 });
  }

  test('a custom sound chosen in the file dialog is stored, read back and plays', T, async () => {
    const d = app.driver;
    const chosen = await makeSound(path.join(app.dirs.home, 'Bell.FLAC'));
    const picked = await pickInDialog(chosen, 'sound-dialog.png');
    const size = fs.statSync(chosen).size;
    assert.deepEqual(picked, { v: { ok: true, name: 'Bell.FLAC', size, ext: 'flac' } });
    assert.deepEqual(fs.readdirSync(path.join(app.storeDir, 'sounds')), ['custom.flac']);

    assert.deepEqual(await call(d, 'sound_file_info'), { v: { ok: true, name: 'custom.flac', size } });
    const read = await call(d, 'read_sound_file');
    assert.equal(read.v.ok, true);
    assert.equal(read.v.mime, 'audio/flac');
    assert.equal(read.v.dataUrl, `data:audio/flac;base64,${fs.readFileSync(chosen).toString('base64')}`);
    const rec = await app.sound.record();
    assert.equal(await playInPage(d, read.v.dataUrl), 'ended');
    const r = await rec.stop();
    assert.ok(r.soundMs >= 500, `sound for ${r.soundMs} ms: ${JSON.stringify(r.rms)}`);

    // Dismissing the dialog changes nothing.
    const again = await startSoundPick(app, [mainId]);
    const dismissed = await waitFor(async () => {
      await focus(again);
      await app.display.x('xdotool', ['key', 'Escape']);
      await sleep(1000);
      return d.execute(() => window.__pick);
    }, { what: 'the dismissal', interval: 0 });
    assert.deepEqual(dismissed, { v: { ok: false, canceled: true } });
    assert.deepEqual(fs.readdirSync(path.join(app.storeDir, 'sounds')), ['custom.flac']);

    // A text file under a sound's name is refused, and the stored sound stays as it was.
    const fake = path.join(app.dirs.home, 'fake-sound.mp3');
    fs.writeFileSync(fake, 'not audio!');
    assert.deepEqual(await pickInDialog(fake),
      { v: { ok: false, msg: '这个文件不是音频，请选 mp3 / wav / ogg / m4a / aac / flac 音频文件' } });
    assert.deepEqual(fs.readdirSync(path.join(app.storeDir, 'sounds')), ['custom.flac']);
    assert.deepEqual(fs.readFileSync(path.join(app.storeDir, 'sounds', 'custom.flac')), fs.readFileSync(chosen));
  });

  // Under WebDriver the web engine answers a page's device requests itself, so which pages get the
  // microphone is tested on the host (PagePermissions); here the microphone reaches our page at all.
  test('our page hears the microphone', T, async () => {
    const d = app.driver;
    await focus(mainId);
    // Up to ten seconds from the microphone (the sound server's steady tone), measured in the page. The
    // web engine's capture starts late (later still on a loaded machine), so the loudest moment is taken.
    const heard = await d.evalAsync(async () => {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      const ac = new AudioContext();
      const analyser = ac.createAnalyser();
      const mute = ac.createGain();
      mute.gain.value = 0;
      // The graph runs only toward the output: through a silent gain, so nothing is heard.
      ac.createMediaStreamSource(stream).connect(analyser).connect(mute).connect(ac.destination);
      const data = new Float32Array(analyser.fftSize);
      let peak = 0;
      for (let i = 0; i < 500 && peak < 0.05; i++) {
        await new Promise((r) => setTimeout(r, 20));
        analyser.getFloatTimeDomainData(data);
        let sum = 0;
        for (const v of data) sum += v * v;
        peak = Math.max(peak, Math.sqrt(sum / data.length));
      }
      stream.getTracks().forEach((t) => t.stop());
      return { rms: peak, recorder: typeof MediaRecorder === 'function' && MediaRecorder.isTypeSupported('audio/mp4') };
    });
    assert.ok(heard.rms > 0.05, `the microphone is not silent: ${JSON.stringify(heard)}`);
    assert.equal(heard.recorder, true);
  });

  test('each of the six types read back plays as sound', T, async () => {
    const d = app.driver;
    const dir = path.join(app.storeDir, 'sounds');
    fs.mkdirSync(dir, { recursive: true });
    for (const ext of ['mp3', 'wav', 'ogg', 'm4a', 'aac', 'flac']) {
      assert.deepEqual(await call(d, 'clear_sound_file'), { v: { ok: true } });
      await makeSound(path.join(dir, `custom.${ext}`), 1);
      const read = await call(d, 'read_sound_file');
      assert.equal(read.v?.ok, true, `${ext}: ${JSON.stringify(read)}`);
      const rec = await app.sound.record();
      const how = await playInPage(d, read.v.dataUrl);
      const r = await rec.stop();
      assert.equal(how, 'ended', ext);
      assert.ok(r.soundMs >= 500, `${ext}: sound for ${r.soundMs} ms`);
      assert.equal(r.starts, 1, `${ext}: ${JSON.stringify(r.rms)}`);
    }
  });

  // The reminder's own player, as a ring calls it, with the custom mode stored and a custom file the
  // web engine cannot play (as one stored before the pick tested its content): the chosen tone rings.
  test('a custom sound that cannot play rings the chosen tone at ring time', T, async (t) => {
    const d = app.driver;
    const dir = path.join(app.storeDir, 'sounds');
    assert.deepEqual(await call(d, 'clear_sound_file'), { v: { ok: true } });
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'custom.mp3'), 'not audio!');
    const ring = async (remindSound) => {
      await d.evalAsync((rs) => window.Sound.save(rs), remindSound);
      const rec = await app.sound.record();
      const kind = await d.evalAsync(() => {
        window.Sound.clearCache();
        return window.Sound.playRemind();
      });
      // The rest of the tone, which outlasts the player's promise.
      await sleep(2000);
      return { kind, ...(await rec.stop()) };
    };
    const broken = await ring({ enabled: true, mode: 'custom', builtin: 'dingdong', repeat: 1, volume: 0.85 });
    const tone = await ring({ mode: 'builtin' });
    t.diagnostic(`peak recorded: broken custom file ${broken.peak}, built-in tone ${tone.peak}`);
    assert.equal(broken.kind, 'builtin');
    // The two notes of dingdong, as loud as the tone itself rings.
    assert.ok(broken.soundMs >= 200, `sound for ${broken.soundMs} ms: ${JSON.stringify(broken.rms)}`);
    assert.ok(broken.peak > tone.peak / 2, `peak ${broken.peak} against ${tone.peak} for the tone`);
    assert.deepEqual(await call(d, 'clear_sound_file'), { v: { ok: true } });
  });
});
