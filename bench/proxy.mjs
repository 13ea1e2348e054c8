#!/usr/bin/env node
// Service proxy benchmark, in one run against the local stand-in service:
//   1. a small GET through MemoAPI from the main page (page → host command → service → page) against
//      one curl request to the same endpoint (curl's own transfer time, without its process start);
//   2. a 15 MiB attachment uploaded and downloaded through the page bridge against curl doing the same
//      two transfers.
// Each side runs alternately; the medians and their ratios are printed.
//
//   TQ_BUILD_DIR=/path/to/build node bench/proxy.mjs
//
// Builds nothing: run scripts/build first. The stand-in listens at the service address the executable
// was built with. Settings (environment):
//   TQ_BUILD_DIR     build folder holding tavmo-desktop (default: build/)
//   TQ_E2E_DISPLAYS  X display numbers to use (default 100-199)
//   BENCH_GETS       small GETs per side (default 200, after 5 warm-up requests per side)
//   BENCH_ROUNDS     15 MiB rounds per side (default 3, after one warm-up round per side)
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp } from '../tests/e2e/harness.mjs';
import { startStandIn } from '../tests/service/standin.mjs';
import { builtServiceUrl } from '../tests/e2e/session.mjs';
import { median, positiveInt } from './measure.mjs';

const gets = positiveInt('BENCH_GETS', 200);
const rounds = positiveInt('BENCH_ROUNDS', 3);
const BIG = 15 * 1024 * 1024;
const targets = { get: 1.5, big: 3 };
const MEMO = 2; // a to-do of the demo account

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

// The mean time of `n` sequential small GETs in the page, in milliseconds (the page's clock is coarse,
// so single requests are not timed one by one).
function pageGets(app, n) {
  return app.driver.evalAsync(async (n) => {
    const t0 = performance.now();
    for (let i = 0; i < n; i++) await window.MemoAPI.aiUsage();
    return (performance.now() - t0) / n;
  }, n);
}

// One upload and download of `size` random bytes in the page; the total time in milliseconds.
function pageBig(app, size) {
  return app.driver.evalAsync(async (size, memo) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(size, i + 65536)));
    const file = new File([bytes], 'big.bin');
    const t0 = performance.now();
    const up = await window.MemoAPI.upload(memo, file, 'file');
    const t1 = performance.now();
    const down = await window.MemoAPI.download(up.id);
    const t2 = performance.now();
    if (!down.ok || down.buf.length !== size) throw new Error(`download gave ${down.buf.length} bytes: ${down.msg}`);
    for (let i = 0; i < size; i += 4099) if (down.buf[i] !== bytes[i]) throw new Error(`byte ${i} differs`);
    return { total: t2 - t0, up: t1 - t0, down: t2 - t1 };
  }, size, MEMO);
}

async function main() {
  const base = builtServiceUrl();
  const service = await startStandIn({ port: Number(base.port) });
  const token = service.control.token();
  const origin = base.origin;
  const auth = ['-H', `Authorization: Bearer ${token}`];
  let app;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-bench-'));
  try {
    app = await startApp({ stores: { 'auth.json': { token, user: { username: 'demo' } } } });

    // 1. Small GET: alternating batches, the median of the batch means.
    const url = `${origin}/api/ai/usage`;
    await pageGets(app, 5);
    for (let i = 0; i < 5; i++) await curl([...auth, url]);
    const batch = 10;
    const pageTimes = [];
    const curlTimes = [];
    for (let done = 0; done < gets; done += batch) {
      const n = Math.min(batch, gets - done);
      pageTimes.push(await pageGets(app, n));
      let sum = 0;
      for (let i = 0; i < n; i++) sum += await curl([...auth, url]);
      curlTimes.push(sum / n);
    }
    const get = { page: median(pageTimes), curl: median(curlTimes) };

    // 2. 15 MiB up and down.
    const file = path.join(work, 'big.bin');
    fs.writeFileSync(file, crypto.randomBytes(BIG));
    const curlBig = async () => {
      const up = await new Promise((resolve, reject) => {
        execFile('curl', ['-s', '-S', '--fail', '-w', '\n%{time_total}', ...auth, '-F', `file=@${file};filename=big.bin`,
          '-F', 'type=file', `${origin}/api/memo/${MEMO}/upload`], { maxBuffer: 1 << 20 }, (err, stdout, stderr) => {
          if (err) return reject(new Error(`curl upload: ${stderr || err.message}`));
          const [body, time] = stdout.split('\n');
          resolve({ id: JSON.parse(body).id, ms: Number(time) * 1000 });
        });
      });
      const down = await curl([...auth, `${origin}/api/memo/attachment/${up.id}`]);
      return { total: up.ms + down, up: up.ms, down };
    };
    await pageBig(app, BIG);
    await curlBig();
    const pageBigs = [];
    const curlBigs = [];
    for (let r = 0; r < rounds; r++) {
      pageBigs.push(await pageBig(app, BIG));
      curlBigs.push(await curlBig());
    }
    const big = {
      page: median(pageBigs.map((x) => x.total)),
      pageUp: median(pageBigs.map((x) => x.up)),
      pageDown: median(pageBigs.map((x) => x.down)),
      curl: median(curlBigs.map((x) => x.total)),
      curlUp: median(curlBigs.map((x) => x.up)),
      curlDown: median(curlBigs.map((x) => x.down)),
    };

    const f = (ms) => `${ms.toFixed(2)} ms`;
    const ratio = (a, b, target) => {
      const x = a / b;
      return `${x.toFixed(2)} × (target ${target} ×: ${x <= target ? 'met' : 'missed'})`;
    };
    console.log(`small GET /api/ai/usage, ${gets} per side (median of the means of batches of 10):`);
    console.log(`  through MemoAPI ${f(get.page)}, curl ${f(get.curl)}: ${ratio(get.page, get.curl, targets.get)}`);
    console.log(`15 MiB upload + download, median of ${rounds}:`);
    console.log(`  through the bridge ${f(big.page)} (up ${f(big.pageUp)}, down ${f(big.pageDown)})`);
    console.log(`  curl               ${f(big.curl)} (up ${f(big.curlUp)}, down ${f(big.curlDown)})`);
    console.log(`  ${ratio(big.page, big.curl, targets.big)}`);
  } finally {
    await app?.stop();
    await service.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
