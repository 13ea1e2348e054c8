// The demo data of the stand-in service. Times are placed relative to the service clock at the moment
// of seeding, so a fresh service always has one reminder that falls due five minutes later.
//
// Accounts (user name / dynamic code; the password is not checked):
//   demo / 123456    the account for local use, with to-dos, notes, favourites and a feedback ticket
//   alice / 654321   a second account; author of public notes and cases
//   bob / 246810     a third account; author of a public note and a case

import { demoPicture, wavTone } from './media.mjs';
import { RELEASE_NOTES, RELEASE_PATH, RELEASE_VERSION } from './update-archive.mjs';

export const DEMO_USER = 'demo';
export const DEMO_CODE = '123456';
export const SCAN_SESSION_SECONDS = 180;

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

const pad = (n) => String(n).padStart(2, '0');

// Local time as "YYYY-MM-DD HH:MM:SS", or "YYYY-MM-DD HH:MM" without seconds.
export function formatTime(ms, seconds = true) {
  const d = new Date(ms);
  const text = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
  return seconds ? `${text}:${pad(d.getSeconds())}` : text;
}

// "YYYY-MM-DD HH:MM[:SS]" (or with "T") in local time; null when it is not such a text.
export function parseTime(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?$/.exec(String(text ?? ''));
  if (!m) return null;
  const ms = new Date(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +(m[6] || 0)).getTime();
  return Number.isNaN(ms) ? null : ms;
}

export function seed(state, now) {
  const at = (offset) => now + offset;
  const nextMinute = Math.ceil(now / MINUTE) * MINUTE;
  const startOfDay = new Date(now).setHours(0, 0, 0, 0);

  state.users = new Map(
    [
      { id: 1, username: 'demo', nickname: '演示用户', code: DEMO_CODE },
      { id: 2, username: 'alice', nickname: '李律师', code: '654321' },
      { id: 3, username: 'bob', nickname: '王法官', code: '246810' },
    ].map((u) => [u.username, u]),
  );

  const files = [
    { id: 1, type: 'image', name: '证据照片.png', mime: 'image/png', data: demoPicture() },
    { id: 2, type: 'file', name: '会议纪要.txt', mime: 'text/plain; charset=utf-8',
      data: Buffer.from('会议纪要\n1. 证据目录周三前定稿\n2. 庭审提纲由张律师负责\n') },
    { id: 3, type: 'voice', name: '语音.wav', mime: 'audio/wav', data: wavTone() },
  ];
  state.attachments = new Map(files.map((f) => [f.id, { ...f, owner: 'demo', memoId: 2 }]));

  state.memos = [
    { id: 1, owner: 'demo', title: '提交季度报告', content: '整理本季度结案数据，周五前交给主任',
      status: 'todo', createdAt: at(-3 * HOUR), remind: formatTime(nextMinute + 5 * MINUTE, false), attachments: [] },
    { id: 2, owner: 'demo', title: '整理案卷材料', content: '张某合同纠纷案：证据目录、庭审笔录',
      status: 'todo', createdAt: at(-2 * DAY), remind: '', attachments: [1, 2, 3] },
    { id: 3, owner: 'demo', title: '续交执业年检材料', content: '',
      status: 'todo', createdAt: at(-5 * DAY), remind: formatTime(startOfDay + DAY + 9 * HOUR, false), attachments: [] },
    { id: 4, owner: 'demo', title: '阅读新修订的公司法', content: '重点看注册资本认缴期限的变化',
      status: 'done', createdAt: at(-10 * DAY), remind: formatTime(startOfDay - DAY + 20 * HOUR, false), attachments: [] },
    { id: 5, owner: 'alice', title: '准备仲裁答辩状', content: '', status: 'todo',
      createdAt: at(-HOUR), remind: '', attachments: [] },
  ];

  state.notes = [
    { id: 1, owner: 'demo', title: '合同法要点', content: '违约责任：继续履行、采取补救措施或者赔偿损失。\n注意约定违约金过高时可请求调整。',
      updatedAt: at(-DAY), lawId: 1, articleNo: 577, visibility: 'private' },
    { id: 2, owner: 'demo', title: '诉讼时效笔记', content: '普通诉讼时效三年，自知道或者应当知道权利受到损害以及义务人之日起计算。',
      updatedAt: at(-2 * DAY), lawId: 2, articleNo: 188, visibility: 'all' },
    { id: 3, owner: 'demo', title: '', content: '随手记：明早 9 点开庭，带齐原件。',
      updatedAt: at(-3 * HOUR), lawId: 0, articleNo: 0, visibility: 'private' },
    { id: 4, owner: 'alice', title: '劳动争议举证责任', content: '用人单位掌握管理的证据（考勤、工资发放记录）由用人单位提供，不提供的承担不利后果。',
      updatedAt: at(-4 * HOUR), lawId: 3, articleNo: 39, visibility: 'all' },
    { id: 5, owner: 'alice', title: '民间借贷利率上限', content: '合同成立时一年期贷款市场报价利率四倍为上限，超过部分不予支持。',
      updatedAt: at(-6 * DAY), lawId: 4, articleNo: 25, visibility: 'all' },
    { id: 6, owner: 'bob', title: '刑事辩护阅卷技巧', content: '先看起诉意见书，再按时间线梳理证据，标注矛盾点。',
      updatedAt: at(-8 * HOUR), lawId: 0, articleNo: 0, visibility: 'all' },
    { id: 7, owner: 'bob', title: '个人备忘', content: '不公开的笔记', updatedAt: at(-HOUR),
      lawId: 0, articleNo: 0, visibility: 'private' },
  ];
  state.noteFavs = new Map([['demo', new Map([[4, at(-2 * HOUR)]])]]);

  state.caseTypes = [
    { id: 1, name: '合同纠纷' },
    { id: 2, name: '劳动争议' },
    { id: 3, name: '民间借贷' },
    { id: 4, name: '侵权责任' },
  ];
  state.laws = [
    { id: 1, title: '民法典 第五百七十七条（违约责任）', category: '民事', source: '全国人民代表大会', adder: '管理员',
      typeIds: [1, 3], status: '已收录', updatedAt: at(-30 * DAY), keywords: ['违约', '合同'],
      body: '当事人一方不履行合同义务或者履行合同义务不符合约定的，应当承担继续履行、采取补救措施或者赔偿损失等违约责任。' },
    { id: 2, title: '民法典 第一百八十八条（诉讼时效）', category: '民事', source: '全国人民代表大会', adder: '管理员',
      typeIds: [1, 2, 3, 4], status: '已收录', updatedAt: at(-30 * DAY), keywords: ['时效'],
      body: '向人民法院请求保护民事权利的诉讼时效期间为三年。法律另有规定的，依照其规定。\n诉讼时效期间自权利人知道或者应当知道权利受到损害以及义务人之日起计算。' },
    { id: 3, title: '劳动合同法 第三十九条（过失性辞退）', category: '劳动', source: '全国人民代表大会常务委员会', adder: '管理员',
      typeIds: [2], status: '已收录', updatedAt: at(-20 * DAY), keywords: ['辞退', '劳动合同'],
      body: '劳动者有下列情形之一的，用人单位可以解除劳动合同：\n（一）在试用期间被证明不符合录用条件的；\n（二）严重违反用人单位的规章制度的；' },
    { id: 4, title: '民间借贷司法解释 第二十五条（利率上限）', category: '司法解释', source: '最高人民法院', adder: 'alice',
      typeIds: [3], status: '已收录', updatedAt: at(-12 * DAY), keywords: ['借贷', '利率'],
      body: '出借人请求借款人按照合同约定利率支付利息的，人民法院应予支持，但是双方约定的利率超过合同成立时一年期贷款市场报价利率四倍的除外。' },
    { id: 5, title: '本所合同审查指引', category: '内部规范', source: '用户添加', adder: 'demo',
      typeIds: [1], status: '待审核', updatedAt: at(-DAY), keywords: [],
      body: '一、审查主体资格；二、审查标的与价款；三、审查违约责任条款。' },
  ];
  state.cases = [
    { id: 1, title: '某科技公司诉某贸易公司买卖合同纠纷案', category: '合同纠纷', typeId: 1, owner: 'alice',
      visibility: 'all', updatedAt: at(-5 * DAY),
      content: '被告逾期交货且质量不符合约定，法院判令被告赔偿原告损失。',
      laws: [
        { lawId: 1, kind: '适用', note: '第五百七十七条 违约责任', verify: '已核验' },
        { lawId: 2, kind: '引用', note: '诉讼时效抗辩未获支持', verify: '待审核' },
      ] },
    { id: 2, title: '王某诉某物流公司劳动争议案', category: '劳动争议', typeId: 2, owner: 'bob',
      visibility: 'all', updatedAt: at(-9 * DAY),
      content: '公司以严重违纪为由解除劳动合同，但未能举证规章制度经民主程序制定，被判违法解除。',
      laws: [
        { lawId: 3, kind: '适用', note: '第三十九条第（二）项', verify: '已核验' },
        { lawId: 2, kind: '', note: '', verify: '已核验' },
      ] },
    { id: 3, title: '张某与李某民间借贷纠纷案', category: '民间借贷', typeId: 3, owner: 'demo',
      visibility: 'private', updatedAt: at(-2 * DAY),
      content: '约定年利率 36%，超过上限部分不予支持。',
      laws: [
        { lawId: 4, kind: '适用', note: '利率上限', verify: '已核验' },
        { lawId: 1, kind: '参照', note: '', verify: '已核验' },
      ] },
  ];
  // Law 99 was deleted after it became a favourite.
  state.lawFavs = new Map([['demo', new Map([[1, at(-3 * DAY)], [99, at(-20 * DAY)]])]]);

  state.feedbackFiles = new Map([
    [1, { id: 1, owner: 'demo', type: 'image', mime: 'image/png', data: demoPicture(64, 40) }],
    [2, { id: 2, owner: 'demo', type: 'file', mime: 'text/plain; charset=utf-8', data: Buffer.from('日志：scan poll timeout\n') }],
  ]);
  state.tickets = [
    { id: 1, owner: 'demo', title: '扫码登录偶尔无反应', type: 'BUG', state: '处理中',
      createdAt: at(-2 * DAY), updatedAt: at(-DAY),
      messages: [
        { id: 1, side: 'user', sender: '演示用户', time: at(-2 * DAY), content: '扫码后手机提示成功，桌面端没有进入，截图见附件。',
          attachments: [{ id: 1, type: 'image' }, { id: 2, type: 'file' }] },
        { id: 2, side: 'admin', sender: '客服小岚', time: at(-DAY), content: '感谢反馈，已定位到轮询超时的问题，下个版本修复。',
          attachments: [] },
      ] },
    { id: 2, owner: 'demo', title: '希望支持导出笔记', type: '需求', state: '已解决',
      createdAt: at(-15 * DAY), updatedAt: null,
      messages: [
        // The service's older records name the side only under 发送方.
        { id: 3, side: null, senderSide: 'user', sender: '演示用户', time: at(-15 * DAY), content: '能否把笔记导出为 TXT？', attachments: [] },
      ] },
  ];

  state.aiFiles = new Map();
  state.usage = new Map([
    ['demo', { consult: { count: 3, token_in: 1200, token_out: 2400 }, need: { count: 1, token_in: 300, token_out: 500 },
      quota: { default: 100000, extra: 0 } }],
  ]);

  state.latest = {
    tq: { version: RELEASE_VERSION, download_url: RELEASE_PATH, notes: RELEASE_NOTES },
    legacy: { version: '2.3.1', download_url: 'https://example.invalid/legacy-desktop', notes: '旧版桌面端' },
  };

  state.nextId = { memo: 100, attachment: 100, note: 100, law: 100, case: 100, ticket: 100, message: 100, aiFile: 100, need: 100 };
}
