// System libraries that only a few commands need (HTTP, archives, content types, signatures) are
// opened when first used instead of being linked: each library linked is mapped, relocated and
// started before main(), on the thread that then has to show the first window, and stays resident
// in a process that may never use it.
#pragma once

#include <optional>
#include <string>

namespace platform {

// A library opened by its file name (as the dynamic linker finds it, e.g. "libcurl.so.4") and kept
// open until the process ends, for the functions taken from it.
class SharedLibrary {
 public:
  explicit SharedLibrary(const char* file_name);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Sets `fn` to the library's function `name`; a function it lacks leaves `fn` null and the library
  // not ok.
  template <class F>
  void bind(F& fn, const char* name) {
    fn = reinterpret_cast<F>(symbol(name));
  }

  // The library is open and has every function asked for.
  bool ok() const { return error_.empty(); }
  // What was missing, in the dynamic linker's words; empty when ok.
  const std::string& error() const { return error_; }

 private:
  void* symbol(const char* name);

  void* handle_ = nullptr;
  std::string error_;
};

// A table of a library's functions is written as one list of X(field, function) entries, from which
// come both its fields, typed by the library's own declarations so that every call is checked against
// its headers, and the function that binds them:
//   #define MAGIC_FUNCTIONS(X) X(open, magic_open) X(close, magic_close)
//   struct MagicLibrary { MAGIC_FUNCTIONS(TQ_LIBRARY_FIELD) };
//   TQ_LIBRARY_BINDER(bind_magic, MagicLibrary, MAGIC_FUNCTIONS)
#define TQ_LIBRARY_FIELD(field, function) decltype(&::function) field;
#define TQ_LIBRARY_BIND(field, function) so.bind(api.field, #function);
#define TQ_LIBRARY_BINDER(name, Api, FUNCTIONS) \
  void name(::platform::SharedLibrary& so, Api& api) { FUNCTIONS(TQ_LIBRARY_BIND) }

// The table of functions `Api` that `bind_all` takes from the library `file_name`, made by the first
// call in the process (from any thread; the others wait for it) and kept; null when the library cannot
// be opened or lacks one of them.
template <class Api>
const Api* load_library(const char* file_name, void (*bind_all)(SharedLibrary&, Api&)) {
  static const std::optional<Api> loaded = [&]() -> std::optional<Api> {
    SharedLibrary so(file_name);
    Api api{};
    bind_all(so, api);
    if (!so.ok()) return std::nullopt;
    return api;
  }();
  return loaded ? &*loaded : nullptr;
}

}  // namespace platform
