#include "framework/ipc.hpp"

namespace fw {

Responder::Responder(std::function<void(nlohmann::json)> sink) : sink_(std::move(sink)) {}

Responder::~Responder() {
  if (!answered_.load()) send({{"e", "the command ended without an answer"}});
}

void Responder::resolve(nlohmann::json value) { send({{"v", std::move(value)}}); }

void Responder::reject(std::string message) { send({{"e", std::move(message)}}); }

void Responder::send(nlohmann::json envelope) {
  std::function<void(nlohmann::json)> sink;
  {
    std::lock_guard lock(mu_);
    if (answered_.exchange(true)) return;
    sink = std::move(sink_);
  }
  if (sink) sink(std::move(envelope));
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
