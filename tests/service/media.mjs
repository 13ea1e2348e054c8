// Images and sounds the stand-in service hands out: QR codes and demo pictures as grey-scale PNG, a
// short tone as WAV.

import { createRequire } from 'node:module';
import zlib from 'node:zlib';

const require = createRequire(import.meta.url);
const qrcode = require('qrcode-generator');

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An 8-bit grey-scale PNG; pixel(x, y) gives 0 (black) to 255 (white).
export function pngGray(width, height, pixel) {
  const raw = Buffer.alloc((width + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width + 1); // filter byte 0 ("none") leads each row
    for (let x = 0; x < width; x++) raw[row + 1 + x] = pixel(x, y);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 0; // grey-scale
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A QR code (error correction M, byte mode) holding `text`, `scale` pixels per module.
export function qrPng(text, { scale = 6, margin = 4 } = {}) {
  const q = qrcode(0, 'M');
  q.addData(text);
  q.make();
  const modules = q.getModuleCount();
  const size = (modules + 2 * margin) * scale;
  return pngGray(size, size, (x, y) => {
    const r = Math.floor(y / scale) - margin;
    const c = Math.floor(x / scale) - margin;
    return r >= 0 && c >= 0 && r < modules && c < modules && q.isDark(r, c) ? 0 : 255;
  });
}

// A demo picture: a diagonal grey gradient with a dark frame.
export function demoPicture(width = 48, height = 32) {
  return pngGray(width, height, (x, y) =>
    x === 0 || y === 0 || x === width - 1 || y === height - 1 ? 20 : 80 + ((x + y) * 4) % 160);
}

// A short sine tone, 8 kHz, 8-bit mono PCM.
export function wavTone(seconds = 0.4, hz = 660) {
  const rate = 8000;
  const n = Math.round(seconds * rate);
  const wav = Buffer.alloc(44 + n);
  wav.write('RIFF', 0, 'latin1');
  wav.writeUInt32LE(36 + n, 4);
  wav.write('WAVEfmt ', 8, 'latin1');
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20); // PCM
  wav.writeUInt16LE(1, 22); // mono
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate, 28);
  wav.writeUInt16LE(1, 32);
  wav.writeUInt16LE(8, 34);
  wav.write('data', 36, 'latin1');
  wav.writeUInt32LE(n, 40);
  for (let i = 0; i < n; i++) wav[44 + i] = 128 + Math.round(90 * Math.sin((2 * Math.PI * hz * i) / rate));
  return wav;
}
