// Keyboard reach of the pages in jsdom: Enter and Space on a focused row, entry or mark do what its
// click does; Esc closes the top layer through its own close mark; a layer takes the focus when it
// opens and gives it back when it closes; Tab stays inside an open layer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openView } from './views.mjs';
import { ok, openMainPage } from './main-page.mjs';
import { todoPage } from './todo-page.mjs';
import { openWidget, memo } from './widget-page.mjs';

function key(page, name, init = {}) {
  const w = page.window;
  const target = w.document.activeElement || w.document.body;
  const e = new w.KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e.defaultPrevented;
}

// Shows the view of `id` as its tab does (the loaders start with the page's first tab shown).
function onTab(page, id) {
  const view = page.$(id).closest('.view');
  page.document.querySelectorAll('#content > .view').forEach((v) => v.classList.toggle('hidden', v !== view));
}

// Focuses `el`, as Tab would, after checking that Tab reaches it: a list's row is a list item, what
// else is pressed a button.
function reach(el) {
  assert.equal(el.getAttribute('tabindex'), '0', el.outerHTML.slice(0, 80));
  assert.equal(el.getAttribute('role'), el.classList.contains('item') ? 'listitem' : 'button', el.outerHTML.slice(0, 80));
  el.focus();
  assert.equal(el.ownerDocument.activeElement, el);
}

const NOTE = { id: 7, 标题: '笔记', 内容: '内容', 更新时间: '2024-05-06 07:08:09' };
const TICKET = { id: 1, 标题: '工单', 状态: '处理中', 类型: 'BUG', 更新时间: '2024-05-06 07:08:09', 消息数: 0 };
const LAW_ITEM = { ok: true, item: { 标题: '法规', 正文: '正文' } };

// A view module loaded over `answers`.
async function loaded(file, mod, answers, options = {}) {
  const page = await openView([file], { answers, ...options });
  await page.window[mod].load();
  await page.settle();
  return page;
}

async function todoLoaded() {
  const page = await todoPage([{ id: 1, title: 'a', content: '', status: 'todo', remind: '', attachments: [] }]);
  await page.load();
  return page;
}

const NOTES = { noteList: () => ({ list: [NOTE] }) };
const SQUARE = { notePublic: () => ({ list: [{ id: 4, title: 'n' }] }), noteDetail: () => ({ ok: true, item: { 标题: 'n', 内容: 'c' } }) };
const FAVS = { favList: () => ({ list: [{ id: 2, title: 'x', cat: 'c', createdAt: '' }] }), lawDetail: () => LAW_ITEM };
const LAWS = { lawList: () => ({ list: [{ id: 5, 标题: 'L' }] }), lawDetail: () => LAW_ITEM, favCheck: () => ({ faved: false }) };
const TICKETS = { feedbackList: () => ({ ok: true, list: [TICKET] }), feedbackDetail: () => ({ ok: true, messages: [] }) };

// Each: [name, open the view (gives the page), the element to press, what the press must have done].
const ROWS = [
  ['a note row opens its editor', () => loaded('renderer/note.js', 'ModNote', NOTES),
    (page) => page.$('note-list').querySelector('.item'), (page) => page.visible('note-edit')],
  ['a note row\'s "删除" asks first and opens nothing', () => loaded('renderer/note.js', 'ModNote', NOTES, { confirmAnswer: false }),
    (page) => page.$('note-list').querySelector('.del'), (page) => page.confirms.length === 1 && !page.visible('note-edit')],
  ['a square row opens its detail', () => loaded('renderer/square.js', 'ModSquare', SQUARE),
    (page) => page.$('sq-list').querySelector('.item'), (page) => page.visible('sq-detail')],
  ['a square row\'s "收藏" toggles', () => loaded('renderer/square.js', 'ModSquare', SQUARE),
    (page) => page.$('sq-list').querySelector('.sq-fav'), (page) => page.callsOf('noteFavToggle').length === 1 && !page.visible('sq-detail')],
  ['a favourite opens its law', () => loaded('renderer/fav.js', 'ModFav', FAVS),
    (page) => page.$('fav-list').querySelector('.item'), (page) => page.visible('fav-detail')],
  ['a law row opens its detail', () => loaded('renderer/law.js', 'ModLaw', LAWS),
    (page) => page.$('law-list').querySelector('.item'), (page) => page.visible('law-detail')],
  ['a ticket opens its conversation', () => loaded('renderer/feedback.js', 'ModFeedback', TICKETS),
    (page) => page.$('fb-list').querySelector('.item'), (page) => page.visible('fb-detail')],
  ['a to-do row opens its editor', todoLoaded,
    (page) => page.$('todo-list').querySelector('.item'), (page) => page.visible('todo-edit')],
  ['a to-do\'s check mark toggles it without opening the editor', todoLoaded,
    (page) => page.$('todo-list').querySelector('.check'), (page) => page.callsOf('update').length === 1 && !page.visible('todo-edit')],
];

test('Enter and Space on a focused row or mark do what its click does', async () => {
  for (const [name, open, element, done] of ROWS) {
    for (const k of ['Enter', ' ']) {
      const page = await open();
      const el = element(page);
      reach(el);
      assert.equal(key(page, k), true, `${name}: ${JSON.stringify(k)} is taken`);
      await page.settle();
      assert.ok(done(page), `${name} with ${JSON.stringify(k)}`);
    }
  }
});

test('keys that are not presses, or that end a composition, press nothing; native buttons are left alone', async () => {
  const page = await loaded('renderer/note.js', 'ModNote', NOTES);
  page.$('note-list').querySelector('.item').focus();
  for (const init of [{ key: 'a' }, { key: 'Enter', isComposing: true }, { key: 'Enter', keyCode: 229 }, { key: 'Enter', ctrlKey: true }, { key: 'Enter', repeat: true }]) {
    key(page, init.key, init);
    assert.equal(page.visible('note-edit'), false, JSON.stringify(init));
  }
  let clicks = 0;
  page.$('note-add').addEventListener('click', () => clicks++);
  page.$('note-add').focus();
  assert.equal(key(page, 'Enter'), false, 'the engine presses a button itself');
  assert.equal(clicks, 0);
});

test('the sidebar entries are reached with Tab and switch the tab with Enter or Space', async () => {
  const page = await openMainPage({ auth: { token: 't', user: { username: 'demo' } }, service: () => ok({ ok: true, list: [] }) });
  for (const [tab, k] of [['me', 'Enter'], ['note', ' '], ['todo', 'Enter']]) {
    const entry = page.document.querySelector(`.nav-item[data-tab="${tab}"]`);
    reach(entry);
    key(page, k);
    await page.settle();
    assert.deepEqual(page.activeTab(), [tab]);
    assert.deepEqual(page.shownViews(), ['view-' + tab]);
  }
});

test('the widget\'s rows and their marks are reached and pressed', async () => {
  const page = await openWidget({ memos: [memo(1, '买菜')] });
  const row = page.document.querySelector('#w-list .w-item');
  const opened = () => page.calls.filter((c) => c.cmd === 'main_show').length;
  const before = opened();
  reach(row.querySelector('.w-main'));
  key(page, 'Enter');
  await page.settle();
  assert.equal(opened(), before + 1, 'the row opens the main window');
  reach(page.document.querySelector('#w-list .w-check'));
  key(page, ' ');
  await page.settle();
  assert.equal(page.calls.filter((c) => c.cmd === 'http' && c.args.req.method === 'PUT').length, 1, 'the check mark toggles');
  for (const dot of page.document.querySelectorAll('.w-dot')) assert.equal(dot.getAttribute('tabindex'), '0');

  // The row's colour dot opens the palette with the focus on its first swatch; a swatch tags the row.
  reach(page.document.querySelector('#w-list .w-cdot'));
  key(page, 'Enter');
  const swatches = [...page.$('w-palette').children];
  assert.equal(page.document.activeElement, swatches[0], 'the choice goes on in the palette');
  for (const s of swatches) assert.equal(s.getAttribute('aria-label'), s.title);
  for (const s of swatches.slice(0, 3)) reach(s);
  key(page, 'Enter'); // on the third
  await page.settle();
  assert.equal(page.$('w-palette'), null, 'the swatch closed the palette');
  assert.deepEqual(page.commandsNamed('widget_set').at(-1), { patch: { colors: { 1: 2 } } });
  // The hint opens the main window.
  const shown = opened();
  reach(page.$('w-hint'));
  key(page, 'Enter');
  await page.settle();
  assert.equal(opened(), shown + 1, 'the hint opens the main window');
});

// A view loaded over `answers`, its first row focused and pressed with `k`.
async function openFromRow(file, mod, answers, listId, k = 'Enter') {
  const page = await loaded(file, mod, answers);
  page.$(listId).querySelector('.item').focus();
  key(page, k);
  await page.settle();
  return page;
}

// Each: [layer id, open it (gives the page), its close mark's id, the field that takes the focus].
const LAYERS = [
  ['note-edit', () => openFromRow('renderer/note.js', 'ModNote', NOTES, 'note-list'), 'ne-back', 'ne-title'],
  ['sq-detail', () => openFromRow('renderer/square.js', 'ModSquare', SQUARE, 'sq-list'), 'sq-x', null],
  ['fav-detail', () => openFromRow('renderer/fav.js', 'ModFav', FAVS, 'fav-list', ' '), 'fd-back', null],
  ['law-detail', () => openFromRow('renderer/law.js', 'ModLaw', LAWS, 'law-list'), 'ld-back', null],
  ['law-edit', async () => {
    const page = await loaded('renderer/law.js', 'ModLaw', LAWS);
    page.$('law-add').focus();
    page.$('law-add').click();
    return page;
  }, 'le-back', 'le-title'],
  ['fb-detail', () => openFromRow('renderer/feedback.js', 'ModFeedback', TICKETS, 'fb-list'), 'bd-back', null],
  ['todo-edit', async () => {
    const page = await todoLoaded();
    page.$('todo-list').querySelector('.item').focus();
    key(page, 'Enter');
    return page;
  }, 'te-back', 'te-title'],
  ['scan-modal', async () => {
    const page = await openMainPage({ service: () => ok({ ok: false, msg: '维护中' }) });
    page.$('scan-login-btn').focus();
    page.click('scan-login-btn');
    await page.settle();
    return page;
  }, 'scan-close', null],
];

test('Esc closes each layer through its own close mark, and the focus goes back to what opened it', async () => {
  for (const [id, open, closeId, field] of LAYERS) {
    const page = await open();
    if (page.$(id).closest('.view')) onTab(page, id);
    assert.ok(page.visible(id), `${id} opened`);
    const inside = page.document.activeElement;
    if (field) assert.equal(inside.id, field, `${id}: the focus in its first field`);
    else assert.ok(page.$(id).contains(inside) && inside !== page.$(id), `${id}: the focus inside`);
    const mark = page.$(closeId);
    assert.equal(mark.getAttribute('tabindex'), '0', `${id}: the close mark is reached with Tab`);
    let marked = 0;
    mark.addEventListener('click', () => marked++);
    assert.equal(key(page, 'Escape', { isComposing: true }), false);
    assert.ok(page.visible(id));
    assert.equal(key(page, 'Escape'), true, id);
    assert.equal(marked, 1, `${id}: through its close mark`);
    assert.equal(page.visible(id), false, id);
  }
});

test('a closed layer gives the focus back to the row that opened it; with nothing open Esc is left alone', async () => {
  const page = await loaded('renderer/note.js', 'ModNote', NOTES);
  onTab(page, 'note-list');
  const row = page.$('note-list').querySelector('.item');
  row.focus();
  key(page, 'Enter');
  assert.equal(page.document.activeElement, page.$('ne-title'));
  page.$('ne-cancel').click();
  assert.equal(page.document.activeElement, row, 'back on the row after "取消"');
  row.focus();
  key(page, ' ');
  key(page, 'Escape');
  assert.equal(page.document.activeElement, row, 'back on the row after Esc');
  assert.equal(key(page, 'Escape'), false);
});

test('Tab goes round inside an open layer', async () => {
  const page = await loaded('renderer/note.js', 'ModNote', NOTES);
  onTab(page, 'note-list');
  page.$('note-list').querySelector('.item').focus();
  key(page, 'Enter');
  const save = page.$('ne-save');
  save.focus();
  assert.equal(key(page, 'Tab'), true);
  assert.equal(page.document.activeElement, page.$('ne-back'), 'from the last control to the first');
  assert.equal(key(page, 'Tab', { shiftKey: true }), true);
  assert.equal(page.document.activeElement, save, 'and back');
  page.$('ne-title').focus();
  assert.equal(key(page, 'Tab'), false, 'inside, Tab is the engine\'s');
  page.$('note-add').focus();
  assert.equal(key(page, 'Tab'), true);
  assert.ok(page.$('note-edit').contains(page.document.activeElement), 'a focus behind the layer comes back into it');
});
