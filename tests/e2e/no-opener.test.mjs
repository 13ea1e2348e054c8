// An attachment that no program can open: the to-do editor's file is saved and handed to the
// desktop's real xdg-open, which finds a desktop entry whose program is not installed (for
// text/plain), or no program at all (for a PDF); the user is told so, with the saved file's path, in
// the page's message box on the screen.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';

import { MAIN_TITLE, waitFor } from './harness.mjs';
import { addTodos, click, shot, startBuiltStandIn, texts, withSignedIn } from './session.mjs';
import { DEMO_USER } from '../service/seed.mjs';

const T = { timeout: 300_000 };
const run = promisify(execFile);

let service;
before(async () => {
  service = await startBuiltStandIn();
});
after(() => service?.close());

// Attaches a file to the demo user's to-do at the stand-in, as an upload from the client would.
async function attach(memoId, name, bytes) {
  const form = new FormData();
  form.append('file', new Blob([bytes]), name);
  form.append('type', 'file');
  const res = await fetch(`${service.url}/api/memo/${memoId}/upload`, {
    method: 'POST', headers: { Authorization: `Bearer ${service.control.token(DEMO_USER)}` }, body: form,
  });
  const answer = await res.json();
  if (!answer.ok) throw new Error(`attaching ${name}: ${answer.msg}`);
}

// Makes `entry` the default program for `mime` in the user's own data folder, as a desktop does.
function makeDefault(app, mime, entry, exec) {
  const apps = path.join(app.dirs.data, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, entry),
    `[Desktop Entry]\nType=Application\nName=记事本\nExec=${exec} %f\nMimeType=${mime};\n`);
  fs.writeFileSync(path.join(apps, 'defaults.list'), `[Default Applications]\n${mime}=${entry}\n`);
}

test('a file whose program is not installed, or that no program takes, is named in a message on the screen', T, () => withSignedIn(service, async (app) => {
  // The desktop's own opener, not the recorder the harness puts first in PATH.
  fs.rmSync(path.join(app.dirs.bin, 'xdg-open'));
  makeDefault(app, 'text/plain', 'tq-missing-editor.desktop', 'tq-no-such-editor');
  const xdgMime = async (...args) => (await run('xdg-mime', args, { env: app.env })).stdout.trim();
  assert.equal(await xdgMime('query', 'default', 'text/plain'), 'tq-missing-editor.desktop');
  assert.equal(await xdgMime('query', 'default', 'application/pdf'), '', 'no program for a PDF on this desktop');

  const main = await app.display.window(MAIN_TITLE);
  const cases = [
    { what: 'the default program is not installed', title: '会议纪要', name: 'note.txt', bytes: '记得带上投影仪\n' },
    { what: 'no program for the type', title: '合同', name: 'contract.pdf', bytes: '%PDF-1.4\n%%EOF\n' },
  ];
  for (const c of cases) {
    const [id] = await addTodos(service, [{ title: c.title }]);
    await attach(id, c.name, Buffer.from(c.bytes));
    await app.driver.execute(() => document.querySelector('.nav-item[data-tab="todo"]').click());
    await click(app, `#todo-list .item[data-id="${id}"] .todo-main`);
    await waitFor(async () => (await texts(app, '#te-attach .nm')).includes(c.name), { what: `${c.name} in the editor` });
    // What the page puts in its message box, kept for the test, and shown as ever.
    await app.driver.execute(() => {
      const shown = window.alert.bind(window);
      window.alert = (m) => {
        window.__alerted = String(m);
        shown(m);
      };
    });
    await click(app, '#te-attach .att-row .nm');
    const box = await waitFor(async () => {
      const found = (await app.display.findWindows(MAIN_TITLE, { visible: true })).filter((w) => w !== main);
      return found.length === 1 ? found[0] : null;
    }, { what: `the message box for ${c.what}` });
    await shot(app, `no-opener-${path.extname(c.name).slice(1)}`);
    await app.display.key('Return', box);
    const saved = fs.readdirSync(app.dirs.tmp).filter((n) => n.endsWith(`_${c.name}`));
    assert.equal(saved.length, 1, c.what);
    const file = path.join(app.dirs.tmp, saved[0]);
    assert.equal(fs.readFileSync(file, 'utf8'), c.bytes, c.what);
    const alerted = await waitFor(() => app.driver.execute(() => window.__alerted), { what: 'the page to go on' });
    assert.equal(alerted, `文件已保存为 ${file}，但没有程序能打开它。`, c.what);
    await click(app, '#te-cancel');
  }
}));
