#include <cstdint>
#include <utility>

#include "framework/ipc.hpp"
#include "framework/json_read.hpp"
#include "main/stores/stores.hpp"

namespace tq {
namespace {

constexpr std::size_t kMaxDepth = fw::kMaxNesting;

// The text checked as parse_json_text reads it: a byte-order mark, malformed UTF-8, a NUL byte
// (which the JSON library would take as the end of the input, letting trailing text through),
// trailing text or nesting too deep makes it no JSON.
fw::CheckedJson checked(std::string_view text) {
  // The JSON library skips a byte-order mark silently; a store file with one is not valid.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return {};
  return fw::check_json(text, kMaxDepth);
}

}  // namespace

std::optional<Json> parse_json_text(std::string_view text) {
  fw::CheckedJson read = checked(text);
  if (!read.valid) return std::nullopt;
  Json value = Json::parse(read.mended ? std::string_view(*read.mended) : text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::string> checked_json_text(std::string& text) {
  fw::CheckedJson read = checked(text);
  if (!read.valid) return std::nullopt;
  if (read.mended) return std::move(*read.mended);
  return std::move(text);
}

std::optional<std::string> to_compact_json(const Json& value) {
  // The writer recurses as deep as the value goes; a value this deep is never written.
  if (fw::nesting_depth(value, kMaxDepth) >= kMaxDepth) return std::nullopt;
  try {
    return value.dump();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> to_store_text(const Json& value) {
  // A value read_json would refuse is never written: the store would then read as empty.
  return to_compact_json(value);
}

}  // namespace tq
