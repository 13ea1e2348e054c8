#include "main/commands/dispatch.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "main/commands/host_commands.hpp"
#include "main/service/proxy.hpp"
#include "main/records/records.hpp"
#include "main/export/txt_export.hpp"
#include "main/os/os_services.hpp"
#include "main/reminders/ledger.hpp"
#include "main/reminders/sounds.hpp"
#include "main/stores/stores.hpp"
#include "main/update/update.hpp"
#include "main/windows/main_window.hpp"
#include "platform/archive_extract.hpp"
#include "main/windows/widget_window.hpp"

namespace tq {
namespace {

using Json = nlohmann::json;

Json answer_of(base::Result<Json> result) {
  if (!result) throw CommandError(result.error());
  return std::move(result.value());
}

// A result record reaches the page as the object its writer produces.
Answer record_answer(std::string text) { return Answer::json_text(std::move(text)); }

// What a command says when its answer could not be made.
constexpr const char* kAnswerNotMade = "无法生成应答";

// The failure form of a command whose failures are its own answers, `reason` after the command's word
// for a failure; nothing for a command whose failures are command errors.
std::optional<Answer> failure_form(std::string_view cmd, const std::string& reason) {
  auto failed = [&](const char* word) { return Json{{"ok", false}, {"msg", word + reason}}; };
  auto in_envelope = [&](const char* word) {
    return record_answer(serialize_http_resp({0, failed(word).dump(-1, ' ', false, Json::error_handler_t::replace)}));
  };
  if (cmd == "http") return in_envelope("请求失败：");
  if (cmd == "upload") return in_envelope("上传失败：");
  if (cmd == "download") {
    DownloadResp resp;
    resp.msg = "下载失败：" + reason;
    return record_answer(serialize_download_resp(resp));
  }
  if (cmd == "save_and_open") return record_answer(serialize_save_open_resp({false, "", "保存失败：" + reason}));
  if (cmd == "export_memos") {
    ExportResp resp;
    resp.msg = "导出失败：" + reason;
    return record_answer(serialize_export_resp(resp));
  }
  if (cmd == "pick_sound_file") return Answer(failed("选择提示音失败："));
  if (cmd == "update_download") return Answer(failed("下载失败："));
  if (cmd == "update_apply") return Answer(failed("更新失败："));
  return std::nullopt;
}

std::vector<Command> build_table() {
  return {
      {"auth_set",
       [](CommandCall& c) {
         std::string token = c.text("token");
         Json user = c.value_or_none("user");
         return answer_of(auth_set(c.app(), token, user));
       }},
      {"auth_clear", [](CommandCall& c) { return answer_of(auth_clear(c.app())); }},
      {"set_settings",
       [](CommandCall& c) {
         const Json& patch = c.value("patch");
         return answer_of(set_settings(c.app(), patch));
       }},
      {"http",
       [](TaskCall& c, Finish finish) {
         HttpReq req = c.record("req", parse_http_req);
         proxy_http(c.task(), req, [finish](HttpResp resp) {
           finish.made([&] { return record_answer(serialize_http_resp(std::move(resp))); });
         });
       }},
      {"upload",
       [](TaskCall& c, Finish finish) {
         UploadReq req = c.take_record("req", take_upload_req);
         proxy_upload(c.task(), std::move(req), [finish](HttpResp resp) {
           finish.made([&] { return record_answer(serialize_http_resp(std::move(resp))); });
         });
       }},
      {"download",
       [](TaskCall& c, Finish finish) {
         DownloadReq req = c.record("req", parse_download_req);
         proxy_download(c.task(), req, [finish](DownloadResp resp) {
           finish.made([&] {
             // The bytes go to the page apart from the text.
             std::string text = serialize_download_resp(resp, fw::bytes_placeholder(0));
             std::vector<fw::Bytes> bytes;
             bytes.push_back(std::move(resp.buf));
             return Answer::json_text(std::move(text), std::move(bytes));
           });
         });
       }},
      {"app_version", [](CommandCall&) { return Json(app_version()); }},
      {"app_quit",
       [](CommandCall& c) {
         std::shared_ptr<AppState> state = c.app().state<AppState>();
         if (!state) throw CommandError("应用状态不可用");
         return app_quit(c.app(), *state);
       }},
      {"app_is_packaged", [](CommandCall&) { return Json(true); }},
      {"main_show", [](CommandCall& c) { return main_show(c.app()); }},
      {"reminder_prompt",
       [](CommandCall& c) {
         bool open = c.boolean("open");
         // The prompt is the main page's: another window's call changes nothing.
         if (c.caller() != kMainLabel) return Json{{"ok", false}, {"msg", kPromptNotMainText}};
         return reminder_prompt(c.app(), open);
       }},
      {"open_url",
       [](CommandCall& c) {
         std::string url = c.text("url");
         return open_url(c.app(), url);
       }},
      {"save_and_open",
       [](TaskCall& c) {
         SaveOpenReq req = c.record("req", parse_save_open_req);
         return record_answer(serialize_save_open_resp(save_and_open(services(c.task()), req)));
       }},
      {"set_auto_launch",
       [](CommandCall& c) {
         AutoLaunchReq req = c.record("req", parse_auto_launch_req);
         return set_auto_launch(c.app(), req);
       }},
      {"remind_claim",
       [](CommandCall& c) {
         std::vector<std::string> ids = c.texts("ids");
         return answer_of(remind_claim(c.app(), ids, c.caller()));
       }},
      {"show_notification",
       [](CommandCall& c) {
         NotifyReq req = c.record("req", parse_notify_req);
         note_rung(c.app(), c.caller());
         return show_notification(c.app(), req);
       }},
      {"pick_sound_file", [](TaskCall& c) { return answer_of(pick_sound_file(c.task())); }},
      {"read_sound_file", [](CommandCall& c) { return answer_of(read_sound_file(c.app())); }},
      {"sound_file_info", [](CommandCall& c) { return answer_of(sound_file_info(c.app())); }},
      {"clear_sound_file", [](CommandCall& c) { return answer_of(clear_sound_file(c.app())); }},
      {"widget_set",
       [](CommandCall& c) {
         const Json& patch = c.value("patch");
         return answer_of(widget_set(c.app(), patch));
       }},
      {"widget_show", [](CommandCall& c) { return widget_show(c.app()); }},
      {"widget_hide", [](CommandCall& c) { return widget_hide(c.app()); }},
      {"widget_toggle", [](CommandCall& c) { return widget_toggle(c.app()); }},
      {"widget_set_locked",
       [](CommandCall& c) {
         bool locked = c.boolean("locked");
         return answer_of(widget_set_locked(c.app(), locked));
       }},
      {"widget_set_collapsed",
       [](CommandCall& c) {
         bool collapsed = c.boolean("collapsed");
         return answer_of(widget_set_collapsed(c.app(), collapsed));
       }},
      {"export_memos",
       [](TaskCall& c) {
         ExportReq req = c.record("req", parse_export_req);
         return record_answer(serialize_export_resp(export_memos(services(c.task()).dialogs.get(), req)));
       }},
      {"update_download",
       [](TaskCall& c) {
         std::string url = c.text("url");
         return update_download(c.task(), url, default_update_env(c.task()));
       }},
      {"update_apply",
       [](TaskCall& c) {
         std::string zip_path = c.text("zipPath");
         return update_apply(c.task(), zip_path, default_update_env(c.task()));
       }},
  };
}

void give(fw::Responder& responder, Answer answer) {
  if (answer.text) {
    responder.resolve_json_text(std::move(*answer.text), std::move(answer.bytes));
  } else {
    responder.resolve(std::move(answer.value));
  }
}

// A call whose answer could not be made or given: the command's failure form, else the rejection
// `text`. Nothing leaves it: a call that cannot even be rejected is answered when its responder ends.
void answer_unmade(fw::Responder& responder, const std::string& cmd, const std::string& text) {
  try {
    if (std::optional<Answer> form = failure_form(cmd, kAnswerNotMade)) return give(responder, std::move(*form));
  } catch (...) {
    // No memory for the form: the plain rejection below, which needs least.
  }
  try {
    responder.reject(text);
  } catch (...) {
  }
}

// Runs `run` and answers with what it throws: a command error is the call's rejection; anything else
// means the answer could not be made. Nothing leaves it, whichever thread it runs on.
template <class Run>
void answering_failures(fw::Responder& responder, const std::string& cmd, Run run) {
  try {
    try {
      run();
    } catch (const CommandError& e) {
      responder.reject(e.what());
    } catch (const std::exception& e) {
      answer_unmade(responder, cmd, e.what());
    } catch (...) {
      answer_unmade(responder, cmd, "命令执行失败：" + cmd);
    }
  } catch (...) {
    // Not even the rejection could be sent: the responder answers when it ends.
  }
}

// Runs the body and answers; what it throws answers as answering_failures says. `more` goes to the
// call's constructor after the arguments.
template <class Call, class Context, class... More>
void execute(Context& context, const std::function<Answer(Call&)>& body, const std::string& cmd, Json& args,
             fw::Responder& responder, const More&... more) {
  answering_failures(responder, cmd, [&] {
    Call call(context, cmd, args, more...);
    give(responder, body(call));
  });
}

// Starts the body; its work answers, or what the body throws before it returns.
void start(const fw::TaskContext& task, const StartedBody& body, const std::string& cmd, Json& args,
           const std::vector<fw::HeldBytes>& held, const std::shared_ptr<fw::Responder>& responder) {
  answering_failures(*responder, cmd, [&] {
    TaskCall call(task, cmd, args, held);
    body(call, Finish([responder, cmd](Answer answer) {
           answering_failures(*responder, cmd, [&] { give(*responder, std::move(answer)); });
         },
         [responder, cmd] { answer_unmade(*responder, cmd, kAnswerNotMade); }));
  });
}

// A call whose byte arrays are larger together than a call may carry, which were never read: the
// command's failure form naming the bound, its body not run; a command whose failures are command
// errors is rejected with the text.
void refuse_bytes(fw::Responder& responder, const std::string& cmd) {
  const std::string bound = platform::size_text(config::kServiceMaxUploadBytes);
  answering_failures(responder, cmd, [&] {
    if (std::optional<Answer> form = failure_form(cmd, (cmd == "upload" ? "文件大于 " : "数据大于 ") + bound)) {
      give(responder, std::move(*form));
    } else {
      responder.reject("调用的数据大于 " + bound);
    }
  });
}

}  // namespace

std::string CallArgs::invalid_args_text(std::string_view key, std::string_view fault) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd_) + "`: " + std::string(fault);
}

const Json& CallArgs::given(std::string_view key) const {
  auto it = args_.find(key);
  if (it == args_.end()) {
    throw CommandError(invalid_args_text(key, "command " + std::string(cmd_) + " missing required key " + std::string(key)));
  }
  return *it;
}

const Json& CallArgs::value(std::string_view key) const {
  const Json& v = given(key);
  if (!fw::holds_bytes(v)) return v;
  auto it = plain_.find(key);
  if (it == plain_.end()) {
    Json plain = v;
    fw::bytes_to_arrays(plain);
    it = plain_.emplace(std::string(key), std::move(plain)).first;
  }
  return it->second;
}

Json CallArgs::value_or_none(std::string_view key) const { return args_.contains(key) ? value(key) : Json(nullptr); }

std::string CallArgs::text(std::string_view key) const {
  const Json& v = value(key);
  if (!v.is_string()) throw CommandError(invalid_args_text(key, "invalid type: " + describe_json_value(v) + ", expected a string"));
  return v.get<std::string>();
}

bool CallArgs::boolean(std::string_view key) const {
  const Json& v = value(key);
  if (!v.is_boolean()) {
    throw CommandError(invalid_args_text(key, "invalid type: " + describe_json_value(v) + ", expected a boolean"));
  }
  return v.get<bool>();
}

std::vector<std::string> CallArgs::texts(std::string_view key) const {
  const Json& v = value(key);
  if (!v.is_array()) {
    throw CommandError(invalid_args_text(key, "invalid type: " + describe_json_value(v) + ", expected a sequence"));
  }
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    if (!e.is_string()) {
      throw CommandError(invalid_args_text(key, "invalid type: " + describe_json_value(e) + ", expected a string"));
    }
    out.push_back(e.get<std::string>());
  }
  return out;
}

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = build_table();
  return table;
}

const Command* find_command(std::string_view name) {
  for (const Command& c : command_table()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

void run_command(fw::App& app, const Command& command, fw::Invocation& inv) {
  // Only the started rows read byte arrays where they lie; every other row reads a copy.
  if (command.run() != CommandRun::Started) {
    fw::own_held_bytes(inv.args, inv.held);
    inv.held.clear();
  }
  if (const InlineBody* body = std::get_if<InlineBody>(&command.body)) {
    execute(app, *body, inv.cmd, inv.args, *inv.responder, std::string_view(inv.window_label));
    return;
  }
  // The call keeps its responder until its task has started: a task that cannot start is answered here.
  std::shared_ptr<fw::Responder> responder = inv.responder;
  if (const StartedBody* body = std::get_if<StartedBody>(&command.body)) {
    // Started rows only read their arguments and a small store (a stat, once it has been read)
    // before their work waits on a socket, not on a thread: they start where they were called. A
    // call that brought byte arrays starts on the runtime, where copying them holds up no page.
    if (!fw::holds_bytes(inv.args)) {
      start(fw::TaskContext(app), *body, inv.cmd, inv.args, inv.held, responder);
      return;
    }
    app.runtime().spawn([task = fw::TaskContext(app), body = *body, cmd = std::move(inv.cmd), args = std::move(inv.args),
                         held = std::move(inv.held),
                         responder]() mutable { start(task, body, cmd, args, held, responder); });
    return;
  }
  // The task is not waited for, kept or cancelled. Task rows wait on the disk or the user, so they
  // run where a number of them holds back no other work.
  const bool started =
      app.runtime().spawn_blocking([task = fw::TaskContext(app), body = std::get<TaskBody>(command.body),
                                    cmd = std::move(inv.cmd), args = std::move(inv.args),
                                    responder]() mutable { execute(task, body, cmd, args, *responder); });
  if (!started) responder->reject("命令无法启动：系统无法创建新线程");
}

bool dispatch_command(fw::App& app, fw::Invocation& inv) {
  const Command* command = find_command(inv.cmd);
  if (!command) return false;
  if (inv.bytes_refused) {
    refuse_bytes(*inv.responder, inv.cmd);
    return true;
  }
  run_command(app, *command, inv);
  return true;
}

}  // namespace tq
