#include <exception>

#include "framework/app.hpp"

namespace fw {

void route_invocation(App& app, const RunContext& context, const CommandHandler& handler, Invocation& inv,
                      bool local) {
  CallSite site{inv.window_label, local};
  try {
    switch (route_call(context.access.get(), inv.cmd, site)) {
      case Route::Refused:
        inv.responder->reject(refused_text(inv.cmd));
        return;
      case Route::Builtin: {
        auto it = context.builtins.find(inv.cmd);
        if (it == context.builtins.end()) {
          inv.responder->reject("Command " + inv.cmd + " is not offered by this host");
        } else {
          // The built-ins read arrays as the page wrote them.
          bytes_to_arrays(inv.args);
          it->second(app, inv);
        }
        return;
      }
      case Route::Host:
        if (!handler || !handler(app, inv)) inv.responder->reject(not_found_text(inv.cmd));
        return;
    }
  } catch (const std::exception& e) {
    inv.responder->reject(e.what());
  } catch (...) {
    inv.responder->reject("command failed");
  }
}

std::string emit_script(std::string_view event, const nlohmann::json& payload) {
  constexpr auto replace = nlohmann::json::error_handler_t::replace;
  return "window.__TQ_HOST__&&window.__TQ_HOST__.__emit(" + nlohmann::json(std::string(event)).dump(-1, ' ', false, replace) +
         "," + payload.dump(-1, ' ', false, replace) + ");";
}

void App::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  Window* w = window(label);
  if (w && is_local_page_url(w->url())) w->eval(emit_script(event, payload));
}

const std::string& page_global_script() {
  static const std::string script = R"JS((function () {
  'use strict';
  if (window.__TQ_HOST__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tq;
  var listeners = Object.create(null);
  function invoke(cmd, args) {
    if (!channel) return Promise.reject('command channel unavailable');
    var text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return channel.postMessage(text).then(function (reply) {
      var r = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(r, 'e')) throw r.e;
      return r.v;
    });
  }
  function drop(event, entry) {
    var list = listeners[event];
    if (list) listeners[event] = list.filter(function (l) { return l !== entry; });
  }
  function unlisten(event, id) {
    var name = String(event);
    var list = listeners[name];
    if (list) listeners[name] = list.filter(function (l) { return l.id !== id; });
    invoke('plugin:event|unlisten', { event: name, eventId: id }).catch(function () {});
  }
  function listen(event, handler) {
    var name = String(event);
    var entry = { id: 0, fn: handler };
    (listeners[name] = listeners[name] || []).push(entry);
    // The host's grant decides whether this page may listen; events that arrive while it answers
    // are not lost.
    return invoke('plugin:event|listen', { event: name }).then(function (id) {
      entry.id = id;
      return function () { unlisten(name, id); };
    }, function (e) {
      drop(name, entry);
      throw e;
    });
  }
  function emit(event, payload) {
    var list = (listeners[event] || []).slice();
    for (var i = 0; i < list.length; i++) {
      try {
        list[i].fn({ event: event, id: list[i].id, payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    }
  }
  var host = {
    core: { invoke: invoke },
    event: { listen: listen, unlisten: unlisten },
    invoke: invoke,
    listen: listen
  };
  Object.defineProperty(host, '__emit', { value: emit });
  Object.defineProperty(window, '__TQ_HOST__', { value: host, enumerable: false, configurable: false, writable: false });
})();)JS";
  return script;
}

}  // namespace fw
