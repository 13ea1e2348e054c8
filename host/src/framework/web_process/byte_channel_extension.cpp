// The byte channel's half in the web process (see framework/byte_channel.hpp): a module the host has
// the web process load. Each top-level document of our pages' origin gets the native function as a
// window property before its first script runs; no frame and no document of another origin does. A call
// sends its byte arrays to the host in one sealed memory file, and the answer's arrays come back the
// same way, each copied once from the host's sealed file into a Uint8Array of the page; a long answer
// text comes in that file too and is read where it lies. The host's scripts for our documents come as
// user messages and run here.
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framework/access.hpp"
#include "framework/byte_channel.hpp"
#include "platform/resident_memory.hpp"
#include "platform/sealed_memory.hpp"

namespace {

namespace channel = fw::byte_channel;

struct Setup {
  WebKitWebExtension* extension = nullptr;
  std::string key;
  fw::AppNames names;  // only its origin is known here
  std::string property;
  std::uint64_t max_call_bytes = UINT64_MAX;
};

Setup* setup = nullptr;  // lives as long as the web process

bool own_page_url(const char* uri) { return uri && fw::is_local_page_url(setup->names, uri); }

// A call on its way: the page's callback and its context until the answer comes.
struct Pending {
  JSCContext* context;
  JSCValue* done;
  ~Pending() {
    g_object_unref(done);
    g_object_unref(context);
  }
};

void finish(Pending& pending, JSCValue* text, JSCValue* rest) {
  JSCValue* result = jsc_value_function_call(pending.done, JSC_TYPE_VALUE, text, JSC_TYPE_VALUE, rest, G_TYPE_NONE);
  if (result) g_object_unref(result);
}

void fail(Pending& pending, const std::string& message) {
  JSCValue* none = jsc_value_new_null(pending.context);
  JSCValue* why = jsc_value_new_string(pending.context, message.c_str());
  finish(pending, none, why);
  g_object_unref(why);
  g_object_unref(none);
}

// The answer's envelope text for the page, and its byte arrays into `out`, each a Uint8Array with its
// part of the sealed file; null with the reason when the reply is not what its sizes say. A long text is
// read from the head of the file where it lies. The engine keeps typed arrays inside its own cage of
// memory and stops the process for one over outside memory (an ArrayBuffer made over a mapping), so
// the system copies the arrays' bytes into each new array's memory, made resident first.
JSCValue* read_answer(JSCContext* context, GVariant* params, GUnixFDList* fds, GPtrArray* out, std::string& error) {
  const gchar* text = nullptr;
  guint64 text_in_file = 0;
  GVariant* listed = nullptr;
  g_variant_get(params, "(&st@at)", &text, &text_in_file, &listed);
  std::vector<std::uint64_t> sizes(g_variant_n_children(listed));
  for (gsize i = 0; i < sizes.size(); ++i) g_variant_get_child(listed, i, "t", &sizes[i]);
  g_variant_unref(listed);
  if (text_in_file && *text) {
    error = "the answer's text is both in the message and in the file";
    return nullptr;
  }
  // The file's parts: the text first, when it is there.
  std::vector<std::uint64_t> parts;
  if (text_in_file) parts.push_back(text_in_file);
  parts.insert(parts.end(), sizes.begin(), sizes.end());
  const std::size_t descriptors = fds ? static_cast<std::size_t>(g_unix_fd_list_get_length(fds)) : 0;
  base::Result<std::size_t> total = channel::arrays_total(parts, descriptors, UINT64_MAX);
  if (!total) {
    error = total.error();
    return nullptr;
  }
  const int fd = parts.empty() ? -1 : g_unix_fd_list_peek_fds(fds, nullptr)[0];
  if (!parts.empty()) {
    if (base::Status checked = platform::check_sealed(fd, total.value()); !checked) {
      error = checked.error();
      return nullptr;
    }
  }
  platform::SealedView view;
  std::size_t text_size = 0;
  if (text_in_file) {
    base::Result<platform::SealedView> mapped = platform::map_sealed(fd, static_cast<std::size_t>(text_in_file));
    if (!mapped) {
      error = mapped.error();
      return nullptr;
    }
    view = std::move(mapped.value());
    text = reinterpret_cast<const gchar*>(view.data());
    text_size = view.size();
  } else {
    text_size = std::strlen(text);
  }
  std::size_t offset = static_cast<std::size_t>(text_in_file);
  for (std::uint64_t size : sizes) {
    JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
    g_ptr_array_add(out, array);
    if (size) {
      auto* data = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(array, nullptr));
      platform::make_resident(data, size);
      if (base::Status read = platform::read_sealed_at(fd, offset, size, data); !read) {
        error = read.error();
        return nullptr;
      }
    }
    offset += size;
  }
  // From bytes of a known length: several times quicker than from a C string for a long text.
  GBytes* bytes = g_bytes_new_static(text, text_size);
  JSCValue* string = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return string;
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    fail(*pending, error ? error->message : "no answer");
    if (error) g_error_free(error);
    delete pending;
    return;
  }
  GVariant* params = webkit_user_message_get_parameters(reply);
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  std::string problem;
  if (g_strcmp0(webkit_user_message_get_name(reply), channel::kAnswerMessage) != 0 || !params ||
      !g_variant_is_of_type(params, G_VARIANT_TYPE(channel::kAnswerFormat))) {
    problem = "the answer is not one of the byte channel";
  }
  GPtrArray* buffers = g_ptr_array_new_with_free_func(g_object_unref);
  JSCValue* answer = problem.empty() ? read_answer(pending->context, params, fds, buffers, problem) : nullptr;
  if (answer) {
    JSCValue* list = jsc_value_new_array_from_garray(pending->context, buffers);
    finish(*pending, answer, list);
    g_object_unref(list);
    g_object_unref(answer);
  } else {
    fail(*pending, problem);
  }
  g_ptr_array_unref(buffers);
  g_object_unref(reply);
  delete pending;
}

// A Uint8Array's bytes, held in `held` until they are in the file; false for any other value.
bool add_piece(JSCValue* value, GPtrArray* held, std::vector<std::span<const std::uint8_t>>& parts, std::uint64_t& size) {
  g_ptr_array_add(held, value);
  if (!jsc_value_is_typed_array(value) || jsc_value_typed_array_get_type(value) != JSC_TYPED_ARRAY_UINT8) return false;
  gsize n = 0;
  auto* bytes = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(value, &n));
  parts.emplace_back(bytes, n);
  size += n;
  return true;
}

gint32 length_of(JSCValue* array) {
  JSCValue* length_value = jsc_value_object_get_property(array, "length");
  const gint32 length = jsc_value_to_int32(length_value);
  g_object_unref(length_value);
  return length;
}

// The native function: call(text, [bytes...], done), each of the bytes a Uint8Array, or an array of
// Uint8Arrays that are one byte array's pieces in order (a file read piece by piece is not put
// together in the page first). The arrays go one after the other into one sealed memory file, their
// sizes beside it; arrays larger together than the host takes go without it, and the host answers the
// call as one it refused. done(answer text, [Uint8Array...]) or done(null, error text) is called once.
void on_call(JSCValue* text, JSCValue* arrays, JSCValue* done, gpointer data) {
  JSCContext* context = jsc_context_get_current();
  if (!context || !jsc_value_is_function(done)) return;
  auto* pending = new Pending{JSC_CONTEXT(g_object_ref(context)), JSC_VALUE(g_object_ref(done))};
  const guint64 page_id = *static_cast<guint64*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(setup->extension, page_id);
  // The page's top-level document, now: a page that has gone elsewhere since cannot call.
  const char* document = page ? webkit_web_page_get_uri(page) : nullptr;
  if (!own_page_url(document) || !jsc_value_is_string(text) || !jsc_value_is_array(arrays)) {
    fail(*pending, std::string(channel::kCallRefused));
    delete pending;
    return;
  }
  // The arrays stay held here until their bytes are in the file.
  GPtrArray* held = g_ptr_array_new_with_free_func(g_object_unref);
  std::vector<std::span<const std::uint8_t>> parts;
  std::vector<std::uint64_t> sizes;
  std::string problem;
  const gint32 length = length_of(arrays);
  for (gint32 i = 0; problem.empty() && i < length; ++i) {
    JSCValue* array = jsc_value_object_get_property_at_index(arrays, static_cast<guint>(i));
    std::uint64_t size = 0;
    bool read = true;
    if (jsc_value_is_array(array)) {
      g_ptr_array_add(held, array);
      const gint32 pieces = length_of(array);
      for (gint32 p = 0; read && p < pieces; ++p) {
        read = add_piece(jsc_value_object_get_property_at_index(array, static_cast<guint>(p)), held, parts, size);
      }
    } else {
      read = add_piece(array, held, parts, size);
    }
    if (read) {
      sizes.push_back(size);
    } else {
      problem = "a byte array is not a Uint8Array";
    }
  }
  GUnixFDList* fds = g_unix_fd_list_new();
  const bool within = problem.empty() && channel::arrays_total(sizes, sizes.empty() ? 0 : 1, setup->max_call_bytes);
  if (within && !parts.empty()) {
    auto fd = platform::seal_parts("tq-call", parts);
    GError* error = nullptr;
    if (!fd) {
      problem = fd.error();
    } else if (g_unix_fd_list_append(fds, fd->get(), &error) < 0) {
      problem = error->message;
      g_error_free(error);
    }
  }
  g_ptr_array_unref(held);
  if (!problem.empty()) {
    g_object_unref(fds);
    fail(*pending, problem);
    delete pending;
    return;
  }
  GVariantBuilder listed;
  g_variant_builder_init(&listed, G_VARIANT_TYPE("at"));
  for (std::uint64_t size : sizes) g_variant_builder_add(&listed, "t", static_cast<guint64>(size));
  char* call_text = jsc_value_to_string(text);
  GVariant* params = g_variant_new(channel::kCallFormat, setup->key.c_str(), page_id, document,
                                   call_text, &listed);
  g_free(call_text);
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(channel::kCallMessage, params, fds);
  g_object_unref(fds);
  webkit_web_page_send_message_to_view(page, message, nullptr, on_answer, pending);
}

// The page's script context while its top-level document is one of our pages, for the host's scripts.
constexpr const char* kDocumentContext = "tq-document-context";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  if (!own_page_url(webkit_frame_get_uri(frame))) {
    g_object_set_data(G_OBJECT(page), kDocumentContext, nullptr);
    return;
  }
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  g_object_set_data_full(G_OBJECT(page), kDocumentContext, g_object_ref(context), g_object_unref);
  auto* page_id = g_new(guint64, 1);
  *page_id = webkit_web_page_get_id(page);
  JSCValue* function = jsc_value_new_function(context, nullptr, G_CALLBACK(on_call), page_id, g_free, G_TYPE_NONE, 3,
                                              JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, setup->property.c_str(), JSC_VALUE_PROPERTY_CONFIGURABLE, function);
  g_object_unref(global);
  g_object_unref(function);
  g_object_unref(context);
}

// A script of the host for the page's document, run there when the document is one of our pages.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), channel::kScriptMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(channel::kScriptFormat)) ||
      !own_page_url(webkit_web_page_get_uri(page))) {
    return TRUE;
  }
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kDocumentContext));
  if (!context) return TRUE;
  const gchar* script = nullptr;
  g_variant_get(params, "(&s)", &script);
  JSCValue* result = jsc_context_evaluate(context, script, -1);
  if (result) g_object_unref(result);
  jsc_context_clear_exception(context);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                              const GVariant* data) {
  auto* given = const_cast<GVariant*>(data);
  if (setup || !given || !g_variant_is_of_type(given, G_VARIANT_TYPE(channel::kSetupFormat))) return;
  // The answers' texts and bytes pass through here too.
  platform::give_back_large_blocks();
  const gchar* key = nullptr;
  const gchar* origin = nullptr;
  const gchar* property = nullptr;
  guint64 max_call_bytes = 0;
  g_variant_get(given, "(&s&s&st)", &key, &origin, &property, &max_call_bytes);
  std::string o = origin;
  std::size_t sep = o.find("://");
  if (sep == std::string::npos || !*key || !*property) return;
  setup = new Setup{extension, key, {}, property, max_call_bytes};
  setup->names.scheme = o.substr(0, sep);
  setup->names.host = o.substr(sep + 3);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
