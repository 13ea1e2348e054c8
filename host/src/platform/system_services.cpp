// The Linux implementations of the host's operating-system services.
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "platform/replace_file.hpp"
#include "platform/services.hpp"

namespace platform {

base::Result<std::filesystem::path> running_executable() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return base::Error{os_error_text(errno)};
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);  // the link may have been cut off: try again with more room
  }
}

namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

class SystemTempFolder final : public TempFolder {
 public:
  std::filesystem::path path() const override { return temp_dir(); }
};

class ProcExecutablePath final : public ExecutablePath {
 public:
  base::Result<std::filesystem::path> get() const override { return running_executable(); }
};

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Reaps the child `pid` once it has ended (waitpid with `options`): its exit code, 128 + the signal
// that ended it; nothing while it still runs (WNOHANG). A child that cannot be waited for counts as
// ended with 0.
std::optional<int> reap(GPid pid, int options) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, options);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  if (r < 0) return 0;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

// Starts `program` with `args`, looked up in PATH; with `pid`, as a child of ours that is to be reaped.
base::Status spawn(const std::string& program, const std::vector<std::string>& args, GPid* pid) {
  std::vector<char*> argv = argv_of(program, args);
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD the child is started through an intermediate process, so it
  // is reaped by init and outlives us without a zombie.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | (pid ? G_SPAWN_DO_NOT_REAP_CHILD : 0));
  if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, pid, &error)) {
    std::string text = error ? error->message : "the program could not be started";
    g_clear_error(&error);
    return base::Error{text};
  }
  return base::Status::success();
}

class SpawnProcesses final : public Processes {
 public:
  base::Status start(const std::string& program, const std::vector<std::string>& args) override {
    return spawn(program, args, nullptr);
  }

  base::Result<std::optional<int>> start_and_wait(const std::string& program, const std::vector<std::string>& args,
                                                  std::chrono::milliseconds limit) override {
    GPid pid = 0;
    if (base::Status started = spawn(program, args, &pid); !started) return base::Error{started.error()};
    // Looked at every few milliseconds until the limit; a child still running then is reaped by a
    // thread that waits for it alone.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (std::optional<int> code = reap(pid, WNOHANG)) return code;
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    try {
      std::thread([pid] { (void)reap(pid, 0); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the child is left unreaped until this process ends, rather than this
      // call waiting without an end.
    }
    return std::optional<int>();
  }

  base::Result<int> run(const std::string& program, const std::vector<std::string>& args) override {
    std::vector<char*> argv = argv_of(program, args);
    GError* error = nullptr;
    gint status = 0;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN), nullptr,
                      nullptr, nullptr, nullptr, &status, &error)) {
      base::Error failed{error ? error->message : "the program could not be started", base::ErrorCode::failed};
      if (error && error->domain == G_SPAWN_ERROR && error->code == G_SPAWN_ERROR_NOENT) {
        failed.code = base::ErrorCode::not_found;
      }
      g_clear_error(&error);
      return failed;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 0;
  }
};

class XdgOpener final : public Opener {
 public:
  explicit XdgOpener(std::shared_ptr<Processes> processes) : processes_(std::move(processes)) {}
  base::Status open(const std::string& target) override { return processes_->start("xdg-open", {target}); }

  // xdg-open ends with 0 once the program for the target has started (or, on desktops where it runs
  // that program itself, stays until that program ends), and with another code when it found no
  // program, the program was not there or could not be started.
  base::Status open_and_wait(const std::string& target, std::chrono::milliseconds limit) override {
    base::Result<std::optional<int>> ended = processes_->start_and_wait("xdg-open", {target}, limit);
    if (!ended) return base::Error{ended.error()};
    if (ended.value() && *ended.value() != 0) return base::Error{"xdg-open exit code " + std::to_string(*ended.value())};
    return base::Status::success();
  }

 private:
  std::shared_ptr<Processes> processes_;
};

// A desktop entry's Exec value that runs exactly `path`: the path as one quoted argument, with the
// argument escapes inside the quotes, "%" written "%%", then the escapes of a string value.
std::string exec_value(const std::string& path) {
  std::string arg = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
    if (c == '%') arg += '%';
    arg += c;
  }
  arg += '"';
  std::string out;
  for (char c : arg) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// A desktop entry in the XDG autostart folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart).
class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::string file_stem, std::string display_name)
      : file_name_(std::move(file_stem) + ".desktop"), display_name_(std::move(display_name)) {}

  base::Status open() override {
    std::optional<std::filesystem::path> config = user_config_dir();
    if (!config) return base::Error{os_error_text(ENOENT)};
    std::filesystem::path dir = *config / "autostart";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return base::Error{os_error_text(ec.value())};
    if (!std::filesystem::is_directory(dir, ec)) return base::Error{os_error_text(ENOTDIR)};
    dir_ = dir;
    return base::Status::success();
  }

  base::Status enable(const std::filesystem::path& executable) override {
    if (dir_.empty()) return base::Error{os_error_text(EBADF)};
    std::string text = "[Desktop Entry]\nType=Application\nName=" + display_name_ +
                       "\nExec=" + exec_value(executable.string()) +
                       "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return replace_file(dir_ / file_name_, text);
  }

  base::Status disable() override {
    if (dir_.empty()) return base::Error{os_error_text(EBADF)};
    if (::unlink((dir_ / file_name_).c_str()) != 0) return base::Error{os_error_text(errno)};
    return base::Status::success();
  }

 private:
  std::string file_name_;
  std::string display_name_;
  std::filesystem::path dir_;
};

std::vector<std::uint8_t> utf16le_with_nul(const std::string& ascii) {
  std::vector<std::uint8_t> out;
  for (char c : ascii) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

class FixedKey final : public RegistryKey {
 public:
  explicit FixedKey(RegValue pv) : pv_(std::move(pv)) {}
  std::optional<RegValue> value(std::string_view name) const override {
    if (name != kWebView2VersionValue) return std::nullopt;
    return pv_;
  }

 private:
  RegValue pv_;
};

// Stands in for the registry: the web engine this program is linked with renders its pages, so its
// version is reported where the WebView2 runtime registers itself, and nothing else exists.
class WebEngineRegistry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> open_read(Hive hive, std::string_view path) override {
    if (hive != Hive::LocalMachine || path != kWebView2NativeKey) return nullptr;
    std::string version = std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                          "." + std::to_string(webkit_get_micro_version());
    return std::make_unique<FixedKey>(RegValue{RegType::Sz, utf16le_with_nul(version)});
  }
};

// Linux has no Authenticode trust verification: no downloaded Windows executable is ever trusted.
class NoAuthenticode final : public TrustCheck {
 public:
  bool signed_by_microsoft(const std::filesystem::path&) override { return false; }
};

class ThreadSleeper final : public Sleeper {
 public:
  void sleep(std::chrono::seconds duration) override { std::this_thread::sleep_for(duration); }
};

// Runs this executable again in its message-box mode.
class ChildMessageBoxes final : public MessageBoxes {
 public:
  ChildMessageBoxes(std::shared_ptr<ExecutablePath> executable, std::shared_ptr<Processes> processes)
      : executable_(std::move(executable)), processes_(std::move(processes)) {}
  base::Status start(const std::string& text) override {
    base::Result<std::filesystem::path> exe = executable_->get();
    if (!exe) return exe.failure();
    return processes_->start(exe.value().string(), {kMessageBoxFlag, text});
  }

 private:
  std::shared_ptr<ExecutablePath> executable_;
  std::shared_ptr<Processes> processes_;
};

}  // namespace

std::uint64_t unix_millis(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::shared_ptr<MessageBoxes> child_message_boxes(std::shared_ptr<ExecutablePath> executable,
                                                  std::shared_ptr<Processes> processes) {
  return std::make_shared<ChildMessageBoxes>(std::move(executable), std::move(processes));
}

std::shared_ptr<Services> system_services(const std::string& autostart_name, const std::string& display_name) {
  auto s = std::make_shared<Services>();
  auto processes = std::make_shared<SpawnProcesses>();
  auto executable = std::make_shared<ProcExecutablePath>();
  s->clock = std::make_shared<SystemClock>();
  s->temp = std::make_shared<SystemTempFolder>();
  s->opener = std::make_shared<XdgOpener>(processes);
  s->executable = executable;
  s->autostart = std::make_shared<XdgAutostart>(autostart_name, display_name);
  s->registry = std::make_shared<WebEngineRegistry>();
  s->http = [](const HttpClientOptions& options) { return make_http_client(options); };
  s->trust = std::make_shared<NoAuthenticode>();
  s->processes = processes;
  s->sleeper = std::make_shared<ThreadSleeper>();
  s->message_boxes = child_message_boxes(executable, processes);
  base::Result<std::filesystem::path> exe = executable->get();
  s->notifier = libnotify_notifier(display_name, autostart_name,
                                   exe ? icon_file_beside(exe.value(), autostart_name) : std::nullopt);
  return s;
}

}  // namespace platform
