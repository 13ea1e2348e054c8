/*
 * Carries calls in from the pages and events out to them. An incoming invocation is sorted by the
 * access check, then answered through its responder by a refusal, a built-in or the application's
 * handler. Outgoing events become script text that calls the page global, which page_global_script
 * prepares by filling in the names and the key that both sides must share.
 */
#include <exception>

#include "framework/app.hpp"
#include "framework/byte_channel.hpp"
#include "framework/page_scripts.hpp"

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
        // Tested ahead of the lookup, so an oversized call gets this answer even when the built-in
        // does not exist.
        if (inv.bytes_refused) {
          inv.responder->reject(std::string(byte_channel::kCallTooLarge));
        } else if (it == context.builtins.end()) {
          inv.responder->reject("Command " + inv.cmd + " is not offered by this host");
        } else {
          // The built-ins read arrays as the page wrote them.
          own_held_bytes(inv.args, inv.held);
          bytes_to_arrays(inv.args);
          it->second(app, inv);
        }
        return;
      }
      case Route::Host:
        // A handler that returns false has not taken the command, and the page gets the same
        // answer as with no handler at all.
        if (!handler || !handler(app, inv)) inv.responder->reject(not_found_text(inv.cmd));
        return;
    }
  } catch (const std::exception& e) {
    // Exceptions end here as a rejection, so a throwing command does not unwind into the caller.
    inv.responder->reject(e.what());
  } catch (...) {
    inv.responder->reject("command failed");
  }
}

std::string emit_script(const AppNames& names, std::string_view event, const nlohmann::json& payload) {
  // Invalid UTF-8 is replaced, where the default setting would make dump throw.
  constexpr auto replace = nlohmann::json::error_handler_t::replace;
  const std::string global = "window." + names.page_global;
  // For a global named "app", event "saved" and payload 1 this gives
  // window.app&&window.app.__emit("saved",1); which does nothing in a document without the global.
  return global + "&&" + global + ".__emit(" + nlohmann::json(std::string(event)).dump(-1, ' ', false, replace) +
         "," + payload.dump(-1, ' ', false, replace) + ");";
}

void App::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  Window* w = window(label);
  if (w && is_local_page_url(names(), w->url())) w->eval(emit_script(names(), event, payload));
}

std::string page_global_script(const AppNames& names, std::string_view call_key) {
  std::string script(scripts::kPageGlobal);
  const std::pair<std::string_view, std::string_view> tokens[] = {
      {"%%PAGE_GLOBAL%%", names.page_global},
      {"%%CHANNEL%%", names.channel},
      {"%%BYTES_KEY%%", kBytesKey},
      {"%%BYTE_CHANNEL%%", byte_channel::kNativeProperty},
      {"%%CALL_KEY%%", call_key},
      {"%%ANSWER_MARK%%", kLateAnswerMark},
  };
  for (const auto& [token, value] : tokens) {
    // The search resumes behind the inserted value, so a value that contains its own token cannot
    // loop forever.
    for (std::size_t at = script.find(token); at != std::string::npos; at = script.find(token, at + value.size())) {
      script.replace(at, token.size(), value);
    }
  }
  return script;
}

}  // namespace fw
