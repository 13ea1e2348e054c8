/*
 * Makes the run context for the fake app and gives a test its own home folders. The environment
 * guard saves the variables before the constructor body changes them, and puts them back after the
 * destructor body has removed the folder tree.
 */
#include "fake_app.hpp"

#include "main/startup/app_context.hpp"

#include <fstream>
#include <random>

namespace tq::testing {

fw::RunContext fake_run_context() {
  fw::RunContext context;
  context.info = {"岚舟格桌面版", "1.0.0", "com.tavmo.desktop"};
  context.names = tq::app_names();
  return context;
}

TempHome::TempHome() {
  std::random_device rd;
  // The temp path is read before TMPDIR is changed, so a nested home lands inside the outer one.
  root_ = std::filesystem::temp_directory_path() / ("tq-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(root_ / "data");
  std::filesystem::create_directories(root_ / "config");
  std::filesystem::create_directories(root_ / "tmp");
  const std::pair<const char*, std::filesystem::path> vars[] = {
      {"XDG_DATA_HOME", root_ / "data"}, {"XDG_CONFIG_HOME", root_ / "config"}, {"TMPDIR", root_ / "tmp"}};
  for (const auto& [name, value] : vars) {
    ::setenv(name, value.c_str(), 1);
  }
}

TempHome::~TempHome() {
  // With an error code, a failed cleanup does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(root_, ec);
}

void TempHome::write_store(const std::string& name, const std::string& bytes) const {
  std::filesystem::create_directories(data_dir());
  std::ofstream(data_dir() / name, std::ios::binary) << bytes;
}

}  // namespace tq::testing
