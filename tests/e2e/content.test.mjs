// End to end: the laws and cases, the feedback tickets and the AI assistant in the real app against
// the stand-in service, which listens at the service address the executable was built with.
// A law is opened, made a favourite and followed to a citing case and back; a ticket is filed,
// opened with its image attachment and answered; the AI answers a question with an image attached
// and counts it in the usage; a logout leaves nothing of the conversation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { builtServiceUrl, click, shot, shown, startBuiltStandIn, texts, type, withSignedIn } from './session.mjs';
import { demoPicture } from '../service/media.mjs';
import { call } from '../service/helpers.mjs';
import { DEMO_USER } from '../service/seed.mjs';

const T = { timeout: 240_000 };

let service;
before(async () => {
  service = await startBuiltStandIn();
});
after(() => service?.close());

const until = (what, fn) => waitFor(fn, { what });

test('a law opened, made a favourite, followed to a citing case and back, and listed under the favourites', T, () => withSignedIn(service, async (app) => {
  await click(app, '.nav-item[data-tab="law"]');
  const titles = await until('the five laws', async () => {
    const t = await texts(app, '#law-list .item .t');
    return t.length === 5 && t;
  });
  assert.equal(titles[2], '【法规】劳动合同法 第三十九条（过失性辞退）');
  assert.equal(await app.driver.execute(() => document.getElementById('law-count').textContent), '共 5 条');

  // A category and a keyword narrow the list.
  await click(app, '#law-cat-btn');
  await until('the category menu', async () => (await texts(app, '#law-cat-menu .dd-item')).length === 5);
  assert.deepEqual(await texts(app, '#law-cat-menu .dd-item'), ['全部分类5', '合同纠纷3', '劳动争议2', '民间借贷3', '侵权责任1']);
  await shot(app, 'law-menu');
  await click(app, '#law-cat-menu .dd-item:nth-child(3)');
  await type(app, '#law-keyword', '辞退');
  await until('the narrowed list', async () => {
    const t = await texts(app, '#law-list .item .t');
    return t.length === 1 && t[0] === titles[2];
  });
  assert.equal(await app.driver.execute(() => document.getElementById('law-count').textContent), '共 1 条（劳动争议）');
  assert.deepEqual(service.control.requests({ path: '/api/law/list' }).map((r) => r.url).slice(-1),
    ['/api/law/list?case_type_id=2&keyword=%E8%BE%9E%E9%80%80']);
  await shot(app, 'law-list');

  await click(app, '#law-list .item');
  await until('the law detail', () => shown(app, 'law-detail'));
  assert.equal(await app.driver.execute(() => document.querySelector('#ld-body .detail-h').textContent), '劳动合同法 第三十九条（过失性辞退）');
  assert.deepEqual(await texts(app, '#ld-body .rel-item'), ['适用王某诉某物流公司劳动争议案 · 第三十九条第（二）项']);
  assert.equal(await app.driver.execute(() => document.getElementById('ld-fav').textContent), '收藏');
  await shot(app, 'law-detail');

  await click(app, '#ld-fav');
  await until('the favourite', async () => (await app.driver.execute(() => document.getElementById('ld-fav').textContent)) === '取消收藏');
  assert.deepEqual(service.control.requests({ path: '/api/fav/toggle' }).map((r) => r.json), [{ law_id: 3 }]);

  await click(app, '#ld-body .rel-item');
  await until('the case detail', async () => (await texts(app, '#law-detail .modal-title'))[0] === '案例详情' &&
    (await texts(app, '#ld-body .detail-h'))[0] === '王某诉某物流公司劳动争议案');
  assert.equal(await shown(app, 'ld-fav'), false);
  assert.deepEqual(await texts(app, '#ld-body .rel-item'),
    ['适用劳动合同法 第三十九条（过失性辞退） · 第三十九条第（二）项', '引用民法典 第一百八十八条（诉讼时效）']);
  await shot(app, 'case-detail');

  await click(app, '#ld-body .rel-item');
  await until('the law again, a favourite', async () => (await texts(app, '#law-detail .modal-title'))[0] === '法规详情' &&
    (await texts(app, '#ld-body .detail-h'))[0] === '劳动合同法 第三十九条（过失性辞退）' &&
    (await texts(app, '#ld-fav'))[0] === '取消收藏');
  await click(app, '#ld-back');
  assert.equal(await shown(app, 'law-detail'), false);

  // A law of one's own, listed under "我的".
  await click(app, '[data-lawtab="mine"]');
  assert.equal(await app.driver.execute(() => document.getElementById('law-cat-label').textContent), '全部分类');
  await app.driver.execute(() => {
    const kw = document.getElementById('law-keyword');
    kw.value = '';
    kw.dispatchEvent(new Event('input'));
  });
  await until('both lists of "我的"', async () => (await texts(app, '#law-list .item .t')).length === 2 &&
    service.control.requests({ path: '/api/case/list' }).at(-1).url === '/api/case/list?owner=me');
  assert.deepEqual(await texts(app, '#law-list .item .t'), ['【法规】本所合同审查指引', '【案例】张某与李某民间借贷纠纷案']);
  await click(app, '#law-add');
  await until('the editor', () => shown(app, 'law-edit'));
  await type(app, '#le-title', '本所证据审查要点');
  await type(app, '#le-content', '一、真实性\uE007二、关联性');
  await type(app, '#le-cat', '内部规范');
  await shot(app, 'law-edit');
  await click(app, '#le-save');
  await until('the new law under "我的"', async () => (await texts(app, '#law-list .item .t')).includes('【法规】本所证据审查要点'));
  assert.equal(await shown(app, 'law-edit'), false);
  assert.deepEqual(service.control.requests({ path: '/api/law' }).filter((r) => r.method === 'POST').map((r) => r.json),
    [{ category: '内部规范', title: '本所证据审查要点', content: '一、真实性\n二、关联性' }]);
  await shot(app, 'law-mine');

  await click(app, '.nav-item[data-tab="fav"]');
  await until('the new favourite', async () => (await texts(app, '#fav-list .item .t')).includes('劳动合同法 第三十九条（过失性辞退）'));
}));

test('a ticket filed, a conversation opened with its image attachment, and a reply', T, () => withSignedIn(service, async (app) => {
  await click(app, '.nav-item[data-tab="feedback"]');
  await until('the two tickets', async () => (await texts(app, '#fb-list .item')).length === 2);

  await click(app, '#fb-add');
  await until('the form', () => shown(app, 'fb-edit'));
  await click(app, '#fe-type option[value="需求"]');
  await type(app, '#fe-title', '希望支持深色 <主题>');
  await type(app, '#fe-content', '晚上用太亮\uE007谢谢');
  await shot(app, 'feedback-new');
  await click(app, '#fe-save');
  await until('the new ticket on top', async () => (await texts(app, '#fb-list .item .t'))[0] === '希望支持深色 <主题>');
  assert.equal(await shown(app, 'fb-edit'), false);
  assert.deepEqual(service.control.requests({ path: '/api/mini/feedback/new' }).map((r) => r.json),
    [{ type: '需求', title: '希望支持深色 <主题>', content: '晚上用太亮\n谢谢' }]);
  const foot = (await texts(app, '#fb-list .item .foot'))[0];
  assert.match(foot, /^待处理功能建议\d{4}-\d{2}-\d{2} \d{2}:\d{2}消息 1$/);
  await shot(app, 'feedback-list');

  await click(app, '#fb-list .item:nth-child(2)');
  await until('the conversation', () => shown(app, 'fb-detail'));
  const img = await until('the image attachment', () => app.driver.execute(() => {
    const imgs = [...document.querySelectorAll('#bd-msgs img')];
    return imgs.length === 1 && imgs[0].complete && imgs[0].naturalWidth > 0 &&
      { src: imgs[0].getAttribute('src'), size: [imgs[0].naturalWidth, imgs[0].naturalHeight] };
  }));
  assert.match(img.src, new RegExp(`^${builtServiceUrl().origin}/api/mini/feedback/attachment/1\\?token=[0-9a-f]+$`));
  assert.deepEqual(img.size, [64, 40]);
  assert.deepEqual(await app.driver.execute(() => [...document.querySelectorAll('#bd-msgs .msg')].map((m) => m.className)),
    ['msg me', 'msg them']);
  await shot(app, 'feedback-detail');

  await type(app, '#bd-reply', '已升级，好了');
  await click(app, '#bd-send');
  await until('the reply in the conversation', async () => (await texts(app, '#bd-msgs .msg-text')).at(-1) === '已升级，好了');
  assert.equal(await app.driver.execute(() => document.getElementById('bd-reply').value), '');
  assert.deepEqual(service.control.requests({ path: '/api/mini/feedback/*' }).filter((r) => r.method === 'POST' && /reply$/.test(r.path))
    .map((r) => [r.path, r.json]), [['/api/mini/feedback/1/reply', { content: '已升级，好了' }]]);
}));

test('a long conversation opens at its newest message', T, () => withSignedIn(service, async (app) => {
  // The seeded ticket holds two messages; thirteen replies make fifteen, more than the overlay shows at once.
  const token = service.control.token(DEMO_USER);
  for (let i = 1; i <= 13; i++) {
    const r = await call(service, 'POST', '/api/mini/feedback/1/reply', { token, json: { content: `第 ${i} 条补充说明` } });
    assert.equal(r.json.ok, true);
  }
  await click(app, '.nav-item[data-tab="feedback"]');
  await until('the tickets', async () => (await texts(app, '#fb-list .item')).length >= 1);
  const item = await app.driver.execute(() => [...document.querySelectorAll('#fb-list .item')].findIndex((e) => /消息 15/.test(e.textContent)));
  assert.ok(item >= 0, 'the ticket with fifteen messages is listed');
  await click(app, `#fb-list .item:nth-child(${item + 1})`);
  await until('the conversation', () => shown(app, 'fb-detail'));
  await until('the image attachment', () => app.driver.execute(() => {
    const img = document.querySelector('#bd-msgs img');
    return img && img.complete;
  }));
  const view = await app.driver.execute(() => {
    const box = document.getElementById('bd-msgs');
    const msgs = box.querySelectorAll('.msg');
    const last = msgs[msgs.length - 1].getBoundingClientRect();
    const frame = box.getBoundingClientRect();
    return { count: msgs.length, scrolls: box.scrollHeight > box.clientHeight, top: box.scrollTop,
      bottomGap: box.scrollHeight - box.clientHeight - box.scrollTop, lastInView: last.bottom <= frame.bottom + 1 && last.top >= frame.top - 1 };
  });
  await new Promise((r) => setTimeout(r, 1000));
  await shot(app, 'feedback-long-conversation');
  assert.equal(view.count, 15);
  assert.equal(view.scrolls, true, 'fifteen messages are more than the overlay shows');
  assert.ok(view.bottomGap <= 1, JSON.stringify(view));
  assert.equal(view.lastInView, true, JSON.stringify(view));
}));

test('the AI answers a question with an image attached, counts it in the usage, and a logout leaves nothing of it', T, () => withSignedIn(service, async (app) => {
  await click(app, '.nav-item[data-tab="ai"]');
  await until('the welcome', async () => /^AI你好，我是青榆研判法律咨询助手/.test((await texts(app, '#ai-msgs .msg'))[0] ?? ''));

  // A chosen image, as the file chooser hands it to the page.
  const png = demoPicture(96, 64);
  await app.driver.execute((bytes) => {
    const input = document.getElementById('ai-file');
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(bytes)], '截图.png', { type: 'image/png' }));
    input.files = dt.files;
    input.dispatchEvent(new Event('change'));
  }, [...png]);
  await until('the chip', async () => (await texts(app, '#ai-attaches .ai-att'))[0] === '🖼️ 截图.png✕');
  const [upload] = service.control.requests({ path: '/api/ai/upload', full: true });
  assert.deepEqual(upload.parts.map((p) => [p.name, p.filename ?? null]), [['file', '截图.png'], ['type', null], ['mode', null]]);
  assert.equal(upload.parts[0].size, png.length);
  assert.deepEqual(upload.parts.slice(1).map((p) => p.text), ['image', 'consult']);

  await shot(app, 'ai-chip');

  service.control.fault({ path: '/api/ai/chat', delay_ms: 2500 });
  await type(app, '#ai-text', '对方违约怎么办？\uE007'); // sent by the Enter key
  await until('the waiting bubble', () => app.driver.execute(() => {
    const t = document.querySelector('#ai-msgs .thinking');
    return t && document.getElementById('ai-send').disabled && /^AI● ● ● AI 正在思考… [12] 秒$/.test(t.textContent);
  }));
  await shot(app, 'ai-waiting');
  await until('the answer', async () => (await texts(app, '#ai-msgs .msg')).length === 3 &&
    !(await app.driver.execute(() => document.querySelector('#ai-msgs .thinking'))));
  assert.equal(await app.driver.execute(() => document.getElementById('ai-send').disabled), false);
  const bubbles = await texts(app, '#ai-msgs .msg');
  assert.equal(bubbles[1], '我对方违约怎么办？\n[图片×1]');
  assert.match(bubbles[2], /^AI【依据知识库】《民法典 第五百七十七条（违约责任）》：当事人一方不履行合同义务.*\n已收到 1 张图片。$/s);
  const [chat] = service.control.requests({ path: '/api/ai/chat' });
  assert.deepEqual(chat.json, { message: '对方违约怎么办？', attach_ids: [...service.state.aiFiles.keys()] });
  assert.equal(service.state.aiFiles.size, 1);
  assert.deepEqual(await texts(app, '#ai-attaches .ai-att'), []);
  await shot(app, 'ai-chat');

  await click(app, '#ai-usage');
  await until('the usage', async () => (await texts(app, '#view-ai > .overlay .detail-meta')).length === 6);
  const lines = await texts(app, '#view-ai > .overlay .detail-meta');
  assert.match(lines[0], /^法律咨询：4 次（输入 \d+ \/ 输出 \d+ tokens）$/);
  assert.equal(lines[1], '需求提交：1 次（输入 300 / 输出 500 tokens）');
  assert.match(lines[4], /^免费额度：默认 100000 \+ 额外 0 = 100000；已用 \d+，剩余 \d+$/);
  await shot(app, 'ai-usage');
  await click(app, '#view-ai > .overlay .modal-x');

  // Another user after a logout sees a fresh conversation.
  await click(app, '#ai-text');
  await type(app, '#ai-text', '没发出的话');
  await click(app, '.nav-item[data-tab="me"]');
  await click(app, '#me-logout');
  await until('the login form', () => shown(app, 'view-login'));
  await type(app, '#login-user', 'bob');
  await type(app, '#login-code', '246810');
  await click(app, '#login-btn');
  await until('the frame', () => shown(app, 'app'));
  await click(app, '.nav-item[data-tab="ai"]');
  const after = await texts(app, '#ai-msgs .msg');
  assert.equal(after.length, 1);
  assert.match(after[0], /^AI你好，我是青榆研判法律咨询助手/);
  assert.equal(await app.driver.execute(() => document.getElementById('ai-text').value), '');
  assert.equal(await app.driver.execute(() => document.querySelectorAll('#view-ai > .overlay').length), 0);
}));
