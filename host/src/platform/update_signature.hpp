// Update archives are installed only when signed by the maker: the downloaded file carries the
// archive's bytes, their Ed25519 signature and a fixed tag, and the check uses the public key the
// program was built with.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace platform {

// The last 8 bytes of a signed file; the 64 bytes before them are the signature of everything before.
inline constexpr std::string_view kUpdateSignatureTag = "TQSIG001";
inline constexpr std::size_t kEd25519SignatureSize = 64;

// Reads `file` whole and gives the archive's bytes when their signature is valid for the public key
// `public_key_hex` (its 32 bytes as 64 hex digits). Refuses every file when the key is empty or not
// a key, when the file cannot be read, carries no signature or the signature does not match.
base::Result<std::string> read_signed_archive(const std::filesystem::path& file, std::string_view public_key_hex);

}  // namespace platform
