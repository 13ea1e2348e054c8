#include "main/update/update.hpp"

#include <optional>
#include <system_error>
#include <variant>
#include <utility>

#include "app_config.gen.hpp"
#include "main/os/os_services.hpp"
#include "main/update/update_key.hpp"
#include "main/update/update_scripts.hpp"
#include "platform/archive_extract.hpp"
#include "platform/http_stream.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "platform/session_process.hpp"
#include "platform/update_signature.hpp"

namespace tq {
namespace {

using Json = nlohmann::json;

Json failure(std::string msg) { return Json{{"ok", false}, {"msg", std::move(msg)}}; }

std::string millis_now(const UpdateEnv& env) { return std::to_string(platform::unix_millis(env.clock->now())); }

}  // namespace

std::string status_with_reason(std::uint16_t status) {
  static const std::pair<std::uint16_t, const char*> kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  std::string text = std::to_string(status) + " ";
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return text + reason;
  }
  return text + "<unknown status code>";
}

UpdateEnv default_update_env(const fw::TaskContext& task) {
  platform::Services& s = services(task);
  UpdateEnv env;
  env.base_url = config::kServiceBaseUrl;
  env.public_key = std::string(update_public_key());
  env.clock = s.clock;
  env.temp = s.temp;
  env.executable = s.executable;
  env.start_detached = platform::start_in_own_session;
  env.host_pid = platform::current_process_id();
  return env;
}

std::string update_download_address(std::string_view url, std::string_view base_url) {
  if (url.substr(0, 4) == "http") return std::string(url);
  return std::string(base_url) + std::string(url);
}

Json update_download(const fw::TaskContext& task, const std::string& url, const UpdateEnv& env) {
  const std::string address = update_download_address(url, env.base_url);
  std::optional<platform::NewFile> file;
  std::optional<std::string> failed;  // the answer's message once a callback has ended the transfer
  std::uint64_t received = 0, total = 0;

  platform::StreamSink sink;
  const std::string too_large = "下载失败：更新包大于 " + platform::size_text(env.max_download_bytes);
  sink.on_head = [&](std::uint16_t status, std::optional<std::uint64_t> length) {
    if (status < 200 || status > 299) {
      failed = "下载失败 HTTP " + status_with_reason(status);
      return false;
    }
    if (length.value_or(0) > env.max_download_bytes) {
      failed = too_large;
      return false;
    }
    total = length.value_or(0);
    // A new file of our own: two downloads in one millisecond, or a name planted in the shared
    // folder, get another name instead of sharing or following it.
    auto created = platform::create_new_file(env.temp->path(), "tavmo_update_" + millis_now(env), ".zip");
    if (!created) {
      failed = created.error();
      return false;
    }
    file = std::move(created.value());
    return true;
  };
  sink.on_piece = [&](std::string_view piece) {
    if (piece.size() > env.max_download_bytes - received) {
      failed = too_large;
      return false;
    }
    if (base::Status w = platform::write_all(file->fd.get(), piece); !w) {
      failed = w.error();
      return false;
    }
    received += piece.size();
    // Events reach the windows from the main thread, in the order of the pieces.
    task.emit(kUpdateProgressEvent, Json{{"received", received}, {"total", total}});
    return true;
  };

  base::Result<platform::StreamEnd, platform::StreamError> streamed =
      platform::stream_get(address, env.download_timeout, sink);
  if (!streamed) {
    if (const auto* client = std::get_if<base::Error>(&streamed.failure())) {
      return failure("下载失败：HTTP 客户端初始化失败：" + client->message);
    }
    const auto& error = std::get<platform::HttpError>(streamed.failure());
    if (error.kind == platform::HttpErrorKind::body) return failure("error decoding response body");
    return failure("下载失败：" + error.text());
  }
  if (failed) return failure(*failed);
  if (!file) return failure("下载失败：");
  if (base::Status closed = file->fd.close(); !closed) return failure(closed.error());
  return Json{{"ok", true}, {"path", file->path.string()}, {"size", received}};
}

Json update_apply(const fw::TaskContext& task, const std::string& zip_path, const UpdateEnv& env) {
  // 1. Nothing is created before the archive has passed the check.
  base::Result<std::vector<std::uint8_t>> archive =
      platform::read_signed_archive(zip_path, env.public_key, env.max_download_bytes);
  if (!archive) return failure("更新包校验失败：" + archive.error());
  const std::string_view bytes(reinterpret_cast<const char*>(archive.value().data()), archive.value().size());

  // Without the program's place there is nothing to replace and nothing to start again.
  base::Result<std::filesystem::path> program = env.executable->get();
  if (!program) return failure("无法确定程序位置：" + program.error());
  if (program.value().empty() || !program.value().has_parent_path()) return failure("无法确定程序位置");
  const std::filesystem::path install = program.value().parent_path();

  // Every entry and the room it needs are looked at before anything is written.
  base::Result<platform::ZipContents> contents = platform::check_zip(bytes, env.archive_limits);
  if (!contents) return failure(contents.error());
  if (contents.value().files == 0) return failure("更新包中没有文件");
  std::error_code ec;
  const std::filesystem::space_info space = std::filesystem::space(env.temp->path(), ec);
  if (ec) return failure("无法获取临时文件夹的可用空间：" + ec.message());
  if (space.available < contents.value().disk_bytes) {
    return failure("临时文件夹空间不足：解压需要 " + platform::size_text(contents.value().disk_bytes) + "，可用 " +
                   platform::size_text(space.available));
  }

  // 2-4. A new private work folder with its extraction folder.
  auto work = platform::create_new_dir(env.temp->path(), "tavmo_upd_" + millis_now(env));
  if (!work) return failure(work.error());
  // From here every refusal or failure takes the work folder with it; only a started updater needs it.
  bool keep_work = false;
  const std::filesystem::path work_dir = work.value();
  struct RemoveUnlessKept {
    const std::filesystem::path& dir;
    const bool& keep;
    ~RemoveUnlessKept() {
      std::error_code rm_ec;
      if (!keep) std::filesystem::remove_all(dir, rm_ec);
    }
  } remove_unless_kept{work_dir, keep_work};
  const std::filesystem::path ext = work.value() / "ext";
  if (auto made = platform::create_new_dir(work.value(), "ext"); !made || made.value() != ext) {
    return failure(made ? "无法创建解压目录" : made.error());
  }

  // 5. Only the verified bytes are unpacked.
  if (base::Result<std::size_t> files = platform::extract_zip(bytes, ext, env.archive_limits); !files) {
    return failure(files.error());
  }

  // 6. A release built for Windows keeps the program in win-unpacked.
  std::filesystem::path source = ext / "win-unpacked";
  if (!std::filesystem::exists(std::filesystem::symlink_status(source, ec))) source = ext;

  // 8-9. The updater script, in the private work folder.
  auto script = platform::create_new_file(work.value(), "updater", ".sh", 0700);
  if (!script) return failure(script.error());
  if (base::Status w = platform::write_all(script.value().fd.get(), sh_updater_script()); !w) return failure(w.error());
  if (base::Status c = script.value().fd.close(); !c) return failure(c.error());

  // 10. The updater outlives the host in a session of its own; it waits for this process to end.
  base::Status started = env.start_detached(
      env.shell, {script.value().path.string(), source.string(), install.string(), program.value().string(),
                  std::to_string(env.host_pid)});
  if (!started) return failure("无法启动更新程序：" + started.error());
  keep_work = true;

  // 11-12. Queued: the loop ends after this answer has been handed over.
  task.exit(0);
  return Json{{"ok", true}};
}

}  // namespace tq
