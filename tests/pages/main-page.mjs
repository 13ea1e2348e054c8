// Loads the main page (renderer/index.html) into jsdom with its real scripts, over a fake host:
// the framework's page global answers the commands the page sends, `http` through a scripted
// service, and the page's interval timers are driven by the test.
//
//   const page = await openMainPage({ auth: { token: 't', user: { username: 'demo' } }, service });
//   page.$('login-btn').click(); await page.settle();

import { installHost, loadIndex, pageFile, settle } from './index-dom.mjs';

export { BASE, deferred } from './index-dom.mjs';

// The host's merge of a settings patch: objects member by member, anything else replaces.
function mergeDeep(base, patch) {
  const out = base && typeof base === 'object' && !Array.isArray(base) ? { ...base } : {};
  if (!patch || typeof patch !== 'object' || Array.isArray(patch)) return out;
  for (const [k, v] of Object.entries(patch)) {
    out[k] = v && typeof v === 'object' && !Array.isArray(v) ? mergeDeep(out[k], v) : v;
  }
  return out;
}

// The main page's scripts in the order the page loads them; modules a test does not supply are
// left out, as when the page server cannot find them.
const SCRIPTS = ['renderer/state.js', 'renderer/shell-bridge.js', 'renderer/api.js', 'renderer/rows.js', 'renderer/load-fail.js', 'lib/qrcode.js'];

export const ok = (data) => ({ status: 200, data });
export const netError = { status: 0, data: { ok: false, msg: '网络错误：Could not connect to server' } };

// service(req) answers one `http` request {method, path, json, token}: an HttpResp, a promise of
// one, or a thrown value (the invoke is then rejected with it).
// scripts: more page files run after the shared ones and before app.js (e.g. 'renderer/sound.js');
// commands: more host commands, name → function(args) answering like the host (a throw rejects);
// settings: the settings store the page starts with (set_settings merges into it as the host does).
export async function openMainPage({ auth, service, modules = {}, withQr = true, scripts = [], commands: more = {}, settings = {} } = {}) {
  const { window, errors } = loadIndex({ consoleErrors: true });

  const page = { alerts: [], confirms: [], confirmAnswer: true, settingsStore: JSON.parse(JSON.stringify(settings)) };
  const calls = []; // every command the page invoked: {cmd, args}
  const requests = []; // every `http` request
  const listeners = {};
  let stored = auth ? JSON.parse(JSON.stringify(auth)) : {};
  const emit = (event, payload) => (listeners[event] || []).forEach((fn) => fn({ event, payload }));

  const commands = {
    http: async (args) => {
      requests.push(args.req);
      return service ? service(args.req) : ok({});
    },
    auth_set: (args) => {
      stored = { token: args.token, user: args.user };
      emit('tq-auth', stored);
      return stored;
    },
    auth_clear: () => {
      stored = {};
      emit('tq-auth', {});
      return {};
    },
    set_auto_launch: () => ({ ok: true }),
    set_settings: (args) => {
      page.settingsStore = mergeDeep(page.settingsStore, args.patch);
      const merged = JSON.parse(JSON.stringify(page.settingsStore));
      emit('tq-sync', { type: 'settings', data: merged });
      return merged;
    },
    ...more,
  };
  installHost(window, commands, { calls, listeners });
  window.__TQ_INIT__ = { auth: auth || {}, settings: JSON.parse(JSON.stringify(settings)), widget: {} };
  window.alert = (m) => page.alerts.push(String(m));
  window.confirm = (m) => {
    page.confirms.push(String(m));
    return page.confirmAnswer;
  };

  // Interval timers run when the test says so.
  const intervals = new Map();
  let nextTimer = 1;
  window.setInterval = (fn, ms) => {
    const id = nextTimer++;
    intervals.set(id, { fn, ms });
    return id;
  };
  window.clearInterval = (id) => intervals.delete(id);

  for (const [name, mod] of Object.entries(modules)) window[name] = mod;
  for (const rel of SCRIPTS) {
    if (rel === 'lib/qrcode.js' && !withQr) continue;
    window.eval(pageFile(rel));
  }
  for (const rel of scripts) window.eval(pageFile(rel));
  window.eval(pageFile('renderer/app.js'));

  Object.assign(page, {
    window,
    document: window.document,
    calls,
    requests,
    errors,
    intervals,
    $: (id) => window.document.getElementById(id),
    visible: (id) => !window.document.getElementById(id).classList.contains('hidden'),
    text: (id) => window.document.getElementById(id).textContent,
    commandsNamed: (name) => calls.filter((c) => c.cmd === name),
    requestsTo: (p) => requests.filter((r) => r.path === p || r.path.startsWith(p + '?')),
    // Lets every pending answer and its follow-ups run.
    settle,
    // Fires every running interval timer once, then settles.
    async tick() {
      for (const t of [...intervals.values()]) t.fn();
      await page.settle();
    },
    fill(values) {
      for (const [id, v] of Object.entries(values)) {
        const el = window.document.getElementById(id);
        if (el.type === 'checkbox') el.checked = v;
        else el.value = v;
      }
    },
    click(id) {
      window.document.getElementById(id).click();
    },
    activeTab() {
      return [...window.document.querySelectorAll('.nav-item.active')].map((e) => e.getAttribute('data-tab'));
    },
    shownViews() {
      return [...window.document.querySelectorAll('#content > .view')].filter((e) => !e.classList.contains('hidden')).map((e) => e.id);
    },
  });
  Object.defineProperty(page, 'stored', { get: () => stored });
  await page.settle();
  return page;
}
