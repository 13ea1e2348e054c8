// The byte channel between our pages and the host, through the web process: the framework's web-process
// extension (web_process/) gives each of our own top-level documents a native function; a call with byte
// arrays goes through it as a user message to the page's web view, all of its arrays one after the other
// in one sealed memory file (platform/sealed_memory.hpp), their sizes beside it in the message, and the
// answer's byte arrays come back the same way. One descriptor a message, whatever the count of arrays:
// the system hands at most a few hundred descriptors over with one message. The host's scripts for our
// documents (its events) go to the extension as user messages too.
//
// What both halves agree on is here; the toolkit's parts are in gtk/ and web_process/.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "framework/ipc.hpp"
#include "framework/names.hpp"

namespace fw::byte_channel {

// The user message of a call: (extension key, page id, the document's address, the call text, the sizes
// of its byte arrays); the message's descriptor list holds the one file with the arrays, none when there
// are none. A call whose arrays are larger together than the host takes comes without the file.
inline constexpr const char* kCallMessage = "tq-byte-call";
inline constexpr const char* kCallFormat = "(stssat)";
// The reply: (the answer's envelope text, the length of the text when it is in the file instead, the
// sizes of its byte arrays), its file as in a call. A long text goes in the file, ahead of the arrays,
// and the message's text is empty: the message system would copy it several times on each side, the
// file is written once and read where it lies.
inline constexpr const char* kAnswerMessage = "tq-byte-answer";
inline constexpr const char* kAnswerFormat = "(stat)";
inline constexpr std::size_t kTextInFileBytes = 64 * 1024;
// The reply's parameters in the message system's own serialized form of kAnswerFormat, written once
// into memory made resident first, not copied into a value of the toolkit that is then serialized
// into a further copy. `text` holds no NUL byte and is valid UTF-8.
std::string serialized_answer(std::string_view text, std::uint64_t text_in_file,
                              std::span<const std::uint64_t> sizes);
// A script the host runs in one of our top-level documents, its result dropped: the script text. Run
// by the extension in the web process, so that the host process makes no script engine of its own
// to receive the result, as a script run through the web view's own call would.
inline constexpr const char* kScriptMessage = "tq-script";
inline constexpr const char* kScriptFormat = "(s)";
// What the host hands its extension when the web process starts: (extension key, pages' origin,
// the name of the window property that holds the native function, the most bytes of one call).
inline constexpr const char* kSetupFormat = "(ssst)";
// The window property of our top-level documents holding the native function until the page global
// takes it away: property(call text, [Uint8Array...], done(answer text | null, [Uint8Array...] | error)).
inline constexpr std::string_view kNativeProperty = "__tq_byte_channel";
// The folder beside the executable that holds the extension module and nothing else.
inline constexpr std::string_view kModuleFolder = "web-process";
// The refusal of a byte call that is not from our own page: its byte arrays are never read.
inline constexpr std::string_view kCallRefused = "Byte call not allowed by ACL";

// Whether a message's byte arrays of `sizes` may be read from its `descriptors`: one file when there are
// arrays, none when there are none, and the arrays at most `bound` bytes together. Gives their total,
// the size the file must have. Judged from the message alone, before any memory is taken for them.
base::Result<std::size_t> arrays_total(std::span<const std::uint64_t> sizes, std::size_t descriptors,
                                       std::uint64_t bound);

// The byte arrays of `sizes` in the call's one file `fd` (-1 when the message brought no descriptor),
// where they lie: the file mapped read-only, each array a span of the mapping, which they keep until the
// last of them is let go. Taken only when arrays_total takes them and the file is a sealed memory file
// of exactly their total size (platform::check_sealed); nothing of it is copied.
base::Result<std::vector<HeldBytes>> map_call_bytes(int fd, std::span<const std::uint64_t> sizes,
                                                    std::size_t descriptors, std::uint64_t bound);

// The refusal of a call to a built-in whose byte arrays are larger together than the app takes.
inline constexpr std::string_view kCallTooLarge = "the call's byte arrays are larger than the host takes";

// Who a call message says it is from.
struct CallHeader {
  std::string key;           // the extension key the message carries
  std::uint64_t page_id = 0; // the web page it says it comes from
  std::string document_url;  // that page's document, as the web process sees it
};

// Whether a call message may be read: it carries `extension_key` (only our extension has it), names
// the page of the web view it arrived at, and both the document it names and the view's own address are
// our pages'. Judged before anything of the message beyond its header is read.
base::Status judge_call(const CallHeader& header, std::string_view extension_key, std::uint64_t view_page_id,
                        std::string_view view_url, const AppNames& names);

}  // namespace fw::byte_channel
