// The command channel: a page call with a name and named JSON arguments, answered exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace fw {

// Answers one page call. Every call is answered exactly once: a second answer is ignored, and a
// responder dropped without an answer rejects the call. Safe to use from any thread.
class Responder {
 public:
  // `sink` receives the envelope {"v": value} or {"e": "text"}, exactly once.
  explicit Responder(std::function<void(nlohmann::json envelope)> sink);
  // A responder whose sink receives the envelope as compact JSON text.
  static std::shared_ptr<Responder> over_text(std::function<void(std::string envelope)> sink);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void resolve(nlohmann::json value);
  // Resolves with a value given as JSON text, which a text sink passes on as it is (its members in
  // the text's order); a JSON sink gets it parsed.
  void resolve_json_text(std::string text);
  void reject(std::string message);
  bool answered() const { return answered_.load(); }

 private:
  Responder() = default;
  bool take(std::function<void(nlohmann::json)>& sink, std::function<void(std::string)>& text_sink);
  void send(nlohmann::json envelope);
  std::mutex mu_;
  std::function<void(nlohmann::json)> sink_;
  std::function<void(std::string)> text_sink_;
  std::atomic<bool> answered_{false};
};

struct Invocation {
  std::string cmd;
  nlohmann::json args;            // always an object
  std::string window_label;       // the calling window
  std::shared_ptr<Responder> responder;
};

// Decodes the text a page posts ({"cmd": name, "args": {...}}); nothing when it is not of that form.
bool decode_invocation(const std::string& text, std::string& cmd, nlohmann::json& args);

}  // namespace fw
