// The windows as a user sees them on small and scaled screens: the main window fits its monitor's
// work area and stands in its middle, and the widget never gets smaller than its header, quick add,
// filters and sort need.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { MAIN_TITLE, WIDGET_TITLE, sleep, startApp, waitFor } from './harness.mjs';
import { shot } from './session.mjs';
import { XfcePanel } from './tray-host.mjs';

const T = { timeout: 180_000 };

// The window with its frame {x, y, width, height}, from the client area and the frame's extents.
async function outer(display, id) {
  const g = await display.geometry(id);
  const out = await display.x('xprop', ['-id', String(id), '_NET_FRAME_EXTENTS']);
  const [left, right, top, bottom] = (/=\s*(.*)$/m.exec(out)?.[1] ?? '0, 0, 0, 0').split(',').map(Number);
  return { x: g.x - left, y: g.y - top, width: g.width + left + right, height: g.height + top + bottom, client: g };
}

async function workArea(display) {
  const out = await display.x('xprop', ['-root', '_NET_WORKAREA']);
  const [x, y, width, height] = /=\s*(.*)$/m.exec(out)[1].split(',').slice(0, 4).map(Number);
  return { x, y, width, height };
}

async function assertFitsAndCentred(app, id, area) {
  // The window manager has placed it once the page is there; the fit with the real frame follows.
  await sleep(1500);
  const o = await outer(app.display, id);
  assert.ok(o.x >= area.x && o.y >= area.y && o.x + o.width <= area.x + area.width &&
    o.y + o.height <= area.y + area.height, `${JSON.stringify(o)} inside ${JSON.stringify(area)}`);
  const dx = (o.x - area.x) - (area.x + area.width - o.x - o.width);
  const dy = (o.y - area.y) - (area.y + area.height - o.y - o.height);
  // Centred, give or take the frame: the host assumes a frame (8 logical units at the sides, 48 at the
  // top) until the window is shown, which at scale 2 is larger than this window manager's unscaled
  // one, and the window manager puts the frame below the place asked for by its title bar.
  assert.ok(Math.abs(dx) <= 32 && Math.abs(dy) <= 96, `centred: ${dx}, ${dy} (${JSON.stringify(o)})`);
  return o;
}

describe('the main window on small and scaled screens', () => {
  test('at 1366×768 with a panel it is clamped to the work area and centred in it', T, async () => {
    let panel;
    const app = await startApp({ screen: '1366x768',
      beforeStart: async (display) => { panel = await XfcePanel.start(display, { edge: 'bottom', size: 40 }); } });
    try {
      const id = await app.display.window(MAIN_TITLE);
      const area = await workArea(app.display);
      assert.ok(area.height <= 768 - 40, `the panel keeps its strip: ${JSON.stringify(area)}`);
      const o = await assertFitsAndCentred(app, id, area);
      assert.equal(o.client.width, 460);
      assert.ok(o.client.height < 720 && o.client.height >= 520, `clamped, not below the minimum: ${o.client.height}`);
      await app.screenshot('main-1366x768.png');
    } finally {
      panel?.stop();
      await app.stop();
    }
  });

  test('at GDK_SCALE=2 on 1440×900 it is whole on the screen and centred', T, async () => {
    const app = await startApp({ screen: '1440x900', env: { GDK_SCALE: '2' } });
    try {
      const id = await app.display.window(MAIN_TITLE);
      const o = await assertFitsAndCentred(app, id, await workArea(app.display));
      assert.equal(o.client.width, 920, '460 logical units at scale 2');
      await app.screenshot('main-scale2-1440x900.png');
    } finally {
      await app.stop();
    }
  });
});

// What the widget page shows whole at its size: the title, a search box that can be typed in, the sort
// button, and the rows above the list.
async function widgetWhole(driver) {
  return driver.execute(() => {
    const q = (s) => document.querySelector(s);
    const t = q('#w-title'), s = q('#w-search'), sort = q('#w-sort'), bar = q('.w-bar');
    const list = q('#w-list').getBoundingClientRect();
    return {
      title: t.scrollWidth <= t.clientWidth,
      search: s.getBoundingClientRect().width,
      sort: sort.getBoundingClientRect().right <= bar.getBoundingClientRect().right + 0.5 && sort.scrollWidth <= sort.clientWidth,
      rowsAbove: list.top < window.innerHeight && q('.w-colors').getBoundingClientRect().bottom <= list.top,
      viewport: [window.innerWidth, window.innerHeight],
    };
  });
}

describe('the widget at its minimum size', () => {
  const cases = [
    // A stored size below the minimum at scale 1, and the old default size stored in pixels at scale 2.
    { name: 'scale 1', env: {}, bounds: { x: 40, y: 40, width: 150, height: 120 }, scale: 1 },
    { name: 'GDK_SCALE=2', env: { GDK_SCALE: '2' }, bounds: { x: 40, y: 40, width: 360, height: 480 }, scale: 2 },
  ];
  for (const c of cases) {
    test(`${c.name}: a smaller stored size comes up at the minimum, the user cannot go below it, and all stays whole`, T, async () => {
      // Signed in, so that the widget shows its list with the filters above it.
      const app = await startApp({ env: c.env, stores: { 'widget.json': { bounds: c.bounds },
        'auth.json': { token: 't', user: { id: 1, username: 'demo' } } } });
      try {
        await app.driver.evalAsync(async () => window.__TQ_HOST__.invoke('widget_show', {}));
        const id = await app.display.window(WIDGET_TITLE);
        await waitFor(() => app.display.isMapped(id), { what: 'the widget to show' });
        const min = { width: 310 * c.scale, height: 400 * c.scale };
        await waitFor(async () => {
          const g = await app.display.geometry(id);
          return g.width === min.width && g.height === min.height;
        }, { what: `the widget at ${min.width}x${min.height}` });
        await app.display.resize(id, 100, 100);
        await sleep(800);
        const g = await app.display.geometry(id);
        assert.deepEqual([g.width, g.height], [min.width, min.height], 'no smaller than the minimum');
        await waitFor(async () => (await app.driver.windowHandles()).length === 2, { what: 'the widget page' });
        await app.driver.switchToTitle(WIDGET_TITLE);
        // Where the engine draws without compositing (as here) and a compositing manager runs, the host
        // makes the translucent widget's view one unit taller for a moment once its repaints settle, so
        // that the card is painted afresh: judge the page once its viewport is the window's.
        let seen;
        const whole = await waitFor(async () => {
          seen = await widgetWhole(app.driver);
          return seen.viewport[0] === 310 && seen.viewport[1] === 400 && seen;
        }, { what: 'the widget page laid out at 310x400' }).catch((e) => {
          throw new Error(`${e.message}; last seen ${JSON.stringify(seen?.viewport)}`);
        });
        assert.ok(whole.title && whole.sort && whole.rowsAbove && whole.search >= 70, JSON.stringify(whole));
        await app.screenshot(`widget-min-scale${c.scale}.png`);
      } finally {
        await app.stop();
      }
    });
  }
});

describe('the widget on a screen smaller than it', () => {
  // A start at GDK_SCALE=2 with a 40 px panel, then one at scale 1 from the store the first left.
  const cases = [
    { name: 'nothing stored', store: undefined, scale2: { width: 720 }, scale1: { width: 360, height: 480 } },
    // What a user left at scale 1: at scale 2 it is as wide as the widget's minimum and as high as the
    // work area, so it stands at its top rather than 40 px down, reaching over the panel.
    { name: 'a place and size the user chose', store: { bounds: { x: 100, y: 40, width: 360, height: 480.0 } },
      scale2: { width: 620, x: 100, y: 0 }, scale1: { width: 360, height: 480, x: 100, y: 40 } },
  ];
  for (const c of cases) {
    test(`GDK_SCALE=2 on 1366×768 with a panel, ${c.name}: the widget comes up inside the work area, and at scale 1 as the user left it`, T, async () => {
      const storeText = c.store === undefined ? undefined : JSON.stringify(c.store);
      const start = async (env) => {
        let panel;
        const app = await startApp({ screen: '1366x768', env, stores: storeText === undefined ? {} : { 'widget.json': storeText },
          beforeStart: async (display) => { panel = await XfcePanel.start(display, { edge: 'bottom', size: 40 }); } });
        app.panel = panel;
        await app.driver.evalAsync(async () => window.__TQ_HOST__.invoke('widget_show', {}));
        const id = await app.display.window(WIDGET_TITLE);
        await waitFor(() => app.display.isMapped(id), { what: 'the widget to show' });
        await sleep(1500); // where the window manager puts it, and any write that would follow
        return { app, id };
      };
      const stop = async (app) => {
        app.panel?.stop();
        await app.stop();
      };
      const stored = (app) => {
        try {
          return app.readStore('widget.json');
        } catch {
          return undefined;
        }
      };
      let left;
      {
        const { app, id } = await start({ GDK_SCALE: '2' });
        try {
          const area = await workArea(app.display);
          assert.ok(area.height <= 768 - 40, `the panel keeps its strip: ${JSON.stringify(area)}`);
          const o = await outer(app.display, id);
          assert.ok(o.x >= area.x && o.y >= area.y && o.x + o.width <= area.x + area.width && o.y + o.height <= area.y + area.height,
            `${JSON.stringify(o)} inside ${JSON.stringify(area)}`);
          assert.equal(o.client.width, c.scale2.width, 'its width');
          if (c.scale2.x !== undefined) assert.deepEqual([o.client.x, o.client.y], [c.scale2.x, c.scale2.y], 'its place, fitted');
          await shot(app, `widget-1366x768-scale2-${c.store ? 'stored' : 'default'}`);
          left = stored(app);
          assert.equal(left, storeText, 'fitting it stores nothing');
        } finally {
          await stop(app);
        }
      }
      const { app, id } = await start({});
      try {
        const g = await app.display.geometry(id);
        assert.deepEqual([g.width, g.height], [c.scale1.width, c.scale1.height], 'the size the user had');
        if (c.scale1.x !== undefined) assert.deepEqual([g.x, g.y], [c.scale1.x, c.scale1.y], 'the place the user had');
        assert.equal(stored(app), storeText);
        await shot(app, `widget-1366x768-scale1-${c.store ? 'stored' : 'default'}`);
      } finally {
        await stop(app);
      }
    });
  }
});
