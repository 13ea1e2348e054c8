// What kind of file a name and its bytes make: the desktop hands a file it opens to the default
// application of the type it reads from the content, so only types whose applications show the file,
// and never run it, may go.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

// Whether the file is a document, an archive or a medium that is safe to open with the desktop's
// default application: its extension (letter case, trailing dots and blanks ignored) names an image,
// audio, video, PDF, office document (the WPS formats too), archive or text (JSON, XML, CSV, Markdown
// as well), AND its content's media type, as the desktop's content typing (libmagic) names it, is one
// that extension stands for, or the file is empty. Everything else (programs, scripts, web pages,
// SVG, packages and installers, disk images, shortcuts and desktop entries, content of another type,
// and any type not known here) is not.
bool is_viewable_document(std::string_view file_name, std::span<const std::uint8_t> content);

// Whether libmagic names the content's media type as one that one of the audio `formats` (extensions
// such as "mp3") stands for, whichever of them the file's own name has. Empty content, text and
// every other type are not audio.
bool is_audio_content(std::span<const std::uint8_t> content, std::span<const std::string_view> formats);

}  // namespace platform
