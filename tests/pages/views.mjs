// Loads the main page's markup into jsdom with the page helpers and one or more view modules, over
// a fake MemoAPI (or, with `service`, the real api.js over a fake bridge). Timers are driven by the
// test; alert and confirm are recorded.
//
//   const page = await openView(['renderer/note.js'], { answers: { noteList: () => ({ list: [] }) } });
//   await page.window.ModNote.load(); page.$('note-add').click();

import { loadIndex, pageFile, settle } from './index-dom.mjs';

export { deferred } from './index-dom.mjs';

// answers: MemoAPI member name → function(...args) giving the answer (a value, a promise, or a
//   throw); a member without one answers {}.
// service: when given, MemoAPI is the real one and service(req) answers each `http` request with an
//   HttpResp {status, data}.
// sync: MemoAPI member name → function answering at once (not through a promise), e.g. getToken.
export async function openView(modules, { answers = {}, sync = {}, service = null, confirmAnswer = true } = {}) {
  const { window, errors } = loadIndex();
  // The engine's Blob reads its bytes as a promise; jsdom's has only the FileReader way.
  if (!window.Blob.prototype.arrayBuffer) {
    window.Blob.prototype.arrayBuffer = function () {
      return new Promise((resolve, reject) => {
        const r = new window.FileReader();
        r.onload = () => resolve(r.result);
        r.onerror = () => reject(r.error);
        r.readAsArrayBuffer(this);
      });
    };
  }

  const alerts = [];
  const confirms = [];
  window.alert = (m) => alerts.push(String(m));
  window.confirm = (m) => {
    confirms.push(String(m));
    return page.confirmAnswer;
  };

  // setTimeout runs when the test advances the clock.
  let now = 0;
  let nextTimer = 1;
  const timers = new Map();
  window.setTimeout = (fn, ms = 0) => {
    const id = nextTimer++;
    timers.set(id, { fn, at: now + ms });
    return id;
  };
  window.clearTimeout = (id) => timers.delete(id);

  let expiries = 0; // the views' word that the login has expired
  window.document.addEventListener('tq-login-expired', () => expiries++);
  const calls = []; // MemoAPI calls: {name, args}
  const requests = []; // `http` requests, with the real MemoAPI
  window.eval(pageFile('renderer/state.js'));
  window.eval(pageFile('renderer/rows.js'));
  window.eval(pageFile('renderer/load-fail.js'));
  if (service) {
    window.api = {
      getToken: () => 't',
      getSavedUser: () => ({ username: 'demo' }),
      http: async (req) => {
        requests.push(req);
        return service(req);
      },
      clearAuth: () => {
        calls.push({ name: 'clearAuth', args: [] });
        return Promise.resolve({});
      },
    };
    window.eval(pageFile('renderer/api.js'));
  } else {
    window.MemoAPI = new Proxy({}, {
      get(_, name) {
        if (typeof name !== 'string') return undefined;
        return (...args) => {
          // Recorded as plain data of this realm, as it would cross to the host.
          calls.push({ name, args: structuredClone(args) });
          if (name === 'clear') return undefined;
          if (page.sync[name]) return page.sync[name](...args);
          const fn = page.answers[name];
          return Promise.resolve().then(() => (fn ? fn(...args) : {}));
        };
      },
    });
  }
  for (const rel of modules) window.eval(pageFile(rel));

  const page = {
    window,
    document: window.document,
    answers,
    sync,
    confirmAnswer,
    alerts,
    confirms,
    calls,
    requests,
    errors,
    $: (id) => window.document.getElementById(id),
    text: (id) => window.document.getElementById(id).textContent,
    html: (id) => window.document.getElementById(id).innerHTML,
    visible: (id) => !window.document.getElementById(id).classList.contains('hidden'),
    callsOf: (name) => calls.filter((c) => c.name === name).map((c) => c.args),
    // location.reload() is a navigation, which jsdom reports as not implemented.
    reloads: () => errors.filter((e) => /navigation/.test(e.message)).length,
    expiries: () => expiries,
    // Lets every pending answer and its follow-ups run.
    settle,
    // The test clock of setTimeout, in ms.
    get now() {
      return now;
    },
    // Moves the clock on, running the timers that fall due, then settles.
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
      await page.settle();
    },
    // One input event on a field holding `value`.
    type(id, value) {
      const el = window.document.getElementById(id);
      el.value = value;
      el.dispatchEvent(new window.Event('input', { bubbles: true }));
    },
    // The cards of a list, each as the texts of its parts.
    cards(listId, parts = ['.t', '.c', '.foot']) {
      return [...window.document.querySelectorAll(`#${listId} .item`)].map((card) =>
        Object.fromEntries(parts.map((sel) => [sel, card.querySelector(sel)?.textContent ?? null])));
    },
  };
  await page.settle();
  return page;
}
