// The notes view in jsdom over a fake MemoAPI: the request bodies, the list and the editor, the
// failure rules, and the guards against late answers and a change of user.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openView, deferred } from './views.mjs';

const NOTE = { id: 7, 标题: '合同法要点', 内容: '违约责任', 更新时间: '2024-05-06T07:08:09', 关联法规id: 3, 关联条号: 577, 可见性: 'all' };

async function notesPage(list = [NOTE], answers = {}) {
  const page = await openView(['renderer/note.js'], { answers: { noteList: () => ({ ok: true, list }), ...answers } });
  await page.window.ModNote.load();
  await page.settle();
  return page;
}

function editorFields(page) {
  return {
    title: page.$('ne-title').value,
    content: page.$('ne-content').value,
    law: page.$('ne-law').value,
    article: page.$('ne-article').value,
    public: page.$('ne-public').checked,
  };
}

test('save sends the body built from the fields: whole numbers, the public box, trimmed texts', async () => {
  // [law field, article field, public box, law_id sent, article_no sent, visibility sent]
  const cases = [
    ['', '', false, undefined, undefined, 'private'],
    ['0', '0', true, undefined, undefined, 'all'],
    ['12.7', '12.7', false, 12, 12, 'private'],
    ['abc', 'abc', true, undefined, undefined, 'all'],
    ['-3', '-3', false, -3, -3, 'private'],
  ];
  const page = await notesPage([]);
  for (const [law, article, pub, lawId, articleNo, visibility] of cases) {
    page.$('note-add').click();
    page.$('ne-title').value = '  标题 ';
    page.$('ne-content').value = '\n 内容\t';
    page.$('ne-law').value = law;
    page.$('ne-article').value = article;
    page.$('ne-public').checked = pub;
    page.$('ne-save').click();
    await page.settle();
    const body = page.callsOf('noteAdd').at(-1)[0];
    const want = { title: '标题', content: '内容', visibility, share: '' };
    if (lawId !== undefined) want.law_id = lawId;
    if (articleNo !== undefined) want.article_no = articleNo;
    assert.deepEqual(body, want, `law ${JSON.stringify(law)}, article ${JSON.stringify(article)}`);
    assert.ok(!('law_id' in body) || Number.isInteger(body.law_id));
    assert.equal(page.visible('note-edit'), false, 'a successful save closes the editor');
  }
  assert.equal(page.callsOf('noteAdd').length, cases.length);
  assert.equal(page.callsOf('noteList').length, 1 + cases.length, 'each save loads the list again');
});

test('an existing note opens with its values and is saved as an update; emptying the law field unlinks it', async () => {
  const page = await notesPage([{ ...NOTE, 标题: 'a "quoted" <title>' }, { id: '8', 标题: 'B', 内容: '', 关联法规id: 0 }]);
  page.$('note-list').querySelector('.item[data-id="7"]').click();
  assert.equal(page.text('note-edit').includes('编辑笔记'), true);
  assert.deepEqual(editorFields(page), { title: 'a "quoted" <title>', content: '违约责任', law: '3', article: '577', public: true });
  assert.ok(page.$('ne-del'), 'an existing note has a delete button');
  page.$('ne-law').value = '';
  page.$('ne-save').click();
  await page.settle();
  assert.deepEqual(page.callsOf('noteUpdate'), [[7, { title: 'a "quoted" <title>', content: '违约责任', visibility: 'all', share: '', article_no: 577 }]]);

  // A service id given as text matches too; a law link of 0 gives empty fields.
  page.$('note-list').querySelector('.item[data-id="8"]').click();
  assert.deepEqual(editorFields(page), { title: 'B', content: '', law: '', article: '', public: false });

  // A new note: its own title, no delete button, empty fields.
  page.$('note-add').click();
  assert.equal(page.window.document.activeElement, page.$('ne-title'), 'the focus in the first field');
  assert.match(page.text('note-edit'), /新建笔记/);
  assert.equal(page.$('ne-del'), null);
  assert.deepEqual(editorFields(page), { title: '', content: '', law: '', article: '', public: false });
});

test('blank title and content alert and send nothing; a failed save keeps the editor and its text', async () => {
  const page = await notesPage([], { noteAdd: () => { throw new Error('保存失败：<服务>'); } });
  page.$('note-add').click();
  page.$('ne-title').value = '   ';
  page.$('ne-content').value = '\n';
  page.$('ne-save').click();
  await page.settle();
  assert.deepEqual(page.alerts, ['标题和内容不能都为空']);
  assert.equal(page.callsOf('noteAdd').length, 0);

  page.$('ne-content').value = '草稿';
  page.$('ne-save').click();
  await page.settle();
  assert.deepEqual(page.alerts.at(-1), '保存失败：<服务>');
  assert.equal(page.visible('note-edit'), true);
  assert.equal(page.$('ne-content').value, '草稿');
  assert.equal(page.$('ne-save').disabled, false);
  assert.equal(page.callsOf('noteList').length, 1, 'a failed save does not reload');
});

test('the save button is disabled while its request runs, so a double click sends one request', async () => {
  const pending = deferred();
  const page = await notesPage([], { noteAdd: () => pending.promise });
  page.$('note-add').click();
  page.$('ne-title').value = 'x';
  page.$('ne-save').click();
  page.$('ne-save').click();
  await page.settle();
  assert.equal(page.$('ne-save').disabled, true);
  assert.equal(page.callsOf('noteAdd').length, 1);
  pending.resolve({ ok: true });
  await page.settle();
  assert.equal(page.visible('note-edit'), false);
});

test('cards show title, an 80-character preview as text, the time and the law link', async () => {
  const long = 'x'.repeat(77) + '&<b>' + 'y'.repeat(100);
  const emoji = 'a'.repeat(79) + '😀😀' + 'b';
  const page = await notesPage([
    { id: 1, 标题: '<b>粗</b> & "引"', 内容: '<b>bold</b> &amp; "q"', 更新时间: '2024-05-06T07:08:09', 关联法规id: 5 },
    { id: 2, 标题: '', 内容: long, 更新时间: '', 关联法规id: 0 },
    { id: 3, 内容: emoji },
    { id: 4, 标题: '空', 内容: '' },
  ]);
  assert.deepEqual(page.cards('note-list'), [
    { '.t': '<b>粗</b> & "引"', '.c': '<b>bold</b> &amp; "q"', '.foot': '2024-05-06 07:08关联法规 #5删除' },
    { '.t': null, '.c': 'x'.repeat(77) + '&<b', '.foot': '删除' },
    { '.t': null, '.c': 'a'.repeat(79) + '😀', '.foot': '删除' },
    { '.t': '空', '.c': '（无内容）', '.foot': '删除' },
  ]);
  const cards = page.document.querySelectorAll('#note-list .item');
  assert.equal(cards[0].querySelector('b'), null, 'service text is never markup');
  assert.ok(cards[1].querySelector('.c').innerHTML.endsWith('x&amp;&lt;b'), 'the cut comes before escaping');
  assert.equal(cards[1].querySelectorAll('.meta').length, 1, 'a law link of 0 shows no chip');
});

test('an empty, missing or unreadable list shows the empty text', async () => {
  for (const answer of [{ ok: true, list: [] }, { ok: true }, {}]) {
    const page = await openView(['renderer/note.js'], { answers: { noteList: () => answer } });
    await page.window.ModNote.load();
    assert.equal(page.text('note-list'), '还没有笔记，点右上角新建');
  }
});

test('deleting asks first; a card delete does not open the editor; a failure alerts without a reload', async () => {
  let fail = false;
  const page = await notesPage([NOTE], { noteDel: () => { if (fail) throw new Error('删除失败'); return { ok: true }; } });
  const del = () => page.$('note-list').querySelector('.del').click();

  page.confirmAnswer = false;
  del();
  await page.settle();
  assert.deepEqual(page.confirms, ['确定删除这条笔记吗？']);
  assert.equal(page.callsOf('noteDel').length, 0);
  assert.equal(page.visible('note-edit'), false, 'the delete link does not open the editor');

  page.confirmAnswer = true;
  fail = true;
  del();
  await page.settle();
  assert.deepEqual(page.alerts, ['删除失败']);
  assert.equal(page.callsOf('noteList').length, 1);

  fail = false;
  del();
  await page.settle();
  assert.deepEqual(page.callsOf('noteDel').at(-1), [7]);
  assert.equal(page.callsOf('noteList').length, 2);

  // From the editor: closes on success.
  page.$('note-list').querySelector('.item').click();
  page.$('ne-del').click();
  await page.settle();
  assert.equal(page.visible('note-edit'), false);
  assert.equal(page.callsOf('noteList').length, 3);
});

test('an expired login clears it and tells the page; another load error keeps the list quietly', async () => {
  let answer = () => ({ list: [NOTE] });
  const page = await openView(['renderer/note.js'], { answers: { noteList: () => answer() } });
  await page.window.ModNote.load();
  answer = () => { throw new Error('网络错误：Could not connect'); };
  await page.window.ModNote.load();
  assert.equal(page.cards('note-list').length, 1);
  assert.deepEqual([page.alerts, page.callsOf('clear').length, page.expiries()], [[], 0, 0]);

  answer = () => { throw new Error('登录已过期，请重新登录'); };
  await page.window.ModNote.load();
  assert.equal(page.callsOf('clear').length, 1);
  assert.deepEqual([page.expiries(), page.reloads()], [1, 0]);
});

test('overlapping loads draw only the answer of the latest', async () => {
  const first = deferred();
  const second = deferred();
  const answers = [first, second];
  const page = await openView(['renderer/note.js'], { answers: { noteList: () => answers.shift().promise } });
  page.window.ModNote.load();
  page.window.ModNote.load();
  second.resolve({ list: [{ id: 2, 标题: '新' }] });
  await page.settle();
  first.resolve({ list: [{ id: 1, 标题: '旧' }] });
  await page.settle();
  assert.deepEqual(page.cards('note-list', ['.t']), [{ '.t': '新' }]);
});

test('a change of user drops the list, the open editor with its draft, and late answers', async () => {
  const lateList = deferred();
  const lateSave = deferred();
  let listAnswer = () => ({ list: [NOTE] });
  const page = await openView(['renderer/note.js'], {
    answers: { noteList: () => listAnswer(), noteUpdate: () => lateSave.promise },
  });
  await page.window.ModNote.load();
  page.$('note-list').querySelector('.item').click();
  page.$('ne-content').value = '上一位用户的草稿';
  page.$('ne-save').click();
  listAnswer = () => lateList.promise;
  page.window.ModNote.load();

  page.window.ModNote.reset();
  assert.equal(page.$('note-list').children.length, 0);
  assert.equal(page.visible('note-edit'), false);
  assert.equal(page.$('ne-content'), null, 'the draft is gone');

  lateList.resolve({ list: [NOTE] });
  lateSave.reject(new Error('保存失败'));
  await page.settle();
  assert.equal(page.$('note-list').children.length, 0, 'the previous user\'s answer is not drawn');
  assert.deepEqual(page.alerts, []);
  assert.equal(page.callsOf('noteList').length, 2, 'nothing is reloaded for the previous user');
});
