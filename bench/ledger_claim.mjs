#!/usr/bin/env node
// The reminder ledger at its bound, in one run: the main page claims 100,000 new keys against a full
// ledger (20,000 claims in settings.json), and, as the baseline, makes an empty claim on the same full
// ledger (the same read, prune and write of settings.json with no key to look at). Rounds of the two
// take turns, so load from elsewhere on the machine falls on both alike. Prints the median time of
// each from the page (the call, its arguments and the answer included), their ratio, and the size of
// settings.json afterwards; asserts nothing.
//
//   TQ_BUILD_DIR=/path/to/build node bench/ledger_claim.mjs
//
// Settings (environment):
//   TQ_BUILD_DIR     build folder holding tavmo-desktop (default: build/)
//   TQ_E2E_DISPLAYS  X display numbers to use (default 100-199)
//   BENCH_KEYS       keys per claim (default 100000)
//   BENCH_ROUNDS     measured rounds of each (default 7)
import fs from 'node:fs';
import path from 'node:path';

import { appIdentifier, startApp } from '../tests/e2e/harness.mjs';
import { median, positiveInt } from './measure.mjs';

const keys = positiveInt('BENCH_KEYS', 100000);
const rounds = positiveInt('BENCH_ROUNDS', 7);

// Claims `count` keys made from `prefix` from the page; the milliseconds it took and how many were fresh.
function timedClaim(driver, prefix, count) {
  return driver.evalAsync(async (p, n) => {
    const ids = Array.from({ length: n }, (_, i) => `${p}-${i}@2026-12-16 09:30`);
    const t0 = performance.now();
    const answer = await window.api.remindClaim(ids);
    return { ms: performance.now() - t0, fresh: answer.fresh.length };
  }, prefix, count);
}

async function main() {
  const app = await startApp();
  try {
    const d = app.driver;
    // Fill the ledger up to its bound first.
    const filled = await timedClaim(d, 'fill', keys);
    const settings = path.join(app.dirs.data, appIdentifier, 'settings.json');
    const entries = Object.keys(JSON.parse(fs.readFileSync(settings, 'utf8')).reminded).length;
    console.log(`ledger filled: ${entries} entries, ${fs.statSync(settings).size} bytes`);
    const empty = [];
    const full = [];
    for (let r = 0; r <= rounds; r++) {
      const e = await timedClaim(d, 'none', 0);
      const f = await timedClaim(d, `round${r}`, keys);
      if (f.fresh !== keys) throw new Error(`only ${f.fresh} of ${keys} keys fresh`);
      if (r === 0) continue; // warm-up
      empty.push(e.ms);
      full.push(f.ms);
    }
    const base = median(empty);
    const ours = median(full);
    console.log(`empty claim on a full ledger:        ${base.toFixed(1)} ms (median of ${rounds})`);
    console.log(`claim of ${keys} keys on a full ledger: ${ours.toFixed(1)} ms (median of ${rounds})`);
    console.log(`ratio: ${(ours / base).toFixed(2)}; settings.json ${fs.statSync(settings).size} bytes; first fill ${filled.ms.toFixed(1)} ms`);
  } finally {
    await app.stop();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
