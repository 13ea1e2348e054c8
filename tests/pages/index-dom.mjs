// What the page loaders share: the page files as the host serves them, the main page's markup in
// jsdom before any script has run, and the small helpers for waiting on the page's promises.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { JSDOM, VirtualConsole } from 'jsdom';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const webroot = path.join(root, 'webroot');
export const BASE = 'http://service.test';

// A file below webroot/ with the service address filled in, as the host serves it.
export function pageFile(rel) {
  const file = path.join(webroot, rel);
  if (rel === 'lib/qrcode.js' && !fs.existsSync(file)) {
    // Placed by the build; the package holds the same file.
    return fs.readFileSync(path.join(root, 'node_modules/qrcode-generator/dist/qrcode.js'), 'utf8');
  }
  return fs.readFileSync(file, 'utf8').replaceAll('%%TQ_SERVICE_BASE_URL%%', BASE);
}

// renderer/index.html in jsdom, no script run yet; `errors` collects what jsdom reports and, with
// `consoleErrors`, what the page writes with console.error.
export function loadIndex({ consoleErrors = false } = {}) {
  const errors = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on('jsdomError', (e) => errors.push(e));
  if (consoleErrors) virtualConsole.on('error', (...args) => errors.push(args));
  const html = fs.readFileSync(path.join(webroot, 'renderer/index.html'), 'utf8');
  const dom = new JSDOM(html, { runScripts: 'outside-only', pretendToBeVisual: true, url: 'http://app.test/renderer/index.html', virtualConsole });
  return { window: dom.window, errors };
}

export function deferred() {
  let resolve, reject;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

// Lets every pending answer and its follow-ups run.
export async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
}

// The host's command channel and events in `window`: `invoke` runs `commands[cmd]` with the arguments
// as they arrive over the channel (through JSON text), recording each call in `calls`; `listen` adds to
// `listeners`, which the loader's `emit` reads.
export function installHost(window, commands, { calls, listeners }) {
  const invoke = (cmd, args) => {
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
}
