// The widget window itself under a real window manager and a compositing manager: frameless,
// translucent over the known background, on top and without a taskbar button; dragged by its
// header through the window manager, put back when locked; its place, size, collapse, opacity and
// tags across a restart; stored geometry that would hide it; and a display scaled by 2.
// Screenshots of the widget over the background go to TQ_E2E_SHOTS when it names a folder.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';

import { BACKGROUND, MAIN_TITLE, WIDGET_TITLE, groupMembers, sleep, startApp, waitFor } from './harness.mjs';
import { click, rememberedLogin, shown, startBuiltStandIn } from './session.mjs';
import { TrayHost } from './tray-host.mjs';

const T = { timeout: 300_000 };
const run = promisify(execFile);

let service;
before(async () => {
  service = await startBuiltStandIn();
});
after(() => service?.close());

// Starts the app signed in as the demo user (unless `signedIn` is false), with a compositor, and
// opens the widget the way the to-do view's button does; gives {app, win, main, widget}.
async function openWidget({ widgetStore, signedIn = true, env = {}, compositor = true } = {}) {
  service.control.reset();
  const stores = signedIn ? { ...rememberedLogin(service).stores } : {};
  if (widgetStore !== undefined) stores['widget.json'] = widgetStore;
  // With the web engine's default renderer: the shared-memory one that the other tests choose
  // repaints a translucent page wrongly after a change (what was painted before stays under it).
  const app = await startApp({ stores, env: { WEBKIT_DISABLE_DMABUF_RENDERER: '0', ...env }, compositor });
  try {
    const d = app.driver;
    const main = await d.windowHandle();
    assert.deepEqual(await d.evalAsync(() => window.api.toggleWidget()), { visible: true });
    const win = await app.display.window(WIDGET_TITLE);
    await waitFor(() => app.display.isMapped(win), { what: 'the widget mapped' });
    await waitFor(async () => (await d.windowHandles()).length === 2, { what: 'two browsing contexts' });
    const widget = await d.switchToTitle(WIDGET_TITLE);
    await d.waitForLoad({ url: /^tq:\/\/app\/renderer\/widget\.html/ });
    if (signedIn) {
      await waitFor(() => d.execute(() => document.querySelectorAll('#w-list .w-item').length > 0), { what: 'the to-dos listed' });
    }
    await sleep(1500); // the first frames through the compositor
    return { app, win, main, widget };
  } catch (e) {
    await app.stop();
    throw e;
  }
}

async function shot(app, name, rect) {
  const dir = process.env.TQ_E2E_SHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  const full = await app.screenshot('shot.png');
  const pad = 12;
  await run('convert', [full, '-crop', `${rect.width + 2 * pad}x${rect.height + 2 * pad}+${rect.x - pad}+${rect.y - pad}`,
    '+repage', path.resolve(dir, name + '.png')]);
}

// The screen's pixels in a rectangle, as rows of [r, g, b].
async function screenPixels(app, { x, y, width, height }) {
  const file = await app.screenshot('pixels.png');
  const { stdout } = await run('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-'],
    { encoding: 'buffer', maxBuffer: 64 << 20 });
  const rows = [];
  for (let j = 0; j < height; j++) {
    const row = [];
    for (let i = 0; i < width; i++) {
      const o = (j * width + i) * 3;
      row.push([stdout[o], stdout[o + 1], stdout[o + 2]]);
    }
    rows.push(row);
  }
  return rows;
}

const onRedCell = (x, y) => (Math.floor(x / BACKGROUND.cell) + Math.floor(y / BACKGROUND.cell)) % 2 === 0;

// How much of the background shows through an empty part of the card: the mean green value over
// the white cells less that over the red cells, as a share of the background's own difference.
async function seeThrough(app, rect) {
  const px = await screenPixels(app, rect);
  let red = 0, white = 0, nr = 0, nw = 0;
  px.forEach((row, j) => row.forEach(([, g], i) => {
    if (onRedCell(rect.x + i, rect.y + j)) red += g, nr++;
    else white += g, nw++;
  }));
  return (white / nw - red / nr) / (BACKGROUND.bg[1] - BACKGROUND.fg[1]);
}

const xprop = async (app, win, name) => (await app.display.x('xprop', ['-id', String(win), name])).trim();
const stored = (app) => JSON.parse(app.readStore('widget.json'));
const clickIn = (d, id) => d.execute((x) => document.getElementById(x).click(), id);

// A press on the screen at (x, y), moves to (x + dx, y + dy) in steps, and the release.
async function drag(app, x, y, dx, dy) {
  await app.display.x('xdotool', ['mousemove', String(x), String(y), 'mousedown', '1']);
  await sleep(250);
  for (let i = 1; i <= 6; i++) {
    await app.display.x('xdotool', ['mousemove', String(Math.round(x + (dx * i) / 6)), String(Math.round(y + (dy * i) / 6))]);
    await sleep(60);
  }
  await sleep(150);
  await app.display.x('xdotool', ['mouseup', '1']);
  await sleep(600);
}

// From now on, every place the window manager reports for the window as it moves it (the root
// coordinates of its synthetic configure events), in order: {places, stop()}.
async function watchPlaces(app, win) {
  // Line-buffered: xev's output goes to a pipe.
  const proc = spawn('stdbuf', ['-oL', 'xev', '-id', String(win), '-event', 'structure'],
    { env: app.display.env, stdio: ['ignore', 'pipe', 'ignore'] });
  const places = [];
  let text = '';
  proc.stdout.on('data', (d) => {
    text += d;
    const found = [...text.matchAll(/ConfigureNotify event[^\n]*synthetic YES[^(]*\((-?\d+),(-?\d+)\)/g)];
    places.splice(0, places.length, ...found.map((m) => ({ x: Number(m[1]), y: Number(m[2]) })));
  });
  await sleep(500); // xev listens
  return { places, stop: () => proc.kill() };
}

test('the widget is frameless, on top, off the taskbar, translucent over the background and shares the main view\'s web process', T, async () => {
  const { app, win, main, widget } = await openWidget({ widgetStore: { bounds: { x: 30, y: 200 } } });
  const d = app.driver;
  try {
    const g = await app.display.geometry(win);
    assert.deepEqual(g, { x: 30, y: 200, width: 360, height: 480 });
    assert.match(await xprop(app, win, '_NET_WM_STATE'), /_NET_WM_STATE_ABOVE/);
    assert.match(await xprop(app, win, '_NET_WM_STATE'), /_NET_WM_STATE_SKIP_TASKBAR/);
    assert.match(await xprop(app, win, '_NET_FRAME_EXTENTS'), /= 0, 0, 0, 0$/);
    assert.match(await xprop(app, win, '_MOTIF_WM_HINTS'), /= 0x2, 0x0,/); // decorations: none
    assert.match(await xprop(app, win, '_COMPTON_SHADOW'), /= 0$/);
    // A 32-bit visual: the compositor blends what the page leaves clear.
    assert.match(await app.display.x('xwininfo', ['-id', String(win)]), /Depth: 32/);

    // One web process for both windows.
    const webProcesses = groupMembers(app.pid).filter((pid) => {
      try {
        return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces');
      } catch {
        return false;
      }
    });
    assert.equal(webProcesses.length, 1, 'the widget page runs in the main page\'s web process');
    // Each page keeps its own initialization script and command channel.
    assert.equal(await d.execute(() => typeof window.__TQ_INIT__.widget), 'object');
    assert.equal(await d.evalAsync(() => window.api.appVersion().then((v) => typeof v)), 'string');
    await d.switchWindow(main);
    assert.equal(await d.title(), MAIN_TITLE);
    assert.equal(await d.evalAsync(() => window.api.appVersion().then((v) => typeof v)), 'string');
    await d.switchWindow(widget);

    // The corner outside the card's rounding shows the background (under the faint edge of the
    // card's drop shadow), not the card.
    const [[corner]] = await screenPixels(app, { x: g.x + 1, y: g.y + 1, width: 1, height: 1 });
    const want = onRedCell(g.x + 1, g.y + 1) ? BACKGROUND.fg : BACKGROUND.bg;
    assert.ok(corner.every((v, i) => Math.abs(v - want[i]) <= 24), `corner ${corner} against ${want}`);

    // Each opacity step lets more of the background through an empty stretch of the list. The
    // page starts at step 1; the steps go 1 → 2 → 0.
    await d.execute(() => {
      const list = document.getElementById('w-list');
      list.replaceChildren();
    });
    const r = await d.execute(() => {
      const b = document.getElementById('w-list').getBoundingClientRect();
      return { x: Math.round(b.left) + 10, y: Math.round(b.top) + 10, width: Math.round(b.width) - 20, height: 48 };
    });
    const area = { x: g.x + r.x, y: g.y + r.y, width: r.width, height: r.height };
    const through = {};
    for (const [alpha, name] of [['0.86', 'half'], ['0.62', 'clear'], ['1', 'opaque']]) {
      assert.equal(await d.execute(() => getComputedStyle(document.documentElement).getPropertyValue('--alpha').trim()), alpha);
      await sleep(1000);
      through[alpha] = await seeThrough(app, area);
      await clickIn(d, 'w-opacity');
      void name;
    }
    assert.ok(through['1'] < 0.03, `opaque lets ${through['1']} through`);
    // The list sits on the card and on the panel's light fill; the card's own alpha dominates.
    assert.ok(through['0.86'] > 0.06 && through['0.86'] < 0.25, `half lets ${through['0.86']} through`);
    assert.ok(through['0.62'] > 0.25 && through['0.62'] < 0.5, `clear lets ${through['0.62']} through`);
  } finally {
    await app.stop();
  }
});

// The share of the pixels of two captures of one rectangle that differ by more than a trace.
function changedShare(a, b) {
  let changed = 0, all = 0;
  a.forEach((row, j) => row.forEach((px, i) => {
    all++;
    if (px.some((v, k) => Math.abs(v - b[j][i][k]) > 24)) changed++;
  }));
  return changed / all;
}

// Without compositing, the engine of this build lays each update of the translucent view over its
// last frame, so that old rows stay under new ones and the card turns opaque; the host has it paint
// the whole view afresh once the updates settle.
test('with the shared-memory renderer, filter, sort and opacity changes repaint the whole card: it looks as a fresh widget does', T, async () => {
  // At the most translucent step, where paint laid over old paint shows most.
  const { app, win } = await openWidget({ widgetStore: { bounds: { x: 30, y: 200 }, alphaIdx: 2 },
    env: { WEBKIT_DISABLE_DMABUF_RENDERER: '1' } });
  const d = app.driver;
  try {
    const g = await app.display.geometry(win);
    const card = { x: g.x + 12, y: g.y + 12, width: g.width - 24, height: g.height - 24 };
    await app.display.x('xdotool', ['mousemove', '5', '5']);
    await sleep(1000);
    const fresh = await screenPixels(app, card);
    const freshThrough = await seeThrough(app, card);
    await shot(app, 'widget-window-shm-fresh', g);
    const count = () => d.execute(() => document.getElementById('w-count').textContent);
    const before = await count();
    // [what is clicked, how many times]: each ends where it began.
    const changes = [
      ['.w-tab[data-st="done"]', 1], ['.w-tab[data-st="doing"]', 1], ['.w-tab[data-st="all"]', 1],
      ['.w-date[data-d="today"]', 1], ['.w-date[data-d="week"]', 1], ['.w-date[data-d="all"]', 1],
      ['#w-sort', 2], ['#w-opacity', 3], ['#w-opacity', 3],
    ];
    for (const [sel, times] of changes) {
      for (let i = 0; i < times; i++) {
        await d.execute((x) => document.querySelector(x).click(), sel);
        await sleep(400); // a frame drawn after each change
      }
    }
    // After all that, each opacity step shows as it should: the steps go 2 → 0 → 1 → 2. Each is read
    // once the screen holds still (two readings a second apart agree), however long the repaint takes.
    const settled = async (what) => {
      let last = await seeThrough(app, card);
      return waitFor(async () => {
        await sleep(1000);
        const now = await seeThrough(app, card);
        const still = Math.abs(now - last) < 0.003;
        last = now;
        return still && { now };
      }, { what }).then((v) => v.now);
    };
    const through = [];
    for (let i = 0; i < 3; i++) {
      await clickIn(d, 'w-opacity');
      through.push(await settled(`opacity step ${i} drawn`));
    }
    const [opaque, half, clear] = through;
    assert.ok(opaque < 0.03 && opaque < half && half < clear, `the steps let ${through.map((t) => t.toFixed(3))} through`);
    assert.ok(Math.abs(clear - freshThrough) < 0.03, `the clear step lets ${clear} through, a fresh widget ${freshThrough}`);
    assert.equal(await count(), before);
    assert.equal(await d.execute(() => getComputedStyle(document.documentElement).getPropertyValue('--alpha').trim()), '0.62');
    const after = await screenPixels(app, card);
    await shot(app, 'widget-window-shm-after', g);
    const share = changedShare(fresh, after);
    assert.ok(share < 0.01, `${(share * 100).toFixed(1)} % of the card differs from the fresh widget`);
  } finally {
    await app.stop();
  }
});

// The whole repaint makes the view a unit taller than the window for a moment. It is wanted only where
// a compositing manager blends the window's earlier frames with what lies behind it: without one the
// page's viewport stays the window's through every change, and one that starts or ends while the widget
// is open turns the repaint on or off. Judged by the page's viewport against the window's X geometry.
test('with the shared-memory renderer the whole repaint runs only while a compositing manager runs', T, async () => {
  const { app, win } = await openWidget({ widgetStore: { bounds: { x: 30, y: 200 } }, compositor: false,
    env: { WEBKIT_DISABLE_DMABUF_RENDERER: '1' } });
  const d = app.driver;
  let manager;
  try {
    const { height } = await app.display.geometry(win);
    await d.execute(() => {
      window.__viewports = [];
      addEventListener('resize', () => window.__viewports.push(innerHeight));
    });
    // The app hears of a compositing manager coming or going from the X server, and the repaint waits
    // for the page's frames to settle first, so a change made right after either is judged by it.
    const startManager = async () => {
      manager = spawn('xcompmgr', ['-n'], { env: app.display.env, stdio: 'ignore', detached: true });
      await once(manager, 'spawn');
    };
    const stopManager = async () => {
      process.kill(-manager.pid, 'SIGTERM');
      await waitFor(() => manager.exitCode !== null || manager.signalCode !== null, { what: 'xcompmgr ended' });
    };
    // [what happens to the compositing manager before the change, whether the view grows for a moment]
    const phases = [['none runs', null, false], ['one starts', startManager, true], ['it ends', stopManager, false]];
    for (const [what, before, taller] of phases) {
      if (before) await before();
      await d.execute(() => (window.__viewports.length = 0));
      await clickIn(d, 'w-opacity');
      if (taller) {
        await waitFor(() => d.execute((h) => window.__viewports.includes(h + 1), height),
          { what: `${what}: the view a unit taller than the window` });
        await waitFor(() => d.execute((h) => window.__viewports.at(-1) === h, height),
          { what: `${what}: the view the window's height again` });
        assert.equal(manager.exitCode, null, 'xcompmgr still runs');
      } else {
        // Far longer than the repaint waits for the page's frames to settle.
        await sleep(4000);
        const seen = await d.execute(() => window.__viewports);
        assert.ok(seen.every((h) => h === height), `${what}: viewports ${JSON.stringify(seen)} in a window ${height} high`);
      }
    }
  } finally {
    if (manager && manager.exitCode === null) manager.kill('SIGKILL');
    await app.stop();
  }
});

test('screenshots of the widget expanded and collapsed at each opacity step over the background', T, async () => {
  // Left of the main window, over the background only.
  const { app, win } = await openWidget({ widgetStore: { bounds: { x: 30, y: 200 }, alphaIdx: 0 } });
  const d = app.driver;
  try {
    for (const collapsed of [false, true]) {
      if (collapsed) {
        await clickIn(d, 'w-collapse');
        await waitFor(async () => (await app.display.geometry(win)).height === 42, { what: 'the collapsed widget' });
      }
      for (const step of ['opaque', 'half', 'clear']) {
        await sleep(1000);
        await shot(app, `widget-window-${collapsed ? 'collapsed' : 'expanded'}-${step}`, await app.display.geometry(win));
        await clickIn(d, 'w-opacity');
      }
    }
    assert.equal(stored(app).collapsed, true);
    assert.equal(stored(app).alphaIdx, 0);
  } finally {
    await app.stop();
  }
});

test('dragging the header moves the widget and stores the place; a locked widget stays and is put back; a corner resizes it', T, async () => {
  const { app, win } = await openWidget({ widgetStore: { bounds: { x: 300, y: 200, width: 360, height: 480.0 } } });
  const d = app.driver;
  try {
    // The header's free stretch between the title and the buttons.
    await drag(app, 300 + 170, 200 + 20, 120, 90);
    await waitFor(async () => {
      const g = await app.display.geometry(win);
      return g.x === 420 && g.y === 290;
    }, { what: 'the widget at its new place' });
    await waitFor(() => stored(app).bounds.x === 420 && stored(app).bounds.y === 290, { what: 'the new place stored' });
    assert.deepEqual(stored(app).bounds, { height: 480, width: 360, x: 420, y: 290 });

    // A press on a header button does not move the window.
    await drag(app, 420 + 360 - 20, 290 + 20, 60, 60);
    assert.deepEqual(await app.display.geometry(win), { x: 420, y: 290, width: 360, height: 480 });

    // Locked: the header no longer drags, and a move from elsewhere is undone.
    await clickIn(d, 'w-lock');
    await waitFor(() => stored(app).locked === true, { what: 'the lock stored' });
    await drag(app, 420 + 170, 290 + 20, -150, 100);
    assert.deepEqual(await app.display.geometry(win), { x: 420, y: 290, width: 360, height: 480 });
    const before = app.readStore('widget.json');
    // The move from elsewhere takes effect first, then it is undone.
    const watch = await watchPlaces(app, win);
    const at = (x, y) => (p) => p.x === x && p.y === y;
    try {
      await app.display.x('xdotool', ['windowmove', String(win), '100', '100']);
      await waitFor(() => watch.places.some(at(100, 100)), { what: 'the locked widget moved away' });
      await waitFor(async () => {
        const g = await app.display.geometry(win);
        return watch.places.slice(watch.places.findIndex(at(100, 100))).some(at(420, 290)) && g.x === 420 && g.y === 290;
      }, { what: 'the locked widget put back' });
    } finally {
      watch.stop();
    }
    await sleep(500);
    assert.deepEqual(await app.display.geometry(win), { x: 420, y: 290, width: 360, height: 480 });
    assert.equal(app.readStore('widget.json'), before, 'a locked widget writes nothing');

    // Unlocked again, it drags.
    await clickIn(d, 'w-lock');
    await waitFor(() => stored(app).locked === false, { what: 'the lock cleared' });
    await drag(app, 420 + 170, 290 + 20, -100, -50);
    await waitFor(async () => (await app.display.geometry(win)).x === 320, { what: 'the widget dragged again' });

    // The bottom right corner resizes the frameless window, and the size is stored.
    const g = await app.display.geometry(win);
    await drag(app, g.x + g.width - 2, g.y + g.height - 2, 40, 30);
    await waitFor(async () => {
      const now = await app.display.geometry(win);
      return now.width === 400 && now.height === 510 && now.x === g.x && now.y === g.y;
    }, { what: 'the widget resized by its corner' });
    await waitFor(() => stored(app).bounds.width === 400 && stored(app).expandedHeight === 510, { what: 'the new size stored' });
  } finally {
    await app.stop();
  }
});

test('hidden and shown again by its ✕, the tray item or the to-do view\'s button, the widget comes up where it was dragged to', T, async () => {
  // First placed by the window manager, then dragged.
  const { app, win, main, widget } = await openWidget({ widgetStore: { alphaIdx: 1 } });
  const tray = await TrayHost.start(app.display);
  const d = app.driver;
  try {
    const first = await app.display.geometry(win);
    const dragAway = () => drag(app, first.x + 170, first.y + 20, 345 - first.x, 432 - first.y);
    await dragAway();
    // Where the drag left it, once stored. On a loaded machine the page may hand the press to the
    // window manager only after the pointer was let go: a widget still where it was is dragged again.
    let place;
    let tries = 1;
    let since = Date.now();
    await waitFor(async () => {
      place = await app.display.geometry(win);
      const b = stored(app).bounds;
      if ((place.x !== first.x || place.y !== first.y) && b?.x === place.x && b?.y === place.y) return true;
      if (place.x === first.x && place.y === first.y && Date.now() - since > 10_000 && tries < 3) {
        await dragAway();
        tries++;
        since = Date.now();
      }
      throw new Error(`at ${JSON.stringify(place)} after ${tries} drags, stored ${JSON.stringify(b)}`);
    }, { what: `the widget dragged from ${JSON.stringify(first)} and its place stored`, timeout: 60_000 });
    const text = app.readStore('widget.json');
    const todoButton = async () => {
      await d.switchWindow(main);
      await click(app, '#todo-widget');
    };
    const ways = [
      { what: 'its ✕, then the to-do view\'s button', hide: async () => { await d.switchWindow(widget); await clickIn(d, 'w-hide'); }, show: todoButton },
      { what: 'the tray item', hide: () => tray.choose(2), show: () => tray.choose(2) },
      { what: 'the to-do view\'s button', hide: todoButton, show: todoButton },
    ];
    for (const way of ways) {
      await way.hide();
      await waitFor(async () => !(await app.display.isMapped(win)), { what: `hidden by ${way.what}` });
      await way.show();
      await waitFor(() => app.display.isMapped(win), { what: `shown by ${way.what}` });
      await sleep(1000); // where the window manager would have put it, and any write that followed
      assert.deepEqual(await app.display.geometry(win), place, way.what);
      assert.equal(app.readStore('widget.json'), text, way.what);
    }
    await shot(app, 'widget-window-shown-again', place);
  } finally {
    tray.stop();
    await app.stop();
  }
});

test('killed while it is being moved, the widget leaves a whole store with a recent place', T, async () => {
  // Tags enough to make each write of the store take a while.
  const colors = {};
  for (let i = 0; i < 60_000; i++) colors[String(i).padEnd(60, 'c')] = i % 6;
  let text = JSON.stringify({ bounds: { x: 100, y: 100, width: 360, height: 480.0 }, colors });
  const moves = Array.from({ length: 40 }, (_, i) => ({ x: 110 + 10 * i, y: 105 + 5 * i }));
  const moveThrough = async (app, win, list) => {
    for (const p of list) {
      await app.display.x('xdotool', ['windowmove', String(win), String(p.x), String(p.y)]);
      await sleep(30);
    }
  };
  const killed = async (app) => {
    process.kill(app.pid, 'SIGKILL');
    await app.waitForExit();
    const left = JSON.parse(app.readStore('widget.json'));
    assert.equal(Object.keys(left.colors).length, 60_000, 'the tags are all there');
    await app.stop();
    return left;
  };
  // Killed in the middle of the moves: one of the places it went through, not the one it started at.
  {
    const { app, win } = await openWidget({ widgetStore: text, signedIn: false });
    await moveThrough(app, win, moves.slice(0, 30));
    const left = await killed(app);
    assert.ok(moves.slice(0, 30).some((p) => p.x === left.bounds.x && p.y === left.bounds.y), JSON.stringify(left.bounds));
    text = JSON.stringify(left);
  }
  // Killed a moment after the last move: that place.
  {
    const { app, win } = await openWidget({ widgetStore: text, signedIn: false });
    await moveThrough(app, win, moves);
    // However loaded the machine, the last place reaches the store; killed then, the store is whole.
    const last = moves.at(-1);
    await waitFor(() => {
      try {
        const { bounds } = JSON.parse(app.readStore('widget.json'));
        return bounds.x === last.x && bounds.y === last.y;
      } catch {
        return false;
      }
    }, { timeout: 60_000, what: 'the last place stored' });
    const left = await killed(app);
    assert.deepEqual(left.bounds, { height: 480, width: 360, ...moves.at(-1) });
  }
});

test('place, size, collapse, opacity and tags survive a restart', T, async () => {
  let text;
  {
    const { app, win } = await openWidget();
    const d = app.driver;
    try {
      await app.display.x('xdotool', ['windowmove', String(win), '500', '150']);
      await app.display.resize(win, 400, 560);
      await waitFor(async () => {
        const b = stored(app).bounds;
        return b && b.x === 500 && b.y === 150 && b.width === 400 && b.height === 560;
      }, { what: 'the place and size stored' });
      const id = await d.execute(() => document.querySelector('#w-list .w-item').dataset.id);
      await d.execute((x) => document.querySelector(`#w-list .w-item[data-id="${x}"] .w-cdot`).click(), id);
      await d.execute(() => document.querySelector('#w-palette .w-sw:nth-child(4)').click());
      await clickIn(d, 'w-opacity'); // step 1 → 2
      await clickIn(d, 'w-collapse');
      await waitFor(async () => (await app.display.geometry(win)).height === 42, { what: 'the collapsed widget' });
      await waitFor(() => stored(app).collapsed === true && stored(app).alphaIdx === 2 && stored(app).colors?.[id] === 3,
        { what: 'collapse, opacity and the tag stored' });
      assert.equal(stored(app).expandedHeight, 560);
      text = app.readStore('widget.json');
    } finally {
      await app.stop();
    }
  }
  const { app, win } = await openWidget({ widgetStore: text });
  const d = app.driver;
  try {
    assert.deepEqual(await app.display.geometry(win), { x: 500, y: 150, width: 400, height: 42 });
    assert.equal(await d.execute(() => document.getElementById('w-root').classList.contains('collapsed')), true);
    assert.equal(await d.execute(() => getComputedStyle(document.documentElement).getPropertyValue('--alpha').trim()), '0.62');
    await clickIn(d, 'w-collapse');
    await waitFor(async () => (await app.display.geometry(win)).height === 560, { what: 'the expanded height back' });
    const colors = JSON.parse(text).colors;
    const [id] = Object.keys(colors);
    assert.equal(await d.execute((x) => document.querySelector(`#w-list .w-item[data-id="${x}"]`).style.borderLeftColor, id),
      'rgb(74, 222, 128)');
  } finally {
    await app.stop();
  }
});

test('a stored place on no screen or an unusable size still shows the widget on the screen', T, async () => {
  const cases = [
    { bounds: { x: 50000, y: -40000, width: 0, height: 0 } },
    { bounds: { x: 1e12, y: 100, width: 1e9, height: -5 }, collapsed: 1 },
  ];
  for (const store of cases) {
    const { app, win } = await openWidget({ widgetStore: store, signedIn: false });
    try {
      const g = await app.display.geometry(win);
      assert.equal(g.width, 360, JSON.stringify(store));
      assert.equal(g.height, 480, JSON.stringify(store));
      assert.ok(g.x >= 0 && g.y >= 0 && g.x + g.width <= 1280 && g.y + g.height <= 1024, `${JSON.stringify(store)}: ${JSON.stringify(g)}`);
      assert.equal(await app.display.isMapped(win), true);
      await sleep(500);
      assert.equal(app.readStore('widget.json'), JSON.stringify(store), 'where the window manager put it is not stored');
    } finally {
      await app.stop();
    }
  }
});

test('on a display scaled by 2 stored geometry is physical pixels and the widget\'s own sizes logical units', T, async () => {
  const { app, win } = await openWidget({ widgetStore: { bounds: { x: 200, y: 100, width: 700, height: 900.0 } }, env: { GDK_SCALE: '2' } });
  const d = app.driver;
  try {
    assert.deepEqual(await app.display.geometry(win), { x: 200, y: 100, width: 700, height: 900 });
    assert.equal(await d.execute(() => window.devicePixelRatio), 2);
    await clickIn(d, 'w-collapse');
    await waitFor(async () => (await app.display.geometry(win)).height === 84, { what: '42 logical units high' });
    assert.equal((await app.display.geometry(win)).width, 700);
    assert.equal(stored(app).expandedHeight, 900);
    await sleep(1500); // the frame of the new size
    await shot(app, 'widget-window-scale2-collapsed', await app.display.geometry(win));
    await clickIn(d, 'w-collapse');
    await waitFor(async () => (await app.display.geometry(win)).height === 900, { what: 'the kept height back' });
    await d.evalAsync(() => window.api.widgetStoreSet({ expandedHeight: 'x' }));
    await clickIn(d, 'w-collapse');
    await waitFor(async () => (await app.display.geometry(win)).height === 84, { what: 'collapsed again' });
    // The page's store write above replaced the kept height with a text: 480 logical units.
    await d.evalAsync(() => window.api.widgetStoreSet({ expandedHeight: 'x' }));
    await clickIn(d, 'w-collapse');
    await waitFor(async () => (await app.display.geometry(win)).height === 960, {
      what: async () => `480 logical units high; the window ${JSON.stringify(await app.display.geometry(win))}, ` +
        `the store ${app.readStore('widget.json')}`,
    });
    await sleep(1500);
    await shot(app, 'widget-window-scale2-expanded', await app.display.geometry(win));
  } finally {
    await app.stop();
  }
});

test('the to-do view\'s button and the tray item show and hide the same widget', T, async () => {
  service.control.reset();
  const app = await startApp({ stores: rememberedLogin(service).stores });
  const tray = await TrayHost.start(app.display);
  try {
    await waitFor(() => shown(app, 'app'), { what: 'the frame' });
    await click(app, '#todo-widget');
    const win = await app.display.window(WIDGET_TITLE);
    await waitFor(() => app.display.isMapped(win), { what: 'the widget shown by the button' });
    await click(app, '#todo-widget');
    await waitFor(async () => !(await app.display.isMapped(win)), { what: 'the widget hidden by the button' });
    await tray.choose(2);
    await waitFor(() => app.display.isMapped(win), { what: 'the widget shown by the tray' });
    await tray.choose(2);
    await waitFor(async () => !(await app.display.isMapped(win)), { what: 'the widget hidden by the tray' });
    const d = app.driver;
    assert.deepEqual(await d.evalAsync(() => window.api.showWidget()), { ok: true });
    await waitFor(() => app.display.isMapped(win), { what: 'the widget shown by the command' });
    assert.deepEqual(await d.evalAsync(() => window.api.hideWidget()), { ok: true });
    await waitFor(async () => !(await app.display.isMapped(win)), { what: 'the widget hidden by the command' });
    assert.deepEqual(await app.display.findWindows(WIDGET_TITLE), [win], 'one widget window all along');
  } finally {
    tray.stop();
    await app.stop();
  }
});
