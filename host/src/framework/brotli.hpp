#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace fw {

// Decompresses one whole brotli stream. The output buffer starts at `initial_capacity` and grows in
// 4,096-byte steps. Returns nothing when the stream is corrupt, truncated or followed by extra bytes.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream,
                                                           std::size_t initial_capacity);

}  // namespace fw
