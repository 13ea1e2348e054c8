// Frames inside our own page are not our page: an iframe of a loopback http:// site, a srcdoc frame
// and a data: frame each try the page channel and the framed-call address directly, and every call
// is refused as remote; none of them has the page global, so no event reaches them. And a body the
// web engine cannot hand over (a Blob, a File) posted to the framed-call address by our own page,
// with the call key or without, is refused unread.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { pageCallHeaders, startApp, startHttpServer, waitFor } from './harness.mjs';

const T = { timeout: 180_000 };
const FRAMED_REFUSED = 'Framed call not allowed by ACL';
const CMDS = ['app_version', 'plugin:window|title', 'http', 'auth_set', 'set_auto_launch'];
const ARGS = { req: { on: true, method: 'GET', path: '/x' }, token: 'stolen', user: null };

// What each frame runs: the channel and the framed call, straight, then the results to the top page.
function probeScript(cmds, args) {
  return `
(async () => {
  const out = { global: typeof window.__TQ_HOST__, channel: [], framed: null };
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tq;
  for (const cmd of ${JSON.stringify(cmds)}) {
    try {
      out.channel.push(channel ? JSON.parse(await channel.postMessage(JSON.stringify({ cmd, args: ${JSON.stringify(args)} }))) : 'no channel');
    } catch (e) {
      out.channel.push('thrown: ' + e);
    }
  }
  try {
    const text = new TextEncoder().encode(JSON.stringify({ cmd: 'set_auto_launch', args: { req: { on: true } } }));
    const head = new TextEncoder().encode(JSON.stringify([text.length]) + '\\n');
    const body = new Uint8Array(head.length + text.length);
    body.set(head);
    body.set(text, head.length);
    const resp = await fetch('tq://app/__call', { method: 'POST', body });
    const bytes = new Uint8Array(await resp.arrayBuffer());
    const end = bytes.indexOf(10);
    out.framed = JSON.parse(new TextDecoder().decode(bytes.subarray(end + 1)));
  } catch (e) {
    out.framed = 'failed';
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
      // The framed call is refused too, unread, or does not get through at all.
      assert.ok(out.framed === 'failed' || JSON.stringify(out.framed) === JSON.stringify({ e: FRAMED_REFUSED }),
        `${name}: framed call answered ${JSON.stringify(out.framed)}`,
      );
    }
    assert.equal(fs.existsSync(path.join(app.dirs.config, 'autostart')), false, 'no autostart entry was written');
    assert.equal(fs.existsSync(path.join(app.storeDir, 'auth.json')), false, 'no token was saved');
    // Our own page still calls as before.
    assert.equal(await d.evalAsync(() => window.__TQ_HOST__.invoke('app_version', {})), '1.0.0');
  });

  test('a Blob or a File posted to the framed-call address is refused unread, with the key or without', T, async () => {
    const d = app.driver;
    const ours = await pageCallHeaders(d);
    assert.match(ours['X-Tq-Call-Key'], /^[0-9a-f]{32}$/);
    const answers = await d.evalAsync(async (ours) => {
      const text = JSON.stringify({ cmd: 'app_version', args: {} });
      const frame = new TextEncoder().encode(`[${text.length}]\n${text}`);
      const bodies = {
        'bytes': () => frame,
        'a Blob': () => new Blob([frame]),
        'a Blob of the frame type': () => new Blob([frame], { type: ours['Content-Type'] }),
        'a File': () => new File([frame], 'call.bin'),
        'a File of the frame type': () => new File([frame], 'call.bin', { type: ours['Content-Type'] }),
      };
      const out = {};
      for (const [name, body] of Object.entries(bodies)) {
        for (const keyed of [false, true]) {
          const headers = keyed ? { 'X-Tq-Call-Key': ours['X-Tq-Call-Key'] } : {};
          // Bytes are sent as the page global sends them, with the frame type.
          if (name === 'bytes') headers['Content-Type'] = ours['Content-Type'];
          let answer;
          try {
            const bytes = new Uint8Array(await (await fetch('/__call', { method: 'POST', headers, body: body() })).arrayBuffer());
            answer = JSON.parse(new TextDecoder().decode(bytes.subarray(bytes.indexOf(10) + 1)));
          } catch (e) {
            answer = 'failed';
          }
          out[`${name}${keyed ? ' with the key' : ''}`] = answer;
        }
      }
      return out;
    }, ours);
    const refused = { e: FRAMED_REFUSED };
    assert.deepEqual(answers, {
      'bytes': refused,
      'bytes with the key': { v: '1.0.0' },
      'a Blob': refused,
      'a Blob with the key': refused,
      'a Blob of the frame type': refused,
      'a Blob of the frame type with the key': refused,
      'a File': refused,
      'a File with the key': refused,
      'a File of the frame type': refused,
      'a File of the frame type with the key': refused,
    });
    assert.ok(app.alive, `the host ended: ${app.log()}`);
    assert.equal(await d.evalAsync(() => window.__TQ_HOST__.invoke('app_version', {})), '1.0.0');
  });
});
