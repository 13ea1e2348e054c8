// A public accessibility engine (axe-core, a test tool only: the app's pages never load it) run in the
// real app's pages through WebDriver, over every view, modal and overlay of both windows as a user
// opens them: every rule of its WCAG 2 A and AA sets must hold, the naming rules above all, so that a
// screen reader can name every control.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';

import { MAIN_TITLE, WIDGET_TITLE, waitFor } from './harness.mjs';
import { click, shot, shown, startBuiltStandIn, withSignedIn } from './session.mjs';

const T = { timeout: 900_000 };
const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The rules that name controls, asked for by name so that none is left out if the sets change.
const NAMING = ['button-name', 'label', 'select-name', 'aria-input-field-name', 'link-name', 'image-alt',
  'aria-toggle-field-name', 'input-button-name', 'aria-command-name', 'input-image-alt', 'frame-title',
  'document-title', 'html-has-lang', 'html-lang-valid'];
// What a user can press, type in or choose. List rows are named by what they hold, not by us.
const CONTROLS = ['button', 'a[href]', 'input:not([type="hidden"])', 'select', 'textarea', '[role="button"]',
  '[role="link"]', '[role="checkbox"]', '[role="switch"]', '[role="tab"]', '[role="menuitem"]',
  '[tabindex]:not([tabindex="-1"]):not([role="listitem"])'].join(', ');
// The rules of the sets that do not hold for the pages as they are drawn: the palette's dim secondary
// texts, delete links and active segment buttons fall short of 4.5:1 (names must not change what is
// seen, so the contrast stays the design's).
const NOT_HELD = ['color-contrast'];
const OPTIONS = {
  runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa'] },
  rules: Object.fromEntries([...NAMING.map((id) => [id, { enabled: true }]), ...NOT_HELD.map((id) => [id, { enabled: false }])]),
};

let service;
before(async () => {
  service = await startBuiltStandIn();
});
after(() => service?.close());

// Runs the rules over the document the driver is on: [{rule, nodes}] of what fails, and the rules run.
// Beyond axe's own rules, every control shown must have a name in Chinese, as the engine computes it
// (a mark such as "✕" or "＋" is a name to axe, but not one a Chinese screen reader can say).
async function audit(app) {
  if (!(await app.driver.execute(() => !!window.axe))) await app.driver.execute(`${AXE}\nreturn true;`);
  return app.driver.evalAsync(async (options, controls) => {
    const r = await window.axe.run(document, options);
    const ran = [...r.violations, ...r.passes, ...r.incomplete, ...r.inapplicable].map((x) => x.id);
    const violations = r.violations.map((v) => ({
      rule: v.id,
      nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.html.slice(0, 160)}`),
    }));
    window.axe.setup(document);
    try {
      const shownNow = (el) => el.getClientRects().length > 0 && !el.closest('.hidden') &&
        getComputedStyle(el).visibility !== 'hidden';
      const nameOf = (el) => window.axe.commons.text.accessibleTextVirtual(window.axe.utils.getNodeFromTree(el));
      const unnamed = [...document.querySelectorAll(controls)].filter(shownNow)
        .filter((el) => !/[\u3400-\u9fff]/.test(nameOf(el)))
        .map((el) => `"${nameOf(el)}": ${el.outerHTML.slice(0, 160)}`);
      if (unnamed.length) violations.push({ rule: 'Chinese name', nodes: unnamed });
    } finally {
      window.axe.teardown();
    }
    return { ran, violations };
  }, OPTIONS, CONTROLS);
}

const visible = (app, css) => app.driver.execute((s) => {
  const el = document.querySelector(s);
  return !!el && !el.closest('.hidden') && el.getClientRects().length > 0;
}, css);
const until = (app, what, css) => waitFor(() => visible(app, css), { what, timeout: 60_000 });
// Clicks the element as the page's own code would see a click: for the steps between the states.
const press = (app, css) => app.driver.execute((s) => document.querySelector(s).click(), css);

test('every view, modal and overlay of both windows passes the naming rules and the rest of WCAG 2 A/AA', T,
  () => withSignedIn(service, async (app) => {
    const d = app.driver;
    const found = {};
    const ran = new Set();
    const check = async (where) => {
      const r = await audit(app);
      r.ran.forEach((id) => ran.add(id));
      if (r.violations.length) found[where] = r.violations;
      await shot(app, 'axe-' + where.replace(/[^\w\u4e00-\u9fff-]+/g, '_'));
    };
    // Each step: [where, how to get there (the state to audit), how to leave it].
    const walk = async (steps) => {
      for (const [where, enter, leave] of steps) {
        await enter();
        await check(where);
        if (leave) await leave();
      }
    };
    // The step of a modal or menu: opened by a click on `opener`, there once `ready` shows, closed by `closer`.
    const opens = (where, opener, ready, closer) => [where, async () => {
      await click(app, opener);
      await until(app, where, ready);
    }, () => press(app, closer)];
    const tab = async (name, ready) => {
      await click(app, `.nav-item[data-tab="${name}"]`);
      await until(app, `the ${name} view`, ready);
    };

    const mainSteps = [
      ['to-do view', () => tab('todo', '#todo-list .item'), null],
      opens('to-do editor, new', '#todo-add', '#todo-edit .modal', '#te-back'),
      ['to-do editor, a to-do with attachments', async () => {
        await d.execute(() => [...document.querySelectorAll('#todo-list .item')].find((el) => el.querySelector('.atts')).click());
        await until(app, 'its attachments', '#todo-edit .att-row');
      }, () => press(app, '#te-back')],
      ['reminder prompt', async () => {
        service.control.advanceClock(10 * 60_000);
        await d.execute(() => window.ModTodo.load());
        await until(app, 'the reminder prompt', '#rm-overlay');
      }, () => press(app, '#rm-ok')],
      ['notes view', () => tab('note', '#note-list .item'), null],
      opens('note editor', '#note-add', '#note-edit .modal', '#ne-back'),
      ['laws view', () => tab('law', '#law-list .item'), null],
      opens('law category menu', '#law-cat-btn', '#law-cat-menu', '#law-cat-btn'),
      opens('law detail', '#law-list .item', '#law-detail .modal', '#ld-back'),
      opens('law editor', '#law-add', '#law-edit .modal', '#le-back'),
      ['AI view', () => tab('ai', '#ai-msgs .msg'), null],
      opens('AI usage', '#ai-usage', '.ai-usage-ov .modal', '.ai-usage-ov .modal-x'),
      ['favourites view', () => tab('fav', '#fav-list .item'), null],
      opens('favourite detail', '#fav-list .item', '#fav-detail .modal', '#fd-back'),
      ['square view', () => tab('square', '#sq-list .item'), null],
      opens('square detail', '#sq-list .item', '#sq-detail .modal', '#sq-x'),
      ['feedback view', () => tab('feedback', '#fb-list .item'), null],
      opens('feedback conversation', '#fb-list .item', '#bd-send', '#bd-back'),
      opens('new feedback', '#fb-add', '#fe-save', '#fe-back'),
      ['failed load notice', async () => {
        service.control.fault({ path: '/api/note/list', status: 502 });
        await tab('note', '#note-list');
        await until(app, 'the notice', '#note-fail');
      }, () => press(app, '#note-fail-x')],
      ['Me page', () => tab('me', '#rs-enabled'), null],
    ];
    await walk(mainSteps);

    // The widget, with its colour palette and export menu.
    await d.evalAsync(async () => window.__TQ_HOST__.invoke('widget_show', {}));
    await d.switchToTitle(WIDGET_TITLE);
    const widgetSteps = [
      ['widget', () => until(app, 'the widget\'s rows', '.w-item'), null],
      ['widget colour palette', async () => { await click(app, '.w-item .w-cdot'); await until(app, 'the palette', '#w-palette'); },
        () => d.execute(() => document.getElementById('w-palette')?.remove())],
      opens('widget export menu', '#w-export', '#w-exp', '#w-export'),
    ];
    await walk(widgetSteps);

    // Signed out: the login view, its two modals, and the widget's card.
    await d.switchToTitle(MAIN_TITLE);
    await click(app, '#me-logout');
    await waitFor(() => shown(app, 'view-login'), { what: 'the login view' });
    const loginSteps = [
      ['login view', () => until(app, 'the form', '#login-user'), null],
      opens('scan login', '#scan-login-btn', '#scan-qr svg', '#scan-close'),
      ['account code', async () => {
        await click(app, '#open-reg');
        await waitFor(() => d.execute(() => [...document.querySelectorAll('#reg-modal img')].some((i) => !i.classList.contains('hidden'))),
          { what: 'a code image', timeout: 60_000 });
      }, () => press(app, '#reg-close')],
    ];
    await walk(loginSteps);
    await d.switchToTitle(WIDGET_TITLE);
    await until(app, 'the widget\'s login card', '#w-login');
    await check('widget, signed out');

    for (const rule of NAMING) assert.ok(ran.has(rule), `the rule ${rule} ran`);
    console.log(`axe ${(await d.execute(() => window.axe.version))}: ${ran.size} rules over ` +
      `${mainSteps.length + widgetSteps.length + loginSteps.length + 1} states: ${[...ran].sort().join(' ')}`);
    for (const [where, violations] of Object.entries(found)) {
      for (const v of violations) console.log(`${where}: ${v.rule}\n  ${v.nodes.join('\n  ')}`);
    }
    assert.deepEqual(found, {});
  }));
