// The memo service's API as the client uses it, over in-memory state. Each route answers
// { status, json } or { status, bytes, contentType }; every JSON answer is the envelope
// { ok, msg?, ... }. Authentication: "bearer" routes need "Authorization: Bearer <token>", "image"
// routes (fetched by the web view's image elements) take "?token=<token>" or the bearer header, "none"
// routes are open.

import crypto from 'node:crypto';
import { qrPng } from './media.mjs';
import { RELEASE_PATH } from './update-archive.mjs';
import { SCAN_SESSION_SECONDS, formatTime, parseTime, seed } from './seed.mjs';

export class ServiceState {
  constructor(clock) {
    this.clock = clock;
    this.reset();
  }

  reset() {
    this.tokens = new Map(); // token → user name
    this.scans = new Map(); // sid → session
    seed(this, this.clock.now());
  }

  issueToken(username) {
    const token = crypto.randomBytes(16).toString('hex');
    this.tokens.set(token, username);
    return token;
  }

  publicUser(username) {
    const u = this.users.get(username);
    return u ? { id: u.id, username: u.username, nickname: u.nickname } : null;
  }

  newId(kind) {
    return this.nextId[kind]++;
  }

  scanStatus(session) {
    if (session.status !== 'confirmed' && session.status !== 'expired' &&
        this.clock.now() >= session.created + SCAN_SESSION_SECONDS * 1000) session.status = 'expired';
    return session.status;
  }
}

// ---------------------------------------------------------------------------------------------
// Answer helpers

const ok = (fields = {}) => ({ status: 200, json: { ok: true, ...fields } });
const fail = (status, msg) => ({ status, json: { ok: false, msg } });
const notFound = (what) => fail(404, `${what}不存在`);
const bytes = (data, contentType) => ({ status: 200, bytes: data, contentType });

const text = (v) => (v === undefined || v === null ? '' : String(v));
const trimmed = (v) => text(v).trim();
const toInt = (v) => {
  const n = Number.parseInt(text(v), 10);
  return Number.isFinite(n) ? n : 0;
};
const idParam = (s) => (/^\d+$/.test(s) ? Number(s) : null);
const includesKeyword = (keyword, ...fields) =>
  !keyword || fields.some((f) => text(f).toLowerCase().includes(keyword.toLowerCase()));

function mimeOf(filename) {
  const ext = /\.([A-Za-z0-9]+)$/.exec(filename || '')?.[1]?.toLowerCase();
  return {
    png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp',
    webm: 'audio/webm', mp3: 'audio/mpeg', wav: 'audio/wav', ogg: 'audio/ogg', m4a: 'audio/mp4',
    txt: 'text/plain; charset=utf-8', pdf: 'application/pdf', json: 'application/json',
  }[ext] || 'application/octet-stream';
}

// Parts of an upload as { file, type, mode }; an error answer when the form is unusable.
function uploadParts(ctx) {
  if (!ctx.parts) return { error: fail(400, '请求不是 multipart/form-data 表单') };
  const file = ctx.parts.find((p) => p.name === 'file');
  if (!file || file.filename === null) return { error: fail(400, '缺少文件') };
  const field = (name) => {
    const p = ctx.parts.find((q) => q.name === name);
    return p ? p.data.toString('utf8') : undefined;
  };
  return { file, type: field('type'), mode: field('mode') };
}

// ---------------------------------------------------------------------------------------------
// Records as the client reads them

function memoRecord(state, m) {
  const remindAt = parseTime(m.remind);
  return {
    id: m.id,
    title: m.title,
    content: m.content,
    status: m.status,
    createdAt: formatTime(m.createdAt),
    remind: m.remind,
    remindDue: remindAt !== null && remindAt <= state.clock.now(),
    attachments: m.attachments.map((aid) => {
      const a = state.attachments.get(aid);
      return { id: a.id, type: a.type, name: a.name, url: `/api/memo/attachment/${a.id}` };
    }),
  };
}

const summaryOf = (content) => {
  const chars = [...text(content).replace(/\s+/g, ' ')];
  return chars.length > 60 ? `${chars.slice(0, 60).join('')}…` : chars.join('');
};

const squareEntry = (n) => ({
  id: n.id, title: n.title, summary: summaryOf(n.content), author: n.owner, updatedAt: formatTime(n.updatedAt),
});

const lawEntry = (l) => ({
  id: l.id, 标题: l.title, 类别: l.category, 来源: l.source, 更新时间: formatTime(l.updatedAt), 添加者: l.adder,
});

const caseEntry = (c) => ({
  id: c.id, 标题: c.title, 类别: c.category, 用户名: c.owner, 更新时间: formatTime(c.updatedAt),
});

const visibleCase = (c, user) => c.visibility === 'all' || c.owner === user;
const visibleNote = (n, user) => n.visibility === 'all' || n.owner === user;

function citations(state, lawId, user) {
  const out = [];
  for (const c of state.cases) {
    if (!visibleCase(c, user)) continue;
    for (const link of c.laws) if (link.lawId === lawId) out.push({ c, link });
  }
  return out;
}

function usageOf(state, user) {
  if (!state.usage.has(user)) {
    state.usage.set(user, { consult: { count: 0, token_in: 0, token_out: 0 }, need: { count: 0, token_in: 0, token_out: 0 },
      quota: { default: 100000, extra: 0 } });
  }
  return state.usage.get(user);
}

const tokensOf = (s) => Math.ceil([...text(s)].length * 1.5) + 20;

function checkAiAttachments(state, user, ids) {
  if (ids !== undefined && !Array.isArray(ids)) return fail(400, 'attach_ids 必须是数组');
  for (const id of ids || []) {
    const f = state.aiFiles.get(toInt(id));
    if (!f || f.owner !== user) return fail(400, `附件不存在：${id}`);
  }
  return null;
}

function chargeAi(state, user, kind, input, output) {
  const u = usageOf(state, user);
  const used = u.consult.token_in + u.consult.token_out + u.need.token_in + u.need.token_out;
  if (used >= u.quota.default + u.quota.extra) return fail(403, '免费额度已用完，请联系管理员开通');
  u[kind].count += 1;
  u[kind].token_in += tokensOf(input);
  u[kind].token_out += tokensOf(output);
  return null;
}

// ---------------------------------------------------------------------------------------------
// Routes: [method, pattern, auth, handler(ctx, ...captures)]

const routes = [
  // --- session
  ['POST', /^\/api\/wx\/login_pc$/, 'none', ({ state, json }) => {
    const username = trimmed(json.username);
    const code = trimmed(json.code);
    if (!username) return fail(400, '请输入用户名');
    if (!code) return fail(400, '请输入动态码');
    const user = state.users.get(username);
    if (!user) return fail(400, '用户不存在');
    if (code !== user.code) return fail(400, '动态码错误或已过期');
    return ok({ token: state.issueToken(username), user: state.publicUser(username) });
  }],
  ['GET', /^\/api\/wx\/me$/, 'bearer', ({ state, user }) => ok({ user: state.publicUser(user) })],
  ['POST', /^\/api\/wx\/scan_login\/create$/, 'none', ({ state }) => {
    const sid = crypto.randomBytes(12).toString('hex');
    state.scans.set(sid, { sid, created: state.clock.now(), status: 'waiting', username: null, token: null });
    return ok({ sid, expire_seconds: SCAN_SESSION_SECONDS });
  }],
  ['GET', /^\/api\/wx\/scan_login\/status$/, 'none', ({ state, query }) => {
    const session = state.scans.get(text(query.get('sid')));
    if (!session) return notFound('扫码会话');
    const status = state.scanStatus(session);
    if (status !== 'confirmed') return ok({ status });
    return ok({ status, token: session.token, user: state.publicUser(session.username) });
  }],
  ['GET', /^\/api\/wx\/scan_login\/mini_qrcode$/, 'none', ({ state, query }) => {
    const session = state.scans.get(text(query.get('sid')));
    if (!session) return notFound('扫码会话');
    if (state.scanStatus(session) === 'expired') return fail(410, '二维码已过期');
    return bytes(qrPng(`KVT:${session.sid}`), 'image/png');
  }],

  // --- to-dos
  ['GET', /^\/api\/memo\/list$/, 'bearer', ({ state, user }) => ok({
    list: state.memos.filter((m) => m.owner === user).sort((a, b) => b.createdAt - a.createdAt || b.id - a.id)
      .map((m) => memoRecord(state, m)),
  })],
  ['POST', /^\/api\/memo$/, 'bearer', ({ state, user, json }) => {
    const title = text(json.title);
    const content = text(json.content);
    const remind = text(json.remind);
    if (!title.trim() && !content.trim()) return fail(400, '标题和内容不能都为空');
    if (remind && parseTime(remind) === null) return fail(400, '提醒时间格式错误');
    const id = state.newId('memo');
    state.memos.push({ id, owner: user, title, content, remind, status: json.status === 'done' ? 'done' : 'todo',
      createdAt: state.clock.now(), attachments: [] });
    return ok({ id });
  }],
  ['PUT', /^\/api\/memo\/([^/]+)$/, 'bearer', ({ state, user, json }, id) => {
    const m = state.memos.find((x) => x.id === idParam(id) && x.owner === user);
    if (!m) return notFound('待办');
    if (json.remind !== undefined && text(json.remind) && parseTime(json.remind) === null) return fail(400, '提醒时间格式错误');
    for (const key of ['title', 'content', 'remind']) if (json[key] !== undefined) m[key] = text(json[key]);
    if (json.status !== undefined) m.status = json.status === 'done' ? 'done' : 'todo';
    return ok();
  }],
  ['DELETE', /^\/api\/memo\/attachment\/([^/]+)$/, 'bearer', ({ state, user }, aid) => {
    const a = state.attachments.get(idParam(aid));
    if (!a || a.owner !== user) return notFound('附件');
    state.attachments.delete(a.id);
    const m = state.memos.find((x) => x.id === a.memoId);
    if (m) m.attachments = m.attachments.filter((x) => x !== a.id);
    return ok();
  }],
  ['GET', /^\/api\/memo\/attachment\/([^/]+)$/, 'bearer', ({ state, user }, aid) => {
    const a = state.attachments.get(idParam(aid));
    if (!a || a.owner !== user) return notFound('附件');
    return bytes(a.data, a.mime);
  }],
  ['DELETE', /^\/api\/memo\/([^/]+)$/, 'bearer', ({ state, user }, id) => {
    const m = state.memos.find((x) => x.id === idParam(id) && x.owner === user);
    if (!m) return notFound('待办');
    for (const aid of m.attachments) state.attachments.delete(aid);
    state.memos = state.memos.filter((x) => x !== m);
    return ok();
  }],
  ['POST', /^\/api\/memo\/([^/]*)\/upload$/, 'bearer', (ctx, id) => {
    const { state, user } = ctx;
    const m = state.memos.find((x) => x.id === idParam(id) && x.owner === user);
    if (!m) return notFound('待办');
    const { file, type, error } = uploadParts(ctx);
    if (error) return error;
    const aid = state.newId('attachment');
    const kind = type === undefined ? 'file' : type;
    state.attachments.set(aid, { id: aid, owner: user, memoId: m.id, type: kind, name: file.filename,
      mime: mimeOf(file.filename), data: Buffer.from(file.data) });
    m.attachments.push(aid);
    return ok({ id: aid, url: `/api/memo/attachment/${aid}` });
  }],

  // --- notes and the note square
  ['GET', /^\/api\/note\/list$/, 'bearer', ({ state, user }) => ok({
    list: state.notes.filter((n) => n.owner === user).sort((a, b) => b.updatedAt - a.updatedAt).map((n) => ({
      id: n.id, 标题: n.title, 内容: n.content, 更新时间: formatTime(n.updatedAt),
      关联法规id: n.lawId, 关联条号: n.articleNo, 可见性: n.visibility,
    })),
  })],
  ['GET', /^\/api\/note\/public$/, 'bearer', ({ state, query }) => {
    const author = trimmed(query.get('author'));
    return ok({
      list: state.notes.filter((n) => n.visibility === 'all' && (!author || n.owner === author))
        .sort((a, b) => b.updatedAt - a.updatedAt).map(squareEntry),
    });
  }],
  ['POST', /^\/api\/note\/fav\/toggle$/, 'bearer', ({ state, user, json }) => {
    const n = state.notes.find((x) => x.id === toInt(json.note_id));
    if (!n || !visibleNote(n, user)) return notFound('笔记');
    if (!state.noteFavs.has(user)) state.noteFavs.set(user, new Map());
    const favs = state.noteFavs.get(user);
    if (favs.has(n.id)) favs.delete(n.id);
    else favs.set(n.id, state.clock.now());
    return ok({ faved: favs.has(n.id) });
  }],
  ['GET', /^\/api\/note\/fav\/list$/, 'bearer', ({ state, user }) => {
    const favs = [...(state.noteFavs.get(user) || new Map())].sort((a, b) => b[1] - a[1]);
    const list = [];
    for (const [id] of favs) {
      const n = state.notes.find((x) => x.id === id);
      if (n && visibleNote(n, user)) list.push(squareEntry(n));
    }
    return ok({ list });
  }],
  ['GET', /^\/api\/note\/fav\/check$/, 'bearer', ({ state, user, query }) =>
    ok({ faved: Boolean(state.noteFavs.get(user)?.has(toInt(query.get('note_id')))) })],
  ['GET', /^\/api\/note\/([^/]+)$/, 'bearer', ({ state, user }, id) => {
    const n = state.notes.find((x) => x.id === idParam(id));
    if (!n || !visibleNote(n, user)) return fail(404, '笔记不存在或无权查看');
    return ok({ item: { id: n.id, 标题: n.title, 用户名: n.owner, 更新时间: formatTime(n.updatedAt), 内容: n.content,
      可见性: n.visibility, 关联法规id: n.lawId, 关联条号: n.articleNo } });
  }],
  ['POST', /^\/api\/note$/, 'bearer', ({ state, user, json }) => {
    const fields = noteFields(json);
    if (fields.error) return fields.error;
    const id = state.newId('note');
    state.notes.push({ id, owner: user, updatedAt: state.clock.now(), ...fields });
    return ok({ id });
  }],
  ['PUT', /^\/api\/note\/([^/]+)$/, 'bearer', ({ state, user, json }, id) => {
    const n = state.notes.find((x) => x.id === idParam(id) && x.owner === user);
    if (!n) return notFound('笔记');
    const fields = noteFields(json);
    if (fields.error) return fields.error;
    Object.assign(n, fields, { updatedAt: state.clock.now() }); // a full replace: an absent law_id unlinks
    return ok();
  }],
  ['DELETE', /^\/api\/note\/([^/]+)$/, 'bearer', ({ state, user }, id) => {
    const n = state.notes.find((x) => x.id === idParam(id) && x.owner === user);
    if (!n) return notFound('笔记');
    state.notes = state.notes.filter((x) => x !== n);
    return ok();
  }],

  // --- laws, cases and law favourites
  ['GET', /^\/api\/case-type\/list$/, 'bearer', ({ state }) => ok({
    cats: state.caseTypes.map((t) => ({ id: t.id, 名称: t.name, 法规数: state.laws.filter((l) => l.typeIds.includes(t.id)).length })),
    total_laws: state.laws.length,
  })],
  ['GET', /^\/api\/law\/list$/, 'bearer', ({ state, user, query }) => {
    const type = query.get('case_type_id');
    const keyword = trimmed(query.get('keyword'));
    const mine = query.get('owner') === 'me';
    return ok({
      list: state.laws.filter((l) => (!type || l.typeIds.includes(toInt(type))) && (!mine || l.adder === user) &&
        includesKeyword(keyword, l.title, l.body)).map(lawEntry),
    });
  }],
  ['GET', /^\/api\/case\/list$/, 'bearer', ({ state, user, query }) => {
    const type = query.get('case_type_id');
    const keyword = trimmed(query.get('keyword'));
    const mine = query.get('owner') === 'me';
    return ok({
      list: state.cases.filter((c) => visibleCase(c, user) && (!type || c.typeId === toInt(type)) &&
        (!mine || c.owner === user) && includesKeyword(keyword, c.title, c.content)).map(caseEntry),
    });
  }],
  ['GET', /^\/api\/law\/([^/]+)\/cases$/, 'bearer', ({ state, user }, id) => {
    const law = state.laws.find((l) => l.id === idParam(id));
    if (!law) return notFound('法规');
    const links = citations(state, law.id, user);
    const verified = links.filter(({ link }) => link.verify !== '待审核');
    return ok({
      cases: verified.map(({ c, link }) => ({ 案例id: c.id, 关联类型: link.kind, 标题: c.title, 条款说明: link.note })),
      citation_count: verified.length,
      pending_count: links.length - verified.length,
    });
  }],
  ['GET', /^\/api\/law\/([^/]+)$/, 'bearer', ({ state }, id) => {
    const l = state.laws.find((x) => x.id === idParam(id));
    if (!l) return notFound('法规');
    const cited = state.cases.reduce((n, c) => n + c.laws.filter((k) => k.lawId === l.id && k.verify !== '待审核').length, 0);
    return ok({ item: { id: l.id, 标题: l.title, 类别: l.category, 来源: l.source, 添加者: l.adder,
      更新时间: formatTime(l.updatedAt), 收录状态: l.status, 被引用数: cited, 正文: l.body } });
  }],
  ['POST', /^\/api\/law$/, 'bearer', ({ state, user, json }) => {
    const title = trimmed(json.title);
    const body = trimmed(json.content);
    if (!title && !body) return fail(400, '标题和内容不能都为空');
    const id = state.newId('law');
    state.laws.push({ id, title, category: trimmed(json.category), source: '用户添加', adder: user, typeIds: [],
      status: '待审核', updatedAt: state.clock.now(), keywords: [], body });
    return ok({ id });
  }],
  ['DELETE', /^\/api\/law\/([^/]+)$/, 'bearer', ({ state, user, query }, id) => {
    const l = state.laws.find((x) => x.id === idParam(id));
    if (!l) return notFound('法规');
    if (l.adder !== user) return fail(403, '只能删除自己添加的法规');
    if (query.get('force') !== '1' && state.cases.some((c) => c.laws.some((k) => k.lawId === l.id))) {
      return fail(409, '该法规已被案例引用，确认删除请加 force=1');
    }
    state.laws = state.laws.filter((x) => x !== l);
    for (const c of state.cases) c.laws = c.laws.filter((k) => k.lawId !== l.id);
    return ok();
  }],
  ['GET', /^\/api\/case\/([^/]+)$/, 'bearer', ({ state, user }, id) => {
    const c = state.cases.find((x) => x.id === idParam(id));
    if (!c || !visibleCase(c, user)) return fail(404, '案例不存在或无权查看');
    return ok({ item: { id: c.id, 标题: c.title, 类别: c.category, 用户名: c.owner, 更新时间: formatTime(c.updatedAt),
      可见性: c.visibility, 内容: c.content, 类型id: c.typeId,
      laws: c.laws.map((k) => ({ 法规id: k.lawId, 关联类型: k.kind, 标题: state.laws.find((l) => l.id === k.lawId)?.title ?? '',
        条款说明: k.note, 核验状态: k.verify })) } });
  }],
  ['POST', /^\/api\/case$/, 'bearer', ({ state, user, json }) => {
    const fields = caseFields(json, {});
    if (fields.error) return fields.error;
    const id = state.newId('case');
    state.cases.push({ id, owner: user, updatedAt: state.clock.now(), laws: [], ...fields });
    return ok({ id });
  }],
  ['PUT', /^\/api\/case\/([^/]+)$/, 'bearer', ({ state, user, json }, id) => {
    const c = state.cases.find((x) => x.id === idParam(id) && x.owner === user);
    if (!c) return notFound('案例');
    const fields = caseFields(json, c);
    if (fields.error) return fields.error;
    Object.assign(c, fields, { updatedAt: state.clock.now() });
    return ok();
  }],
  ['GET', /^\/api\/fav\/list$/, 'bearer', ({ state, user }) => {
    const favs = [...(state.lawFavs.get(user) || new Map())].sort((a, b) => b[1] - a[1]);
    return ok({
      list: favs.map(([id, at]) => {
        const l = state.laws.find((x) => x.id === id);
        return { id, title: l?.title ?? '', cat: l?.category ?? '', source: l?.source ?? '', createdAt: formatTime(at), missing: !l };
      }),
    });
  }],
  ['POST', /^\/api\/fav\/toggle$/, 'bearer', ({ state, user, json }) => {
    const id = toInt(json.law_id);
    if (!state.lawFavs.has(user)) state.lawFavs.set(user, new Map());
    const favs = state.lawFavs.get(user);
    if (favs.has(id)) favs.delete(id);
    else if (!state.laws.some((l) => l.id === id)) return notFound('法规');
    else favs.set(id, state.clock.now());
    return ok({ faved: favs.has(id) });
  }],
  ['GET', /^\/api\/fav\/check$/, 'bearer', ({ state, user, query }) =>
    ok({ faved: Boolean(state.lawFavs.get(user)?.has(toInt(query.get('law_id')))) })],

  // --- feedback tickets
  ['GET', /^\/api\/mini\/feedback\/list$/, 'bearer', ({ state, user }) => ok({
    list: state.tickets.filter((t) => t.owner === user).sort((a, b) => (b.updatedAt ?? b.createdAt) - (a.updatedAt ?? a.createdAt))
      .map((t) => ({ id: t.id, 标题: t.title, 状态: t.state, 类型: t.type,
        更新时间: t.updatedAt === null ? '' : formatTime(t.updatedAt), 创建时间: formatTime(t.createdAt), 消息数: t.messages.length })),
  })],
  ['POST', /^\/api\/mini\/feedback\/new$/, 'bearer', ({ state, user, json }) => {
    const content = trimmed(json.content);
    if (!content) return fail(400, '请填写内容');
    const now = state.clock.now();
    const id = state.newId('ticket');
    state.tickets.push({ id, owner: user, title: trimmed(json.title), type: text(json.type) || '需求', state: '待处理',
      createdAt: now, updatedAt: now,
      messages: [{ id: state.newId('message'), side: 'user', sender: state.publicUser(user).nickname, time: now, content, attachments: [] }] });
    return ok({ id });
  }],
  ['GET', /^\/api\/mini\/feedback\/attachment\/([^/]+)$/, 'image', ({ state, user }, aid) => {
    const f = state.feedbackFiles.get(idParam(aid));
    if (!f || f.owner !== user) return notFound('附件');
    return bytes(f.data, f.mime);
  }],
  ['POST', /^\/api\/mini\/feedback\/([^/]+)\/reply$/, 'bearer', ({ state, user, json }, id) => {
    const t = state.tickets.find((x) => x.id === idParam(id) && x.owner === user);
    if (!t) return notFound('工单');
    const content = trimmed(json.content);
    if (!content) return fail(400, '请填写回复内容');
    const now = state.clock.now();
    t.messages.push({ id: state.newId('message'), side: 'user', sender: state.publicUser(user).nickname, time: now, content, attachments: [] });
    t.updatedAt = now;
    return ok();
  }],
  ['GET', /^\/api\/mini\/feedback\/([^/]+)$/, 'bearer', ({ state, user }, id) => {
    const t = state.tickets.find((x) => x.id === idParam(id) && x.owner === user);
    if (!t) return notFound('工单');
    return ok({
      item: { id: t.id, 标题: t.title, 状态: t.state, 类型: t.type },
      messages: t.messages.map((m) => {
        const side = m.side ?? m.senderSide;
        const out = { id: m.id, 发送方: side, 发送人: m.sender, 时间: formatTime(m.time), 内容: m.content, attachments: m.attachments };
        if (m.side) out.side = m.side;
        return out;
      }),
    });
  }],

  // --- AI assistant
  ['POST', /^\/api\/ai\/upload$/, 'bearer', (ctx) => {
    const { state, user } = ctx;
    const { file, type, mode, error } = uploadParts(ctx);
    if (error) return error;
    if (type !== 'image') return fail(400, '仅支持上传图片');
    const id = state.newId('aiFile');
    state.aiFiles.set(id, { id, owner: user, name: file.filename, mode: mode ?? null, mime: mimeOf(file.filename),
      data: Buffer.from(file.data) });
    return ok({ id, url: `/api/ai/attachment/${id}` });
  }],
  ['GET', /^\/api\/ai\/attachment\/([^/]+)$/, 'image', ({ state, user }, aid) => {
    const f = state.aiFiles.get(idParam(aid));
    if (!f || f.owner !== user) return notFound('附件');
    return bytes(f.data, f.mime);
  }],
  ['POST', /^\/api\/ai\/chat$/, 'bearer', ({ state, user, json }) => {
    const message = trimmed(json.message);
    const ids = json.attach_ids;
    const bad = checkAiAttachments(state, user, ids);
    if (bad) return bad;
    if (!message && !(ids || []).length) return fail(400, '请输入问题');
    const law = message ? state.laws.find((l) => l.keywords.some((k) => message.includes(k))) : null;
    const lines = law
      ? [`【依据知识库】《${law.title}》：${law.body.split('\n')[0]}`]
      : [`【知识库外】这是本地联调服务的模拟回答。你的问题是：「${message}」`];
    if ((ids || []).length) lines.push(`已收到 ${ids.length} 张图片。`);
    const reply = lines.join('\n');
    const over = chargeAi(state, user, 'consult', message, reply);
    return over || ok({ reply });
  }],
  ['POST', /^\/api\/ai\/need$/, 'bearer', ({ state, user, json }) => {
    const content = trimmed(json.content);
    const ids = json.attach_ids;
    const bad = checkAiAttachments(state, user, ids);
    if (bad) return bad;
    if (!content && !(ids || []).length) return fail(400, '请描述你的需求');
    const card = { 标题: [...content].slice(0, 20).join('') || '图片需求', 使用场景: '桌面端日常使用',
      痛点: content || '见附图', 建议: '已记录，产品团队将评估后跟进。' };
    const over = chargeAi(state, user, 'need', content, JSON.stringify(card));
    return over || ok({ id: state.newId('need'), card });
  }],
  ['GET', /^\/api\/ai\/usage$/, 'bearer', ({ state, user }) => {
    const u = usageOf(state, user);
    const totalTokens = u.consult.token_in + u.consult.token_out + u.need.token_in + u.need.token_out;
    const total = u.quota.default + u.quota.extra;
    return ok({
      consult: { ...u.consult }, need: { ...u.need },
      total_tokens: totalTokens, total_count: u.consult.count + u.need.count,
      fee_estimate: Number((totalTokens * 0.000002).toFixed(4)),
      quota: { default: u.quota.default, extra: u.quota.extra, total, used: totalTokens, remaining: Math.max(0, total - totalTokens) },
    });
  }],

  // --- self-update
  ['GET', /^\/api\/desktop\/latest$/, 'bearer', ({ state }) => ({ status: 200, json: state.latest })],
  // The release archive of the client line, signed; fetched without a login, as the client does.
  ['GET', /^\/download\/([^/]+)$/, 'none', ({ release }, name) =>
    (release && '/download/' + name === RELEASE_PATH
      ? { status: 200, bytes: release(), contentType: 'application/zip' }
      : fail(404, '文件不存在'))],
];

function noteFields(json) {
  const title = trimmed(json.title);
  const content = trimmed(json.content);
  if (!title && !content) return { error: fail(400, '标题和内容不能都为空') };
  const visibility = json.visibility === undefined ? 'private' : text(json.visibility);
  if (visibility !== 'all' && visibility !== 'private') return { error: fail(400, 'visibility 只能是 all 或 private') };
  return { title, content, visibility, lawId: toInt(json.law_id), articleNo: toInt(json.article_no) };
}

function caseFields(json, current) {
  const pick = (key, fallback) => (json[key] === undefined ? fallback : trimmed(json[key]));
  const title = pick('title', current.title ?? '');
  const content = pick('content', current.content ?? '');
  if (!title && !content) return { error: fail(400, '标题和内容不能都为空') };
  const visibility = pick('visibility', current.visibility ?? 'private');
  if (visibility !== 'all' && visibility !== 'private') return { error: fail(400, 'visibility 只能是 all 或 private') };
  return { title, content, visibility, category: pick('category', current.category ?? ''),
    typeId: json['类型id'] === undefined ? current.typeId ?? 0 : toInt(json['类型id']) };
}

// ---------------------------------------------------------------------------------------------

function decodeSegment(s) {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

function bearerToken(req) {
  const m = /^Bearer (.+)$/i.exec(req.headers.authorization || '');
  return m ? m[1] : '';
}

// Answers one request of the service API. ctx: { state, req, path, query (URLSearchParams), json, parts }.
export function handleApi(ctx) {
  let pathMatched = false;
  for (const [method, pattern, auth, handler] of routes) {
    const m = pattern.exec(ctx.path);
    if (!m) continue;
    pathMatched = true;
    if (method !== ctx.req.method) continue;
    if (auth !== 'none') {
      const token = bearerToken(ctx.req) || (auth === 'image' ? text(ctx.query.get('token')) : '');
      const user = ctx.state.tokens.get(token);
      if (!user) return fail(401, '未登录或登录已过期');
      ctx.user = user;
    }
    if (ctx.jsonError) return fail(400, '请求体不是合法的 JSON');
    return handler(ctx, ...m.slice(1).map(decodeSegment));
  }
  return pathMatched ? fail(405, '请求方法不支持') : fail(404, '接口不存在');
}
