// Loads the main page (renderer/index.html) into jsdom with its real scripts, over a fake host:
// the framework's page global answers the commands the page sends, `http` through a scripted
// service, and the page's interval timers are driven by the test.
//
//   const page = await openMainPage({ auth: { token: 't', user: { username: 'demo' } }, service });
//   page.$('login-btn').click(); await page.settle();

import { loadIndex, pageFile, settle } from './index-dom.mjs';

export { BASE, deferred } from './index-dom.mjs';

// The main page's scripts in the order the page loads them; modules a test does not supply are
// left out, as when the page server cannot find them.
const SCRIPTS = ['renderer/state.js', 'renderer/shell-bridge.js', 'renderer/api.js', 'lib/qrcode.js'];

export const ok = (data) => ({ status: 200, data });
export const netError = { status: 0, data: { ok: false, msg: '网络错误：Could not connect to server' } };

// service(req) answers one `http` request {method, path, json, token}: an HttpResp, a promise of
// one, or a thrown value (the invoke is then rejected with it). `commands` adds or replaces command
// answers by name.
export async function openMainPage({ auth, service, modules = {}, withQr = true, commands: extra = {} } = {}) {
  const { window, errors } = loadIndex({ consoleErrors: true });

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
    ...extra,
  };
  const invoke = (cmd, args) => {
    // Arguments cross as JSON text, as they do to the real host.
    args = args === undefined ? undefined : JSON.parse(JSON.stringify(args));
    calls.push({ cmd, args });
    const fn = commands[cmd];
    if (!fn) return Promise.reject(`Command ${cmd} not found`);
    return Promise.resolve().then(() => fn(args || {}));
  };
  const listen = (event, fn) => {
    (listeners[event] = listeners[event] || []).push(fn);
    return Promise.resolve(() => {});
  };
  window.__TQ_HOST__ = { core: { invoke }, event: { listen, unlisten() {} }, invoke, listen };
  window.__TQ_INIT__ = { auth: auth || {}, settings: {}, widget: {} };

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
  window.eval(pageFile('renderer/app.js'));

  const page = {
    window,
    document: window.document,
    calls,
    requests,
    errors,
    intervals,
    get stored() {
      return stored;
    },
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
  };
  await page.settle();
  return page;
}
