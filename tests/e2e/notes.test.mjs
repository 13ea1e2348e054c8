// End to end: the notes, the note square and the favourites in the real app against the stand-in
// service, which listens at the service address the executable was built with. A note written and
// made public shows on the square, is made a favourite there and shows under the square's favourites.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { click, shot, shown, startBuiltStandIn, type, withSignedIn } from './session.mjs';
import { DEMO_USER } from '../service/seed.mjs';

const T = { timeout: 240_000 };

let service;
before(async () => {
  service = await startBuiltStandIn();
});
after(() => service?.close());

// The cards of a list: title, foot and the id the card carries.
function cards(app, listId) {
  return app.driver.execute((id) => [...document.querySelectorAll(`#${id} .item`)].map((c) => ({
    id: c.getAttribute('data-id'),
    t: c.querySelector('.t')?.textContent ?? null,
    foot: c.querySelector('.foot')?.textContent ?? null,
  })), listId);
}

test('a note written and made public shows on the square, becomes a favourite there and shows under its favourites', T, () => withSignedIn(service, async (app) => {
  const title = '端到端笔记 <b>&amp;';
  await click(app, '.nav-item[data-tab="note"]');
  await waitFor(async () => (await cards(app, 'note-list')).length === 3, { what: 'the demo user\'s three notes' });

  await click(app, '#note-add');
  await type(app, '#ne-title', title);
  await type(app, '#ne-content', '公开到广场的内容\uE007第二行'); // the Enter key
  await type(app, '#ne-law', '2');
  await click(app, '#ne-public');
  await click(app, '#ne-save');
  const mine = await waitFor(async () => (await cards(app, 'note-list')).find((c) => c.t === title), { what: 'the new note' });
  assert.equal(await shown(app, 'note-edit'), false);
  assert.match(mine.foot, /关联法规 #2/);
  const [add] = service.control.requests({ path: '/api/note' }).filter((r) => r.method === 'POST');
  assert.deepEqual(add.json, { title, content: '公开到广场的内容\n第二行', visibility: 'all', share: '', law_id: 2 });

  await click(app, '.nav-item[data-tab="square"]');
  const onSquare = await waitFor(async () => (await cards(app, 'sq-list')).find((c) => c.id === mine.id),
    { what: 'the note on the square' });
  assert.equal(onSquare.t, title);
  assert.match(onSquare.foot, new RegExp(`^@${DEMO_USER}\\d{4}-\\d{2}-\\d{2}收藏$`));

  // "收藏" on the square toggles at once: the note becomes a favourite.
  service.control.clearRequests();
  await click(app, `#sq-list .sq-fav[data-id="${mine.id}"]`);
  await waitFor(() => service.control.requests({ path: '/api/note/fav/toggle' }).length === 1, { what: 'the toggle' });
  assert.deepEqual(service.control.requests({ path: '/api/note/fav/*' }).map((r) => [r.method, r.url]), [
    ['POST', '/api/note/fav/toggle'],
  ]);

  // The square's cards stay until the favourites have come, which carry "取消收藏".
  await click(app, '[data-sqtab="mine"]');
  await waitFor(async () => (await cards(app, 'sq-list')).find((c) => c.id === mine.id && /取消收藏$/.test(c.foot)),
    { what: 'the note under the favourites' });

  // Its detail knows it is a favourite.
  await click(app, `#sq-list .item[data-id="${mine.id}"]`);
  await waitFor(() => shown(app, 'sq-detail'), { what: 'the detail' });
  const detail = await app.driver.execute(() => ({
    h: document.querySelector('#sq-detail .detail-h').textContent,
    body: document.querySelector('#sq-detail .detail-body').textContent,
    fav: document.getElementById('sq-fav2').textContent,
  }));
  assert.deepEqual(detail, { h: title, body: '公开到广场的内容\n第二行', fav: '取消收藏' });
  await click(app, '#sq-close');

  // A second "收藏" on the square toggles all the same: the favourite is removed.
  await click(app, '[data-sqtab="square"]');
  await waitFor(async () => (await cards(app, 'sq-list')).some((c) => c.id === mine.id && /收藏$/.test(c.foot) && !/取消/.test(c.foot)),
    { what: 'the square again' });
  service.control.clearRequests();
  await click(app, `#sq-list .sq-fav[data-id="${mine.id}"]`);
  await waitFor(() => service.control.requests({ path: '/api/note/public' }).length === 1, { what: 'the reload' });
  assert.deepEqual(service.control.requests({ path: '/api/note/fav/*' }).map((r) => [r.method, r.url]), [
    ['POST', '/api/note/fav/toggle'],
  ]);
  await click(app, '[data-sqtab="mine"]');
  await waitFor(async () => {
    const list = await cards(app, 'sq-list');
    return !list.some((c) => c.id === mine.id) && service.control.requests({ path: '/api/note/fav/list' }).length === 1;
  }, { what: 'the favourite removed' });
}));

test('the favourites tab lists the favourite laws and opens one read-only', T, () => withSignedIn(service, async (app) => {
  await click(app, '.nav-item[data-tab="fav"]');
  const list = await waitFor(async () => {
    const c = await cards(app, 'fav-list');
    return c.length === 2 && c;
  }, { what: 'the two favourite laws' });
  assert.deepEqual(list.map((c) => c.t), ['民法典 第五百七十七条（违约责任）', '（原法规已删除）']);
  assert.match(list[1].foot, /原法规已删除取消收藏$/);

  await click(app, '#fav-list .item[data-id="1"]');
  await waitFor(() => shown(app, 'fav-detail'), { what: 'the law detail' });
  const meta = await app.driver.execute(() => document.querySelector('#fd-body .detail-meta').textContent);
  assert.match(meta, /^类别：民事来源：全国人民代表大会添加者：管理员更新：\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
  await click(app, '#fd-back');
  assert.equal(await shown(app, 'fav-detail'), false);
}));

test('a logout leaves nothing of the previous user in the three views; the next user sees their own notes', T, () => withSignedIn(service, async (app) => {
  await click(app, '.nav-item[data-tab="square"]');
  await waitFor(async () => (await cards(app, 'sq-list')).length > 0, { what: 'the square' });
  await type(app, '#sq-author', 'alice');
  await click(app, '.nav-item[data-tab="fav"]');
  await waitFor(async () => (await cards(app, 'fav-list')).length > 0, { what: 'the favourites' });
  await click(app, '.nav-item[data-tab="note"]');
  await waitFor(async () => (await cards(app, 'note-list')).length > 0, { what: 'the notes' });
  await click(app, '#note-list .item');
  await type(app, '#ne-content', ' 未保存的草稿');

  // The Me page's logout (the editor overlay covers the sidebar, so the button is clicked in the page).
  await app.driver.execute(() => document.querySelector('.nav-item[data-tab="me"]').click());
  await click(app, '#me-logout');
  await waitFor(() => shown(app, 'view-login'), { what: 'the login view' });
  const left = await app.driver.execute(() => ['note-list', 'note-edit', 'sq-list', 'sq-detail', 'fav-list', 'fav-detail']
    .map((id) => [id, document.getElementById(id).textContent, document.getElementById(id).classList.contains('hidden')]));
  assert.deepEqual(left, [
    ['note-list', '', false], ['note-edit', '', true], ['sq-list', '', false], ['sq-detail', '', true],
    ['fav-list', '', false], ['fav-detail', '', true],
  ]);
  assert.equal(await app.driver.execute(() => document.getElementById('sq-author').value), '');

  await app.driver.execute(() => {
    document.getElementById('login-user').value = 'alice';
    document.getElementById('login-code').value = '654321';
    document.getElementById('login-btn').click();
  });
  await waitFor(() => shown(app, 'app'), { what: 'the frame for alice' });
  await click(app, '.nav-item[data-tab="note"]');
  const notes = await waitFor(async () => {
    const c = await cards(app, 'note-list');
    return c.length && c;
  }, { what: 'alice\'s notes' });
  assert.deepEqual(notes.map((c) => c.t), ['劳动争议举证责任', '民间借贷利率上限']);
}));

// Another user's public note of a million characters without a blank (a pasted base64 image) opens on
// the square in about the time the same length in words takes: from the click on its card to the
// first frame painted with its text, taken in the page, alternately, the median of five openings each.
// Without break opportunities of its own the unbroken note took 10 to 15 × the words here; with them
// 1.0 to 1.5 ×, and the bound leaves room for a machine that is busy with other work.
test('a million characters without a blank open about as fast as a million in words', { timeout: 900_000 }, () =>
  withSignedIn(service, async (app) => {
    const LENGTH = 1_000_000;
    const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    const chars = Array.from({ length: LENGTH }, (_, i) => alphabet[(i * 7919) % 64]);
    const contents = {
      unbroken: chars.join(''),
      words: chars.map((c, i) => (i % 9 === 8 ? ' ' : c)).join(''),
    };
    const token = service.control.token('alice');
    const ids = {};
    for (const [kind, content] of Object.entries(contents)) {
      const res = await fetch(`${service.url}/api/note`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify({ title: `长笔记 ${kind}`, content, visibility: 'all' }),
      });
      const answer = await res.json();
      assert.equal(answer.ok, true, answer.msg);
      ids[kind] = String(answer.id);
    }
    await click(app, '.nav-item[data-tab="square"]');
    await waitFor(async () => {
      const on = (await cards(app, 'sq-list')).map((c) => c.id);
      return on.includes(ids.unbroken) && on.includes(ids.words);
    }, { what: 'both long notes on the square' });

    // Clicks the card and notes, in the page, when the frame with the note's text has been painted.
    const open = async (id) => {
      await app.driver.execute((cardId) => {
        const detail = document.getElementById('sq-detail');
        const t0 = performance.now();
        window.__opened = null;
        const seen = new MutationObserver(() => {
          if (!detail.querySelector('.detail-body') || detail.classList.contains('hidden')) return;
          seen.disconnect();
          requestAnimationFrame(() => setTimeout(() => { window.__opened = performance.now() - t0; }, 0));
        });
        seen.observe(detail, { childList: true, subtree: true, attributes: true });
        document.querySelector(`#sq-list .item[data-id="${cardId}"]`).click();
      }, id);
      const ms = await waitFor(() => app.driver.execute(() => window.__opened), { timeout: 300_000, interval: 250,
        what: 'the note painted' });
      const body = await app.driver.execute(() => document.querySelector('#sq-detail .detail-body').textContent);
      assert.equal(body, contents[id === ids.unbroken ? 'unbroken' : 'words']);
      return ms;
    };
    const close = async () => {
      await app.driver.execute(() => document.getElementById('sq-close').click());
      await waitFor(async () => !(await shown(app, 'sq-detail')), { what: 'the detail closed' });
    };

    const times = { unbroken: [], words: [] };
    for (let round = 0; round < 5; ++round) {
      const order = round % 2 ? ['unbroken', 'words'] : ['words', 'unbroken'];
      for (const kind of order) {
        times[kind].push(await open(ids[kind]));
        if (round === 4 && kind === 'unbroken') await shot(app, 'square-note-unbroken');
        await close();
      }
    }
    const median = (xs) => [...xs].sort((a, b) => a - b)[2];
    const ratio = median(times.unbroken) / median(times.words);
    const figures = Object.entries(times).map(([k, v]) => `${k} ${v.map((x) => x.toFixed(0)).join('/')} ms`).join(', ');
    assert.ok(ratio <= 1.75, `opening the unbroken note took ${ratio.toFixed(2)} × the words (${figures})`);
    console.log(`long note: unbroken / words ${ratio.toFixed(2)} × (${figures})`);
  }));
