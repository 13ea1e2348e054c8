// Update archives are installed only when signed by the maker: the downloaded file carries the
// archive's bytes, their Ed25519 signature and a fixed tag, and the check uses the public key the
// program was built with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace platform {

// The last 8 bytes of a signed file; the 64 bytes before them are the signature of everything before.
inline constexpr std::string_view kUpdateSignatureTag = "TQSIG001";
inline constexpr std::size_t kEd25519SignatureSize = 64;

// Reads `file` whole, once, into one buffer and gives that buffer cut down to the archive's bytes
// when their signature is valid for the public key `public_key_hex` (its 32 bytes as 64 hex digits).
// Refuses every file when the key is empty or not a key, when the file cannot be read, is larger than
// `max_bytes`, carries no signature or the signature does not match.
base::Result<std::vector<std::uint8_t>> read_signed_archive(const std::filesystem::path& file,
                                                            std::string_view public_key_hex, std::uint64_t max_bytes);

}  // namespace platform
