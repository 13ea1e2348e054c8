#include "platform/audio_file.hpp"

#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_types.hpp"
#include "platform/os_error.hpp"

namespace platform {
namespace {

// Enough for libmagic to name any of the audio formats: their marks stand at the start.
constexpr std::size_t kTypeHeadBytes = 1 << 20;
// Decoding the first sound takes milliseconds; the bound only keeps a wedged decoder from holding
// the caller.
constexpr GstClockTime kDecodeLimit = 20 * GST_SECOND;

template <class T>
struct GstUnref {
  void operator()(T* p) const { gst_object_unref(p); }
};
template <class T>
using GstPtr = std::unique_ptr<T, GstUnref<T>>;

// Whether the framework's decoders make sound out of the file open at `fd`: the file is decoded up to
// its first audio, which has to reach the end of the pipeline. Only audio counts; a stream of video
// alone, or a file no decoder takes, does not decode.
bool decodes_audio(int fd) {
  static const bool ready = gst_init_check(nullptr, nullptr, nullptr);
  if (!ready) return false;
  const std::string description =
      "fdsrc fd=" + std::to_string(fd) + " ! decodebin ! audioconvert ! fakesink name=out sync=false";
  GstElement* made = gst_parse_launch(description.c_str(), nullptr);
  if (!made) return false;
  GstPtr<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(made)));
  GstPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
  bool decoded = false;
  if (gst_element_set_state(pipeline.get(), GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE) {
    // Paused, the sink holds the first buffer that reached it; an end of stream before any buffer
    // completes the pause too, with nothing held.
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus.get(), kDecodeLimit, static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
    if (msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ASYNC_DONE) {
      GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
      GstSample* first = nullptr;
      if (sink) g_object_get(sink.get(), "last-sample", &first, nullptr);
      if (first) {
        GstBuffer* buffer = gst_sample_get_buffer(first);
        decoded = buffer && gst_buffer_get_size(buffer) > 0;
        gst_sample_unref(first);
      }
    }
    if (msg) gst_message_unref(msg);
  }
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  return decoded;
}

}  // namespace

base::Result<AudioVerdict, ReadFailure> check_audio_file(const std::filesystem::path& path,
                                                         std::span<const std::string_view> formats, Links links) {
  auto opened = open_regular_file(path, links);
  if (!opened) return opened.failure();
  const int fd = opened.value().fd.get();
  std::vector<std::uint8_t> head(std::min<std::uint64_t>(opened.value().size, kTypeHeadBytes));
  std::size_t got = 0;
  while (got < head.size()) {
    ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadFailure{ReadFailure::Kind::system, os_error_text(errno), 0};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  if (!is_audio_content(head, formats)) return AudioVerdict::not_audio;
  return decodes_audio(fd) ? AudioVerdict::plays : AudioVerdict::does_not_decode;
}

}  // namespace platform
