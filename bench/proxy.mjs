#!/usr/bin/env node
// Service proxy benchmark, in one run against the local stand-in service:
//   1. a small GET through MemoAPI from the main page (page → host command → service → page) against
//      the engine's own fetch() and JSON parse of the same endpoint in a bare page of the service's own
//      origin (bench/bare_window on the stand-in's /__control/page), and against one curl request
//      (curl's own transfer time, without its process start), in alternate batches of 10;
//   2. `MemoAPI.list()` of BENCH_LIST (20,000) to-dos, from the call to the list in the page's hands,
//      against the bare page's fetch() and JSON parse of the same list, and against curl fetching it;
//   3. a 15 MiB attachment uploaded and downloaded through the page bridge against curl doing the same
//      two transfers, leg by leg, and the upload leg also against the engine's own FormData POST of the
//      same file from the same page to the same address (its answer unread: the page may not read it);
//      the same upload leg for a 1 MiB file against the engine's POST;
//   4. a 1 MiB attachment (a thumbnail's worth) downloaded through the bridge against curl; each download
//      leg (15 MiB and 1 MiB) also against the bare page's own fetch() of the same attachment into an
//      ArrayBuffer;
//   5. the peak memory (PSS) of the UI and web processes during a 15 MiB round trip above their idle
//      figure, against the bytes moved (15 MiB up plus 15 MiB down).
// Each side runs alternately; the medians, their spread (lowest to highest) and ratios are printed.
//
//   TQ_BUILD_DIR=/path/to/build node bench/proxy.mjs
//
// Builds nothing: run scripts/build first. The stand-in listens at the service address the executable
// was built with. Settings (environment):
//   TQ_BUILD_DIR     build folder holding tavmo-desktop (default: build/)
//   TQ_E2E_DISPLAYS  X display numbers to use (default 100-199)
//   BENCH_GETS       small GETs per side (default 200, after 5 warm-up requests per side)
//   BENCH_LIST       the long list's length (default 20000)
//   BENCH_ROUNDS     rounds per side of the 15 MiB and 1 MiB legs (default 5, after one warm-up round)
//   BENCH_THREADS    when set, that many small GETs per side after part 1, twice alternately, with each
//                    thread's CPU time and times scheduled per call (from /proc/…/schedstat) for the
//                    app's processes, the bare page's and this process (the stand-in), to see where a
//                    call's time goes
import { execFile, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startApp } from '../tests/e2e/harness.mjs';
import { startStandIn } from '../tests/service/standin.mjs';
import { builtServiceUrl } from '../tests/e2e/session.mjs';
import { descendants, memoryOf, median, middleMean, positiveInt, readText, role, sideEnv, stop,
  threadsOf } from './measure.mjs';

const gets = positiveInt('BENCH_GETS', 200);
const rounds = positiveInt('BENCH_ROUNDS', 5);
const BIG = 15 * 1024 * 1024;
const SMALL = 1024 * 1024;
const LIST = positiveInt('BENCH_LIST', 20000);
const targets = { get: 1.3, getEngine: 1.2, list: 1.5, big: 3, bigUp: 1.5, bigDown: 1.5, small: 1.3, memory: 3 };
const buildDir = path.resolve(process.env.TQ_BUILD_DIR || path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'build'));

// curl's total transfer time in milliseconds.
function curl(args) {
  return new Promise((resolve, reject) => {
    execFile('curl', ['-s', '-S', '--fail', '-o', '/dev/null', '-w', '%{time_total}', ...args],
      { maxBuffer: 1 << 20 }, (err, stdout, stderr) => {
        if (err) reject(new Error(`curl ${args.join(' ')}: ${stderr || err.message}`));
        else resolve(Number(stdout) * 1000);
      });
  });
}

// The mean time of `n` sequential small GETs in the page, in milliseconds (the page's clock counts
// whole milliseconds, so single requests are not timed one by one).
function pageGets(app, n) {
  return app.driver.evalAsync(async (n) => {
    const t0 = performance.now();
    for (let i = 0; i < n; i++) await window.MemoAPI.aiUsage();
    return (performance.now() - t0) / n;
  }, n);
}

// Random bytes and a File of them made in the page ahead of a round, outside its time.
function prepare(app, size) {
  return app.driver.evalAsync(async (size) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(size, i + 65536)));
    window.__bench = { bytes, file: new File([bytes], 'big.bin') };
  }, size);
}

// The time of one `MemoAPI.list()` in the page, from the call to the list in hand, and its length.
function pageList(app) {
  return app.driver.evalAsync(async () => {
    const t0 = performance.now();
    const list = await window.MemoAPI.list();
    return { ms: performance.now() - t0, rows: Array.isArray(list?.list) ? list.list.length : -1 };
  });
}

// The engine's own upload of the prepared file, as a FormData POST from the page to `url`, in
// milliseconds: the body sent and the answer's head back.
async function engineUpload(app, size, url) {
  await prepare(app, size);
  return app.driver.evalAsync(async (url) => {
    const { file } = window.__bench;
    window.__bench = null;
    const form = new FormData();
    form.append('file', file, 'big.bin');
    form.append('type', 'file');
    const t0 = performance.now();
    await fetch(url, { method: 'POST', body: form, mode: 'no-cors', cache: 'no-store' });
    return performance.now() - t0;
  }, url);
}

// The bare page of the engine's own fetches: served by the stand-in at its own origin, so that its
// requests are same-origin with the bearer header, as curl's and the host's are. It asks a job server of
// this script's for a job ({kind: "get", n} or {kind: "list"}), runs it and posts its time back, until it
// is told to stop; jobs and results cross outside the timed part.
async function startEnginePage(display, bus, work, origin, token) {
  let waiting = null;  // the page's request for its next job
  let pending = null;  // {job, resolve} not yet handed to the page
  let answered = null; // the resolve of the job the page runs
  const hand = () => {
    if (!waiting || !pending) return;
    waiting.end(JSON.stringify(pending.job));
    answered = pending.resolve;
    waiting = null;
    pending = null;
  };
  const server = http.createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    if (req.url === '/job') {
      waiting = res;
      return hand();
    }
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      res.end('{}');
      const done = answered;
      answered = null;
      done?.(JSON.parse(body));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const jobs = `http://127.0.0.1:${server.address().port}`;
  const html = `<!doctype html><meta charset="utf-8"><title>engine fetch</title><script>
const headers = { Authorization: 'Bearer ${token}' };
async function get(path) { return (await fetch(path, { headers, cache: 'no-store' })).json(); }
async function run() {
  for (;;) {
    const job = await (await fetch('${jobs}/job', { cache: 'no-store' })).json();
    if (job.stop) return;
    let rows = -1;
    const t0 = performance.now();
    if (job.kind === 'get') {
      for (let i = 0; i < job.n; i++) await get('/api/ai/usage');
    } else if (job.kind === 'download') {
      const buf = await (await fetch('/api/memo/attachment/' + job.id, { headers, cache: 'no-store' })).arrayBuffer();
      rows = buf.byteLength;
    } else {
      const v = await get('/api/memo/list');
      rows = Array.isArray(v.list) ? v.list.length : -1;
    }
    const ms = (performance.now() - t0) / (job.n || 1);
    await fetch('${jobs}/result', { method: 'POST', body: JSON.stringify({ ms, rows }) });
  }
}
run();
</script>`;
  const put = await fetch(`${origin}/__control/page`, {
    method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ html }),
  });
  if (!put.ok) throw new Error(`the stand-in took no page: ${put.status}`);
  const env = { ...sideEnv(work, display, 'engine'), DBUS_SESSION_BUS_ADDRESS: bus };
  const child = spawn(path.join(buildDir, 'bench', 'bare_window'), [`${origin}/__control/page`],
    { env, stdio: ['ignore', 'ignore', 'inherit'], detached: true });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const run = (job) => new Promise((resolve, reject) => {
    const limit = setTimeout(() => reject(new Error(`the engine's page did not answer ${JSON.stringify(job)}`)), 120000);
    pending = { job, resolve: (r) => { clearTimeout(limit); resolve(r); } };
    hand();
  });
  return {
    run,
    pid: child.pid,
    async close() {
      if (waiting) waiting.end(JSON.stringify({ stop: true }));
      await stop(child, exited, new Map());
      server.close();
    },
  };
}

// One upload and download of the prepared bytes in the page; the times in milliseconds.
async function pageBig(app, size, memo) {
  await prepare(app, size);
  return app.driver.evalAsync(async (size, memo) => {
    const { bytes, file } = window.__bench;
    window.__bench = null;
    const t0 = performance.now();
    const up = await window.MemoAPI.upload(memo, file, 'file');
    const t1 = performance.now();
    const down = await window.MemoAPI.download(up.id);
    const t2 = performance.now();
    if (!down.ok || down.buf.length !== size) throw new Error(`download gave ${down.buf.length} bytes: ${down.msg}`);
    for (let i = 0; i < size; i += 4099) if (down.buf[i] !== bytes[i]) throw new Error(`byte ${i} differs`);
    return { total: t2 - t0, up: t1 - t0, down: t2 - t1 };
  }, size, memo);
}

// The download of attachment `id` through the page bridge, in milliseconds.
function pageDownload(app, id, size) {
  return app.driver.evalAsync(async (id, size) => {
    const t0 = performance.now();
    const down = await window.MemoAPI.download(id);
    const t1 = performance.now();
    if (!down.ok || down.buf.length !== size) throw new Error(`download gave ${down.buf.length} bytes: ${down.msg}`);
    return t1 - t0;
  }, id, size);
}

// PSS in bytes of the app's UI and web processes, together.
function appMemory(pid) {
  let total = 0;
  for (const p of descendants(pid)) {
    const r = role(p.pid, p.comm, pid);
    if (r !== 'ui' && r !== 'web') continue;
    const m = memoryOf(p.pid);
    if (m) total += m.pss * 1024;
  }
  return total;
}

// The peak of appMemory while `run` runs, sampled every few milliseconds, and the figure before it.
async function peakDuring(pid, run) {
  const idle = appMemory(pid);
  let peak = idle;
  const timer = setInterval(() => { peak = Math.max(peak, appMemory(pid)); }, 5);
  try {
    await run();
  } finally {
    clearInterval(timer);
  }
  peak = Math.max(peak, appMemory(pid));
  return { idle, peak };
}

// Each thread's CPU time (ns) and times scheduled so far, by "<pid>/<tid>", with its "process: thread"
// name; a process's main thread is named apart from the threads that share its name.
function threadTimes(pids) {
  const out = new Map();
  for (const pid of pids) {
    const owner = (readText(`/proc/${pid}/comm`) || '').trim();
    for (const tid of threadsOf(pid)) {
      const stat = readText(`/proc/${pid}/task/${tid}/schedstat`);
      if (!stat) continue;
      const thread = (readText(`/proc/${pid}/task/${tid}/comm`) || '').trim();
      const [run, , slices] = stat.trim().split(' ').map(Number);
      out.set(`${pid}/${tid}`, { name: `${owner}: ${tid === String(pid) ? 'main' : thread}`, run, slices });
    }
  }
  return out;
}

// Prints what `n` calls made by `calls()` cost each thread of `pids`, per call, threads of one name
// together; a thread that ended meanwhile is left out, one that started counts from nothing.
async function threadReport(label, pids, n, calls) {
  const before = threadTimes(pids);
  const ms = await calls();
  const byName = new Map();
  for (const [key, after] of threadTimes(pids)) {
    const was = before.get(key) || { run: 0, slices: 0 };
    const sum = byName.get(after.name) || { run: 0, slices: 0, threads: 0 };
    byName.set(after.name, { run: sum.run + after.run - was.run, slices: sum.slices + after.slices - was.slices,
      threads: sum.threads + 1 });
  }
  const rows = [...byName].map(([name, r]) => ({ name, threads: r.threads, us: r.run / n / 1000, runs: r.slices / n }))
    .filter((r) => r.us >= 2).sort((a, b) => b.us - a.us);
  console.log(`  ${label}: ${(ms * 1000).toFixed(0)} µs a call, load ${os.loadavg()[0].toFixed(1)}`);
  for (const r of rows) {
    console.log(`    ${`${r.name}${r.threads > 1 ? ` (${r.threads} threads)` : ''}`.padEnd(48)} ` +
      `${r.us.toFixed(1).padStart(7)} µs CPU, scheduled ${r.runs.toFixed(2)} times`);
  }
}

const spread = (xs) => `${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)}`;

async function main() {
  const base = builtServiceUrl();
  const service = await startStandIn({ port: Number(base.port) });
  const token = service.control.token();
  const origin = base.origin;
  const auth = ['-H', `Authorization: Bearer ${token}`];
  let app;
  let engine;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-bench-'));
  try {
    app = await startApp({ stores: { 'auth.json': { token, user: { username: 'demo' } } } });
    engine = await startEnginePage(app.display.display, app.display.busAddress, work, origin, token);

    // 1. Small GET: alternating batches, the median of the batch means.
    const url = `${origin}/api/ai/usage`;
    await pageGets(app, 5);
    await engine.run({ kind: 'get', n: 5 });
    for (let i = 0; i < 5; i++) await curl([...auth, url]);
    const batch = 10;
    const pageTimes = [];
    const engineTimes = [];
    const curlTimes = [];
    for (let done = 0; done < gets; done += batch) {
      const n = Math.min(batch, gets - done);
      pageTimes.push(await pageGets(app, n));
      engineTimes.push((await engine.run({ kind: 'get', n })).ms);
      let sum = 0;
      for (let i = 0; i < n; i++) sum += await curl([...auth, url]);
      curlTimes.push(sum / n);
    }
    // A batch's mean is known to a tenth of a millisecond only: the middle of the batches, not their median.
    const get = { page: middleMean(pageTimes), engine: middleMean(engineTimes), curl: middleMean(curlTimes) };
    const perThread = positiveInt('BENCH_THREADS', 0);
    if (perThread) {
      console.log(`small GET, the CPU time of each thread per call (${perThread} calls a side, alternately):`);
      const appPids = descendants(app.child.pid).map((p) => p.pid);
      const enginePids = descendants(engine.pid).map((p) => p.pid);
      for (let round = 0; round < 2; round++) {
        await threadReport('through MemoAPI', [...appPids, process.pid], perThread, () => pageGets(app, perThread));
        await threadReport("the engine's own fetch", [...enginePids, process.pid], perThread,
          async () => (await engine.run({ kind: 'get', n: perThread })).ms);
      }
    }

    // 2. The long list, alternately.
    service.control.memos(LIST);
    const listUrl = `${origin}/api/memo/list`;
    const first = await pageList(app);
    if (first.rows !== LIST) throw new Error(`MemoAPI.list() gave ${first.rows} to-dos for ${LIST}`);
    await curl([...auth, listUrl]);
    const engineFirst = await engine.run({ kind: 'list' });
    if (engineFirst.rows !== LIST) throw new Error(`the engine's page got ${engineFirst.rows} to-dos for ${LIST}`);
    const pageLists = [];
    const engineLists = [];
    const curlLists = [];
    for (let r = 0; r < rounds * 2; r++) {
      pageLists.push((await pageList(app)).ms);
      engineLists.push((await engine.run({ kind: 'list' })).ms);
      curlLists.push(await curl([...auth, listUrl]));
    }
    // One to-do again for the uploads that follow.
    const [memo] = service.control.memos(1);

    // 2. 15 MiB up and down.
    const file = path.join(work, 'big.bin');
    fs.writeFileSync(file, crypto.randomBytes(BIG));
    const curlBig = async () => {
      const up = await new Promise((resolve, reject) => {
        execFile('curl', ['-s', '-S', '--fail', '-w', '\n%{time_total}', ...auth, '-F', `file=@${file};filename=big.bin`,
          '-F', 'type=file', `${origin}/api/memo/${memo}/upload`], { maxBuffer: 1 << 20 }, (err, stdout, stderr) => {
          if (err) return reject(new Error(`curl upload: ${stderr || err.message}`));
          const [body, time] = stdout.split('\n');
          resolve({ id: JSON.parse(body).id, ms: Number(time) * 1000 });
        });
      });
      const down = await curl([...auth, `${origin}/api/memo/attachment/${up.id}`]);
      return { total: up.ms + down, up: up.ms, down, id: up.id };
    };
    // The bare page's own fetch of an attachment into an ArrayBuffer, in milliseconds.
    const engineDownload = async (id, size) => {
      const r = await engine.run({ kind: 'download', id });
      if (r.rows !== size) throw new Error(`the engine's page got ${r.rows} bytes of ${size}`);
      return r.ms;
    };
    const uploadUrl = `${origin}/api/memo/${memo}/upload`;
    await pageBig(app, BIG, memo);
    await engineDownload((await curlBig()).id, BIG);
    await engineUpload(app, BIG, uploadUrl);
    const pageBigs = [];
    const curlBigs = [];
    const engineUps = [];
    const engineDowns = [];
    for (let r = 0; r < rounds; r++) {
      pageBigs.push(await pageBig(app, BIG, memo));
      curlBigs.push(await curlBig());
      engineDowns.push(await engineDownload(curlBigs.at(-1).id, BIG));
      engineUps.push(await engineUpload(app, BIG, uploadUrl));
    }

    // The upload leg of 1 MiB, alternately with the engine's POST of the same size.
    await pageBig(app, SMALL, memo);
    await engineUpload(app, SMALL, uploadUrl);
    const pageSmallUps = [];
    const engineSmallUps = [];
    for (let r = 0; r < rounds * 4; r++) {
      pageSmallUps.push((await pageBig(app, SMALL, memo)).up);
      engineSmallUps.push(await engineUpload(app, SMALL, uploadUrl));
    }

    // 4. 1 MiB download: one attachment of that size, fetched alternately.
    const smallFile = path.join(work, 'small.bin');
    fs.writeFileSync(smallFile, crypto.randomBytes(SMALL));
    const smallId = await new Promise((resolve, reject) => {
      execFile('curl', ['-s', '-S', '--fail', ...auth, '-F', `file=@${smallFile};filename=small.bin`, '-F', 'type=image',
        `${origin}/api/memo/${memo}/upload`], { maxBuffer: 1 << 20 }, (err, stdout, stderr) => {
        if (err) reject(new Error(`curl upload: ${stderr || err.message}`));
        else resolve(JSON.parse(stdout).id);
      });
    });
    const smallUrl = `${origin}/api/memo/attachment/${smallId}`;
    await pageDownload(app, smallId, SMALL);
    await curl([...auth, smallUrl]);
    await engineDownload(smallId, SMALL);
    const pageSmalls = [];
    const curlSmalls = [];
    const engineSmalls = [];
    for (let r = 0; r < rounds * 4; r++) {
      pageSmalls.push(await pageDownload(app, smallId, SMALL));
      curlSmalls.push(await curl([...auth, smallUrl]));
      engineSmalls.push(await engineDownload(smallId, SMALL));
    }

    // 5. Peak memory during a 15 MiB round trip, the page's own bytes made beforehand.
    await prepare(app, BIG);
    await new Promise((r) => setTimeout(r, 1000));
    const memory = await peakDuring(app.child.pid, () => app.driver.evalAsync(async (memo) => {
      const { file } = window.__bench;
      const up = await window.MemoAPI.upload(memo, file, 'file');
      const down = await window.MemoAPI.download(up.id);
      window.__bench = null;
      return down.buf.length;
    }, memo));
    const big = {
      page: median(pageBigs.map((x) => x.total)),
      pageUp: median(pageBigs.map((x) => x.up)),
      pageDown: median(pageBigs.map((x) => x.down)),
      curl: median(curlBigs.map((x) => x.total)),
      curlUp: median(curlBigs.map((x) => x.up)),
      curlDown: median(curlBigs.map((x) => x.down)),
      engineUp: median(engineUps),
      engineDown: median(engineDowns),
    };

    const f = (ms) => `${ms.toFixed(2)} ms`;
    const ratio = (a, b, target) => {
      const x = a / b;
      return `${x.toFixed(2)} × (target ${target} ×: ${x <= target ? 'met' : 'missed'})`;
    };
    console.log(`load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
    console.log(`small GET /api/ai/usage, ${gets} per side (mean of the middle three fifths of the means of batches of 10):`);
    console.log(`  through MemoAPI ${f(get.page)} [${spread(pageTimes)}], the engine's own fetch ${f(get.engine)} ` +
      `[${spread(engineTimes)}], curl ${f(get.curl)} [${spread(curlTimes)}] (batches lowest–highest)`);
    console.log(`  medians of the batches: through MemoAPI ${f(median(pageTimes))}, the engine's own fetch ` +
      `${f(median(engineTimes))}, curl ${f(median(curlTimes))}`);
    console.log(`  against the engine: ${ratio(get.page, get.engine, targets.getEngine)}; against curl: ` +
      ratio(get.page, get.curl, targets.get));
    const list = { page: median(pageLists), engine: median(engineLists), curl: median(curlLists) };
    console.log(`MemoAPI.list() of ${LIST} to-dos, median of ${pageLists.length}:`);
    console.log(`  through MemoAPI ${f(list.page)} [${spread(pageLists)}], the engine's own fetch and parse ` +
      `${f(list.engine)} [${spread(engineLists)}], curl ${f(list.curl)} [${spread(curlLists)}]`);
    console.log(`  against the engine: ${(list.page / list.engine).toFixed(2)} ×; against curl: ` +
      ratio(list.page, list.curl, targets.list));
    console.log(`15 MiB upload + download, median of ${rounds} (spread lowest–highest):`);
    console.log(`  through the bridge ${f(big.page)} [${spread(pageBigs.map((x) => x.total))}]` +
      ` (up ${f(big.pageUp)} [${spread(pageBigs.map((x) => x.up))}], down ${f(big.pageDown)} [${spread(pageBigs.map((x) => x.down))}])`);
    console.log(`  curl               ${f(big.curl)} [${spread(curlBigs.map((x) => x.total))}]` +
      ` (up ${f(big.curlUp)} [${spread(curlBigs.map((x) => x.up))}], down ${f(big.curlDown)} [${spread(curlBigs.map((x) => x.down))}])`);
    console.log(`  both legs: ${ratio(big.page, big.curl, targets.big)}`);
    console.log(`  the engine's own FormData POST ${f(big.engineUp)} [${spread(engineUps)}]`);
    console.log(`  upload leg: ${(big.pageUp / big.curlUp).toFixed(2)} × curl, ${ratio(big.pageUp, big.engineUp, targets.bigUp)} against the engine's POST`);
    console.log(`  the engine's own fetch of the attachment ${f(big.engineDown)} [${spread(engineDowns)}]`);
    console.log(`  download leg: ${ratio(big.pageDown, big.curlDown, targets.bigDown)}; against the engine's fetch: ` +
      `${(big.pageDown / big.engineDown).toFixed(2)} ×`);
    const smallUp = { page: median(pageSmallUps), engine: median(engineSmallUps) };
    console.log(`1 MiB upload leg, median of ${pageSmallUps.length}:`);
    console.log(`  through the bridge ${f(smallUp.page)} [${spread(pageSmallUps)}], the engine's own FormData POST ` +
      `${f(smallUp.engine)} [${spread(engineSmallUps)}]: ${(smallUp.page / smallUp.engine).toFixed(2)} ×`);
    const small = { page: median(pageSmalls), curl: median(curlSmalls), engine: median(engineSmalls) };
    console.log(`1 MiB download, median of ${pageSmalls.length}:`);
    console.log(`  through the bridge ${f(small.page)} [${spread(pageSmalls)}], curl ${f(small.curl)} [${spread(curlSmalls)}], ` +
      `the engine's own fetch ${f(small.engine)} [${spread(engineSmalls)}]`);
    console.log(`  against curl: ${ratio(small.page, small.curl, targets.small)}; against the engine's fetch: ` +
      `${(small.page / small.engine).toFixed(2)} ×`);
    const moved = 2 * BIG;
    const above = memory.peak - memory.idle;
    console.log('peak memory (PSS) of the UI and web processes during a 15 MiB round trip:');
    console.log(`  idle ${(memory.idle / 1048576).toFixed(1)} MiB, peak ${(memory.peak / 1048576).toFixed(1)} MiB, ` +
      `above idle ${(above / 1048576).toFixed(1)} MiB for ${moved / 1048576} MiB moved: ${ratio(above, moved, targets.memory)}`);
  } finally {
    await engine?.close();
    await app?.stop();
    await service.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
