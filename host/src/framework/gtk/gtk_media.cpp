#include "framework/gtk/gtk_media.hpp"

#include "framework/access.hpp"

namespace fw {
namespace {

// Sets a web engine feature by its identifier; an identifier this engine does not have is ignored.
void set_feature(WebKitSettings* settings, const char* id, bool on) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    if (g_strcmp0(webkit_feature_get_identifier(f), id) == 0) webkit_settings_set_feature_enabled(settings, f, on);
  }
  webkit_feature_list_unref(all);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer names) {
  PagePermission asked = PagePermission::Other;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    asked = webkit_user_media_permission_is_for_video_device(media) ? PagePermission::Camera : PagePermission::Microphone;
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    asked = PagePermission::DeviceList;
  }
  const char* uri = webkit_web_view_get_uri(view);
  // Answered at once, so that no request is left pending.
  if (grants_permission(*static_cast<const AppNames*>(names), asked, uri ? uri : "")) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace

void configure_page_media(WebKitSettings* settings) {
  webkit_settings_set_enable_media_stream(settings, TRUE);
  set_feature(settings, "MediaRecorder", true);
  set_feature(settings, "HiddenPageDOMTimerThrottling", false);
}

void answer_permission_requests(WebKitWebView* view, const AppNames& names) {
  // `names` belongs to the backend, which outlives every view.
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), const_cast<AppNames*>(&names));
}

}  // namespace fw
