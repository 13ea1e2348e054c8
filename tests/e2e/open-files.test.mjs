// End to end: the host's own limit of open files. A desktop session gives a process a soft limit of
// 1,024 open files; a page that holds many service calls open at once must not use up the descriptors
// the web engine needs to reach its web process, and a web process that ends is replaced by a new one
// with the page loaded again, its login and stores kept.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { descendants } from '../../bench/measure.mjs';
import { executable, startApp, waitFor } from './harness.mjs';
import { rememberedLogin, startBuiltStandIn } from './session.mjs';

const T = { timeout: 300_000 };
const CALLS = 1500;

// The program started under `prlimit --nofile=LIMITS`, through a script that hands it its arguments.
function limitedProgram(limits) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-limited-'));
  const script = path.join(folder, 'tavmo-desktop');
  fs.writeFileSync(script, `#!/bin/sh\nexec prlimit --nofile=${limits} -- ${JSON.stringify(executable)} "$@"\n`, { mode: 0o755 });
  return { script, remove: () => fs.rmSync(folder, { recursive: true, force: true }) };
}

// The soft and hard limits of open files of a process.
function openFileLimits(pid) {
  const line = fs.readFileSync(`/proc/${pid}/limits`, 'utf8').split('\n').find((l) => l.startsWith('Max open files'));
  const [soft, hard] = line.replace('Max open files', '').trim().split(/\s+/).map(Number);
  return { soft, hard };
}

const openFiles = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;

// Whether the main page answers a script and a plain command.
async function pageAnswers(app) {
  return app.driver.evalAsync(async () => ({
    version: await window.__TQ_HOST__.invoke('app_version', {}),
    token: window.api.getToken(),
  }));
}

describe('under a soft and hard limit of 1,024 open files', () => {
  let service;
  let app;
  let limited;
  let login;
  before(async () => {
    service = await startBuiltStandIn();
    limited = limitedProgram('1024:1024');
    login = rememberedLogin(service);
    app = await startApp({ stores: login.stores, program: limited.script });
  }, T);
  after(async () => {
    await app?.stop();
    limited?.remove();
    await service?.close();
  });

  test('1,500 service calls held open by a slow service are each answered once, and the page lives', T, async () => {
    assert.deepEqual(openFileLimits(app.pid), { soft: 1024, hard: 1024 });
    service.control.clearRequests();
    service.control.clearConnections();
    // Longer than the calls' own 15 s limit.
    service.control.fault({ path: '/api/slow', delay_ms: 20_000, count: CALLS });
    await app.driver.execute((n) => {
      window.__held = { answers: 0, twice: 0, kinds: {} };
      for (let i = 0; i < n; i++) {
        let seen = false;
        window.api.http({ method: 'GET', path: '/api/slow' }).then((r) => {
          if (seen) window.__held.twice++;
          seen = true;
          window.__held.answers++;
          const msg = String(r.data && r.data.msg);
          const why = msg.includes('仍未轮到') ? 'waited' : /^网络错误：.*time(d out|out) after/.test(msg) ? 'timed out' : msg.replace(/\(http[^)]*\)/, '(…)');
          const kind = `${r.status} ${why}`;
          window.__held.kinds[kind] = (window.__held.kinds[kind] || 0) + 1;
        }, () => {
          window.__held.answers++;
          window.__held.kinds.rejected = (window.__held.kinds.rejected || 0) + 1;
        });
      }
    }, CALLS);

    let mostFiles = 0;
    const watch = setInterval(() => {
      try {
        mostFiles = Math.max(mostFiles, openFiles(app.pid));
      } catch {}
    }, 100);
    try {
      // The service holds as many calls as the host lets go at once, and no more.
      await waitFor(() => service.control.requests({ path: '/api/slow' }).length >= 256, { timeout: 60_000, what: 'calls at the service' });
      // Meanwhile a plain command answers and the page runs its scripts.
      assert.deepEqual(await pageAnswers(app), { version: '1.0.0', token: login.token });
      const held = await waitFor(async () => {
        const h = await app.driver.execute(() => window.__held);
        return h.answers >= CALLS ? h : null;
      }, { timeout: 120_000, interval: 500, what: 'an answer to every call' });
      assert.equal(held.twice, 0, 'no call answered twice');
      assert.equal(held.answers, CALLS);
      // Those in flight ran out of their 15 s at the service; the others ran out of them waiting.
      assert.deepEqual(Object.keys(held.kinds).sort(), ['0 timed out', '0 waited'], JSON.stringify(held.kinds));
      // At most as many at once as the host lets go; most of those that waited past their limit never went.
      const { most } = service.control.connections();
      // (The service sees a connection end a moment after the host has let the next call go.)
      assert.ok(most <= 256 + 16 && most >= 200, `${most} connections open at once`);
      assert.ok(service.control.requests({ path: '/api/slow' }).length < CALLS / 2);
    } finally {
      clearInterval(watch);
    }
    assert.ok(mostFiles < 900, `the host held ${mostFiles} descriptors`);
    console.log(`host descriptors at most ${mostFiles} with ${CALLS} calls held open under a limit of 1,024`);

    // The page is alive: a plain command answers, and so does a service call.
    assert.deepEqual(await pageAnswers(app), { version: '1.0.0', token: login.token });
    const list = await app.driver.evalAsync(() => window.api.http({ method: 'GET', path: '/api/memo/list' }));
    assert.equal(list.status, 200);
    assert.equal(app.alive, true);
  });
});

describe('a web process that ends', () => {
  let service;
  let app;
  let login;
  before(async () => {
    service = await startBuiltStandIn();
    login = rememberedLogin(service);
    app = await startApp({ stores: login.stores });
  }, T);
  after(async () => {
    await app?.stop();
    await service?.close();
  });

  test('is replaced by a new one, the page loaded again with its login and stores', T, async () => {
    // A store written since the window was built: the page loaded again sees it.
    await app.driver.evalAsync(() => window.api.settingsSet({ marker: '换新进程之前' }));
    await app.driver.execute(() => { window.__before = true; });
    const webProcesses = () => descendants(app.pid).filter(({ comm }) => /WebKitWebProc/.test(comm)).map(({ pid }) => pid);
    const ended = webProcesses();
    assert.ok(ended.length >= 1, 'the app has a web process');
    for (const pid of ended) process.kill(pid, 'SIGKILL');

    const page = await waitFor(async () => {
      const now = webProcesses();
      if (!now.length || now.some((pid) => ended.includes(pid))) return null;
      // The driver's session ends with the page's process: a new one reaches the new page.
      return app.driver.execute(() => ({
        before: window.__before === true,
        token: window.api.getToken(),
        marker: window.api.settingsGet().marker,
        frame: document.getElementById('app')?.classList.contains('hidden') === false,
      })).then((p) => (p.frame ? p : null), () => app.driver.newSession().then(() => null, () => null));
    }, { timeout: 120_000, interval: 500, what: 'the page, its frame shown, in a new web process' });
    assert.deepEqual(page, { before: false, token: login.token, marker: '换新进程之前', frame: true });
    assert.deepEqual(await pageAnswers(app), { version: '1.0.0', token: login.token });
    assert.equal(app.alive, true);
  });
});

describe('a soft limit below the hard one', () => {
  let service;
  let app;
  let limited;
  before(async () => {
    service = await startBuiltStandIn();
    limited = limitedProgram('1024:8192');
    app = await startApp({ stores: rememberedLogin(service).stores, program: limited.script });
  }, T);
  after(async () => {
    await app?.stop();
    limited?.remove();
    await service?.close();
  });

  test('is raised to the hard one at start, for the host and its web processes', T, async () => {
    assert.deepEqual(openFileLimits(app.pid), { soft: 8192, hard: 8192 });
    const web = descendants(app.pid).filter(({ comm }) => /WebKitWebProc/.test(comm));
    assert.ok(web.length >= 1);
    for (const { pid } of web) assert.deepEqual(openFileLimits(pid), { soft: 8192, hard: 8192 });
  });
});
