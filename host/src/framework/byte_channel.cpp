#include "framework/byte_channel.hpp"

#include "framework/access.hpp"
#include "platform/sealed_memory.hpp"

namespace fw::byte_channel {

base::Result<std::size_t> arrays_total(std::span<const std::uint64_t> sizes, std::size_t descriptors,
                                       std::uint64_t bound) {
  if (descriptors != (sizes.empty() ? 0u : 1u)) {
    return base::Error{"the byte arrays came with " + std::to_string(descriptors) + " descriptors, not " +
                           (sizes.empty() ? "none" : "one file"),
                       base::ErrorCode::invalid_input};
  }
  return platform::sum_of_sizes(sizes, bound);
}

base::Status judge_call(const CallHeader& header, std::string_view extension_key, std::uint64_t view_page_id,
                        std::string_view view_url, const AppNames& names) {
  auto refused = [](const char* why) {
    return base::Error{std::string(kCallRefused) + ": " + why, base::ErrorCode::invalid_input};
  };
  if (extension_key.empty() || header.key != extension_key) return refused("not from our extension");
  if (header.page_id != view_page_id) return refused("names another page");
  if (!is_local_page_url(names, header.document_url) || !is_local_page_url(names, view_url)) {
    return refused("not from our own page");
  }
  return base::Status::success();
}

}  // namespace fw::byte_channel
