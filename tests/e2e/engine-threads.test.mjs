// The script engine of the app's web process compiles on the thread that runs the script: a page
// whose script gets hot (as each 30 s poll's code does) starts no compiler threads, which would end
// again when idle and be started anew at the next poll.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { groupMembers, sleep, startApp } from './harness.mjs';

const readOr = (file, fallback) => {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return fallback;
  }
};

// The names of the threads of the app's web processes.
function webThreads(app) {
  const names = [];
  for (const pid of groupMembers(app.pid)) {
    if (!readOr(`/proc/${pid}/comm`, '').startsWith('WebKitWebProces')) continue;
    let tasks = [];
    try {
      tasks = fs.readdirSync(`/proc/${pid}/task`);
    } catch {}
    for (const tid of tasks) names.push(readOr(`/proc/${pid}/task/${tid}/comm`, '').trim());
  }
  return names;
}

test('hot page script starts no compiler threads in the web process', { timeout: 180_000 }, async () => {
  const app = await startApp();
  try {
    assert.ok(webThreads(app).length > 0, 'the web process and its threads are seen');
    const seen = new Set();
    for (let round = 0; round < 5; ++round) {
      // Enough calls of fresh functions for the engine to compile them at each of its tiers.
      await app.driver.execute((r) => {
        const f = new Function('a', 'b', `let s = ${r}; for (let i = 0; i < 200; ++i) s = (s * 31 + a[i % a.length] + b) | 0; return s;`);
        const a = Array.from({ length: 64 }, (_, i) => i);
        let s = 0;
        for (let i = 0; i < 20000; ++i) s ^= f(a, i);
        return s;
      }, round);
      for (let i = 0; i < 5; ++i) {
        for (const name of webThreads(app)) seen.add(name);
        await sleep(50);
      }
    }
    assert.deepEqual([...seen].filter((n) => /JIT/i.test(n)), [], `threads seen: ${[...seen].join(', ')}`);
  } finally {
    await app.stop();
  }
});
