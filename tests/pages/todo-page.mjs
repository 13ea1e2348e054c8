// The to-do view in jsdom over a fake MemoAPI and a fake host: the host's reminder ledger claims
// each key once (as remind_claim does, one call after another), the sound and the notifications are
// counted, and the poll's interval is fired by the test.
//
//   const page = await todoPage([{ id: 1, title: 'a', remind: '2024-05-06 08:30', remindDue: true }]);
//   await page.load(); page.claims; page.notifications; page.sounds;

import { openView } from './views.mjs';

export { deferred } from './views.mjs';

export const due = (id, fields = {}) => ({ id, title: `待办${id}`, content: '', status: 'todo', remind: '2024-05-06 08:30', remindDue: true, attachments: [], ...fields });

// rows: the list the service answers (a function of nothing gives it afresh each time).
export async function todoPage(rows = [], { answers = {}, claim } = {}) {
  let current = rows;
  const page = await openView(['lib/voice-wav.js', 'lib/reminder-pass.js', 'renderer/when-fields.js', 'renderer/todo.js'], {
    answers: { list: () => ({ ok: true, list: typeof current === 'function' ? current() : current }), ...answers },
    sync: { getToken: () => page.token },
  });
  page.token = 't';
  page.setList = (r) => {
    current = r;
  };

  const claimed = new Set();
  page.claims = []; // every remind_claim call's keys
  page.notifications = []; // [title, body]
  page.sounds = 0;
  page.opened = 0; // main_show calls
  page.prompts = []; // reminder_prompt calls: whether the prompt opened or closed
  page.widgetToggles = 0;
  page.hidden = false;
  // The host's ledger: a key is fresh once. `claim` may replace the answer (a function of the keys).
  page.claim = claim || ((ids) => {
    const fresh = [];
    for (const k of ids) {
      if (claimed.has(k)) continue;
      claimed.add(k);
      fresh.push(k);
    }
    return { fresh };
  });
  const w = page.window;
  w.api = {
    remindClaim: (ids) => {
      page.claims.push(ids);
      return Promise.resolve().then(() => page.claim(ids));
    },
    openMain: () => {
      page.opened++;
      return Promise.resolve({ ok: true });
    },
    reminderPrompt: (open) => {
      page.prompts.push(open);
      return Promise.resolve({ ok: true });
    },
    toggleWidget: () => {
      page.widgetToggles++;
      return Promise.reject('功能尚未提供：widget_toggle');
    },
  };
  w.Sound = {
    playRemind: () => {
      page.sounds++;
      return Promise.resolve('builtin');
    },
  };
  const notify = page.answers.showNotification;
  page.answers.showNotification = (title, body) => {
    page.notifications.push([title, body]);
    return notify ? notify(title, body) : { ok: true };
  };
  Object.defineProperty(w.document, 'hidden', { configurable: true, get: () => page.hidden });

  // The poll's interval, fired when the test says so.
  page.intervals = new Map();
  let nextInterval = 1;
  w.setInterval = (fn, ms) => {
    const id = nextInterval++;
    page.intervals.set(id, { fn, ms });
    return id;
  };
  w.clearInterval = (id) => page.intervals.delete(id);
  page.tick = async () => {
    for (const t of [...page.intervals.values()]) t.fn();
    await page.settle();
  };

  page.load = async () => {
    await w.ModTodo.load();
    await page.settle();
  };
  page.rows = () => [...w.document.querySelectorAll('#todo-list .item')];
  page.modal = () => w.document.getElementById('rm-overlay');
  page.modalRows = () => [...w.document.querySelectorAll('#rm-overlay .rm-item')].map((r) => ({
    id: r.getAttribute('data-id'),
    title: r.querySelector('.rm-title')?.textContent ?? null,
    sub: r.querySelector('.rm-sub')?.textContent ?? null,
    when: r.querySelector('.rm-when')?.textContent ?? null,
  }));
  page.openEditor = (id) => {
    w.document.querySelector(`#todo-list .item[data-id="${id}"] .todo-main`).click();
  };
  // Puts files into a hidden picker as a user's pick would.
  page.pick = (inputId, files) => {
    const input = w.document.getElementById(inputId);
    Object.defineProperty(input, 'files', { configurable: true, value: files });
    input.dispatchEvent(new w.Event('change'));
  };
  page.file = (name, type = 'application/octet-stream') => new w.File(['x'], name, { type });
  return page;
}
