// Resolves a page request against the asset table: path rules, fallbacks and content types.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "framework/assets.hpp"

namespace fw {

struct PageResponse {
  int status = 200;
  std::string content_type;
  Bytes body;
};

// `request_path` is the URL path as the web view holds it: percent-encoded, without query or fragment
// (a query or fragment that is still attached is cut off here too).
PageResponse serve_page(const AssetSource& assets, std::string_view request_path);

// Content type from a known signature of the content, otherwise from the path's ending.
std::string content_type_for(std::string_view path, std::span<const std::uint8_t> body);

}  // namespace fw
