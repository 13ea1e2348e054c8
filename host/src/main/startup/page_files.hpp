// The embedded page files: the web root compiled into the executable, one brotli stream a file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "framework/assets.hpp"

namespace tq {

struct PageFileEntry {
  std::string_view key;                 // "/renderer/index.html"
  std::span<const std::uint8_t> data;   // the whole file as one brotli stream
};

class PageFiles final : public fw::AssetSource {
 public:
  // The table compiled into this executable.
  static PageFiles embedded();
  // A table of one's own (tests); `index` must hold the positions of `entries` sorted by key.
  PageFiles(std::span<const PageFileEntry> entries, std::span<const std::uint16_t> index,
            std::span<const std::string_view> script_digests);

  std::optional<fw::Bytes> get(std::string_view key) const override;
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iterate() const override;
  std::vector<std::string> digests(std::string_view page_key) const override;

  std::span<const PageFileEntry> entries() const { return entries_; }
  std::span<const std::string_view> script_digests() const { return script_digests_; }

 private:
  const PageFileEntry* find(std::string_view key) const;

  std::span<const PageFileEntry> entries_;
  std::span<const std::uint16_t> index_;
  std::span<const std::string_view> script_digests_;
};

// The bytes of icons/icon.ico, compiled in beside the page files (an ELF has no icon resource).
std::span<const std::uint8_t> embedded_icon_ico();

}  // namespace tq
