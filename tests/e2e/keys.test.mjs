// End to end: the main window driven by the keyboard through WebKitWebDriver's key actions, as a user
// who does not use the mouse would: Tab reaches a list's rows with a visible focus ring, Enter opens
// one, Esc closes its editor and the focus is back on the row; a sidebar entry is reached and
// switches the tab with Space. With TQ_E2E_SHOTS set, the views are photographed as they are seen:
// the notes list, a favourite, a law's detail, a to-do with its attachments and the Me page's update
// rows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { click, shot, shown, startBuiltStandIn, withSignedIn } from './session.mjs';

const T = { timeout: 240_000 };
const KEYS = { Tab: '\uE004', Enter: '\uE007', Escape: '\uE00C', Space: '\uE00D', Shift: '\uE008' };

let service;
before(async () => {
  service = await startBuiltStandIn();
});
after(() => service?.close());

// Presses the keys one after another, as a keyboard would (held modifiers given first).
async function press(app, ...names) {
  const actions = [];
  for (const n of names) actions.push({ type: 'keyDown', value: KEYS[n] }, { type: 'keyUp', value: KEYS[n] });
  await app.driver.s('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await app.driver.s('DELETE', '/actions');
}

// What has the focus: its id or class, whether it draws the focus ring, and the ring's look.
function focused(app) {
  return app.driver.execute(() => {
    const el = document.activeElement;
    const s = getComputedStyle(el);
    return {
      id: el.id,
      cls: el.className,
      dataId: el.getAttribute('data-id'),
      tab: el.getAttribute('data-tab'),
      ring: el.matches(':focus-visible'),
      outline: [s.outlineStyle, s.outlineWidth, s.outlineColor],
    };
  });
}

test('Tab reaches the rows with a focus ring, Enter opens one, Esc closes it back onto the row; Space switches a tab', T,
  () => withSignedIn(service, async (app) => {
    await click(app, '.nav-item[data-tab="note"]');
    await waitFor(() => app.driver.execute(() => document.querySelectorAll('#note-list .item').length === 3), { what: 'the notes' });
    await shot(app, 'notes-list');

    // From the bar's "+ 新建", Tab goes on to the first row, then to its "删除", then to the next row.
    await app.driver.execute(() => document.getElementById('note-add').focus());
    await press(app, 'Tab');
    const row = await focused(app);
    assert.equal(row.cls, 'item');
    assert.equal(row.ring, true, 'the keyboard focus draws the ring');
    assert.deepEqual(row.outline, ['solid', '2px', 'rgb(59, 130, 246)']);
    await shot(app, 'focus-ring-notes');
    await press(app, 'Tab');
    assert.equal((await focused(app)).cls, 'del');
    await press(app, 'Tab');
    const second = await focused(app);
    assert.equal(second.cls, 'item');
    assert.notEqual(second.dataId, row.dataId);

    await press(app, 'Enter');
    await waitFor(() => shown(app, 'note-edit'), { what: 'the editor' });
    assert.equal((await focused(app)).id, 'ne-title', 'the editor opens with the focus in its first field');
    await press(app, 'Escape');
    await waitFor(async () => !(await shown(app, 'note-edit')), { what: 'the editor closed by Esc' });
    const back = await focused(app);
    assert.deepEqual([back.cls, back.dataId], ['item', second.dataId], 'the focus is back on the row');
    assert.equal(service.control.requests({ path: '/api/note/*' }).filter((r) => r.method === 'PUT').length, 0, 'nothing saved');

    // A sidebar entry: reached by the focus, switched with Space.
    await app.driver.execute(() => document.querySelector('.nav-item[data-tab="square"]').focus());
    await press(app, 'Space');
    await waitFor(() => shown(app, 'view-square'), { what: 'the square by Space' });
    await press(app, 'Tab');
    assert.equal((await focused(app)).tab, 'feedback', 'Tab goes on along the sidebar');
  }));

test('the views as they are seen: a favourite, a law\'s detail, a to-do\'s attachments, the update rows', T,
  () => withSignedIn(service, async (app) => {
    await click(app, '.nav-item[data-tab="fav"]');
    await waitFor(() => app.driver.execute(() => document.querySelectorAll('#fav-list .item').length === 2), { what: 'the favourites' });
    await click(app, '#fav-list .item[data-id="1"]');
    await waitFor(() => shown(app, 'fav-detail'), { what: 'the favourite\'s law' });
    await shot(app, 'favourite-detail');
    await press(app, 'Escape');
    await waitFor(async () => !(await shown(app, 'fav-detail')), { what: 'closed by Esc' });
    await shot(app, 'favourites-list');

    service.control.clearRequests();
    await click(app, '.nav-item[data-tab="law"]');
    await waitFor(() => app.driver.execute(() => document.querySelectorAll('#law-list .item').length > 0), { what: 'the laws' });
    await click(app, '#law-list .item');
    await waitFor(() => app.driver.execute(() => document.getElementById('ld-fav').textContent !== '' &&
      !document.getElementById('law-detail').classList.contains('hidden') && !!document.querySelector('#ld-body .detail-h')),
    { what: 'the law detail' });
    const details = () => service.control.requests({ path: '/api/*' }).map((r) => r.url)
      .filter((u) => !u.startsWith('/api/law/list') && !u.startsWith('/api/case-type'));
    await waitFor(() => details().some((u) => u.endsWith('/cases')), { what: 'the citing cases' });
    const order = details();
    assert.match(order.join(' '), /^\/api\/law\/\d+ \/api\/fav\/check\?law_id=\d+ \/api\/law\/\d+\/cases$/, 'one after another');
    await shot(app, 'law-detail');
    await press(app, 'Escape');

    await click(app, '.nav-item[data-tab="todo"]');
    await click(app, '#todo-list .item[data-id="2"] .todo-main');
    await waitFor(() => app.driver.execute(() => document.querySelectorAll('#te-attach .att-row').length === 3), { what: 'the attachments' });
    const file = await app.driver.execute(() => [...document.querySelectorAll('#te-attach .att-row')]
      .map((r) => r.textContent).find((t) => t.includes('会议纪要')));
    assert.equal(file, '📎 会议纪要.txt会议纪要.txt✕');
    await shot(app, 'todo-attachments');
    await press(app, 'Escape');

    await click(app, '.nav-item[data-tab="me"]');
    await click(app, '#me-check-update');
    await waitFor(() => app.driver.execute(() => /^(已是最新版本|发现新版本)/.test(document.getElementById('me-update-status').textContent)),
      { what: 'the check' });
    const dividers = await app.driver.execute(() => [...document.querySelectorAll('#me-box .upd-row')]
      .map((r) => getComputedStyle(r).borderBottomStyle));
    assert.deepEqual(dividers, ['solid', 'solid', 'none']);
    await app.driver.execute(() => document.getElementById('me-update-notes').scrollIntoView());
    await shot(app, 'me-update-rows');
  }));
