// The web-view runtime check at start: find the WebView2 runtime, or install it from Microsoft's
// bootstrapper, or say in a message box why the program cannot run.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/runtime.hpp"
#include "platform/services.hpp"

namespace tq {

// Microsoft's permanent link to the WebView2 Evergreen bootstrapper.
inline constexpr const char* kBootstrapperUrl = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
inline constexpr const char* kBootstrapperFileName = "MicrosoftEdgeWebview2Setup.exe";
inline constexpr std::chrono::seconds kBootstrapperTimeLimit{120};
inline constexpr int kDetectionChecks = 15;
inline constexpr std::chrono::seconds kDetectionPause{1};
inline constexpr std::chrono::seconds kMessageBoxPause{2};

// A: the runtime is missing and the bootstrapper was not obtained.
inline constexpr const char* kRuntimeDownloadFailedText =
    "检测到系统缺少 WebView2 运行时，且自动下载安装器失败（请检查网络）。\n"
    "请到微软官网搜索「WebView2 Runtime」手动安装后再打开本程序。";
// B: still missing after the install, which did not start or did not succeed.
inline constexpr const char* kRuntimeInstallFailedText =
    "WebView2 运行时安装未完成（可能取消了管理员确认）。\n"
    "请手动安装 WebView2 Runtime（微软官网下载）后再打开本程序。";
// C: still missing although the installer succeeded.
inline constexpr const char* kRuntimeNotDetectedText = "WebView2 运行时已安装但暂未检测到，请重新打开本程序。";

// A registry value as text: text types only, decoded from UTF-16, trailing NULs removed, the
// separators inside a multi-string written as line feeds. Nothing for other types.
std::optional<std::string> registry_text(const platform::RegValue& value);

// Whether a registered version is a real one: byte for byte greater than "0.0.0.0".
bool is_real_version(std::string_view pv);

// True when the runtime is registered with a real version under either hive, native or 32-bit key.
bool webview2_installed(platform::Registry& registry);

// Downloads the bootstrapper into `path` and checks its signature. True only when the whole file is
// there and signed by Microsoft. Never throws.
bool download_webview2_bootstrapper(const platform::Services& services, const std::filesystem::path& path);

// Shows `text` in a message box of its own process and returns after 2 seconds.
void show_message_box(const platform::Services& services, const std::string& text);

// True when start-up may go on; false after a message box has said why it cannot.
bool ensure_webview2_runtime(const platform::Services& services, fw::Runtime& runtime);
// With the system's services and the shared runtime.
bool ensure_webview2_runtime();

}  // namespace tq
