// Base64 (RFC 4648, standard alphabet, with padding): how byte arrays cross the page channel.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/assets.hpp"

namespace fw {

std::string base64_encode(const Bytes& bytes);
// Nothing unless `text` is padded base64 of the standard alphabet, without blanks.
std::optional<Bytes> base64_decode(std::string_view text);

}  // namespace fw
