/*
 * Checks how a request path is turned into a page response, and how a body's content type is
 * chosen. An in-memory asset table stands in for the packed assets, so the tests see just the
 * lookup rules: each path goes through fw::serve_page, and status, type and body are compared with
 * a table row. The type rules are then checked directly through fw::content_type_for, first with
 * bodies that carry an image signature, then with plain text. The JPEG sample is shared by both
 * tests.
 */
#include "framework/page_server.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

fw::Bytes bytes(std::string_view text) { return fw::Bytes(text.begin(), text.end()); }

// Eight bytes: four signature bytes, whose count is given explicitly, and four letters. The tables
// below keep views into this string, so it has to outlive them.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF";

// An asset table of plain files: resolution rules only, no compression.
class FakeAssets final : public fw::AssetSource {
 public:
  FakeAssets()
      : files_{{"/renderer/index.html", bytes("<main page>")},
               {"/renderer/widget.html", bytes("<widget page>")},
               {"/renderer/state.js", bytes("state();")},
               {"/renderer/style.css", bytes("body{}")},
               {"/renderer/miniapp-qr.jpg", bytes(kJpeg)},
               {"/renderer/photo.txt", bytes(kJpeg)},
               {"/lib/snap.js", bytes("snap();")}} {}

  // Keys match exactly, leading slash and letter case included. A miss is nullopt, which stays
  // distinct from an asset that exists but is empty. The map is keyed by std::string, hence the
  // conversion of the view.
  std::optional<fw::Bytes> get(std::string_view key) const override {
    const auto it = files_.find(std::string(key));
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iterate() const override { return {}; }
  std::vector<std::string> digests(std::string_view) const override { return {}; }

 private:
  std::map<std::string, fw::Bytes> files_;
};

TEST(PageServer, ResolvesRequestPaths) {
  struct Case {
    std::string_view path;
    int status;
    std::string_view type;
    std::string body;
  };
  const std::string_view kHtml = "text/html";
  const std::string_view kJs = "text/javascript";
  const std::string_view kText = "text/plain; charset=utf-8";
  // The query is cut before percent-decoding: "?x=1" disappears, while "%3Fx=1" becomes part of
  // the name and misses. One trailing slash is dropped, so "/renderer//" still ends as
  // "renderer/". Malformed escapes and "%00" stay as written.
  const Case cases[] = {
      {"/renderer/index.html", 200, kHtml, "<main page>"},
      {"/renderer/widget.html", 200, kHtml, "<widget page>"},
      {"/renderer/index", 200, kHtml, "<main page>"},
      {"/renderer/widget", 200, kHtml, "<widget page>"},
      {"/renderer/", 200, kHtml, "<main page>"},
      {"/renderer", 200, kHtml, "<main page>"},
      {"/renderer/index.html?x=1", 200, kHtml, "<main page>"},
      {"/renderer/index.html#top", 200, kHtml, "<main page>"},
      {"/renderer/state.js", 200, kJs, "state();"},
      {"/renderer/%73tate.js", 200, kJs, "state();"},
      {"/lib/snap.js/", 200, kJs, "snap();"},
      {"/renderer/style.css", 200, "text/css", "body{}"},
      {"/renderer/miniapp-qr.jpg", 200, "image/jpeg", kJpeg},
      {"/renderer/photo.txt", 200, "image/jpeg", kJpeg},
      {"/", 500, kText, "asset not found: index.html"},
      {"", 500, kText, "asset not found: index.html"},
      {"/index.html", 500, kText, "asset not found: index.html"},
      {"/renderer/missing.js", 500, kText, "asset not found: renderer/missing.js"},
      {"/Renderer/index.html", 500, kText, "asset not found: Renderer/index.html"},
      {"/renderer//", 500, kText, "asset not found: renderer/"},
      {"/%zz", 500, kText, "asset not found: %zz"},
      {"/renderer/state.js%", 500, kText, "asset not found: renderer/state.js%"},
      {"/renderer/state.js%00", 500, kText, "asset not found: renderer/state.js%00"},
      {"/renderer/state.js%3Fx=1", 500, kText, "asset not found: renderer/state.js?x=1"},
  };
  const FakeAssets assets;
  for (const Case& c : cases) {
    // The expectations below carry no message of their own, so the trace is what names the failing
    // path.
    SCOPED_TRACE(std::string(c.path));
    const fw::PageResponse response = fw::serve_page(assets, c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.content_type, c.type);
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), c.body);
  }
}

TEST(PageServer, ContentTypeFromSignatureThenEnding) {
  const std::string png = "\x89PNG\r\n\x1A\n....";
  const std::pair<std::string_view, std::string_view> signatures[] = {
      {kJpeg, "image/jpeg"}, {png, "image/png"}, {"GIF89a..", "image/gif"}, {"GIF87a..", "image/gif"}};
  // The path ends in ".js" throughout, so an image type here proves that the signature outranks
  // the ending.
  for (const auto& [body, type] : signatures) {
    EXPECT_EQ(fw::content_type_for("/renderer/file.js", bytes(body)), type) << type;
  }
  const std::pair<std::string_view, std::string_view> endings[] = {
      {"/a.html", "text/html"},        {"/a.js", "text/javascript"},  {"/a.css", "text/css"},
      {"/a.jpg", "image/jpeg"},        {"/a.jpeg", "image/jpeg"},     {"/a.png", "image/png"},
      {"/a.svg", "image/svg+xml"},     {"/a.json", "application/json"},
      {"/a.HTML", "application/octet-stream"}, {"/a", "application/octet-stream"},
      {"/a.wasm", "application/octet-stream"}};
  // "plain text" matches no signature, which leaves the ending to decide. Endings are
  // case-sensitive: "/a.html" gives text/html, but "/a.HTML" falls to application/octet-stream, as
  // does a path without an ending.
  for (const auto& [path, type] : endings) {
    EXPECT_EQ(fw::content_type_for(path, bytes("plain text")), type) << path;
  }
}

}  // namespace
