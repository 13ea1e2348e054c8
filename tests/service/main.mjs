// Runs the stand-in service in the foreground:
//
//   node tests/service/main.mjs [--port N] [--log] [--update-key KEY.pem]
//
// N defaults to 18787 (the build's default service address); 0 picks a free port. Once the port is
// bound, the one line "listening <port>" goes to standard output, so a test that starts it can read
// the port. --log writes one line per service request to standard error. --update-key signs the
// release archive it serves with that private key (scripts/sign-update keygen). The service ends on SIGINT
// or SIGTERM, and by itself when the process that started it ends.

import { DEFAULT_PORT, startStandIn } from './standin.mjs';

function usage(message) {
  process.stderr.write(`${message}\nusage: main.mjs [--port N] [--log] [--update-key KEY.pem]\n`);
  process.exit(2);
}

let port = DEFAULT_PORT;
let log = false;
let updateKey = null;
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
  const a = args[i];
  if (a === '--log') log = true;
  else if (a === '--update-key') updateKey = args[++i] ?? usage('--update-key needs a file');
  else if (a === '--port' || a.startsWith('--port=')) {
    const v = a === '--port' ? args[++i] : a.slice('--port='.length);
    if (!/^\d+$/.test(v ?? '') || Number(v) > 65535) usage(`bad port: ${v}`);
    port = Number(v);
  } else usage(`unknown argument: ${a}`);
}

const onRequest = log
  ? (e) => process.stderr.write(`${e.time} ${e.method} ${e.url} → ${e.status}${e.fault ? ` (fault ${e.fault})` : ''}\n`)
  : null;

let service;
try {
  service = await startStandIn({ port, onRequest, updateKey });
} catch (e) {
  process.stderr.write(`stand-in service: cannot listen on 127.0.0.1:${port}: ${e.message}\n`);
  process.exit(1);
}
process.stdout.write(`listening ${service.port}\n`);

const stop = async () => {
  await service.close();
  process.exit(0);
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);

// Orphaned (the starting process died without stopping us): end too.
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) stop();
}, 1000).unref();
