// Whether a file is sound that the desktop's media framework plays: the web views play audio through
// the same framework, so a file it cannot decode would ring silently.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "platform/read_file.hpp"

namespace platform {

enum class AudioVerdict {
  plays,            // libmagic names an audio type of the formats, and its first sound decodes
  not_audio,        // libmagic names another type (text, an image, empty, ...)
  does_not_decode,  // an audio type by its first bytes, but no sound comes out of it
};

// Tests the regular file at `path` (a folder, pipe or device is refused at once; with Links::refuse
// so is a link) against the audio `formats`, extensions such as "mp3" (see is_audio_content). Only
// the file's first MiB is read for its type; the decoder reads as far as its first sound.
base::Result<AudioVerdict, ReadFailure> check_audio_file(const std::filesystem::path& path,
                                                         std::span<const std::string_view> formats,
                                                         Links links = Links::follow);

}  // namespace platform
