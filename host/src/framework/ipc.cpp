/*
 * Turns page messages into a command name with arguments, and a command's answer into the envelope
 * its page receives. Inbound, the text is parsed, placeholders are swapped for binary values, and
 * then decode_message checks the form and the nesting. Outbound, a Responder holds one sink, and
 * its answers go through take, which gives that sink to the first caller alone. Most tree work
 * shares walk, which keeps its own stack, so the depth of a page's value does not use up the call
 * stack.
 */
#include "framework/ipc.hpp"

#include "framework/base64.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <random>
#include <utility>

#include "framework/access.hpp"
#include "framework/byte_channel.hpp"
#include "framework/json_read.hpp"
#include "platform/resident_memory.hpp"

namespace fw {
namespace {

using Json = nlohmann::json;

// What a walk does after visiting a value: go into its members, pass over them, or stop.
enum class Step { Into, Over, Stop };

// Visits the values of `root` (itself included) without recursion, as page values can nest deeply.
// False when a visit stopped it.
template <class J, class F>
bool walk(J& root, F&& visit) {
  // Holds pointers into the tree, so a visit may replace the value it is given but must not add or
  // remove members of a container whose children are still pending. The last child is visited
  // first.
  std::vector<J*> pending{&root};
  while (!pending.empty()) {
    J* v = pending.back();
    pending.pop_back();
    Step step = visit(*v);
    if (step == Step::Stop) return false;
    // The type test matters: the JSON library iterates a number or string as one element, itself,
    // so without it Into on a scalar would push the same value forever.
    if (step == Step::Into && (v->is_object() || v->is_array())) {
      for (auto& child : *v) pending.push_back(&child);
    }
  }
  return true;
}

void append_byte_array(std::string& out, const Bytes& bytes) {
  // A byte takes at most three digits and a comma, plus two brackets for the whole: bytes 0 and
  // 255 reserve 10 characters and write the 7 of [0,255].
  out.reserve(out.size() + bytes.size() * 4 + 2);
  out += '[';
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(bytes[i]));
    out.append(digits, end);
  }
  out += ']';
}

// The text with each byte array written in place of its placeholder.
std::string with_arrays_in_place(std::string text, const std::vector<Bytes>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The closing brace is part of the search text, so index 1 does not match inside the
    // placeholder of index 10.
    const std::string placeholder = bytes_placeholder(i);
    std::size_t at = text.find(placeholder);
    if (at == std::string::npos) continue;
    std::string array;
    append_byte_array(array, bytes[i]);
    text.replace(at, placeholder.size(), array);
  }
  return text;
}

// Puts make(i) in the place of each placeholder of array i < count in `msg`. False when a placeholder
// names no such array or one already placed.
template <class Make>
bool fill_placeholders(Json& msg, std::size_t count, Make&& make) {
  // Arrays that no placeholder names are let through. On failure `msg` may be partly filled, so
  // callers must drop it.
  std::vector<bool> used(count, false);
  return walk(msg, [&](Json& v) {
    if (!v.is_object() || v.size() != 1 || v.begin().key() != kBytesKey) return Step::Into;
    const Json& index = v.begin().value();
    if (!index.is_number_unsigned()) return Step::Stop;
    // Copied out as a number because `index` refers into `v`, which is overwritten below.
    auto i = index.get<std::uint64_t>();
    if (i >= count || used[i]) return Step::Stop;
    used[i] = true;
    v = make(static_cast<std::size_t>(i));
    return Step::Over;
  });
}

constexpr const char* kInvalidMessageText = "invalid command message";

// Gives the part after the first bar, so "a|b" becomes "b"; a name without a bar is returned
// whole.
std::string_view short_name(std::string_view name) {
  auto bar = name.find('|');
  return bar == std::string_view::npos ? name : name.substr(bar + 1);
}

// The message's command and arguments. An argument nested too deeply is refused here, before anything
// that copies, merges or writes values (all of which recurse) sees it.
base::Result<DecodedCall> decode_message(Json msg) {
  if (!msg.is_object()) return base::Error{kInvalidMessageText, base::ErrorCode::invalid_input};
  auto c = msg.find("cmd");
  if (c == msg.end() || !c->is_string()) return base::Error{kInvalidMessageText, base::ErrorCode::invalid_input};
  auto a = msg.find("args");
  Json decoded;
  // Missing and null arguments both count as none, so a DecodedCall carries an object in either
  // case.
  if (a == msg.end() || a->is_null()) {
    decoded = Json::object();
  } else if (a->is_object()) {
    decoded = std::move(*a);
  } else {
    return base::Error{kInvalidMessageText, base::ErrorCode::invalid_input};
  }
  const std::string& name = c->get_ref<const std::string&>();
  for (const auto& [key, value] : decoded.items()) {
    // Depth is counted from each argument, not from the object that holds them: an argument 127
    // levels deep passes and one of 128 is refused.
    if (nesting_depth(value, kMaxNesting) >= kMaxNesting) {
      return base::Error{"invalid args `" + key + "` for command `" + std::string(short_name(name)) + "`: nested " +
                             std::to_string(kMaxNesting) + " levels deep or more",
                         base::ErrorCode::invalid_input};
    }
  }
  return DecodedCall{name, std::move(decoded)};
}

}  // namespace

// Each pending entry carries the number of levels above it. For [[1],2] the outer array is level 1
// and the inner one level 2, so the result is 2. Scalars are never pushed as children, which keeps
// the stack small for long flat arrays.
std::size_t nesting_depth(const Json& value, std::size_t stop_at) {
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  std::size_t deepest = 0;
  while (!pending.empty()) {
    auto [v, above] = pending.back();
    pending.pop_back();
    if (!v->is_object() && !v->is_array() && !v->is_binary()) continue;
    std::size_t depth = above + 1;
    deepest = std::max(deepest, depth);
    if (deepest >= stop_at) return deepest;
    // A binary value counts as a level but must not be iterated: the library would yield the value
    // itself, and it would be pushed again one level deeper.
    if (v->is_binary()) continue;
    for (const Json& child : *v) {
      if (child.is_structured() || child.is_binary()) pending.emplace_back(&child, depth);
    }
  }
  return deepest;
}

std::string bytes_placeholder(std::size_t index) {
  return "{\"" + std::string(kBytesKey) + "\":" + std::to_string(index) + "}";
}

// The walk stops at the first binary value, so a stopped walk (false) means one was found.
bool holds_bytes(const Json& value) {
  return !walk(value, [](const Json& v) { return v.is_binary() ? Step::Stop : Step::Into; });
}

void bytes_to_arrays(Json& value) {
  walk(value, [](Json& v) {
    if (!v.is_binary()) return Step::Into;
    // `b` refers into `v`, so the array is built completely before `v` is replaced.
    const Json::binary_t& b = v.get_binary();
    Json array = Json::array();
    array.get_ref<Json::array_t&>().assign(b.begin(), b.end());
    v = std::move(array);
    return Step::Over;
  });
}

Responder::Responder(std::function<void(Json)> sink) { sinks_.json = std::move(sink); }

Responder::~Responder() {
  if (!answered_.load()) send({{"e", "the command ended without an answer"}});
}

// The nested braces build an object with one member: the value 5 is sent as {"v":5}.
void Responder::resolve(Json value) { send({{"v", std::move(value)}}); }

void Responder::reject(std::string message) { send({{"e", std::move(message)}}); }

std::shared_ptr<Responder> Responder::over_text(std::function<void(std::string)> sink) {
  // The default constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<Responder> r(new Responder());
  r->sinks_.text = std::move(sink);
  return r;
}

std::shared_ptr<Responder> Responder::over_reply(std::function<void(Reply)> sink) {
  std::shared_ptr<Responder> r(new Responder());
  r->sinks_.reply = std::move(sink);
  return r;
}

void Responder::resolve_json_text(std::string text) { resolve_json_text(std::move(text), {}); }

void Responder::resolve_json_text(std::string text, std::vector<Bytes> bytes) {
  // The answer is claimed before the text is touched, so a late second answer costs no joining or
  // parsing.
  Sinks sinks;
  if (!take(sinks)) return;
  if (sinks.reply) {
    // A text with room to spare (a service answer's) takes its envelope in place, in memory already written.
    if (text.capacity() >= text.size() + 6) {
      text.insert(0, "{\"v\":");
      text += '}';
    } else {
      text = platform::resident_join({"{\"v\":", text, "}"});
    }
    sinks.reply(Reply{std::move(text), std::move(bytes)});
    return;
  }
  // Only text and JSON sinks get this far, and neither can carry arrays apart.
  if (!bytes.empty()) text = with_arrays_in_place(std::move(text), bytes);
  if (sinks.text) {
    sinks.text("{\"v\":" + text + "}");
  } else if (sinks.json) {
    Json value = parse_json(text);
    // The call is already claimed here, so text that does not parse must be answered with an error
    // now; a later reject would be ignored.
    sinks.json(value.is_discarded() ? Json{{"e", "the command's answer is not JSON"}} : Json{{"v", std::move(value)}});
  }
}

// The exchange lets one caller win even when several threads answer at once. The sinks are moved
// out under the lock but run by the caller after it is released, so a sink may call back into the
// responder without deadlock.
bool Responder::take(Sinks& sinks) {
  std::lock_guard lock(mu_);
  if (answered_.exchange(true)) return false;
  sinks = std::move(sinks_);
  return true;
}

void Responder::send(Json envelope) {
  Sinks sinks;
  if (!take(sinks)) return;
  if (sinks.text || sinks.reply) {
    // The replace handler writes malformed UTF-8 as U+FFFD; the default handler would throw, after
    // the answer had already been claimed.
    std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (sinks.text) {
      sinks.text(std::move(text));
    } else {
      sinks.reply(Reply{std::move(text), {}});
    }
  } else if (sinks.json) {
    sinks.json(std::move(envelope));
  }
}

base::Result<DecodedCall> decode_invocation(const std::string& text) { return decode_invocation(text, {}); }

base::Result<DecodedCall> decode_invocation(const std::string& text, std::vector<Bytes> bytes) {
  // The JSON library parses without recursion, as do the walks here, so any depth arrives safely this far.
  Json msg = parse_json(text);
  // Without arrays, an object shaped like a placeholder stays ordinary argument data. Text that
  // failed to parse is a discarded value, which decode_message refuses as not an object.
  if (bytes.empty()) return decode_message(std::move(msg));
  // Moving each array out is sound because fill_placeholders asks for an index at most once.
  if (!fill_placeholders(msg, bytes.size(), [&](std::size_t i) { return Json::binary(std::move(bytes[i])); })) {
    return base::Error{kInvalidMessageText, base::ErrorCode::invalid_input};
  }
  return decode_message(std::move(msg));
}

// With three held arrays, an empty binary value of subtype 1 gives &held[1]. The pointer goes into
// the caller's storage and lasts only as long as that does.
const HeldBytes* held_in(const Json& value, std::span<const HeldBytes> held) {
  if (!value.is_binary()) return nullptr;
  const Json::binary_t& b = value.get_binary();
  if (!b.empty() || !b.has_subtype() || b.subtype() >= held.size()) return nullptr;
  return &held[static_cast<std::size_t>(b.subtype())];
}

void own_held_bytes(Json& value, std::span<const HeldBytes> held) {
  if (held.empty()) return;
  walk(value, [&](Json& v) {
    if (!v.is_binary()) return Step::Into;
    // The copy is made without a subtype, so held_in no longer matches it and a second pass leaves
    // it alone.
    if (const HeldBytes* h = held_in(v, held)) v = Json::binary(platform::resident_copy(h->bytes.data(), h->bytes.size()));
    return Step::Over;
  });
}

base::Result<DecodedCall> decode_held_call(const std::string& text, std::vector<HeldBytes> held,
                                           std::span<const std::string> in_place) {
  Json msg = parse_json(text);
  if (held.empty()) return decode_message(std::move(msg));
  auto c = msg.is_object() ? msg.find("cmd") : msg.end();
  // Settled before the placeholders are filled, since it chooses what they become. The full
  // command name is compared, including any part before a bar.
  const bool keep = c != msg.end() && c->is_string() &&
                    std::find(in_place.begin(), in_place.end(), c->get_ref<const std::string&>()) != in_place.end();
  const bool placeholders_ok = fill_placeholders(msg, held.size(), [&](std::size_t i) {
    const HeldBytes& h = held[i];
    // The subtype carries the array's index, which held_in reads back.
    return keep ? Json::binary(Bytes{}, i) : Json::binary(platform::resident_copy(h.bytes.data(), h.bytes.size()));
  });
  if (!placeholders_ok) return base::Error{kInvalidMessageText, base::ErrorCode::invalid_input};
  base::Result<DecodedCall> decoded = decode_message(std::move(msg));
  // The vector moves over whole and in order, so the indices stored as subtypes stay right. For
  // other commands it is released on return, their arguments having copies.
  if (decoded && keep) decoded.value().held = std::move(held);
  return decoded;
}

// A plain message must be a JSON object, so a leading bracket cannot begin a valid one. Blanks are
// not skipped.
bool brings_bytes(std::string_view text) { return !text.empty() && text.front() == '['; }

std::string refused_byte_call(const std::string& text) {
  const std::string unnamed(byte_channel::kCallRefused);
  Json msg;
  if (brings_bytes(text)) {
    Json parts = Json::parse(text, nullptr, false);
    if (!parts.is_array() || parts.empty() || !parts[0].is_string()) return unnamed;
    // Two layers of JSON: the first element is a string whose content is the message text.
    msg = parse_json(parts[0].get_ref<const std::string&>());
  } else {
    msg = parse_json(text);
  }
  if (!msg.is_object()) return unnamed;
  auto c = msg.find("cmd");
  return c != msg.end() && c->is_string() ? refused_text(c->get_ref<const std::string&>()) : unnamed;
}

base::Result<DecodedCall> decode_text_call(const std::string& text) {
  if (!brings_bytes(text)) return decode_invocation(text);
  const base::Error invalid{kInvalidMessageText, base::ErrorCode::invalid_input};
  Json parts = parse_json(text);
  if (!parts.is_array() || parts.empty()) return invalid;
  // Checked up front because get_ref throws on a value that is not a string.
  for (const Json& part : parts) {
    if (!part.is_string()) return invalid;
  }
  std::vector<Bytes> bytes;
  bytes.reserve(parts.size() - 1);
  // Element 0 is the message, so element i becomes array i - 1, the number its placeholder uses.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::optional<Bytes> decoded = base64_decode(parts[i].get_ref<const std::string&>());
    if (!decoded) return invalid;
    bytes.push_back(std::move(*decoded));
  }
  return decode_invocation(parts[0].get_ref<const std::string&>(), std::move(bytes));
}

std::string new_secret_key() {
  std::random_device random;
  std::string key;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    // Zero padding keeps every part at eight digits (0xab gives 000000ab), so the key is 32
    // characters long; the ninth char holds the terminator.
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    key += part;
  }
  return key;
}

}  // namespace fw
