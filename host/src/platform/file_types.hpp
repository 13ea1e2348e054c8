// What kind of file a name and its bytes make: the desktop hands a file it opens to the default
// application of the type it reads from the content, so only types whose applications show the file,
// and never run it, may go.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The media type of `content` as the desktop's content sniffing (libmagic) names it, such as
// "image/png" or "text/html"; nothing when the type database cannot be loaded.
std::optional<std::string> content_media_type(std::span<const std::uint8_t> content);

// Whether the file is a document or a medium that is safe to open with the desktop's default
// application: its extension (letter case, trailing dots and blanks ignored) names an image, audio,
// video, PDF, office document or plain text, AND its content's media type is one that extension
// stands for. Everything else (programs, scripts, web pages, packages, disk images, shortcuts, content
// of another type, and any type not known here) is not.
bool is_viewable_document(std::string_view file_name, std::span<const std::uint8_t> content);

}  // namespace platform
