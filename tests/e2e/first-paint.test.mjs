// The first view on the screen: in either language and with either of the engine's renderers, with
// and without a remembered login, the main window shows the login view (or the frame) soon after its
// page has loaded. Judged by the X screen's own pixels of the window, not by the page's DOM or the
// engine's own snapshot: the page says where a known element lies and which colour it has, the screen
// must show that colour there. Each case prints how long after the page's load its view was seen.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';

import { MAIN_TITLE, sleep, startApp, waitFor } from './harness.mjs';
import { rememberedLogin, shown, startBuiltStandIn } from './session.mjs';

const T = { timeout: 180_000 };
const run = promisify(execFile);
// Far beyond the moment a painting window shows its view, even on a loaded machine; a window that
// does not paint stays blank much longer (until it is resized).
const PAINT_LIMIT = 15_000;

let service;
before(async () => {
  service = await startBuiltStandIn();
});
after(() => service?.close());

// Where the known element lies in the window's client area and the colour it must show there: a
// patch inside its right padding, clear of its text and its rounded corners.
async function knownPatch(app, css) {
  return app.driver.execute((s) => {
    const e = document.querySelector(s);
    const r = e.getBoundingClientRect();
    const [red, green, blue] = getComputedStyle(e).backgroundColor.match(/\d+/g).map(Number);
    return { x: Math.round(r.right - 16), y: Math.round(r.top + r.height / 2 - 2), width: 4, height: 4,
      colour: [red, green, blue] };
  }, css);
}

// The window's pixels in the patch as the X server holds them, as [r, g, b] triples.
async function screenPatch(app, id, patch) {
  const file = await app.screenshot('first-paint.png', id);
  const { stdout } = await run('convert', [file, '-crop', `${patch.width}x${patch.height}+${patch.x}+${patch.y}`,
    '+repage', '-depth', '8', 'rgb:-'], { encoding: 'buffer' });
  const px = [];
  for (let o = 0; o + 2 < stdout.length; o += 3) px.push([stdout[o], stdout[o + 1], stdout[o + 2]]);
  return px;
}

describe('the first view is on the screen soon after the page loads', () => {
  const cases = [];
  for (const lang of ['zh_CN.UTF-8', 'C.UTF-8']) {
    for (const [renderer, dmabufOff] of [['shared-memory', '1'], ['default', '0']]) {
      // No remembered login: the login view, with its green 登录 button. A remembered login: the frame,
      // with the selected item of its side bar.
      cases.push({ lang, renderer, dmabufOff, login: false, view: 'view-login', known: '#login-btn' });
      cases.push({ lang, renderer, dmabufOff, login: true, view: 'app', known: '.nav-item.active' });
    }
  }
  for (const c of cases) {
    const name = `${c.lang}, ${c.renderer} renderer, ${c.login ? 'a remembered login: the frame' : 'no login: the login view'}`;
    test(name, T, async (t) => {
      service.control.reset();
      const stores = c.login ? rememberedLogin(service).stores : {};
      const app = await startApp({ stores, env: { LANG: c.lang, WEBKIT_DISABLE_DMABUF_RENDERER: c.dmabufOff } });
      try {
        // When the page's load ended, in the clock of this machine (epoch milliseconds).
        const loadedAt = await waitFor(() => app.driver.execute(() => performance.timing.loadEventEnd),
          { what: 'the end of the page\'s load' });
        await waitFor(() => shown(app, c.view), { what: `#${c.view} shown` });
        const patch = await knownPatch(app, c.known);
        const id = await app.display.window(MAIN_TITLE);
        let seen;
        const paintedAt = await waitFor(async () => {
          const at = Date.now();
          seen = await screenPatch(app, id, patch);
          return seen.every((px) => px.every((v, k) => Math.abs(v - patch.colour[k]) <= 6)) && at;
        }, { timeout: PAINT_LIMIT, interval: 200, what: `${c.known} in rgb(${patch.colour}) on the screen` }).catch(async (e) => {
          await app.screenshot('first-paint-blank.png', id);
          throw new Error(`${e.message}; the screen shows ${JSON.stringify(seen?.[0])} there`);
        });
        t.diagnostic(`first view on the screen ${Math.max(0, paintedAt - loadedAt)} ms after the page's load`);
        // The view stays: a later look still shows it.
        await sleep(500);
        assert.ok((await screenPatch(app, id, patch)).every((px) => px.every((v, k) => Math.abs(v - patch.colour[k]) <= 6)));
      } finally {
        await app.stop();
      }
    });
  }
});
