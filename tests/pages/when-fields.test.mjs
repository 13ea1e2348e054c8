// The to-do editor's reminder date and time fields in jsdom: digits typed into the part with the
// focus, moving on by themselves; Tab from the date to the time; the arrow keys, Backspace and the
// calendar; and what a save then sends, which is what the fields show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { todoPage } from './todo-page.mjs';

const LINE = '提醒时间不完整，请填完日期和时间，或点「清除提醒」';
const key = (name, more = {}) => ({ key: name, ...more });
const TAB = key('Tab');

// Sends one key to the element with the focus as the engine does: keydown, and for Tab, unless a
// handler took it, the focus moved on to the next element in the editor's Tab order.
function press(page, k) {
  const w = page.window;
  const doc = page.document;
  const target = doc.activeElement || doc.body;
  const ev = new w.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...k });
  target.dispatchEvent(ev);
  if (k.key !== 'Tab' || ev.defaultPrevented) return;
  const editor = page.$('todo-edit');
  const hidden = (el) => { for (let n = el; n && n !== editor; n = n.parentElement) if (n.classList.contains('hidden')) return true; return false; };
  const order = [...editor.querySelectorAll('a[href], button, input, textarea, select, [tabindex]')]
    .filter((el) => el.tabIndex >= 0 && !el.disabled && !hidden(el));
  const at = order.indexOf(target);
  const next = k.shiftKey ? order[(at < 0 ? order.length : at) - 1] : order[at + 1];
  if (next) next.focus();
}

// keys: strings typed one character at a time, and named keys.
function typeKeys(page, keys) {
  for (const k of keys) {
    if (typeof k === 'string') for (const ch of k) press(page, key(ch));
    else press(page, k);
  }
}

const shownText = (page, id) => page.$(id).textContent;

async function newEditor() {
  const page = await todoPage([]);
  await page.load();
  page.answers.add = () => ({ ok: true, id: 7 });
  return page;
}

// Opens a new to-do, puts the focus into the date, types, and saves.
async function typeAndSave(page, keys) {
  page.$('todo-add').click();
  page.$('te-title').value = '提醒';
  page.$('te-date').focus();
  typeKeys(page, keys);
  const shown = [shownText(page, 'te-date'), shownText(page, 'te-time')];
  const values = [page.$('te-date').value, page.$('te-time').value];
  const before = page.callsOf('add').length;
  page.$('te-save').click();
  await page.settle();
  const sent = page.callsOf('add').slice(before).map(([m]) => m.remind);
  const line = page.visible('te-when-msg') ? page.text('te-when-msg') : null;
  return { shown, values, sent, line };
}

test('typed dates and times: each part takes its digits and moves on, Tab goes from the date to the time, and what shows is saved', async () => {
  // [what is typed into the date (and on), the date and time shown, the reminder text sent (null: refused)]
  const cases = [
    [['20261224'], ['2026/12/24', '00:00'], '2026-12-24 00:00'],
    [['20261224', TAB, '2355'], ['2026/12/24', '23:55'], '2026-12-24 23:55'],
    [['20261224', TAB, '0930'], ['2026/12/24', '09:30'], '2026-12-24 09:30'],
    // Separators as a user types them: one right after a part moved on by itself is dropped.
    [['2026/12/24', TAB, '09:30'], ['2026/12/24', '09:30'], '2026-12-24 09:30'],
    [['2026-1-5', TAB, '9:5'], ['2026/01/05', '09:05'], '2026-01-05 09:05'],
    [['2026.3.7'], ['2026/03/07', '00:00'], '2026-03-07 00:00'],
    // The last part, once full, takes the next digit afresh: the focus never leaves by itself.
    [['2026.3.7 8'], ['2026/03/08', '00:00'], '2026-03-08 00:00'],
    // A digit that no further digit could follow moves on at once.
    [['202649', TAB, '745'], ['2026/04/09', '07:45'], '2026-04-09 07:45'],
    // A digit that would pass the part's largest value starts the part again.
    [['2026', '19', '05', TAB, '296'], ['2026/09/05', '09:06'], '2026-09-05 09:06'],
    // A day past its month's end is the month's last day.
    [['20260231'], ['2026/02/28', '00:00'], '2026-02-28 00:00'],
    [['20240230'], ['2024/02/29', '00:00'], '2024-02-29 00:00'],
    // Digits from an input method's full-width mode.
    [['２０２６１２２４', TAB, '２３５５'], ['2026/12/24', '23:55'], '2026-12-24 23:55'],
    // ↑ and ↓ go round a part; ← and → go between the parts.
    [['20261224', TAB, key('ArrowDown'), key('ArrowRight'), key('ArrowUp'), key('ArrowUp')], ['2026/12/24', '23:02'], '2026-12-24 23:02'],
    [['20261224', key('ArrowLeft'), key('ArrowUp'), key('ArrowLeft'), key('ArrowDown')], ['2025/01/24', '00:00'], '2025-01-24 00:00'],
    // Backspace empties a part, and in an empty part goes back one.
    [['20261224', TAB, '2355', key('Backspace'), '7'], ['2026/12/24', '23:07'], '2026-12-24 23:07'],
    [['20261224', key('Backspace'), key('Backspace'), key('Backspace'), '0315'], ['2026/03/15', '00:00'], '2026-03-15 00:00'],
    // Half typed: refused, nothing sent.
    [['2026', TAB], ['2026/月/日', '时:分'], null],
    [['20261224', TAB, '23', key('Backspace')], ['2026/12/24', '23:分'], null],
    [['202612'], ['2026/12/日', '时:分'], null],
  ];
  const page = await newEditor();
  for (const [keys, shown, remind] of cases) {
    const name = JSON.stringify(keys);
    const got = await typeAndSave(page, keys);
    assert.deepEqual(got.shown, shown, name);
    if (remind === null) {
      assert.deepEqual([got.sent, got.line, page.visible('todo-edit')], [[], LINE, true], name);
    } else {
      assert.deepEqual([got.sent, got.line], [[remind], null], name);
      assert.equal(got.values.join(' '), remind, `${name}: the fields' values`);
      assert.equal(page.visible('todo-edit'), false, name);
    }
  }
});

test('each part is named, says its value and has one Tab stop per field; the focus moves with the typing', async () => {
  const page = await newEditor();
  page.$('todo-add').click();
  const parts = (id) => [...page.$(id).querySelectorAll('[role="spinbutton"]')];
  const spoken = (id) => parts(id).map((p) => [p.getAttribute('aria-label'), p.getAttribute('aria-valuetext'), p.tabIndex]);
  assert.deepEqual([page.$('te-date').getAttribute('role'), page.$('te-date').getAttribute('aria-label'),
    page.$('te-time').getAttribute('aria-label')], ['group', '提醒日期', '提醒时间']);
  assert.deepEqual(spoken('te-date'), [['年', '空', 0], ['月', '空', -1], ['日', '空', -1]]);
  assert.deepEqual(spoken('te-time'), [['时', '空', 0], ['分', '空', -1]]);
  page.$('te-date').focus();
  const focused = () => page.document.activeElement.getAttribute('aria-label');
  const steps = [['2', '年'], ['026', '月'], ['1', '月'], ['2', '日'], ['2', '日'], ['4', '日']];
  for (const [keys, where] of steps) {
    typeKeys(page, [keys]);
    assert.equal(focused(), where, keys);
  }
  // The part with the focus is the field's one Tab stop.
  assert.deepEqual(spoken('te-date'), [['年', '2026', -1], ['月', '12', -1], ['日', '24', 0]]);
  assert.equal(page.$('te-date').querySelector('[aria-label="日"]').getAttribute('aria-valuenow'), '24');
  typeKeys(page, [TAB]);
  assert.equal(focused(), '时');
  assert.deepEqual(spoken('te-date').map((p) => p[2]), [0, -1, -1], 'back to the first part once the focus has left');
  typeKeys(page, [key('Tab', { shiftKey: true })]);
  assert.equal(focused(), '年');
});

test('the calendar opens on a press into the date, keeps the focus in it, follows what is typed and fills the date with a day', async () => {
  const page = await newEditor();
  const w = page.window;
  page.$('todo-add').click();
  page.$('te-title').value = '日历';
  const cal = () => page.document.querySelector('.wf-cal');
  const down = (el) => el.dispatchEvent(new w.MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 }));
  down(page.$('te-date').querySelector('.wf-icon'));
  assert.ok(cal(), 'open');
  assert.equal(page.$('te-date').getAttribute('aria-expanded'), 'true');
  assert.equal(page.document.activeElement.getAttribute('aria-label'), '年', 'the focus in the date\'s first empty part');
  // Digits typed while it is open go into the date, and it shows their month.
  typeKeys(page, ['202612']);
  assert.equal(cal().querySelector('.wf-cal-title').textContent, '2026年12月');
  assert.deepEqual([...cal().querySelectorAll('.wf-cal-week span')].map((s) => s.textContent).join(''), '一二三四五六日');
  // December 2026 begins on a Tuesday: one gap before the 1st.
  assert.equal(cal().querySelectorAll('.wf-cal-gap').length, 1);
  const nav = (step) => cal().querySelector(`.wf-cal-nav[data-step="${step}"]`);
  assert.equal(down(nav(1)), false, 'a press in the calendar leaves the focus where it is');
  nav(1).click();
  assert.equal(cal().querySelector('.wf-cal-title').textContent, '2027年1月');
  nav(-1).click();
  nav(-1).click();
  assert.equal(cal().querySelector('.wf-cal-title').textContent, '2026年11月');
  cal().querySelector('[aria-label="2026年11月30日"]').click();
  assert.equal(cal(), null, 'closed by the day');
  assert.deepEqual([shownText(page, 'te-date'), shownText(page, 'te-time')], ['2026/11/30', '00:00']);
  typeKeys(page, [TAB, '0715']);
  page.$('te-save').click();
  await page.settle();
  assert.deepEqual(page.callsOf('add').map(([m]) => m.remind), ['2026-11-30 07:15']);

  // Esc closes the calendar and leaves the editor open; the next Esc closes the editor. Alt+↓
  // opens it from the keyboard, and Tab closes it on the way to the time.
  page.$('todo-add').click();
  page.$('te-date').focus();
  typeKeys(page, [key('ArrowDown', { altKey: true })]);
  assert.ok(cal());
  typeKeys(page, [key('Escape')]);
  assert.deepEqual([cal(), page.visible('todo-edit')], [null, true]);
  typeKeys(page, [key('F4'), '20261224', TAB]);
  assert.deepEqual([cal(), page.document.activeElement.getAttribute('aria-label')], [null, '时']);
  typeKeys(page, [key('Escape')]);
  assert.equal(page.visible('todo-edit'), false);
});
