#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace fw {

// RGBA pixels, four bytes a pixel, rows from top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Picks the image of an ICO file nearest to want_width x want_height and decodes it to RGBA.
// PNG entries are decoded as they are; a DIB entry whose alpha bytes are all 0 takes its
// transparency from the AND mask. A file that is not such an icon is an invalid_input error.
base::Result<Image> decode_ico(std::span<const std::uint8_t> ico, int want_width, int want_height);

}  // namespace fw
