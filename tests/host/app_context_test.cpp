/*
 * Checks the context that build_app_context makes from the embedded page files: its configuration
 * and product texts, page scripts and default window icon, and with them the version parser.
 * Expected values are written out as literals, so a changed name, version or identifier has to be
 * changed here too. The tests share no state; each builds the context it looks at.
 */
#include <gtest/gtest.h>

#include "main/startup/app_context.hpp"
#include "main/startup/plugins.hpp"

namespace tq {
namespace {

TEST(AppContext, CarriesTheBuiltInConfiguration) {
  AppContext ctx = build_app_context(PageFiles::embedded());
  EXPECT_EQ(ctx.configuration.product_name, "岚舟格桌面版");
  EXPECT_EQ(ctx.configuration.version, "1.0.0");
  EXPECT_EQ(ctx.configuration.identifier, "com.tavmo.desktop");
  EXPECT_EQ(ctx.configuration.web_root, "../webroot");
  EXPECT_EQ(ctx.configuration.icons, (std::vector<std::string>{"icons/icon.png", "icons/icon.ico"}));
  EXPECT_FALSE(ctx.configuration.csp.has_value());
  EXPECT_EQ(ctx.product.name, "岚舟格桌面版");
  EXPECT_EQ(ctx.product.authors, "tavmo");
  EXPECT_EQ(ctx.product.package_name, "tavmo-desktop");
  // rfind from position 0 can match only at the very start, so this tests the prefix and leaves
  // the text after the bracket open.
  EXPECT_EQ(ctx.product.description.rfind("岚舟格桌面版 (", 0), 0u);
  EXPECT_EQ(std::tie(ctx.product.version.major, ctx.product.version.minor, ctx.product.version.patch),
            std::make_tuple(1, 0, 0));
  EXPECT_TRUE(ctx.product.version.pre.empty() && ctx.product.version.build.empty());
  // ASSERT, since the next line dereferences page_files.
  ASSERT_TRUE(ctx.page_files);
  EXPECT_TRUE(ctx.page_files->get("/renderer/index.html").has_value());
  // The page global first, then the two plugin scripts that extend it.
  EXPECT_EQ(ctx.page_scripts, (std::vector<std::string>{tq::dialog_page_script(),
                                                         tq::notification_page_script()}));
}

TEST(AppContext, DefaultIconIsTheLargeIconImage) {
  AppContext ctx = build_app_context(PageFiles::embedded());
  ASSERT_TRUE(ctx.default_window_icon.has_value());
  EXPECT_EQ(ctx.default_window_icon->width, 32);
  EXPECT_EQ(ctx.default_window_icon->height, 32);
  // Four bytes per pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(ctx.default_window_icon->rgba.size(), 32u * 32u * 4u);
  // Empty input gives no icon.
  EXPECT_FALSE(load_default_window_icon({}).has_value());
}

TEST(AppContext, SemanticVersionParse) {
  struct Case {
    const char* text;
    bool ok;
    int major, minor, patch;
    const char* pre;
  };
  // "1.0" lacks a part and "01.0.0" has a leading zero, so both are refused; "+b5" must not end up
  // in `pre`.
  const Case cases[] = {
      {"1.0.0", true, 1, 0, 0, ""}, {"10.20.30-rc.1+b5", true, 10, 20, 30, "rc.1"},
      {"1.0", false, 0, 0, 0, ""},  {"01.0.0", false, 0, 0, 0, ""},
      {"1.0.x", false, 0, 0, 0, ""}, {"", false, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    auto v = parse_semver(c.text);
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    // A refused text has no parts, so the zeros in its row are never compared.
    if (!v) continue;
    EXPECT_EQ(std::tie(v->major, v->minor, v->patch), std::tie(c.major, c.minor, c.patch)) << c.text;
    EXPECT_EQ(v->pre, c.pre) << c.text;
  }
}

}  // namespace
}  // namespace tq
