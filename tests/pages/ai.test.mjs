// The AI view in jsdom over a fake MemoAPI (the real one for the time limit): sending with and
// without images, the answers of both modes, the waiting bubble and its counter, uploads, the usage
// overlay, and the guards: Enter while waiting or composing, a mode switch and a change of user.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openView, deferred } from './views.mjs';

const CONSULT_WELCOME = new RegExp('^AI你好，我是青榆研判法律咨询助手。优先基于小程序里的「法律法规 / 案例 / 笔记」（仅你有权限可见的部分）回答并标注【依据知识库】；' +
  '知识库里没有的，我也会用通用知识回答并标注【知识库外】。可以发送文字、图片。$');
const NEED_WELCOME = new RegExp('^AI你好，这里是需求提交。把你对「岚舟格 / 青榆研判系统」的想法、痛点、建议用文字（或图片）告诉我，' +
  'AI 会整理成结构化需求卡后入库，方便我们跟进。$');

// The view with its interval timers driven by the test.
async function aiPage(answers = {}, options = {}) {
  const page = await openView(['renderer/ai.js'], { answers, ...options });
  const intervals = new Map();
  let next = 1;
  page.window.setInterval = (fn, ms) => {
    const id = next++;
    intervals.set(id, { fn, ms });
    return id;
  };
  page.window.clearInterval = (id) => intervals.delete(id);
  page.intervals = intervals;
  page.seconds = async (n) => {
    for (let i = 0; i < n; i++) for (const t of [...intervals.values()]) t.fn();
    await page.settle();
  };
  page.window.ModAI.load();
  return page;
}

const qa = (page, sel) => [...page.document.querySelectorAll(sel)];
const bubbles = (page) => qa(page, '#ai-msgs .msg').map((m) => [m.className, m.textContent]);
const lastBubble = (page) => bubbles(page).at(-1);
const chips = (page) => qa(page, '#ai-attaches .ai-att').map((c) => c.textContent);
const overlays = (page) => qa(page, '#view-ai > .overlay');

function key(page, init) {
  const e = new page.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init });
  page.$('ai-text').dispatchEvent(e);
  return e;
}

// Chooses a file in the hidden file input.
async function choose(page, name, bytes = [1, 2, 3]) {
  const input = page.$('ai-file');
  const file = new page.window.File([new page.window.Uint8Array(bytes)], name, { type: 'image/png' });
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  input.dispatchEvent(new page.window.Event('change'));
  await page.settle();
}

async function say(page, text) {
  page.$('ai-text').value = text;
  page.$('ai-send').click();
  await page.settle();
}

test('the first load binds once and opens the consult conversation; later loads keep it', async () => {
  const page = await aiPage({ aiChat: () => ({ ok: true, reply: '答' }) });
  assert.deepEqual(bubbles(page).map((b) => b[0]), ['msg them']);
  assert.match(page.text('ai-msgs'), CONSULT_WELCOME);
  assert.equal(page.document.querySelector('#ai-msgs .who').textContent, 'AI');
  await say(page, '问');
  page.window.ModAI.load();
  page.window.ModAI.load();
  await say(page, '再问');
  assert.equal(page.callsOf('aiChat').length, 2, 'one click, one send');
  assert.deepEqual(bubbles(page).slice(1), [['msg me', '我问'], ['msg them', 'AI答'], ['msg me', '我再问'], ['msg them', 'AI答']]);
});

test('what a send puts in the bubble and the request', async () => {
  const cases = [
    { what: 'blank, no image', text: '  \n ', images: [], bubble: null },
    { what: 'two images, no text', text: ' ', images: ['a.png', 'b.png'], bubble: '[图片×2]', message: '', ids: [101, 102] },
    { what: 'text and one image', text: ' 这张图？ ', images: ['a.png'], bubble: '这张图？\n[图片×1]', message: '这张图？', ids: [101] },
    { what: 'markup as text', text: '<b>&amp;"', images: [], bubble: '<b>&amp;"', message: '<b>&amp;"', ids: [] },
  ];
  for (const c of cases) {
    let id = 100;
    const page = await aiPage({ aiUpload: () => ({ ok: true, id: ++id }), aiChat: () => ({ ok: true, reply: 'ok' }) });
    for (const name of c.images) await choose(page, name);
    await say(page, c.text);
    if (c.bubble === null) {
      assert.equal(page.callsOf('aiChat').length, 0, c.what);
      assert.equal(bubbles(page).length, 1, c.what);
      continue;
    }
    assert.deepEqual(page.callsOf('aiChat'), [[c.message, c.ids]], c.what);
    assert.deepEqual(bubbles(page)[1], ['msg me', '我' + c.bubble], c.what);
    assert.equal(page.document.querySelector('#ai-msgs b'), null, c.what);
    assert.deepEqual(chips(page), [], c.what);
    assert.equal(page.$('ai-text').value, '', c.what);
  }
});

test('the answers of both modes, and failures, become AI bubbles', async () => {
  const cases = [
    { mode: 'consult', answer: { ok: true }, shown: '' },
    { mode: 'consult', answer: { ok: true, reply: '【依据知识库】\n第二行' }, shown: '【依据知识库】\n第二行' },
    { mode: 'consult', answer: {}, shown: '出错了' },
    { mode: 'consult', answer: { msg: '额度不足' }, shown: '额度不足' },
    { mode: 'need', answer: { ok: true, id: 7, card: { 标题: '导出', 使用场景: '', 建议: '<加上>' } },
      shown: '✅ 需求已提交（编号 #7），AI 已整理如下：\n标题：导出\n使用场景：—\n痛点：—\n建议：<加上>' },
    { mode: 'need', answer: { ok: true }, shown: '✅ 需求已提交（编号 #-），AI 已整理如下：\n标题：—\n使用场景：—\n痛点：—\n建议：—' },
    { mode: 'need', answer: {}, shown: '提交失败' },
    { mode: 'need', answer: { msg: '请描述你的需求' }, shown: '请描述你的需求' },
    { mode: 'consult', fail: new Error('网络错误：timeout'), shown: '网络错误：timeout' },
    { mode: 'need', fail: new Error(''), shown: '网络错误，请确认后端已启动' },
  ];
  for (const c of cases) {
    const answer = () => {
      if (c.fail) throw c.fail;
      return c.answer;
    };
    const page = await aiPage({ aiChat: answer, aiNeed: answer });
    if (c.mode === 'need') page.document.querySelector('[data-aimode="need"]').click();
    await say(page, '想法');
    assert.deepEqual(page.callsOf(c.mode === 'need' ? 'aiNeed' : 'aiChat'), [['想法', []]]);
    assert.deepEqual(lastBubble(page), ['msg them', 'AI' + c.shown], JSON.stringify(c.answer ?? c.fail.message));
    assert.equal(page.$('ai-send').disabled, false);
  }
});

test('both AI calls wait up to 180 s; the image upload goes through aiUpload with the mode', async () => {
  const page = await aiPage({}, {
    service: (req) => ({ status: 200, data: { ok: true, reply: 'r', id: 1, card: {} } }),
  });
  await say(page, '问');
  page.document.querySelector('[data-aimode="need"]').click();
  await say(page, '需');
  assert.deepEqual(JSON.parse(JSON.stringify(page.requests.map((r) => [r.method, r.path, r.json, r.timeout_ms]))), [
    ['POST', '/api/ai/chat', { message: '问', attach_ids: [] }, 180000],
    ['POST', '/api/ai/need', { content: '需', attach_ids: [] }, 180000],
  ]);

  const uploads = [];
  const fake = await aiPage({ aiUpload: (...args) => (uploads.push(args), { ok: true, id: 9 }) });
  fake.document.querySelector('[data-aimode="need"]').click();
  await choose(fake, 'shot.png', [137, 80, 78, 71]);
  assert.equal(uploads.length, 1);
  assert.deepEqual([Array.from(uploads[0][0]), ...uploads[0].slice(1)], [[137, 80, 78, 71], 'shot.png', 'image', 'need']);
});

test('the waiting bubble counts the seconds, adds the tip at 20 s and goes with the answer or the failure', async () => {
  for (const outcome of ['answer', 'failure']) {
    const pending = deferred();
    const page = await aiPage({ aiChat: () => pending.promise });
    await say(page, '长问题');
    const waiting = page.document.querySelector('#ai-msgs .msg.thinking');
    assert.ok(waiting.classList.contains('them'));
    assert.equal(waiting.querySelector('.dots').textContent, '● ● ●');
    assert.equal(waiting.textContent, 'AI● ● ● AI 正在思考… 0 秒');
    assert.equal(page.$('ai-send').disabled, true);
    assert.deepEqual([...page.intervals.values()].map((t) => t.ms), [1000]);
    await page.seconds(2);
    assert.equal(page.text('ai-think-sec'), '2');
    await page.seconds(17);
    assert.equal(page.text('ai-think-tip'), '');
    await page.seconds(1);
    assert.equal(page.text('ai-think-sec'), '20');
    assert.equal(page.text('ai-think-tip'), 'AI 正在生成较长回答，请稍候…');
    if (outcome === 'answer') pending.resolve({ ok: true, reply: '终于' });
    else pending.reject(new Error('网络错误：超时'));
    await page.settle();
    assert.equal(page.document.querySelector('#ai-msgs .thinking'), null, outcome);
    assert.equal(page.intervals.size, 0, outcome);
    assert.equal(page.$('ai-send').disabled, false, outcome);
    assert.deepEqual(lastBubble(page), ['msg them', outcome === 'answer' ? 'AI终于' : 'AI网络错误：超时']);
  }
});

test('Enter sends like the button: not while an answer is awaited, not when it confirms a composition', async () => {
  const pending = deferred();
  const page = await aiPage({ aiChat: () => pending.promise });
  page.$('ai-text').value = '第一行';
  const shift = key(page, { shiftKey: true });
  assert.equal(shift.defaultPrevented, false, 'Shift+Enter makes a line break');
  for (const composing of [{ isComposing: true }, { keyCode: 229 }]) {
    const e = key(page, composing);
    assert.equal(e.defaultPrevented, false, JSON.stringify(composing));
  }
  assert.equal(page.callsOf('aiChat').length, 0);
  assert.equal(key(page, {}).defaultPrevented, true);
  await page.settle();
  assert.deepEqual(page.callsOf('aiChat'), [['第一行', []]]);

  page.$('ai-text').value = '第二个问题';
  key(page, {});
  page.$('ai-send').click();
  await page.settle();
  assert.equal(page.callsOf('aiChat').length, 1, 'nothing more while waiting');
  assert.equal(page.$('ai-text').value, '第二个问题', 'the text waits in the field');
  pending.resolve({ ok: true, reply: '答一' });
  await page.settle();
  key(page, {});
  await page.settle();
  assert.deepEqual(page.callsOf('aiChat').at(-1), ['第二个问题', []]);
});

test('a mode switch starts a new conversation and drops the answer meant for the previous one', async () => {
  const pending = deferred();
  let id = 0;
  const page = await aiPage({ aiChat: () => pending.promise, aiUpload: () => ({ ok: true, id: ++id }) });
  await say(page, '旧问题');
  await choose(page, 'a.png');
  const need = page.document.querySelector('[data-aimode="need"]');
  need.click();
  assert.deepEqual(qa(page, '#view-ai .seg-btn.active').map((b) => b.textContent), ['需求提交']);
  assert.equal(bubbles(page).length, 1);
  assert.match(page.text('ai-msgs'), NEED_WELCOME);
  assert.deepEqual(chips(page), [], 'waiting images dropped');
  assert.equal(page.$('ai-send').disabled, false);
  assert.equal(page.intervals.size, 0);
  pending.resolve({ ok: true, reply: '旧答案' });
  await page.settle();
  assert.equal(bubbles(page).length, 1);
  assert.doesNotMatch(page.text('ai-msgs'), /旧答案/);

  await say(page, '新需求');
  need.click();
  assert.equal(bubbles(page).length, 1, 'the active mode starts afresh too');
  assert.match(page.text('ai-msgs'), NEED_WELCOME);
  page.document.querySelector('[data-aimode="consult"]').click();
  assert.match(page.text('ai-msgs'), CONSULT_WELCOME);
  assert.deepEqual(qa(page, '#view-ai .seg-btn.active').map((b) => b.textContent), ['法律咨询']);
});

test('images: chips by name, refusals alerted, the same file again, a chip removed leaves the next message', async () => {
  const answers = [{ ok: true, id: 1 }, { ok: false, msg: '图片过大' }, {}, 'reject', { ok: true, id: 2 }, { ok: true, id: 3 }];
  const page = await aiPage({
    aiUpload: () => {
      const a = answers.shift();
      if (a === 'reject') throw 'upload 失败：连接被拒绝';
      return a;
    },
    aiChat: () => ({ ok: true, reply: '收到' }),
  });
  await choose(page, '<b>图</b>.png');
  assert.deepEqual(chips(page), ['🖼️ <b>图</b>.png✕']);
  assert.equal(page.document.querySelector('#ai-attaches b'), null);
  await choose(page, 'big.png');
  await choose(page, 'big.png');
  await choose(page, 'big.png');
  assert.deepEqual(page.alerts, ['图片过大', '上传失败', 'upload 失败：连接被拒绝']);
  assert.equal(page.callsOf('aiUpload').length, 4, 'the same file uploads again');
  assert.equal(page.$('ai-file').value, '');
  await choose(page, 'two.png');
  await choose(page, 'three.png');
  assert.equal(chips(page).length, 3);
  page.document.querySelectorAll('#ai-attaches .x')[1].click();
  assert.deepEqual(chips(page), ['🖼️ <b>图</b>.png✕', '🖼️ three.png✕']);
  await say(page, '看图');
  assert.deepEqual(page.callsOf('aiChat'), [['看图', [1, 3]]]);
  assert.deepEqual(bubbles(page)[1], ['msg me', '我看图\n[图片×2]']);

  const input = page.$('ai-file');
  Object.defineProperty(input, 'files', { value: [], configurable: true });
  input.dispatchEvent(new page.window.Event('change'));
  await page.settle();
  assert.equal(page.callsOf('aiUpload').length, 6, 'no file chosen: nothing sent');
});

test('the usage overlay: its lines, escaped values and defaults; closed by ✕ or the dimmed area; fetched at each click', async () => {
  const USAGE = { ok: true, consult: { count: 3, token_in: 1200, token_out: 2400 }, need: { count: 1, token_in: 300, token_out: '<500>' },
    total_tokens: 4400, total_count: 4, fee_estimate: 0.0088, quota: { default: 100000, extra: 0, total: 100000, used: 4400, remaining: 95600 } };
  let answer = () => USAGE;
  const page = await aiPage({ aiUsage: () => answer() });
  page.$('ai-usage').click();
  await page.settle();
  assert.equal(overlays(page).length, 1);
  const ov = overlays(page)[0];
  assert.equal(ov.querySelector('.modal-title').textContent, 'AI 用量');
  assert.equal(ov.querySelector('.detail-h').textContent, 'AI 用量与额度');
  assert.deepEqual([...ov.querySelectorAll('.detail-meta')].map((d) => d.textContent), [
    '法律咨询：3 次（输入 1200 / 输出 2400 tokens）',
    '需求提交：1 次（输入 300 / 输出 <500> tokens）',
    '合计 tokens：4400，累计调用 4 次',
    '预估费用（按 DeepSeek 分时段单价）：¥0.0088',
    '免费额度：默认 100000 + 额外 0 = 100000；已用 4400，剩余 95600',
    '本功能采用「免费额度制」：每人有默认免费 token 额度，用完后将暂停使用，需联系管理员开通。\n\n当前不向您实收费用，仅消耗额度。请勿在对话中输入涉案、涉密信息（人名、账号、证件号等）。',
  ]);
  ov.querySelector('.modal').click();
  assert.equal(overlays(page).length, 1, 'a click inside the card keeps it');
  ov.click();
  assert.equal(overlays(page).length, 0, 'the dimmed area closes it');

  answer = () => ({ ok: true, need: null });
  page.$('ai-usage').click();
  await page.settle();
  page.$('ai-usage').click();
  await page.settle();
  assert.equal(page.callsOf('aiUsage').length, 3);
  assert.equal(overlays(page).length, 2, 'each click builds a new overlay');
  assert.deepEqual([...overlays(page)[1].querySelectorAll('.detail-meta')].slice(0, 5).map((d) => d.textContent), [
    '法律咨询：- 次（输入 - / 输出 - tokens）',
    '需求提交：- 次（输入 - / 输出 - tokens）',
    '合计 tokens：0，累计调用 0 次',
    '预估费用（按 DeepSeek 分时段单价）：¥0',
    '免费额度：默认 - + 额外 - = -；已用 -，剩余 -',
  ]);
  overlays(page)[1].querySelector('.modal-x').click();
  assert.equal(overlays(page).length, 1);

  for (const [fail, text] of [[() => ({ ok: false, msg: '无权查看' }), '无权查看'], [() => ({}), '获取用量失败'],
    [() => { throw new Error('网络错误：x'); }, '网络错误：x'], [() => { throw new Error(''); }, '获取用量失败']]) {
    answer = fail;
    page.$('ai-usage').click();
    await page.settle();
    assert.equal(page.alerts.at(-1), text);
  }
  assert.equal(overlays(page).length, 1, 'failures build nothing');
});

test('a change of session empties the conversation, images, text and usage and drops late answers', async () => {
  const chat = deferred();
  const upload = deferred();
  const usage = deferred();
  let uploads = 0;
  let usages = 0;
  const page = await aiPage({
    aiChat: () => chat.promise,
    aiUpload: () => (++uploads === 1 ? { ok: true, id: 1 } : upload.promise),
    aiUsage: () => (++usages === 1 ? { ok: true } : usage.promise),
  });
  await choose(page, 'a.png');
  await say(page, '涉密问题');
  await choose(page, 'b.png');
  await choose(page, 'late.png');
  page.$('ai-usage').click();
  await page.settle();
  assert.equal(overlays(page).length, 1);
  page.$('ai-usage').click();
  page.$('ai-text').value = '没发出的话';
  page.window.ModAI.reset();

  assert.equal(bubbles(page).length, 1);
  assert.match(page.text('ai-msgs'), CONSULT_WELCOME);
  assert.deepEqual(chips(page), []);
  assert.equal(page.$('ai-text').value, '');
  assert.equal(page.$('ai-send').disabled, false);
  chat.resolve({ ok: true, reply: '给上一位用户的答案' });
  upload.resolve({ ok: true, id: 2 });
  usage.resolve({ ok: true });
  await page.settle();
  assert.equal(bubbles(page).length, 1, 'no late answer');
  assert.deepEqual(chips(page), [], 'no late chip');
  assert.equal(overlays(page).length, 0, 'no late usage');
  assert.deepEqual(page.alerts, []);
  page.$('ai-text').value = '新用户';
  page.$('ai-send').click();
  await page.settle();
  assert.deepEqual(page.callsOf('aiChat').at(-1), ['新用户', []], 'no image of the previous user goes along');
});
