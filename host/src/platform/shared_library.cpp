/*
 * Opens a library and looks up its functions, keeping only the first failure's text, since any
 * text there makes ok() false.
 */
#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace platform {

SharedLibrary::SharedLibrary(const char* file_name) {
  // RTLD_NOW makes unresolved symbols fail here, not at a later call.
  handle_ = ::dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = ::dlerror();
    error_ = why ? why : std::string(file_name) + ": cannot be opened";
  }
}

void* SharedLibrary::symbol(const char* name) {
  if (!handle_) return nullptr;
  ::dlerror();
  void* found = ::dlsym(handle_, name);
  if (!found && error_.empty()) {
    const char* why = ::dlerror();
    error_ = why ? why : std::string(name) + ": not found";
  }
  return found;
}

}  // namespace platform
