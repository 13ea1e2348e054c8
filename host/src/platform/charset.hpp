// Text decoding of HTTP bodies: the charset of a Content-Type, byte-order marks, and the
// conversion of a known encoding to UTF-8 with malformed sequences replaced by U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The charset parameter of a Content-Type value, when the value holds only printable ASCII and
// tabs and parses as a media type (type/subtype, then name=value parameters, values plain or quoted).
std::optional<std::string> content_type_charset(std::string_view content_type);

// The canonical name of the encoding a label names (labels compared without case and surrounding
// blanks), or nothing for a label no known encoding has. Known: UTF-8, UTF-16LE/BE, GBK and GB18030,
// Big5, Shift_JIS, EUC-JP, ISO-2022-JP, EUC-KR, windows-1250/1251/1252, ISO-8859-2, KOI8-R.
std::optional<std::string> encoding_for_label(std::string_view label);

// The bytes as UTF-8: a byte-order mark (UTF-8, UTF-16LE, UTF-16BE) overrides `encoding` and is
// dropped; an encoding that is not known reads as UTF-8; malformed sequences become U+FFFD.
std::string decode_to_utf8(std::string_view bytes, std::string_view encoding);

// The bytes as UTF-8 text, each maximal ill-formed subpart replaced by one U+FFFD and nothing else
// changed (a leading byte-order mark stays): for texts from outside (addresses, headers, the
// library's and the system's messages, file names) before they are written into an answer.
std::string valid_utf8(std::string_view bytes);

// An HTTP body as text, by its Content-Type's charset (UTF-8 when none is usable).
std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type);
// Whether decode_body_text reads a body of that type as UTF-8 (unless a byte-order mark says otherwise),
// so that a body already valid UTF-8 without a mark is its own text.
bool body_reads_as_utf8(std::optional<std::string_view> content_type);

}  // namespace platform
