#!/usr/bin/env node
// Memory with the desktop widget open: the application with its main window and its widget window
// (both pages loaded) against one bare WebKitGTK window loading the main page from a file address.
// The bare page stops at its first call to the host and so shows no view and draws no text; the side
// "page" (as in startup.mjs, with a stand-in host) holds the main page and the widget page in two
// windows of one web process, as the application does, and its pages run as the application's do, for a
// like-for-like figure beside the target's.
// For each side it takes the resident memory of the whole process tree (UI process plus WebKit's
// web and network processes), at its peak and once settled after the last page load, and the
// proportional size once settled, over several alternating rounds, and prints the medians, the spread,
// the ratios and which processes there were.
//
//   BUILD_DIR=/path/to/build node bench/widget_memory.mjs
//
// Builds nothing: run scripts/build first. Settings (environment):
//   BUILD_DIR        build folder holding bench/widget_app and bench/bare_window (default: build/)
//   BENCH_ROUNDS     measured rounds per side (default 5), after one warm-up round per side
//   BENCH_SETTLE_MS  how long sampling goes on after the last load event (default 1500)
//   BENCH_DISPLAY    X display for the private Xvfb, e.g. ":71" (default: the first free one)
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { measure, median, pageSide, positiveInt, withAppAndBare } from './measure.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const buildDir = path.resolve(process.env.BUILD_DIR || path.join(root, 'build'));
const rounds = positiveInt('BENCH_ROUNDS', 5, fail);
const settleMs = positiveInt('BENCH_SETTLE_MS', 1500, fail);
const target = 1.10;

function fail(message) {
  console.error(`widget memory benchmark: ${message}`);
  process.exit(1);
}

async function main() {
  const app = path.join(buildDir, 'bench', 'widget_app');
  const bare = path.join(buildDir, 'bench', 'bare_window');
  await withAppAndBare({ app, bare, buildDir, tmpPrefix: 'tq-widget-bench-' }, async (sides, display) => {
    console.log(`display ${display}; ${rounds} rounds after a warm-up; settle ${settleMs} ms`);
    sides.push(pageSide(sides[1], ['widget.html']));
    for (const side of sides) await measure(side, side.env, { settleMs });
    const results = { app: [], bare: [], page: [] };
    for (let i = 0; i < rounds; ++i) {
      const order = i % 2 ? [...sides].reverse() : sides;
      for (const side of order) {
        const r = await measure(side, side.env, { settleMs });
        results[side.name].push(r);
        const mib = (kib) => (kib / 1024).toFixed(1);
        const parts = Object.entries(r.settled.byRole).map(([k, v]) => `${k} ${mib(v.rss)}`).join(', ');
        console.log(`  round ${i + 1} ${side.name.padEnd(4)} peak rss ${mib(r.peakRss).padStart(6)} MiB  settled rss ` +
          `${mib(r.settled.rss).padStart(6)} MiB, pss ${mib(r.settled.pss).padStart(6)} MiB (${parts}; ${r.settled.processes} processes)`);
      }
    }
    const rows = [
      ['peak RSS, all processes (MiB)', (r) => r.peakRss / 1024],
      ['settled RSS, all processes (MiB)', (r) => r.settled.rss / 1024],
      ['settled PSS, all processes (MiB)', (r) => r.settled.pss / 1024],
    ];
    console.log('');
    console.log(`medians of ${rounds} rounds: main window + widget against one bare window`);
    console.log(`${''.padEnd(34)}${'app'.padStart(10)}${'bare'.padStart(10)}${'ratio'.padStart(9)}  target` +
      `${''.padEnd(16)}${'page'.padStart(8)}${'app/page'.padStart(10)}`);
    for (const [label, pick] of rows) {
      const as = results.app.map(pick);
      const bs = results.bare.map(pick);
      const ps = results.page.map(pick);
      const a = median(as);
      const b = median(bs);
      const p = median(ps);
      const ratio = a / b;
      const range = (xs) => `${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)}`;
      console.log(`${label.padEnd(34)}${a.toFixed(1).padStart(10)}${b.toFixed(1).padStart(10)}${(ratio.toFixed(3) + 'x').padStart(9)}  ` +
        `<= ${target.toFixed(2)}x  ${(ratio <= target ? 'met' : 'MISSED').padEnd(8)}${p.toFixed(1).padStart(14)}` +
        `${((a / p).toFixed(3) + 'x').padStart(10)}  (app ${range(as)}, bare ${range(bs)}, page ${range(ps)})`);
    }
  });
}

main().catch((e) => fail(e.message));
