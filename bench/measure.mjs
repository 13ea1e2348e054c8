// What the benchmarks share: a private X display with a window manager and a session bus, one
// measured start of a program (time to its "loaded <CLOCK_MONOTONIC ns>" line, memory of its whole
// process tree sampled from /proc), the application-against-bare-window set-up, settings and medians.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export const loadTimeoutMs = 30000;
export const kinds = ['rss', 'pss', 'uss'];

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- process tree and memory from /proc ----

export function readText(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null;  // the process has just ended
  }
}

// pid -> { ppid, comm } for every process now.
export function processTable() {
  const table = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readText(`/proc/${name}/stat`);
    if (!stat) continue;
    // "pid (comm) state ppid ..."; comm may hold spaces and parentheses.
    const close = stat.lastIndexOf(')');
    const comm = stat.slice(stat.indexOf('(') + 1, close);
    const ppid = Number(stat.slice(close + 2).split(' ')[1]);
    table.set(Number(name), { ppid, comm });
  }
  return table;
}

export function descendants(rootPid) {
  const table = processTable();
  const children = new Map();
  for (const [pid, { ppid }] of table) {
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(pid);
  }
  const found = [];
  const queue = table.has(rootPid) ? [rootPid] : [];
  while (queue.length) {
    const pid = queue.shift();
    found.push({ pid, comm: table.get(pid).comm });
    for (const child of children.get(pid) || []) queue.push(child);
  }
  return found;
}

// In KiB, or null once the process is gone: resident (rss), proportional (pss: shared pages split among
// every process mapping them) and private (uss: pages no other process maps).
export function memoryOf(pid) {
  const text = readText(`/proc/${pid}/smaps_rollup`);
  if (!text) return null;
  const field = (key) => Number((text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm')) || [0, 0])[1]);
  return { rss: field('Rss'), pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty') };
}

// Processes of the tree are told apart by role: the one we started, and WebKit's helpers by name.
export function role(pid, comm, rootPid) {
  if (pid === rootPid) return 'ui';
  if (comm.startsWith('WebKitWebProces')) return 'web';
  if (comm.startsWith('WebKitNetworkPr')) return 'network';
  return `other:${comm}`;
}

// ---- one measured start ----

export async function measure(side, env, { settleMs = 500, sampleMs = 4 } = {}) {
  const t0 = process.hrtime.bigint();
  const child = spawn(side.command, side.args, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let loadedAt = null;
  let exited = null;
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => {
    stdout += chunk;
    const m = stdout.match(/^loaded (\d+)$/m);
    if (m && loadedAt === null) loadedAt = BigInt(m[1]);
  });
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exitedPromise = new Promise((resolve) => child.on('exit', (code, signal) => resolve((exited = { code, signal }))));

  let peakRss = 0;
  let settled = null;  // the last sample: every process up, the page loaded and settled
  const seen = new Map();  // pid -> comm, to end what is left over
  let samples = 0;
  const appearedMs = {};  // role -> when the first process of it was seen, in ms from the start
  let settleUntil = null;
  const deadline = Date.now() + loadTimeoutMs;
  for (;;) {
    const tree = descendants(child.pid);
    const total = { rss: 0, pss: 0, uss: 0 };
    const byRole = {};
    for (const { pid, comm } of tree) {
      const mem = memoryOf(pid);
      if (!mem) continue;
      seen.set(pid, comm);
      const r = role(pid, comm, child.pid);
      appearedMs[r] ??= Number(process.hrtime.bigint() - t0) / 1e6;
      byRole[r] ??= { rss: 0, pss: 0, uss: 0 };
      for (const k of kinds) {
        total[k] += mem[k];
        byRole[r][k] += mem[k];
      }
    }
    samples += 1;
    peakRss = Math.max(peakRss, total.rss);
    if (!exited) settled = { ...total, byRole, processes: tree.length };
    if (exited) break;
    if (loadedAt !== null && settleUntil === null) settleUntil = Date.now() + settleMs;
    if (settleUntil !== null && Date.now() >= settleUntil) break;
    if (Date.now() > deadline) break;
    await sleep(sampleMs);
  }

  if (process.env.BENCH_SMAPS && !exited) printMappings(side.name, child.pid);
  await stop(child, exitedPromise, seen);
  if (loadedAt === null || settled === null) {
    const why = exited && !exited.signal ? `ended with code ${exited.code}` : 'did not load its page in time';
    throw new Error(`${side.name} ${why}\n${stderr.trim()}`);
  }
  return { startupMs: Number(loadedAt - t0) / 1e6, peakRss, settled, samples, appearedMs };
}

// BENCH_SMAPS=N: the proportional size of the N (at least 12) largest of each process's mappings, by what they
// map; with BENCH_SMAPS_ANON=1 each anonymous mapping apart, by its addresses.
function printMappings(name, rootPid) {
  const top = Math.max(12, Number(process.env.BENCH_SMAPS) || 0);
  for (const { pid, comm } of descendants(rootPid)) {
    const text = readText(`/proc/${pid}/smaps`);
    if (!text) continue;
    const bySource = new Map();
    let source = '';
    for (const line of text.split('\n')) {
      const head = line.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/);
      if (head) source = head[1] || (process.env.BENCH_SMAPS_ANON ? `[anonymous ${line.split(' ')[0]}]` : '[anonymous]');
      const pss = line.match(/^Pss:\s+(\d+) kB/);
      if (pss) bySource.set(source, (bySource.get(source) || 0) + Number(pss[1]));
    }
    const rows = [...bySource].sort((a, b) => b[1] - a[1]).slice(0, top);
    console.log(`  ${name} ${role(pid, comm, rootPid)}: ` + rows.map(([s, k]) => `${path.basename(s)} ${(k / 1024).toFixed(1)}`).join(', '));
  }
}

export async function stop(child, exitedPromise, seen) {
  // The child leads its own process group; WebKit's helpers are in it too.
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch {}
  const done = await Promise.race([exitedPromise, sleep(3000).then(() => null)]);
  if (!done) {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
    await exitedPromise;
  }
  // Helpers that outlived the UI process, if any, by their own ids.
  await sleep(50);
  for (const [pid, comm] of seen) {
    const stat = readText(`/proc/${pid}/stat`);
    if (stat && stat.includes(`(${comm})`)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
  }
}

// Starts `side.command` with `side.args` in a process group of its own and waits for its "loaded" line:
// {child, exitedPromise, exited() (null while it runs), err() (its standard error so far)}. A side
// that ends or does not load in time is stopped and the wait throws.
export async function startLoaded(side) {
  const child = spawn(side.command, side.args ?? [], { env: side.env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let out = '';
  let err = '';
  child.stdout.on('data', (c) => (out += c));
  child.stderr.on('data', (c) => (err += c));
  let exited = null;
  const exitedPromise = new Promise((resolve) => child.on('exit', (code, signal) => resolve((exited = { code, signal }))));
  const run = { child, exitedPromise, exited: () => exited, err: () => err };
  try {
    const deadline = Date.now() + loadTimeoutMs;
    while (!/^loaded \d+$/m.test(out)) {
      if (exited) throw new Error(`${side.name} ended (${exited.code ?? exited.signal})\n${err.trim()}`);
      if (Date.now() > deadline) throw new Error(`${side.name} did not load in time\n${err.trim()}`);
      await sleep(50);
    }
  } catch (e) {
    await stop(child, exitedPromise, new Map());
    throw e;
  }
  return run;
}

// ---- display ----

export async function startDisplay(tmp) {
  const args = ['-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-displayfd', '3'];
  if (process.env.BENCH_DISPLAY) args.unshift(process.env.BENCH_DISPLAY);
  const xvfb = spawn('Xvfb', args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let err = '';
  xvfb.stderr.on('data', (c) => (err += c));
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (c) => {
      text += c;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.on('exit', () => reject(new Error(`Xvfb did not start\n${err.trim()}`)));
    xvfb.on('error', reject);
  });
  const display = `:${number}`;
  const ready = path.join(tmp, 'wm-ready');
  const wm = spawn('openbox', ['--startup', `touch ${ready}`], {
    env: { ...process.env, DISPLAY: display, HOME: path.join(tmp, 'wm-home') },
    stdio: 'ignore',
  });
  await untilFile(ready, 'openbox');
  // The session bus of a desktop: without one, each side's first use of the bus would start one of
  // its own on demand, which a user's session never does.
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=${busAddress(tmp)}`], {
    stdio: 'ignore',
  });
  await untilFile(busSocket(tmp), 'dbus-daemon');
  return { display, processes: [bus, wm, xvfb] };
}

// Waits for `file`, which the program `who` makes once it is ready.
async function untilFile(file, who) {
  const until = Date.now() + 10000;
  while (!fs.existsSync(file)) {
    if (Date.now() > until) throw new Error(`${who} did not start`);
    await sleep(20);
  }
}

const busSocket = (tmp) => path.join(tmp, 'bus');
const busAddress = (tmp) => `unix:path=${busSocket(tmp)}`;

// A whole-number setting from the environment, or `fallback` when it is unset.
export function positiveInt(name, fallback, fail = (message) => {
  throw new Error(message);
}) {
  const text = process.env[name];
  if (text === undefined || text === '') return fallback;
  const n = Number(text);
  if (!Number.isInteger(n) || n <= 0) fail(`${name} must be a positive whole number, not "${text}"`);
  return n;
}

// Runs `body(tmp, display)` with a temporary folder and a private display. Ends the display and
// removes the folder afterwards, also on Ctrl-C.
export async function withDisplay(tmpPrefix, body) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), tmpPrefix));
  const background = [];
  const cleanup = () => {
    for (const p of background) {
      try {
        p.kill('SIGTERM');
      } catch {}
    }
    fs.rmSync(tmp, { recursive: true, force: true });
  };
  process.on('SIGINT', () => {
    cleanup();
    process.exit(130);
  });
  try {
    const { display, processes } = await startDisplay(tmp);
    background.push(...processes);
    return await body(tmp, display);
  } finally {
    cleanup();
  }
}

// Runs `body(sides, display)` with a private display and two sides on it: `app` as built, and `bare`
// loading the main page by file address from a copy of the web root.
export async function withAppAndBare({ app, bare, buildDir, tmpPrefix }, body) {
  for (const exe of [app, bare]) {
    if (!fs.existsSync(exe)) throw new Error(`${exe} is missing; build first (BUILD_DIR=${buildDir} scripts/build)`);
  }
  return withDisplay(tmpPrefix, (tmp, display) => {
    const pageRoot = path.join(tmp, 'webroot');
    fs.cpSync(path.join(root, 'webroot'), pageRoot, { recursive: true });
    const pageUrl = `file://${path.join(pageRoot, 'renderer', 'index.html')}`;
    const sides = [
      { name: 'app', command: app, args: [], env: sideEnv(tmp, display, 'app') },
      { name: 'bare', command: bare, args: [pageUrl], env: sideEnv(tmp, display, 'bare') },
    ];
    return body(sides, display);
  });
}

// The bare side with a copy of the main page whose scripts find a host that answers every call with
// nothing and every subscription with a no-op; each of `more` (pages beside the main page, such as
// "widget.html") likewise, in a further window of the same web process.
export function pageSide(bare, more = []) {
  const file = new URL(bare.args[0]).pathname;
  const stub = '<script>window.__TQ_INIT__ = {}; window.__TQ_HOST__ = { invoke: function () { return Promise.resolve(null); }, ' +
    'listen: function () { return Promise.resolve(function () {}); } };</script>';
  const stubbed = (page) => {
    const html = fs.readFileSync(page, 'utf8');
    if (!html.includes('</title>')) throw new Error(`${path.basename(page)} has no <title> to put the stand-in host after`);
    const copy = page.replace(/\.html$/, '-page-side.html');
    fs.writeFileSync(copy, html.replace('</title>', `</title>${stub}`));
    return `file://${copy}`;
  };
  return { ...bare, name: 'page', args: [file, ...more.map((name) => path.join(path.dirname(file), name))].map(stubbed) };
}

// The ids of a process's threads; none once it has ended.
export function threadsOf(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return [];
  }
}

// The port of the build's service address, which must be on this machine.
export function builtServicePort(buildDir, fail) {
  const cache = readText(path.join(buildDir, 'CMakeCache.txt')) || '';
  const m = cache.match(/^TQ_SERVICE_BASE_URL:STRING=http:\/\/127\.0\.0\.1:(\d+)\/?$/m);
  if (!m) fail(`no loopback TQ_SERVICE_BASE_URL in ${buildDir}/CMakeCache.txt`);
  return Number(m[1]);
}

export function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

// The mean of the middle of the values (the lowest and highest fifth left out): steady against a few
// turns slowed by other work, and, unlike a median, finer than the steps of a coarse clock.
export function middleMean(values) {
  const s = [...values].sort((a, b) => a - b);
  const cut = Math.floor(s.length / 5);
  const middle = s.slice(cut, s.length - cut);
  return middle.reduce((sum, x) => sum + x, 0) / middle.length;
}

export function sideEnv(tmp, display, name) {
  const home = path.join(tmp, `home-${name}`);
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    XDG_RUNTIME_DIR: path.join(tmp, `runtime-${name}`),
  };
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const env = { ...process.env, ...dirs };
  delete env.WAYLAND_DISPLAY;
  return {
    ...env,
    DBUS_SESSION_BUS_ADDRESS: busAddress(tmp),
    DISPLAY: display,
    GDK_BACKEND: 'x11',
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    LIBGL_ALWAYS_SOFTWARE: '1',
    NO_AT_BRIDGE: '1',
  };
}

