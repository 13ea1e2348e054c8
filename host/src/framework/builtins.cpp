/*
 * Builds the table of commands that the framework answers itself, and holds the path functions
 * behind some of them. Most entries are a small body wrapped by answering(), directly or through
 * window_query() or path_command(): the body reads its arguments with the argument readers and
 * returns a value or an error, and the wrapper turns that into one resolve or reject. Entries that
 * cannot fail resolve the responder themselves. The window and screen entries only read, while the
 * emitting entries pass payloads on through App. The one piece of state kept here is the listener
 * id counter.
 */
#include "framework/builtins.hpp"

#include <atomic>
#include <system_error>
#include <vector>

namespace fw {
namespace {

using json = nlohmann::json;

// The command's own name, after the group's "|".
std::string_view short_name(std::string_view name) {
  // "plugin:event|listen" becomes "listen"; a name without a bar is used whole.
  auto bar = name.find('|');
  return bar == std::string_view::npos ? name : name.substr(bar + 1);
}

// For a listen call without its event this gives: invalid args `event` for command `listen`:
// missing required key event.
std::string invalid_args(const Invocation& inv, std::string_view key, std::string_view fault) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(short_name(inv.cmd)) +
         "`: " + std::string(fault);
}

// The argument error of the call: its text names the command and the key.
Error invalid_arg(const Invocation& inv, std::string_view key, std::string_view fault) {
  return Error{invalid_args(inv, key, fault), ErrorCode::invalid_input};
}

// Argument readers: each fails with the argument error when the argument is not what is needed.
Result<std::string> text_arg(const Invocation& inv, std::string_view key) {
  // On a JSON value that is not an object find() returns end(), so such arguments read as a
  // missing key.
  auto it = inv.args.find(key);
  if (it == inv.args.end()) return invalid_arg(inv, key, "missing required key " + std::string(key));
  if (!it->is_string()) return invalid_arg(inv, key, "expected a string");
  return it->get<std::string>();
}

// Present and text, or absent/null (nothing); fails for other values.
Result<std::optional<std::string>> optional_text_arg(const Invocation& inv, std::string_view key) {
  auto it = inv.args.find(key);
  if (it == inv.args.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return invalid_arg(inv, key, "expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

// All or nothing: one element that is not a string fails the whole argument. An empty array passes
// and gives an empty list, while a missing key gets the same error as a wrong type.
Result<std::vector<std::string>> texts_arg(const Invocation& inv, std::string_view key) {
  auto it = inv.args.find(key);
  if (it == inv.args.end() || !it->is_array()) return invalid_arg(inv, key, "expected a sequence of strings");
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) return invalid_arg(inv, key, "expected a sequence of strings");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Event names as the page global accepts them: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The type is checked before the characters, so a missing event and a badly spelled one get
// different error texts.
Result<std::string> event_arg(const Invocation& inv) {
  Result<std::string> event = text_arg(inv, "event");
  if (event && !valid_event_name(event.value())) {
    return invalid_arg(inv, "event", "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  return event;
}

json size_json(const Rect& r) { return {{"width", r.width}, {"height", r.height}}; }
json position_json(const Rect& r) { return {{"x", r.x}, {"y", r.y}}; }

json monitor_json(const Monitor& m) {
  return {{"name", m.name},
          {"position", position_json(m.area)},
          {"size", size_json(m.area)},
          {"workArea", {{"position", position_json(m.work_area)}, {"size", size_json(m.work_area)}}},
          {"scaleFactor", m.scale_factor}};
}

// The right and bottom edges are outside: a screen at x = 0 with width 1920 holds 1919 but not
// 1920. A point on the border of two adjoining screens therefore belongs to just one of them.
bool contains(const Rect& r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height; }

// The first screen in App::monitors() order wins where screens overlap, as mirrored ones do. A
// point outside them all answers JSON null, not an error.
json monitor_at(const App& app, int x, int y) {
  for (const auto& m : app.monitors()) {
    if (contains(m.area, x, y)) return monitor_json(m);
  }
  return nullptr;
}

// A built-in whose body answers a value or an error: the one place where the error becomes the
// call's rejection text.
using AnsweringBody = std::function<Result<json>(App&, Invocation&)>;
// The body is moved into the returned closure, so it lives as long as the command does. It must
// return its outcome and leave the responder alone, because the answer is sent here.
BuiltinCommand answering(AnsweringBody body) {
  return [body = std::move(body)](App& app, Invocation& inv) {
    Result<json> answer = body(app, inv);
    if (answer) {
      inv.responder->resolve(std::move(answer.value()));
    } else {
      inv.responder->reject(answer.error());
    }
  };
}

// The window a query is about: `label`, or the calling window.
Result<Window*> target_window(App& app, const Invocation& inv) {
  Result<std::optional<std::string>> label = optional_text_arg(inv, "label");
  if (!label) return label.failure();
  // A label that is given but unknown is an error; it does not fall back to the calling window.
  Window* w = app.window(label.value() ? *label.value() : inv.window_label);
  if (!w) return Error{"window not found", ErrorCode::not_found};
  return w;
}

// A query on the target window's state.
BuiltinCommand window_query(std::function<json(const Window&, const WindowState&)> answer) {
  // The window is looked up and its state read at each call, so the table holds no window pointers
  // that could outlive their windows.
  return answering([answer = std::move(answer)](App& app, Invocation& inv) -> Result<json> {
    Result<Window*> w = target_window(app, inv);
    if (!w) return w.failure();
    return answer(*w.value(), w.value()->state());
  });
}

// For bodies that need nothing but the arguments; the application handle is dropped here.
BuiltinCommand path_command(std::function<Result<json>(const Invocation&)> body) {
  return answering([body = std::move(body)](App&, Invocation& inv) { return body(inv); });
}

std::string strip_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return std::string(p);
}

// Walks the list from its end and stops at the first absolute path, since what stands before that
// no longer matters: {"/a", "/b", "c"} builds "c", then "/b/c", and never looks at "/a". If no
// absolute path turns up, the working directory goes in front.
std::string resolve_paths(const std::vector<std::string>& paths) {
  std::string resolved;
  bool absolute = false;
  for (auto it = paths.rbegin(); it != paths.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
    absolute = (*it)[0] == '/';
  }
  if (!absolute) {
    std::error_code ec;
    // The error_code form reports a failure through `ec` instead of throwing out of the command.
    std::string cwd = std::filesystem::current_path(ec).string();
    resolved = resolved.empty() ? cwd : cwd + "/" + resolved;
  }
  // normalize_path keeps a trailing slash, so it is taken off afterwards; the root "/" stays as it
  // is.
  return strip_trailing_slashes(normalize_path(resolved));
}

// One counter serves the listeners of all windows and events, so an id does not depend on the
// event name to be distinct.
std::atomic<std::uint64_t> next_listener_id{1};

}  // namespace

// Works on the text alone and never asks the file system, so symbolic links are not followed and
// the path need not exist. "/a/./b/../c/" keeps the parts "a" and "c" and gives "/a/c/": a
// trailing slash survives, while empty parts and "." go.
std::string normalize_path(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = path.front() == '/';
  bool trailing = path.back() == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  // pos may equal the size: after a trailing slash that yields one last empty part, which is
  // skipped. After the last part pos is size + 1, which ends the loop.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." cancels the named part before it. With none left to cancel, a relative path keeps it,
      // so "../../a" stays whole, and an absolute path drops it, because nothing lies above the
      // root: "/../a" gives "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  // A relative path whose parts all cancel out still needs a name for where it points: "a/.."
  // gives ".".
  if (out.empty() && !absolute) out = ".";
  // For the root `out` is empty here; adding the slash anyway would turn "/" into "//".
  if (trailing && !out.empty()) out += '/';
  return absolute ? "/" + out : out;
}

// Trailing slashes do not count, so "/a/b.txt/" with the extension ".txt" gives "b".
std::string path_basename(std::string_view path, std::string_view ext) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The name must be longer than the extension, so a file called just ".txt" keeps its name when
  // ".txt" is to be removed.
  if (!ext.empty() && base.size() > ext.size() && base.substr(base.size() - ext.size()) == ext) {
    base.remove_suffix(ext.size());
  }
  return std::string(base);
}

// Trailing slashes are dropped first, so "/a/b/" gives "/a", just as "/a/b" does. A bare name
// gives ".", and both "/a" and "/" give "/".
std::string path_dirname(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = path.front() == '/';
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return absolute ? "/" : ".";
  // Repeated slashes between the parts go as well: "a//b" leaves "a/" here and ends as "a".
  std::string_view dir = path.substr(0, slash);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  if (dir.empty()) return absolute ? "/" : ".";
  return std::string(dir);
}

std::string path_extname(std::string_view path) {
  std::string base = path_basename(path);
  auto dot = base.rfind('.');
  // A dot at the start marks a hidden file, not an extension, so ".profile" has none. The name
  // ".." needs its own test because its last dot is at index 1. Otherwise the last dot decides:
  // "a.tar.gz" gives ".gz".
  if (dot == std::string::npos || dot == 0 || base == "..") return "";
  return base.substr(dot);
}

// The map has the type of RunContext::builtins; its std::less<> comparison allows a lookup by
// string_view without building a string.
std::map<std::string, BuiltinCommand, std::less<>> builtin_commands(BuiltinOptions options) {
  std::map<std::string, BuiltinCommand, std::less<>> b;

  // Events. The page keeps its listeners; the host hands out their ids and delivers emitted events
  // to the pages.
  b["plugin:event|listen"] = answering([](App&, Invocation& inv) -> Result<json> {
    // The event name is only checked, not stored. fetch_add returns the value before the
    // increment, so the first id is 1, and calls on different threads would still get different
    // ids.
    if (Result<std::string> event = event_arg(inv); !event) return event.failure();
    return json(next_listener_id.fetch_add(1));
  });
  b["plugin:event|unlisten"] = answering([](App&, Invocation& inv) -> Result<json> {
    // Nothing is recorded for a listener on this side, so there is nothing to remove; the name is
    // still checked as in listen.
    if (Result<std::string> event = event_arg(inv); !event) return event.failure();
    return json(nullptr);
  });
  b["plugin:event|emit"] = answering([](App& app, Invocation& inv) -> Result<json> {
    Result<std::string> event = event_arg(inv);
    if (!event) return event.failure();
    // value() throws on JSON that is not an object, but event_arg has already found a key in the
    // arguments, so they are one. A missing payload is sent as null.
    app.emit(event.value(), inv.args.value("payload", json()));
    return json(nullptr);
  });
  b["plugin:event|emit_to"] = answering([](App& app, Invocation& inv) -> Result<json> {
    Result<std::string> event = event_arg(inv);
    if (!event) return event.failure();
    auto target = inv.args.find("target");
    std::string label;
    // The target may be a plain label or an object that carries one: "main" and {"label": "main"}
    // mean the same window. contains() is asked first because operator[] does not report a missing
    // key as an error.
    if (target != inv.args.end() && target->is_string()) {
      label = target->get<std::string>();
    } else if (target != inv.args.end() && target->is_object() && target->contains("label") &&
               (*target)["label"].is_string()) {
      label = (*target)["label"].get<std::string>();
    } else {
      return invalid_arg(inv, "target", "expected a window label");
    }
    app.emit_to(label, event.value(), inv.args.value("payload", json()));
    return json(nullptr);
  });

  // The application's queries.
  b["plugin:app|name"] = [](App& app, Invocation& inv) { inv.responder->resolve(app.info().name); };
  // These answers depend on no argument and cannot fail, so they skip answering().
  b["plugin:app|version"] = [](App& app, Invocation& inv) { inv.responder->resolve(app.info().version); };
  b["plugin:app|identifier"] = [](App& app, Invocation& inv) { inv.responder->resolve(app.info().identifier); };
  b["plugin:app|framework_version"] = [](App&, Invocation& inv) { inv.responder->resolve(kFrameworkVersion); };
  // A plain executable, not one of the installer bundle formats.
  b["plugin:app|bundle_type"] = [](App&, Invocation& inv) { inv.responder->resolve(nullptr); };
  b["plugin:app|supports_multiple_windows"] = [](App&, Invocation& inv) { inv.responder->resolve(true); };

  // Path utilities.
  b["plugin:path|basename"] = path_command([](const Invocation& inv) -> Result<json> {
    Result<std::string> path = text_arg(inv, "path");
    if (!path) return path.failure();
    Result<std::optional<std::string>> ext = optional_text_arg(inv, "ext");
    if (!ext) return ext.failure();
    return json(path_basename(path.value(), ext.value().value_or("")));
  });
  b["plugin:path|dirname"] = path_command([](const Invocation& inv) -> Result<json> {
    Result<std::string> path = text_arg(inv, "path");
    if (!path) return path.failure();
    return json(path_dirname(path.value()));
  });
  b["plugin:path|extname"] = path_command([](const Invocation& inv) -> Result<json> {
    Result<std::string> path = text_arg(inv, "path");
    if (!path) return path.failure();
    return json(path_extname(path.value()));
  });
  b["plugin:path|is_absolute"] = path_command([](const Invocation& inv) -> Result<json> {
    Result<std::string> path = text_arg(inv, "path");
    if (!path) return path.failure();
    return json(!path.value().empty() && path.value()[0] == '/');
  });
  b["plugin:path|normalize"] = path_command([](const Invocation& inv) -> Result<json> {
    Result<std::string> path = text_arg(inv, "path");
    if (!path) return path.failure();
    return json(normalize_path(path.value()));
  });
  b["plugin:path|join"] = path_command([](const Invocation& inv) -> Result<json> {
    Result<std::vector<std::string>> paths = texts_arg(inv, "paths");
    if (!paths) return paths.failure();
    std::string joined;
    // Empty parts are skipped so that they add no slash. Unlike in resolve, a later absolute part
    // does not start over: {"a", "/b"} joins to "a//b" and normalizes to "a/b".
    for (const auto& p : paths.value()) {
      if (p.empty()) continue;
      joined += joined.empty() ? p : "/" + p;
    }
    return json(normalize_path(joined));
  });
  b["plugin:path|resolve"] = path_command([](const Invocation& inv) -> Result<json> {
    Result<std::vector<std::string>> paths = texts_arg(inv, "paths");
    if (!paths) return paths.failure();
    // The answer is built from the working directory when no part is absolute, so it can change if
    // the process changes that directory.
    return json(resolve_paths(paths.value()));
  });
  // The function is copied into the closure because `options` ends with this call, while the
  // command lives on.
  b["plugin:path|resolve_directory"] = answering([base = options.base_directory](App&, Invocation& inv) -> Result<json> {
    Result<std::string> directory = text_arg(inv, "directory");
    if (!directory) return directory.failure();
    Result<std::optional<std::string>> path = optional_text_arg(inv, "path");
    if (!path) return path.failure();
    // With no lookup function set, every directory name is answered as unknown.
    std::optional<std::filesystem::path> dir = base ? base(directory.value()) : std::nullopt;
    if (!dir) return Error{"unknown path", ErrorCode::not_found};
    // Without `path` the directory goes out as the lookup gave it; with one, the two pass through
    // resolve_paths and come out normalized.
    return json(path.value() ? resolve_paths({dir->string(), *path.value()}) : dir->string());
  });

  // Read-only window queries.
  b["plugin:window|get_all_windows"] = [](App& app, Invocation& inv) {
    json labels = json::array();
    for (Window* w : app.windows()) labels.push_back(w->label());
    inv.responder->resolve(std::move(labels));
  };
  b["plugin:window|title"] = window_query([](const Window&, const WindowState& s) { return json(s.title); });
  // This and is_minimized ask the window itself rather than the WindowState that window_query has
  // fetched.
  b["plugin:window|is_visible"] = window_query([](const Window& w, const WindowState&) { return json(w.is_visible()); });
  b["plugin:window|is_minimized"] =
      window_query([](const Window& w, const WindowState&) { return json(w.is_minimized()); });
  b["plugin:window|is_maximized"] = window_query([](const Window&, const WindowState& s) { return json(s.maximized); });
  b["plugin:window|is_focused"] = window_query([](const Window&, const WindowState& s) { return json(s.focused); });
  b["plugin:window|is_fullscreen"] =
      window_query([](const Window&, const WindowState& s) { return json(s.fullscreen); });
  b["plugin:window|is_decorated"] = window_query([](const Window&, const WindowState& s) { return json(s.decorated); });
  b["plugin:window|is_resizable"] = window_query([](const Window&, const WindowState& s) { return json(s.resizable); });
  b["plugin:window|is_always_on_top"] =
      window_query([](const Window&, const WindowState& s) { return json(s.always_on_top); });
  b["plugin:window|is_closable"] = window_query([](const Window&, const WindowState& s) { return json(s.closable); });
  b["plugin:window|is_minimizable"] =
      window_query([](const Window&, const WindowState& s) { return json(s.minimizable); });
  b["plugin:window|is_maximizable"] =
      window_query([](const Window&, const WindowState& s) { return json(s.maximizable); });
  b["plugin:window|is_enabled"] = window_query([](const Window&, const WindowState& s) { return json(s.enabled); });
  // `inner` and `outer` are whole rectangles: the size queries take the width and height, the
  // position queries below take x and y from the same ones.
  b["plugin:window|inner_size"] = window_query([](const Window&, const WindowState& s) { return size_json(s.inner); });
  b["plugin:window|outer_size"] = window_query([](const Window&, const WindowState& s) { return size_json(s.outer); });
  b["plugin:window|inner_position"] =
      window_query([](const Window&, const WindowState& s) { return position_json(s.inner); });
  b["plugin:window|outer_position"] =
      window_query([](const Window&, const WindowState& s) { return position_json(s.outer); });
  b["plugin:window|scale_factor"] =
      window_query([](const Window&, const WindowState& s) { return json(s.scale_factor); });
  // An unset theme answers null, so the page can tell it from a named one.
  b["plugin:window|theme"] =
      window_query([](const Window&, const WindowState& s) { return s.theme ? json(*s.theme) : json(nullptr); });
  b["plugin:window|current_monitor"] = answering([](App& app, Invocation& inv) -> Result<json> {
    Result<Window*> w = target_window(app, inv);
    if (!w) return w.failure();
    // The window's centre decides. With two 1920-wide screens side by side, a window at x = 1800
    // that is 400 wide has its centre at 2000 and counts as on the second one. If the centre is
    // off every screen, the answer is null.
    Rect r = w.value()->state().outer;
    return monitor_at(app, r.x + r.width / 2, r.y + r.height / 2);
  });
  b["plugin:window|primary_monitor"] = [](App& app, Invocation& inv) {
    std::vector<Monitor> all = app.monitors();
    // App::monitors() lists the primary screen first, so the front entry is the answer.
    inv.responder->resolve(all.empty() ? json(nullptr) : monitor_json(all.front()));
  };
  b["plugin:window|available_monitors"] = [](App& app, Invocation& inv) {
    json out = json::array();
    for (const auto& m : app.monitors()) out.push_back(monitor_json(m));
    inv.responder->resolve(std::move(out));
  };
  b["plugin:window|monitor_from_point"] = answering([](App& app, Invocation& inv) -> Result<json> {
    // One check covers both coordinates, and its error is always filed under `x`.
    auto x = inv.args.find("x"), y = inv.args.find("y");
    if (x == inv.args.end() || y == inv.args.end() || !x->is_number() || !y->is_number()) {
      return invalid_arg(inv, "x", "expected numbers `x` and `y`");
    }
    // Reading as double accepts whole and fractional numbers alike; the cast then cuts towards
    // zero, so 10.9 becomes 10.
    return monitor_at(app, static_cast<int>(x->get<double>()), static_cast<int>(y->get<double>()));
  });
  b["plugin:window|cursor_position"] = answering([](App& app, Invocation&) -> Result<json> {
    std::optional<Point> p = app.cursor_position();
    // An unknown position is a rejection here, unlike the screen lookups, which answer null when
    // nothing matches.
    if (!p) return Error{"the pointer's position is not known", ErrorCode::not_found};
    return json{{"x", p->x}, {"y", p->y}};
  });

  // Read-only web-view queries: each window holds one web view that fills it and carries its label.
  b["plugin:webview|get_all_webviews"] = [](App& app, Invocation& inv) {
    json out = json::array();
    for (Window* w : app.windows()) out.push_back({{"label", w->label()}, {"windowLabel", w->label()}});
    inv.responder->resolve(std::move(out));
  };
  // The answer is constant, but window_query still looks the window up first, so an unknown label
  // is rejected.
  b["plugin:webview|webview_position"] = window_query([](const Window&, const WindowState&) {
    return json{{"x", 0}, {"y", 0}};
  });
  // Because the web view fills its window, the window's inner size serves as its size.
  b["plugin:webview|webview_size"] = window_query([](const Window&, const WindowState& s) { return size_json(s.inner); });
  return b;
}

}  // namespace fw
