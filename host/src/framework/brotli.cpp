/*
 * Runs one complete brotli stream through the decoder library, gathering the output piece by piece
 * until the stream ends or fails.
 */
#include "framework/brotli.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>
#include <new>

namespace fw {

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream,
                                                           std::size_t initial_capacity) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  // Running out of memory throws, which keeps it apart from bad input, for which the caller gets
  // nothing.
  if (!decoder) throw std::bad_alloc();

  std::vector<std::uint8_t> out;
  out.reserve(initial_capacity);
  std::array<std::uint8_t, 4096> step;
  std::size_t avail_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    std::size_t avail_out = step.size();
    std::uint8_t* next_out = step.data();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder has moved next_out past what it wrote in this round, so just those bytes are
    // appended.
    out.insert(out.end(), step.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::nullopt;  // bytes after the end of the stream
        return out;
      // The whole input was handed over at the start, so a request for more cannot be met.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace fw
