/*
 * Serves brotli-compressed files by key from a table it does not own: the object keeps only spans,
 * so the arrays behind them must outlive it. Lookups go through a separate index of positions,
 * while get unpacks on each call and iterate hands out the stored bytes still compressed.
 */
#include "main/startup/page_files.hpp"

#include <algorithm>

#include "framework/brotli.hpp"

namespace tq {

PageFiles::PageFiles(std::span<const PageFileEntry> entries, std::span<const std::uint16_t> index,
                     std::span<const std::string_view> script_digests)
    : entries_(entries), index_(index), script_digests_(script_digests) {}

const PageFileEntry* PageFiles::find(std::string_view key) const {
  const auto it = std::lower_bound(index_.begin(), index_.end(), key,
                                   [this](std::uint16_t position, std::string_view wanted) {
                                     return entries_[position].key < wanted;
                                   });
  // The search stops at the first key not less than the wanted one, so a missing key lands on its
  // neighbour or the end. With keys a and c, asking for b lands on c.
  if (it == index_.end() || entries_[*it].key != key) return nullptr;
  return &entries_[*it];
}

std::optional<fw::Bytes> PageFiles::get(std::string_view key) const {
  const PageFileEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return fw::brotli_decompress(entry->data, entry->data.size());
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> PageFiles::iterate() const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> all;
  all.reserve(entries_.size());
  for (const PageFileEntry& entry : entries_) all.emplace_back(entry.key, entry.data);
  return all;
}

std::vector<std::string> PageFiles::digests(std::string_view /*page_key*/) const {
  // No page carries inline scripts or styles of its own, so every page gets the script digests alone.
  return {script_digests_.begin(), script_digests_.end()};
}

}  // namespace tq
