// The operating-system services the host's start-up and commands use, each behind a small interface
// so that tests can put fakes in their place. `system_services()` gives the Linux implementations.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/dialogs.hpp"
#include "platform/http_client.hpp"
#include "platform/notifier.hpp"

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// Milliseconds since 1970-01-01 00:00 UTC, truncated; 0 for an earlier time.
std::uint64_t unix_millis(std::chrono::system_clock::time_point t);

class TempFolder {
 public:
  virtual ~TempFolder() = default;
  // The user's temporary folder; the same folder on every call.
  virtual std::filesystem::path path() const = 0;
};

// The desktop's facility that opens a web address in the default browser and a file with the default
// application for its type. No command interpreter is involved and nothing waits for the program.
class Opener {
 public:
  virtual ~Opener() = default;
  // Hands `target` to the desktop; fails when the desktop's opener could not be started. What the
  // opener then does with it is not waited for.
  virtual base::Status open(const std::string& target) = 0;
  // Hands `target` to the desktop and waits, `limit` at most, for the desktop's opener to tell how it
  // went: fails when the opener could not be started or gave up within the limit (no program for the
  // type, that program missing or failing to start). An opener still at work at the limit has handed
  // the target on as far as can be told; it is left to finish. Blocks: never on the main thread.
  virtual base::Status open_and_wait(const std::string& target, std::chrono::milliseconds limit) = 0;
};

class ExecutablePath {
 public:
  virtual ~ExecutablePath() = default;
  // The full path of the running executable, or the system's error text.
  virtual base::Result<std::filesystem::path> get() const = 0;
};

// The full path of the running executable, or the system's error text (what ExecutablePath gives).
base::Result<std::filesystem::path> running_executable();

// The entry that starts the program when the user signs in.
class Autostart {
 public:
  virtual ~Autostart() = default;
  // Makes the place of the entry ready (an existing one is used as it is).
  virtual base::Status open() = 0;
  // Writes the entry that starts `executable` (given in double quotes), replacing an earlier one.
  virtual base::Status enable(const std::filesystem::path& executable) = 0;
  virtual base::Status disable() = 0;
};

// A read-only view of registry values, in their stored form.
enum class Hive { LocalMachine, CurrentUser };

enum class RegType : std::uint32_t { None = 0, Sz = 1, ExpandSz = 2, Binary = 3, Dword = 4, MultiSz = 7, Qword = 11 };

struct RegValue {
  RegType type = RegType::None;
  std::vector<std::uint8_t> data;  // text types: UTF-16 little-endian code units, usually NUL-terminated
};

// An open key; destroying it closes it.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  virtual std::optional<RegValue> value(std::string_view name) const = 0;
};

// Where the WebView2 runtime registers its version, the text value `pv`: the native key and the
// 32-bit view's key, each under both hives.
inline constexpr std::string_view kWebView2NativeKey =
    "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::string_view kWebView2Wow64Key =
    "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::string_view kWebView2VersionValue = "pv";

class Registry {
 public:
  virtual ~Registry() = default;
  // The key opened for reading, or null when it cannot be opened.
  virtual std::unique_ptr<RegistryKey> open_read(Hive hive, std::string_view path) = 0;
};

// Checks the publisher's signature of a downloaded executable.
class TrustCheck {
 public:
  virtual ~TrustCheck() = default;
  // True only when the file carries a valid signature whose signer is Microsoft.
  virtual bool signed_by_microsoft(const std::filesystem::path& file) = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Starts `program` with `args` (each passed as one argument, no command interpreter) and does not
  // wait for it; the child is never left behind as a zombie. A name without a slash is looked up in PATH.
  virtual base::Status start(const std::string& program, const std::vector<std::string>& args) = 0;
  // Starts `program` and waits until it ends; answers its exit code (a program killed by a signal
  // counts as 128 + the signal). Fails with the system's text when it could not be started
  // (not_found when there is no such program).
  virtual base::Result<int> run(const std::string& program, const std::vector<std::string>& args) = 0;
  // Starts `program` as `start` does and waits, `limit` at most, for it to end: its exit code as `run`
  // gives it, or nothing when it still runs at the limit (it is then left to run, and reaped when it
  // ends). Fails as `start` does.
  virtual base::Result<std::optional<int>> start_and_wait(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          std::chrono::milliseconds limit) = 0;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep(std::chrono::seconds duration) = 0;
};

// A modal message box owned by a separate process, so that the caller can end while it is shown.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Starts the box and returns at once; fails when it could not be started.
  virtual base::Status start(const std::string& text) = 0;
};

using HttpClientFactory = std::function<base::Result<std::unique_ptr<HttpClient>>(const HttpClientOptions&)>;

struct Services {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<TempFolder> temp;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<ExecutablePath> executable;
  std::shared_ptr<Autostart> autostart;
  std::shared_ptr<Registry> registry;
  HttpClientFactory http;
  std::shared_ptr<TrustCheck> trust;
  std::shared_ptr<Processes> processes;
  std::shared_ptr<Sleeper> sleeper;
  std::shared_ptr<MessageBoxes> message_boxes;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<FileDialogs> dialogs;
};

// The command-line flag of the message-box mode: the executable run as {exe, flag, text} shows `text`.
inline constexpr const char* kMessageBoxFlag = "--message-box";

// The Linux implementations. `autostart_name` is the entry's file stem and `display_name` the name
// it shows; the notifications name the app's desktop entry and icon by the same stem; the registry reports the linked web engine's version as the WebView2 runtime's. The file
// dialogs are left unset: they need the way to the main thread, which the application supplies.
std::shared_ptr<Services> system_services(const std::string& autostart_name, const std::string& display_name);

// Message boxes shown by running `executable` again as {exe, kMessageBoxFlag, text}, not waited for.
std::shared_ptr<MessageBoxes> child_message_boxes(std::shared_ptr<ExecutablePath> executable,
                                                  std::shared_ptr<Processes> processes);

// The message-box mode: a modal dialog with `title` and `text` and one button; returns the exit code
// once it is dismissed (0, also when no display can be opened).
int run_message_box(const std::string& title, const std::string& text);

}  // namespace platform
