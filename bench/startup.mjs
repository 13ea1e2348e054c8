#!/usr/bin/env node
// Start-up benchmark: the application's start-up against a bare WebKitGTK window loading the same page
// from a file address. For each side it measures the time from process start to the main page's load
// event and the peak memory of the whole process tree (UI process plus WebKit's web and network
// processes), over several alternating rounds, and prints the medians and the ratios.
//
// The memory target is judged on the peak of the summed resident sizes: it does not depend on what else
// runs on the machine, and pages the processes share count once per process on both sides alike. The
// proportional and private sizes move with other programs that map the same libraries (another WebKit
// program running alongside), and early in start-up, with the UI process alone, they are at their
// highest for no reason of ours; so they are shown as taken at the end, with every process up.
//
//   BUILD_DIR=/path/to/build node bench/startup.mjs
//
// Builds nothing: run scripts/build first. Settings (environment):
//   BUILD_DIR        build folder holding bench/startup_app and bench/bare_window (default: build/)
//   BENCH_ROUNDS     measured rounds per side (default 7), after one warm-up round per side
//   BENCH_SETTLE_MS  how long sampling goes on after the load event (default 500)
//   BENCH_SAMPLE_MS  sampling interval (default 4)
//   BENCH_DISPLAY    X display for the private Xvfb, e.g. ":71" (default: the first free one)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const buildDir = path.resolve(process.env.BUILD_DIR || path.join(root, 'build'));
const rounds = positiveInt('BENCH_ROUNDS', 7);
const settleMs = positiveInt('BENCH_SETTLE_MS', 500);
const sampleMs = positiveInt('BENCH_SAMPLE_MS', 4);
const loadTimeoutMs = 30000;
const targets = { startup: 1.15, memory: 1.10 };
const kinds = ['rss', 'pss', 'uss'];

function positiveInt(name, fallback) {
  const text = process.env[name];
  if (text === undefined || text === '') return fallback;
  const n = Number(text);
  if (!Number.isInteger(n) || n <= 0) fail(`${name} must be a positive whole number, not "${text}"`);
  return n;
}

function fail(message) {
  console.error(`startup benchmark: ${message}`);
  process.exit(1);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- process tree and memory from /proc ----

function readText(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null;  // the process has just ended
  }
}

// pid -> { ppid, comm } for every process now.
function processTable() {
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

function descendants(rootPid) {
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
function memoryOf(pid) {
  const text = readText(`/proc/${pid}/smaps_rollup`);
  if (!text) return null;
  const field = (key) => Number((text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm')) || [0, 0])[1]);
  return { rss: field('Rss'), pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty') };
}

// Processes of the tree are told apart by role: the one we started, and WebKit's helpers by name.
function role(pid, comm, rootPid) {
  if (pid === rootPid) return 'ui';
  if (comm.startsWith('WebKitWebProces')) return 'web';
  if (comm.startsWith('WebKitNetworkPr')) return 'network';
  return `other:${comm}`;
}

// ---- one measured start ----

async function measure(side, env) {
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
      byRole[r] ??= { rss: 0, pss: 0, uss: 0 };
      for (const k of kinds) {
        total[k] += mem[k];
        byRole[r][k] += mem[k];
      }
    }
    samples += 1;
    peakRss = Math.max(peakRss, total.rss);
    if (!exited) settled = { ...total, byRole };
    if (exited) break;
    if (loadedAt !== null && settleUntil === null) settleUntil = Date.now() + settleMs;
    if (settleUntil !== null && Date.now() >= settleUntil) break;
    if (Date.now() > deadline) break;
    await sleep(sampleMs);
  }

  await stop(child, exitedPromise, seen);
  if (loadedAt === null || settled === null) {
    const why = exited && !exited.signal ? `ended with code ${exited.code}` : 'did not load its page in time';
    throw new Error(`${side.name} ${why}\n${stderr.trim()}`);
  }
  return { startupMs: Number(loadedAt - t0) / 1e6, peakRss, settled, samples };
}

async function stop(child, exitedPromise, seen) {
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

// ---- display ----

async function startDisplay(tmp) {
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
  const until = Date.now() + 10000;
  while (!fs.existsSync(ready)) {
    if (Date.now() > until) throw new Error('openbox did not start');
    await sleep(20);
  }
  return { display, processes: [wm, xvfb] };
}

// ---- run ----

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

function sideEnv(tmp, display, name) {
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
  delete env.DBUS_SESSION_BUS_ADDRESS;
  return {
    ...env,
    DISPLAY: display,
    GDK_BACKEND: 'x11',
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    LIBGL_ALWAYS_SOFTWARE: '1',
    NO_AT_BRIDGE: '1',
  };
}

async function main() {
  const app = path.join(buildDir, 'bench', 'startup_app');
  const bare = path.join(buildDir, 'bench', 'bare_window');
  for (const exe of [app, bare]) {
    if (!fs.existsSync(exe)) fail(`${exe} is missing; build first (BUILD_DIR=${buildDir} scripts/build)`);
  }
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-startup-bench-'));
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
    // The bare window reads the same page files from a copy of the web root.
    const pageRoot = path.join(tmp, 'webroot');
    fs.cpSync(path.join(root, 'webroot'), pageRoot, { recursive: true });
    const pageUrl = `file://${path.join(pageRoot, 'renderer', 'index.html')}`;

    const { display, processes } = await startDisplay(tmp);
    background.push(...processes);
    const sides = [
      { name: 'app', command: app, args: [], env: sideEnv(tmp, display, 'app') },
      { name: 'bare', command: bare, args: [pageUrl], env: sideEnv(tmp, display, 'bare') },
    ];
    console.log(`display ${display}; ${rounds} rounds after a warm-up; settle ${settleMs} ms; sampling every ${sampleMs} ms`);

    for (const side of sides) await measure(side, side.env);  // warm-up: caches, fonts, first-run folders
    const results = { app: [], bare: [] };
    for (let i = 0; i < rounds; ++i) {
      // Alternate which side goes first so drift in the machine's load falls on both.
      const order = i % 2 ? [sides[1], sides[0]] : sides;
      for (const side of order) {
        const r = await measure(side, side.env);
        results[side.name].push(r);
        const mib = (kib) => (kib / 1024).toFixed(1).padStart(6);
        const parts = Object.entries(r.settled.byRole)
          .map(([k, v]) => `${k} ${mib(v.rss).trim()}`)
          .join(', ');
        console.log(
          `  round ${i + 1} ${side.name.padEnd(4)} ${r.startupMs.toFixed(1).padStart(7)} ms  peak rss ${mib(r.peakRss)} MiB  ` +
            `settled: pss ${mib(r.settled.pss)}, uss ${mib(r.settled.uss)}, rss ${parts}  (${r.samples} samples)`,
        );
      }
    }
    report(results);
  } finally {
    cleanup();
  }
}

function report(results) {
  const med = (side, pick) => median(results[side].map(pick));
  const mib = (kib) => kib / 1024;
  const rows = [
    ['start-up to load event (ms)', (r) => r.startupMs, targets.startup],
    ['peak RSS, all processes (MiB)', (r) => mib(r.peakRss), targets.memory],
    ['settled PSS, all processes (MiB)', (r) => mib(r.settled.pss), null],
    ['settled USS, all processes (MiB)', (r) => mib(r.settled.uss), null],
  ];
  const all = results.app.concat(results.bare);
  const roles = [...new Set(all.flatMap((r) => Object.keys(r.settled.byRole)))].sort();
  for (const role of roles) {
    for (const k of ['rss', 'uss']) {
      rows.push([`  settled ${k.toUpperCase()} of ${role} (MiB)`, (r) => mib(r.settled.byRole[role]?.[k] || 0), null]);
    }
  }

  console.log('');
  console.log(`medians of ${rounds} rounds`);
  console.log(`${''.padEnd(34)}${'app'.padStart(10)}${'bare'.padStart(10)}${'ratio'.padStart(9)}  target`);
  for (const [label, pick, target] of rows) {
    const a = med('app', pick);
    const b = med('bare', pick);
    const ratio = b > 0 ? a / b : NaN;
    const verdict = target === null ? '' : `<= ${target.toFixed(2)}x  ${ratio <= target ? 'met' : 'MISSED'}`;
    console.log(
      `${label.padEnd(34)}${a.toFixed(1).padStart(10)}${b.toFixed(1).padStart(10)}${(ratio.toFixed(3) + 'x').padStart(9)}  ${verdict}`,
    );
  }
}

main().catch((e) => fail(e.message));
