// What the web view lets a page use: the microphone and the device list for our own pages only.
#include <gtest/gtest.h>

#include "framework/access.hpp"
#include "main/startup/app_context.hpp"

namespace fw {
namespace {

TEST(PagePermissions, OnlyOurPagesGetTheMicrophoneAndNothingElse) {
  struct Case {
    PagePermission asked;
    const char* url;
    bool granted;
  };
  const Case cases[] = {
      {PagePermission::Microphone, "tq://app/renderer/index.html", true},
      {PagePermission::DeviceList, "tq://app/renderer/widget.html", true},
      {PagePermission::Camera, "tq://app/renderer/index.html", false},
      {PagePermission::Other, "tq://app/renderer/index.html", false},
      {PagePermission::Microphone, "http://127.0.0.1:18807/", false},
      {PagePermission::Microphone, "tq://app.example/renderer/index.html", false},
      {PagePermission::Microphone, "https://tq://app/", false},
      {PagePermission::DeviceList, "about:blank", false},
      {PagePermission::Microphone, "", false},
  };
  const AppNames names = tq::app_names();
  for (const Case& c : cases) EXPECT_EQ(grants_permission(names, c.asked, c.url), c.granted) << c.url;
}

}  // namespace
}  // namespace fw
