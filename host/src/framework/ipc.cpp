#include "framework/ipc.hpp"

namespace fw {

Responder::Responder(std::function<void(nlohmann::json)> sink) : sink_(std::move(sink)) {}

Responder::~Responder() {
  if (!answered_.load()) send({{"e", "the command ended without an answer"}});
}

void Responder::resolve(nlohmann::json value) { send({{"v", std::move(value)}}); }

void Responder::reject(std::string message) { send({{"e", std::move(message)}}); }

std::shared_ptr<Responder> Responder::over_text(std::function<void(std::string)> sink) {
  std::shared_ptr<Responder> r(new Responder());
  r->text_sink_ = std::move(sink);
  return r;
}

void Responder::resolve_json_text(std::string text) {
  std::function<void(nlohmann::json)> sink;
  std::function<void(std::string)> text_sink;
  if (!take(sink, text_sink)) return;
  if (text_sink) {
    text_sink("{\"v\":" + text + "}");
  } else if (sink) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    sink(value.is_discarded() ? nlohmann::json{{"e", "the command's answer is not JSON"}}
                              : nlohmann::json{{"v", std::move(value)}});
  }
}

bool Responder::take(std::function<void(nlohmann::json)>& sink, std::function<void(std::string)>& text_sink) {
  std::lock_guard lock(mu_);
  if (answered_.exchange(true)) return false;
  sink = std::move(sink_);
  text_sink = std::move(text_sink_);
  return true;
}

void Responder::send(nlohmann::json envelope) {
  std::function<void(nlohmann::json)> sink;
  std::function<void(std::string)> text_sink;
  if (!take(sink, text_sink)) return;
  if (text_sink) {
    text_sink(envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } else if (sink) {
    sink(std::move(envelope));
  }
}

bool decode_invocation(const std::string& text, std::string& cmd, nlohmann::json& args) {
  auto msg = nlohmann::json::parse(text, nullptr, false);
  if (!msg.is_object()) return false;
  auto c = msg.find("cmd");
  if (c == msg.end() || !c->is_string()) return false;
  cmd = c->get<std::string>();
  auto a = msg.find("args");
  if (a == msg.end() || a->is_null()) {
    args = nlohmann::json::object();
  } else if (a->is_object()) {
    args = std::move(*a);
  } else {
    return false;
  }
  return true;
}

}  // namespace fw
