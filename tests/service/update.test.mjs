// The stand-in's client release: its latest-version answer and the signed archive, checked the way
// the host checks it (the archive's bytes, an Ed25519 signature over them and the tag TQSIG001).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startStandIn } from './standin.mjs';
import { call } from './helpers.mjs';
import { RELEASE_PATH, makeKeyPair } from './update-archive.mjs';

const keys = makeKeyPair();
after(() => fs.rmSync(keys.dir, { recursive: true, force: true }));

const publicKeyOf = (hex) => crypto.createPublicKey({
  key: Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), Buffer.from(hex, 'hex')]),
  format: 'der', type: 'spki',
});

function split(file) {
  assert.equal(file.subarray(-8).toString(), 'TQSIG001');
  return { zip: file.subarray(0, -72), signature: file.subarray(-72, -8) };
}

test('latest names 1.0.1 with its archive, which downloads without a login, signed with the given key', async () => {
  const s = await startStandIn({ updateKey: keys.key });
  try {
    const token = s.control.token();
    const latest = (await call(s, 'GET', '/api/desktop/latest', { token })).json;
    assert.equal(latest.tq.version, '1.0.1');
    assert.equal(latest.tq.download_url, RELEASE_PATH);
    assert.match(latest.tq.notes, /\n/);

    const res = await call(s, 'GET', RELEASE_PATH);
    assert.equal(res.status, 200);
    assert.equal(res.headers['content-length'], String(res.bytes.length));
    const { zip, signature } = split(res.bytes);
    assert.ok(crypto.verify(null, zip, publicKeyOf(keys.publicKey), signature));
    const tampered = Buffer.from(zip);
    tampered[10] ^= 1;
    assert.ok(!crypto.verify(null, tampered, publicKeyOf(keys.publicKey), signature));

    // A real unzip reads it: the program in win-unpacked keeps its execute bits.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-release-'));
    try {
      fs.writeFileSync(path.join(dir, 'r.zip'), zip);
      execFileSync('unzip', ['-q', path.join(dir, 'r.zip'), '-d', path.join(dir, 'x')]);
      assert.deepEqual(fs.readdirSync(path.join(dir, 'x')).sort(), ['README.txt', 'win-unpacked']);
      assert.equal(fs.statSync(path.join(dir, 'x/win-unpacked/tavmo-desktop')).mode & 0o777, 0o755);
      assert.equal(fs.readFileSync(path.join(dir, 'x/win-unpacked/VERSION'), 'utf8'), '1.0.1\n');
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
    assert.equal((await call(s, 'GET', '/download/other.zip')).status, 404);
  } finally {
    await s.close();
  }
});

test('without a key the archive is signed with a throwaway key', async () => {
  const s = await startStandIn();
  try {
    const { zip, signature } = split((await call(s, 'GET', RELEASE_PATH)).bytes);
    assert.ok(!crypto.verify(null, zip, publicKeyOf(keys.publicKey), signature));
  } finally {
    await s.close();
  }
});
