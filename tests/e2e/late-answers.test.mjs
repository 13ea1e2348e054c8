// Answers that come long after their call, under the automation session as every end-to-end test
// runs: six service calls the stand-in holds for 20 s, and a file dialog left open for 20 s, with the
// page signed out and the driver quiet meanwhile. The web engine lets go of its script-message context
// after some seconds without messages, so these answers come after the context their calls came in
// has gone; each is still answered and the host lives on.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { MAIN_TITLE, sleep, startApp, startSoundPick, waitFor } from './harness.mjs';
import { startBuiltStandIn } from './session.mjs';

const T = { timeout: 240_000 };
const HOLD_MS = 20_000;

describe('late answers', () => {
  let service, app, mainId;
  before(async () => {
    service = await startBuiltStandIn();
    service.control.reset();
    // Signed out: the login view sends nothing by itself, so no message keeps the engine's context in use.
    app = await startApp();
    mainId = await app.display.window(MAIN_TITLE);
  }, T);
  after(async () => {
    await app?.stop();
    service?.close();
  }, T);

  // The host answers a quick call after the late ones, so it is still there and still listening.
  async function stillAnswers() {
    assert.ok(app.alive, `the host ended: ${app.log()}`);
    assert.equal(await app.driver.evalAsync(() => window.__TQ_HOST__.invoke('app_version', {})), '1.0.0');
  }

  test('six service calls answered 20 s late are all answered', T, async () => {
    const d = app.driver;
    service.control.fault({ path: '/api/late', count: 6, delay_ms: HOLD_MS });
    const started = Date.now();
    await d.execute(() => {
      window.__late = [];
      for (let i = 0; i < 6; i++) {
        window.api.http({ method: 'GET', path: `/api/late?i=${i}`, timeout_ms: 60_000 }).then(
          (r) => window.__late.push({ i, status: r.status }),
          (e) => window.__late.push({ i, e: String(e) }),
        );
      }
    });
    // Quiet while the service holds them: the driver asks nothing of the page until they are due.
    while (Date.now() - started < HOLD_MS + 2000) {
      assert.ok(app.alive, `the host ended: ${app.log()}`);
      await sleep(500);
    }
    const answers = await waitFor(async () => {
      assert.ok(app.alive, `the host ended: ${app.log()}`);
      const got = await d.execute(() => window.__late);
      return got.length === 6 ? got : null;
    }, { what: 'the six late answers', timeout: HOLD_MS + 40_000, interval: 500 });
    assert.ok(Date.now() - started >= HOLD_MS, 'the answers waited for the service');
    assert.deepEqual(answers.map((a) => a.i).sort(), [0, 1, 2, 3, 4, 5]);
    for (const a of answers) assert.equal(typeof a.status, 'number', JSON.stringify(a));
    assert.equal(service.control.requests({ path: '/api/late' }).length, 6);
    await stillAnswers();
  });

  test('a file dialog left open for 20 s is answered when it is closed', T, async () => {
    const d = app.driver;
    const dialog = await startSoundPick(app, [mainId]);
    await sleep(HOLD_MS);
    assert.ok(app.alive, `the host ended while the dialog was open: ${app.log()}`);
    assert.equal(await d.execute(() => window.__pick), null);
    const answer = await waitFor(async () => {
      assert.ok(app.alive, `the host ended: ${app.log()}`);
      await app.display.x('xdotool', ['windowactivate', String(dialog)]).catch(() => {});
      await app.display.x('xdotool', ['key', 'Escape']).catch(() => {});
      await sleep(1000);
      return d.execute(() => window.__pick);
    }, { what: 'the dismissal to be answered', interval: 0 });
    assert.deepEqual(answer, { v: { ok: false, canceled: true } });
    await stillAnswers();
  });
});
