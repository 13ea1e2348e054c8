// A system tray on a test display (trayer, an XEmbed tray host), and the app's icon in it.
import { spawn } from 'node:child_process';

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
    return waitFor(async () => {
      const tree = await this.display.x('xwininfo', ['-root', '-tree']);
      const lines = tree.split('\n');
      const panel = lines.findIndex((l) => /"panel": \("panel" "trayer"\)/.test(l));
      if (panel < 0) return null;
      for (const line of lines.slice(panel + 1, panel + 6)) {
        const m = /"tavmo-desktop".*\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/.exec(line);
        if (m) return { x: Math.round(Number(m[3]) + Number(m[1]) / 2), y: Math.round(Number(m[4]) + Number(m[2]) / 2) };
      }
      return null;
    }, { what: 'the tray icon in the tray', timeout });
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
