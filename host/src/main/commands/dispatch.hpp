// The host's command handler: the 28 command names, how each reads its named arguments, whether it
// runs inline on the main thread or as a task on the async runtime, and how its result answers the page.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/app.hpp"
#include "framework/task.hpp"

namespace tq {

// A plain-text rejection of a call, for failures that are not the body's own answer.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One call's arguments as a body reads them. Each reader throws CommandError with the argument error
// text (naming the command and the key) when the key is missing or its value is not of the reader's
// kind. Byte arrays that came apart from the message text reach only the record readers as they
// came; every other reader sees them as arrays of numbers.
class CallArgs {
 public:
  std::string_view cmd() const { return cmd_; }

  std::string text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  // Any value, null included.
  const nlohmann::json& value(std::string_view key) const;
  // Any value; a missing key and null both give null.
  nlohmann::json value_or_none(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  // A record read by its reader, from an object or an array of its fields.
  template <class R>
  R record(std::string_view key, base::Result<R> (*reader)(const nlohmann::json&)) const {
    base::Result<R> r = reader(given(key));
    if (!r) throw CommandError(invalid_args_text(key, r.error()));
    return std::move(r.value());
  }

  std::string invalid_args_text(std::string_view key, std::string_view fault) const;

 protected:
  CallArgs(std::string_view cmd, const nlohmann::json& args) : cmd_(cmd), args_(args) {}

 protected:
  // The value as the message gave it, binary values included.
  const nlohmann::json& given(std::string_view key) const;

 private:
  std::string_view cmd_;
  const nlohmann::json& args_;
  // Values with their binary values turned back into arrays, made when first read.
  mutable std::map<std::string, nlohmann::json, std::less<>> plain_;
};

// A call of an inline row: its body runs on the main thread and has the whole application.
class CommandCall : public CallArgs {
 public:
  CommandCall(fw::App& app, std::string_view cmd, const nlohmann::json& args, std::string_view caller = {})
      : CallArgs(cmd, args), app_(app), caller_(caller) {}
  fw::App& app() const { return app_; }
  // The label of the window whose page made the call.
  std::string_view caller() const { return caller_; }

 private:
  fw::App& app_;
  std::string_view caller_;
};

// A call of a task row: its body runs on a worker thread and has the task's context only (the
// application's information and states, events, the exit, and the main thread through on_main).
class TaskCall : public CallArgs {
 public:
  TaskCall(const fw::TaskContext& task, std::string_view cmd, nlohmann::json& args,
           std::span<const fw::HeldBytes> held = {})
      : CallArgs(cmd, args), task_(task), own_args_(args), held_(held) {}
  const fw::TaskContext& task() const { return task_; }
  // A record read by a reader that takes the value: the record's bytes are moved out of the
  // arguments, not copied. The key is read once; it holds what the reader left of it.
  template <class R>
  R take_record(std::string_view key, base::Result<R> (*reader)(nlohmann::json&&)) {
    (void)given(key);  // a missing key is the same error
    base::Result<R> r = reader(std::move(own_args_[std::string(key)]));
    if (!r) throw CommandError(invalid_args_text(key, r.error()));
    return std::move(r.value());
  }
  // The same for a reader that may take byte arrays where they lie (fw::Invocation::held).
  template <class R>
  R take_record(std::string_view key, base::Result<R> (*reader)(nlohmann::json&&, std::span<const fw::HeldBytes>)) {
    (void)given(key);
    base::Result<R> r = reader(std::move(own_args_[std::string(key)]), held_);
    if (!r) throw CommandError(invalid_args_text(key, r.error()));
    return std::move(r.value());
  }

 private:
  const fw::TaskContext& task_;
  nlohmann::json& own_args_;  // the same arguments, owned by the task that runs the call
  std::span<const fw::HeldBytes> held_;  // the call's byte arrays where they lie, owned with the arguments
};

// Inline on the main thread; a task on the blocking pool; or a call that starts its work and is
// answered when the work is done, holding no thread while it waits (the service calls).
enum class CommandRun { Inline, Task, Started };

// What a body answers: a JSON value, or the JSON text a result record's writer made, which reaches
// the page as it is (the record's own key order included).
struct Answer {
  Answer(nlohmann::json v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  // `text` may hold fw::bytes_placeholder(i) for each of `bytes`: they reach the page in its place.
  static Answer json_text(std::string text, std::vector<fw::Bytes> bytes = {}) {
    Answer a(nullptr);
    a.text = std::move(text);
    a.bytes = std::move(bytes);
    return a;
  }
  nlohmann::json value;
  std::optional<std::string> text;
  std::vector<fw::Bytes> bytes;
};

// Reads the arguments, runs the body and gives the answer. The kind of call the body takes decides
// where it runs: a CommandCall inline on the main thread, a TaskCall as a task on the runtime.
using InlineBody = std::function<Answer(CommandCall&)>;
using TaskBody = std::function<Answer(TaskCall&)>;
// A started body reads its arguments, starts its work and returns; the work calls `finish` with the
// answer once, from any thread. What the body throws before it returns is the call's rejection when
// it is a CommandError, else the command's failure form. It runs on the thread that dispatches the
// call, or on the runtime when the call brought byte arrays.
// Nothing is thrown back to the thread that finishes: an answer that could not be made or given
// answers the command's failure form (the rejection, for a command whose failures are command errors).
class Finish {
 public:
  Finish(std::function<void(Answer)> give, std::function<void()> unmade)
      : give_(std::move(give)), unmade_(std::move(unmade)) {}
  void operator()(Answer answer) const { give_(std::move(answer)); }
  // Gives what `make()` returns, or the failure form when making it throws.
  template <class Make>
  void made(Make make) const {
    std::optional<Answer> answer;
    try {
      answer.emplace(make());
    } catch (...) {
      answer.reset();
    }
    if (answer) {
      give_(std::move(*answer));
    } else {
      unmade_();
    }
  }

 private:
  std::function<void(Answer)> give_;
  std::function<void()> unmade_;
};
using StartedBody = std::function<void(TaskCall&, Finish)>;

struct Command {
  std::string_view name;
  std::variant<InlineBody, TaskBody, StartedBody> body;

  CommandRun run() const { return static_cast<CommandRun>(body.index()); }
};

// The command of that exact name (byte for byte), or null.
const Command* find_command(std::string_view name);
const std::vector<Command>& command_table();

// Runs `command` for the call: inline, answered before it returns, or as a new task on the app's
// runtime, which reads the arguments first and answers when the body is done (a started body: when
// its work is done). The call is answered exactly once, with a rejection when the body throws or
// when the task cannot be started.
void run_command(fw::App& app, const Command& command, fw::Invocation& inv);

// The application's command handler: false, leaving the call unanswered, for a name it does not know.
bool dispatch_command(fw::App& app, fw::Invocation& inv);

}  // namespace tq
