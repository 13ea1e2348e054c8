/*
 * Reads an update file into memory, checks the Ed25519 signature at its end and gives back the
 * archive bytes without the trailer. The key is decoded and libcrypto loaded before the file is
 * read, so a bad key or absent library costs no large read. Each failed step returns an error, and
 * no bytes leave before the signature has verified.
 */
#include "platform/update_signature.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/archive_extract.hpp"
#include "platform/read_file.hpp"
#include "platform/shared_library.hpp"

namespace platform {
namespace {

// libcrypto's functions for Ed25519, from the library opened on first use.
#define TQ_CRYPTO_FUNCTIONS(X) \
  X(pkey_new_raw_public_key, EVP_PKEY_new_raw_public_key) \
  X(pkey_free, EVP_PKEY_free) \
  X(md_ctx_new, EVP_MD_CTX_new) \
  X(md_ctx_free, EVP_MD_CTX_free) \
  X(digest_verify_init, EVP_DigestVerifyInit) \
  X(digest_verify, EVP_DigestVerify)

struct CryptoLibrary {
  TQ_CRYPTO_FUNCTIONS(TQ_LIBRARY_FIELD)
};

TQ_LIBRARY_BINDER(bind_crypto, CryptoLibrary, TQ_CRYPTO_FUNCTIONS)

// The library, once read_signed_archive has opened it.
const CryptoLibrary& crypto() { return *load_library(TQ_CRYPTO_LIBRARY, bind_crypto); }

constexpr std::size_t kEd25519KeySize = 32;

base::Error refused(std::string text) { return base::Error{std::move(text), base::ErrorCode::invalid_input}; }

std::optional<std::vector<unsigned char>> from_hex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // An odd count would leave half a byte, and would make hex[i + 1] below run past the end.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "3f" gives 3 * 16 + 15 = 63.
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

// The deleters go through crypto(), which dereferences the loaded table, so these pointers may
// hold an object only after load_library has succeeded.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { crypto().pkey_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { crypto().md_ctx_free(c); }
};

}  // namespace

base::Result<std::vector<std::uint8_t>> read_signed_archive(const std::filesystem::path& file,
                                                            std::string_view public_key_hex, std::uint64_t max_bytes) {
  if (public_key_hex.empty()) return refused("此版本未配置更新签名公钥，不能安装任何更新包");
  std::optional<std::vector<unsigned char>> raw = from_hex(public_key_hex);
  // 32 bytes, so exactly 64 hex digits.
  if (!raw || raw->size() != kEd25519KeySize) return refused("更新签名公钥无效");
  // Has to come before the first crypto() call, which does not check for null.
  if (!load_library(TQ_CRYPTO_LIBRARY, bind_crypto)) return refused("无法校验更新包签名");
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      crypto().pkey_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw->data(), raw->size()));
  if (!key) return refused("更新签名公钥无效");

  // Ed25519 verifies the whole message at once: the one buffer read here is checked and then handed
  // on, cut down to the archive, without a second copy.
  auto read = read_regular_file(file, max_bytes);
  if (!read) {
    const ReadFailure& why = read.failure();
    if (why.kind == ReadFailure::Kind::too_large) return refused("更新包大于 " + size_text(max_bytes));
    return base::Error{why.kind == ReadFailure::Kind::system ? why.text : "out of memory", base::ErrorCode::io};
  }
  std::vector<std::uint8_t>& bytes = read.value();
  // The file is laid out as archive, signature, tag, with the tag as the very last bytes.
  const std::size_t trailer = kEd25519SignatureSize + kUpdateSignatureTag.size();
  // The size is tested first: in a file shorter than the trailer, the tag's position and
  // archive_size could fall below zero.
  if (bytes.size() < trailer ||
      std::string_view(reinterpret_cast<const char*>(bytes.data()) + bytes.size() - kUpdateSignatureTag.size(),
                       kUpdateSignatureTag.size()) != kUpdateSignatureTag) {
    return refused("更新包没有签名");
  }
  const std::size_t archive_size = bytes.size() - trailer;
  const unsigned char* signature = bytes.data() + archive_size;

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(crypto().md_ctx_new());
  // No digest is named because Ed25519 does its own hashing; OpenSSL requires null here.
  if (!ctx || crypto().digest_verify_init(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return refused("无法校验更新包签名");
  }
  // Only 1 means a match: a wrong signature gives 0 and other errors can be negative, so a plain
  // truth test would accept those.
  if (crypto().digest_verify(ctx.get(), signature, kEd25519SignatureSize, bytes.data(), archive_size) != 1) {
    return refused("更新包签名无效");
  }
  bytes.resize(archive_size);
  // bytes is a reference into read, so without the move the whole archive would be copied.
  return std::move(bytes);
}

}  // namespace platform
