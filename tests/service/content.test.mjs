import assert from 'node:assert/strict';
import { test } from 'node:test';
import { call, multipart, useStandIn } from './helpers.mjs';

const service = useStandIn();
const get = async (s, path, token) => (await call(s, 'GET', path, { token })).json;

test('notes: a note made public shows in the square for everyone; a full replace unlinks the law', async () => {
  const s = service();
  const demo = s.control.token();
  const alice = s.control.token('alice');
  const body = { title: '公开笔记', content: '正文', visibility: 'all', share: '', law_id: 2, article_no: 188 };
  const { id } = (await call(s, 'POST', '/api/note', { token: demo, json: body })).json;
  const mine = (await get(s, '/api/note/list', demo)).list.find((n) => n.id === id);
  assert.deepEqual([mine.标题, mine.内容, mine.关联法规id, mine.关联条号, mine.可见性], ['公开笔记', '正文', 2, 188, 'all']);

  const square = (await get(s, '/api/note/public?author=demo', alice)).list;
  assert.deepEqual(square.map((n) => [n.title, n.author]), [['公开笔记', 'demo'], ['诉讼时效笔记', 'demo']]);
  assert.deepEqual(Object.keys(square[0]).sort(), ['author', 'id', 'summary', 'title', 'updatedAt']);
  const others = (await get(s, '/api/note/public', demo)).list.map((n) => n.author);
  assert.ok(others.includes('alice') && others.includes('bob'));
  const detail = await get(s, `/api/note/${id}`, alice);
  assert.deepEqual([detail.ok, detail.item.标题, detail.item.用户名], [true, '公开笔记', 'demo']);

  await call(s, 'PUT', `/api/note/${id}`, { token: demo, json: { title: '公开笔记', content: '正文', visibility: 'private', share: '' } });
  const after = (await get(s, '/api/note/list', demo)).list.find((n) => n.id === id);
  assert.deepEqual([after.关联法规id, after.关联条号, after.可见性], [0, 0, 'private']);
  assert.equal((await call(s, 'GET', `/api/note/${id}`, { token: alice })).status, 404, 'private again');
  assert.equal((await call(s, 'GET', '/api/note/7', { token: demo })).status, 404, "bob's private note");
  assert.equal((await call(s, 'PUT', '/api/note/4', { token: demo, json: body })).status, 404, "alice's note");
});

test('note favourites: toggle, check and list', async () => {
  const s = service();
  const token = s.control.token();
  const favs = async () => (await get(s, '/api/note/fav/list', token)).list.map((n) => n.id);
  assert.deepEqual(await favs(), [4]);
  assert.deepEqual((await call(s, 'POST', '/api/note/fav/toggle', { token, json: { note_id: '6' } })).json, { ok: true, faved: true });
  assert.equal((await get(s, '/api/note/fav/check?note_id=6', token)).faved, true);
  assert.deepEqual(await favs(), [6, 4]);
  assert.equal((await call(s, 'POST', '/api/note/fav/toggle', { token, json: { note_id: 4 } })).json.faved, false);
  assert.equal((await get(s, '/api/note/fav/check?note_id=4', token)).faved, false);
  assert.equal((await call(s, 'POST', '/api/note/fav/toggle', { token, json: { note_id: 7 } })).status, 404, 'private');
});

test('laws and cases cite each other consistently; categories count their laws', async () => {
  const s = service();
  const token = s.control.token();
  const types = await get(s, '/api/case-type/list', token);
  assert.equal(types.ok, true);
  assert.equal(types.total_laws, (await get(s, '/api/law/list', token)).list.length);
  for (const cat of types.cats) {
    assert.equal((await get(s, `/api/law/list?case_type_id=${cat.id}`, token)).list.length, cat.法规数, cat.名称);
  }
  const cases = (await get(s, '/api/case/list', token)).list;
  assert.ok(cases.length >= 3);
  let links = 0;
  for (const law of (await get(s, '/api/law/list', token)).list) {
    const cited = await get(s, `/api/law/${law.id}/cases`, token);
    const detail = (await get(s, `/api/law/${law.id}`, token)).item;
    const citing = [];
    for (const c of cases) {
      const item = (await get(s, `/api/case/${c.id}`, token)).item;
      for (const l of item.laws.filter((x) => x.法规id === law.id)) citing.push({ c: item, l, id: c.id });
    }
    const verified = citing.filter((x) => x.l.核验状态 !== '待审核');
    assert.deepEqual(cited.cases.map((x) => x.案例id), verified.map((x) => x.id), law.标题);
    assert.deepEqual(cited.cases.map((x) => x.标题), verified.map((x) => x.c.标题));
    assert.deepEqual([cited.citation_count, cited.pending_count, detail.被引用数],
      [verified.length, citing.length - verified.length, verified.length]);
    for (const x of citing) assert.equal(x.l.标题, law.标题);
    links += citing.length;
  }
  assert.ok(links >= 5);
  assert.ok((await get(s, '/api/law/2/cases', token)).pending_count >= 1, 'a citation waits for review');

  const mine = (await get(s, '/api/law/list?owner=me&keyword=', token)).list.map((l) => l.添加者);
  assert.deepEqual(mine, ['demo']);
  assert.deepEqual((await get(s, '/api/case/list?owner=me', token)).list.map((c) => c.用户名), ['demo']);
  assert.deepEqual((await get(s, `/api/law/list?keyword=${encodeURIComponent('利率')}`, token)).list.map((l) => l.id), [4]);
  assert.equal((await call(s, 'GET', '/api/case/3', { token: s.control.token('alice') })).status, 404, "demo's private case");
});

test('adding laws and cases; law favourites with a deleted law', async () => {
  const s = service();
  const token = s.control.token();
  const law = await call(s, 'POST', '/api/law', { token, json: { category: '民事', title: '新法规', content: '正文' } });
  const kase = await call(s, 'POST', '/api/case', { token, json: { category: '合同纠纷', title: '新案例', content: '案情', 类型id: 0, visibility: 'private', share: [] } });
  assert.deepEqual([law.json.ok, kase.json.ok], [true, true]);
  assert.equal((await get(s, `/api/law/${law.json.id}`, token)).item.添加者, 'demo');
  assert.equal((await get(s, `/api/case/${kase.json.id}`, token)).item.可见性, 'private');
  assert.equal((await call(s, 'POST', '/api/law', { token, json: { category: 'x', title: ' ', content: '' } })).status, 400);
  assert.equal((await call(s, 'DELETE', '/api/law/1', { token })).status, 403);
  assert.equal((await call(s, 'DELETE', '/api/law/5', { token })).status, 200, 'not cited');

  const favs = (await get(s, '/api/fav/list', token)).list;
  assert.deepEqual(favs.map((f) => [f.id, f.missing, f.title === '']), [[1, false, false], [99, true, true]]);
  assert.deepEqual((await call(s, 'POST', '/api/fav/toggle', { token, json: { law_id: 3 } })).json, { ok: true, faved: true });
  assert.equal((await get(s, '/api/fav/check?law_id=3', token)).faved, true);
  assert.equal((await call(s, 'POST', '/api/fav/toggle', { token, json: { law_id: 99 } })).json.faved, false, 'a gone law can be dropped');
  assert.equal((await call(s, 'POST', '/api/fav/toggle', { token, json: { law_id: 98 } })).status, 404);
});

test('feedback: the seeded ticket with its reply and image; a reply and a new ticket', async () => {
  const s = service();
  const token = s.control.token();
  const tickets = (await get(s, '/api/mini/feedback/list', token)).list;
  assert.deepEqual(tickets.map((t) => [t.id, t.类型, t.状态, t.消息数, t.更新时间 === '']), [[1, 'BUG', '处理中', 2, false], [2, '需求', '已解决', 1, true]]);
  const { messages } = await get(s, '/api/mini/feedback/1', token);
  assert.deepEqual(messages.map((m) => [m.side, m.发送方, m.attachments.map((a) => a.type)]),
    [['user', 'user', ['image', 'file']], ['admin', 'admin', []]]);
  const img = await call(s, 'GET', `/api/mini/feedback/attachment/${messages[0].attachments[0].id}?token=${token}`);
  assert.deepEqual([img.status, img.headers['content-type']], [200, 'image/png']);
  assert.deepEqual((await get(s, '/api/mini/feedback/2', token)).messages.map((m) => [m.side, m.发送方]), [[undefined, 'user']]);

  assert.equal((await call(s, 'POST', '/api/mini/feedback/1/reply', { token, json: { content: '收到，谢谢' } })).json.ok, true);
  const last = (await get(s, '/api/mini/feedback/1', token)).messages.at(-1);
  assert.deepEqual([last.side, last.内容], ['user', '收到，谢谢']);
  assert.equal((await call(s, 'POST', '/api/mini/feedback/new', { token, json: { type: 'BUG', title: '无内容', content: ' ' } })).json.msg, '请填写内容');
  const created = await call(s, 'POST', '/api/mini/feedback/new', { token, json: { type: '需求', title: '', content: '加个暗色主题' } });
  assert.equal((await get(s, '/api/mini/feedback/list', token)).list[0].id, created.json.id);
});

test('AI: an uploaded image goes with a chat; requirements get a card; usage counts both', async () => {
  const s = service();
  const token = s.control.token();
  const before = await get(s, '/api/ai/usage', token);
  const up = await call(s, 'POST', '/api/ai/upload', { token, ...multipart([
    { name: 'file', filename: 'shot.png', data: 'png-bytes' }, { name: 'type', data: 'image' }, { name: 'mode', data: 'consult' }]) });
  assert.equal(up.json.ok, true);
  const picture = await call(s, 'GET', `/api/ai/attachment/${up.json.id}?token=${token}`);
  assert.deepEqual([picture.status, picture.text], [200, 'png-bytes']);

  const chat = (await call(s, 'POST', '/api/ai/chat', { token, json: { message: '对方违约了怎么办', attach_ids: [up.json.id] } })).json;
  assert.equal(chat.ok, true);
  assert.match(chat.reply, /^【依据知识库】.*违约/);
  assert.match(chat.reply, /已收到 1 张图片/);
  const need = (await call(s, 'POST', '/api/ai/need', { token, json: { content: '希望待办能按标签筛选', attach_ids: [] } })).json;
  assert.equal(need.ok, true);
  assert.equal(typeof need.id, 'number');
  assert.deepEqual(Object.keys(need.card).sort(), ['使用场景', '建议', '标题', '痛点'].sort());

  const usage = await get(s, '/api/ai/usage', token);
  assert.deepEqual([usage.consult.count, usage.need.count, usage.total_count], [before.consult.count + 1, before.need.count + 1, before.total_count + 2]);
  assert.equal(usage.total_tokens, usage.consult.token_in + usage.consult.token_out + usage.need.token_in + usage.need.token_out);
  assert.equal(usage.quota.remaining, usage.quota.total - usage.quota.used);

  const refusals = [
    ['/api/ai/chat', { message: '', attach_ids: [] }, '请输入问题'],
    ['/api/ai/chat', { message: 'x', attach_ids: [12345] }, '附件不存在：12345'],
    ['/api/ai/need', { content: ' ', attach_ids: [] }, '请描述你的需求'],
  ];
  for (const [p, json, msg] of refusals) assert.equal((await call(s, 'POST', p, { token, json })).json.msg, msg);
  const notImage = await call(s, 'POST', '/api/ai/upload', { token, ...multipart([{ name: 'file', filename: 'a.txt', data: 'x' }, { name: 'type', data: 'file' }]) });
  assert.equal(notImage.json.msg, '仅支持上传图片');
});

test('the latest desktop versions, and the control that replaces them', async () => {
  const s = service();
  const token = s.control.token();
  const latest = await get(s, '/api/desktop/latest', token);
  assert.deepEqual(Object.keys(latest.tq).sort(), ['download_url', 'notes', 'version']);
  const next = { tq: { version: '1.0.1', download_url: 'https://example.invalid/d', notes: '修复\n改进' } };
  assert.equal((await call(s, 'PUT', '/__control/latest', { json: next })).json.ok, true);
  assert.deepEqual(await get(s, '/api/desktop/latest', token), next);
});
