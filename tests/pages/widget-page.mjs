// Loads the widget page (renderer/widget.html) into jsdom with its real scripts (state.js, the page
// bridge, api.js, the shared reminder pass, widget.js) over a fake host: the framework's page global
// answers the commands the page sends, `http` through a small in-memory to-do service, and the test
// drives the timers, the page's visibility and the events the host would send.
//
//   const page = await openWidget({ memos: [memo(1, '买菜')] });
//   page.$('w-input').value = '新的'; page.click('w-add-btn'); await page.settle();

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { JSDOM, VirtualConsole } from 'jsdom';
import { installHost, pageFile, settle } from './index-dom.mjs';

export { deferred } from './index-dom.mjs';

const webroot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../webroot');
const SCRIPTS = ['renderer/state.js', 'renderer/shell-bridge.js', 'renderer/api.js', 'renderer/rows.js', 'renderer/load-fail.js', 'lib/reminder-pass.js', 'renderer/widget.js'];

export const ok = (data) => ({ status: 200, data });

// A to-do record as the service lists it.
export function memo(id, title, extra = {}) {
  return { id, title, content: '', status: 'todo', createdAt: '2024-05-06 09:00:00', remind: '', remindDue: false, attachments: [], ...extra };
}

// The service's to-dos behind GET/POST/PUT/DELETE /api/memo; `override(req)` may answer a request
// first (an HttpResp, a promise of one, or undefined to fall through to the list).
function memoService(memos) {
  const state = { memos: memos.map((m) => ({ ...m })), nextId: 1000, override: null };
  state.handle = (req) => {
    if (state.override) {
      const r = state.override(req);
      if (r !== undefined) return r;
    }
    const m = /^\/api\/memo(?:\/(\w+))?$/.exec(req.path);
    if (req.path === '/api/memo/list' && req.method === 'GET') return ok({ ok: true, list: state.memos.map((x) => ({ ...x })) });
    if (m && req.method === 'POST' && !m[1]) {
      const id = state.nextId++;
      state.memos.push({ ...memo(id, req.json.title), ...req.json, id, createdAt: '2024-05-07 10:00:00' });
      return ok({ ok: true, id });
    }
    const i = m && m[1] ? state.memos.findIndex((x) => String(x.id) === m[1]) : -1;
    if (i >= 0 && req.method === 'PUT') {
      Object.assign(state.memos[i], req.json);
      return ok({ ok: true });
    }
    if (i >= 0 && req.method === 'DELETE') {
      state.memos.splice(i, 1);
      return ok({ ok: true });
    }
    return { status: 404, data: { ok: false, msg: '不存在' } };
  };
  return state;
}

// auth: the stored login ({} for none); widget: the stored widget.json; memos: the service's list;
// commands: command name → function(args) replacing the fake host's answer; sound: a Sound object
// set before the scripts run (none: the player is absent, as without sound.js).
export async function openWidget({ auth = { token: 't1', user: { username: 'demo' } }, widget = {}, memos = [], commands = {}, sound = null, now = null } = {}) {
  const errors = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on('jsdomError', (e) => errors.push(e));
  virtualConsole.on('error', (...args) => errors.push(args));
  const html = fs.readFileSync(path.join(webroot, 'renderer/widget.html'), 'utf8');
  const dom = new JSDOM(html, { runScripts: 'outside-only', pretendToBeVisual: true, url: 'http://app.test/renderer/widget.html', virtualConsole });
  const { window } = dom;

  const service = memoService(memos);
  const calls = []; // every command the page invoked: {cmd, args}
  const requests = []; // every `http` request
  const listeners = {};
  const alerts = [];
  const confirms = [];
  let stored = JSON.parse(JSON.stringify(auth));
  let widgetStore = JSON.parse(JSON.stringify(widget));
  const emit = (event, payload) => (listeners[event] || []).forEach((fn) => fn({ event, payload }));

  const host = {
    http: async (args) => {
      requests.push(args.req);
      return service.handle(args.req);
    },
    auth_clear: () => {
      stored = {};
      emit('tq-auth', {});
      emit('widget-refresh', null);
      return {};
    },
    widget_set: (args) => {
      if (args.patch && typeof args.patch === 'object' && !Array.isArray(args.patch)) widgetStore = { ...widgetStore, ...args.patch };
      emit('tq-sync', { type: 'widget', data: widgetStore });
      return widgetStore;
    },
    widget_set_locked: (args) => ({ ok: true, locked: args.locked }),
    widget_set_collapsed: (args) => ({ ok: true, collapsed: args.collapsed }),
    widget_hide: () => ({ ok: true }),
    main_show: () => null,
    remind_claim: (args) => ({ fresh: args.ids }),
    show_notification: () => ({ ok: true }),
    export_memos: (args) => ({ ok: true, canceled: false, path: '/home/u/待办.txt', count: args.req.rows.length, msg: '' }),
    ...commands,
  };
  installHost(window, host, { calls, listeners });
  window.__TQ_INIT__ = { auth, settings: {}, widget };
  window.alert = (m) => alerts.push(String(m));
  window.confirm = (m) => {
    confirms.push(String(m));
    return page.confirmAnswer;
  };

  // A fixed "now" for the date chips: Date without arguments gives it.
  if (now) {
    const RealDate = window.Date;
    const fixed = new RealDate(now).getTime();
    class FixedDate extends RealDate {
      constructor(...a) {
        if (a.length === 0) super(fixed);
        else super(...a);
      }
      static now() {
        return fixed;
      }
    }
    window.Date = FixedDate;
  }

  // Timers run when the test moves the clock on.
  let clock = 0;
  let nextTimer = 1;
  const timers = new Map();
  window.setTimeout = (fn, ms = 0) => {
    const id = nextTimer++;
    timers.set(id, { fn, at: clock + ms });
    return id;
  };
  window.clearTimeout = (id) => timers.delete(id);
  window.setInterval = (fn, ms) => {
    const id = nextTimer++;
    timers.set(id, { fn, at: clock + ms, every: ms });
    return id;
  };
  window.clearInterval = (id) => timers.delete(id);

  // The page's visibility, as the web view reports it for a shown or hidden window.
  let hidden = false;
  Object.defineProperty(window.document, 'hidden', { configurable: true, get: () => hidden });
  Object.defineProperty(window.document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });

  if (sound) window.Sound = sound;
  for (const rel of SCRIPTS) window.eval(pageFile(rel));

  const page = {
    window,
    document: window.document,
    service,
    calls,
    requests,
    alerts,
    confirms,
    errors,
    confirmAnswer: true,
    get stored() {
      return stored;
    },
    get widgetStore() {
      return widgetStore;
    },
    $: (id) => window.document.getElementById(id),
    text: (id) => window.document.getElementById(id).textContent,
    visible: (id) => !window.document.getElementById(id).classList.contains('hidden'),
    commandsNamed: (name) => calls.filter((c) => c.cmd === name).map((c) => c.args),
    listRequests: () => requests.filter((r) => r.path === '/api/memo/list'),
    settle,
    click(target) {
      const el = typeof target === 'string' ? window.document.getElementById(target) : target;
      el.dispatchEvent(new window.MouseEvent('click', { bubbles: true, cancelable: true }));
    },
    // The host's event to every window.
    emit,
    // The host's login change: tq-auth, then widget-refresh.
    async setLogin(token) {
      stored = token ? { token, user: { username: 'demo' } } : {};
      emit('tq-auth', stored);
      emit('widget-refresh', null);
      await settle();
    },
    async setHidden(h) {
      hidden = h;
      window.document.dispatchEvent(new window.Event('visibilitychange'));
      await settle();
    },
    // Moves the clock on, running the timers that fall due, then settles.
    async advance(ms) {
      const end = clock + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        const [id, t] = due;
        clock = t.at;
        if (t.every) t.at += t.every;
        else timers.delete(id);
        t.fn();
        await settle();
      }
      clock = end;
      await settle();
    },
    // The rows as shown: id, head line, second line, meta line, done, tag colour.
    rows() {
      return [...window.document.querySelectorAll('#w-list .w-item')].map((row) => ({
        id: row.getAttribute('data-id'),
        t: row.querySelector('.w-t').textContent,
        c: row.querySelector('.w-c')?.textContent ?? null,
        meta: row.querySelector('.w-meta')?.textContent ?? null,
        done: row.classList.contains('done'),
        tag: row.style.borderLeftColor,
      }));
    },
    titles() {
      return page.rows().map((r) => r.t);
    },
    row(id) {
      return window.document.querySelector(`#w-list .w-item[data-id="${id}"]`);
    },
    toast() {
      return page.visible('w-toast') ? page.text('w-toast') : null;
    },
  };
  await settle();
  return page;
}
