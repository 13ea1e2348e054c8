// A whole file's bytes as a string, for tests that look at what was written; empty when it cannot be read.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tq::testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  try {
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  } catch (const std::ios_base::failure&) {
    // A read that fails after the open throws from the stream's buffer whatever the stream's
    // exception mask: a file of /proc whose process ended in between, say.
    return {};
  }
}

}  // namespace tq::testing
