// The page's only way to the host: window.api. It keeps this page's copy of the session, the
// settings and the widget store, so that pages read them synchronously; the host's tq-auth and
// tq-sync events keep the copy equal to the store files.
(function () {
  'use strict';

  var host = window.__TQ_HOST__;
  if (!host) return;
  var invoke = (host.core && host.core.invoke) || host.invoke;
  var listen = (host.event && host.event.listen) || host.listen;

  var init = window.__TQ_INIT__ || {};
  var auth = init.auth || {};
  var cache = {
    token: auth.token || '',
    user: auth.user || null,
    settings: init.settings || {},
    widget: init.widget || {}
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
    return Promise.resolve(promise).then(null, function (e) {
      undo();
      throw e;
    });
  }

  // The session is in the copy at once; it goes back when the host could not store it.
  function putAuth(token, user, promise) {
    var before = { token: cache.token, user: cache.user };
    cache.token = token;
    cache.user = user;
    return keepOnFailure(promise, function () {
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
    listen('tq-auth', function (event) {
      var p = (event && event.payload) || {};
      cache.token = p.token || '';
      cache.user = p.user || null;
    });
    listen('tq-sync', function (event) {
      var p = (event && event.payload) || {};
      if (p.type === 'settings') cache.settings = p.data || {};
      else if (p.type === 'widget') cache.widget = p.data || {};
    });
  }

  window.api = {
    getToken: function () {
      return cache.token;
    },
    getSavedUser: function () {
      return cache.user;
    },
    setAuth: function (token, user) {
      return putAuth(token || '', user || null, call('auth_set', { token: token || '', user: user || null }));
    },
    clearAuth: function () {
      return putAuth('', null, call('auth_clear'));
    },

    http: function (opts) {
      return call('http', { req: opts });
    },
    // Byte buffers (a Uint8Array, an ArrayBuffer, a Blob or a plain array of byte values) go to the
    // page global as they are: it sends their bytes to the host.
    upload: function (opts) {
      return call('upload', { req: opts });
    },
    download: function (opts) {
      return callForBytes('download', { req: opts }).then(function (r) {
        if (r && r.buf) r.buf = toUint8Array(r.buf);
        return r;
      });
    },
    saveAndOpen: function (opts) {
      return call('save_and_open', { req: opts });
    },
    showNotification: function (title, body) {
      return call('show_notification', { req: { title: title, body: body } });
    },
    setAutoLaunch: function (on) {
      return call('set_auto_launch', { req: { on: !!on } });
    },

    toggleWidget: function () {
      return call('widget_toggle');
    },
    showWidget: function () {
      return call('widget_show');
    },
    hideWidget: function () {
      return call('widget_hide');
    },
    widgetSetLocked: function (locked) {
      return call('widget_set_locked', { locked: !!locked });
    },
    widgetSetCollapsed: function (collapsed) {
      return call('widget_set_collapsed', { collapsed: !!collapsed });
    },
    exportMemos: function (payload) {
      return call('export_memos', { req: payload });
    },

    openMain: function () {
      return call('main_show');
    },
    reminderPrompt: function (open) {
      return call('reminder_prompt', { open: !!open });
    },
    quitApp: function () {
      return call('app_quit');
    },
    appVersion: function () {
      return call('app_version');
    },
    openUrl: function (url) {
      return call('open_url', { url: url });
    },

    widgetStoreGet: function () {
      return cache.widget;
    },
    widgetStoreSet: function (o) {
      var patch = o || {};
      // Spread, not assignment: a "__proto__" member stays a plain member.
      var before = cache.widget;
      var early = (cache.widget = { ...cache.widget, ...patch });
      var p = call('widget_set', { patch: patch }).then(function (r) {
        if (r) cache.widget = r;
        return r;
      });
      return keepOnFailure(p, function () {
        if (cache.widget === early) cache.widget = before;
      });
    },
    settingsGet: function () {
      return cache.settings;
    },
    settingsSet: function (o) {
      return call('set_settings', { patch: o || {} }).then(function (r) {
        if (r) cache.settings = r;
        return r;
      });
    },

    pickSoundFile: function () {
      return call('pick_sound_file');
    },
    readSoundFile: function () {
      return call('read_sound_file');
    },
    soundFileInfo: function () {
      return call('sound_file_info');
    },
    clearSoundFile: function () {
      return call('clear_sound_file');
    },
    remindClaim: function (ids) {
      return call('remind_claim', { ids: ids || [] });
    },

    onWidgetRefresh: function (fn) {
      if (!listen) return;
      listen('widget-refresh', function () {
        try {
          fn();
        } catch (e) {
          // One failing refresh must not stop the later ones.
        }
      });
    }
  };

  window.__TQ_BRIDGE__ = true;
})();
