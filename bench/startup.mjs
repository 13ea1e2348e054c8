#!/usr/bin/env node
// Start-up benchmark: the application's start-up against a bare WebKitGTK window loading the same page
// from a file address. For each side it measures the time from process start to the main page's load
// event and the peak memory of the whole process tree (UI process plus WebKit's web and network
// processes), over several alternating rounds, and prints the medians and the ratios.
//
// The bare window's page stops at its first call to the host, which it has not got, so it never shows
// a view and never lays out text. A third side, "page", is the same bare window with the page's
// scripts given a host that answers every call with nothing: the page then runs as the application's
// does without a login, to the login view, and the application is also compared with that.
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
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { measure, median, pageSide, positiveInt, withAppAndBare } from './measure.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const buildDir = path.resolve(process.env.BUILD_DIR || path.join(root, 'build'));
const rounds = positiveInt('BENCH_ROUNDS', 7, fail);
const settleMs = positiveInt('BENCH_SETTLE_MS', 500, fail);
const sampleMs = positiveInt('BENCH_SAMPLE_MS', 4, fail);
const targets = { startup: 1.05, memory: 1.10 };

function fail(message) {
  console.error(`startup benchmark: ${message}`);
  process.exit(1);
}

// ---- run ----

async function main() {
  const app = path.join(buildDir, 'bench', 'startup_app');
  const bare = path.join(buildDir, 'bench', 'bare_window');
  await withAppAndBare({ app, bare, buildDir, tmpPrefix: 'tq-startup-bench-' }, async (sides, display) => {
    console.log(`display ${display}; ${rounds} rounds after a warm-up; settle ${settleMs} ms; sampling every ${sampleMs} ms`);

    sides.push(pageSide(sides[1]));
    for (const side of sides) await measure(side, side.env, { settleMs, sampleMs });  // warm-up: caches, fonts, first-run folders
    const results = { app: [], bare: [], page: [] };
    for (let i = 0; i < rounds; ++i) {
      // Alternate which side goes first so drift in the machine's load falls on every side.
      const order = i % 2 ? [...sides].reverse() : sides;
      for (const side of order) {
        const r = await measure(side, side.env, { settleMs, sampleMs });
        results[side.name].push(r);
        const mib = (kib) => (kib / 1024).toFixed(1).padStart(6);
        const parts = Object.entries(r.settled.byRole)
          .map(([k, v]) => `${k} ${mib(v.rss).trim()}`)
          .join(', ');
        console.log(
          `  round ${i + 1} ${side.name.padEnd(4)} ${r.startupMs.toFixed(1).padStart(7)} ms  peak rss ${mib(r.peakRss)} MiB  ` +
            `settled: pss ${mib(r.settled.pss)}, uss ${mib(r.settled.uss)}, rss ${parts}  (${r.samples} samples; ` +
            `web process seen at ${r.appearedMs.web?.toFixed(0) ?? '-'} ms)`,
        );
      }
    }
    report(results);
  });
}

function report(results) {
  const med = (side, pick) => median(results[side].map(pick));
  const mib = (kib) => kib / 1024;
  const rows = [
    ['start-up to load event (ms)', (r) => r.startupMs, targets.startup],
    ['  start to the web process (ms)', (r) => r.appearedMs.web ?? NaN, null],
    ['  the web process to load (ms)', (r) => r.startupMs - (r.appearedMs.web ?? NaN), null],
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
  const spread = (side, pick) => {
    const xs = results[side].map(pick);
    return `${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)}`;
  };
  console.log(`${''.padEnd(34)}${'app'.padStart(10)}${'bare'.padStart(10)}${'ratio'.padStart(9)}  ` +
    `${'page'.padStart(8)}${'app/page'.padStart(10)}  target (on app/bare)`);
  for (const [label, pick, target] of rows) {
    const a = med('app', pick);
    const b = med('bare', pick);
    const p = med('page', pick);
    const ratio = b > 0 ? a / b : NaN;
    const verdict = target === null ? '' : `<= ${target.toFixed(2)}x  ${ratio <= target ? 'met' : 'MISSED'}`;
    console.log(
      `${label.padEnd(34)}${a.toFixed(1).padStart(10)}${b.toFixed(1).padStart(10)}${(ratio.toFixed(3) + 'x').padStart(9)}  ` +
        `${p.toFixed(1).padStart(8)}${((p > 0 ? a / p : NaN).toFixed(3) + 'x').padStart(10)}  ${verdict}`,
    );
  }
  const [first] = rows;
  console.log(`spread of the first row (min–max): app ${spread('app', first[1])}, bare ${spread('bare', first[1])}, ` +
    `page ${spread('page', first[1])} ms`);
}

main().catch((e) => fail(e.message));
