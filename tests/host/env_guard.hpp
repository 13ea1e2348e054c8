// Puts environment variables back as they were when the guard goes out of scope.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tq::testing {

class EnvGuard {
 public:
  EnvGuard(std::initializer_list<const char*> names) : EnvGuard(std::span<const char* const>(names.begin(), names.size())) {}
  explicit EnvGuard(std::span<const char* const> names) {
    for (const char* n : names) {
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  // The value the variable had when the guard was made (the first guarded name by default).
  const std::optional<std::string>& old(std::size_t i = 0) const { return saved_.at(i).second; }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tq::testing
