#include "main/startup/runtime_check.hpp"

#include <system_error>

#include "main/os/os_services.hpp"
#include "platform/charset.hpp"
#include "platform/replace_file.hpp"

namespace tq {
namespace {

struct Place {
  platform::Hive hive;
  std::string_view key;
};

// The four places the runtime may be registered, in the order they are tried.
constexpr Place kPlaces[] = {
    {platform::Hive::LocalMachine, platform::kWebView2NativeKey},
    {platform::Hive::LocalMachine, platform::kWebView2Wow64Key},
    {platform::Hive::CurrentUser, platform::kWebView2NativeKey},
    {platform::Hive::CurrentUser, platform::kWebView2Wow64Key},
};

}  // namespace

std::optional<std::string> registry_text(const platform::RegValue& value) {
  using platform::RegType;
  if (value.type != RegType::Sz && value.type != RegType::ExpandSz && value.type != RegType::MultiSz) {
    return std::nullopt;
  }
  std::string_view bytes(reinterpret_cast<const char*>(value.data.data()), value.data.size());
  std::string text = platform::decode_to_utf8(bytes, "UTF-16LE");
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (value.type == RegType::MultiSz) {
    for (char& c : text) {
      if (c == '\0') c = '\n';
    }
  }
  return text;
}

bool is_real_version(std::string_view pv) {
  // std::string_view compares as unsigned bytes: the common length first, then the longer text wins.
  return pv.compare("0.0.0.0") > 0;
}

bool webview2_installed(platform::Registry& registry) {
  for (const Place& place : kPlaces) {
    std::unique_ptr<platform::RegistryKey> key = registry.open_read(place.hive, place.key);
    if (!key) continue;
    std::optional<platform::RegValue> pv = key->value(platform::kWebView2VersionValue);
    if (!pv) continue;
    std::optional<std::string> text = registry_text(*pv);
    if (text && is_real_version(*text)) return true;
  }
  return false;
}

bool download_webview2_bootstrapper(const platform::Services& services, const std::filesystem::path& path) {
  try {
    platform::HttpClientOptions options;
    options.timeout = kBootstrapperTimeLimit;
    base::Result<std::unique_ptr<platform::HttpClient>> client = services.http(options);
    if (!client) return false;
    platform::HttpRequest request;
    request.method = "GET";
    request.url = kBootstrapperUrl;
    auto sent = client.value()->send(request);
    if (!sent) return false;
    const platform::HttpResponse& response = sent.value();
    if (response.status < 200 || response.status > 299) return false;
    if (!platform::replace_file(path, response.body)) return false;
    if (!services.trust->signed_by_microsoft(path)) {
      // Never left where it could be started by mistake.
      std::error_code ec;
      std::filesystem::remove(path, ec);
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

void show_message_box(const platform::Services& services, const std::string& text) {
  // The text travels as one process argument, so it needs no quoting and shows as it is.
  (void)services.message_boxes->start(text);  // nothing more to tell the user in when it cannot show
  services.sleeper->sleep(kMessageBoxPause);
}

bool ensure_webview2_runtime(const platform::Services& services, fw::Runtime& runtime) {
  if (webview2_installed(*services.registry)) return true;

  std::filesystem::path path = services.temp->path() / kBootstrapperFileName;
  bool downloaded = runtime.block_on([&services, &path] { return download_webview2_bootstrapper(services, path); });
  if (!downloaded) {
    show_message_box(services, kRuntimeDownloadFailedText);
    return false;
  }

  base::Result<int> installer = services.processes->run(path.string(), {"/silent", "/install"});
  std::error_code ec;
  std::filesystem::remove(path, ec);  // whatever the outcome; a failure is of no consequence

  for (int i = 0; i < kDetectionChecks; ++i) {
    if (webview2_installed(*services.registry)) return true;
    services.sleeper->sleep(kDetectionPause);
  }
  bool failed = !installer || installer.value() != 0;
  show_message_box(services, failed ? kRuntimeInstallFailedText : kRuntimeNotDetectedText);
  return false;
}

bool ensure_webview2_runtime() { return ensure_webview2_runtime(*system_services(), fw::shared_runtime()); }

}  // namespace tq
