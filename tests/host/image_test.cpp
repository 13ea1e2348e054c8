/*
 * Builds small ICO files byte by byte and checks the RGBA pixels or the error that fw::decode_ico
 * gives for them. An image entry comes from make_png or make_dib, and make_ico puts the 22 bytes
 * of header and directory in front of it. Pixel values differ by position and channel, so swapped
 * colours or flipped rows show up in the comparison. One test reads the application's own icon
 * from the source tree instead, to check which of several sizes is chosen.
 */
#include "framework/image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first, as ICO and bitmap fields are stored: 0x1234 becomes 34 12. Bits above the
// sixteenth are dropped.
void put16(Bytes& b, unsigned v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}

void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

// An ICO file with one image; the directory gives width and height as stored (0 means 256).
Bytes make_ico(const Bytes& image, int width, int height) {
  // The offsets patched by the malformed cases follow from this order: type at 2, count at 4,
  // width and height at 6 and 7, image size at 14, image offset at 18, image from 22.
  Bytes b;
  put16(b, 0);
  put16(b, 1);
  put16(b, 1);
  // Only the low byte is kept, so 256 is stored as 0.
  b.push_back(width & 0xff);
  b.push_back(height & 0xff);
  b.push_back(0);
  b.push_back(0);
  put16(b, 1);
  put16(b, 32);
  put32(b, image.size());
  // The image starts after the 6-byte header and one 16-byte directory entry.
  put32(b, 22);
  b.insert(b.end(), image.begin(), image.end());
  return b;
}

// A 3 x 2 PNG whose pixel (x, y) is (10x + y, 100 + x, 200 - y, 50 + 60x) (alpha only when has_alpha).
Bytes make_png(bool has_alpha) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, has_alpha, 8, 3, 2);
  const int channels = has_alpha ? 4 : 3;
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      // Rows are found by the row stride because they may be padded: three RGB pixels take 9
      // bytes, but the next row can start later.
      guint8* p = pixels + y * gdk_pixbuf_get_rowstride(pixbuf) + x * channels;
      p[0] = 10 * x + y;
      p[1] = 100 + x;
      p[2] = 200 - y;
      if (has_alpha) p[3] = 50 + 60 * x;
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to return
  // one.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  Bytes png(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return png;
}

// A 2 x 2 bitmap entry. `top` and `bottom` are the BGRA bytes of the two rows as seen on screen;
// the mask rows give the AND bits of the two pixels in their top bits.
Bytes make_dib(const Bytes& top, const Bytes& bottom, std::uint8_t mask_top, std::uint8_t mask_bottom,
               unsigned bit_count = 32) {
  Bytes b;
  put32(b, 40);
  put32(b, 2);
  // The height is 4 for a 2-row picture because an icon's bitmap counts the colour rows and the
  // mask rows together.
  put32(b, 4);
  put16(b, 1);
  put16(b, bit_count);
  // Six zero fields fill the header up to its stated 40 bytes: 16 written so far and 24 here.
  for (int i = 0; i < 6; ++i) put32(b, 0);
  // Bitmap rows are stored from the bottom up, so the lower row goes first, in the pixels and in
  // the mask below.
  b.insert(b.end(), bottom.begin(), bottom.end());
  b.insert(b.end(), top.begin(), top.end());
  for (std::uint8_t m : {mask_bottom, mask_top}) {
    b.push_back(m);
    // Mask rows are padded to four bytes; two pixels need only two bits of the first. The whole
    // entry is 40 + 16 + 8 = 64 bytes.
    b.insert(b.end(), 3, 0);
  }
  return b;
}

// The fourth byte of every pixel is 0, so the bitmap holds no alpha of its own and transparency
// has to come from the mask.
const Bytes kTopBgr0 = {1, 2, 3, 0, 4, 5, 6, 0};
const Bytes kBottomBgr0 = {7, 8, 9, 0, 10, 11, 12, 0};

// A file that cannot be opened gives an empty result, which the caller has to check.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(DecodeIco, PngEntryKeepsPixelsAndAlpha) {
  for (bool has_alpha : {true, false}) {
    SCOPED_TRACE(has_alpha ? "RGBA" : "RGB");
    // 32 x 32 is asked for but the only image is 3 x 2; it comes back at its own size, not scaled.
    auto image = fw::decode_ico(make_ico(make_png(has_alpha), 3, 2), 32, 32);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    ASSERT_EQ(image->rgba.size(), 3u * 2 * 4);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        const std::uint8_t* p = image->rgba.data() + (y * 3 + x) * 4;
        EXPECT_EQ(p[0], 10 * x + y);
        EXPECT_EQ(p[1], 100 + x);
        EXPECT_EQ(p[2], 200 - y);
        EXPECT_EQ(p[3], has_alpha ? 50 + 60 * x : 255);
      }
    }
  }
}

TEST(DecodeIco, BitmapWithoutAlphaTakesTransparencyFromMask) {
  // Top row: left pixel masked out; bottom row: right pixel masked out.
  auto image = fw::decode_ico(make_ico(make_dib(kTopBgr0, kBottomBgr0, 0x80, 0x40), 2, 2), 32, 32);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->height, 2);
  // The top left pixel is stored as 1, 2, 3 and its mask bit 0x80 is set, so it reads 3, 2, 1 with
  // alpha 0. Its colour is kept although it is transparent.
  EXPECT_EQ(image->rgba, (Bytes{3, 2, 1, 0, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 0}));
}

// 0xc0 masks out both pixels of each row, yet the alphas 128 and 255 survive: once the pixels
// carry alpha, the mask has no say.
TEST(DecodeIco, BitmapWithAlphaIgnoresMask) {
  const Bytes top = {1, 2, 3, 0, 4, 5, 6, 128};
  const Bytes bottom = {7, 8, 9, 255, 10, 11, 12, 0};
  auto image = fw::decode_ico(make_ico(make_dib(top, bottom, 0xc0, 0xc0), 2, 2), 2, 2);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgba, (Bytes{3, 2, 1, 0, 6, 5, 4, 128, 9, 8, 7, 255, 12, 11, 10, 0}));
}

TEST(DecodeIco, ApplicationIconPicksNearestImage) {
  const Bytes ico = read_file(TQ_SOURCE_DIR "/host/icons/icon.ico");
  ASSERT_FALSE(ico.empty());
  struct Case {
    int want, got;
  };
  // An exact size wins. Otherwise a larger image is preferred to a nearer smaller one: 20 gives 32
  // although 16 is closer. Beyond the largest, 512 gives 256.
  for (Case c : {Case{32, 32}, Case{16, 16}, Case{48, 48}, Case{256, 256}, Case{20, 32}, Case{100, 256},
                 Case{512, 256}}) {
    SCOPED_TRACE(c.want);
    auto image = fw::decode_ico(ico, c.want, c.want);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, c.got);
    EXPECT_EQ(image->height, c.got);
    ASSERT_EQ(image->rgba.size(), static_cast<std::size_t>(c.got) * c.got * 4);
    // Rounded corners are transparent, the middle of the artwork is opaque.
    EXPECT_EQ(image->rgba[3], 0);
    // The alpha of the centre pixel; for 32 x 32 it is byte (16 * 32 + 16) * 4 + 3 = 2115.
    EXPECT_EQ(image->rgba[((c.got / 2) * c.got + c.got / 2) * 4 + 3], 255);
  }
}

TEST(DecodeIco, MalformedInputGivesNothing) {
  // An intact file of 22 + 64 = 86 bytes, from which most cases are made by overwriting or cutting
  // one part.
  const Bytes good = make_ico(make_dib(kTopBgr0, kBottomBgr0, 0, 0), 2, 2);
  auto with = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    return b;
  };
  auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };
  Bytes bad_png = make_png(true);
  // The PNG signature is still there in 30 bytes, but the data ends before any pixels.
  bad_png.resize(30);

  struct Case {
    const char* name;
    Bytes ico;
  };
  // Offsets from 22 on lie in the bitmap: 22 + 4 is its width, set to -2, and 22 + 8 its height,
  // where 3 cannot be split into equal colour and mask rows. Bytes 22 to 50 give 28 of the 40
  // header bytes, and 22 to 70 give 8 of the 16 pixel bytes.
  const Case cases[] = {
      {"empty", {}},
      {"truncated header", {0, 0, 1}},
      {"wrong type", with(2, {2})},
      {"zero count", with(4, {0})},
      {"truncated directory", cut(14)},
      {"image past the end", with(14, {0xff, 0xff})},
      {"offset past the end", with(18, {0xf0, 0xff, 0xff, 0xff})},
      {"empty image", with(14, {0, 0, 0, 0})},
      {"truncated bitmap header", make_ico(Bytes(good.begin() + 22, good.begin() + 50), 2, 2)},
      {"truncated pixels", make_ico(Bytes(good.begin() + 22, good.begin() + 70), 2, 2)},
      {"truncated mask", make_ico(Bytes(good.begin() + 22, good.end() - 1), 2, 2)},
      {"24 bits a pixel", make_ico(make_dib(kTopBgr0, kBottomBgr0, 0, 0, 24), 2, 2)},
      {"negative width", with(22 + 4, {0xfe, 0xff, 0xff, 0xff})},
      {"odd height", with(22 + 8, {3})},
      {"undecodable PNG", make_ico(bad_png, 3, 2)},
  };
  // The undamaged file has to decode, or the cases below could fail for a reason they share.
  ASSERT_TRUE(fw::decode_ico(good, 2, 2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = fw::decode_ico(c.ico, 32, 32);
    ASSERT_FALSE(image);
    EXPECT_FALSE(image.error().empty());
    EXPECT_EQ(image.error_code(), base::ErrorCode::invalid_input);
  }
}

}  // namespace
