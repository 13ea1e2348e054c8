#!/usr/bin/env node
// Reference for the proxy benchmark's download legs: how fast the web engine itself takes bytes into a
// page, against curl. A bare WebKitGTK window (bench/bare_window) loads a page from a loopback server
// of this script's own; the page fetches 1 MiB and 15 MiB from that same server into an ArrayBuffer,
// and curl fetches the same addresses, alternately, round by round. What the engine's own fetch costs
// over curl is a floor under what any page of this engine pays to hold downloaded bytes.
//
//   BUILD_DIR=/path/to/build node bench/engine_fetch.mjs
//
// Builds nothing: run scripts/build first. Settings (environment):
//   BUILD_DIR      build folder holding bench/bare_window (default: build/)
//   BENCH_ROUNDS   rounds per size (default 10, after one warm-up round)
import { execFile, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { median, positiveInt, sideEnv, stop, withDisplay } from './measure.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = path.resolve(process.env.BUILD_DIR || path.join(root, 'build'));
const rounds = positiveInt('BENCH_ROUNDS', 10);
const sizes = [1024 * 1024, 15 * 1024 * 1024];

// The page asks for a job, runs it and posts the time, until it is told to stop.
const page = `<!doctype html><meta charset="utf-8"><title>fetch</title><script>
async function run() {
  for (;;) {
    const job = await (await fetch('/job', { cache: 'no-store' })).json();
    if (!job.size) return;
    const t0 = performance.now();
    const buf = await (await fetch('/bytes/' + job.size, { cache: 'no-store' })).arrayBuffer();
    const ms = performance.now() - t0;
    await fetch('/result', { method: 'POST', body: JSON.stringify({ ms, size: buf.byteLength }) });
  }
}
run();
</script>`;

function curl(url) {
  return new Promise((resolve, reject) => {
    execFile('curl', ['-s', '-S', '--fail', '-o', '/dev/null', '-w', '%{time_total}', url], (err, stdout, stderr) => {
      if (err) reject(new Error(`curl ${url}: ${stderr || err.message}`));
      else resolve(Number(stdout) * 1000);
    });
  });
}

async function main() {
  const bytes = new Map(sizes.map((n) => [n, crypto.randomBytes(n)]));
  const jobs = [];      // waiting page requests for a job
  const results = [];   // waiting takers of the page's next result
  const server = http.createServer((req, res) => {
    if (req.url === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      return res.end(page);
    }
    if (req.url === '/job') return jobs.push(res);
    const m = /^\/bytes\/(\d+)$/.exec(req.url);
    if (m && bytes.has(Number(m[1]))) {
      const body = bytes.get(Number(m[1]));
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
      return res.end(body);
    }
    if (req.url === '/result') {
      let text = '';
      req.on('data', (c) => { text += c; });
      req.on('end', () => {
        res.end();
        results.shift()?.(JSON.parse(text));
      });
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const waitJob = async () => {
    while (!jobs.length) await new Promise((r) => setTimeout(r, 5));
    return jobs.shift();
  };
  // One fetch in the page of `size` bytes; its time in milliseconds.
  const inPage = async (size) => {
    const res = await waitJob();
    const result = new Promise((resolve) => results.push(resolve));
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ size }));
    const r = await result;
    if (r.size !== size) throw new Error(`the page got ${r.size} bytes of ${size}`);
    return r.ms;
  };

  await withDisplay('tq-engine-fetch-', async (tmp, display) => {
    const child = spawn(path.join(buildDir, 'bench', 'bare_window'), [`${origin}/`], {
      env: sideEnv(tmp, display, 'bare'), stdio: ['ignore', 'ignore', 'inherit'], detached: true,
    });
    const exited = new Promise((resolve) => child.on('exit', resolve));
    try {
      for (const size of sizes) {
        await inPage(size);
        await curl(`${origin}/bytes/${size}`);
        const page = [];
        const viaCurl = [];
        for (let r = 0; r < rounds; r++) {
          page.push(await inPage(size));
          viaCurl.push(await curl(`${origin}/bytes/${size}`));
        }
        const spread = (xs) => `${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)}`;
        console.log(`${size / 1048576} MiB, median of ${rounds}: the engine's fetch ${median(page).toFixed(2)} ms ` +
          `[${spread(page)}], curl ${median(viaCurl).toFixed(2)} ms [${spread(viaCurl)}]: ` +
          `${(median(page) / median(viaCurl)).toFixed(2)} ×`);
      }
      const res = await waitJob();
      res.end(JSON.stringify({}));
    } finally {
      await stop(child, exited, new Map());
      server.close();
    }
  });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
