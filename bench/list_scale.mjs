#!/usr/bin/env node
// Long to-do lists in the real app against the local stand-in service, main window and widget shown:
// for 100 and for BENCH_ROWS (5,000) to-dos, the time from the list's request to the list painted (the
// second animation frame after the page's load has drawn it), in the main page and in the widget, and
// the frames dropped while each list scrolls at a steady speed; the time to load the long list again
// once it is drawn, against drawing 100 rows from an empty list, both timed the same way and split
// into the request's answer, the page's own work and the paint; then, with the long list drawn, one poll tick of each
// page whose answer has not changed, counted by a MutationObserver on each list; and last the resident
// memory of the UI and web processes after that first poll and after BENCH_POLL_MIN minutes of the
// pages' own 30 s polls of the long list. Rounds alternate the order of the sizes. Prints medians with
// their spread (lowest to highest) and the ratios against the targets: paint at most 5 × and dropped
// frames at most 2 × those of 100 rows, a reload at most 3 × 100 rows from empty, no change at all from
// an unchanged poll, and memory after the polls at most 1.2 × that after the first.
//
// With BENCH_CV=both every round also measures the other way to spare the rows off screen: every row
// in the page, with `content-visibility: auto` on each.
//
//   TQ_BUILD_DIR=/path/to/build node bench/list_scale.mjs
//
// Builds nothing: run scripts/build first. The stand-in listens at the service address the executable
// was built with. Settings (environment):
//   TQ_BUILD_DIR     build folder holding tavmo-desktop (default: build/)
//   BENCH_ROUNDS     measured rounds (default 10), after one warm-up round
//   BENCH_ROWS       the long list's length (default 5000)
//   BENCH_CV         "both" to measure content-visibility in place of the window too
//   BENCH_POLL_MIN   minutes of polls before memory is read again (default 10; 0 leaves it out)
//   TQ_E2E_SHOTS     a folder for screenshots of both windows with the long list
import os from 'node:os';
import { MAIN_TITLE, WIDGET_TITLE, sleep, startApp, waitFor } from '../tests/e2e/harness.mjs';
import { rememberedLogin, shot, startBuiltStandIn } from '../tests/e2e/session.mjs';
import { descendants, median, memoryOf, positiveInt, role } from './measure.mjs';

const rounds = positiveInt('BENCH_ROUNDS', 10);
const BIG = positiveInt('BENCH_ROWS', 5000);
const SMALL = 100;
const POLL_MS = 30_000;
const SCROLL_FRAMES = 60;
const SCROLL_STEP = 50; // px a frame, the same for both lengths
const variants = process.env.BENCH_CV === 'both' ? ['window', 'cv'] : ['window'];
const pollMinutes = process.env.BENCH_POLL_MIN === '0' ? 0 : positiveInt('BENCH_POLL_MIN', 10);

const PAGES = {
  main: { title: MAIN_TITLE, list: 'todo-list', row: '#todo-list > .item', module: 'ModTodo' },
  widget: { title: WIDGET_TITLE, list: 'w-list', row: '#w-list > .w-item', module: 'ModWidget' },
};

// In the page: loads the list and gives the ms from its request to the second animation frame after
// the load has drawn it (the frame after the one that painted it), split into the stages a user waits
// through: `fetch`, the request to its answer (`MemoAPI.list()`); `page`, the answer to the end of the
// page's load, whatever the page does with it; and `paint`, the rest: the frames that lay out and paint
// what changed. Also the rows then in the list.
async function pageDrawTime(module, rowSel) {
  const api = window.MemoAPI;
  const list = api.list;
  let asked;
  let answered;
  api.list = function (...args) {
    asked ??= performance.now();
    return list.apply(this, args).then((d) => {
      answered ??= performance.now();
      return d;
    });
  };
  try {
    await window[module].load();
  } finally {
    api.list = list;
  }
  const loaded = performance.now();
  if (asked === undefined || answered === undefined) throw new Error(`${module}.load() drew no answer of the list`);
  const painted = await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now()))));
  const rows = document.querySelectorAll(rowSel);
  return {
    ms: painted - asked,
    fetch: answered - asked,
    page: loaded - answered,
    paint: painted - loaded,
    rows: rows.length,
    height: rows.length ? rows[0].parentNode.scrollHeight : 0,
  };
}

// Every row drawn, or (a long list) only the rows near its visible part, with room for the rest.
function check(r, name, n, what) {
  if (r.rows !== n && !(r.rows > 0 && r.rows < n && r.height > n * 20)) {
    throw new Error(`${name}: ${r.rows} rows ${what} for ${n}, ${r.height} px high`);
  }
}

// Resident memory in MiB of the UI process and of each web process.
function residentMiB(rootPid) {
  const out = { ui: 0, web: [] };
  for (const p of descendants(rootPid)) {
    const r = role(p.pid, p.comm, rootPid);
    const m = memoryOf(p.pid);
    if (!m) continue;
    if (r === 'ui') out.ui = m.rss / 1024;
    else if (r === 'web') out.web.push(m.rss / 1024);
  }
  return out;
}

// In the page: scrolls the list from its top by `step` px a frame for `frames` frames; gives the frames
// dropped (each gap between frames longer than one 60 Hz frame counts the frames it spans, less one);
// a scroll still going after 15 s ends there.
async function pageScroll(listId, frames, step) {
  const box = document.getElementById(listId);
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  box.scrollTop = 0;
  await frame();
  await frame();
  const times = [];
  for (let i = 0; i < frames; i++) {
    times.push(await frame());
    box.scrollTop += step;
    if (times[i] - times[0] > 15000) break; // what is dropped by then is counted
  }
  let dropped = 0;
  for (let i = 1; i < times.length; i++) dropped += Math.max(0, Math.round((times[i] - times[i - 1]) / (1000 / 60)) - 1);
  return { dropped, moved: box.scrollTop };
}

// In the page: the lists as built ("window": a long list holds only the rows near its visible part), or
// ("cv") every row in the page, those off screen skipped by `content-visibility: auto`.
function pageVariant(v) {
  window.__ResizeObserver ??= window.ResizeObserver;
  window.ResizeObserver = v === 'cv' ? undefined : window.__ResizeObserver;
  let el = document.getElementById('bench-cv');
  if (!el) {
    el = document.createElement('style');
    el.id = 'bench-cv';
    document.head.appendChild(el);
  }
  el.textContent = v === 'cv'
    ? '.scroll > .item, #w-list > .w-item { content-visibility: auto; contain-intrinsic-size: auto 72px; }' : '';
}

// The median of each stage of pageDrawTime.
function stages(runs) {
  return ['fetch', 'page', 'paint'].map((k) => `${k} ${median(runs.map((r) => r[k])).toFixed(0)}`).join(', ');
}

function spread(values, digits = 0) {
  const s = [...values].sort((a, b) => a - b);
  return `${median(s).toFixed(digits)} (${s[0].toFixed(digits)}–${s[s.length - 1].toFixed(digits)})`;
}

async function main() {
  const service = await startBuiltStandIn();
  let app;
  try {
    service.control.reset();
    service.control.memos(0);
    app = await startApp({ stores: rememberedLogin(service).stores });
    const d = app.driver;
    const handles = {};
    handles.main = await d.switchToTitle(MAIN_TITLE);
    await waitFor(() => d.execute(() => !document.getElementById('app').classList.contains('hidden')), { what: 'the frame' });
    await d.execute(() => document.getElementById('todo-widget').click());
    await app.display.window(WIDGET_TITLE);
    handles.widget = await d.switchToTitle(WIDGET_TITLE);
    await d.waitForLoad({ url: /widget\.html/ });
    // The prompts of a reminder do not stop the pages.
    for (const name of Object.keys(PAGES)) {
      await d.switchWindow(handles[name]);
      await d.execute(() => {
        window.alert = () => {};
      });
    }

    const results = {}; // `${variant} ${page} ${n}` → {ms: [], dropped: [], reload: []}
    const record = (key, field, v) => {
      results[key] ??= { ms: [], dropped: [], reload: [], stages: [], reloadStages: [] };
      results[key][field].push(v);
    };

    // One list length in one page: drawn from an empty list, then scrolled.
    const measure = async (name, n, variant, keep) => {
      const p = PAGES[name];
      await d.switchWindow(handles[name]);
      await d.execute(pageVariant, variant);
      service.control.memos(0);
      await d.evalAsync(pageDrawTime, p.module, p.row);
      service.control.memos(n);
      const r = await d.evalAsync(pageDrawTime, p.module, p.row);
      check(r, name, n, 'drawn');
      if (process.env.BENCH_DEBUG) console.log(`  ${name} ${n}: drawn in ${r.ms.toFixed(0)} ms, scrolling`);
      const s = await d.evalAsync(pageScroll, p.list, SCROLL_FRAMES, SCROLL_STEP);
      // The same list loaded again over the drawn one, as a poll or a shown window does.
      const again = await d.evalAsync(pageDrawTime, p.module, p.row);
      check(again, name, n, 'left by loading it again');
      if (keep) {
        record(`${variant} ${name} ${n}`, 'ms', r.ms);
        record(`${variant} ${name} ${n}`, 'stages', r);
        record(`${variant} ${name} ${n}`, 'dropped', s.dropped);
        record(`${variant} ${name} ${n}`, 'reload', again.ms);
        record(`${variant} ${name} ${n}`, 'reloadStages', again);
      }
      return r;
    };

    for (let round = 0; round <= rounds; round++) {
      const sizes = round % 2 ? [BIG, SMALL] : [SMALL, BIG];
      const line = [];
      for (const variant of variants) {
        for (const n of sizes) {
          for (const name of Object.keys(PAGES)) {
            const r = await measure(name, n, variant, round > 0);
            line.push(`${variant === 'window' ? '' : variant + ' '}${name} ${n}: ${r.ms.toFixed(0)} ms`);
          }
        }
      }
      console.log(`${round === 0 ? 'warm-up' : `round ${round}`}: ${line.join(', ')}`);
    }

    // The long list drawn in both pages: screenshots, then a poll tick of each with the same answer.
    // (The last round may have ended with the short list.)
    service.control.memos(BIG);
    for (const name of Object.keys(PAGES)) {
      await d.switchWindow(handles[name]);
      await d.execute(pageVariant, 'window');
      check(await d.evalAsync(pageDrawTime, PAGES[name].module, PAGES[name].row), name, BIG, 'drawn');
    }
    await shot(app, `list-scale-${BIG}`);
    // Halfway down both lists, and the notes beside them. A long list moves the rows it holds as it
    // scrolls, and may move them again once it has measured them: the scroll is over when the list
    // has not changed for a second (or after 15 s), so that the poll below is not charged with it.
    for (const name of Object.keys(PAGES)) {
      await d.switchWindow(handles[name]);
      await d.evalAsync(async (id) => {
        const box = document.getElementById(id);
        let last = performance.now();
        const observer = new MutationObserver(() => (last = performance.now()));
        observer.observe(box, { subtree: true, childList: true, attributes: true, characterData: true });
        box.scrollTop = box.scrollHeight / 2;
        const start = performance.now();
        while (performance.now() - last < 1000 && performance.now() - start < 15000) {
          await new Promise((r) => requestAnimationFrame(r));
        }
        observer.disconnect();
      }, PAGES[name].list);
    }
    await shot(app, `list-scale-${BIG}-halfway`);
    await d.switchWindow(handles.main);
    await d.execute(() => document.querySelector('.nav-item[data-tab="note"]').click());
    await waitFor(() => d.execute(() => document.querySelectorAll('#note-list > .item').length > 0), { what: 'the notes' });
    await shot(app, 'list-scale-notes');
    await d.execute(() => document.querySelector('.nav-item[data-tab="todo"]').click());
    for (const name of Object.keys(PAGES)) {
      await d.switchWindow(handles[name]);
      await d.execute((listId) => {
        window.__changes = 0;
        new MutationObserver((records) => {
          window.__changes += records.length;
        }).observe(document.getElementById(listId), { subtree: true, childList: true, attributes: true, characterData: true });
      }, PAGES[name].list);
    }
    const polled = service.control.requests({ path: '/api/memo/list' }).length;
    await sleep(POLL_MS + 3000);
    const polls = service.control.requests({ path: '/api/memo/list' }).length - polled;
    const changes = {};
    for (const name of Object.keys(PAGES)) {
      await d.switchWindow(handles[name]);
      changes[name] = await d.execute(() => window.__changes);
    }
    // Memory after that first poll of the drawn list, and after some minutes of polls.
    const memoryFirst = residentMiB(app.child.pid);
    let memoryLast = null;
    if (pollMinutes) {
      console.log(`memory after the first poll: UI ${memoryFirst.ui.toFixed(0)} MiB; ${pollMinutes} minutes of polls follow`);
      await sleep(pollMinutes * 60_000);
      memoryLast = residentMiB(app.child.pid);
    }

    console.log('');
    console.log(`medians of ${rounds} rounds (lowest–highest); ${BIG} against ${SMALL} to-dos`);
    let pass = true;
    for (const variant of variants) {
      for (const name of Object.keys(PAGES)) {
        const small = results[`${variant} ${name} ${SMALL}`];
        const big = results[`${variant} ${name} ${BIG}`];
        const paint = median(big.ms) / median(small.ms);
        const drop = median(big.dropped) / Math.max(1, median(small.dropped));
        const label = `${name}${variant === 'window' ? '' : ' (every row in the page, content-visibility: auto)'}`;
        console.log(`  ${label}`);
        console.log(`    answer to painted list  ${SMALL}: ${spread(small.ms)} ms   ${BIG}: ${spread(big.ms)} ms   ratio ${paint.toFixed(2)}  target 5`);
        console.log(`    frames dropped of ${SCROLL_FRAMES}  ${SMALL}: ${spread(small.dropped)}   ${BIG}: ${spread(big.dropped)}   ratio ${drop.toFixed(2)}  target 2`);
        const reload = median(big.reload) / median(small.ms);
        console.log(`    the drawn ${BIG} loaded again: ${spread(big.reload)} ms against ${SMALL} from empty   ratio ${reload.toFixed(2)}  target 3`);
        console.log(`      stages, medians in ms: ${SMALL} from empty ${stages(small.stages)}; ${BIG} from empty ${stages(big.stages)}; ` +
          `${BIG} again ${stages(big.reloadStages)}`);
        if (variant === 'window' && (paint > 5 || drop > 2 || reload > 3)) pass = false;
      }
    }
    console.log(`  an unchanged poll (${polls} list requests in ${(POLL_MS + 3000) / 1000} s): changes in the main list ${changes.main}, ` +
      `in the widget's ${changes.widget}  target 0`);
    if (polls < 2 || changes.main || changes.widget) pass = false;
    const mib = (m) => `UI ${m.ui.toFixed(0)} MiB, web ${m.web.map((x) => x.toFixed(0)).join(' + ')} MiB`;
    console.log(`  resident memory after the first poll of ${BIG}: ${mib(memoryFirst)}`);
    if (memoryLast) {
      const grew = memoryLast.ui / memoryFirst.ui;
      const webGrew = memoryLast.web.reduce((a, b) => a + b, 0) / Math.max(1, memoryFirst.web.reduce((a, b) => a + b, 0));
      console.log(`  after ${pollMinutes} minutes of polls: ${mib(memoryLast)}   UI ratio ${grew.toFixed(2)}, web ${webGrew.toFixed(2)}  target 1.2`);
      if (grew > 1.2 || webGrew > 1.2) pass = false;
    }
    console.log(`  load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
    console.log(pass ? 'all targets met' : 'TARGET MISSED');
    process.exitCode = pass ? 0 : 1;
  } finally {
    await app?.stop();
    await service.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
