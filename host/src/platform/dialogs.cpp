#include "platform/dialogs.hpp"

#include <gtk/gtk.h>

#include <cctype>

#include "platform/folders.hpp"

namespace platform {
namespace {

using Channel = std::shared_ptr<std::promise<DialogAnswer>>;

// One open dialog: its chooser and the channel its answer goes to. Freed by the response.
struct Pending {
  GtkWidget* chooser;
  Channel channel;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  DialogAnswer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (file) answer = std::filesystem::path(file);
    g_free(file);
  }
  pending->channel->set_value(std::move(answer));
  g_signal_handlers_disconnect_by_data(dialog, pending);
  gtk_widget_destroy(pending->chooser);
  delete pending;
}

// Main thread only.
void start_dialog(bool save, const FileDialogOptions& options, const Channel& channel) {
  // Without a title of its own the window manager would show the program's name.
  std::string title = !options.title.empty() ? options.title : save ? "保存文件" : "打开文件";
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      title.c_str(), nullptr,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "取消", GTK_RESPONSE_CANCEL,
      save ? "保存" : "打开", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  for (const FileFilter& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
  }
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    // Not the program's working folder: where the user keeps documents, or home without one.
    std::optional<std::filesystem::path> folder =
        !options.folder.empty() ? std::optional(options.folder) : user_documents_dir();
    if (folder) gtk_file_chooser_set_current_folder(fc, folder->c_str());
    if (!options.default_name.empty()) gtk_file_chooser_set_current_name(fc, options.default_name.c_str());
  }
  // The dialog has no owner window, and an always-on-top window of the app must not hide it.
  gtk_window_set_keep_above(GTK_WINDOW(chooser), TRUE);
  auto* pending = new Pending{chooser, channel};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_window_present(GTK_WINDOW(chooser));
}

class GtkFileDialogs final : public FileDialogs {
 public:
  explicit GtkFileDialogs(MainThreadPoster post) : post_(std::move(post)) {}
  std::future<DialogAnswer> open_file(const FileDialogOptions& options) override { return ask(false, options); }
  std::future<DialogAnswer> save_file(const FileDialogOptions& options) override { return ask(true, options); }

 private:
  std::future<DialogAnswer> ask(bool save, const FileDialogOptions& options) {
    auto channel = std::make_shared<std::promise<DialogAnswer>>();
    std::future<DialogAnswer> answer = channel->get_future();
    // A job that never runs drops the last reference to the channel, which closes it unanswered.
    post_([save, options, channel] { start_dialog(save, options, channel); });
    return answer;
  }
  MainThreadPoster post_;
};

}  // namespace

DialogAnswer wait_for_answer(std::future<DialogAnswer>& answer) {
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // broken promise: nobody will answer
  }
}

std::string any_case_pattern(const std::string& extension) {
  std::string out = "*.";
  for (char c : extension) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

std::shared_ptr<FileDialogs> gtk_file_dialogs(MainThreadPoster post) {
  return std::make_shared<GtkFileDialogs>(std::move(post));
}

void ScriptedFileDialogs::push(DialogAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.emplace_back(std::move(answer));
}

void ScriptedFileDialogs::push_closed() {
  std::lock_guard lock(mutex_);
  answers_.emplace_back(std::nullopt);
}

std::vector<ScriptedFileDialogs::Asked> ScriptedFileDialogs::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

std::future<DialogAnswer> ScriptedFileDialogs::open_file(const FileDialogOptions& options) { return next(false, options); }
std::future<DialogAnswer> ScriptedFileDialogs::save_file(const FileDialogOptions& options) { return next(true, options); }

std::future<DialogAnswer> ScriptedFileDialogs::next(bool save, const FileDialogOptions& options) {
  std::promise<DialogAnswer> channel;
  std::future<DialogAnswer> answer = channel.get_future();
  std::lock_guard lock(mutex_);
  asked_.push_back({save, options});
  if (answers_.empty()) {
    channel.set_value(std::nullopt);
  } else {
    std::optional<DialogAnswer> a = std::move(answers_.front());
    answers_.pop_front();
    if (a) channel.set_value(std::move(*a));
    // else: the promise goes out of scope unanswered
  }
  return answer;
}

}  // namespace platform
