// A local stand-in for the memo service, on 127.0.0.1 only: the service API of api.mjs over
// in-memory state, plus test controls under /__control/ (never logged, never faulted):
//
//   GET    /__control/health                 {ok}
//   POST   /__control/reset                  fresh demo data, clock, tokens; no faults, empty log
//   GET    /__control/requests[?path=&since=&full=1]   the requests that arrived, oldest first
//   DELETE /__control/requests
//   GET    /__control/connections            {open, most}: connections open now, and the most open at once
//                                            since the start, a reset or DELETE (this one included)
//   DELETE /__control/connections
//   POST   /__control/faults  {rule}         a fault for the next `count` matching requests → {id}
//   GET    /__control/faults, DELETE /__control/faults
//   GET    /__control/clock                  {now, epoch_ms}
//   POST   /__control/clock   {advance_ms} | {advance_minutes} | {to: "YYYY-MM-DD HH:MM[:SS]"}
//   GET    /__control/scan                   the scan sessions, oldest first
//   POST   /__control/scan/<sid|latest>/<scan|confirm|expire>  [{username}]
//   POST   /__control/token   [{username}]   a valid token without the login form → {token, user}
//   POST   /__control/revoke  [{token}]      makes one token (or every token) invalid
//   PUT    /__control/latest  {...}          the answer of /api/desktop/latest
//   PUT    /__control/page    {html}         GET /__control/page then serves this HTML page (a benchmark's
//                                            page that calls the API from the service's own origin)
//   POST   /__control/memos   {count, username?}  the user's to-dos replaced by `count` plain ones, newest
//                                            first "待办 1" … (every third done, every fifth with a
//                                            reminder tomorrow) → {ids}
//
// GET /download/tavmo-desktop-1.0.1.zip is the client's release archive (update-archive.mjs), signed
// with the private key file `updateKey` given to startStandIn (main.mjs --update-key), else with a
// throwaway key that no build trusts.
//
// A fault rule: { path: "/api/memo/list" | "/api/memo/*" (prefix) | "*", method?, count = 1, ... }
// with any of
//   delay_ms      wait before the answer's head
//   status        answer this status instead of the service (with an {ok:false} body when >= 400,
//                 no body below 400); `headers` adds response headers (e.g. Location)
//   header_bytes  {name: base64}: response headers whose values are exactly these bytes, also bytes
//                 no HTTP library would send (not UTF-8, control bytes); the head is then written
//                 on the socket as it is and the connection closed after the answer
//   body          answer this body instead: a string is sent as it is, anything else as JSON
//   body_base64   answer these bytes instead
//   html          answer an HTML error page instead (status 200 unless given)
//   charset       re-encode the answer's text in this encoding (gbk, gb18030, big5, utf-16le, ...);
//                 `bom: true` puts the byte-order mark in front; `label` is the charset parameter
//                 written in Content-Type (default: the encoding's name; null: no parameter)
//   content_type  the Content-Type header as written (null: none; non-ASCII is sent as UTF-8 bytes)
//   truncate      announce the whole length, send `truncate_at` bytes (default half), wait
//                 `stall_ms`, then close the connection
//   chunked       no Content-Length (chunked transfer)
// A fault that replaces the answer (status, body, body_base64, html) keeps the request from the
// service, so nothing changes there; the others act on the service's real answer.

import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import { once } from 'node:events';
import { createRequire } from 'node:module';
import { handleApi, ServiceState } from './api.mjs';
import { parseMultipart } from './multipart.mjs';
import { DEMO_USER, formatTime, parseTime } from './seed.mjs';
import { makeKeyPair, releaseEntries, signArchive } from './update-archive.mjs';
import { makeZip } from './zip.mjs';

const require = createRequire(import.meta.url);
const iconv = require('iconv-lite');

export const DEFAULT_PORT = 18787;
const MAX_BODY = 64 << 20;
const LOG_LIMIT = 2000; // entries, and bytes of bodies kept: the oldest entries go first
const LOG_BYTES = 256 << 20;
const INLINE_LIMIT = 4 << 20; // bodies above this are listed by size and digest only, unless full=1
const JSON_TYPE = 'application/json; charset=utf-8';

const FAULT_KEYS = new Set(['path', 'method', 'count', 'delay_ms', 'status', 'headers', 'body', 'body_base64', 'html',
  'charset', 'bom', 'label', 'content_type', 'truncate', 'truncate_at', 'stall_ms', 'chunked', 'header_bytes']);

class ControlError extends Error {}

const sha256 = (buf) => crypto.createHash('sha256').update(buf).digest('hex');
const latin1 = (s) => Buffer.from(String(s), 'utf8').toString('latin1'); // header text as its UTF-8 bytes
const pathMatches = (pattern, path) =>
  pattern === '*' || (pattern.endsWith('*') ? path.startsWith(pattern.slice(0, -1)) : path === pattern);

function htmlPage(status) {
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${status}</title></head>` +
    `<body><h1>${status} 网关错误</h1><p>上游服务暂时不可用。</p></body></html>`;
}

function normalizeFault(rule) {
  if (!rule || typeof rule !== 'object') throw new ControlError('fault rule must be an object');
  for (const key of Object.keys(rule)) if (!FAULT_KEYS.has(key)) throw new ControlError(`unknown fault option: ${key}`);
  if (typeof rule.path !== 'string' || !(rule.path === '*' || rule.path.startsWith('/'))) {
    throw new ControlError('fault path must start with "/" or be "*"');
  }
  if (rule.charset !== undefined && !iconv.encodingExists(rule.charset)) throw new ControlError(`unknown charset: ${rule.charset}`);
  const count = rule.count ?? 1;
  if (!Number.isInteger(count) || count < 1) throw new ControlError('count must be a positive integer');
  return { ...rule, count, method: rule.method?.toUpperCase() };
}

// The answer a replacing fault gives, or null when the fault lets the service answer.
function replacement(f) {
  if (f.status === undefined && f.body === undefined && f.body_base64 === undefined && !f.html) return null;
  const status = f.status ?? 200;
  if (f.html) return { status, bytes: Buffer.from(htmlPage(status)), contentType: 'text/html; charset=utf-8' };
  if (f.body_base64 !== undefined) return { status, bytes: Buffer.from(f.body_base64, 'base64'), contentType: 'application/octet-stream' };
  if (typeof f.body === 'string') return { status, bytes: Buffer.from(f.body), contentType: JSON_TYPE };
  if (f.body !== undefined) return { status, json: f.body };
  if (status >= 400) return { status, json: { ok: false, msg: `故障注入：HTTP ${status}` } };
  return { status, bytes: Buffer.alloc(0), contentType: null };
}

function serializeEntry(e, full) {
  const inline = (buf) => full || buf.length <= INLINE_LIMIT;
  const out = {
    seq: e.seq, time: e.time, method: e.method, url: e.url, path: e.path, query: e.query,
    headers: e.headers, rawHeaders: e.rawHeaders,
    body_size: e.body.length, body_sha256: sha256(e.body),
    status: e.status, fault: e.fault,
  };
  if (inline(e.body)) {
    out.body_base64 = e.body.toString('base64');
    out.body_text = e.body.toString('utf8');
    try {
      if (e.body.length) out.json = JSON.parse(out.body_text);
    } catch { /* not JSON */ }
  }
  if (e.parts) {
    out.parts = e.parts.map((p) => ({
      name: p.name, filename: p.filename, content_type: p.contentType, header_lines: p.headerLines,
      size: p.data.length, sha256: sha256(p.data),
      ...(inline(p.data) ? { data_base64: p.data.toString('base64') } : {}),
      ...(p.filename === null ? { text: p.data.toString('utf8') } : {}),
    }));
  }
  return out;
}

export async function startStandIn({ port = 0, onRequest = null, updateKey = null } = {}) {
  // The signed release, made on its first download.
  let releaseBytes = null;
  let throwaway = null;
  const release = () => {
    if (!releaseBytes) {
      let key = updateKey;
      if (!key) {
        throwaway = makeKeyPair();
        key = throwaway.key;
      }
      releaseBytes = signArchive(makeZip(releaseEntries()), key);
    }
    return releaseBytes;
  };

  const clock = { offset: 0, now() { return Date.now() + this.offset; } };
  const state = new ServiceState(clock);
  let faults = [];
  const connections = { open: 0, most: 0 };
  let log = [];
  let logBytes = 0;
  let seq = 0;
  let faultSeq = 0;
  const timers = new Set();
  const sleep = (ms) => new Promise((resolve) => {
    const t = setTimeout(() => { timers.delete(t); resolve(); }, ms);
    timers.add(t);
  });

  const findSession = (sid) => {
    const session = sid === 'latest' ? [...state.scans.values()].at(-1) : state.scans.get(sid);
    if (!session) throw new ControlError(`no scan session ${sid}`);
    return session;
  };
  const sessionView = (s) => ({ sid: s.sid, status: state.scanStatus(s), created: formatTime(s.created), username: s.username });
  const clockView = () => ({ now: formatTime(clock.now()), epoch_ms: clock.now() });

  const control = {
    reset() {
      connections.most = connections.open;
      clock.offset = 0;
      state.reset();
      faults = [];
      log = [];
      logBytes = 0;
    },
    requests({ path, since, full } = {}) {
      return log.filter((e) => (!path || pathMatches(path, e.path)) && (!since || e.seq > Number(since)))
        .map((e) => serializeEntry(e, full));
    },
    clearRequests() {
      log = [];
      logBytes = 0;
    },
    connections() { return { ...connections }; },
    clearConnections() { connections.most = connections.open; },
    fault(rule) {
      const f = normalizeFault(rule);
      f.id = ++faultSeq;
      faults.push(f);
      return f.id;
    },
    faults() { return faults.map((f) => ({ ...f })); },
    clearFaults() { faults = []; },
    now: () => clock.now(),
    advanceClock(ms) {
      clock.offset += ms;
      return clockView();
    },
    setClock(text) {
      const at = parseTime(text);
      if (at === null) throw new ControlError(`not a time: ${text}`);
      clock.offset = at - Date.now();
      return clockView();
    },
    sessions() { return [...state.scans.values()].map(sessionView); },
    scan(sid, action, username = DEMO_USER) {
      const s = findSession(sid);
      const status = state.scanStatus(s);
      if (action === 'expire') {
        if (status !== 'confirmed') s.status = 'expired';
      } else if (status === 'expired' || status === 'confirmed') {
        throw new ControlError(`scan session ${s.sid} is already ${status}`);
      } else if (action === 'scan') {
        s.status = 'scanned';
      } else if (action === 'confirm') {
        if (!state.users.has(username)) throw new ControlError(`no user ${username}`);
        Object.assign(s, { status: 'confirmed', username, token: state.issueToken(username) });
      } else {
        throw new ControlError(`unknown scan action: ${action}`);
      }
      return sessionView(s);
    },
    token(username = DEMO_USER) {
      if (!state.users.has(username)) throw new ControlError(`no user ${username}`);
      return state.issueToken(username);
    },
    revoke(token) {
      if (token === undefined) state.tokens.clear();
      else state.tokens.delete(token);
    },
    setLatest(body) { state.latest = body; },
    memos(count, username = DEMO_USER) {
      if (!Number.isInteger(count) || count < 0) throw new ControlError('count must be a whole number');
      if (!state.users.has(username)) throw new ControlError(`no user ${username}`);
      state.memos = state.memos.filter((m) => m.owner !== username);
      const now = clock.now();
      const ids = [];
      for (let i = 1; i <= count; i++) {
        const id = state.newId('memo');
        ids.push(id);
        state.memos.push({ id, owner: username, title: `待办 ${i}`, content: i % 2 ? `第 ${i} 条的内容，用来占一行说明文字` : '',
          status: i % 3 === 0 ? 'done' : 'todo', createdAt: now - i * 60_000,
          remind: i % 5 === 0 ? formatTime(now + 24 * 3600_000, false) : '', attachments: [] });
      }
      return ids;
    },
  };

  let page = null;  // the page of PUT /__control/page
  function answerControl(method, path, query, json) {
    const route = `${method} ${path}`;
    let m;
    if (route === 'GET /__control/health') return {};
    if (route === 'POST /__control/reset') return control.reset(), {};
    if (route === 'GET /__control/requests') {
      return { requests: control.requests({ path: query.get('path'), since: query.get('since'), full: query.get('full') === '1' }) };
    }
    if (route === 'DELETE /__control/requests') return control.clearRequests(), {};
    if (route === 'GET /__control/connections') return control.connections();
    if (route === 'DELETE /__control/connections') return control.clearConnections(), {};
    if (route === 'GET /__control/faults') return { faults: control.faults() };
    if (route === 'POST /__control/faults') return { id: control.fault(json) };
    if (route === 'DELETE /__control/faults') return control.clearFaults(), {};
    if (route === 'GET /__control/clock') return clockView();
    if (route === 'POST /__control/clock') {
      if (json.to !== undefined) return control.setClock(json.to);
      const ms = json.advance_ms ?? (json.advance_minutes ?? NaN) * 60_000;
      if (!Number.isFinite(ms)) throw new ControlError('give advance_ms, advance_minutes or to');
      return control.advanceClock(ms);
    }
    if (route === 'GET /__control/scan') return { sessions: control.sessions() };
    if (method === 'POST' && (m = /^\/__control\/scan\/([^/]+)\/([a-z]+)$/.exec(path))) {
      return { session: control.scan(m[1], m[2], json.username) };
    }
    if (route === 'POST /__control/token') {
      const token = control.token(json.username);
      return { token, user: state.publicUser(state.tokens.get(token)) };
    }
    if (route === 'POST /__control/revoke') return control.revoke(json.token), {};
    if (route === 'PUT /__control/latest') return control.setLatest(json), {};
    if (route === 'PUT /__control/page') {
      if (typeof json.html !== 'string') throw new ControlError('html must be a string');
      return (page = json.html), {};
    }
    if (route === 'POST /__control/memos') return { ids: control.memos(json.count, json.username) };
    throw new ControlError(`no control ${route}`);
  }

  async function send(res, answer, fault) {
    let { status } = answer;
    let bytes = answer.json !== undefined ? Buffer.from(JSON.stringify(answer.json)) : answer.bytes;
    let contentType = answer.json !== undefined ? JSON_TYPE : answer.contentType;
    if (fault?.charset) {
      bytes = iconv.encode(bytes.toString('utf8'), fault.charset, { addBOM: Boolean(fault.bom) });
      const media = (contentType || 'application/json').split(';')[0].trim();
      const label = fault.label === undefined ? fault.charset : fault.label;
      contentType = label === null ? media : `${media}; charset=${label}`;
    }
    if (fault && 'content_type' in fault) contentType = fault.content_type;
    if (fault?.header_bytes) return sendRawHead(res, status, contentType, bytes, fault);

    res.statusCode = status;
    if (contentType !== null && contentType !== undefined) res.setHeader('Content-Type', latin1(contentType));
    res.setHeader('Cache-Control', 'no-store');
    for (const [name, value] of Object.entries(fault?.headers || {})) res.setHeader(name, latin1(value));
    if (status < 200 || status === 204 || status === 304) return void res.end();
    if (fault?.truncate) {
      const announced = Math.max(bytes.length, 1);
      const cut = Math.min(Math.max(0, fault.truncate_at ?? Math.floor(bytes.length / 2)), announced - 1);
      res.setHeader('Content-Length', announced);
      res.flushHeaders();
      if (cut > 0) await new Promise((resolve) => res.write(bytes.subarray(0, cut), resolve));
      await sleep(fault.stall_ms || 0);
      res.destroy();
      return;
    }
    if (fault?.chunked) {
      // Written apart from the end, so that no length is announced.
      if (bytes.length) res.write(bytes);
      return void res.end();
    }
    res.setHeader('Content-Length', bytes.length);
    res.end(bytes);
  }

  // The answer written on the socket itself, so that header values go out byte for byte.
  function sendRawHead(res, status, contentType, bytes, fault) {
    const noBody = status < 200 || status === 204 || status === 304;
    const lines = [Buffer.from(`HTTP/1.1 ${status} ${http.STATUS_CODES[status] || 'Status'}\r\n`)];
    const line = (name, value) => lines.push(Buffer.concat([Buffer.from(`${name}: `), value, Buffer.from('\r\n')]));
    if (contentType !== null && contentType !== undefined) line('Content-Type', Buffer.from(contentType, 'utf8'));
    line('Cache-Control', Buffer.from('no-store'));
    for (const [name, value] of Object.entries(fault.headers || {})) line(name, Buffer.from(String(value), 'utf8'));
    for (const [name, value] of Object.entries(fault.header_bytes)) line(name, Buffer.from(String(value), 'base64'));
    if (!noBody) line('Content-Length', Buffer.from(String(bytes.length)));
    line('Connection', Buffer.from('close'));
    lines.push(Buffer.from('\r\n'));
    if (!noBody) lines.push(bytes);
    res.socket.end(Buffer.concat(lines));
  }

  async function handle(req, res) {
    res.on('error', () => {});
    const url = new URL(req.url, 'http://127.0.0.1');
    const chunks = [];
    let size = 0;
    for await (const chunk of req) {
      size += chunk.length;
      if (size > MAX_BODY) {
        await send(res, { status: 413, bytes: Buffer.from(htmlPage(413)), contentType: 'text/html; charset=utf-8' });
        req.destroy();
        return;
      }
      chunks.push(chunk);
    }
    const body = Buffer.concat(chunks);
    const contentType = req.headers['content-type'] || '';
    let json = {};
    let jsonError = false;
    if (/json/i.test(contentType) && body.length) {
      try {
        const v = JSON.parse(body.toString('utf8'));
        if (v && typeof v === 'object' && !Array.isArray(v)) json = v;
      } catch {
        jsonError = true;
      }
    }

    if (url.pathname === '/__control/page' && req.method === 'GET' && page !== null) {
      return send(res, { status: 200, bytes: Buffer.from(page), contentType: 'text/html; charset=utf-8' });
    }
    if (url.pathname.startsWith('/__control/')) {
      try {
        if (jsonError) throw new ControlError('body is not JSON');
        const result = answerControl(req.method, url.pathname, url.searchParams, json);
        return send(res, { status: 200, json: { ok: true, ...result } });
      } catch (e) {
        if (!(e instanceof ControlError)) throw e;
        return send(res, { status: 400, json: { ok: false, msg: e.message } });
      }
    }

    const parts = /^multipart\/form-data/i.test(contentType) ? parseMultipart(body, contentType) : null;
    const fault = faults.find((f) => pathMatches(f.path, url.pathname) && (!f.method || f.method === req.method));
    if (fault && --fault.count === 0) faults = faults.filter((f) => f !== fault);
    const rawHeaders = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) rawHeaders.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    const entry = {
      seq: ++seq, time: new Date().toISOString(), method: req.method, url: req.url, path: url.pathname,
      query: Object.fromEntries(url.searchParams), headers: { ...req.headers }, rawHeaders, body, parts,
      status: null, fault: fault?.id ?? null,
    };
    log.push(entry);
    logBytes += body.length;
    while (log.length > LOG_LIMIT || logBytes > LOG_BYTES) logBytes -= log.shift().body.length;

    if (fault?.delay_ms) await sleep(fault.delay_ms);
    const answer = (fault && replacement(fault)) ||
      handleApi({ state, req, path: url.pathname, query: url.searchParams, json, jsonError, parts, release });
    entry.status = answer.status;
    onRequest?.(entry);
    await send(res, answer, fault);
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch((e) => {
      if (res.headersSent) return void res.destroy();
      send(res, { status: 500, json: { ok: false, msg: `服务内部错误：${e.message}` } }).catch(() => res.destroy());
    });
  });
  server.on('clientError', (_e, socket) => socket.destroy());
  server.on('connection', (socket) => {
    connections.most = Math.max(connections.most, ++connections.open);
    socket.once('close', () => connections.open--);
  });
  server.listen(port, '127.0.0.1');
  await once(server, 'listening');
  const bound = server.address().port;

  return {
    url: `http://127.0.0.1:${bound}`,
    port: bound,
    state,
    control,
    async close() {
      for (const t of timers) clearTimeout(t);
      timers.clear();
      server.closeAllConnections();
      server.close();
      await once(server, 'close');
      if (throwaway) fs.rmSync(throwaway.dir, { recursive: true, force: true });
    },
  };
}
