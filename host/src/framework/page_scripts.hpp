// The framework's page scripts, embedded at build time from framework/scripts/*.js.
#pragma once

#include <string_view>

namespace fw::scripts {

// page_global.js, with its %%...%% tokens still in (page_global_script() puts in the names).
extern const std::string_view kPageGlobal;

}  // namespace fw::scripts
