// The app's own names, which the framework uses where a page or a tool meets the app. The app gives
// them; the framework has none of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fw {

struct AppNames {
  std::string scheme;            // the embedded pages' origin: scheme://host
  std::string host;
  std::string channel;           // the page's message channel
  std::string page_global;       // the page's command and event object, window.<page_global>
  std::string automation_label;  // the window a test driver controls
  std::string devtools_env;      // an environment variable; set: the pages' developer tools are on
  std::string language;          // the pages' language tag ("zh-CN"): the engine's and the native controls'
  bool dark = false;             // the pages are dark: popups and dialogs take the toolkit's dark variant
  // The most bytes the byte arrays of one page call may hold together; a call with more is answered
  // without them being read (Invocation::bytes_refused).
  std::uint64_t max_call_bytes = UINT64_MAX;
  // The commands whose handler takes a call's byte arrays where they lie (Invocation::held), rather
  // than a copy of each in its arguments: those that hand many bytes on as they are.
  std::vector<std::string> bytes_in_place = {};

  std::string origin() const { return scheme + "://" + host; }
};

}  // namespace fw
