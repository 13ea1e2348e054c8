// Tray hosts on a test display: trayer (an XEmbed system tray) and xfce4-panel's status tray (a
// StatusNotifierWatcher and host, which also embeds XEmbed icons), and the app's icon in them.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { MAIN_TITLE, WIDGET_TITLE, sleep, waitFor } from './harness.mjs';

export class TrayHost {
  static async start(display) {
    const t = new TrayHost();
    t.display = display;
    t.proc = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '120',
      '--height', '24', '--SetDockType', 'true'], { env: display.env, stdio: 'ignore', detached: true });
    return t;
  }

  // The centre of the app's icon inside the tray's panel, once it is embedded.
  async icon({ timeout = 30_000 } = {}) {
    return waitFor(() => this.iconNow(), { what: 'the tray icon in the tray', timeout });
  }

  // The same now: null while the icon is not embedded.
  async iconNow() {
    const tree = await this.display.x('xwininfo', ['-root', '-tree']);
    const lines = tree.split('\n');
    const panel = lines.findIndex((l) => /"panel": \("panel" "trayer"\)/.test(l));
    if (panel < 0) return null;
    for (const line of lines.slice(panel + 1, panel + 6)) {
      const m = /"tavmo-desktop".*\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/.exec(line);
      if (m) return { x: Math.round(Number(m[3]) + Number(m[1]) / 2), y: Math.round(Number(m[4]) + Number(m[2]) / 2) };
    }
    return null;
  }

  // Presses and releases a mouse button over the icon (1 left, 2 middle, 3 right).
  async click(button) {
    const { x, y } = await this.icon();
    await this.display.x('xdotool', ['mousemove', String(x), String(y), 'click', String(button)]);
  }

  async press(button) {
    const { x, y } = await this.icon();
    await this.display.x('xdotool', ['mousemove', String(x), String(y), 'mousedown', String(button)]);
  }

  async release(button) {
    await this.display.x('xdotool', ['mouseup', String(button)]);
  }

  // Chooses the menu item at `position` (1-based) through the menu the right button opens.
  async choose(position) {
    await this.click(3);
    await sleep(400);
    const keys = Array(position).fill('Down');
    await this.display.x('xdotool', ['key', ...keys, 'Return']);
  }

  stop() {
    try {
      process.kill(-this.proc.pid, 'SIGKILL');
    } catch {}
  }
}

// Opens the widget window with the menu's second item and gives the driver's handles of both pages,
// {main, widget}; the main page is the current one afterwards.
export async function openWidget(app, tray) {
  await tray.choose(2);
  await app.display.window(WIDGET_TITLE);
  await waitFor(async () => (await app.driver.windowHandles()).length === 2, { what: 'two browsing contexts' });
  const widget = await app.driver.switchToTitle(WIDGET_TITLE);
  const main = await app.driver.switchToTitle(MAIN_TITLE);
  return { main, widget };
}

// Visible X windows of the app (its windows, the tray icon and an open menu), as numbers.
export async function visibleAppWindows(display) {
  try {
    const out = await display.x('xdotool', ['search', '--onlyvisible', '--class', 'tavmo-desktop']);
    return out.split('\n').filter(Boolean).map(Number).sort((a, b) => a - b);
  } catch (e) {
    if (e.code === 1) return [];
    throw e;
  }
}

export async function activeWindow(display) {
  return Number((await display.x('xdotool', ['getactivewindow'])).trim());
}

// 'Normal', 'Iconic' (minimized) or 'Withdrawn' (hidden), as the window manager keeps it.
export async function wmState(display, id) {
  const out = await display.x('xprop', ['-id', String(id), 'WM_STATE']);
  return /window state: (\w+)/.exec(out)?.[1] ?? 'Withdrawn';
}

export async function waitState(app, id, state) {
  await waitFor(async () => (await wmState(app.display, id)) === state, { what: `the main window to be ${state}` });
}

export async function waitShownAndActive(app, id) {
  await waitState(app, id, 'Normal');
  await waitFor(async () => (await app.display.isMapped(id)) && (await activeWindow(app.display)) === id,
    { what: 'the main window to show and take the focus' });
}

// xfce4-panel with only its status tray (XEmbed tray and StatusNotifierWatcher with its host) on a
// test display: one panel along the `edge` ('top' or 'bottom'), `size` px thick, which reserves its
// strip of the screen (the work area ends at it).
export class XfcePanel {
  static async start(display, { edge = 'bottom', size = 32 } = {}) {
    const p = new XfcePanel();
    p.display = display;
    p.edge = edge;
    p.size = size;
    const conf = path.join(display.env.XDG_CONFIG_HOME, 'xfce4', 'xfconf', 'xfce-perchannel-xml');
    fs.mkdirSync(conf, { recursive: true });
    fs.writeFileSync(path.join(conf, 'xfce4-panel.xml'), `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=${edge === 'top' ? 6 : 8};x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="${size}"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
`);
    p.env = { ...display.env, DBUS_SESSION_BUS_ADDRESS: display.busAddress, NO_AT_BRIDGE: '1', LANG: 'C.UTF-8' };
    p.proc = spawn('xfce4-panel', ['--disable-wm-check'], { env: p.env, stdio: 'ignore', detached: true });
    await waitFor(async () => (await p.watcher()).host, { what: 'the panel\'s status-notifier watcher and host' });
    return p;
  }

  gdbus(args) {
    return this.display.x('gdbus', ['call', '--session', ...args], { env: this.env });
  }

  // What the watcher says: whether a host shows its items, and the items registered with it.
  async watcher() {
    const out = await this.gdbus(['--dest', 'org.kde.StatusNotifierWatcher', '--object-path', '/StatusNotifierWatcher',
      '--method', 'org.freedesktop.DBus.Properties.GetAll', 'org.kde.StatusNotifierWatcher']);
    const items = [...(/'RegisteredStatusNotifierItems': <(?:@as )?\[([^\]]*)\]>/.exec(out)?.[1] ?? '').matchAll(/'([^']+)'/g)]
      .map((m) => m[1]);
    return { host: /'IsStatusNotifierHostRegistered': <true>/.test(out), items };
  }

  // The one item registered with the watcher, as {dest, path}.
  async item({ timeout } = {}) {
    const name = await waitFor(async () => {
      const { items } = await this.watcher();
      return items.length === 1 ? items[0] : null;
    }, { what: 'one item registered with the watcher', timeout });
    const slash = name.indexOf('/');
    return slash < 0 ? { dest: name, path: '/StatusNotifierItem' } : { dest: name.slice(0, slash), path: name.slice(slash) };
  }

  async itemProperty(name) {
    const { dest, path: obj } = await this.item();
    return this.gdbus(['--dest', dest, '--object-path', obj, '--method', 'org.freedesktop.DBus.Properties.Get',
      'org.kde.StatusNotifierItem', name]);
  }

  // What the host does on a left click: the item's Activate.
  async activate() {
    const { dest, path: obj } = await this.item();
    await this.gdbus(['--dest', dest, '--object-path', obj, '--method', 'org.kde.StatusNotifierItem.Activate', '0', '0']);
  }

  // The item's menu as the host reads it: [{id, label}] of the root's children.
  async menu() {
    const { dest } = await this.item();
    const menuPath = /objectpath '([^']+)'/.exec(await this.itemProperty('Menu'))[1];
    const out = await this.gdbus(['--dest', dest, '--object-path', menuPath, '--method', 'com.canonical.dbusmenu.GetLayout',
      '--', '0', '-1', '[]']);
    return { dest, menuPath, items: [...out.matchAll(/\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map((m) => ({ id: Number(m[1]), label: m[2] })) };
  }

  // What the host sends when the user chooses the menu item at `position` (1-based).
  async choose(position) {
    const { dest, menuPath, items } = await this.menu();
    const item = items[position - 1];
    await this.gdbus(['--dest', dest, '--object-path', menuPath, '--method', 'com.canonical.dbusmenu.Event',
      String(item.id), 'clicked', '<int32 0>', '0']);
  }

  stop() {
    try {
      process.kill(-this.proc.pid, 'SIGKILL');
    } catch {}
  }
}
