// The main window: built once at set-up; a close request hides it unless the application is quitting.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "framework/app.hpp"

namespace tq {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kMainPage = "renderer/index.html";
inline constexpr const char* kAutoplayArg = "--autoplay-policy=no-user-gesture-required";

using QuitFlag = std::shared_ptr<std::atomic<bool>>;

// A store's content known without reading its file: the value just written to `path`.
struct WrittenStore {
  std::filesystem::path path;
  const nlohmann::json& value;
};

// "window.__TQ_INIT__={auth:…,settings:…,widget:…};" from the three store files as they are now,
// `written` standing in for its file; nothing when the data folder cannot be determined. Reads
// only files, so any thread may build it.
std::optional<std::string> inject_init_script(const fw::App& app, const WrittenStore* written = nullptr);

// Replaces the builder's browser arguments with the one that lets media play without a gesture.
fw::WindowBuilder& add_autoplay_arg(fw::WindowBuilder& builder);

base::Status build_main_window(fw::App& app, QuitFlag quitting);

void on_main_window_event(fw::App& app, const QuitFlag& quitting, fw::WindowEvent& event);

}  // namespace tq
