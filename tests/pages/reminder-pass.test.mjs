// The reminder pass both pages share, run in each page: the main page's to-do view and the widget,
// over the same cases. A claim is held back so that the test can end or change the session while it
// runs, as a logout in the main window does while the host answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { todoPage, due, deferred } from './todo-page.mjs';
import { openWidget, memo } from './widget-page.mjs';

// Each page as the cases see it: open(records, claim) with claim(ids) giving the ledger's answer
// (a promise to hold it back); logout(); switchUser(); rung() = what rang: sounds, notification
// bodies, and the prompt (the modal's rows, or the toast).
const PAGES = {
  main: async (records, claim) => {
    const page = await todoPage(records, { claim });
    await page.load();
    return {
      logout: async () => {
        page.token = '';
        page.window.ModTodo.reset();
        await page.settle();
      },
      switchUser: async () => {
        page.window.ModTodo.reset();
        page.token = 'other';
        await page.settle();
      },
      rung: () => ({
        sounds: page.sounds,
        notes: page.notifications.map(([, body]) => body),
        prompt: page.modal() ? page.modalRows().map((r) => r.title) : null,
      }),
    };
  },
  widget: async (records, claim) => {
    let sounds = 0;
    const page = await openWidget({
      memos: records,
      sound: { playRemind: () => { sounds++; return Promise.resolve('builtin'); } },
      commands: { remind_claim: (args) => claim(args.ids) },
    });
    return {
      logout: () => page.setLogin(''),
      switchUser: () => page.setLogin('other'),
      rung: () => ({
        sounds,
        notes: page.commandsNamed('show_notification').map((a) => a.req.body),
        prompt: page.toast(),
      }),
    };
  },
};

const record = (page, id, title, fields = {}) =>
  page === 'main' ? due(id, { title, ...fields }) : memo(id, title, { remindDue: true, remind: '2024-05-06 08:30', ...fields });

const PROMPT = {
  main: (titles) => titles,
  widget: (titles) => `⏰ ${titles.length} 条待办已到点：${titles.join('、')}（点左侧圆圈可标记完成、不再提醒）`,
};

test('a claim answered after a logout or a change of user rings nothing in either page; in the same session it rings once', async () => {
  // [the case, what happens while the claim runs, whether it rings]
  const cases = [
    ['same session', async () => {}, true],
    ['logout', (p) => p.logout(), false],
    ['another user', (p) => p.switchUser(), false],
  ];
  for (const [name, open] of Object.entries(PAGES)) {
    for (const [what, meanwhile, rings] of cases) {
      const held = deferred();
      const claims = [];
      // The first claim is held back; the ledger has those keys by the time a later one arrives.
      const p = await open([record(name, 1, '甲'), record(name, 2, '乙', { remindDue: false })], (ids) => {
        claims.push(ids);
        return claims.length === 1 ? held.promise.then(() => ({ fresh: ids })) : { fresh: [] };
      });
      assert.deepEqual(claims, [['1@2024-05-06 08:30']], `${name}, ${what}: the claim`);
      await meanwhile(p);
      held.resolve();
      await new Promise((r) => setImmediate(r));
      const got = p.rung();
      const want = rings ? { sounds: 1, notes: ['甲'], prompt: PROMPT[name](['甲']) } : { sounds: 0, notes: [], prompt: null };
      assert.deepEqual(got, want, `${name}, ${what}`);
    }
  }
});

test('the shared pass in both pages: only due, undone records; one sound, one notification per key, in list order', async () => {
  for (const [name, open] of Object.entries(PAGES)) {
    const claims = [];
    const records = [
      record(name, 1, '甲', { remind: '2024-05-06 08:00' }),
      record(name, 2, '乙', { status: 'done' }),
      record(name, 3, '', { content: '丙内容', remind: '' }),
      record(name, 4, '', { remind: '' }),
      record(name, 1, '甲', { remind: '2024-05-06 08:00' }), // listed twice: one key, one ring
      record(name, 5, '戊', { remindDue: false }),
    ];
    const p = await open(records, (ids) => {
      claims.push(ids);
      return { fresh: ids.map(String) };
    });
    assert.deepEqual(claims, [['1@2024-05-06 08:00', '3@', '4@', '1@2024-05-06 08:00']], name);
    assert.deepEqual(p.rung(), { sounds: 1, notes: ['甲', '丙内容', '未命名'], prompt: PROMPT[name](['甲', '丙内容', '未命名']) }, name);
  }
});
