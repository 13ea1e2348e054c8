// File dialogs: an open-file and a save-file dialog started on the main thread, whose answer reaches
// the waiting task over a one-shot channel.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A named filter: files whose extension is one of `extensions` (without the dot), in any letter case.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogOptions {
  std::string title;         // empty: "保存文件" or "打开文件"
  std::string default_name;  // save dialog only: the proposed file name
  std::filesystem::path folder;  // save dialog only: where it opens; empty: the user's documents folder
  std::vector<FileFilter> filters;
};

// The chosen path, or nothing when the dialog was dismissed.
using DialogAnswer = std::optional<std::filesystem::path>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Both may be called from any thread and return at once; the dialog has no owner window.
  virtual std::future<DialogAnswer> open_file(const FileDialogOptions& options) = 0;
  virtual std::future<DialogAnswer> save_file(const FileDialogOptions& options) = 0;
};

// Waits for the answer. A channel closed without a value (the dialog never ran) counts as dismissed.
DialogAnswer wait_for_answer(std::future<DialogAnswer>& answer);

// A glob pattern matching "*.ext" in any letter case: "mp3" gives "*.[mM][pP]3".
std::string any_case_pattern(const std::string& extension);

// Runs a job on the main thread.
using MainThreadPoster = std::function<void(std::function<void()>)>;

// The GTK file chooser. Every dialog is started by a job given to `post`, which must run it on the
// thread of the GTK main loop.
std::shared_ptr<FileDialogs> gtk_file_dialogs(MainThreadPoster post);

// Answers from a script, for tests: each dialog takes the next queued answer (dismissed when none
// is left) and records the options it was opened with.
class ScriptedFileDialogs final : public FileDialogs {
 public:
  struct Asked {
    bool save = false;
    FileDialogOptions options;
  };
  void push(DialogAnswer answer);
  // The next dialog's channel closes without an answer.
  void push_closed();
  std::vector<Asked> asked() const;

  std::future<DialogAnswer> open_file(const FileDialogOptions& options) override;
  std::future<DialogAnswer> save_file(const FileDialogOptions& options) override;

 private:
  std::future<DialogAnswer> next(bool save, const FileDialogOptions& options);
  mutable std::mutex mutex_;
  std::deque<std::optional<DialogAnswer>> answers_;  // nothing: the channel closes unanswered
  std::vector<Asked> asked_;
};

}  // namespace platform
