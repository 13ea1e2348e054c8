// The main page: start-up check of the remembered login, the login view (form, scan login, account
// code), the frame with its sidebar and tab switch, and the Me page. Loaded last, after every module.
(function () {
  'use strict';

  const MemoAPI = window.MemoAPI;
  // The service's origin, filled in from the build setting when the pages are embedded.
  const BASE = '%%TQ_SERVICE_BASE_URL%%';

  const TABS = ['todo', 'note', 'law', 'ai', 'fav', 'square', 'feedback', 'me'];
  const MODULES = {
    todo: 'ModTodo',
    note: 'ModNote',
    law: 'ModLaw',
    ai: 'ModAI',
    fav: 'ModFav',
    square: 'ModSquare',
    feedback: 'ModFeedback',
  };
  const SOUND_FALLBACK = { enabled: true, mode: 'builtin', builtin: 'dingdong', volume: 0.85, repeat: 1 };
  const POLL_MS = 1500;
  const EXPIRED_TEXT = '登录已过期，请重新登录';
  const EXPIRED_NOTICE = { title: '登录已过期', body: '待办提醒已暂停，重新登录后恢复' };

  // The one status poll of both login modals.
  let scanTimer = null;
  // Generations: an answer that arrives after its generation has moved on is dropped.
  let pollGen = 0; // every stop of the poll
  let modalGen = 0; // every opening or closing of a login modal
  let authGen = 0; // every login and logout
  let loggingOut = false;

  const noop = () => {};

  function setStatus(id, text, warn) {
    const el = $(id);
    if (!el) return;
    el.className = warn ? 'scan-status warn' : 'scan-status';
    el.textContent = text;
  }

  function validToken(t) {
    return typeof t === 'string' && t !== '';
  }

  function errorText(e, fallback) {
    return (e && e.message) || fallback;
  }

  // ------------------------------------------------------------------------------------------
  // Session

  // The host's reason for a failed store write.
  function reasonText(e) {
    return typeof e === 'string' && e ? e : errorText(e, '未知错误');
  }

  // A login that could not be remembered (a full or read-only disk) still holds for this page, and
  // the user hears that the next start will ask again.
  function signIn(token, user, remember) {
    const gen = ++authGen;
    MemoAPI.setAuth(token, user, remember).catch((e) => {
      if (gen === authGen) alert('已登录，但未能记住登录，下次启动需重新登录：' + reasonText(e));
    });
  }

  // A logout the host could not store would sign the user back in at the next start: it says so on
  // the Me page and the user stays signed in.
  async function logout() {
    const button = $('me-logout');
    if (button) button.disabled = true;
    loggingOut = true;
    try {
      await MemoAPI.clear();
    } catch (e) {
      loggingOut = false;
      if (button) button.disabled = false;
      const line = $('me-logout-msg');
      if (line) line.textContent = '退出登录失败，仍保持登录：' + reasonText(e);
      return;
    }
    loggingOut = false;
    authGen++;
    clearLoginForm();
    showLogin();
  }

  // A view met an expired login (cleared already): the login view says so, once. A main window
  // that is not on screen also says so in a notification, since no reminder rings until the next
  // login.
  function loginExpired() {
    if (loggingOut || MemoAPI.getToken() || $('app').classList.contains('hidden')) return;
    authGen++;
    showExpired();
    if (!document.hidden) return;
    Promise.resolve()
      .then(() => MemoAPI.showNotification(EXPIRED_NOTICE.title, EXPIRED_NOTICE.body))
      .catch(noop);
  }

  function showExpired() {
    showLogin();
    $('login-err').textContent = EXPIRED_TEXT;
  }

  // The form as the page loaded it: nothing typed for the login that has just ended stays on it.
  function clearLoginForm() {
    document.querySelectorAll('#view-login input').forEach((el) => {
      if (el.type === 'checkbox') el.checked = el.defaultChecked;
      else el.value = '';
    });
  }

  // Nothing of the previous user stays on the page once the session ends: the frame's own texts
  // are emptied and every view module that can reset itself does so.
  function resetViews() {
    const foot = $('side-user');
    if (foot) foot.textContent = '';
    const me = $('me-box');
    if (me) me.innerHTML = '';
    Object.keys(MODULES).forEach((tab) => {
      const mod = window[MODULES[tab]];
      if (!mod || typeof mod.reset !== 'function') return;
      try {
        mod.reset();
      } catch (e) {
        console.error('reset ' + MODULES[tab], e);
      }
    });
  }

  // The keys typed next go to the user name, whatever had the focus before.
  function showLogin() {
    resetViews();
    show('app', false);
    show('view-login', true);
    closeScanLogin();
    const user = $('login-user');
    if (user) user.focus();
  }

  function showApp() {
    closeScanLogin();
    closeRegModal();
    show('view-login', false);
    show('app', true);
  }

  function enterFrame() {
    $('side-user').textContent = State.username;
    showApp();
    switchTab('todo');
  }

  // Refreshes State.username from the service; never fails.
  async function ensureMe() {
    const gen = authGen;
    try {
      const r = await MemoAPI.me();
      if (gen !== authGen) return;
      if (r && r.ok === true && r.user) State.username = r.user.username || '';
    } catch (e) {
      // The name already set stays; a 401 has cleared the login inside MemoAPI.
    }
  }

  // Shows a tab without loading its view: the frame of a remembered login while the start-up check
  // runs, its to-do view saying that it is loading.
  function markTab(tab) {
    State.currentTab = tab;
    document.querySelectorAll('.nav-item').forEach((el) => {
      el.classList.toggle('active', el.getAttribute('data-tab') === tab);
    });
    TABS.forEach((name) => show('view-' + name, name === tab));
  }

  async function init() {
    bindNav();
    if (!MemoAPI.getToken()) {
      showLogin();
      return;
    }
    const saved = MemoAPI.getSavedUser();
    State.username = (saved && saved.username) || '';
    $('side-user').textContent = State.username;
    showApp();
    markTab('todo');
    const gen = authGen;
    // Only the service's word that the login has expired (401, which has cleared it inside
    // MemoAPI) ends it; any other failure keeps it, and the to-do view says that its list failed.
    let expired = false;
    let failure = null;
    try {
      await MemoAPI.list();
    } catch (e) {
      expired = e && e.status === 401;
      failure = e;
    }
    // A login or logout happened while the check ran: its outcome is stale (a 401 for the old token
    // leaves a newer login alone).
    if (gen !== authGen) return;
    if (expired) {
      showExpired();
      return;
    }
    ensureMe();
    // A tab chosen meanwhile stays; the to-do view loads its list and starts its poll either way.
    if (State.currentTab === 'todo') switchTab('todo');
    else loadView('todo');
    if (failure && window.ModTodo && typeof ModTodo.loadFailed === 'function') ModTodo.loadFailed(failure);
  }

  // ------------------------------------------------------------------------------------------
  // Form login

  async function doLogin() {
    const username = $('login-user').value.trim();
    const password = $('login-pwd').value;
    const code = $('login-code').value.trim();
    const err = $('login-err');
    err.textContent = '';
    if (!username) {
      err.textContent = '请输入用户名';
      return;
    }
    if (!code) {
      err.textContent = '请输入动态码';
      return;
    }
    const btn = $('login-btn');
    btn.disabled = true;
    const gen = authGen;
    try {
      const r = await MemoAPI.login(username, password, code);
      if (gen !== authGen) return;
      if (!r || !validToken(r.token)) {
        err.textContent = (r && r.msg) || '登录失败';
        return;
      }
      signIn(r.token, r.user, $('login-remember').checked);
      if ($('login-autolaunch').checked) {
        Promise.resolve()
          .then(() => MemoAPI.setAutoLaunch(true))
          .catch(noop);
      }
      State.username = (r.user && r.user.username) || username;
      // The frame does not wait for the name: the service may be slow to give it.
      ensureMe();
      enterFrame();
    } catch (e) {
      if (gen === authGen) err.textContent = errorText(e, '登录失败');
    } finally {
      btn.disabled = false;
    }
  }

  // ------------------------------------------------------------------------------------------
  // Scan login and account code

  function stopPoll() {
    if (scanTimer) clearInterval(scanTimer);
    scanTimer = null;
    pollGen++;
  }

  function renderScanQR(sid) {
    const box = $('scan-qr');
    box.innerHTML = '';
    if (typeof window.qrcode !== 'function') {
      box.textContent = '二维码组件未加载，请刷新页面重试';
      return;
    }
    try {
      const q = window.qrcode(0, 'M');
      q.addData('KVT:' + sid);
      q.make();
      box.innerHTML = q.createSvgTag({ cellSize: 6, margin: 4, scalable: true });
    } catch (e) {
      box.textContent = '二维码生成失败';
      console.error('renderScanQR error', e);
    }
  }

  function pollScan(sid, stId, onClose) {
    stId = stId || 'scan-status';
    onClose = onClose || closeScanLogin;
    stopPoll();
    const gen = pollGen;
    const tick = async () => {
      let r;
      try {
        r = await MemoAPI.scanStatus(sid);
      } catch (e) {
        return;
      }
      if (gen !== pollGen || !r) return;
      if (r.status === 'expired') {
        stopPoll();
        setStatus(stId, '二维码已过期，请重新打开弹窗刷新', true);
      } else if (r.status === 'scanned') {
        const st = $(stId);
        if (st) st.textContent = '已扫描，请在手机上点击「确认登录」';
      } else if (r.status === 'confirmed' && validToken(r.token)) {
        stopPoll();
        const box = $('login-remember');
        signIn(r.token, r.user, !!(box && box.checked));
        State.username = (r.user && r.user.username) || '';
        ensureMe();
        $('side-user').textContent = State.username;
        onClose();
        showApp();
        switchTab('todo');
      }
    };
    scanTimer = setInterval(tick, POLL_MS);
  }

  async function openScanLogin() {
    stopPoll();
    const gen = ++modalGen;
    show('scan-modal', true);
    setStatus('scan-status', '正在生成二维码…');
    $('scan-qr').innerHTML = '';
    let r;
    try {
      r = await MemoAPI.scanCreate();
    } catch (e) {
      if (gen === modalGen) setStatus('scan-status', errorText(e, '网络错误，请重试'), true);
      return;
    }
    if (gen !== modalGen) return;
    if (!r || r.ok !== true || !r.sid) {
      setStatus('scan-status', (r && r.msg) || '生成失败，请重试', true);
      return;
    }
    renderScanQR(r.sid);
    setStatus('scan-status', '小程序「我的 → 扫一扫登录桌面」扫此码');
    pollScan(r.sid);
  }

  function closeScanLogin() {
    stopPoll();
    modalGen++;
    show('scan-modal', false);
  }

  function showRegFallback(reason) {
    show('reg-qr-fallback', true);
    setStatus('reg-status', reason + '；可扫此码打开小程序，在「我的 → 扫一扫登录桌面」完成登录', true);
  }

  async function openRegModal() {
    stopPoll();
    const gen = ++modalGen;
    const img = $('reg-qr-img');
    img.onload = null;
    img.onerror = null;
    img.removeAttribute('src');
    show('reg-modal', true);
    show('reg-qr-img', false);
    show('reg-qr-fallback', false);
    setStatus('reg-status', '正在生成登录码…');
    let r;
    try {
      r = await MemoAPI.scanCreate();
    } catch (e) {
      if (gen === modalGen) showRegFallback(errorText(e, '网络错误，请重试'));
      return;
    }
    if (gen !== modalGen) return;
    if (!r || r.ok !== true || !r.sid) {
      showRegFallback((r && r.msg) || '生成失败，请重试');
      return;
    }
    img.onload = () => {
      if (gen !== modalGen) return;
      show('reg-qr-img', true);
      setStatus('reg-status', '微信扫一扫 → 手机点「确认登录」→ 桌面自动进入');
    };
    img.onerror = () => {
      if (gen !== modalGen) return;
      show('reg-qr-img', false);
      showRegFallback('登录码生成失败，请用备用小程序码');
    };
    img.src = BASE + '/api/wx/scan_login/mini_qrcode?sid=' + encodeURIComponent(r.sid) + '&t=' + Date.now();
    pollScan(r.sid, 'reg-status', closeRegModal);
  }

  function closeRegModal() {
    stopPoll();
    modalGen++;
    show('reg-modal', false);
  }

  // ------------------------------------------------------------------------------------------
  // Frame

  function switchTab(tab) {
    markTab(tab);
    if (tab === 'me') {
      loadMe();
      return;
    }
    loadView(tab);
  }

  function loadView(tab) {
    const mod = MODULES[tab] ? window[MODULES[tab]] : null;
    if (!mod || typeof mod.load !== 'function') return;
    try {
      const p = mod.load();
      if (p && typeof p.catch === 'function') p.catch((e) => console.error(MODULES[tab] + '.load', e));
    } catch (e) {
      console.error(MODULES[tab] + '.load', e);
    }
  }

  // ------------------------------------------------------------------------------------------
  // Me page: the alert-sound rows (inside the settings box) and their handlers

  const CUSTOM_OPTION = '__custom__';
  const NO_FILE_TEXT = '未选择（选“自定义音频文件…”后点此处的「选择文件」）';

  function remindSoundRows(rs) {
    const tones = window.Sound ? window.Sound.BUILTINS : [];
    const custom = rs.mode === 'custom';
    const toneOptions = tones
      .map((t) => '<option value="' + esc(t.id) + '"' + (!custom && rs.builtin === t.id ? ' selected' : '') + '>' +
        esc(t.name) + '</option>')
      .join('') +
      '<option value="' + CUSTOM_OPTION + '"' + (custom ? ' selected' : '') + '>自定义音频文件…</option>';
    const repeat = Number(rs.repeat);
    const repeatOptions = [1, 2, 3]
      .map((n) => '<option value="' + n + '"' + (repeat === n ? ' selected' : '') + '>' + n + ' 声</option>')
      .join('');
    const vol = Math.round((Number(rs.volume) || 0) * 100);
    const on = !!rs.enabled;
    return (
      '<div class="set-row"><span id="rs-enabled-label" class="set-label">提醒时响铃</span>' +
      '<div class="set-ctl"><label class="sw"><input id="rs-enabled" type="checkbox" aria-labelledby="rs-enabled-label"' +
      (on ? ' checked' : '') + '><span class="sw-bar"></span></label>' +
      '<span id="rs-enabled-txt" class="set-val">' + (on ? '已开启' : '已关闭') + '</span></div></div>' +
      '<div class="set-row"><span id="rs-tone-label" class="set-label">提示音</span>' +
      '<div class="set-ctl"><select id="rs-tone" class="ipt set-ipt" aria-labelledby="rs-tone-label">' + toneOptions + '</select>' +
      '<button id="rs-test" class="btn small primary" type="button">▶ 试听</button></div></div>' +
      '<div class="set-row"><span id="rs-repeat-label" class="set-label">响几声</span>' +
      '<div class="set-ctl"><select id="rs-repeat" class="ipt set-ipt" aria-labelledby="rs-repeat-label">' + repeatOptions + '</select>' +
      '<span class="set-val">提醒时重复播放的次数</span></div></div>' +
      '<div class="set-row"><span id="rs-vol-label" class="set-label">音量</span>' +
      '<div class="set-ctl"><input id="rs-vol" class="set-range" type="range" min="0" max="100" step="5" value="' + vol + '"' +
      ' aria-labelledby="rs-vol-label">' +
      '<span id="rs-vol-txt" class="set-val">' + vol + '%</span></div></div>' +
      '<div class="set-row"><span class="set-label">自定义音频</span>' +
      '<div class="set-ctl"><span id="rs-file" class="set-file set-val">读取中…</span>' +
      '<button id="rs-pick" class="btn small" type="button">选择文件</button>' +
      '<button id="rs-del" class="btn small" type="button">清除</button></div></div>' +
      '<div class="set-row"><span class="set-note">提示音文件只存本机（不上传云端），支持 mp3 / wav / ogg / m4a / aac / flac。</span>' +
      '<span id="rs-msg" class="set-msg"></span></div>'
    );
  }

  function builtinName(id) {
    const t = (window.Sound ? window.Sound.BUILTINS : []).find((x) => x.id === id);
    return t ? t.name : '';
  }

  // Checks the custom file and shows it on the file line; true when one exists (nothing when the
  // line has gone).
  async function refreshFile() {
    const r = await Sound.fileInfo();
    const line = $('rs-file');
    if (!line) return undefined;
    if (r && r.ok) {
      const size = Number(r.size) || 0;
      line.textContent = (r.name || 'custom') + (size ? '（' + Math.round(size / 1024) + 'KB）' : '');
      line.style.color = 'var(--accent)';
    } else {
      line.textContent = NO_FILE_TEXT;
      line.style.color = 'var(--sub)';
    }
    return !!(r && r.ok);
  }

  function bindRemindSound(rs) {
    const enabled = $('rs-enabled');
    const tone = $('rs-tone');
    const repeat = $('rs-repeat');
    const vol = $('rs-vol');
    const say = (text, kind) => {
      const el = $('rs-msg');
      if (!el) return;
      el.textContent = text || '';
      el.className = 'set-msg' + (kind ? ' ' + kind : '');
    };
    const fallbackTone = () => rs.builtin || 'dingdong';
    // Saves a change and says `done`; a change the host could not store says so, and the rows
    // show what is stored again. Settles true when it was stored.
    const store = (patch, done, kind) =>
      Sound.save(patch).then(
        () => {
          if (done !== undefined) say(done, kind);
          return true;
        },
        (e) => {
          loadMe();
          say('保存失败：' + (typeof e === 'string' ? e : errorText(e, '未知错误')), 'err');
          return false;
        }
      );
    const uiCfg = () => {
      const custom = tone.value === CUSTOM_OPTION;
      const v = Number(vol.value);
      return {
        enabled: enabled.checked,
        mode: custom ? 'custom' : 'builtin',
        builtin: custom ? fallbackTone() : tone.value,
        volume: Number.isNaN(v) ? 0 : v / 100,
        repeat: Number(repeat.value) || 1,
      };
    };

    enabled.addEventListener('change', () => {
      $('rs-enabled-txt').textContent = enabled.checked ? '已开启' : '已关闭';
      store({ enabled: enabled.checked }, enabled.checked ? '已开启提醒响铃' : '已关闭提醒响铃');
    });
    tone.addEventListener('change', async () => {
      if (tone.value !== CUSTOM_OPTION) {
        store({ mode: 'builtin', builtin: tone.value }, '已切换提示音');
        return;
      }
      if (!(await store({ mode: 'custom' }))) return;
      const has = await refreshFile();
      if (has === undefined) return;
      if (has) say('已切换到自定义提示音');
      else say('还没选音频文件，点右侧「选择文件」挑一个（mp3/wav 等）', 'warn');
    });
    repeat.addEventListener('change', () => {
      store({ repeat: Number(repeat.value) || 1 }, '已保存');
    });
    vol.addEventListener('input', () => {
      $('rs-vol-txt').textContent = (Number(vol.value) || 0) + '%';
    });
    vol.addEventListener('change', () => {
      store({ volume: (Number(vol.value) || 0) / 100 }, '已保存音量');
    });
    $('rs-test').addEventListener('click', async () => {
      const c = uiCfg();
      if (c.mode === 'custom') {
        const info = await Sound.fileInfo();
        if (!info || !info.ok) {
          say('请先选择自定义音频文件', 'warn');
          return;
        }
      }
      say('试听中…');
      const kind = await Sound.preview(c);
      const toneName = builtinName(c.builtin) || c.builtin;
      if (c.mode === 'custom' && kind !== 'custom') {
        // The player rang the tone in its place, as a reminder would.
        say('试听失败：自定义音频文件无法播放，提醒时将改放「' + toneName + '」', 'err');
        return;
      }
      say(kind === 'custom' ? '试听：自定义音频' : '试听：' + toneName);
    });
    const pick = $('rs-pick');
    pick.addEventListener('click', async () => {
      if (pick.disabled) return;
      say('正在打开文件选择…');
      pick.disabled = true;
      let r;
      try {
        r = await Sound.pickFile();
      } catch (e) {
        return; // the message line keeps its text
      } finally {
        pick.disabled = false;
      }
      if (!r || r.canceled) {
        say('');
        return;
      }
      if (!r.ok) {
        say(r.msg || '选择失败', 'err');
        return;
      }
      Sound.clearCache();
      await refreshFile();
      tone.value = CUSTOM_OPTION;
      store({ mode: 'custom' }, '已设为自定义提示音：' + (r.name || ''));
    });
    const del = $('rs-del');
    del.addEventListener('click', async () => {
      if (del.disabled) return;
      if (!confirm('清除已选的自定义提示音文件？')) return;
      del.disabled = true;
      let r;
      try {
        r = await Sound.clearFile();
      } catch (e) {
        return;
      } finally {
        del.disabled = false;
      }
      await refreshFile();
      if (r && r.ok === false) {
        // Not removed: the file line shows what is still there, and the choice stays.
        say('清除失败：' + (r.msg || '未知错误'), 'err');
        return;
      }
      if (tone.value === CUSTOM_OPTION) {
        const fallback = fallbackTone();
        tone.value = fallback;
        store({ mode: 'builtin', builtin: fallback }, '已清除自定义音频');
        return;
      }
      say('已清除自定义音频');
    });

    refreshFile().catch(noop);
    Sound.warmup();
  }
  // ------------------------------------------------------------------------------------------
  // end of the alert-sound rows

  // The Me page's about / update block (inside the settings box, after the sound rows).
  function updateBlock() {
    return (
      '<div class="detail-h set-title">关于 / 更新</div>' +
      '<div class="set-row upd-row"><span class="set-label">当前版本</span><span id="me-version" class="set-val">读取中…</span></div>' +
      '<div class="set-row upd-row"><button id="me-check-update" class="btn small primary" type="button">检查更新</button>' +
      '<span id="me-update-status" class="set-val"></span></div>' +
      '<div class="set-row upd-row"><span id="me-update-notes" class="set-val" style="white-space:pre-wrap;line-height:1.5;"></span></div>'
    );
  }

  // Where the download button leads: an address that begins with "http" as it is (the host opens
  // only http: and https: ones), anything else on the service.
  function downloadTarget(url) {
    const u = typeof url === 'string' ? url : '';
    return u.startsWith('http') ? u : BASE + u;
  }

  // The download page could not be opened here: its address, selected, for the user to copy.
  function showDownloadAddress(row, target) {
    let line = $('me-download-failed');
    if (!line) {
      line = document.createElement('div');
      line.id = 'me-download-failed';
      line.className = 'set-row';
      line.innerHTML = '<span class="set-val warn">无法打开下载页，请复制地址到浏览器打开：</span>' +
        '<input id="me-download-url" class="ipt inline set-url" type="text" readonly aria-label="下载页地址">';
      row.parentNode.insertBefore(line, row.nextSibling);
    }
    const field = $('me-download-url');
    field.value = target;
    if (typeof line.scrollIntoView === 'function') line.scrollIntoView({ block: 'nearest' });
    field.focus({ preventScroll: true });
    field.select();
  }

  function bindUpdateCheck() {
    const version = $('me-version');
    if (version) {
      if (window.api && typeof window.api.appVersion === 'function') {
        Promise.resolve()
          .then(() => window.api.appVersion())
          .then(
            (v) => {
              version.textContent = v ? 'v' + v : 'v?';
            },
            () => {
              version.textContent = '未知';
            }
          );
      } else {
        version.textContent = '未知';
      }
    }
    const button = $('me-check-update');
    if (!button) return;
    const status = $('me-update-status');
    const notes = $('me-update-notes');
    button.addEventListener('click', async () => {
      const old = $('me-goto-download');
      if (old) old.remove();
      const address = $('me-download-failed');
      if (address) address.remove();
      status.className = 'set-val';
      status.textContent = '检查中…';
      notes.textContent = '';
      let r;
      try {
        r = await MemoAPI.checkUpdate();
      } catch (e) {
        status.className = 'set-val warn';
        status.textContent = '检查失败：' + (e && e.message !== undefined ? e.message : e);
        return;
      }
      if (r.has_update) {
        status.className = 'set-val warn';
        status.textContent = '发现新版本 v' + r.latest + '（当前 v' + r.current + '）';
        notes.textContent = r.notes;
        const go = document.createElement('button');
        go.id = 'me-goto-download';
        go.className = 'btn small';
        go.type = 'button';
        go.textContent = '前往下载';
        go.addEventListener('click', async () => {
          const target = downloadTarget(r.download_url);
          let answer;
          try {
            answer = await window.api.openUrl(target);
          } catch (e) {
            answer = { ok: false };
          }
          if (answer && answer.ok === false) showDownloadAddress(status.parentNode, target);
        });
        status.parentNode.appendChild(go);
      } else {
        status.className = 'set-val';
        status.textContent = '已是最新版本（v' + r.current + '）';
      }
    });
  }

  function loadMe() {
    const box = $('me-box');
    if (!box) return;
    const rs = window.Sound ? window.Sound.cfg() : SOUND_FALLBACK;
    box.innerHTML =
      '<div class="detail-h">账号信息</div>' +
      '<div class="detail-meta">用户名：' + esc(State.username) + '</div>' +
      '<button id="me-logout" class="btn danger" type="button">退出登录</button>' +
      '<div id="me-logout-msg" class="set-msg err" style="margin:6px 0 0;"></div>' +
      '<div class="detail-h set-title">待办提醒声音</div>' +
      '<div class="set-box">' + remindSoundRows(rs) + updateBlock() + '</div>';
    $('me-logout').addEventListener('click', logout);
    if (window.Sound && typeof bindRemindSound === 'function') bindRemindSound(rs);
    if (typeof bindUpdateCheck === 'function') bindUpdateCheck();
  }

  function bindNav() {
    document.addEventListener('tq-login-expired', loginExpired);
    document.querySelectorAll('.nav-item').forEach((el) => {
      el.addEventListener('click', () => switchTab(el.getAttribute('data-tab')));
    });
    $('login-btn').addEventListener('click', doLogin);
    // Enter in the form logs in as the button does, but not while a login runs, and not when it
    // only confirms an input-method composition.
    document.querySelectorAll('#view-login input').forEach((el) => {
      el.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return;
        e.preventDefault();
        if (!$('login-btn').disabled) doLogin();
      });
    });
    $('open-reg').addEventListener('click', (e) => {
      e.preventDefault();
      openRegModal();
    });
    $('reg-close').addEventListener('click', closeRegModal);
    $('reg-modal').addEventListener('click', (e) => {
      if (e.target === e.currentTarget) closeRegModal();
    });
    $('scan-login-btn').addEventListener('click', openScanLogin);
    $('scan-refresh').addEventListener('click', openScanLogin);
    $('scan-close').addEventListener('click', closeScanLogin);
    $('scan-modal').addEventListener('click', (e) => {
      if (e.target === e.currentTarget) closeScanLogin();
    });
  }

  init();
})();
