// An application whose data folder cannot be determined (it has no identifier): every store command
// must refuse with "无法获取 app data 目录" and write or emit nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "main/startup/app_context.hpp"

namespace tq::testing {

class NoDataDirApp final : public fw::App {
 public:
  const fw::AppInfo& info() const override { return info_; }
  const fw::AppNames& names() const override { return names_; }
  fw::Window* window(std::string_view) override { return nullptr; }
  std::vector<fw::Window*> windows() override { return {}; }
  base::Result<fw::Window*> create_window(const fw::WindowOptions&) override { return base::Error{"no"}; }
  void emit(std::string_view event, const nlohmann::json&) override { emitted.emplace_back(event); }
  void exit(int) override {}
  const std::optional<fw::Image>& default_icon() const override { return icon_; }
  base::Status add_tray(fw::TrayOptions) override { return base::Status::success(); }
  std::vector<std::string> emitted;

 private:
  fw::AppInfo info_{"岚舟格桌面版", "1.0.0", ""};
  fw::AppNames names_ = app_names();
  std::optional<fw::Image> icon_;
};

}  // namespace tq::testing
