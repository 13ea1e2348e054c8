/*
 * Checks the page files built into the program against their sources on disk, and how damaged ones
 * are answered. The helpers rebuild the expected side on their own: the web root is read and its
 * service address filled in, digests are computed with OpenSSL, and test streams are made with the
 * brotli encoder. The embedded table is then compared key by key and byte by byte. The later tests
 * feed whole and damaged streams to the decompressor directly, then through a small hand-made
 * table and the page server.
 */
#include "main/startup/page_files.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app_config.gen.hpp"
#include "framework/brotli.hpp"
#include "framework/page_server.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string text(const fw::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
fw::Bytes bytes(std::string_view s) { return fw::Bytes(s.begin(), s.end()); }

// The web root as the build embeds it: key -> file bytes with the service base URL filled in.
std::map<std::string, std::string> web_root_files() {
  const std::string token = "%%TQ_SERVICE_BASE_URL%%";
  const std::string value = tq::config::kServiceBaseUrl;
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(TQ_WEB_ROOT)) {
    if (!item.is_regular_file()) continue;
    std::string content = read_file(item.path());
    // The search resumes after the inserted value, so a value that itself held the token could not
    // make the loop endless.
    for (auto pos = content.find(token); pos != std::string::npos; pos = content.find(token, pos + value.size())) {
      content.replace(pos, token.size(), value);
    }
    // Keys are the path below the root with forward slashes and a leading one, such as
    // "/renderer/index.html".
    files["/" + item.path().lexically_relative(TQ_WEB_ROOT).generic_string()] = content;
  }
  return files;
}

// WBITS from a brotli stream header (RFC 7932, section 9.1); -1 for an invalid or large-window header.
int window_bits(std::span<const std::uint8_t> stream) {
  if (stream.empty()) return -1;
  const unsigned first = stream[0];
  if ((first & 1u) == 0) return 16;
  // The lowest bit is set here, so the next three bits count up from 17: a low nibble of 0xB
  // (binary 1011) gives n = 5 and a window of 22.
  if (const unsigned n = (first >> 1) & 7u; n != 0) return static_cast<int>(17 + n);
  // With those three bits zero, the next three decide: 0 means 17, 1 is refused, and 2 to 7 give
  // 10 to 15.
  const unsigned m = (first >> 4) & 7u;
  if (m == 0) return 17;
  return m == 1 ? -1 : static_cast<int>(8 + m);
}

std::string sha256_digest(const std::string& content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(content.data(), content.size(), digest, &size, EVP_sha256(), nullptr), 1);
  unsigned char base64[64] = {};
  // The 32 digest bytes become 44 characters plus a terminating zero that the returned length
  // leaves out, so the 64-byte buffer is enough.
  const int length = EVP_EncodeBlock(base64, digest, static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(length)) + "'";
}

fw::Bytes compress(std::string_view plain) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  // On entry this is the room in the buffer, on return the bytes written; the resize below cuts
  // the unused tail, which would otherwise count as trailing data.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(PageFiles, EmbedsEveryWebRootFileInKeyOrder) {
  const tq::PageFiles files = tq::PageFiles::embedded();
  const auto sources = web_root_files();
  ASSERT_FALSE(sources.empty());

  std::vector<std::string> keys;
  for (const auto& [key, stored] : files.iterate()) {
    SCOPED_TRACE(std::string(key));
    keys.emplace_back(key);
    // Iteration yields the stored, still compressed stream, while get() yields the plain bytes; 22
    // is also the window that compress() asks for.
    EXPECT_EQ(window_bits(stored), 22);
    const auto plain = files.get(key);
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(sources.contains(std::string(key)));
    EXPECT_EQ(text(*plain), sources.at(std::string(key)));
  }
  std::vector<std::string> expected;
  for (const auto& [key, content] : sources) expected.push_back(key);
  // The loop shows only that each embedded key has a source; comparing the whole lists also
  // catches a source left out or a key out of order.
  EXPECT_EQ(keys, expected);  // std::map orders keys by bytes, as the table does

  // Keys match exactly: folder, letter case and leading slash all count.
  EXPECT_FALSE(files.get("/index.html"));
  EXPECT_FALSE(files.get("/Renderer/index.html"));
  EXPECT_FALSE(files.get("renderer/index.html"));
}

TEST(PageFiles, ScriptDigestsMatchTheScripts) {
  const tq::PageFiles files = tq::PageFiles::embedded();
  std::vector<std::string> expected;
  for (const auto& [key, content] : web_root_files()) {
    if (key.ends_with(".js")) expected.push_back(sha256_digest(content));
  }
  // The sources come in key order, so their digests must be sorted before they can equal the
  // table's list.
  std::sort(expected.begin(), expected.end());

  const std::vector<std::string> actual(files.script_digests().begin(), files.script_digests().end());
  EXPECT_EQ(actual, expected);
  // 8 characters of "'sha256-", 44 of base64 and the closing quote make 53.
  for (const std::string& digest : actual) EXPECT_EQ(digest.size(), 53u) << digest;
  // Both pages get the digests of all scripts, not just of those they load.
  EXPECT_EQ(files.digests("/renderer/index.html"), expected);
  EXPECT_EQ(files.digests("/renderer/widget.html"), expected);
}

TEST(PageFiles, EmbedsTheIcon) {
  const std::string icon = read_file(fs::path(TQ_SOURCE_DIR) / "host/icons/icon.ico");
  const auto embedded = tq::embedded_icon_ico();
  EXPECT_FALSE(icon.empty());
  EXPECT_EQ(std::string(embedded.begin(), embedded.end()), icon);
}

TEST(Brotli, DecompressesOnlyOneWholeStream) {
  std::string large;
  // The numbers jump about (0, 7919, 5831, ...), so the text does not shrink to a trivial stream.
  for (int i = 0; large.size() < 100000; ++i) large += std::to_string(i * 7919 % 10007) + ",";
  const fw::Bytes stream = compress(large);
  fw::Bytes truncated(stream.begin(), stream.end() - 1);
  fw::Bytes trailing = stream;
  trailing.push_back(0);
  fw::Bytes garbled = stream;
  garbled[garbled.size() / 2] ^= 0xFF;

  // Many 4,096-byte steps from a buffer that starts small.
  const auto plain = fw::brotli_decompress(stream, stream.size());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(text(*plain), large);
  // Compressed empty text is still a stream of at least one byte, unlike the "nothing" case below,
  // which has no bytes and must fail.
  const auto empty = fw::brotli_decompress(compress(""), 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  const std::pair<const char*, fw::Bytes> bad[] = {
      {"truncated", truncated}, {"trailing", trailing}, {"garbled", garbled}, {"nothing", {}}, {"not brotli", bytes("hello")}};
  for (const auto& [name, data] : bad) EXPECT_FALSE(fw::brotli_decompress(data, data.size())) << name;
}

TEST(PageFiles, CorruptStreamIsNotFound) {
  const fw::Bytes good = compress("<main page>");
  fw::Bytes truncated = compress("state();");
  truncated.pop_back();
  const fw::Bytes garbage = bytes("\x1b\xff\xff\xff\xff not a stream");
  // The keys stand in byte order, as in the embedded table, with the good entry between two
  // damaged ones.
  const std::array<tq::PageFileEntry, 3> entries = {{
      {"/renderer/broken.js", garbage},
      {"/renderer/index.html", good},
      {"/renderer/state.js", truncated},
  }};
  const std::array<std::uint16_t, 3> index = {0, 1, 2};
  const tq::PageFiles files(entries, index, {});

  EXPECT_EQ(text(files.get("/renderer/index.html").value_or(fw::Bytes{})), "<main page>");
  // No entry has the key "/renderer/", yet the folder address is answered with success.
  EXPECT_EQ(fw::serve_page(files, "/renderer/").status, 200);
  for (const std::string_view key : {"/renderer/broken.js", "/renderer/state.js"}) {
    EXPECT_FALSE(files.get(key)) << key;
    const fw::PageResponse response = fw::serve_page(files, key);
    EXPECT_EQ(response.status, 500);
    // The message names the key without its leading slash, as in "asset not found:
    // renderer/broken.js".
    EXPECT_EQ(text(response.body), "asset not found: " + std::string(key.substr(1)));
  }
}

}  // namespace
