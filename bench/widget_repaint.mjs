#!/usr/bin/env node
// What a poll that adds a to-do costs the application with its widget shown, under the shared-memory
// renderer (WEBKIT_DISABLE_DMABUF_RENDERER=1), with and without the widget's whole repaint: after a
// change the host paints the translucent card afresh once its updates settle, but only where a
// compositing manager blends the window with what lies behind it. So the same executable runs on two
// private displays at once, one with a compositing manager (xcompmgr), where the repaint follows each
// change, and one without, where it never runs: the baseline. Both sides are signed in as users with
// lists of the same shape; each window adds one to-do to the side's user and ends 3 s after both of
// its pages (the hidden main page and the widget) have fetched the list again. The CPU time of each
// side's whole process tree (UI process plus WebKit's web and network processes) is summed per window
// from every thread's schedstat; the sides run side by side, so the machine's load falls on both.
//
//   BUILD_DIR=/path/to/build node bench/widget_repaint.mjs
//
// Builds nothing: run scripts/build first (it needs bench/idle_app). It starts the stand-in service at
// the build's service address, so nothing else may listen there. Settings (environment):
//   BUILD_DIR       build folder (default: build/)
//   BENCH_WINDOWS   measured windows per side (default 8), after one warm-up window
//   BENCH_TODOS     to-dos each user has to begin with (default 6)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

import { builtServicePort, descendants, median, positiveInt, readText, sideEnv, sleep, startDisplay, startLoaded, stop,
  threadsOf } from './measure.mjs';
import { startStandIn } from '../tests/service/standin.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const buildDir = path.resolve(process.env.BUILD_DIR || path.join(root, 'build'));
const windows = positiveInt('BENCH_WINDOWS', 8, fail);
const todos = positiveInt('BENCH_TODOS', 6, fail);
const SETTLE_MS = 5000;
const AFTER_POLL_MS = 3000;
const target = 1.10;

function fail(message) {
  console.error(`widget repaint benchmark: ${message}`);
  process.exit(1);
}

// CPU nanoseconds of every thread of the process tree so far, by "<pid>/<tid>".
function threadTimes(rootPid) {
  const ns = new Map();
  for (const { pid } of descendants(rootPid)) {
    for (const tid of threadsOf(pid)) {
      const sched = readText(`/proc/${pid}/task/${tid}/schedstat`);
      if (sched) ns.set(`${pid}/${tid}`, Number(sched.split(' ')[0]));
    }
  }
  return ns;
}

// CPU seconds the tree spends while `body` runs, read every 200 ms so that threads that end are
// counted up to their last reading.
async function cpuDuring(rootPid, body) {
  const first = threadTimes(rootPid);
  const last = new Map(first);
  let done = false;
  const sampler = (async () => {
    while (!done) {
      for (const [k, v] of threadTimes(rootPid)) last.set(k, v);
      await sleep(200);
    }
  })();
  try {
    await body();
  } finally {
    done = true;
    await sampler;
  }
  for (const [k, v] of threadTimes(rootPid)) last.set(k, v);
  let ns = 0;
  for (const [k, v] of last) ns += v - (first.get(k) ?? 0);
  return ns / 1e9;
}

async function addTodo(service, token, n) {
  const res = await fetch(`${service.url}/api/memo`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ status: 'todo', title: `新待办 ${n}`, content: `第 ${n} 条新加的内容`, remind: '' }),
  });
  if (!(await res.json()).ok) throw new Error('the stand-in did not add the to-do');
}

// The list fetches made with `token` after request number `since`.
const fetchesSince = (service, token, since) => service.control.requests({ path: '/api/memo/list', since })
  .filter((r) => r.headers?.authorization === `Bearer ${token}`).length;

// One window of a side: a to-do added, both pages' next fetches, 3 s after the later one.
async function measureWindow(service, side, run, n) {
  const seq = service.control.requests().at(-1)?.seq ?? 0;
  return cpuDuring(run.child.pid, async () => {
    await addTodo(service, side.token, n);
    const deadline = Date.now() + 2 * 30_000 + 10_000;
    while (fetchesSince(service, side.token, seq) < 2) {
      if (run.exited()) throw new Error(`${side.name} ended\n${run.err().trim()}`);
      if (Date.now() > deadline) throw new Error(`${side.name}: its pages did not fetch the list again`);
      await sleep(100);
    }
    await sleep(AFTER_POLL_MS);
  });
}

async function main() {
  const app = path.join(buildDir, 'bench', 'idle_app');
  if (!fs.existsSync(app)) fail(`${app} is missing; build first (BUILD_DIR=${buildDir} scripts/build)`);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-repaint-bench-'));
  const background = [];
  const runs = [];
  let service = null;
  try {
    service = await startStandIn({ port: builtServicePort(buildDir, fail) });
    // No reminder falls due meanwhile: the service's clock is set back a year.
    service.control.setClock(`${new Date().getFullYear() - 1}-01-01 00:00`);
    const sides = [];
    for (const [name, user, composited] of [['step', 'demo', true], ['no step', 'alice', false]]) {
      const dir = path.join(tmp, user);
      fs.mkdirSync(dir);
      const { display, processes } = await startDisplay(dir);
      background.push(...processes);
      if (composited) {
        const manager = spawn('xcompmgr', ['-n'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
        background.push(manager);
        await sleep(500);
        if (manager.exitCode !== null) fail('xcompmgr ended');
      }
      const env = sideEnv(dir, display, user);
      const token = service.control.token(user);
      service.control.memos(todos, user);
      const dataDir = path.join(env.XDG_DATA_HOME, 'com.tavmo.desktop');
      fs.mkdirSync(dataDir, { recursive: true });
      fs.writeFileSync(path.join(dataDir, 'auth.json'), JSON.stringify({ token, user: { username: user } }));
      sides.push({ name, command: app, env, token, display, composited });
    }
    for (const side of sides) runs.push(await startLoaded(side));
    await sleep(SETTLE_MS);
    console.log(`${windows} windows per side after a warm-up, side by side; displays ${sides.map((s) => `${s.display} ` +
      `(${s.composited ? 'xcompmgr' : 'no compositing manager'})`).join(', ')}; load average ` +
      `${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} CPUs`);
    const results = sides.map(() => []);
    for (let i = 0; i <= windows; ++i) {
      const cpu = await Promise.all(sides.map((side, k) => measureWindow(service, side, runs[k], i)));
      const load = os.loadavg()[0].toFixed(1);
      if (i === 0) {
        console.log(`  warm-up   ${sides.map((s, k) => `${s.name} ${(cpu[k] * 1000).toFixed(0)} ms`).join(', ')}  (load ${load})`);
        continue;
      }
      cpu.forEach((c, k) => results[k].push(c));
      console.log(`  window ${String(i).padStart(2)} ${sides.map((s, k) => `${s.name} ${(cpu[k] * 1000).toFixed(0).padStart(4)} ms`).join(', ')}` +
        `  ratio ${(cpu[0] / cpu[1]).toFixed(3)}  (load ${load})`);
    }
    const [step, none] = results.map(median);
    const pairs = results[0].map((c, i) => c / results[1][i]);
    const range = (xs) => `${Math.min(...xs).toFixed(3)}–${Math.max(...xs).toFixed(3)}`;
    console.log('');
    console.log(`CPU per window with a poll that adds a to-do (medians of ${windows}): with the repaint ` +
      `${(step * 1000).toFixed(0)} ms, without ${(none * 1000).toFixed(0)} ms; ratio ${(step / none).toFixed(3)}x ` +
      `(pairs ${range(pairs)}), target <= ${target.toFixed(2)}x: ${step / none <= target ? 'met' : 'MISSED'}; ` +
      `load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  } finally {
    for (const run of runs) await stop(run.child, run.exitedPromise, new Map());
    for (const p of background) {
      try {
        p.kill('SIGTERM');
      } catch {}
    }
    await service?.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((e) => fail(e.message));
