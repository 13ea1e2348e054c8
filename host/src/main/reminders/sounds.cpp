#include "main/reminders/sounds.hpp"

#include <algorithm>
#include <cstdio>
#include <future>
#include <new>
#include <stdexcept>
#include <system_error>
#include <variant>
#include <vector>

#include "framework/base64.hpp"
#include "main/os/os_services.hpp"
#include "main/stores/stores.hpp"
#include "platform/audio_file.hpp"
#include "platform/charset.hpp"
#include "platform/dialogs.hpp"
#include "platform/file_lock.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"
#include "platform/replace_file.hpp"

namespace tq {
namespace {

using Json = nlohmann::json;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Names are bytes on Linux; they reach the page as text with malformed sequences replaced.
std::string name_text(const std::filesystem::path& p) { return platform::valid_utf8(p.filename().native()); }

bool is_utf8(std::string_view s) { return platform::valid_utf8(s) == s; }

Json failure(std::string msg) { return Json{{"ok", false}, {"msg", std::move(msg)}}; }

// The whole stored sound at `path`, or the answer that says why not.
std::variant<fw::Bytes, Json> read_sound_bytes(const std::filesystem::path& path) {
  // Never through a link: a link planted in the data folder would hand the page any file this user reads.
  auto read = platform::read_regular_file(path, kMaxSoundBytes, platform::Links::refuse);
  if (read) return std::move(read.value());
  const platform::ReadFailure& why = read.failure();
  switch (why.kind) {
    case platform::ReadFailure::Kind::too_large:
      return failure(sound_too_large_text(why.size));
    case platform::ReadFailure::Kind::out_of_memory:
      return failure(kOutOfMemoryText);
    case platform::ReadFailure::Kind::system:
      break;
  }
  return failure(why.text);
}

}  // namespace

std::optional<std::filesystem::path> sounds_dir(const fw::AppInfo& info) {
  auto dir = app_data_dir(info);
  if (!dir) return std::nullopt;
  return *dir / "sounds";
}

namespace {

// Held while a custom sound is written, and by the tidy that removes what such a write left: a
// running copy's write in progress is never taken for a leftover. The lock file lives beside the
// sounds folder, which holds only the sound. Without a lock the work goes ahead.
std::optional<platform::FileLock> lock_custom_sound(const std::filesystem::path& dir) {
  base::Result<platform::FileLock> taken = platform::FileLock::take(dir);
  if (!taken) return std::nullopt;
  return std::move(taken.value());
}

}  // namespace

void tidy_sounds_dir(const fw::App& app) {
  auto dir = sounds_dir(app.info());
  std::error_code ec;
  if (!dir || !std::filesystem::is_directory(*dir, ec)) return;
  std::optional<platform::FileLock> lock = lock_custom_sound(*dir);
  for (std::string_view ext : kSoundExtensions) {
    platform::remove_stale_temporaries(*dir / ("custom." + std::string(ext)));
  }
}

bool is_custom_sound_entry(std::string_view file_name) {
  // Lower-casing the whole name with Unicode rules gives "custom." at its start exactly when the
  // first seven bytes are these letters in some ASCII case: no other character lower-cases to them.
  constexpr std::string_view prefix = "custom.";
  if (file_name.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(file_name[i]) != prefix[i]) return false;
  }
  return true;
}

std::optional<std::string> file_extension(std::string_view file_name) {
  if (file_name == "..") return std::nullopt;
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = file_name.substr(dot + 1);
  if (!is_utf8(ext)) return std::nullopt;
  // ASCII lower-casing is enough: only ASCII letters lower-case into the extensions we recognise.
  std::string out(ext);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

std::string sound_mime(std::string_view file_name) {
  std::string ext = file_extension(file_name).value_or("");
  if (ext == "flac") return "audio/flac";
  if (ext == "wav") return "audio/wav";
  if (ext == "ogg") return "audio/ogg";
  if (ext == "m4a" || ext == "mp4") return "audio/mp4";
  if (ext == "aac") return "audio/aac";
  return "audio/mpeg";
}

std::string sound_too_large_text(std::uint64_t size) {
  char figure[64];
  // glibc prints the exact binary value rounded half to even.
  std::snprintf(figure, sizeof figure, "%.1f", static_cast<double>(size) / 1048576.0);
  return std::string("文件太大（") + figure + "MB），请选 15MB 以内的音频";
}

std::optional<std::filesystem::path> find_custom_sound(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& p = it->path();
    if (is_custom_sound_entry(p.filename().native())) return p;
  }
  return std::nullopt;
}

base::Status delete_custom_sounds(const std::filesystem::path& dir, std::string_view keep) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  std::vector<std::filesystem::path> doomed;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (is_custom_sound_entry(name) && name != keep) doomed.push_back(it->path());
  }
  base::Status done;
  // No folder is no sound to remove.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    done = platform::os_error(ec.value());
  }
  // As files only: a folder of that name stays. The walk goes on past a failure; the first one counts.
  for (const auto& p : doomed) {
    base::Status removed = platform::remove_file(p);
    if (!removed && done) done = removed;
  }
  return done;
}

base::Result<Json> pick_sound_file(const fw::TaskContext& task) {
  const Json canceled = {{"ok", false}, {"canceled", true}};
  std::shared_ptr<platform::FileDialogs> dialogs = services(task).dialogs;
  if (!dialogs) return canceled;
  platform::FileDialogOptions options;
  options.filters.push_back({kSoundFilterName, {std::begin(kSoundExtensions), std::end(kSoundExtensions)}});
  std::future<platform::DialogAnswer> answer = dialogs->open_file(options);
  platform::DialogAnswer chosen = platform::wait_for_answer(answer);
  if (!chosen) return canceled;

  std::error_code ec;
  std::uintmax_t got = std::filesystem::file_size(*chosen, ec);
  std::uint64_t size = ec ? 0 : got;
  if (size > kMaxSoundBytes) return failure(sound_too_large_text(size));
  std::string ext = file_extension(chosen->filename().native()).value_or("mp3");
  if (std::find(std::begin(kSoundExtensions), std::end(kSoundExtensions), ext) == std::end(kSoundExtensions)) {
    return failure(kSoundFormatText);
  }

  auto dir = sounds_dir(task.info());
  if (!dir) return base::Error{kNoDataDirText};
  // A file chosen from the sounds folder itself is read as read_sound_file reads it, not through a link.
  const platform::Links links =
      std::filesystem::equivalent(chosen->parent_path(), *dir, ec) ? platform::Links::refuse : platform::Links::follow;

  // Only a sound that plays replaces the stored one: a file that does not would silence every reminder.
  auto verdict = platform::check_audio_file(*chosen, kSoundExtensions, links);
  if (!verdict) return failure(verdict.failure().text);
  if (verdict.value() == platform::AudioVerdict::not_audio) return failure(kSoundNotAudioText);
  if (verdict.value() == platform::AudioVerdict::does_not_decode) return failure(kSoundUndecodableText);

  std::filesystem::create_directories(*dir, ec);  // a failure shows in the copy

  // The new file first goes to a name that is not a custom-sound entry; only once it is complete does
  // it take the stored name, and only then do the other entries go. A failed copy changes nothing,
  // and choosing the stored file itself copies it before anything is removed.
  std::string stored = "custom." + ext;
  std::optional<platform::FileLock> lock = lock_custom_sound(*dir);
  if (base::Status copied = platform::copy_replacing(*chosen, *dir / stored, links); !copied) {
    return failure(copied.error());
  }
  (void)delete_custom_sounds(*dir, stored);  // the new sound is in place: an old entry left is no failure of it
  return Json{{"ok", true}, {"name", name_text(*chosen)}, {"size", size}, {"ext", ext}};
}

base::Result<Json> clear_sound_file(fw::App& app) {
  auto dir = sounds_dir(app.info());
  if (!dir) return base::Error{kNoDataDirText};
  if (base::Status removed = delete_custom_sounds(*dir); !removed) return failure(removed.error());
  return Json{{"ok", true}};
}

base::Result<Json> read_sound_file(fw::App& app) {
  auto dir = sounds_dir(app.info());
  if (!dir) return base::Error{kNoDataDirText};
  std::optional<std::filesystem::path> path = find_custom_sound(*dir);
  if (!path) return failure(kNoSoundText);
  std::variant<fw::Bytes, Json> read = read_sound_bytes(*path);
  if (auto* answer = std::get_if<Json>(&read)) return std::move(*answer);
  const std::string mime = sound_mime(path->filename().native());
  try {
    std::string url = "data:" + mime + ";base64," + fw::base64_encode(std::get<fw::Bytes>(read));
    return Json{{"ok", true}, {"name", name_text(*path)}, {"mime", mime}, {"dataUrl", std::move(url)}};
  } catch (const std::bad_alloc&) {
    return failure(kOutOfMemoryText);
  }
}

base::Result<Json> sound_file_info(fw::App& app) {
  auto dir = sounds_dir(app.info());
  if (!dir) return base::Error{kNoDataDirText};
  std::optional<std::filesystem::path> path = find_custom_sound(*dir);
  if (!path) return Json{{"ok", false}};
  std::error_code ec;
  std::uintmax_t got = std::filesystem::file_size(*path, ec);
  std::uint64_t size = ec ? 0 : got;
  return Json{{"ok", true}, {"name", name_text(*path)}, {"size", size}};
}

}  // namespace tq
