// The main page: start-up check of the remembered login, the login view (form, scan login, account
// code), the frame with its sidebar and tab switch, and the Me page. Loaded last, after every module.
(function () {
  'use strict';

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

  // The one status poll of both login modals.
  let scanTimer = null;
  // Generations: an answer that arrives after its generation has moved on is dropped.
  let pollGen = 0; // every stop of the poll
  let modalGen = 0; // every opening or closing of a login modal
  let authGen = 0; // every login and logout
  // The login made on this page since it loaded, to survive a start-up check that ends after it.
  let session = null;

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

  // True when the service gave no verdict: nothing reached it (the host's status-0 answers and a
  // failed invoke) or a gateway in front of it answered that it could not be reached.
  function serviceUnreachable(e) {
    const m = (e && e.message) || '';
    return (
      m.startsWith('网络错误') ||
      m.startsWith('HTTP 客户端初始化失败') ||
      m === '网络请求发起失败' ||
      /^请求失败\(50[234]\)$/.test(m)
    );
  }

  // ------------------------------------------------------------------------------------------
  // Session

  function signIn(token, user, remember) {
    authGen++;
    session = { token, user: user || null, remember };
    MemoAPI.setAuth(token, user, remember);
  }

  function logout() {
    authGen++;
    session = null;
    MemoAPI.clear();
    showLogin();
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

  function showLogin() {
    resetViews();
    show('app', false);
    // What an earlier attempt said does not belong to this showing of the form.
    $('login-err').textContent = '';
    show('view-login', true);
    closeScanLogin();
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

  async function init() {
    bindNav();
    if (!MemoAPI.getToken()) {
      showLogin();
      return;
    }
    const gen = authGen;
    let valid = false;
    let keep = false;
    try {
      const d = await MemoAPI.list();
      valid = !!(d && d.list);
    } catch (e) {
      keep = serviceUnreachable(e);
    }
    if (gen !== authGen) {
      // A login or logout happened while the check ran: its outcome is stale. A 401 for the old
      // token has cleared the login inside MemoAPI, so a newer login is put back.
      if (session && MemoAPI.getToken() !== session.token) {
        MemoAPI.setAuth(session.token, session.user, session.remember);
      }
      return;
    }
    if (valid || keep) {
      const saved = MemoAPI.getSavedUser();
      State.username = (saved && saved.username) || '';
      ensureMe();
      enterFrame();
    } else {
      MemoAPI.clear();
      showLogin();
    }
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
      const mine = authGen;
      await ensureMe();
      if (mine !== authGen) return;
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
    State.currentTab = tab;
    document.querySelectorAll('.nav-item').forEach((el) => {
      el.classList.toggle('active', el.getAttribute('data-tab') === tab);
    });
    TABS.forEach((name) => show('view-' + name, name === tab));
    if (tab === 'me') {
      loadMe();
      return;
    }
    const mod = MODULES[tab] ? window[MODULES[tab]] : null;
    if (!mod || typeof mod.load !== 'function') return;
    try {
      const p = mod.load();
      if (p && typeof p.catch === 'function') p.catch((e) => console.error(MODULES[tab] + '.load', e));
    } catch (e) {
      console.error(MODULES[tab] + '.load', e);
    }
  }

  // The Me page's alert-sound rows (inside the settings box); they come with the alert-sound player.
  function remindSoundRows(rs) {
    void rs;
    return '';
  }

  // The Me page's about / update block (inside the settings box, after the sound rows).
  function updateBlock() {
    return '';
  }

  function loadMe() {
    const box = $('me-box');
    if (!box) return;
    const rs = window.Sound ? window.Sound.cfg() : SOUND_FALLBACK;
    box.innerHTML =
      '<div class="detail-h">账号信息</div>' +
      '<div class="detail-meta">用户名：' + esc(State.username) + '</div>' +
      '<button id="me-logout" class="btn danger" type="button">退出登录</button>' +
      '<div class="detail-h set-title">待办提醒声音</div>' +
      '<div class="set-box">' + remindSoundRows(rs) + updateBlock() + '</div>';
    $('me-logout').addEventListener('click', logout);
    if (window.Sound && typeof bindRemindSound === 'function') bindRemindSound(rs);
    if (typeof bindUpdateCheck === 'function') bindUpdateCheck();
  }

  function bindNav() {
    document.querySelectorAll('.nav-item').forEach((el) => {
      el.addEventListener('click', () => switchTab(el.getAttribute('data-tab')));
    });
    $('login-btn').addEventListener('click', doLogin);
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
