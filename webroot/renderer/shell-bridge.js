// The page's only way to the host: window.api. It keeps this page's copy of the session, the
// settings and the widget store, so that pages read them synchronously; the host's tq-auth and
// tq-sync events keep the copy equal to the store files.
(function () {
  'use strict';

  const host = window.__TQ_HOST__;
  if (!host) return;
  const invoke = (host.core && host.core.invoke) || host.invoke;
  const listen = (host.event && host.event.listen) || host.listen;

  const init = window.__TQ_INIT__ || {};
  const auth = init.auth || {};
  const cache = {
    token: auth.token || '',
    user: auth.user || null,
    settings: init.settings || {},
    widget: init.widget || {},
  };

  function tag(v) {
    return Object.prototype.toString.call(v);
  }

  function toUint8Array(v) {
    if (tag(v) === '[object Uint8Array]') return v;
    return new Uint8Array(v === null || v === undefined ? 0 : v);
  }

  function call(cmd, args) {
    return args === undefined ? invoke(cmd) : invoke(cmd, args);
  }

  // A store write the host could not make leaves the copy as the file is: `undo` puts back what the
  // copy held before (unless an event has brought newer content since), and the caller still sees
  // the rejection.
  function keepOnFailure(promise, undo) {
    return Promise.resolve(promise).then(null, (e) => {
      undo();
      throw e;
    });
  }

  // The session is in the copy at once; it goes back when the host could not store it.
  function putAuth(token, user, promise) {
    const before = { token: cache.token, user: cache.user };
    cache.token = token;
    cache.user = user;
    return keepOnFailure(promise, () => {
      if (cache.token !== token || cache.user !== user) return;
      cache.token = before.token;
      cache.user = before.user;
    });
  }

  // A call whose answer brings a file's bytes: they come back as they are, not in text.
  function callForBytes(cmd, args) {
    return invoke(cmd, args, { framed: true });
  }

  if (listen) {
    listen('tq-auth', (event) => {
      const p = (event && event.payload) || {};
      cache.token = p.token || '';
      cache.user = p.user || null;
    });
    listen('tq-sync', (event) => {
      const p = (event && event.payload) || {};
      if (p.type === 'settings') cache.settings = p.data || {};
      else if (p.type === 'widget') cache.widget = p.data || {};
    });
  }

  window.api = {
    getToken() {
      return cache.token;
    },
    getSavedUser() {
      return cache.user;
    },
    setAuth(token, user) {
      return putAuth(token || '', user || null, call('auth_set', { token: token || '', user: user || null }));
    },
    clearAuth() {
      return putAuth('', null, call('auth_clear'));
    },

    http(opts) {
      return call('http', { req: opts });
    },
    // Byte buffers (a Uint8Array, an ArrayBuffer, a Blob or a plain array of byte values) go to the
    // page global as they are: it sends their bytes to the host.
    upload(opts) {
      return call('upload', { req: opts });
    },
    download(opts) {
      return callForBytes('download', { req: opts }).then((r) => {
        if (r && r.buf) r.buf = toUint8Array(r.buf);
        return r;
      });
    },
    saveAndOpen(opts) {
      return call('save_and_open', { req: opts });
    },
    showNotification(title, body) {
      return call('show_notification', { req: { title, body } });
    },
    setAutoLaunch(on) {
      return call('set_auto_launch', { req: { on: !!on } });
    },

    toggleWidget() {
      return call('widget_toggle');
    },
    showWidget() {
      return call('widget_show');
    },
    hideWidget() {
      return call('widget_hide');
    },
    widgetSetLocked(locked) {
      return call('widget_set_locked', { locked: !!locked });
    },
    widgetSetCollapsed(collapsed) {
      return call('widget_set_collapsed', { collapsed: !!collapsed });
    },
    exportMemos(payload) {
      return call('export_memos', { req: payload });
    },

    openMain() {
      return call('main_show');
    },
    reminderPrompt(open) {
      return call('reminder_prompt', { open: !!open });
    },
    quitApp() {
      return call('app_quit');
    },
    appVersion() {
      return call('app_version');
    },
    openUrl(url) {
      return call('open_url', { url });
    },

    widgetStoreGet() {
      return cache.widget;
    },
    widgetStoreSet(o) {
      const patch = o || {};
      // Spread, not assignment: a "__proto__" member stays a plain member.
      const before = cache.widget;
      const early = (cache.widget = { ...cache.widget, ...patch });
      const p = call('widget_set', { patch }).then((r) => {
        if (r) cache.widget = r;
        return r;
      });
      return keepOnFailure(p, () => {
        if (cache.widget === early) cache.widget = before;
      });
    },
    settingsGet() {
      return cache.settings;
    },
    settingsSet(o) {
      return call('set_settings', { patch: o || {} }).then((r) => {
        if (r) cache.settings = r;
        return r;
      });
    },

    pickSoundFile() {
      return call('pick_sound_file');
    },
    readSoundFile() {
      return call('read_sound_file');
    },
    soundFileInfo() {
      return call('sound_file_info');
    },
    clearSoundFile() {
      return call('clear_sound_file');
    },
    remindClaim(ids) {
      return call('remind_claim', { ids: ids || [] });
    },

    onWidgetRefresh(fn) {
      if (!listen) return;
      listen('widget-refresh', () => {
        try {
          fn();
        } catch (e) {
          // One failing refresh must not stop the later ones.
        }
      });
    },
  };

  window.__TQ_BRIDGE__ = true;
})();
