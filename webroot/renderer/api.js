// The service client of the pages: one member per service operation. Every request goes through the
// host (window.api); only image URLs are loaded by the web view itself.
(function () {
  'use strict';

  // The service's origin, filled in from the build setting when the pages are embedded.
  const BASE = '%%TQ_SERVICE_BASE_URL%%';
  const EXPIRED = '登录已过期，请重新登录';
  const NO_LIST = '服务返回的不是待办列表';
  const AI_TIMEOUT_MS = 180000;

  const api = window.api;
  let moduleToken = api.getToken() || '';
  const savedUser = api.getSavedUser() || null;

  // The token to send now: the cached login (it follows the other window), else this page's own.
  function tokenNow() {
    const cached = api.getToken();
    if (cached) return cached;
    if (moduleToken) return moduleToken;
    return '';
  }

  // "?k=v&..." of the members that have a value; '' when none has.
  function qs(o) {
    const pairs = [];
    Object.keys(o).forEach((k) => {
      const v = o[k];
      if (v === undefined || v === null || v === '') return;
      pairs.push(encodeURIComponent(k) + '=' + encodeURIComponent(v));
    });
    return pairs.length ? '?' + pairs.join('&') : '';
  }

  // Ids cross to the host as text.
  function idText(id) {
    return id === undefined || id === null ? undefined : String(id);
  }

  function rejectionText(e) {
    if (typeof e === 'string' && e) return e;
    if (e && e.message) return e.message;
    return '网络请求发起失败';
  }

  // The host's answer to a session write: settles when it is stored, rejects with the host's text
  // when it could not be. A caller that does not wait for it leaves no unhandled rejection.
  function sessionWrite(write) {
    let stored;
    try {
      stored = Promise.resolve(write());
    } catch (e) {
      stored = Promise.reject(e);
    }
    stored.catch(() => {});
    return stored;
  }

  // Callers that only drop an expired login need not wait for it.
  function clear() {
    moduleToken = '';
    return sessionWrite(() => api.clearAuth());
  }

  // An error of the answer rules carries the answer's HTTP status as `status` (0 when the host got
  // no answer from the service), so that a caller can tell an expired login (401) from the rest.
  function failure(message, status) {
    const e = new Error(message);
    if (typeof status === 'number') e.status = status;
    return e;
  }

  // The service's word that the login has expired, whichever request met it: the login is cleared
  // and the page is told at once (the main page shows its login view, saying so).
  function expired() {
    clear();
    if (typeof window.loginExpired === 'function') window.loginExpired();
  }

  // The answer's rules: 401 ends the login it was sent with (a login made since stays); an envelope
  // with ok false, or a failure status without ok true, is an error; anything else is the result.
  function settle(resp, failWord, sent) {
    const status = resp ? resp.status : undefined;
    if (status === 401) {
      if (sent === tokenNow()) expired();
      throw failure(EXPIRED, status);
    }
    const d = (resp && resp.data) || {};
    if (d.ok === false) throw failure(d.msg || failWord + '(' + status + ')', status);
    if (status >= 400 && d.ok !== true) throw failure(failWord + '(' + status + ')', status);
    return d;
  }

  async function request(method, path, body, timeoutMs) {
    const req = {
      method,
      path,
      json: body,
      token: tokenNow(),
      timeout_ms: timeoutMs ? timeoutMs : undefined,
    };
    let resp;
    try {
      resp = await api.http(req);
    } catch (e) {
      throw new Error(rejectionText(e));
    }
    return settle(resp, '请求失败', req.token);
  }

  const get = (path) => request('GET', path);
  const del = (path) => request('DELETE', path);
  const post = (path, body, timeoutMs) => request('POST', path, body, timeoutMs);
  const put = (path, body) => request('PUT', path, body);

  // A to-do list answer holds its records in a `list` array; one without (an HTML page, a body that
  // could not be read) is a failed load, never an empty list.
  async function memoList() {
    const d = await get('/api/memo/list');
    if (!d || !Array.isArray(d.list)) throw failure(NO_LIST);
    return d;
  }

  // ------------------------------------------------------------------------------------------
  // Update check

  // This client's line in the service's list of desktop versions; the page bridge marks ours.
  const UPDATE_LINE = window.__TQ_BRIDGE__ ? 'tq' : 'legacy';

  // A version's first three numbers: each dot-separated part read as a decimal integer from its
  // start (0 when it has no digits there), missing parts 0.
  function versionParts(v) {
    const parts = String(v || '').split('.');
    const out = [];
    for (let i = 0; i < 3; i++) {
      const n = parseInt(parts[i], 10);
      out.push(Number.isNaN(n) ? 0 : n);
    }
    return out;
  }

  // Negative when a is the lower version, 0 when equal, positive when higher.
  function compareVersions(a, b) {
    const x = versionParts(a);
    const y = versionParts(b);
    for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
  }

  function asText(v) {
    return typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v);
  }

  async function checkUpdate() {
    const d = await get('/api/desktop/latest');
    let member = d && typeof d === 'object' ? d[UPDATE_LINE] : null;
    if (!member || typeof member !== 'object') member = {};
    const current = typeof api.appVersion === 'function' ? asText(await api.appVersion()) : '';
    const latest = asText(member.version);
    return {
      ok: true,
      current,
      latest,
      has_update: latest !== '' && current !== '' && compareVersions(current, latest) < 0,
      download_url: asText(member.download_url),
      notes: asText(member.notes),
    };
  }

  window.MemoAPI = {
    me: () => get('/api/wx/me'),
    login: (username, password, code) =>
      post('/api/wx/login_pc', { username, password: password || '', code: code || '' }),
    scanCreate: () => post('/api/wx/scan_login/create', {}),
    scanStatus: (sid) => get('/api/wx/scan_login/status?sid=' + encodeURIComponent(sid)),

    list: memoList,
    add: (b) => post('/api/memo', b),
    update: (id, b) => put('/api/memo/' + id, b),
    del: (id) => del('/api/memo/' + id),
    delAttach: (aid) => del('/api/memo/attachment/' + aid),

    noteList: () => get('/api/note/list'),
    noteDetail: (id) => get('/api/note/' + id),
    noteAdd: (b) => post('/api/note', b),
    noteUpdate: (id, b) => put('/api/note/' + id, b),
    noteDel: (id) => del('/api/note/' + id),
    notePublic: (author) => get('/api/note/public' + (author ? '?author=' + encodeURIComponent(author) : '')),
    noteFavToggle: (noteId) => post('/api/note/fav/toggle', { note_id: noteId }),
    noteFavList: () => get('/api/note/fav/list'),
    noteFavCheck: (noteId) => get('/api/note/fav/check' + qs({ note_id: noteId })),

    caseTypeList: () => get('/api/case-type/list'),
    lawList: (q) => get('/api/law/list' + qs(q || {})),
    caseList: (q) => get('/api/case/list' + qs(q || {})),
    lawDetail: (id) => get('/api/law/' + id),
    lawCases: (id) => get('/api/law/' + id + '/cases'),
    caseDetail: (id) => get('/api/case/' + id),
    lawAdd: (b) => post('/api/law', b),
    caseAdd: (b) => post('/api/case', b),
    caseUpdate: (cid, b) => put('/api/case/' + cid, b),
    lawDel: (id, force) => del('/api/law/' + id + (force ? '?force=1' : '')),
    favList: () => get('/api/fav/list'),
    favToggle: (lawId) => post('/api/fav/toggle', { law_id: lawId }),
    favCheck: (lawId) => get('/api/fav/check' + qs({ law_id: lawId })),

    feedbackList: () => get('/api/mini/feedback/list'),
    feedbackNew: (b) => post('/api/mini/feedback/new', b),
    feedbackDetail: (id) => get('/api/mini/feedback/' + id),
    feedbackReply: (id, content) => post('/api/mini/feedback/' + id + '/reply', { content }),

    aiChat: (message, attachIds) => post('/api/ai/chat', { message, attach_ids: attachIds || [] }, AI_TIMEOUT_MS),
    aiNeed: (content, attachIds) => post('/api/ai/need', { content, attach_ids: attachIds || [] }, AI_TIMEOUT_MS),
    aiUsage: () => get('/api/ai/usage'),

    getToken: tokenNow,
    getSavedUser: () => savedUser,
    // A login to remember is stored by the host; when it cannot be, it still holds for this page.
    setAuth(t, user, persist) {
      moduleToken = t || '';
      if (persist === false) return Promise.resolve();
      return sessionWrite(() => api.setAuth(t, user));
    },
    clear,

    // A rejected call or an unreadable file reaches the caller unchanged. The bridge reads the file's
    // bytes (a large file in pieces side by side, sooner than in one) before anything is sent.
    async upload(id, file, type) {
      const token = tokenNow();
      const resp = await api.upload({ id: idText(id), buf: file, filename: file.name, type, token });
      return settle(resp, '上传失败', token);
    },
    async aiUpload(buf, filename, type, mode) {
      const token = tokenNow();
      const resp = await api.upload({ buf, filename, type, mode, path: '/api/ai/upload', token });
      return settle(resp, '上传失败', token);
    },
    // The host's answer as it is: callers test `ok`.
    download: (aid) => api.download({ aid: idText(aid), token: tokenNow() }),
    saveAndOpen: (buf, name, mime) => api.saveAndOpen({ buf, name, mime }),

    // Images load by URL, so the token travels in the query.
    feedbackAttachUrl: (aid) => BASE + '/api/mini/feedback/attachment/' + aid + '?token=' + tokenNow(),
    aiAttachmentUrl: (aid) => BASE + '/api/ai/attachment/' + aid + '?token=' + tokenNow(),

    showNotification: (t, b) => api.showNotification(t, b),
    setAutoLaunch: (on) => api.setAutoLaunch(on),

    checkUpdate,
  };
})();
