// The stand-in's release 1.0.1 of the desktop client: a ZIP archive signed with scripts/sign-update.
// Its win-unpacked folder holds a small stand-in program named like the client's executable that
// records each start in update-started.log beside itself, and the version file; README.txt sits
// outside win-unpacked, so an installer copies it nowhere.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeZip } from './zip.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const SIGN_TOOL = path.join(root, 'scripts/sign-update');
export const RELEASE_VERSION = '1.0.1';
export const RELEASE_PATH = `/download/tavmo-desktop-${RELEASE_VERSION}.zip`;
export const RELEASE_NOTES = '修复：提醒在隐藏窗口时不响。\n新增：更新检查。';

// The program the release installs in place of the client's executable.
export const RELEASE_PROGRAM = '#!/bin/sh\n' +
  `echo "${RELEASE_VERSION} $$" >> "$(dirname "$0")/update-started.log"\n`;

export function releaseEntries(programName = 'tavmo-desktop') {
  return [
    { name: 'win-unpacked/', dir: true },
    { name: `win-unpacked/${programName}`, data: RELEASE_PROGRAM, mode: 0o755 },
    { name: 'win-unpacked/VERSION', data: RELEASE_VERSION + '\n' },
    { name: 'README.txt', data: '岚舟格桌面版 ' + RELEASE_VERSION + '\n' },
  ];
}

// `zip` signed with the private key file `key`, through the signing tool.
export function signArchive(zip, key) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-sign-'));
  try {
    fs.writeFileSync(path.join(dir, 'a.zip'), zip);
    execFileSync(SIGN_TOOL, ['sign', key, path.join(dir, 'a.zip'), path.join(dir, 'a.signed')], { stdio: 'pipe' });
    return fs.readFileSync(path.join(dir, 'a.signed'));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// A throwaway key pair in a new folder: { dir, key (private key file), publicKey (hex) }.
export function makeKeyPair() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-key-'));
  const publicKey = execFileSync(SIGN_TOOL, ['keygen', path.join(dir, 'keys')], { encoding: 'utf8' }).trim();
  return { dir, key: path.join(dir, 'keys', 'update-key.pem'), publicKey };
}
