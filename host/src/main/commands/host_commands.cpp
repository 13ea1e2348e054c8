#include "main/commands/host_commands.hpp"

#include <algorithm>
#include <string_view>

#include "app_config.gen.hpp"
#include "main/windows/main_window.hpp"
#include "main/os/os_services.hpp"
#include "platform/file_types.hpp"
#include "platform/private_files.hpp"
#include "platform/replace_file.hpp"

namespace tq {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

std::size_t extension_start(std::string_view name) {
  // An extension is what tells the desktop how to open the file; a "dot" deep inside a long name is
  // no extension.
  constexpr std::size_t kLongestExtension = 16;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kLongestExtension + 1) return name.size();
  return dot;
}

}  // namespace

std::string clean_file_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      case '\0':  // would end the path early, so the file written would not be the one answered
        c = '_';
        break;
      default:
        break;
    }
  }
  return out;
}

std::string fit_file_name(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  std::string_view stem = name;
  std::string_view ext;
  if (std::size_t dot = extension_start(name); dot < name.size() && name.size() - dot < max_bytes) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  std::size_t keep = std::min(stem.size(), max_bytes - ext.size());
  // Not inside a character: back to the byte that starts one.
  while (keep > 0 && keep < stem.size() && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
  return std::string(stem.substr(0, keep)) + std::string(ext);
}

bool is_web_address(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
      })) {
    return false;
  }
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//" || rest.size() == 2) return false;
  char first = rest[2];
  return first != '/' && first != '?' && first != '#';
}

std::string app_version() { return config::kVersion; }

nlohmann::json app_quit(fw::App& app, AppState& state) {
  state.quitting->store(true, std::memory_order_seq_cst);
  app.exit(0);  // queued: the loop ends after this command has answered
  return {{"ok", true}};
}

nlohmann::json main_show(fw::App& app) {
  // Brought back from minimized too: a reminder or a button of the widget must reach the window.
  show_main_window(app);
  return {{"ok", true}};
}

nlohmann::json open_url(fw::App& app, const std::string& url) {
  // Only web addresses: a page must not have the desktop open local files or run handlers of other schemes.
  // An address that was not handed on is reported, so the page can offer it for copying instead.
  if (!is_web_address(url)) return {{"ok", false}, {"msg", "只能打开网页地址"}};
  if (base::Status opened = services(app).opener->open(url); !opened) {
    return {{"ok", false}, {"msg", "无法打开地址：" + opened.error()}};
  }
  return nullptr;
}

SaveOpenResp save_and_open(platform::Services& s, const SaveOpenReq& req) {
  const std::string prefix = "tavmo_" + std::to_string(platform::unix_millis(s.clock->now())) + "_";
  const std::filesystem::path folder = s.temp->path();
  // A name longer than the folder's file system takes is shortened, its extension kept, with room
  // for the number a taken name gets.
  const std::size_t limit = platform::file_name_limit(folder);
  const std::size_t room = limit > prefix.size() + platform::kNewNameNumberBytes
                               ? limit - prefix.size() - platform::kNewNameNumberBytes
                               : 0;
  const std::string name = prefix + fit_file_name(clean_file_name(req.name), room);
  const std::size_t dot = extension_start(name);
  std::string_view bytes(reinterpret_cast<const char*>(req.buf.data()), req.buf.size());
  // A file made new under a name of its own: a name already taken in the shared folder (a file, a
  // folder or a link someone put there, or two saves in one millisecond) gets a number before the
  // extension instead of being written over or through.
  base::Result<platform::NewFile> created =
      platform::create_new_file(folder, name.substr(0, dot), std::string_view(name).substr(dot));
  if (!created) return SaveOpenResp{false, "", created.error()};
  platform::NewFile& file = created.value();
  base::Status written = platform::write_all(file.fd.get(), bytes);
  if (base::Status closed = file.fd.close(); written && !closed) written = closed;
  if (!written) {
    (void)platform::remove_file(file.path);
    return SaveOpenResp{false, "", written.error()};
  }
  const std::string file_name = file.path.filename().string();
  // Only what the desktop would show, never what it would run or hand to a browser.
  if (!platform::is_viewable_document(file_name, req.buf)) {
    return SaveOpenResp{false, "", "文件已保存为 " + file.path.string() + "，出于安全考虑未自动打开。"};
  }
  // What the desktop's opener does with it is its affair, once it has found a program for it.
  if (!s.opener->open_and_wait(file.path.string(), kOpenerVerdictWait)) {
    return SaveOpenResp{false, "", "文件已保存为 " + file.path.string() + "，但没有程序能打开它。"};
  }
  return SaveOpenResp{true, file.path.string(), ""};
}

nlohmann::json set_auto_launch(fw::App& app, const AutoLaunchReq& req) {
  platform::Services& s = services(app);
  if (base::Status opened = s.autostart->open(); !opened) return {{"ok", false}, {"msg", opened.error()}};
  if (req.on) {
    base::Result<std::filesystem::path> exe = s.executable->get();
    if (base::Status written = s.autostart->enable(exe ? exe.value() : std::filesystem::path()); !written) {
      return {{"ok", false}, {"msg", written.error()}};
    }
  } else {
    (void)s.autostart->disable();  // an entry that is not there is as good as removed
  }
  return {{"ok", true}};
}

}  // namespace tq
