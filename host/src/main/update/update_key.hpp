// The public key that update archives must be signed with: a build setting of each executable.
#pragma once

#include <string_view>

namespace tq {

// The Ed25519 public key as 64 hex digits; empty when the build has none, and then every update
// archive is refused.
std::string_view update_public_key();

}  // namespace tq
