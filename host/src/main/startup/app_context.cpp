/*
 * Gathers the build settings, the embedded icon, page files, access rules and page scripts into
 * one context, then moves what the framework needs from it into a run context. A built-in version
 * that does not parse stops the build with a throw, while an icon that does not decode is merely
 * left out. The page files become one shared read-only object, which is handed on without a copy.
 */
#include "main/startup/app_context.hpp"

#include <charconv>

#include "app_config.gen.hpp"
#include "main/commands/permissions.hpp"
#include "main/startup/plugins.hpp"
#include "main/windows/main_window.hpp"

namespace tq {

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  auto core_end = text.find_first_of("-+");
  std::string_view core = text.substr(0, core_end);
  int* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t end = i < 2 ? core.find('.', pos) : core.size();
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view num = core.substr(pos, end - pos);
    // A lone "0" passes but "01" does not; an empty part, as in "1..3", is refused too.
    if (num.empty() || (num.size() > 1 && num[0] == '0')) return std::nullopt;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), *parts[i]);
    if (ec != std::errc() || p != num.data() + num.size()) return std::nullopt;
    pos = end + 1;
  }
  if (core_end != std::string_view::npos) {
    std::string_view rest = text.substr(core_end);
    auto plus = rest.find('+');
    // In "-rc.1+7" the plus is at 5, so the 4 characters "rc.1" are taken. When "+" comes first,
    // as in "1.0.0+a-b", a later "-" belongs to the build text.
    if (rest[0] == '-') v.pre = std::string(rest.substr(1, plus == std::string_view::npos ? plus : plus - 1));
    if (plus != std::string_view::npos) v.build = std::string(rest.substr(plus + 1));
  }
  return v;
}

std::optional<fw::Image> load_default_window_icon(std::span<const std::uint8_t> ico) {
  // Without an icon the context still builds; nothing is reported since the host keeps no log.
  base::Result<fw::Image> icon = fw::decode_ico(ico, kLargeIconSize, kLargeIconSize);
  if (!icon) return std::nullopt;
  return std::move(icon.value());
}

AppContext build_app_context(PageFiles page_files) {
  AppContext ctx;
  ctx.configuration = AppConfiguration{config::kProductName, config::kVersion, config::kIdentifier, config::kDevUrl,
                                       config::kWebRoot, {"icons/icon.png", "icons/icon.ico"}, std::nullopt, true};
  ctx.default_window_icon = load_default_window_icon(embedded_icon_ico());
  std::optional<SemVer> version = parse_semver(config::kVersion);
  // app_main catches this throw and ends the process with 101.
  if (!version) throw std::logic_error("the built-in version does not parse");
  ctx.product = ProductInfo{config::kProductName, *version, config::kAuthors,
                            std::string(config::kProductName) + " (tq web-view framework)", config::kPackageName};
  ctx.page_files = std::make_shared<const PageFiles>(std::move(page_files));
  ctx.access = make_access_control();
  ctx.builtins = granted_builtins();
  ctx.page_scripts = {dialog_page_script(), notification_page_script()};
  return ctx;
}

fw::AppNames app_names() {
  fw::AppNames names{config::kPageScheme, config::kPageHost, config::kChannel, config::kPageGlobal, kMainLabel,
                     config::kDevtoolsEnv, kPageLanguage, true};
  // A page call carries at most what an upload may send.
  names.max_call_bytes = config::kServiceMaxUploadBytes;
  // `upload` sends the file's bytes from the call's sealed file itself.
  names.bytes_in_place = {"upload"};
  return names;
}

// Takes the context by value so that its parts can be moved out; the three info texts are copied.
fw::RunContext to_run_context(AppContext context) {
  fw::RunContext run;
  run.names = app_names();
  run.info = {context.configuration.product_name, context.configuration.version, context.configuration.identifier};
  run.assets = std::move(context.page_files);
  run.default_icon = std::move(context.default_window_icon);
  run.access = std::move(context.access);
  run.builtins = std::move(context.builtins);
  run.page_scripts = std::move(context.page_scripts);
  return run;
}

}  // namespace tq
