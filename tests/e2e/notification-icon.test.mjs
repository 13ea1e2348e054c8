// Notifications carry the app's icon as a picture file as well as by name, so that a notification
// server that looks no names up in an icon theme (dunst, as set up here) still shows it: the program
// run from the build folder names the icon file beside it in the `image-path` hint, keeps the icon's
// name and the `desktop-entry` hint, and dunst finds the picture.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { test } from 'node:test';

import { buildDir, startApp, waitFor } from './harness.mjs';
import { shot } from './session.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const T = { timeout: 180_000 };
const ENTRY = 'com.tavmo.desktop';

// Watches the Notify calls on the app's session bus, as dbus-monitor prints them.
function watchNotifyCalls(app) {
  const child = spawn('dbus-monitor', ['--session', "interface='org.freedesktop.Notifications',member='Notify'"],
    { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: app.display.busAddress }, stdio: ['ignore', 'pipe', 'ignore'] });
  let text = '';
  child.stdout.on('data', (d) => { text += d; });
  return {
    // dbus-monitor has become a monitor once it has lost the name the bus gave it.
    ready: () => /member=NameLost/.test(text),
    // Each Notify call: its app_icon (the third string) and its string hints.
    calls() {
      return text.split(/^method call /m).slice(1).map((call) => {
        const strings = [...call.matchAll(/^ {3}string "(.*)"$/gm)].map((m) => m[1]);
        const hints = Object.fromEntries([...call.matchAll(/string "([^"]*)"\n\s*variant\s+string "(.*)"/g)].map((m) => [m[1], m[2]]));
        return { appIcon: strings[1], hints };
      });
    },
    stop: () => child.kill(),
  };
}

test('a notification from the build folder carries the icon file beside the program, its name and the desktop entry', T, async () => {
  const app = await startApp({ notifications: true });
  const monitor = watchNotifyCalls(app);
  try {
    await waitFor(() => monitor.ready(), { what: 'dbus-monitor watching the bus' });
    const icon = path.join(buildDir, `${ENTRY}.png`);
    await app.driver.evalAsync(() => window.__TQ_HOST__.invoke('show_notification', { req: { title: '待办提醒', body: '交房租' } }));
    const [got] = await app.notifications.waitForCount(1);
    await shot(app, 'notification-icon');
    await waitFor(() => monitor.calls().length === 1, { what: 'the Notify call seen on the bus' });
    assert.equal(got.desktopEntry, ENTRY);
    assert.equal(got.icon, pathToFileURL(icon).href, 'the picture dunst was given');
    assert.equal(got.iconPath, icon, 'dunst found the picture and shows it');
    const png = fs.readFileSync(got.iconPath);
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.deepEqual(png, fs.readFileSync(path.join(root, 'host', 'icons', 'hicolor', '128.png')));

    const [call] = monitor.calls();
    assert.equal(call.appIcon, ENTRY, 'the icon by its name, for servers that look it up in the theme');
    assert.equal(call.hints['desktop-entry'], ENTRY);
    assert.equal(call.hints['image-path'], pathToFileURL(icon).href);
  } finally {
    monitor.stop();
    await app.stop();
  }
});
