// The app against the stand-in service, for the end-to-end journeys: the stand-in listens at the
// service address the executable was built with, and the app starts signed in through a remembered
// login. With the WebDriver element commands the journeys use, so that clicks and typing reach the
// page as a user's would.
//
//   let service;
//   before(async () => { service = await startBuiltStandIn(); });
//   after(() => service?.close());
//   test('…', () => withSignedIn(service, async (app) => { await click(app, '#note-add'); }));

import fs from 'node:fs';
import path from 'node:path';
import { buildCacheEntry, buildDir, startApp, waitFor } from './harness.mjs';
import { startStandIn } from '../service/standin.mjs';
import { DEMO_USER } from '../service/seed.mjs';

// The service address the build was configured with.
export function builtServiceUrl() {
  const url = buildCacheEntry('TQ_SERVICE_BASE_URL');
  if (url === undefined) throw new Error(`no TQ_SERVICE_BASE_URL in the build cache of ${buildDir}`);
  return new URL(url);
}

// The stand-in at the port of the built service address.
export function startBuiltStandIn() {
  return startStandIn({ port: Number(builtServiceUrl().port) });
}

// A remembered login of the demo user with a fresh token the stand-in accepts: the token and the
// store files that hold it.
export function rememberedLogin(service) {
  const token = service.control.token(DEMO_USER);
  return { token, stores: { 'auth.json': { token, user: { username: DEMO_USER } } } };
}

// Whether the element with this id is shown (does not carry the class "hidden").
export const shown = (app, id) => app.driver.execute((x) => !document.getElementById(x).classList.contains('hidden'), id);

// The text of every element the selector matches, in document order.
export const texts = (app, css) => app.driver.execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent), css);

// A screenshot of the app's display as TQ_E2E_SHOTS/<name>.png, when TQ_E2E_SHOTS names a folder.
export async function shot(app, name) {
  const dir = process.env.TQ_E2E_SHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  await app.screenshot(path.resolve(dir, name + '.png'));
}

// Runs `body(app)` with the app signed in as the demo user through a remembered login and showing
// its frame, against the stand-in's fresh demo data; the app is stopped after it. `options` go to
// startApp (notifications, sound).
export async function withSignedIn(service, body, options = {}) {
  service.control.reset();
  const app = await startApp({ ...options, stores: { ...rememberedLogin(service).stores, ...options.stores } });
  try {
    await waitFor(() => shown(app, 'app'), { what: 'the frame' });
    return await body(app);
  } finally {
    await app.stop();
  }
}

// WebDriver element commands, so clicks and typing reach the page as a user's would.
export async function element(app, css) {
  const found = await waitFor(() => app.driver.s('POST', '/element', { using: 'css selector', value: css }).catch(() => null),
    { what: `the element ${css}` });
  return Object.values(found)[0];
}
export async function click(app, css) {
  await app.driver.s('POST', `/element/${await element(app, css)}/click`, {});
}
export async function type(app, css, text) {
  await app.driver.s('POST', `/element/${await element(app, css)}/value`, { text });
}

// Adds to-dos for the demo user through the stand-in's own API, as the client would: [{title, content,
// remind}]; gives their ids.
export async function addTodos(service, todos) {
  const token = service.control.token(DEMO_USER);
  const ids = [];
  for (const t of todos) {
    const res = await fetch(`${service.url}/api/memo`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ status: 'todo', content: '', remind: '', ...t }),
    });
    const answer = await res.json();
    if (!answer.ok) throw new Error(`adding ${t.title}: ${answer.msg}`);
    ids.push(answer.id);
  }
  return ids;
}
