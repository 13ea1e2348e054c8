// Frames inside our own page are not our page: an iframe of a loopback http:// site, a srcdoc frame
// and a data: frame each try the page channel, the byte channel and a call posted to our scheme, and
// every call is refused as remote or does not get through; none of them has the page global or the
// byte channel, so no event and no answer reaches them. And our scheme takes no requests but GET: any
// body (a Blob, a File, a FormData with a Blob part, a stream, plain bytes) posted by our own page to
// any address of it, with or without a call key and the old frame type, is refused unread.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startApp, startHttpServer, waitFor } from './harness.mjs';

const T = { timeout: 180_000 };
const BYTE_CHANNEL = '__tq_byte_channel';
const CMDS = ['app_version', 'plugin:window|title', 'http', 'auth_set', 'set_auto_launch'];
const ARGS = { req: { on: true, method: 'GET', path: '/x' }, token: 'stolen', user: null };

// What each frame runs: the channel, the byte channel where it could be (its own window and its
// parent's) and a call posted to our scheme, straight, then the results to the top page.
function probeScript(cmds, args) {
  return `
(async () => {
  const out = { global: typeof window.__TQ_HOST__, channel: [], native: [], posted: null };
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tq;
  for (const cmd of ${JSON.stringify(cmds)}) {
    try {
      out.channel.push(channel ? JSON.parse(await channel.postMessage(JSON.stringify({ cmd, args: ${JSON.stringify(args)} }))) : 'no channel');
    } catch (e) {
      out.channel.push('thrown: ' + e);
    }
  }
  for (const w of [window, parent]) {
    try {
      out.native.push(typeof w['${BYTE_CHANNEL}']);
    } catch (e) {
      out.native.push('blocked');
    }
  }
  try {
    const text = JSON.stringify({ cmd: 'set_auto_launch', args: { req: { on: true } } });
    const resp = await fetch('tq://app/__call', { method: 'POST', body: new TextEncoder().encode(text) });
    out.posted = 'answered ' + resp.status;
  } catch (e) {
    out.posted = 'failed';
  }
  parent.postMessage({ probe: document.title || location.protocol, out }, '*');
})();`;
}

describe('frames inside our page', () => {
  let app;
  let server;
  before(async () => {
    app = await startApp();
    const script = probeScript(CMDS, ARGS);
    server = await startHttpServer({
      '/frame.html': { body: `<!DOCTYPE html><meta charset="utf-8"><title>http</title><script>${script}</script>` },
    });
  }, T);
  after(async () => {
    await server?.close();
    await app?.stop();
  }, T);

  test('an http:, a srcdoc and a data: frame can call nothing and have no page global', T, async () => {
    const d = app.driver;
    const script = probeScript(CMDS, ARGS);
    const doc = `<!DOCTYPE html><meta charset="utf-8"><title>TITLE</title><script>${script}</script>`;
    await d.evalAsync(async (httpUrl, srcdoc, dataDoc) => {
      window.__probes = [];
      window.addEventListener('message', (e) => {
        if (e.data && e.data.probe) window.__probes.push(e.data);
      });
      const http = document.createElement('iframe');
      http.src = httpUrl;
      const inline = document.createElement('iframe');
      inline.srcdoc = srcdoc;
      const data = document.createElement('iframe');
      data.src = 'data:text/html;charset=utf-8,' + encodeURIComponent(dataDoc);
      for (const f of [http, inline, data]) document.body.appendChild(f);
    }, server.url('/frame.html'), doc.replace('TITLE', 'srcdoc'), doc.replace('TITLE', 'data'));

    const probes = await waitFor(async () => {
      const list = await d.execute(() => window.__probes);
      return list && list.length === 3 ? list : null;
    }, { what: 'the three frames to report' });
    const byName = Object.fromEntries(probes.map((p) => [p.probe, p.out]));
    assert.deepEqual(Object.keys(byName).sort(), ['data', 'http', 'srcdoc']);
    for (const [name, out] of Object.entries(byName)) {
      assert.equal(out.global, 'undefined', `${name}: no page global`);
      assert.deepEqual(out.channel, CMDS.map((cmd) => ({ e: `Command ${cmd} not allowed by ACL` })), name);
      // No byte channel in the frame, none reachable in its parent; nothing posted gets an answer.
      assert.ok(out.native.every((t) => t === 'undefined' || t === 'blocked'), `${name}: ${out.native}`);
      assert.equal(out.posted, 'failed', name);
    }
    assert.equal(fs.existsSync(path.join(app.dirs.config, 'autostart')), false, 'no autostart entry was written');
    assert.equal(fs.existsSync(path.join(app.storeDir, 'auth.json')), false, 'no token was saved');
    // Our own page still calls as before.
    assert.equal(await d.evalAsync(() => window.__TQ_HOST__.invoke('app_version', {})), '1.0.0');
  });

  test('our scheme refuses every body posted to any of its addresses, and the host lives on', T, async () => {
    const d = app.driver;
    const answers = await d.evalAsync(async () => {
      // The page global took the byte channel away at once: no later script finds it.
      const out = { native: typeof window.__tq_byte_channel };
      const text = JSON.stringify({ cmd: 'app_version', args: {} });
      const frame = new TextEncoder().encode(`[${text.length}]\n${text}`);
      const form = () => {
        const f = new FormData();
        f.append('file', new Blob([frame]), 'call.bin');
        f.append('type', 'file');
        return f;
      };
      const bodies = {
        'bytes': () => frame,
        'a Blob': () => new Blob([frame]),
        'a Blob of the frame type': () => new Blob([frame], { type: 'application/x-tq-Frame' }),
        'a File': () => new File([frame], 'call.bin'),
        'a FormData with a Blob': form,
        'a stream': () => new ReadableStream({ start(c) { c.enqueue(frame); c.close(); } }),
        'text': () => text,
      };
      const headerSets = {
        'no headers': {},
        'the key': { 'X-Tq-Call-Key': '0123456789abcdef0123456789abcdef' },
        'the frame type': { 'Content-Type': 'application/x-tq-Frame' },
        'the key and the frame type': { 'X-Tq-Call-Key': '0123456789abcdef0123456789abcdef', 'Content-Type': 'application/x-tq-Frame' },
      };
      const addresses = ['/__call', 'tq://app/__call', '/', '/index.html', '/renderer/shell-bridge.js', '/no-such-file', 'tq://app'];
      out.answered = [];
      out.tried = 0;
      for (const address of addresses) {
        for (const [bodyName, body] of Object.entries(bodies)) {
          for (const [headerName, headers] of Object.entries(headerSets)) {
            out.tried++;
            try {
              const resp = await fetch(address, { method: 'POST', headers, body: body(), duplex: 'half' });
              out.answered.push(`${address} ${bodyName} ${headerName}: ${resp.status}`);
            } catch (e) {
              // refused
            }
          }
        }
      }
      // The pages themselves still load.
      out.get = (await fetch(location.pathname)).status;
      return out;
    });
    assert.equal(answers.native, 'undefined');
    assert.equal(answers.tried, 7 * 7 * 4);
    assert.deepEqual(answers.answered, []);
    assert.equal(answers.get, 200);
    assert.ok(app.alive, `the host ended: ${app.log()}`);
    assert.equal(await d.evalAsync(() => window.__TQ_HOST__.invoke('app_version', {})), '1.0.0');
  });
});
