// The byte channel's half in the web process (see framework/byte_channel.hpp): a module the host has
// the web process load. Each top-level document of our pages' origin gets the native function as a
// window property before its first script runs; no frame and no document of another origin does. A call
// sends its byte arrays to the host in one sealed memory file, and the answer's arrays come back the
// same way, each copied once from the host's sealed file into a Uint8Array of the page; a long answer
// text comes in that file too and is read where it lies. The host's scripts for our documents come as
// user messages and run here.
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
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

// The page of `page_id` when its top-level document is one of our pages now, with that document's
// address in `document`; else null. A page that has gone elsewhere since cannot call.
WebKitWebPage* calling_page(guint64 page_id, const char*& document) {
  WebKitWebPage* page = webkit_web_extension_get_page(setup->extension, page_id);
  document = page ? webkit_web_page_get_uri(page) : nullptr;
  return own_page_url(document) ? page : nullptr;
}

// Sends the call to the host with its byte arrays' sizes and the file that holds them (none when the
// call has no bytes apart, or more than the host takes); the answer goes to `pending`, or, when the
// call cannot go, the reason.
void send_call(Pending* pending, WebKitWebPage* page, guint64 page_id, const char* document, JSCValue* text,
               const std::vector<std::uint64_t>& sizes, platform::UniqueFd fd) {
  GUnixFDList* fds = g_unix_fd_list_new();
  GError* error = nullptr;
  if (fd.get() >= 0 && g_unix_fd_list_append(fds, fd.get(), &error) < 0) {
    const std::string problem = error->message;
    g_error_free(error);
    g_object_unref(fds);
    fail(*pending, problem);
    delete pending;
    return;
  }
  fd.reset();  // the list holds its own descriptor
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
  const char* document = nullptr;
  WebKitWebPage* page = calling_page(page_id, document);
  if (!page || !jsc_value_is_string(text) || !jsc_value_is_array(arrays)) {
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
  platform::UniqueFd fd;
  const bool within = problem.empty() && channel::arrays_total(sizes, sizes.empty() ? 0 : 1, setup->max_call_bytes);
  if (within && !parts.empty()) {
    auto sealed = platform::seal_parts("tq-call", parts);
    if (sealed) {
      fd = std::move(sealed.value());
    } else {
      problem = sealed.error();
    }
  }
  g_ptr_array_unref(held);
  if (!problem.empty()) {
    fail(*pending, problem);
    delete pending;
    return;
  }
  send_call(pending, page, page_id, document, text, sizes, std::move(fd));
}

// A call's one file while the page writes its byte arrays into it: file(sizes) on the native function
// makes it for arrays of those sizes, one after the other, and gives the page an object with
// give(offset, bytes), which hands a Uint8Array that the page will not touch again (a Blob's piece
// just read) to be written at that offset on a thread of the file's own, while the page reads the next
// pieces; write(offset, bytes), which writes the page's own bytes at once; send(text, done), the call
// as the native function makes it, with the file sealed once every byte of it is written; and drop(),
// which frees the file of a call that will not go. give and write answer "" or why they could not. A
// file the page lets go unsent is freed with the last of those functions.
struct CallFile {
  struct Piece {
    std::size_t offset;
    std::span<const std::uint8_t> bytes;
  };
  guint64 page_id;
  std::vector<std::uint64_t> sizes;
  std::optional<platform::FileInWriting> file;  // empty once sent or dropped; the writer's while it runs
  // The pieces given, held here (main thread only) until they are written.
  std::vector<JSCValue*> held;
  std::thread writer;
  std::mutex lock;
  std::condition_variable woken;
  std::deque<Piece> queue;  // under `lock`, as are the two below
  bool closing = false;
  std::string problem;  // the first write that failed

  CallFile(guint64 page, std::vector<std::uint64_t> listed, platform::FileInWriting made)
      : page_id(page), sizes(std::move(listed)), file(std::move(made)) {}
  CallFile(const CallFile&) = delete;
  CallFile& operator=(const CallFile&) = delete;
  ~CallFile() { settle(); }

  void give(std::size_t offset, JSCValue* value, std::span<const std::uint8_t> bytes) {
    if (!writer.joinable()) {
      try {
        writer = std::thread([this] { write_given(); });
      } catch (const std::system_error&) {
        // No thread to be had: written here and now.
        if (base::Status wrote = file->write_at(offset, bytes); !wrote && problem.empty()) problem = wrote.error();
        return;
      }
    }
    held.push_back(JSC_VALUE(g_object_ref(value)));
    {
      std::lock_guard<std::mutex> guard(lock);
      queue.push_back({offset, bytes});
    }
    woken.notify_one();
  }

  // Waits until every piece given is written and lets them go; the first failure among them.
  std::string settle() {
    if (writer.joinable()) {
      {
        std::lock_guard<std::mutex> guard(lock);
        closing = true;
      }
      woken.notify_one();
      writer.join();
      closing = false;
    }
    for (JSCValue* value : held) g_object_unref(value);
    held.clear();
    return std::exchange(problem, std::string());
  }

 private:
  void write_given() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      woken.wait(guard, [this] { return closing || !queue.empty(); });
      if (queue.empty()) return;
      const Piece piece = queue.front();
      queue.pop_front();
      guard.unlock();
      base::Status wrote = file->write_at(piece.offset, piece.bytes);
      guard.lock();
      if (!wrote && problem.empty()) problem = wrote.error();
    }
  }
};
using SharedCallFile = std::shared_ptr<CallFile>;

// A whole number of bytes, as a page's number; false for anything else.
bool byte_count(JSCValue* value, std::uint64_t& out) {
  if (!jsc_value_is_number(value)) return false;
  const double d = jsc_value_to_double(value);
  if (!(d >= 0 && d <= 9007199254740992.0) || d != static_cast<double>(static_cast<std::uint64_t>(d))) return false;
  out = static_cast<std::uint64_t>(d);
  return true;
}

// A function of two arguments on the call file's object: `callback` gets the file's SharedCallFile as
// its data.
void add_file_function(JSCContext* context, JSCValue* object, const char* name, const SharedCallFile& call,
                       GCallback callback, GType returns) {
  JSCValue* function = jsc_value_new_function(context, name, callback, new SharedCallFile(call),
                                              [](gpointer p) { delete static_cast<SharedCallFile*>(p); }, returns, 2,
                                              JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  jsc_value_object_set_property(object, name, function);
  g_object_unref(function);
}

// The bytes of a Uint8Array at a byte offset for the call file's give and write, or why not.
std::string piece_of(const CallFile& call, JSCValue* offset, JSCValue* bytes, std::uint64_t& at,
                     std::span<const std::uint8_t>& out) {
  if (!call.file) return "the call's file is sent or dropped already";
  if (!byte_count(offset, at) || !jsc_value_is_typed_array(bytes) ||
      jsc_value_typed_array_get_type(bytes) != JSC_TYPED_ARRAY_UINT8) {
    return "a byte array is not a Uint8Array at a byte offset";
  }
  gsize n = 0;
  out = {static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(bytes, &n)), n};
  return {};
}

JSCValue* on_file_give(JSCValue* offset, JSCValue* bytes, gpointer data) {
  CallFile& call = **static_cast<SharedCallFile*>(data);
  std::uint64_t at = 0;
  std::span<const std::uint8_t> piece;
  const std::string problem = piece_of(call, offset, bytes, at, piece);
  if (problem.empty()) call.give(static_cast<std::size_t>(at), bytes, piece);
  return jsc_value_new_string(jsc_context_get_current(), problem.c_str());
}

JSCValue* on_file_write(JSCValue* offset, JSCValue* bytes, gpointer data) {
  CallFile& call = **static_cast<SharedCallFile*>(data);
  std::uint64_t at = 0;
  std::span<const std::uint8_t> piece;
  std::string problem = piece_of(call, offset, bytes, at, piece);
  if (problem.empty()) problem = call.settle();
  if (problem.empty()) {
    if (base::Status wrote = call.file->write_at(static_cast<std::size_t>(at), piece); !wrote) problem = wrote.error();
  }
  return jsc_value_new_string(jsc_context_get_current(), problem.c_str());
}

void on_file_send(JSCValue* text, JSCValue* done, gpointer data) {
  CallFile& call = **static_cast<SharedCallFile*>(data);
  JSCContext* context = jsc_context_get_current();
  if (!context || !jsc_value_is_function(done)) return;
  auto* pending = new Pending{JSC_CONTEXT(g_object_ref(context)), JSC_VALUE(g_object_ref(done))};
  const std::string failed = call.settle();
  std::optional<platform::FileInWriting> file = std::exchange(call.file, std::nullopt);
  const char* document = nullptr;
  WebKitWebPage* page = calling_page(call.page_id, document);
  if (!page || !jsc_value_is_string(text)) {
    fail(*pending, std::string(channel::kCallRefused));
    delete pending;
    return;
  }
  base::Result<platform::UniqueFd> fd = base::Error{"the call's file is sent or dropped already"};
  if (!failed.empty()) {
    fd = base::Error{failed};
  } else if (file) {
    fd = file->seal();
  }
  if (!fd) {
    fail(*pending, fd.error());
    delete pending;
    return;
  }
  send_call(pending, page, call.page_id, document, text, call.sizes, std::move(fd.value()));
}

void on_file_drop(JSCValue*, JSCValue*, gpointer data) {
  CallFile& call = **static_cast<SharedCallFile*>(data);
  call.settle();
  call.file.reset();
}

// file(sizes): the object of a new call file, or null where the sizes are not byte counts, are more
// together than the host takes, or no file can be made (the page then sends its arrays as they are).
JSCValue* on_file(JSCValue* listed, gpointer data) {
  JSCContext* context = jsc_context_get_current();
  if (!context) return nullptr;
  std::vector<std::uint64_t> sizes;
  bool counts = jsc_value_is_array(listed);
  const gint32 length = counts ? length_of(listed) : 0;
  for (gint32 i = 0; counts && i < length; ++i) {
    JSCValue* size = jsc_value_object_get_property_at_index(listed, static_cast<guint>(i));
    counts = byte_count(size, sizes.emplace_back());
    g_object_unref(size);
  }
  if (!counts || sizes.empty()) return jsc_value_new_null(context);
  base::Result<std::size_t> total = channel::arrays_total(sizes, 1, setup->max_call_bytes);
  if (!total) return jsc_value_new_null(context);
  base::Result<platform::FileInWriting> file = platform::FileInWriting::create("tq-call", total.value());
  if (!file) return jsc_value_new_null(context);
  auto call = std::make_shared<CallFile>(*static_cast<guint64*>(data), std::move(sizes), std::move(file.value()));
  JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
  add_file_function(context, object, "give", call, G_CALLBACK(on_file_give), JSC_TYPE_VALUE);
  add_file_function(context, object, "write", call, G_CALLBACK(on_file_write), JSC_TYPE_VALUE);
  add_file_function(context, object, "send", call, G_CALLBACK(on_file_send), G_TYPE_NONE);
  add_file_function(context, object, "drop", call, G_CALLBACK(on_file_drop), G_TYPE_NONE);
  return object;
}

// Puts file(sizes) on the native function of the page `page_id`.
void add_call_file(JSCContext* context, JSCValue* function, guint64 page_id) {
  auto* id = g_new(guint64, 1);
  *id = page_id;
  JSCValue* file = jsc_value_new_function(context, nullptr, G_CALLBACK(on_file), id, g_free, JSC_TYPE_VALUE, 1,
                                          JSC_TYPE_VALUE);
  jsc_value_object_set_property(function, "file", file);
  g_object_unref(file);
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
  add_call_file(context, function, *page_id);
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
