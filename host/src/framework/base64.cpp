/*
 * Turns bytes into padded base64 text and back, keeping no state between calls. Both directions
 * rest on one alphabet: the encoder indexes it by 6-bit value, and the decoder reads a reverse
 * table built from it at compile time, so the two cannot drift apart. The decoder takes only the
 * one exact spelling of a byte sequence and returns nothing for other text.
 */
#include "framework/base64.hpp"

#include <array>
#include <cstdint>

namespace fw {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> decode_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}

constexpr std::array<std::uint8_t, 256> kDecode = decode_table();

}  // namespace

std::string base64_encode(const Bytes& bytes) {
  const std::size_t n = bytes.size();
  // Filled with '=' from the start, so the tail writes only the characters it has: 4 bytes give (4
  // + 2) / 3 * 4 = 8 characters, of which the last two stay as padding.
  std::string out((n + 2) / 3 * 4, '=');
  char* o = out.data();
  const std::uint8_t* p = bytes.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (i < n) {
    std::uint32_t v = std::uint32_t{p[i]} << 16;
    if (i + 1 < n) v |= std::uint32_t{p[i + 1]} << 8;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    if (i + 1 < n) *o = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // The length is a multiple of four here, so a text that is not empty has a second last
  // character.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  Bytes out(text.size() / 4 * 3 - pad);
  std::uint8_t* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t groups = text.size() / 4;
  for (std::size_t g = 0; g < groups; ++g, p += 4) {
    const bool last = g + 1 == groups;
    const std::uint8_t a = kDecode[p[0]], b = kDecode[p[1]];
    // Padding counts as zero bits only at the end of the last group; an '=' elsewhere maps to
    // kInvalid and fails the call.
    const std::uint8_t c = last && pad == 2 ? 0 : kDecode[p[2]];
    const std::uint8_t d = last && pad >= 1 ? 0 : kDecode[p[3]];
    if (a == kInvalid || b == kInvalid || c == kInvalid || d == kInvalid) return std::nullopt;
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    *o++ = static_cast<std::uint8_t>(v >> 16);
    if (last && pad == 2) {
      if (v & 0xFFFF) return std::nullopt;  // bits the padding leaves out must be zero
      break;
    }
    *o++ = static_cast<std::uint8_t>(v >> 8);
    if (last && pad == 1) {
      if (v & 0xFF) return std::nullopt;
      break;
    }
    *o++ = static_cast<std::uint8_t>(v);
  }
  return out;
}

}  // namespace fw
