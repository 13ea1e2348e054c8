/*
 * Turns the bytes of an icon file into one Image of tightly packed, top-down RGBA rows. decode_ico
 * checks the header and directory, has choose pick one entry for the wanted size, then looks at
 * the first bytes of that entry's data to send it to decode_png or decode_dib. The byte readers do
 * no bounds checks, so each caller compares sizes before it reads. Failures come back as
 * invalid_input errors with a reason, and no state is kept between calls.
 */
#include "framework/image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace fw {
namespace {

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kInfoHeaderSize = 40;  // the smallest bitmap header we accept
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Little-endian, whatever the host's byte order. The caller must ensure that at + 1 is inside the
// span.
std::uint16_t read_u16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8) |
         (static_cast<std::uint32_t>(d[at + 2]) << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

std::int32_t read_i32(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::int32_t>(read_u32(d, at));
}

// One directory record. The width and height only guide the choice of image; the decoders take the
// real dimensions from the image data.
struct Entry {
  int width;
  int height;
  std::uint32_t size;
  std::uint32_t offset;
};

base::Error fail(std::string reason) { return base::Error{std::move(reason), base::ErrorCode::invalid_input}; }

// Exact size first, then the smallest image at least as large, then the largest one.
const Entry& choose(const std::vector<Entry>& entries, int want_width, int want_height) {
  // Entries must not be empty, or the final dereference hits a null pointer; decode_ico rejects a
  // zero count first. The result refers into the vector. With 16, 48 and 256 pixel squares, a wish
  // for 32 gives 48 and a wish for 300 gives 256. On equal areas the earlier entry wins.
  auto area = [](const Entry& e) { return static_cast<long>(e.width) * e.height; };
  const Entry* larger = nullptr;
  const Entry* largest = nullptr;
  for (const Entry& e : entries) {
    if (e.width == want_width && e.height == want_height) return e;
    if (e.width >= want_width && e.height >= want_height && (!larger || area(e) < area(*larger))) larger = &e;
    if (!largest || area(e) > area(*largest)) largest = &e;
  }
  return larger ? *larger : *largest;
}

base::Result<Image> decode_png(std::span<const std::uint8_t> data) {
  GError* gerror = nullptr;
  // Held by g_autoptr: each reference goes back when its holder leaves the scope.
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", &gerror);
  if (!loader) {
    std::string reason = std::string("no PNG loader: ") + (gerror ? gerror->message : "unknown error");
    g_clear_error(&gerror);
    return fail(std::move(reason));
  }
  bool ok = gdk_pixbuf_loader_write(loader, data.data(), data.size(), &gerror);
  // Closing is required even after a failed write; its own error only matters when the write went well.
  ok = gdk_pixbuf_loader_close(loader, ok ? &gerror : nullptr) && ok;
  // Borrowed, so it must not be unreferenced here, and it is usable only while the loader lives.
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;  // the loader's
  if (!pixbuf) {
    std::string reason = std::string("undecodable PNG image: ") + (gerror ? gerror->message : "no image");
    g_clear_error(&gerror);
    return fail(std::move(reason));
  }

  // Both branches yield a reference of our own, which g_autoptr can release. FALSE means no colour
  // is turned transparent, so an image without alpha becomes fully opaque.
  g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                               : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  if (!rgba) return fail("cannot add an alpha channel to the PNG image");
  if (gdk_pixbuf_get_colorspace(rgba) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(rgba) != 8 ||
      gdk_pixbuf_get_n_channels(rgba) != 4) {
    return fail("unexpected pixel layout of the PNG image");
  }

  Image image;
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  const auto row_bytes = static_cast<std::size_t>(image.width) * 4;
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba));
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  // The output has no row padding, whereas the pixbuf's stride may exceed width * 4.
  image.rgba.resize(row_bytes * static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    // The last row of a pixbuf may be shorter than the row stride, so copy only the pixels.
    std::memcpy(image.rgba.data() + y * row_bytes, pixels + y * stride, row_bytes);
  }
  return image;
}

// A bitmap entry: header, 32-bit BGRA rows bottom-up, then the 1-bit AND mask, also bottom-up.
base::Result<Image> decode_dib(std::span<const std::uint8_t> data) {
  // This covers the fixed fields read below, the last of which ends at byte 36.
  if (data.size() < kInfoHeaderSize) return fail("truncated bitmap header");
  const std::uint32_t header_size = read_u32(data, 0);
  const std::int32_t width = read_i32(data, 4);
  const std::int32_t double_height = read_i32(data, 8);
  const std::uint16_t bit_count = read_u16(data, 14);
  const std::uint32_t compression = read_u32(data, 16);
  const std::uint32_t colours_used = read_u32(data, 32);
  if (header_size < kInfoHeaderSize || header_size > data.size()) return fail("bad bitmap header size");
  // The stored height counts the colour rows and the mask rows together, so a 32-pixel-high icon
  // says 64 and an odd value cannot be valid.
  if (width <= 0 || double_height <= 0 || double_height % 2 != 0) return fail("bad bitmap dimensions");
  if (bit_count != 32) return fail("unsupported bitmap with " + std::to_string(bit_count) + " bits a pixel");
  if (compression != 0) return fail("unsupported compressed bitmap");

  const auto w = static_cast<std::uint64_t>(width);
  const auto h = static_cast<std::uint64_t>(double_height / 2);
  // The pixels follow the header and any colour table of 4 bytes an entry. The sums are 64-bit so
  // that large header values cannot wrap past the size check. For 32x32 with a 40-byte header and
  // no table, the pixels start at 40 and the mask at 40 + 128 * 32 = 4136.
  const std::uint64_t pixels_at = static_cast<std::uint64_t>(header_size) + std::uint64_t{colours_used} * 4;
  const std::uint64_t row_bytes = w * 4;
  const std::uint64_t mask_at = pixels_at + row_bytes * h;
  // Checked before the resize, so the allocation is bounded by the input size. The mask is checked
  // later, as it is needed only when no pixel has alpha.
  if (mask_at > data.size()) return fail("truncated bitmap pixels");

  Image image;
  image.width = width;
  image.height = static_cast<int>(h);
  image.rgba.resize(row_bytes * h);
  bool any_alpha = false;
  for (std::uint64_t y = 0; y < h; ++y) {
    const std::uint8_t* src = data.data() + pixels_at + (h - 1 - y) * row_bytes;
    std::uint8_t* dst = image.rgba.data() + y * row_bytes;
    for (std::uint64_t x = 0; x < w; ++x, src += 4, dst += 4) {
      // Swaps blue and red to go from BGRA to RGBA.
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = src[3];
      any_alpha = any_alpha || src[3] != 0;
    }
  }
  if (any_alpha) return image;

  // No alpha at all: transparency comes from the mask, where a set bit means transparent.
  const std::uint64_t mask_row = (w + 31) / 32 * 4;
  if (mask_at + mask_row * h > data.size()) return fail("truncated bitmap mask");
  for (std::uint64_t y = 0; y < h; ++y) {
    const std::uint8_t* mask = data.data() + mask_at + (h - 1 - y) * mask_row;
    std::uint8_t* dst = image.rgba.data() + y * row_bytes;
    for (std::uint64_t x = 0; x < w; ++x) {
      // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
      const bool transparent = (mask[x / 8] >> (7 - x % 8)) & 1;
      dst[x * 4 + 3] = transparent ? 0 : 255;
    }
  }
  return image;
}

}  // namespace

base::Result<Image> decode_ico(std::span<const std::uint8_t> ico, int want_width, int want_height) {
  if (ico.empty()) return fail("empty icon data");
  if (ico.size() < kHeaderSize) return fail("truncated icon header");
  if (read_u16(ico, 0) != 0 || read_u16(ico, 2) != 1) return fail("not an icon file");
  const std::uint16_t count = read_u16(ico, 4);
  if (count == 0) return fail("icon file holds no images");
  // Three images need 6 + 16 * 3 = 54 bytes; past this check the loop can read every record.
  if (ico.size() < kHeaderSize + kEntrySize * count) return fail("truncated icon directory");

  std::vector<Entry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kHeaderSize + kEntrySize * i;
    // A byte cannot hold 256, so the format stores that size as 0.
    entries.push_back(Entry{ico[at] == 0 ? 256 : ico[at], ico[at + 1] == 0 ? 256 : ico[at + 1],
                            read_u32(ico, at + 8), read_u32(ico, at + 12)});
  }

  const Entry& entry = choose(entries, want_width, want_height);
  // Widened to 64 bits, because two 32-bit values could wrap to a small sum and pass. It also
  // makes the subspan below valid.
  if (entry.size == 0 || std::uint64_t{entry.offset} + entry.size > ico.size()) {
    return fail("icon image lies outside the file");
  }
  const auto data = ico.subspan(entry.offset, entry.size);
  if (data.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin())) {
    return decode_png(data);
  }
  // Anything without the PNG signature is taken as a bitmap, whose header checks reject other
  // data.
  return decode_dib(data);
}

}  // namespace fw
