/*
 * Judges where a byte call comes from, turns its one file into array views, and writes the reply's
 * parameters as raw serialized bytes. The array path works from the message's numbers first:
 * arrays_total settles the total, and only then does map_call_bytes touch the descriptor. The
 * functions share no state, and failures come back as results.
 */
#include "framework/byte_channel.hpp"

#include "framework/access.hpp"
#include "platform/resident_memory.hpp"
#include "platform/sealed_memory.hpp"

namespace fw::byte_channel {

base::Result<std::size_t> arrays_total(std::span<const std::uint64_t> sizes, std::size_t descriptors,
                                       std::uint64_t bound) {
  // The count of arrays decides, not their bytes: a single array of size 0 still needs its one
  // descriptor.
  if (descriptors != (sizes.empty() ? 0u : 1u)) {
    return base::Error{"the byte arrays came with " + std::to_string(descriptors) + " descriptors, not " +
                           (sizes.empty() ? "none" : "one file"),
                       base::ErrorCode::invalid_input};
  }
  return platform::sum_of_sizes(sizes, bound);
}

base::Result<std::vector<HeldBytes>> map_call_bytes(int fd, std::span<const std::uint64_t> sizes,
                                                    std::size_t descriptors, std::uint64_t bound) {
  base::Result<std::size_t> total = arrays_total(sizes, descriptors, bound);
  if (!total) return total.failure();
  std::vector<HeldBytes> out;
  if (sizes.empty()) return out;
  // The file must match the total before it is mapped, because the spans below are cut from the
  // sizes with no further bounds check.
  if (base::Status checked = platform::check_sealed(fd, total.value()); !checked) return checked.failure();
  base::Result<platform::SealedView> view = platform::map_sealed(fd, total.value());
  if (!view) return view.failure();
  auto mapping = std::make_shared<const platform::SealedView>(std::move(view.value()));
  out.reserve(sizes.size());
  std::size_t offset = 0;
  for (std::uint64_t size : sizes) {
    const auto n = static_cast<std::size_t>(size);
    // Arrays lie end to end without padding: sizes 3 and 5 give spans at offsets 0 and 3. Each
    // entry shares ownership of the mapping, so one array can outlive the others.
    out.push_back({std::span<const std::uint8_t>(mapping->data() ? mapping->data() + offset : nullptr, n), mapping});
    offset += n;
  }
  return out;
}

std::string serialized_answer(std::string_view text, std::uint64_t text_in_file,
                              std::span<const std::uint64_t> sizes) {
  // A tuple of a string, a 64-bit number and an array of them: the string and its NUL, zeros up to the
  // number's 8-byte alignment, the numbers in the machine's order, then the string's end as the one
  // framing offset, as wide as the smallest of 1, 2, 4 or 8 bytes that can count the whole tuple.
  const std::size_t text_end = text.size() + 1;
  // For the text "ab" text_end is 3 and the numbers start at 8; with two sizes the body is 8 + 3 *
  // 8 = 32 bytes.
  const std::size_t number_at = (text_end + 7) & ~std::size_t{7};
  const std::size_t body = number_at + (1 + sizes.size()) * sizeof(std::uint64_t);
  // The offset's own width counts too: a body of 254 bytes fits width 1, one of 255 needs width 2.
  std::size_t width = 1;
  while (width < 8 && body + width > (std::uint64_t{1} << (8 * width)) - 1) width *= 2;
  std::string out;
  out.reserve(body + width);
  // The reserve above covers the whole result, so the appends stay in this block; growing the
  // string would move it to other memory.
  platform::make_resident(out.data(), body + width);
  out.append(text);
  out.append(number_at - text.size(), '\0');
  out.append(reinterpret_cast<const char*>(&text_in_file), sizeof text_in_file);
  out.append(reinterpret_cast<const char*>(sizes.data()), sizes.size() * sizeof(std::uint64_t));
  for (std::size_t i = 0; i < width; ++i) out += static_cast<char>((std::uint64_t{text_end} >> (8 * i)) & 0xff);
  return out;
}

base::Status judge_call(const CallHeader& header, std::string_view extension_key, std::uint64_t view_page_id,
                        std::string_view view_url, const AppNames& names) {
  auto refused = [](const char* why) {
    return base::Error{std::string(kCallRefused) + ": " + why, base::ErrorCode::invalid_input};
  };
  // An empty expected key refuses the call outright, otherwise a message with an empty key would
  // match it.
  if (extension_key.empty() || header.key != extension_key) return refused("not from our extension");
  if (header.page_id != view_page_id) return refused("names another page");
  if (!is_local_page_url(names, header.document_url) || !is_local_page_url(names, view_url)) {
    return refused("not from our own page");
  }
  return base::Status::success();
}

}  // namespace fw::byte_channel
