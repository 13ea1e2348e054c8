// The AI assistant: a conversation with the service's AI in legal consultation or requirement
// submission, with images attached to a message, and the usage overlay. The conversation lives in
// this page only; each message is sent alone.
(function () {
  'use strict';

  const API = window.MemoAPI;

  const WELCOME = {
    consult:
      '你好，我是青榆研判法律咨询助手。优先基于小程序里的「法律法规 / 案例 / 笔记」（仅你有权限可见的部分）回答并标注【依据知识库】；' +
      '知识库里没有的，我也会用通用知识回答并标注【知识库外】。可以发送文字、图片。',
    need:
      '你好，这里是需求提交。把你对「岚舟格 / 青榆研判系统」的想法、痛点、建议用文字（或图片）告诉我，AI 会整理成结构化需求卡后入库，方便我们跟进。',
  };
  const PAY_NOTICE =
    '本功能采用「免费额度制」：每人有默认免费 token 额度，用完后将暂停使用，需联系管理员开通。\n\n' +
    '当前不向您实收费用，仅消耗额度。请勿在对话中输入涉案、涉密信息（人名、账号、证件号等）。';
  const LONG_WAIT_S = 20;

  let mode = 'consult';
  let msgs = []; // {role: "user" | "ai", content}
  let attaches = []; // {id, name, type: "image"} waiting for the next message
  let thinking = false;
  let timer = null;
  let seconds = 0;
  let bound = false;

  // Generations: an answer whose generation has moved on is dropped.
  let chatGen = 0; // every new conversation
  let sessionGen = 0; // every change of session (uploads and usage belong to the user who asked)

  const text = (v) => (v === undefined || v === null ? '' : String(v));
  const errText = (e) => (typeof e === 'string' ? e : text(e && e.message));
  const orDash = (v) => (v === undefined || v === null || v === '' ? '—' : v);
  const obj = (v) => (v && typeof v === 'object' ? v : {});

  // ------------------------------------------------------------------------------------------
  // Conversation

  function renderMsgs() {
    const box = $('ai-msgs');
    let html = msgs
      .map(
        (m) =>
          '<div class="msg ' + (m.role === 'user' ? 'me' : 'them') + '"><div class="who">' +
          (m.role === 'user' ? '我' : 'AI') + '</div>' + escWrapped(m.content) + '</div>',
      )
      .join('');
    if (thinking) {
      html +=
        '<div class="msg them thinking"><div class="who">AI</div><span class="dots">● ● ●</span> AI 正在思考… ' +
        '<span id="ai-think-sec">' + seconds + '</span> 秒<div id="ai-think-tip">' +
        (seconds >= LONG_WAIT_S ? 'AI 正在生成较长回答，请稍候…' : '') + '</div></div>';
    }
    box.innerHTML = html;
    box.scrollTop = box.scrollHeight;
  }

  function tick() {
    seconds++;
    const sec = $('ai-think-sec');
    if (sec) sec.textContent = String(seconds);
    if (seconds === LONG_WAIT_S) {
      const tip = $('ai-think-tip');
      if (tip) tip.textContent = 'AI 正在生成较长回答，请稍候…';
    }
  }

  function startThinking() {
    thinking = true;
    seconds = 0;
    renderMsgs();
    if (timer) clearInterval(timer);
    timer = setInterval(tick, 1000);
  }

  function stopThinking() {
    thinking = false;
    if (timer) clearInterval(timer);
    timer = null;
    const bubble = $('ai-msgs').querySelector('.msg.thinking');
    if (bubble) bubble.remove();
  }

  function renderAttaches() {
    const box = $('ai-attaches');
    box.innerHTML = attaches
      .map((a, i) => '<span class="ai-att">🖼️ ' + escRow(a.name) + '<span class="x" data-i="' + i + '">✕</span></span>')
      .join('');
    box.querySelectorAll('.x').forEach((x) => {
      const a = attaches[Number(x.getAttribute('data-i'))];
      x.addEventListener('click', () => {
        attaches = attaches.filter((b) => b !== a);
        renderAttaches();
      });
    });
  }

  // A new conversation in mode m. An answer still awaited belongs to the old one and is dropped.
  function resetChat(m) {
    chatGen++;
    stopThinking();
    $('ai-send').disabled = false;
    mode = m;
    msgs = [];
    attaches = [];
    renderAttaches();
    msgs.push({ role: 'ai', content: WELCOME[m] || WELCOME.consult });
    renderMsgs();
  }

  function needReply(r) {
    if (!r || r.ok !== true) return (r && r.msg) || '提交失败';
    const card = obj(r.card);
    const id = r.id === undefined || r.id === null || r.id === '' ? '-' : r.id;
    return [
      '✅ 需求已提交（编号 #' + id + '），AI 已整理如下：',
      '标题：' + orDash(card['标题']),
      '使用场景：' + orDash(card['使用场景']),
      '痛点：' + orDash(card['痛点']),
      '建议：' + orDash(card['建议']),
    ].join('\n');
  }

  function consultReply(r) {
    if (r && r.ok === true) return text(r.reply);
    return (r && r.msg) || '出错了';
  }

  async function send() {
    const btn = $('ai-send');
    if (btn.disabled) return; // an answer is awaited
    const field = $('ai-text');
    const message = field.value.trim();
    if (!message && !attaches.length) return;
    let content = message;
    if (attaches.length) content += (message ? '\n' : '') + '[图片×' + attaches.length + ']';
    msgs.push({ role: 'user', content });
    field.value = '';
    const ids = attaches.map((a) => a.id);
    attaches = [];
    renderAttaches();
    btn.disabled = true;
    startThinking();
    const gen = chatGen;
    const m = mode;
    let answer;
    try {
      answer = m === 'need' ? needReply(await API.aiNeed(message, ids)) : consultReply(await API.aiChat(message, ids));
    } catch (e) {
      answer = errText(e) || '网络错误，请确认后端已启动';
    }
    if (gen !== chatGen) return;
    stopThinking();
    msgs.push({ role: 'ai', content: answer });
    renderMsgs();
    btn.disabled = false;
  }

  // ------------------------------------------------------------------------------------------
  // Images

  function readBytes(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(new Uint8Array(reader.result));
      reader.onerror = () => reject(reader.error || new Error('读取文件失败'));
      reader.readAsArrayBuffer(file);
    });
  }

  async function onFile() {
    const input = $('ai-file');
    const file = input.files && input.files[0];
    if (!file) return;
    const gen = sessionGen;
    try {
      const bytes = await readBytes(file);
      const r = await API.aiUpload(bytes, file.name, 'image', mode);
      if (gen !== sessionGen) return;
      if (r && r.ok === true) {
        attaches.push({ id: r.id, name: file.name, type: 'image' });
        renderAttaches();
      } else {
        alert((r && r.msg) || '上传失败');
      }
    } catch (e) {
      if (gen === sessionGen) alert(errText(e) || '上传失败');
    } finally {
      input.value = '';
    }
  }

  // ------------------------------------------------------------------------------------------
  // Usage

  async function showUsage() {
    const gen = sessionGen;
    let r;
    try {
      r = await API.aiUsage();
    } catch (e) {
      if (gen === sessionGen) alert(errText(e) || '获取用量失败');
      return;
    }
    if (gen !== sessionGen) return;
    if (!r || r.ok !== true) {
      alert((r && r.msg) || '获取用量失败');
      return;
    }
    const c = obj(r.consult);
    const n = obj(r.need);
    const q = obj(r.quota);
    // A value the service left out shows as "-".
    const v = (x) => esc(x === undefined || x === null || x === '' ? '-' : x);
    const line = (s) => '<div class="detail-meta">' + s + '</div>';
    const ov = document.createElement('div');
    ov.className = 'overlay ai-usage-ov';
    ov.innerHTML =
      '<div class="modal"><div class="modal-head"><div class="modal-title">AI 用量</div>' +
      '<span class="modal-x" title="关闭" aria-label="关闭">✕</span></div><div class="modal-body">' +
      '<div class="detail-h">AI 用量与额度</div>' +
      line('法律咨询：' + v(c.count) + ' 次（输入 ' + v(c.token_in) + ' / 输出 ' + v(c.token_out) + ' tokens）') +
      line('需求提交：' + v(n.count) + ' 次（输入 ' + v(n.token_in) + ' / 输出 ' + v(n.token_out) + ' tokens）') +
      line('合计 tokens：' + esc(r.total_tokens || 0) + '，累计调用 ' + esc(r.total_count || 0) + ' 次') +
      line('预估费用（按 DeepSeek 分时段单价）：¥' + esc(r.fee_estimate || 0)) +
      line('免费额度：默认 ' + v(q.default) + ' + 额外 ' + v(q.extra) + ' = ' + v(q.total) + '；已用 ' + v(q.used) +
        '，剩余 ' + v(q.remaining)) +
      '<div class="detail-meta ai-pay">' + esc(PAY_NOTICE) + '</div></div></div>';
    ov.querySelector('.modal-x').addEventListener('click', () => ov.remove());
    ov.addEventListener('click', (e) => {
      if (e.target === ov) ov.remove();
    });
    $('view-ai').appendChild(ov);
  }

  // ------------------------------------------------------------------------------------------

  function markMode(m) {
    document.querySelectorAll('#view-ai [data-aimode]').forEach((b) => {
      b.classList.toggle('active', b.getAttribute('data-aimode') === m);
    });
  }

  function bind() {
    bound = true;
    document.querySelectorAll('#view-ai [data-aimode]').forEach((b) => {
      b.addEventListener('click', () => {
        const m = b.getAttribute('data-aimode');
        markMode(m);
        resetChat(m);
      });
    });
    $('ai-send').addEventListener('click', send);
    $('ai-attach').addEventListener('click', () => $('ai-file').click());
    $('ai-file').addEventListener('change', onFile);
    $('ai-usage').addEventListener('click', showUsage);
    $('ai-text').addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || e.shiftKey) return;
      // The Enter that confirms an input-method composition belongs to the input method.
      if (e.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      send();
    });
  }

  function load() {
    if (!bound) bind();
    if (!msgs.length) resetChat('consult');
  }

  // A change of session: the conversation, the waiting images, the typed text and any usage
  // overlay of the previous user go; their late answers and uploads are dropped.
  function reset() {
    sessionGen++;
    $('ai-text').value = '';
    $('ai-file').value = '';
    document.querySelectorAll('#view-ai .ai-usage-ov').forEach((el) => el.remove());
    markMode('consult');
    resetChat('consult');
  }

  window.ModAI = { load, reset };
})();
