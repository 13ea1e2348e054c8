/*
 * Answers a page request from the asset table. serve_page cuts off query and fragment, decodes the
 * escapes once and tries four keys in order, the index page last; the first asset found becomes
 * the body, and content_type_for labels it from its leading bytes or its key. An error response is
 * left for a path that does not decode, or when even /index.html is missing.
 */
#include "framework/page_server.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <utility>

namespace fw {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Nothing for a malformed escape or an escaped NUL.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 rejects it, while "%41"
    // passes and gives 4 * 16 + 1 = 65, 'A'.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const int byte = high * 16 + low;
    if (byte == 0) return std::nullopt;
    out += static_cast<char>(byte);
    i += 2;
  }
  return out;
}

PageResponse not_found(std::string_view path) {
  PageResponse response;
  response.status = 500;
  response.content_type = "text/plain; charset=utf-8";
  const std::string reason = "asset not found: " + std::string(path);
  response.body.assign(reason.begin(), reason.end());
  return response;
}

}  // namespace

PageResponse serve_page(const AssetSource& assets, std::string_view request_path) {
  // Cut before decoding, so an escaped %3F or %23 stays part of the path instead of ending it.
  const std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
  std::optional<std::string> decoded = percent_decode(raw);
  if (!decoded) return not_found(raw.starts_with('/') ? raw.substr(1) : raw);

  std::string path = std::move(*decoded);
  if (path.ends_with('/')) path.pop_back();
  if (path.empty()) {
    path = "index.html";
  } else if (path.starts_with('/')) {
    path.erase(0, 1);
  }

  // For "/docs/" the path is "docs" by now, so the keys are /docs, /docs.html, /docs/index.html
  // and /index.html; through the last, an unknown path gets the index page with status 200.
  const std::array<std::string, 4> candidates = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                                 std::string("/index.html")};
  for (const std::string& key : candidates) {
    std::optional<Bytes> body = assets.get(key);
    if (!body) continue;
    PageResponse response;
    // Typed by the key that matched, so /docs found as /docs.html is text/html. The signature
    // check needs the bytes, so this comes before they are moved out.
    response.content_type = content_type_for(key, *body);
    response.body = std::move(*body);
    return response;
  }
  return not_found(path);
}

std::string content_type_for(std::string_view path, std::span<const std::uint8_t> body) {
  const auto starts_with = [body](std::initializer_list<std::uint8_t> signature) {
    return body.size() >= signature.size() && std::equal(signature.begin(), signature.end(), body.begin());
  };
  if (starts_with({0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts_with({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return "image/png";
  if (starts_with({'G', 'I', 'F', '8', '7', 'a'}) || starts_with({'G', 'I', 'F', '8', '9', 'a'})) return "image/gif";

  struct Ending {
    std::string_view suffix;
    std::string_view type;
  };
  static constexpr std::array<Ending, 8> kEndings = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
  }};
  // The comparison is case-sensitive.
  for (const Ending& ending : kEndings) {
    if (ends_with(path, ending.suffix)) return std::string(ending.type);
  }
  return "application/octet-stream";
}

}  // namespace fw
