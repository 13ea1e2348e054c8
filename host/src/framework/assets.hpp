// The page-file interface the page server reads from: a read-only table of compressed files keyed by path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw {

using Bytes = std::vector<std::uint8_t>;

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // Called once when the application starts; nothing to do for a compiled-in table.
  virtual void setup() const {}
  // The decompressed bytes of the entry whose key equals `key` byte for byte, or nothing.
  virtual std::optional<Bytes> get(std::string_view key) const = 0;
  // Every entry as (key, stored data), in table order.
  virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iterate() const = 0;
  // Script digests followed by the page's own digests.
  virtual std::vector<std::string> digests(std::string_view page_key) const = 0;
};

}  // namespace fw
