// Small client helpers for the stand-in service's own tests.

import http from 'node:http';
import { after, before, beforeEach } from 'node:test';
import { startStandIn } from './standin.mjs';

// Starts one service for the test file and resets it before every test. Returns a getter.
export function useStandIn() {
  let service;
  before(async () => { service = await startStandIn(); });
  after(() => service.close());
  beforeEach(() => service.control.reset());
  return () => service;
}

// One request. `json` is sent as a JSON body, `body` as raw bytes (with `headers` for its type).
// Answers { status, headers, rawHeaders, bytes, text, json } (json undefined when the body is not JSON).
export function call(service, method, path, { token, json, body, headers = {} } = {}) {
  const h = { ...headers };
  if (token) h.Authorization = `Bearer ${token}`;
  let payload = body;
  if (json !== undefined) {
    payload = Buffer.from(JSON.stringify(json));
    h['Content-Type'] = 'application/json';
  }
  return new Promise((resolve, reject) => {
    const req = http.request(`${service.url}${path}`, { method, headers: h }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('error', reject);
      res.on('end', () => {
        const bytes = Buffer.concat(chunks);
        const text = bytes.toString('utf8');
        let parsed;
        try { parsed = JSON.parse(text); } catch { /* not JSON */ }
        resolve({ status: res.statusCode, headers: res.headers, rawHeaders: res.rawHeaders, bytes, text, json: parsed });
      });
    });
    req.on('error', reject);
    req.end(payload);
  });
}

// A multipart/form-data body from [{ name, filename?, contentType?, data }], parts in order.
export function multipart(parts, boundary = '----standin-test-7d91a') {
  const chunks = [];
  for (const p of parts) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${p.name}"`;
    if (p.filename !== undefined) head += `; filename="${p.filename}"`;
    head += '\r\n';
    if (p.contentType) head += `Content-Type: ${p.contentType}\r\n`;
    chunks.push(Buffer.from(`${head}\r\n`), Buffer.from(p.data), Buffer.from('\r\n'));
  }
  chunks.push(Buffer.from(`--${boundary}--\r\n`));
  return { body: Buffer.concat(chunks), headers: { 'Content-Type': `multipart/form-data; boundary=${boundary}` } };
}

export const allBytes = () => Buffer.from(Array.from({ length: 256 }, (_, i) => i));
