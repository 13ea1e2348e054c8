// The custom alert sound: one audio file the user chose, kept as custom.<ext> in the sounds folder of
// the data folder; the commands that choose, clear, describe and read it back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/task.hpp"

namespace tq {

// The largest file taken as a custom sound: 15 MiB.
inline constexpr std::uint64_t kMaxSoundBytes = 15728640;
inline constexpr const char* kSoundFilterName = "音频文件";
inline constexpr const char* kSoundFormatText = "不支持的格式，请选 mp3 / wav / ogg / m4a / aac / flac";
inline constexpr const char* kSoundNotAudioText = "这个文件不是音频，请选 mp3 / wav / ogg / m4a / aac / flac 音频文件";
inline constexpr const char* kSoundUndecodableText = "这个音频文件无法播放，请换一个文件";
inline constexpr const char* kNoSoundText = "还没有选择自定义提示音";
inline constexpr const char* kOutOfMemoryText = "out of memory";
// The extensions a custom sound may have, in the order the dialog's filter lists them.
inline constexpr std::string_view kSoundExtensions[] = {"mp3", "wav", "ogg", "m4a", "aac", "flac"};

// The data folder joined with "sounds"; nothing is created. Nothing when the data folder is unknown.
std::optional<std::filesystem::path> sounds_dir(const fw::AppInfo& info);

// Whether a folder entry of this name is the custom sound: the name, lower-cased, begins with "custom.".
bool is_custom_sound_entry(std::string_view file_name);

// The extension of a file name, lower-cased: the text after its last dot. Nothing for a name without
// a dot, one whose only dot comes first (".mp3"), "..", or an extension that is not UTF-8 text.
std::optional<std::string> file_extension(std::string_view file_name);

// The media type a custom sound of this file name is played as.
std::string sound_mime(std::string_view file_name);

// "文件太大（16.2MB），请选 15MB 以内的音频": the size in MiB to one decimal, a tie going to the even digit.
std::string sound_too_large_text(std::uint64_t size);

// The first custom-sound entry in the folder's listing order, or nothing (also for a folder that
// cannot be listed). Entries of any kind count.
std::optional<std::filesystem::path> find_custom_sound(const std::filesystem::path& dir);

// At start-up: removes what a custom-sound write cut off before its rename left in the sounds folder
// (".custom.<ext>.XXXXXX"), under the lock every such write holds. Failures are ignored.
void tidy_sounds_dir(const fw::App& app);

// Removes every custom-sound entry of the folder (files only) except one named `keep`, going on past
// failures; the first failure's system text when one could not be removed or the folder not listed.
// A missing folder or file is nothing to remove.
base::Status delete_custom_sounds(const std::filesystem::path& dir, std::string_view keep = {});

// pick_sound_file: the open-file dialog with one filter; a chosen file that passes the size and type
// tests, whose content libmagic names audio and which decodes, replaces the stored sound. The new
// file is copied under a temporary name first, so a refused or failed copy keeps the old sound, and
// choosing the stored file itself keeps it too.
base::Result<nlohmann::json> pick_sound_file(const fw::TaskContext& task);
// clear_sound_file: removes the stored sound; {ok: true}, or {ok: false, msg} with the system's text
// when an entry could not be removed.
base::Result<nlohmann::json> clear_sound_file(fw::App& app);
// read_sound_file: the stored sound as a data URL. Only a regular file of at most kMaxSoundBytes is read.
base::Result<nlohmann::json> read_sound_file(fw::App& app);
// sound_file_info: the stored sound's name and size, or {ok: false}.
base::Result<nlohmann::json> sound_file_info(fw::App& app);

}  // namespace tq
