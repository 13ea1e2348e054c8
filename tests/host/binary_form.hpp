// A JSON value in the form the command arguments take when the page's byte arrays came apart from
// the message text: every array of byte values as a binary value. Used by the byte transport tests
// and by the byte arguments fuzz target.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace tq::testing {

// Every array of numbers 0..255 (the empty array too), at any depth, as a binary value.
inline nlohmann::json with_binary(nlohmann::json v) {
  if (v.is_object()) {
    for (auto& [_, member] : v.items()) member = with_binary(member);
  } else if (v.is_array()) {
    bool bytes = true;
    for (const nlohmann::json& e : v) bytes = bytes && e.is_number_unsigned() && e.get<std::uint64_t>() <= 255;
    if (bytes) return nlohmann::json::binary(v.get<std::vector<std::uint8_t>>());
    for (nlohmann::json& e : v) e = with_binary(e);
  }
  return v;
}

}  // namespace tq::testing
