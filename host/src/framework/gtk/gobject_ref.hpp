// Holders for reference-counted GLib, GTK and WebKit objects: a holder owns one reference and gives
// it back when it goes, so no code pairs a ref with an unref by hand.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

namespace fw::gtk {

// How a type's references are taken and given back; GObject types by default.
template <class T>
struct RefTraits {
  static void ref(T* p) { g_object_ref(p); }
  static void unref(T* p) { g_object_unref(p); }
};
template <>
struct RefTraits<GBytes> {
  static void ref(GBytes* p) { g_bytes_ref(p); }
  static void unref(GBytes* p) { g_bytes_unref(p); }
};
template <>
struct RefTraits<GVariant> {
  static void ref(GVariant* p) { g_variant_ref(p); }
  static void unref(GVariant* p) { g_variant_unref(p); }
};
template <>
struct RefTraits<WebKitUserScript> {
  static void ref(WebKitUserScript* p) { webkit_user_script_ref(p); }
  static void unref(WebKitUserScript* p) { webkit_user_script_unref(p); }
};
template <>
struct RefTraits<WebKitScriptMessageReply> {
  static void ref(WebKitScriptMessageReply* p) { webkit_script_message_reply_ref(p); }
  static void unref(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
};
template <>
struct RefTraits<WebKitScriptDialog> {
  static void ref(WebKitScriptDialog* p) { webkit_script_dialog_ref(p); }
  static void unref(WebKitScriptDialog* p) { webkit_script_dialog_unref(p); }
};
template <>
struct RefTraits<WebKitApplicationInfo> {
  static void ref(WebKitApplicationInfo* p) { webkit_application_info_ref(p); }
  static void unref(WebKitApplicationInfo* p) { webkit_application_info_unref(p); }
};

template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns (a "new" or "transfer full" result).
  static Ref adopt(T* p) { return Ref(p); }
  // Takes a reference of its own to an object someone else owns.
  static Ref share(T* p) {
    if (p) RefTraits<T>::ref(p);
    return Ref(p);
  }
  // Takes over a floating reference of a GObject (sinks it), or adds one to an owned object.
  static Ref sink(T* p) {
    if (p) g_object_ref_sink(p);
    return Ref(p);
  }
  Ref(const Ref& other) : p_(other.p_) {
    if (p_) RefTraits<T>::ref(p_);
  }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_) RefTraits<T>::unref(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit Ref(T* p) : p_(p) {}
  T* p_ = nullptr;
};

// GBytes over a copy of `data`.
inline Ref<GBytes> bytes_of(const void* data, std::size_t size) { return Ref<GBytes>::adopt(g_bytes_new(data, size)); }

// GBytes that own `value` (moved in) and free it with the bytes.
template <class V>
Ref<GBytes> bytes_owning(V value) {
  auto* owned = new V(std::move(value));
  return Ref<GBytes>::adopt(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                       [](gpointer p) { delete static_cast<V*>(p); }, owned));
}

}  // namespace fw::gtk
