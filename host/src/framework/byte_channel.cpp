#include "framework/byte_channel.hpp"

#include "framework/access.hpp"

namespace fw::byte_channel {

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
