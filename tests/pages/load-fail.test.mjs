// The failed-load notice of the main page's list views: a load that fails shows "加载失败：" and the
// reason above the list with "重试" and a close mark; the list keeps what it showed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openView } from './views.mjs';

// [view, its script, its module, the MemoAPI member of its list, the list's box, the notice's prefix,
//  one record as the service gives it, the text that record's row shows]
const VIEWS = [
  ['notes', 'renderer/note.js', 'ModNote', 'noteList', 'note-list', 'note', { id: 1, 标题: '笔记甲' }, '笔记甲'],
  ['square', 'renderer/square.js', 'ModSquare', 'notePublic', 'sq-list', 'sq', { id: 1, title: '广场甲' }, '广场甲'],
  ['laws', 'renderer/law.js', 'ModLaw', 'lawList', 'law-list', 'law', { id: 1, 标题: '法规甲' }, '法规甲'],
  ['favourites', 'renderer/fav.js', 'ModFav', 'favList', 'fav-list', 'fav', { id: 1, title: '收藏甲', cat: '' }, '收藏甲'],
  ['tickets', 'renderer/feedback.js', 'ModFeedback', 'feedbackList', 'fb-list', 'fb', { id: 1, 标题: '工单甲' }, '工单甲'],
];

for (const [name, script, mod, member, listId, prefix, record, shown] of VIEWS) {
  test(`${name}: a failed first load shows the notice with "重试"; a retry draws the list, a later failure keeps it`, async () => {
    let answer = () => {
      throw new Error('请求失败(502)');
    };
    const page = await openView([script], { answers: { [member]: () => answer(), caseTypeList: () => ({ list: [] }) } });
    const notice = () => (page.visible(prefix + '-fail') ? page.text(prefix + '-fail-msg') : null);
    await page.window[mod].load();
    await page.settle();
    assert.equal(notice(), '加载失败：请求失败(502)');
    assert.equal(page.$(prefix + '-retry').textContent, '重试');
    assert.equal(page.$(prefix + '-fail').nextElementSibling, page.$(listId), 'above the list');
    assert.equal(page.text(listId), '', 'no loading line left, no empty-list text');

    answer = () => ({ list: [record] });
    page.$(prefix + '-retry').click();
    await page.settle();
    assert.equal(notice(), null, 'an answer hides the notice');
    assert.ok(page.text(listId).includes(shown));

    answer = () => {
      throw new Error('网络错误：Operation timed out');
    };
    await page.window[mod].load();
    await page.settle();
    assert.equal(notice(), '加载失败：网络错误：Operation timed out');
    assert.ok(page.text(listId).includes(shown), 'the rows stay');
    page.$(prefix + '-fail-x').click();
    assert.equal(notice(), null, 'the close mark hides it');
    assert.ok(page.text(listId).includes(shown));
  });
}
