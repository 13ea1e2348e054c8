// The feedback view in jsdom over a fake MemoAPI (the real one where image addresses matter): the
// ticket list with its states and types, the conversation with its images and replies, the new
// ticket form, and the guards against late answers, double clicks and a change of user.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openView, deferred } from './views.mjs';

const T1 = { id: 1, 标题: '扫码登录无反应', 状态: '处理中', 类型: 'BUG', 更新时间: '2024-05-06T07:08:09', 创建时间: '2024-05-01 10:00:00', 消息数: 2 };
const MSGS = {
  ok: true,
  messages: [
    { side: 'user', 发送方: 'user', 发送人: '演示用户', 时间: '2024-05-06T07:08:09', 内容: '截图见附件 <b>x</b>',
      attachments: [{ id: 11, type: 'image' }, { id: 12, type: 'file' }, { id: 13, type: 'image' }] },
    { 发送方: 'user', 发送人: '演示用户', 时间: '2024-05-06 08:00:00', 内容: '补充\n第二行' },
    { side: 'admin', 发送人: '客服', 时间: '', 内容: '已修复' },
  ],
};

async function fbPage(answers = {}) {
  const page = await openView(['renderer/feedback.js'], {
    answers: { feedbackList: () => ({ ok: true, list: [T1] }), feedbackDetail: () => MSGS, ...answers },
  });
  await page.window.ModFeedback.load();
  await page.settle();
  return page;
}

const q = (page, sel) => page.document.querySelector(sel);
const qa = (page, sel) => [...page.document.querySelectorAll(sel)];
const card = (page, i) => qa(page, '#fb-list .item')[i];
const bubbles = (page) => qa(page, '#bd-msgs .msg').map((m) => [m.className, m.querySelector('.who').textContent, m.querySelector('.msg-text').textContent]);

test('cards: the state label and its colour class, the type, the time with its fallback, the message count', async () => {
  const rows = [
    [{ 状态: '待处理', 类型: 'BUG' }, 's-pending', '待处理', '问题反馈'],
    [{ 状态: '处理中', 类型: '需求' }, 's-doing', '处理中', '功能建议'],
    [{ 状态: '已解决', 类型: '' }, 's-done', '已解决', '功能建议'],
    [{ 状态: '已关闭', 类型: 'bug' }, 's-closed', '已关闭', '功能建议'],
    [{ 状态: '已挂起' }, 's-closed', '已挂起', '功能建议'],
    // Names the table inherits are no states of it.
    [{ 状态: 'constructor' }, 's-closed', 'constructor', '功能建议'],
    [{ 状态: '__proto__' }, 's-closed', '__proto__', '功能建议'],
    [{ 状态: 'toString' }, 's-closed', 'toString', '功能建议'],
  ];
  const list = rows.map(([t], i) => ({ id: i, 标题: '<i>t' + i, 更新时间: i ? '' : '2024-05-06T07:08:09', 创建时间: '2024-05-01T10:00:00',
    消息数: i === 1 ? 3 : undefined, ...t }));
  const page = await fbPage({ feedbackList: () => ({ list }) });
  rows.forEach(([, cls, label, type], i) => {
    const st = card(page, i).querySelector('.st');
    assert.deepEqual([...st.classList], ['st', cls], label);
    assert.equal(st.textContent, label);
    assert.deepEqual([...card(page, i).querySelectorAll('.meta')].map((m) => m.textContent),
      [type, i ? '2024-05-01 10:00' : '2024-05-06 07:08', '消息 ' + (i === 1 ? 3 : 0)]);
    assert.equal(card(page, i).querySelector('.t').textContent, '<i>t' + i);
  });
  assert.equal(q(page, '#fb-list i'), null);
});

test('the list shows its loading, empty and failure texts', async () => {
  const pending = deferred();
  let answer = () => pending.promise;
  const page = await openView(['renderer/feedback.js'], { answers: { feedbackList: () => answer() } });
  const loading = page.window.ModFeedback.load();
  assert.equal(page.text('fb-list'), '加载中…');
  pending.resolve({});
  await loading;
  assert.equal(page.text('fb-list'), '还没有反馈');
  answer = () => { throw new Error('请求失败(502) <x>'); };
  await page.window.ModFeedback.load();
  assert.equal(page.text('fb-list'), '还没有反馈', 'the list drawn stays');
  assert.equal(page.text('fb-fail-msg'), '加载失败：请求失败(502) <x>');
  assert.equal(page.reloads(), 0);
});

test('the conversation: shown after its answer, sides, texts and only the image attachments by their address', async () => {
  const page = await openView(['renderer/feedback.js'], {
    service: (req) => {
      if (req.path === '/api/mini/feedback/list') return { status: 200, data: { ok: true, list: [T1] } };
      if (req.path === '/api/mini/feedback/1') return { status: 200, data: MSGS };
      return { status: 404, data: { ok: false, msg: '工单不存在' } };
    },
  });
  await page.window.ModFeedback.load();
  card(page, 0).click();
  assert.equal(page.visible('fb-detail'), false);
  assert.equal(page.text('bd-msgs'), '加载中…');
  await page.settle();
  assert.equal(page.visible('fb-detail'), true);
  assert.ok(q(page, '#fb-detail .modal').classList.contains('wide'));
  assert.equal(q(page, '#fb-detail .modal-title').textContent, '对话');
  assert.deepEqual(bubbles(page), [
    ['msg me', '演示用户 · 2024-05-06 07:08', '截图见附件 <b>x</b>'],
    ['msg me', '演示用户 · 2024-05-06 08:00', '补充\n第二行'],
    ['msg them', '客服 · ', '已修复'],
  ]);
  assert.equal(q(page, '#bd-msgs b'), null);
  assert.deepEqual(qa(page, '#bd-msgs img').map((i) => i.getAttribute('src')), [
    'http://service.test/api/mini/feedback/attachment/11?token=t',
    'http://service.test/api/mini/feedback/attachment/13?token=t',
  ]);
  assert.equal(page.$('bd-reply').placeholder, '回复内容');
  page.$('bd-back').click();
  assert.equal(page.visible('fb-detail'), false);
});

test('a failed conversation reads "加载失败" and cannot be answered', async () => {
  const page = await fbPage({ feedbackDetail: () => { throw new Error('工单不存在'); } });
  card(page, 0).click();
  await page.settle();
  assert.equal(page.visible('fb-detail'), true);
  assert.equal(page.text('bd-msgs'), '加载失败');
  page.$('bd-reply').value = '还在吗';
  page.$('bd-send').click();
  await page.settle();
  assert.equal(page.callsOf('feedbackReply').length, 0);
});

test('reply: blanks send nothing; one request per click run; success refetches with an empty field; failure keeps the text', async () => {
  let thread = MSGS.messages.slice(0, 1);
  const reply = deferred();
  const page = await fbPage({ feedbackDetail: () => ({ messages: thread }), feedbackReply: () => reply.promise });
  card(page, 0).click();
  await page.settle();
  page.$('bd-reply').value = '   ';
  page.$('bd-send').click();
  await page.settle();
  assert.equal(page.callsOf('feedbackReply').length, 0);

  page.$('bd-reply').value = ' 好的，谢谢 ';
  page.$('bd-send').click();
  assert.equal(page.$('bd-send').disabled, true);
  page.$('bd-send').click();
  await page.settle();
  assert.deepEqual(page.callsOf('feedbackReply'), [[1, '好的，谢谢']]);
  thread = [...thread, { side: 'user', 发送人: '演示用户', 时间: '', 内容: '好的，谢谢' }];
  reply.resolve({ ok: true });
  await page.settle();
  assert.equal(page.callsOf('feedbackDetail').length, 2);
  assert.equal(page.visible('fb-detail'), true);
  assert.deepEqual(bubbles(page).map((b) => b[2]), ['截图见附件 <b>x</b>', '好的，谢谢']);
  assert.equal(page.$('bd-reply').value, '');
  assert.equal(page.callsOf('feedbackList').length, 1, 'the list is not reloaded');

  page.answers.feedbackReply = () => { throw new Error('工单已关闭'); };
  page.$('bd-reply').value = '再问一下';
  page.$('bd-send').click();
  await page.settle();
  assert.deepEqual(page.alerts, ['工单已关闭']);
  assert.equal(page.$('bd-reply').value, '再问一下');
  assert.equal(page.$('bd-send').disabled, false);
});

test('a conversation opened while another loads drops the earlier answer, so a reply goes to the ticket shown', async () => {
  const first = deferred();
  const page = await fbPage({
    feedbackList: () => ({ list: [T1, { ...T1, id: 2, 标题: '第二张' }] }),
    feedbackDetail: (id) => (id === 1 ? first.promise : { messages: [{ side: 'user', 内容: '第二张的消息' }] }),
    feedbackReply: () => ({ ok: true }),
  });
  card(page, 0).click();
  card(page, 1).click();
  await page.settle();
  first.resolve(MSGS);
  await page.settle();
  assert.deepEqual(bubbles(page).map((b) => b[2]), ['第二张的消息']);
  page.$('bd-reply').value = '回复';
  page.$('bd-send').click();
  await page.settle();
  assert.deepEqual(page.callsOf('feedbackReply'), [[2, '回复']]);

  // Closed before its answer: it stays closed.
  const late = deferred();
  page.answers.feedbackDetail = () => late.promise;
  page.$('bd-reply').value = '又一条';
  page.$('bd-send').click();
  await page.settle();
  page.$('bd-back').click();
  late.resolve(MSGS);
  await page.settle();
  assert.equal(page.visible('fb-detail'), false);
});

test('new ticket: content required, title optional, the chosen type, one ticket per click run', async () => {
  const filed = deferred();
  const page = await fbPage({ feedbackNew: () => filed.promise });
  page.$('fb-add').click();
  assert.equal(page.visible('fb-edit'), true);
  assert.equal(page.window.document.activeElement, page.$('fe-type'), 'the focus in the first field');
  assert.equal(q(page, '#fb-edit .modal-title').textContent, '新建反馈');
  assert.deepEqual([...page.$('fe-type').options].map((o) => [o.value, o.textContent, o.selected]),
    [['BUG', '问题反馈', true], ['需求', '功能建议', false]]);
  page.$('fe-title').value = '只有标题';
  page.$('fe-content').value = '  ';
  page.$('fe-save').click();
  await page.settle();
  assert.deepEqual(page.alerts, ['请填写内容']);
  assert.equal(page.callsOf('feedbackNew').length, 0);

  page.$('fe-type').value = '需求';
  page.$('fe-title').value = '';
  page.$('fe-content').value = ' 希望支持导出 \n';
  page.$('fe-save').click();
  page.$('fe-save').click();
  await page.settle();
  assert.deepEqual(page.callsOf('feedbackNew'), [[{ type: '需求', title: '', content: '希望支持导出' }]]);
  filed.resolve({ ok: true, id: 5 });
  await page.settle();
  assert.equal(page.visible('fb-edit'), false);
  assert.equal(page.callsOf('feedbackList').length, 2, 'the list loads again');

  page.$('fb-add').click();
  assert.equal(page.$('fe-content').value, '', 'rebuilt empty');
  assert.equal(page.$('fe-type').value, 'BUG');
  page.answers.feedbackNew = () => { throw new Error('内容过长'); };
  page.$('fe-content').value = '很长';
  page.$('fe-save').click();
  await page.settle();
  assert.deepEqual(page.alerts, ['请填写内容', '内容过长']);
  assert.equal(page.visible('fb-edit'), true);
  assert.equal(page.$('fe-content').value, '很长');
  assert.equal(page.$('fe-save').disabled, false);
  page.$('fe-cancel').click();
  assert.equal(page.visible('fb-edit'), false);
  page.$('fb-add').click();
  page.$('fe-back').click();
  assert.equal(page.visible('fb-edit'), false);
  assert.equal(page.callsOf('feedbackNew').length, 2);
});

test('overlapping list loads draw only the latest answer', async () => {
  const slow = deferred();
  const page = await fbPage();
  page.answers.feedbackList = () => slow.promise;
  page.window.ModFeedback.load();
  page.answers.feedbackList = () => ({ list: [] });
  await page.window.ModFeedback.load();
  slow.resolve({ list: [T1] });
  await page.settle();
  assert.equal(page.text('fb-list'), '还没有反馈');
});

test('a change of session clears the list and both overlays and drops the previous user\'s late answers', async () => {
  const page = await fbPage();
  card(page, 0).click();
  await page.settle();
  page.$('bd-reply').value = '草稿';
  page.$('fb-add').click();
  page.$('fe-content').value = '草稿';
  const list = deferred();
  const detail = deferred();
  page.answers.feedbackList = () => list.promise;
  page.answers.feedbackDetail = () => detail.promise;
  card(page, 0).click();
  page.window.ModFeedback.load();
  assert.equal(page.callsOf('feedbackDetail').length, 2);

  page.window.ModFeedback.reset();
  assert.equal(page.html('fb-list'), '');
  assert.equal(page.visible('fb-detail'), false);
  assert.equal(page.visible('fb-edit'), false);
  assert.equal(page.$('bd-reply'), null);
  assert.equal(page.$('fe-content'), null);
  list.resolve({ list: [T1] });
  detail.resolve(MSGS);
  await page.settle();
  assert.equal(page.html('fb-list'), '');
  assert.equal(page.visible('fb-detail'), false);
  assert.equal(page.errors.length, 0);
});
