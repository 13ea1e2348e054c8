#!/usr/bin/env node
// Idle benchmark: the application signed in, its main window hidden and its widget shown, against a
// bare WebKitGTK window whose page does what the idle application must do: the same 30 s list fetches
// (one for the main page, one for the widget) against the same stand-in service, drawing the widget's
// rows from the first answer and again only when an answer differs. For each side it takes, over a
// window of quiet time after the pages have loaded and the first answers are drawn, the CPU time of the
// whole process tree (UI process plus WebKit's web and network processes), its context switches and
// the threads started; the sides alternate within the run, so the machine's load falls on both.
//
//   BUILD_DIR=/path/to/build node bench/idle.mjs            # 10 windows of 60 s per side
//   BUILD_DIR=/path/to/build node bench/idle.mjs --quick    # 3 windows of 40 s per side, a quick check
//
// Builds nothing: run scripts/build first (it needs bench/idle_app and bench/bare_window). It starts the
// stand-in service at the build's service address, so nothing else may listen there. Settings
// (environment; they override --quick):
//   BUILD_DIR         build folder (default: build/)
//   BENCH_WINDOWS     measured windows per side (default 10)
//   BENCH_WINDOW_S    length of one window in seconds (default 60)
//   BENCH_SETTLE_S    wait after the load before a window starts (default 5)
//   BENCH_TODOS       to-dos the demo user has beside the demo data (default 0)
//   BENCH_MODE        "signed-in" (default); "signed-out": no login remembered, so the application shows
//                     its login view and the bare page fetches nothing; "long-list": the demo user's
//                     to-dos replaced by BENCH_LONG_LIST (5,000) of them, which both sides fetch and parse
//   BENCH_APP_ENV     extra environment of the application side, "NAME=value NAME=value" (for trials)
//   BENCH_DISPLAY     X display for the private Xvfb, e.g. ":71" (default: the first free one)
//   BENCH_THREADS     when 1, each window also lists the threads that switched most, by role and name
//
// CPU time and context switches are read per thread from /proc every 200 ms, the CPU time in
// nanoseconds from each thread's schedstat (the processes' tick counts, in 10 ms steps, are too coarse
// for windows of a fraction of a CPU second); a thread that starts and ends between two readings is
// counted among the threads started, but its time and switches are not seen (on either side). The
// processes' own tick counts, which do include such threads, are shown beside for a check.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { builtServicePort, descendants, median, positiveInt, readText, role, sideEnv, sleep, startLoaded, stop,
  threadsOf, withDisplay } from './measure.mjs';
import { startStandIn } from '../tests/service/standin.mjs';
import { DEMO_USER } from '../tests/service/seed.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const buildDir = path.resolve(process.env.BUILD_DIR || path.join(root, 'build'));
const quick = process.argv.includes('--quick');
const windows = positiveInt('BENCH_WINDOWS', quick ? 3 : 10, fail);
const windowS = positiveInt('BENCH_WINDOW_S', quick ? 40 : 60, fail);
const settleS = positiveInt('BENCH_SETTLE_S', 5, fail);
const extraTodos = process.env.BENCH_TODOS ? positiveInt('BENCH_TODOS', 0, fail) : 0;
const mode = process.env.BENCH_MODE || 'signed-in';
if (!['signed-in', 'signed-out', 'long-list'].includes(mode)) fail(`BENCH_MODE: no mode "${mode}"`);
const longList = positiveInt('BENCH_LONG_LIST', 5000, fail);
const SAMPLE_MS = 200;
const POLL_MS = 30000;
const targets = { cpu: 1.3, switches: 1.5 };
const TICK = 100;  // clock ticks per second of /proc/<pid>/stat (USER_HZ on Linux)

function fail(message) {
  console.error(`idle benchmark: ${message}`);
  process.exit(1);
}

// ---- the service and the bare page ----

// The bare page: the widget's stylesheet and list box; every 30 s two list fetches, as the hidden main
// page and the widget make them, each answer parsed; the rows drawn with the widget's markup when an
// answer differs.
const BARE_PAGE = `<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>bare</title>
<link rel="stylesheet" href="/renderer/fonts.css"><link rel="stylesheet" href="/renderer/widget.css"></head>
<body><div id="w-root"><div id="w-panel"><div id="w-list"></div></div></div>
<script>
(function () {
  var drawn = null;
  function esc(s) { return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;'); }
  function row(t) {
    var title = String(t.title || ''), content = String(t.content || '');
    var h = '<div class="w-item" data-id="' + esc(t.id) + '"><span class="w-check" data-act="check"></span>';
    h += '<div class="w-main" data-act="edit"><div class="w-t">' + esc(title || content || '（未命名）') + '</div>';
    if (title && content) h += '<div class="w-c">' + esc(Array.from(content).slice(0, 42).join('')) + '</div>';
    if (t.remind) h += '<div class="w-meta"><span class="w-r">⏰ ' + esc(String(t.remind).slice(5, 16)) + '</span></div>';
    return h + '</div><div class="w-act"><span class="w-cdot none" data-act="color"></span><span class="w-del" data-act="del">✕</span></div></div>';
  }
  // Every answer is parsed, as the app's pages must parse theirs to know what it holds; the rows are
  // drawn again only when it differs from the one drawn.
  function fetchList(draw) {
    return fetch('/api/memo/list').then(function (r) { return r.text(); }).then(function (text) {
      var list = JSON.parse(text).list || [];
      if (!draw || text === drawn) return;
      drawn = text;
      document.getElementById('w-list').innerHTML = list.map(row).join('');
    });
  }
  if (${mode === 'signed-out'}) {
    document.title = 'drawn';
    return;
  }
  Promise.all([fetchList(false), fetchList(true)]).then(function () { document.title = 'drawn'; });
  setInterval(function () { fetchList(false); }, ${POLL_MS});
  setInterval(function () { fetchList(true); }, ${POLL_MS});
})();
</script></body></html>`;

// Serves the bare page, the web root's files, and the list from the stand-in with the demo user's token.
async function startBareServer(serviceUrl, token) {
  const renderer = path.join(root, 'webroot', 'renderer');
  const types = { '.css': 'text/css', '.js': 'text/javascript', '.html': 'text/html' };
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/bare.html') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(BARE_PAGE);
    } else if (url.pathname === '/api/memo/list') {
      const answer = await fetch(`${serviceUrl}/api/memo/list`, { headers: { Authorization: `Bearer ${token}` } });
      res.writeHead(answer.status, { 'Content-Type': 'application/json; charset=utf-8' });
      res.end(Buffer.from(await answer.arrayBuffer()));
    } else if (url.pathname.startsWith('/renderer/') && !url.pathname.includes('..')) {
      const file = path.join(renderer, url.pathname.slice('/renderer/'.length));
      const body = readText(file);
      if (body === null) {
        res.writeHead(404).end();
      } else {
        res.writeHead(200, { 'Content-Type': `${types[path.extname(file)] || 'text/plain'}; charset=utf-8` });
        res.end(body);
      }
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

// ---- counting from /proc ----

// CPU ticks of each process of the tree (threads that ended included), and CPU nanoseconds and context
// switches of each of their threads, by id, with the threads' names.
function snapshot(rootPid) {
  const cpu = new Map();
  const ns = new Map();
  const switches = new Map();
  const names = new Map();
  const roles = new Map();
  for (const { pid, comm } of descendants(rootPid)) {
    roles.set(pid, role(pid, comm, rootPid));
    const stat = readText(`/proc/${pid}/stat`);
    if (!stat) continue;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    cpu.set(pid, Number(fields[11]) + Number(fields[12]));  // utime, stime
    for (const tid of threadsOf(pid)) {
      const status = readText(`/proc/${pid}/task/${tid}/status`);
      if (!status) continue;
      const n = (key) => Number((status.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm')) || [0, 0])[1]);
      switches.set(`${pid}/${tid}`, n('voluntary_ctxt_switches') + n('nonvoluntary_ctxt_switches'));
      names.set(`${pid}/${tid}`, (status.match(/^Name:\s+(.*)$/m) || [0, '?'])[1]);
      const sched = readText(`/proc/${pid}/task/${tid}/schedstat`);
      if (sched) ns.set(`${pid}/${tid}`, Number(sched.split(' ')[0]));
    }
  }
  return { cpu, ns, switches, names, roles };
}

// Counts over `ms` from now: CPU seconds, context switches, threads started (and how many by name).
async function countOver(rootPid, ms) {
  const first = snapshot(rootPid);
  const lastCpu = new Map(first.cpu);
  const lastSwitches = new Map(first.switches);
  const lastNs = new Map(first.ns);
  const names = new Map(first.names);
  const roles = new Map(first.roles);
  const end = Date.now() + ms;
  while (Date.now() < end) {
    await sleep(Math.min(SAMPLE_MS, Math.max(0, end - Date.now())));
    const now = snapshot(rootPid);
    for (const [k, v] of now.cpu) lastCpu.set(k, v);
    for (const [k, v] of now.switches) lastSwitches.set(k, v);
    for (const [k, v] of now.ns) lastNs.set(k, v);
    for (const [k, v] of now.names) names.set(k, v);
    for (const [k, v] of now.roles) roles.set(k, v);
  }
  let ticks = 0;
  for (const [pid, v] of lastCpu) ticks += v - (first.cpu.get(pid) ?? 0);
  // A thread's key is "<pid>/<tid>": its role is its process's.
  const roleOf = (key) => roles.get(Number(key.split('/')[0]));
  let ns = 0;
  const nsByRole = {};
  for (const [tid, v] of lastNs) {
    const d = v - (first.ns.get(tid) ?? 0);
    ns += d;
    nsByRole[roleOf(tid)] = (nsByRole[roleOf(tid)] || 0) + d / 1e9;
  }
  let switches = 0;
  let started = 0;
  const startedNames = {};
  const switchesByThread = {};
  for (const [tid, v] of lastSwitches) {
    if (!first.switches.has(tid)) {
      started += 1;
      startedNames[names.get(tid)] = (startedNames[names.get(tid)] || 0) + 1;
    }
    const d = v - (first.switches.get(tid) ?? 0);
    const key = `${roleOf(tid)}:${names.get(tid)}`;
    switchesByThread[key] = (switchesByThread[key] || 0) + d;
    switches += d;
  }
  return { cpuS: ns / 1e9, cpuByRole: nsByRole, tickS: ticks / TICK, switches, switchesByThread,
    threadsStarted: started, startedNames };
}

// ---- one window ----

async function runWindow(side, service) {
  const run = await startLoaded(side);
  const { child } = run;
  const seen = new Map();
  try {
    await sleep(settleS * 1000);
    for (const { pid, comm } of descendants(child.pid)) seen.set(pid, comm);
    const before = service.control.requests({ path: '/api/memo/list' }).length;
    const counted = await countOver(child.pid, windowS * 1000);
    for (const { pid, comm } of descendants(child.pid)) seen.set(pid, comm);
    if (run.exited()) throw new Error(`${side.name} ended during the window\n${run.err().trim()}`);
    const fetches = service.control.requests({ path: '/api/memo/list' }).length - before;
    return { ...counted, fetches, processes: seen.size };
  } finally {
    await stop(child, run.exitedPromise, seen);
  }
}

// ---- run ----

async function main() {
  const app = path.join(buildDir, 'bench', 'idle_app');
  const bare = path.join(buildDir, 'bench', 'bare_window');
  for (const exe of [app, bare]) if (!fs.existsSync(exe)) fail(`${exe} is missing; build first (BUILD_DIR=${buildDir} scripts/build)`);

  let service = null;
  let bareServer = null;
  try {
    service = await startStandIn({ port: builtServicePort(buildDir, fail) });
    // No reminder falls due while the sides idle: the service's clock is set back a year.
    const year = new Date().getFullYear() - 1;
    service.control.setClock(`${year}-01-01 00:00`);
    const token = service.control.token(DEMO_USER);
    for (let i = 0; i < extraTodos; ++i) {
      await fetch(`${service.url}/api/memo`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify({ status: 'todo', title: `待办 ${i + 1}`, content: `第 ${i + 1} 条的内容`, remind: '' }),
      });
    }
    if (mode === 'long-list') service.control.memos(longList, DEMO_USER);
    bareServer = await startBareServer(service.url, token);
    await withDisplay('tq-idle-bench-', async (tmp, display) => {
      const appEnv = sideEnv(tmp, display, 'app');
      for (const pair of (process.env.BENCH_APP_ENV || '').split(/\s+/).filter(Boolean)) {
        const eq = pair.indexOf('=');
        if (eq <= 0) fail(`BENCH_APP_ENV: "${pair}" is not NAME=value`);
        appEnv[pair.slice(0, eq)] = pair.slice(eq + 1);
      }
      const dataDir = path.join(appEnv.XDG_DATA_HOME, 'com.tavmo.desktop');
      fs.mkdirSync(dataDir, { recursive: true });
      if (mode !== 'signed-out') {
        fs.writeFileSync(path.join(dataDir, 'auth.json'), JSON.stringify({ token, user: { username: DEMO_USER } }));
      }
      const sides = [
        { name: 'app', command: app, args: [], env: appEnv },
        { name: 'bare', command: bare, args: [`${bareServer.url}/bare.html`], env: sideEnv(tmp, display, 'bare') },
      ];
      console.log(`${mode}${mode === 'long-list' ? ` (${longList} to-dos)` : ''}; display ${display}; ${windows} windows of ${windowS} s per side, alternating, ${settleS} s after the load; ` +
        `load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} CPUs`);

      const results = { app: [], bare: [] };
      for (let i = 0; i < windows; ++i) {
        const order = i % 2 ? [sides[1], sides[0]] : sides;
        for (const side of order) {
          const r = await runWindow(side, service);
          results[side.name].push(r);
          const parts = Object.entries(r.cpuByRole).map(([k, v]) => `${k} ${v.toFixed(3)}`).join(', ');
          console.log(`  window ${String(i + 1).padStart(2)} ${side.name.padEnd(4)} cpu ${r.cpuS.toFixed(3).padStart(6)} s (${parts}; ticks ${r.tickS.toFixed(2)} s)  ` +
            `switches ${String(r.switches).padStart(7)}  threads started ${String(r.threadsStarted).padStart(3)}  ` +
            `list fetches ${r.fetches}  (load ${os.loadavg()[0].toFixed(1)})` +
            (r.threadsStarted ? `  started: ${Object.entries(r.startedNames).map(([k, v]) => `${k} ×${v}`).join(', ')}` : ''));
          if (process.env.BENCH_THREADS === '1') {
            const top = Object.entries(r.switchesByThread).sort((a, b) => b[1] - a[1]).slice(0, 8);
            console.log(`      switched most: ${top.map(([k, v]) => `${k} ${v}`).join(', ')}`);
          }
        }
      }
      report(results);
    });
  } finally {
    bareServer?.close();
    await service?.close();
  }
}

function report(results) {
  const num = (x) => x.toFixed(Math.abs(x) < 10 ? 3 : 0);
  const spread = (xs) => `${num(Math.min(...xs))}–${num(Math.max(...xs))}`;
  const rows = [
    ['CPU seconds per window', (r) => r.cpuS, targets.cpu],
    ['  the same in 10 ms ticks', (r) => r.tickS, null],
    ['context switches per window', (r) => r.switches, targets.switches],
    ['threads started per window', (r) => r.threadsStarted, null],
    ['list fetches per window', (r) => r.fetches, null],
  ];
  console.log('');
  console.log(`medians of ${windows} windows of ${windowS} s (min–max); ratio of the medians, and of each window pair (min–max)`);
  console.log(`${''.padEnd(30)}${'app'.padStart(22)}${'bare'.padStart(22)}${'ratio'.padStart(9)}${'pairs'.padStart(14)}  target`);
  for (const [label, pick, target] of rows) {
    const a = results.app.map(pick);
    const b = results.bare.map(pick);
    const ratio = median(b) > 0 ? median(a) / median(b) : NaN;
    const pairs = a.map((x, i) => (b[i] > 0 ? x / b[i] : NaN));
    const cell = (xs) => `${num(median(xs))} (${spread(xs)})`;
    const verdict = target === null ? '' : `<= ${target.toFixed(2)}x  ${ratio <= target ? 'met' : 'MISSED'}`;
    console.log(`${label.padEnd(30)}${cell(a).padStart(22)}${cell(b).padStart(22)}${(ratio.toFixed(2) + 'x').padStart(9)}` +
      `${spread(pairs).padStart(14)}  ${verdict}`);
  }
  console.log(`load average at the end ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
}

main().catch((e) => fail(e.stack || e.message));
