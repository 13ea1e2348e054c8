// End-to-end harness: runs the real executable under Xvfb and openbox, each instance in its own
// temporary home, and drives its windows through WebKitWebDriver.
//
//   const app = await startApp({ stores: { 'settings.json': [1, 2] } });
//   try { await app.driver.title(); } finally { await app.stop(); }
//
// The harness starts the app itself (with the remote inspector on a loopback port) and attaches the
// driver to it with --target, so it owns the process and sees its exit code.
//
// Environment: TQ_BUILD_DIR (default build/), TQ_E2E_DISPLAYS (range of X display numbers to use,
// default "100-199"), TQ_E2E_KEEP=1 keeps the temporary folders for a look afterwards.

import { spawn, execFile } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { descendants } from '../../bench/measure.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = path.resolve(root, process.env.TQ_BUILD_DIR || 'build');
export const executable = path.join(buildDir, 'tavmo-desktop');
// The value of an entry (`NAME:TYPE=value`) in the build's CMake cache, or undefined.
export function buildCacheEntry(name) {
  let cache;
  try {
    cache = fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
  } catch {
    return undefined;
  }
  return new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm').exec(cache)?.[1];
}
// The source tree the executable was built from (its pages are what the executable serves).
export const webroot = path.join(buildCacheEntry('CMAKE_HOME_DIRECTORY') ?? root, 'webroot');
export const appIdentifier = 'com.tavmo.desktop';
// The titles of the main window and the widget window.
export const MAIN_TITLE = '岚舟格桌面版';
export const WIDGET_TITLE = '桌面待办';

const START_TIMEOUT = 90_000; // the first WebKit start on a cold machine is slow
const STEP_TIMEOUT = 30_000;
const STOP_TIMEOUT = 5_000;

// ---------------------------------------------------------------------------------------------
// Small utilities

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `predicate` until it returns a truthy value, which is returned; a throw counts as "not yet".
export async function waitFor(predicate, { timeout = STEP_TIMEOUT, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const v = await predicate();
      if (v) return v;
    } catch (e) {
      lastError = e;
    }
    if (Date.now() >= end) {
      const why = lastError ? `: ${lastError.message || lastError}` : '';
      // `what` may be a function that says what is seen instead, when the wait ends.
      let label = what;
      if (typeof what === 'function') {
        try {
          label = await what();
        } catch (e) {
          label = `(what could not be told: ${e.message || e})`;
        }
      }
      throw new Error(`timed out after ${timeout} ms waiting for ${label}${why}`);
    }
    await sleep(interval);
  }
}

function run(cmd, args, { env, timeout = STEP_TIMEOUT } = {}) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { env, timeout, encoding: 'utf8', maxBuffer: 64 << 20 }, (err, stdout, stderr) => {
      if (err) {
        err.message = `${cmd} ${args.join(' ')}: ${err.message}${stderr ? `\n${stderr}` : ''}`;
        err.stdout = stdout;
        reject(err);
      } else {
        resolve(stdout);
      }
    });
  });
}

export async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

function canConnect(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port });
    s.once('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.once('error', () => resolve(false));
  });
}

// ---------------------------------------------------------------------------------------------
// Child processes. Each runs in its own process group, so stopping it also ends what it started
// (the web engine's helper processes). Groups still alive when this process ends are killed.

const liveGroups = new Set();
const liveDirs = new Set();
process.on('exit', () => {
  for (const pid of liveGroups) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {}
  }
  if (process.env.TQ_E2E_KEEP !== '1') for (const dir of liveDirs) fs.rmSync(dir, { recursive: true, force: true });
});
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(sig, () => process.exit(128 + os.constants.signals[sig]));
}

// Live (not zombie) processes in process group `pgid`.
export function groupMembers(pgid) {
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    // pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (fields[0] !== 'Z' && Number(fields[2]) === pgid) out.push(Number(name));
  }
  return out;
}

class Child {
  constructor(name, cmd, args, { env, logFile, extraFds = 0 } = {}) {
    this.name = name;
    const out = logFile ? fs.openSync(logFile, 'a') : 'ignore';
    const stdio = ['ignore', out, out];
    for (let i = 0; i < extraFds; i++) stdio.push('pipe');
    this.proc = spawn(cmd, args, { env, stdio, detached: true });
    if (logFile) fs.closeSync(out);
    this.pid = this.proc.pid;
    this.exitCode = null;
    this.signal = null;
    this.exited = new Promise((resolve) => {
      this.proc.once('exit', (code, signal) => {
        this.exitCode = code;
        this.signal = signal;
        this.groupStopped();
        resolve({ code, signal });
      });
      this.proc.once('error', (e) => {
        this.spawnError = e;
        this.exitCode = -1;
        liveGroups.delete(this.pid);
        resolve({ code: -1, signal: null });
      });
    });
    if (this.pid) liveGroups.add(this.pid);
  }

  get alive() {
    return this.exitCode === null && this.signal === null && !this.spawnError;
  }

  groupStopped() {
    // The leader is gone; its helpers may not be. Nothing of a group outlives its leader here.
    try {
      process.kill(-this.pid, 'SIGKILL');
    } catch {}
    liveGroups.delete(this.pid);
  }

  async stop() {
    if (!this.pid) return;
    if (this.alive) {
      try {
        process.kill(-this.pid, 'SIGTERM');
      } catch {}
      const timer = sleep(STOP_TIMEOUT).then(() => 'late');
      if ((await Promise.race([this.exited, timer])) === 'late') {
        try {
          process.kill(-this.pid, 'SIGKILL');
        } catch {}
        await Promise.race([this.exited, sleep(STOP_TIMEOUT)]);
      }
    }
    this.groupStopped();
  }
}

// ---------------------------------------------------------------------------------------------
// The X display: Xvfb, a window manager and a session bus, in a temporary folder of their own.

function displayRange() {
  const m = /^(\d+)-(\d+)$/.exec(process.env.TQ_E2E_DISPLAYS || '100-199');
  if (!m) throw new Error('TQ_E2E_DISPLAYS must look like 41-49');
  return [Number(m[1]), Number(m[2])];
}

async function startXvfb(logFile, screen) {
  const [first, last] = displayRange();
  for (let n = first; n <= last; n++) {
    if (fs.existsSync(`/tmp/.X${n}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${n}`)) continue;
    const x = new Child('Xvfb', 'Xvfb', [`:${n}`, '-screen', '0', `${screen}x24`, '-nolisten', 'tcp', '-noreset',
      '-displayfd', '3'], { logFile, extraFds: 1 });
    // Xvfb writes the display number to fd 3 once it accepts clients; it ends at once if the display is taken.
    let text = '';
    x.proc.stdio[3].on('data', (d) => (text += d));
    const r = await waitFor(() => (/\d+\n/.test(text) ? 'ready' : !x.alive && 'gone'),
      { timeout: STEP_TIMEOUT, interval: 20, what: 'Xvfb' }).catch((e) => e);
    x.proc.stdio[3].destroy();
    if (r === 'ready') return { child: x, display: `:${n}` };
    await x.stop();
    if (r instanceof Error) throw r;
  }
  throw new Error(`no free X display in ${first}-${last}`);
}

// The known background of a display with a compositing manager: a checkerboard of 8 px cells, red
// (the top left cell) and white.
export const BACKGROUND = { cell: 8, fg: [255, 59, 48], bg: [255, 255, 255] };

export class Display {
  //   compositor: also run a compositing manager (xcompmgr), so that translucent windows really
  //   show what lies behind them, over the known background BACKGROUND on the root window.
  //   screen: the screen's size in pixels, 'WIDTHxHEIGHT'.
  static async start(dir, { compositor = false, screen = '1280x1024' } = {}) {
    const d = new Display();
    d.dir = dir;
    try {
      const { child, display } = await startXvfb(path.join(dir, 'xvfb.log'), screen);
      d.xvfb = child;
      d.display = display;
      const env = { PATH: process.env.PATH, DISPLAY: display, HOME: path.join(dir, 'home'),
        XDG_CONFIG_HOME: path.join(dir, 'home', '.config') };
      d.baseEnv = env;
      d.wm = new Child('openbox', 'openbox', ['--sm-disable'], { env, logFile: path.join(dir, 'openbox.log') });
      await waitFor(async () => {
        if (!d.wm.alive) throw new Error('openbox ended');
        return /Name:/.test(await run('wmctrl', ['-m'], { env }));
      }, { what: 'the window manager', timeout: STEP_TIMEOUT });
      if (compositor) {
        // A checkerboard of 8 px cells tiled over the root window, where the compositor paints it.
        const hex = (c) => '#' + c.map((v) => v.toString(16).padStart(2, '0')).join('');
        const tile = path.join(dir, 'background.png');
        const n = BACKGROUND.cell;
        await run('convert', ['-size', `${2 * n}x${2 * n}`, `xc:${hex(BACKGROUND.bg)}`, '-fill', hex(BACKGROUND.fg),
          '-draw', `rectangle 0,0 ${n - 1},${n - 1}`, '-draw', `rectangle ${n},${n} ${2 * n - 1},${2 * n - 1}`, tile]);
        await run('hsetroot', ['-tile', tile], { env });
        d.compositor = new Child('xcompmgr', 'xcompmgr', ['-n'], { env, logFile: path.join(dir, 'xcompmgr.log') });
        await sleep(300);
        if (!d.compositor.alive) throw new Error(`xcompmgr ended: ${fs.readFileSync(path.join(dir, 'xcompmgr.log'), 'utf8')}`);
      }
      const bus = path.join(dir, 'run', 'bus');
      d.busAddress = `unix:path=${bus}`;
      d.bus = new Child('dbus-daemon', 'dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=${d.busAddress}`],
        { env, logFile: path.join(dir, 'dbus.log') });
      await waitFor(() => fs.existsSync(bus) || !d.bus.alive, { what: 'the session bus' });
      if (!d.bus.alive) throw new Error('dbus-daemon ended');
    } catch (e) {
      await d.stop();
      throw e;
    }
    return d;
  }

  get env() {
    return this.baseEnv;
  }

  x(cmd, args, opts = {}) {
    return run(cmd, args, { env: this.env, ...opts });
  }

  // Top-level client windows whose title is exactly `title`, as X window ids (numbers).
  async findWindows(title, { visible = false } = {}) {
    const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
    const args = ['search', ...(visible ? ['--onlyvisible'] : []), '--name', pattern];
    try {
      const out = await this.x('xdotool', args);
      return out.split('\n').filter(Boolean).map(Number);
    } catch (e) {
      if (e.code === 1) return []; // nothing found
      throw e;
    }
  }

  // Waits for exactly one window with this title and returns its id.
  async window(title, { timeout = STEP_TIMEOUT } = {}) {
    const ids = await waitFor(async () => {
      const found = await this.findWindows(title);
      return found.length === 1 ? found : null;
    }, { timeout, what: `one X window titled "${title}"` });
    return ids[0];
  }

  // 'IsViewable', 'IsUnMapped' or 'IsUnviewable'.
  async mapState(id) {
    const out = await this.x('xwininfo', ['-id', String(id)]);
    return /Map State:\s*(\w+)/.exec(out)[1];
  }

  async isMapped(id) {
    return (await this.mapState(id)) === 'IsViewable';
  }

  // The managed windows from the bottom of the stack to its top, as the window manager keeps them.
  async stacking() {
    const out = await this.x('xprop', ['-root', '_NET_CLIENT_LIST_STACKING']);
    return (out.split('#')[1] ?? '').split(',').map((id) => Number(id.trim())).filter(Boolean);
  }

  // The client area's geometry {x, y, width, height}.
  async geometry(id) {
    const out = await this.x('xdotool', ['getwindowgeometry', '--shell', String(id)]);
    const g = Object.fromEntries(out.split('\n').filter(Boolean).map((l) => l.split('=')));
    return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
  }

  async activate(id) {
    await this.x('xdotool', ['windowactivate', '--sync', String(id)]);
  }

  // The window manager's close request (what the title bar's close button sends).
  async requestClose(id) {
    await this.x('wmctrl', ['-i', '-c', `0x${id.toString(16)}`]);
  }

  // Keys as the window manager sees them, e.g. 'alt+F4', sent to the focused window.
  async key(keys, id) {
    if (id !== undefined) await this.activate(id);
    await this.x('xdotool', ['key', keys]);
  }

  async minimize(id) {
    await this.x('xdotool', ['windowminimize', String(id)]);
  }

  // A resize request through the window manager, which applies the window's size hints.
  async resize(id, width, height) {
    await this.x('xdotool', ['windowsize', String(id), String(width), String(height)]);
  }

  // A PNG of the whole screen, or of one window (with `id`), as the X server shows it.
  async screenshot(file, id) {
    const target = id === undefined ? 'root' : String(id);
    await this.x('import', ['-display', this.display, '-window', target, file], { timeout: STEP_TIMEOUT });
    return file;
  }

  async stop() {
    for (const c of [this.bus, this.compositor, this.wm, this.xvfb]) if (c) await c.stop();
  }
}

// ---------------------------------------------------------------------------------------------
// A small W3C WebDriver client.

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error || status}: ${value?.message || ''}`);
    this.status = status;
    this.error = value?.error;
  }
}

export class WebDriver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
    this.sessionId = null;
  }

  async request(method, urlPath, body, { timeout = STEP_TIMEOUT } = {}) {
    const res = await fetch(this.base + urlPath, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeout),
    });
    const text = await res.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      throw new WebDriverError(res.status, { error: 'bad reply', message: text.slice(0, 200) });
    }
    if (!res.ok) throw new WebDriverError(res.status, json.value);
    return json.value;
  }

  s(method, urlPath, body, opts) {
    if (!this.sessionId) throw new Error('no WebDriver session');
    return this.request(method, `/session/${this.sessionId}${urlPath}`, body, opts);
  }

  async status() {
    return this.request('GET', '/status', undefined, { timeout: 2_000 });
  }

  async newSession(capabilities = {}) {
    const v = await this.request('POST', '/session', { capabilities: { alwaysMatch: capabilities } },
      { timeout: START_TIMEOUT });
    this.sessionId = v.sessionId;
    this.capabilities = v.capabilities;
    return v;
  }

  async deleteSession() {
    if (!this.sessionId) return;
    try {
      await this.s('DELETE', '', undefined, { timeout: STOP_TIMEOUT });
    } finally {
      this.sessionId = null;
    }
  }

  // `script` is a function body, or a function whose body is used; `args` are its arguments.
  execute(script, ...args) {
    return this.s('POST', '/execute/sync', { script: body(script), args });
  }

  // The script's last argument is the callback that ends it.
  executeAsync(script, ...args) {
    return this.s('POST', '/execute/async', { script: body(script), args });
  }

  // Runs an async function in the page; gives {v} with what it resolves to or {e} with the text it
  // rejects with.
  settle(fn, ...args) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       Promise.resolve().then(() => (${fn.toString()})(...Array.prototype.slice.call(arguments, 0, -1)))
         .then((v) => done({ v }), (e) => done({ e: typeof e === 'string' ? e : String(e && e.message || e) }));`,
      ...args);
  }

  // Runs an async function in the page and returns what it resolves to (or throws what it rejects with).
  async evalAsync(fn, ...args) {
    const r = await this.settle(fn, ...args);
    if ('e' in r) throw new Error(`page: ${r.e}`);
    return r.v;
  }

  title() { return this.s('GET', '/title'); }
  url() { return this.s('GET', '/url'); }
  navigate(url) { return this.s('POST', '/url', { url }, { timeout: START_TIMEOUT }); }
  windowHandle() { return this.s('GET', '/window'); }
  windowHandles() { return this.s('GET', '/window/handles'); }
  switchWindow(handle) { return this.s('POST', '/window', { handle }); }
  windowRect() { return this.s('GET', '/window/rect'); }
  setWindowRect(rect) { return this.s('POST', '/window/rect', rect); }
  alertText() { return this.s('GET', '/alert/text'); }
  acceptAlert() { return this.s('POST', '/alert/accept', {}); }
  dismissAlert() { return this.s('POST', '/alert/dismiss', {}); }

  // The web view's own rendering. On some WebKitGTK builds under Xvfb the engine never answers this
  // (it waits for a presentation update that does not come); Display.screenshot always works.
  async screenshot(file, { timeout = 10_000 } = {}) {
    const b64 = await this.s('GET', '/screenshot', undefined, { timeout });
    fs.writeFileSync(file, Buffer.from(b64, 'base64'));
    return file;
  }

  // Switches to the window whose document title is `title` and returns its handle.
  async switchToTitle(title, { timeout = STEP_TIMEOUT } = {}) {
    return waitFor(async () => {
      for (const h of await this.windowHandles()) {
        await this.switchWindow(h);
        if ((await this.title()) === title) return h;
      }
      return null;
    }, { timeout, what: `a window titled "${title}"` });
  }

  // Waits until the current document has loaded, optionally at a URL that `url` matches.
  async waitForLoad({ url, timeout = STEP_TIMEOUT } = {}) {
    return waitFor(async () => {
      const [state, href] = await this.execute('return [document.readyState, location.href]');
      if (state !== 'complete') return null;
      if (url && !(url instanceof RegExp ? url.test(href) : href === url)) return null;
      return href;
    }, { timeout, what: `the page load${url ? ` of ${url}` : ''}` });
  }
}

function body(script) {
  if (typeof script !== 'function') return script;
  return `return (${script.toString()}).apply(null, arguments);`;
}

// ---------------------------------------------------------------------------------------------
// Desktop services a user has: a notification server on the session bus and a sound server.

// dunst on the instance's session bus and display. Every notification it receives is appended, as
// {app, summary, body, icon, urgency, desktopEntry, at}, to a log that `received()` reads back; the body
// is the text the server got, markup escapes included; `icon` the icon, as a file the server found or
// the name it was given; `desktopEntry` the desktop-entry hint; `at` is when the server handed it on
// (epoch ms).
export class NotificationServer {
  static async start(dir, env) {
    const n = new NotificationServer();
    n.log = path.join(dir, 'notifications.log');
    const recorder = path.join(dir, 'record-notification');
    fs.writeFileSync(recorder, `#!${process.execPath}\nconst [app, summary, body, icon, urgency] = process.argv.slice(2);\n` +
      `const desktopEntry = process.env.DUNST_DESKTOP_ENTRY, iconPath = process.env.DUNST_ICON_PATH;\n` +
      `require('fs').appendFileSync(${JSON.stringify(n.log)}, JSON.stringify({ app, summary, body, icon, iconPath, urgency, desktopEntry, at: Date.now() }) + '\\n');\n`,
      { mode: 0o755 });
    const conf = path.join(dir, 'dunstrc');
    fs.writeFileSync(conf, `[global]\n    monitor = 0\n    follow = none\n    markup = full\n\n` +
      `[record]\n    summary = "*"\n    script = ${recorder}\n`);
    n.child = new Child('dunst', 'dunst', ['-conf', conf], { env, logFile: path.join(dir, 'dunst.log') });
    // Until dunst holds the name, a call to it would have the bus start the notification server its
    // service file names, without the recorder; that one may then win the name and take every
    // notification. So the wait asks the bus who holds the name, which starts nothing.
    await waitFor(async () => {
      if (!n.child.alive) throw new Error('dunst ended');
      const owner = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
        '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID',
        'org.freedesktop.Notifications'], { env }).catch(() => '');
      const pid = /\(uint32 (\d+),\)/.exec(owner);
      if (!pid) return false;
      if (Number(pid[1]) !== n.child.pid) throw new Error(`the notification name is held by process ${pid[1]}, not dunst`);
      return true;
    }, { what: 'the notification server', interval: 100 });
    return n;
  }

  // What the server has received so far, in order.
  received() {
    if (!fs.existsSync(this.log)) return [];
    return fs.readFileSync(this.log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  }

  // Waits until at least `count` notifications have arrived and returns them all.
  async waitForCount(count, { timeout = STEP_TIMEOUT } = {}) {
    return waitFor(() => {
      const got = this.received();
      return got.length >= count ? got : null;
    }, { timeout, what: `${count} notification(s) at the server` });
  }

  async stop() {
    if (this.child) await this.child.stop();
  }
}

// A PulseAudio server of the instance's own: the default output is a null sink whose monitor the
// test records, the default input a steady 440 Hz tone (a microphone that always hears something).
export class SoundServer {
  static async start(dir) {
    const s = new SoundServer();
    const pulseDir = path.join(dir, 'pulse');
    fs.mkdirSync(path.join(pulseDir, 'runtime'), { recursive: true, mode: 0o700 });
    s.socket = path.join(pulseDir, 'native');
    s.sink = 'tq_speaker';
    s.source = 'tq_mic';
    s.line = 'tq_line';
    const script = path.join(pulseDir, 'default.pa');
    fs.writeFileSync(script, [
      `load-module module-native-protocol-unix auth-anonymous=1 socket=${s.socket}`,
      `load-module module-null-sink sink_name=${s.sink} sink_properties=device.description=speaker`,
      // The microphone: a tone played into a sink of its own, whose monitor is the source. (The sine
      // source module hands out its tone in 2 s blocks, of which the web engine keeps only the first half
      // second, as a microphone never does.)
      `load-module module-null-sink sink_name=${s.line} sink_properties=device.description=line`,
      `load-module module-sine sink=${s.line} frequency=440`,
      `load-module module-remap-source master=${s.line}.monitor source_name=${s.source} source_properties=device.description=microphone`,
      `set-default-sink ${s.sink}`,
      `set-default-source ${s.source}`, ''].join('\n'));
    s.env = { PULSE_SERVER: `unix:${s.socket}`, PULSE_RUNTIME_PATH: path.join(pulseDir, 'runtime') };
    const env = { PATH: process.env.PATH, HOME: path.join(dir, 'home'), ...s.env };
    s.childEnv = env;
    s.child = new Child('pulseaudio', 'pulseaudio', ['-n', '-F', script, '--daemonize=no', '--exit-idle-time=-1',
      '--disable-shm=yes', '--log-target=stderr'], { env, logFile: path.join(dir, 'pulseaudio.log') });
    await waitFor(async () => {
      if (!s.child.alive) throw new Error('pulseaudio ended');
      await run('pactl', ['info'], { env });
      return true;
    }, { what: 'the sound server', interval: 100 });
    // A sink with only the tone in it runs in blocks of two seconds, and a recording that starts has to
    // wait for the block to end; a silent stream with a short latency keeps the blocks short.
    s.lineKeepAlive = new Child('pacat', 'pacat', ['-d', s.line, '--format=s16le', '--rate=44100', '--channels=1',
      '--raw', '--latency-msec=20', '/dev/zero'], { env, logFile: path.join(dir, 'pulseaudio.log') });
    return s;
  }

  // Starts recording what the output plays (16 kHz mono), once the recording runs. `stop()` ends it
  // and gives the loudness of each 50 ms stretch, as the root mean square of its samples (0 to 32767).
  // A silent stream keeps the output running meanwhile, so that the recording covers the whole time
  // and not only the stretches in which something played.
  async record() {
    const zero = fs.openSync('/dev/zero', 'r');
    const keepAlive = spawn('pacat', ['-d', this.sink, '--format=s16le', '--rate=16000', '--channels=1', '--raw',
      '--latency-msec=20'], { env: this.childEnv, stdio: [zero, 'ignore', 'ignore'] });
    fs.closeSync(zero);
    const proc = spawn('parec', ['-d', `${this.sink}.monitor`, '--format=s16le', '--rate=16000', '--channels=1',
      '--raw', '--latency-msec=20'], { env: this.childEnv, stdio: ['ignore', 'pipe', 'ignore'] });
    const chunks = [];
    proc.stdout.on('data', (d) => chunks.push(d));
    const ended = once(proc, 'exit');
    await waitFor(() => chunks.length > 0 || (proc.exitCode !== null && Promise.reject(new Error('parec ended'))),
      { what: 'the recording to start', interval: 20 });
    return {
      stop: async () => {
        await sleep(300); // what is still in the server's buffers
        proc.kill('SIGINT');
        keepAlive.kill('SIGINT');
        await ended;
        return loudness(Buffer.concat(chunks));
      },
    };
  }

  async stop() {
    if (this.lineKeepAlive) await this.lineKeepAlive.stop();
    if (this.child) await this.child.stop();
  }
}

// {seconds, rms: [per 50 ms], soundMs: how long it was louder than quiet room noise, starts: how often
// a sound began after at least `gapMs` of quiet (the first sound counts too), peak: the largest sample
// (0 to 32768)}.
export function loudness(pcm, { rate = 16000, threshold = 200, gapMs = 300 } = {}) {
  const samples = Math.floor(pcm.length / 2);
  const win = rate / 20;
  const rms = [];
  let peak = 0;
  for (let i = 0; i + win <= samples; i += win) {
    let sum = 0;
    for (let j = i; j < i + win; j++) {
      const v = pcm.readInt16LE(j * 2);
      sum += v * v;
      peak = Math.max(peak, Math.abs(v));
    }
    rms.push(Math.round(Math.sqrt(sum / win)));
  }
  let starts = 0;
  let quiet = Infinity;
  for (const r of rms) {
    if (r > threshold) {
      if (quiet >= gapMs) starts++;
      quiet = 0;
    } else {
      quiet += 50;
    }
  }
  return { seconds: samples / rate, rms, soundMs: rms.filter((r) => r > threshold).length * 50, starts, peak };
}

// ---------------------------------------------------------------------------------------------
// One instance of the app with everything it runs with.

// Writes store files into the data folder: a string is written as it is, anything else as JSON.
export function writeStores(dataDir, stores) {
  const dir = path.join(dataDir, appIdentifier);
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  for (const [name, value] of Object.entries(stores)) {
    const text = typeof value === 'string' || Buffer.isBuffer(value) ? value : JSON.stringify(value);
    fs.writeFileSync(path.join(dir, name), text, { mode: 0o600 });
  }
}

export class AppInstance {
  // Where the app's stores live.
  get storeDir() {
    return path.join(this.dirs.data, appIdentifier);
  }

  readStore(name) {
    return fs.readFileSync(path.join(this.storeDir, name), 'utf8');
  }

  get alive() {
    return this.child.alive;
  }

  get pid() {
    return this.child.pid;
  }

  // Whether one of the app's web processes has the byte channel's module loaded.
  moduleLoaded() {
    return descendants(this.child.pid).some(({ pid, comm }) =>
      /WebKitWebProc/.test(comm) && fs.readFileSync(`/proc/${pid}/maps`, 'utf8').includes('libtq_byte_channel.so'));
  }

  // The app's process and the web engine processes it started.
  processes() {
    return groupMembers(this.child.pid);
  }

  // Every process the harness started for this instance that still runs.
  leftovers() {
    const children = [this.child, this.driverChild, this.display?.xvfb, this.display?.wm, this.display?.bus,
      this.display?.compositor, this.notifications?.child, this.sound?.child];
    return children.filter(Boolean).flatMap((c) => groupMembers(c.pid));
  }

  // The exit code once the process has ended (null while it runs, or when a signal ended it).
  get exitCode() {
    return this.child.exitCode;
  }

  // Waits for the process to end by itself; returns {code, signal}.
  async waitForExit({ timeout = STEP_TIMEOUT } = {}) {
    const r = await Promise.race([this.child.exited, sleep(timeout).then(() => null)]);
    if (!r) throw new Error(`the app did not end within ${timeout} ms`);
    return r;
  }

  // The app's visible windows other than those in `known` (window ids): the dialogs it shows.
  async otherWindows(known) {
    const found = await this.display.x('xdotool', ['search', '--onlyvisible', '--pid', String(this.pid)]).catch(() => '');
    return found.split('\n').filter(Boolean).map(Number).filter((id) => !known.includes(id));
  }

  // Every xdg-open call so far, each as its argument list.
  xdgOpenCalls() {
    if (!fs.existsSync(this.xdgOpenLog)) return [];
    return fs.readFileSync(this.xdgOpenLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  }

  // What the app wrote to stdout and stderr.
  log() {
    try {
      return fs.readFileSync(path.join(this.dir, 'app.log'), 'utf8');
    } catch {
      return '';
    }
  }

  // A PNG of the whole display; a relative `file` goes into the instance's folder.
  screenshot(file, windowId) {
    return this.display.screenshot(path.resolve(this.dir, file), windowId);
  }

  // Starts the program once more on the same display, by default for the same data folder, and waits
  // for it to end; gives {code, signal}, or null when it still runs after `timeout` (it is then
  // stopped). `env` changes the environment (another XDG_DATA_HOME: another user's data folder).
  async startAgain({ env = {}, timeout = 60_000 } = {}) {
    const { WEBKIT_INSPECTOR_SERVER, ...base } = this.env;
    const again = new Child('tavmo-desktop', this.program, [], { env: { ...base, ...env },
      logFile: path.join(this.dir, 'again.log') });
    const r = await Promise.race([again.exited, sleep(timeout).then(() => null)]);
    if (!r) await again.stop();
    return r;
  }

  async stop() {
    if (this.stopped) return;
    this.stopped = true;
    if (this.driver?.sessionId && this.child?.alive) await this.driver.deleteSession().catch(() => {});
    for (const c of [this.driverChild, this.child, this.notifications, this.sound]) if (c) await c.stop();
    if (this.display) await this.display.stop();
    if (this.dir && process.env.TQ_E2E_KEEP !== '1') fs.rmSync(this.dir, { recursive: true, force: true });
    liveDirs.delete(this.dir);
  }
}

// Starts the app with its own display and folders and a WebDriver session on its main window.
//   stores: store files to put in the data folder first ({'auth.json': {...}, 'widget.json': 'raw text'})
//   args:   more command-line arguments; env: more environment variables
//   waitForMain: wait for the main page's load (default true)
//   program: the executable to run (default the build's tavmo-desktop)
//   notifications: a notification server on the session bus (app.notifications)
//   sound: a sound server with a null output the test can record (app.sound)
//   compositor: run a compositing manager over the known background (see Display.start)
//   screen: the display's size, 'WIDTHxHEIGHT' (default 1280x1024)
//   beforeStart: called with the display before the app starts (to start a panel, say)
export async function startApp({ stores = {}, args = [], env = {}, waitForMain = true, program = executable,
  notifications = false, sound = false, compositor = false, screen, beforeStart } = {}) {
  if (!fs.existsSync(program)) throw new Error(`no executable at ${program} (set TQ_BUILD_DIR)`);
  const app = new AppInstance();
  app.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-e2e-'));
  liveDirs.add(app.dir);
  try {
    const dirs = {
      home: path.join(app.dir, 'home'),
      data: path.join(app.dir, 'home', '.local', 'share'),
      config: path.join(app.dir, 'home', '.config'),
      cache: path.join(app.dir, 'home', '.cache'),
      runtime: path.join(app.dir, 'run'),
      tmp: path.join(app.dir, 'tmp'),
      bin: path.join(app.dir, 'bin'),
    };
    for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
    fs.chmodSync(dirs.runtime, 0o700);
    app.dirs = dirs;
    writeStores(dirs.data, stores);

    // xdg-open records its arguments instead of opening anything.
    app.xdgOpenLog = path.join(app.dir, 'xdg-open.log');
    fs.writeFileSync(path.join(dirs.bin, 'xdg-open'),
      `#!${process.execPath}\nrequire('fs').appendFileSync(${JSON.stringify(app.xdgOpenLog)}, ` +
      `JSON.stringify(process.argv.slice(2)) + '\\n');\n`, { mode: 0o755 });

    app.display = await Display.start(app.dir, { compositor, screen });
    if (beforeStart) await beforeStart(app.display);
    if (notifications) {
      app.notifications = await NotificationServer.start(app.dir,
        { ...app.display.env, DBUS_SESSION_BUS_ADDRESS: app.display.busAddress });
    }
    if (sound) app.sound = await SoundServer.start(app.dir);
    const inspectorPort = await freePort();
    app.env = {
      PATH: `${dirs.bin}:${process.env.PATH}`,
      LANG: process.env.LANG || 'C.UTF-8',
      DISPLAY: app.display.display,
      DBUS_SESSION_BUS_ADDRESS: app.display.busAddress,
      HOME: dirs.home,
      XDG_DATA_HOME: dirs.data,
      XDG_CONFIG_HOME: dirs.config,
      XDG_CACHE_HOME: dirs.cache,
      XDG_RUNTIME_DIR: dirs.runtime,
      TMPDIR: dirs.tmp,
      GDK_BACKEND: 'x11',
      WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      LIBGL_ALWAYS_SOFTWARE: '1',
      NO_AT_BRIDGE: '1',
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
      // Without a sound server of its own, nothing plays and none is started behind the test's back.
      ...(app.sound?.env ?? { PULSE_SERVER: `unix:${path.join(app.dir, 'no-sound-server')}` }),
      ...env,
    };
    app.program = program;
    app.child = new Child('tavmo-desktop', program, ['--automation', ...args],
      { env: app.env, logFile: path.join(app.dir, 'app.log') });
    await waitFor(async () => {
      if (!app.child.alive) throw new Error(`the app ended (${app.child.exitCode ?? app.child.signal}): ${app.log()}`);
      return canConnect(inspectorPort);
    }, { timeout: START_TIMEOUT, interval: 50, what: 'the app\'s automation port' });

    const driverPort = await freePort();
    app.driverChild = new Child('WebKitWebDriver', 'WebKitWebDriver',
      [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`],
      { env: app.env, logFile: path.join(app.dir, 'webdriver.log') });
    app.driver = new WebDriver(driverPort);
    await waitFor(async () => {
      if (!app.driverChild.alive) throw new Error('WebKitWebDriver ended');
      return app.driver.status();
    }, { timeout: STEP_TIMEOUT, interval: 50, what: 'WebKitWebDriver' });
    await waitFor(async () => {
      if (!app.child.alive) throw new Error(`the app ended: ${app.log()}`);
      return app.driver.newSession();
    }, { timeout: START_TIMEOUT, interval: 250, what: 'a WebDriver session' });
    if (waitForMain) await app.driver.waitForLoad({ url: /^tq:\/\/app\//, timeout: START_TIMEOUT });
    return app;
  } catch (e) {
    const log = app.log();
    await app.stop();
    if (log && !e.message.includes(log)) e.message += `\napp log:\n${log}`;
    throw e;
  }
}

// Calls pick_sound_file from the page (its answer goes to window.__pick as {v} or {e}) and waits for
// its file dialog, the app's one visible window besides those in `known`; gives the dialog's id.
export async function startSoundPick(app, known) {
  await app.driver.execute(() => {
    window.__pick = null;
    window.__TQ_HOST__.invoke('pick_sound_file', {}).then((v) => (window.__pick = { v }), (e) => (window.__pick = { e: String(e) }));
  });
  return waitFor(async () => {
    const ids = await app.otherWindows(known);
    return ids.length === 1 ? ids[0] : null;
  }, { what: 'the file dialog' });
}

// A loopback HTTP server for pages and services a test needs; `routes` maps a path to
// {status, type, body} or to a function (req, res).
export async function startHttpServer(routes) {
  const http = await import('node:http');
  const server = http.createServer((req, res) => {
    const route = routes[new URL(req.url, 'http://x').pathname];
    if (typeof route === 'function') return route(req, res);
    if (!route) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(route.status || 200, { 'content-type': route.type || 'text/html; charset=utf-8' });
    res.end(route.body);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    url: (p) => origin + p,
    close: () => new Promise((r) => {
      server.closeAllConnections();
      server.close(() => r());
    }),
  };
}
