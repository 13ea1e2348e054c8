// The command channel: a page call with a name and named JSON arguments, answered exactly once.
//
// Long arrays of byte values travel beside the JSON text rather than in it: the text holds a
// placeholder object {"__tq_bytes": i} where the i-th byte array of the message belongs. On the way
// in they arrive as binary values in the arguments (`bytes_to_arrays` turns them back into arrays of
// numbers); on the way out an answer can carry byte arrays the same way (`resolve_json_text` with bytes).
// A call with byte arrays comes through the byte channel (byte_channel.hpp), all its arrays in one
// sealed memory file, and is answered there, as is a call whose page asked for it (one whose answer brings
// many bytes); every other call is a text message. Where the page has no byte channel, a call with byte
// arrays is a text message that brings them in base64 (decode_text_call).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "framework/assets.hpp"

namespace fw {

inline constexpr std::string_view kBytesKey = "__tq_bytes";

// The JSON text of the placeholder for the byte array at `index`: {"__tq_bytes":index}.
std::string bytes_placeholder(std::size_t index);

// How deeply page values may nest: a value with arrays or objects 128 levels deep or more is refused
// wherever one arrives (the copy, merge and writing of values recurse as deep as the value goes).
inline constexpr std::size_t kMaxNesting = 128;
// The deepest nesting of arrays, objects and binary values in `value` (a scalar is 0, [] is 1, [[]] is 2),
// found without recursion; counting ends once it reaches `stop_at`.
std::size_t nesting_depth(const nlohmann::json& value, std::size_t stop_at = SIZE_MAX);

// Whether the value holds a binary value at any depth.
bool holds_bytes(const nlohmann::json& value);
// Replaces every binary value, at any depth, by the array of its byte values.
void bytes_to_arrays(nlohmann::json& value);

// A byte array a call brought, where it lies: `bytes` is memory that `owner` keeps (a read-only view
// of the sealed memory file the array came in), shared by whoever hands the array on.
struct HeldBytes {
  std::span<const std::uint8_t> bytes;
  std::shared_ptr<const void> owner;
};

// The held array that a binary value of the arguments stands for: an empty binary value whose subtype
// is the array's index in `held`. Null for any other value (a binary value with bytes of its own).
const HeldBytes* held_in(const nlohmann::json& value, std::span<const HeldBytes> held);
// Gives every binary value in `value` that stands for a held array a copy of the array's bytes.
void own_held_bytes(nlohmann::json& value, std::span<const HeldBytes> held);

// An answer as the channel carries it to the page: the envelope's JSON text and the byte arrays its
// placeholders stand for.
struct Reply {
  std::string text;
  std::vector<Bytes> bytes;
};

// Answers one page call. Every call is answered exactly once: a second answer is ignored, and a
// responder dropped without an answer rejects the call. Safe to use from any thread.
class Responder {
 public:
  // `sink` receives the envelope {"v": value} or {"e": "text"}, exactly once.
  explicit Responder(std::function<void(nlohmann::json envelope)> sink);
  // A responder whose sink receives the envelope as compact JSON text.
  static std::shared_ptr<Responder> over_text(std::function<void(std::string envelope)> sink);
  // A responder whose sink receives the envelope as compact JSON text with the answer's byte arrays apart.
  static std::shared_ptr<Responder> over_reply(std::function<void(Reply reply)> sink);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void resolve(nlohmann::json value);
  // Resolves with a value given as JSON text, which a text sink passes on as it is (its members in
  // the text's order); a JSON sink gets it parsed.
  void resolve_json_text(std::string text);
  // The same for a text holding bytes_placeholder(i) for each of `bytes`: a reply sink gets them
  // apart, a text or JSON sink gets them written in place as arrays of numbers.
  void resolve_json_text(std::string text, std::vector<Bytes> bytes);
  void reject(std::string message);
  bool answered() const { return answered_.load(); }

 private:
  struct Sinks {
    std::function<void(nlohmann::json)> json;
    std::function<void(std::string)> text;
    std::function<void(Reply)> reply;
  };
  Responder() = default;
  bool take(Sinks& sinks);
  void send(nlohmann::json envelope);
  std::mutex mu_;
  Sinks sinks_;
  std::atomic<bool> answered_{false};
};

struct Invocation {
  std::string cmd;
  // Always an object. A host handler gets the byte arrays that came apart as binary values (see
  // above); the built-ins get them as arrays.
  nlohmann::json args;
  std::string window_label;       // the calling window
  std::shared_ptr<Responder> responder;
  // The call's byte arrays were larger together than the app takes (AppNames::max_call_bytes) and
  // were never read: their placeholders stand in `args` where they belong. The handler answers such a
  // call as it answers a failure, without running the command; a built-in refuses it.
  bool bytes_refused = false;
  // For a command that takes a call's byte arrays where they lie (AppNames::bytes_in_place): the
  // arrays, each standing in `args` as held_in finds it. Empty for every other call.
  std::vector<HeldBytes> held = {};
};

// A page call as decoded from its message: the command's name and its arguments, always an object.
struct DecodedCall {
  std::string cmd;
  nlohmann::json args;
  std::vector<HeldBytes> held = {};  // see Invocation::held
};

// 128 random bits as hex digits: a key that only those it is handed to know.
std::string new_secret_key();

// Decodes the text a page posts ({"cmd": name, "args": {...}}). Fails (invalid_input) with "invalid
// command message" when it is not of that form, and with the command's argument error ("invalid args
// `key` for command `name`: ...") when an argument nests kMaxNesting levels or more.
base::Result<DecodedCall> decode_invocation(const std::string& text);
// The same for a message that came with byte arrays: each placeholder (an object whose only member
// is "__tq_bytes") becomes the binary value of its array. Fails also when a placeholder names no
// array of the message or one already used.
base::Result<DecodedCall> decode_invocation(const std::string& text, std::vector<Bytes> bytes);
// The same for byte arrays that lie where they came: a command named in `in_place` gets them so (its
// placeholders become what held_in finds), any other command a copy of each as a binary value.
base::Result<DecodedCall> decode_held_call(const std::string& text, std::vector<HeldBytes> held,
                                           std::span<const std::string> in_place);
// A text message: the message text, or, for a call with byte arrays, the JSON array [message text,
// base64 of array 0, ...]. Fails as decode_invocation does, and also for such an array that is not
// all strings or holds text that is not base64.
base::Result<DecodedCall> decode_text_call(const std::string& text);
// Whether a text message brings byte arrays (is of the array form above).
bool brings_bytes(std::string_view text);
// The refusal of a call with byte arrays from a page that may not send them: the command's own
// refusal ("Command {} not allowed by ACL") when the message text (of either form) names one, read
// without decoding its byte arrays; else byte_channel::kCallRefused.
std::string refused_byte_call(const std::string& text);

}  // namespace fw
