// Fakes of the platform services: each records what it was asked and answers what the test set.
#pragma once

#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/notifier.hpp"
#include "platform/services.hpp"

namespace tq::testing {

// Records every notification it is handed, as {title, body}.
class RecordingNotifier final : public platform::Notifier {
 public:
  void notify(const std::string& title, const std::string& body) override { shown.emplace_back(title, body); }
  std::vector<std::pair<std::string, std::string>> shown;
};

// Time stands still here: it changes only when a test sets it, and the fake sleeper does not
// advance it.
class FakeClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return now_; }
  void set_millis(std::int64_t ms) { now_ = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)); }
  // The start value is 1700000000 s plus 123 ms, so code that drops or keeps the milliseconds
  // gives different results.
  std::chrono::system_clock::time_point now_{std::chrono::milliseconds(1700000000123)};
};

class FakeTempFolder final : public platform::TempFolder {
 public:
  explicit FakeTempFolder(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path() const override { return path_; }
  std::filesystem::path path_;
};

class FakeOpener final : public platform::Opener {
 public:
  base::Status open(const std::string& target) override {
    // A refused target is not logged: `opened` lists successful opens only.
    if (!error.empty()) return base::Error{error};
    opened.push_back(target);
    return base::Status::success();
  }
  // Records the target as `open` does; fails with `error`, else with `wait_error`.
  base::Status open_and_wait(const std::string& target, std::chrono::milliseconds limit) override {
    // The limit is logged before the open is tried, so `waited` grows even when `open` fails and
    // can be longer than `opened`. Nothing really waits.
    waited.push_back(limit);
    // Going through `open` puts the target in `opened` even if `wait_error` then makes the call
    // fail, which is how a test tells an opener that never started from one that gave up.
    if (base::Status started = open(target); !started) return started;
    if (!wait_error.empty()) return base::Error{wait_error};
    return base::Status::success();
  }
  std::vector<std::string> opened;
  std::vector<std::chrono::milliseconds> waited;  // the limit of each open_and_wait
  std::string error;       // when set, every open fails with it
  std::string wait_error;  // when set, the opener started by open_and_wait gives up with it
};

class FakeExecutablePath final : public platform::ExecutablePath {
 public:
  base::Result<std::filesystem::path> get() const override {
    // An empty `path` stands for a lookup that fails.
    if (path.empty()) return base::Error{"No such file or directory (os error 2)"};
    return path;
  }
  std::filesystem::path path = "/opt/tavmo/tavmo-desktop";
};

// Each call is logged before its error is looked at, so `calls` gives the order of attempts,
// failed ones included. No on/off state is kept behind the log.
class FakeAutostart final : public platform::Autostart {
 public:
  base::Status open() override {
    calls.push_back("open");
    if (!open_error.empty()) return base::Error{open_error};
    return base::Status::success();
  }
  base::Status enable(const std::filesystem::path& exe) override {
    calls.push_back("enable " + exe.string());
    if (!enable_error.empty()) return base::Error{enable_error};
    return base::Status::success();
  }
  base::Status disable() override {
    calls.push_back("disable");
    // Fails on each call, even after a successful `enable`, so callers meet the case where there
    // is no entry to remove.
    return base::Error{"No such file or directory (os error 2)"};
  }
  std::vector<std::string> calls;
  std::string open_error;
  std::string enable_error;
};

// Registry values by (hive, key); a key in `unopenable` exists but cannot be opened.
class FakeRegistry final : public platform::Registry {
 public:
  using Place = std::pair<platform::Hive, std::string>;

  // An opened key holds its own copy of the values, so later changes to `keys` do not reach it. It
  // refers back to the registry for the count of closings, so the registry must outlive it.
  class Key final : public platform::RegistryKey {
   public:
    Key(FakeRegistry& reg, std::map<std::string, platform::RegValue> values) : reg_(reg), values_(std::move(values)) {}
    // Counting in the destructor lets a test compare `closed` with the number of successful opens
    // and notice a handle that was kept.
    ~Key() override { reg_.closed++; }
    std::optional<platform::RegValue> value(std::string_view name) const override {
      auto it = values_.find(std::string(name));
      if (it == values_.end()) return std::nullopt;
      return it->second;
    }

   private:
    FakeRegistry& reg_;
    std::map<std::string, platform::RegValue> values_;
  };

  std::unique_ptr<platform::RegistryKey> open_read(platform::Hive hive, std::string_view path) override {
    // Logged before the lookup, so places that do not exist appear in `opened` too; its size is
    // the number of attempts, not of open handles.
    opened.emplace_back(hive, std::string(path));
    auto it = keys.find({hive, std::string(path)});
    if (it == keys.end()) return nullptr;
    return std::make_unique<Key>(*this, it->second);
  }

  // Registers `pv` as text (REG_SZ, UTF-16LE with its NUL) at a place.
  void set_pv(platform::Hive hive, std::string_view key, const std::string& text,
              platform::RegType type = platform::RegType::Sz) {
    // Creates the key if it is new and replaces an earlier "pv", leaving the key's other values
    // alone. `type` changes only the tag: the bytes stay UTF-16 text, so a test can pair text with
    // a mismatched type.
    keys[{hive, std::string(key)}]["pv"] = platform::RegValue{type, utf16(text)};
  }
  // Widens each char to a low byte and a zero high byte, which is right for ASCII only. "1.2"
  // becomes 31 00 2E 00 32 00 00 00, 8 bytes; without `terminate` it is the first 6.
  static std::vector<std::uint8_t> utf16(const std::string& ascii, bool terminate = true) {
    std::vector<std::uint8_t> out;
    for (char c : ascii) {
      out.push_back(static_cast<std::uint8_t>(c));
      out.push_back(0);
    }
    if (terminate) out.insert(out.end(), {0, 0});
    return out;
  }

  std::map<Place, std::map<std::string, platform::RegValue>> keys;
  std::vector<Place> opened;
  int closed = 0;
};

class FakeHttpClient final : public platform::HttpClient {
 public:
  // The response and failure are the client's own, fixed when it is built, while the log is a
  // reference to the caller's vector. Requests therefore stay readable after the client is gone,
  // but the vector must outlive the client.
  FakeHttpClient(platform::HttpResponse r, std::optional<platform::HttpError> failure,
                 std::vector<platform::HttpRequest>& log)
      : r_(std::move(r)), failure_(std::move(failure)), log_(log) {}
  base::Result<platform::HttpResponse, platform::HttpError> send(const platform::HttpRequest& request) override {
    // Logged first, so a request that then fails still counts. A set failure wins over the
    // response.
    log_.push_back(request);
    if (failure_) return *failure_;
    return r_;
  }

 private:
  platform::HttpResponse r_;
  std::optional<platform::HttpError> failure_;
  std::vector<platform::HttpRequest>& log_;
};

class FakeTrust final : public platform::TrustCheck {
 public:
  bool signed_by_microsoft(const std::filesystem::path& file) override {
    checked.push_back(file);
    // Looked up during the call because the file may be gone by the time the test checks. Each
    // call overwrites it, so it tells about the last file only.
    existed_when_checked = std::filesystem::exists(file);
    return trusted;
  }
  bool trusted = true;
  bool existed_when_checked = false;
  std::vector<std::filesystem::path> checked;
};

class FakeProcesses final : public platform::Processes {
 public:
  base::Status start(const std::string& program, const std::vector<std::string>& args) override {
    // A failing start is logged as well, so `started` counts attempts.
    started.emplace_back(program, args);
    if (!start_error.empty()) return base::Error{start_error};
    return base::Status::success();
  }
  base::Result<int> run(const std::string& program, const std::vector<std::string>& args) override {
    ran.emplace_back(program, args);
    // A bare program name is looked up relative to the working directory, not on PATH, so this is
    // meaningful for full paths.
    existed_when_run = std::filesystem::exists(program);
    // The hook runs after the call is logged and before `outcome` is read, so it can inspect files
    // the program would use or change the result of this very run.
    if (on_run) on_run();
    return outcome;
  }
  base::Result<std::optional<int>> start_and_wait(const std::string& program, const std::vector<std::string>& args,
                                                  std::chrono::milliseconds) override {
    // Goes through `start`, so the call lands in `started`, not in `ran`, and `on_run` and
    // `outcome` play no part. The limit is ignored: success always gives exit code 0, never an
    // empty optional.
    if (base::Status s = start(program, args); !s) return base::Error{s.error()};
    return std::optional<int>(0);
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> started, ran;
  std::string start_error;
  base::Result<int> outcome = 0;
  bool existed_when_run = false;
  std::function<void()> on_run;
};

class FakeSleeper final : public platform::Sleeper {
 public:
  // Returns at once. The hook runs after the duration is logged, so it can move the clock or
  // change another fake between two rounds of a polling loop.
  void sleep(std::chrono::seconds d) override {
    slept.push_back(d.count());
    if (on_sleep) on_sleep();
  }
  std::vector<long> slept;
  std::function<void()> on_sleep;
};

class FakeMessageBoxes final : public platform::MessageBoxes {
 public:
  base::Status start(const std::string& text) override {
    shown.push_back(text);
    return base::Status::success();
  }
  std::vector<std::string> shown;
};

// A set of fakes; `services` holds them all.
struct FakeServices {
  // Each fake is shared between a member of its concrete type, which the test sets and reads, and
  // `services`, which the code under test gets. Changes made through the member are seen by both.
  explicit FakeServices(const std::filesystem::path& temp)
      : clock(std::make_shared<FakeClock>()),
        temp(std::make_shared<FakeTempFolder>(temp)),
        opener(std::make_shared<FakeOpener>()),
        executable(std::make_shared<FakeExecutablePath>()),
        autostart(std::make_shared<FakeAutostart>()),
        registry(std::make_shared<FakeRegistry>()),
        trust(std::make_shared<FakeTrust>()),
        processes(std::make_shared<FakeProcesses>()),
        sleeper(std::make_shared<FakeSleeper>()),
        boxes(std::make_shared<FakeMessageBoxes>()),
        services(std::make_shared<platform::Services>()) {
    services->clock = clock;
    // Plain `temp` is the path parameter here; `this->temp` is the fake made from it.
    services->temp = this->temp;
    services->opener = opener;
    services->executable = executable;
    services->autostart = autostart;
    services->registry = registry;
    // The factory captures `this`, and the clients it builds refer to `requests`, so this object
    // must outlive use of both, even though `services` itself is shared.
    services->http = [this](const platform::HttpClientOptions& options) -> base::Result<std::unique_ptr<platform::HttpClient>> {
      client_options.push_back(options);
      if (!client_error.empty()) return base::Error{client_error};
      // `response` and `failure` are read now, so a test must set them before the client is built;
      // later changes reach only later clients.
      return std::unique_ptr<platform::HttpClient>(std::make_unique<FakeHttpClient>(response, failure, requests));
    };
    services->trust = trust;
    services->processes = processes;
    services->sleeper = sleeper;
    services->message_boxes = boxes;
  }
  // A copy would share the fakes, and its `services` would still log HTTP traffic into the
  // original object. Deleting the copy operations rules out moves too.
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  std::shared_ptr<FakeClock> clock;
  std::shared_ptr<FakeTempFolder> temp;
  std::shared_ptr<FakeOpener> opener;
  std::shared_ptr<FakeExecutablePath> executable;
  std::shared_ptr<FakeAutostart> autostart;
  std::shared_ptr<FakeRegistry> registry;
  std::shared_ptr<FakeTrust> trust;
  std::shared_ptr<FakeProcesses> processes;
  std::shared_ptr<FakeSleeper> sleeper;
  std::shared_ptr<FakeMessageBoxes> boxes;
  std::shared_ptr<platform::Services> services;

  platform::HttpResponse response;              // what every request gets
  std::optional<platform::HttpError> failure;  // set: how every request fails instead
  std::string client_error;         // non-empty: the client cannot be built
  std::vector<platform::HttpClientOptions> client_options;
  std::vector<platform::HttpRequest> requests;
};

}  // namespace tq::testing
