// Benchmark: a 15 MiB byte buffer sent as the `buf` of a command argument. The host's path, from what
// the page sends to the record it hands a command body (the channel's message decoding, then the
// record reader), against parsing the JSON text of the same call with the JSON library alone. The
// page sends such a buffer apart from the text, through the byte channel in a sealed memory file (timed
// from sealing the bytes into it to the record); the host's path for the call as a text message with
// the buffer in base64 (where there is no byte channel) and as JSON text (how shorter arrays come) are
// timed too. Prints the medians of several alternating
// rounds and their ratios; asserts nothing.
//
//   build/bench/buffer_decode [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "framework/base64.hpp"
#include "framework/ipc.hpp"
#include "main/records/records.hpp"
#include "platform/resident_memory.hpp"
#include "platform/sealed_memory.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr std::size_t kBytes = 15 * 1024 * 1024;

// What the page bridge's upload member posts: {"cmd":"upload","args":{"req":{...,"buf":[...],...}}}.
fw::Bytes random_bytes() {
  std::mt19937 rng(12345);
  fw::Bytes bytes(kBytes);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() & 0xFF);
  return bytes;
}

std::string message_text(const fw::Bytes& bytes) {
  std::string text = R"({"cmd":"upload","args":{"req":{"id":"42","buf":[)";
  text.reserve(bytes.size() * 4 + 200);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(bytes[i]);
  }
  text += R"(],"filename":"recording.wav","type":"voice","token":"t"}}})";
  return text;
}

// The same call's text as the page global sends it with the buffer apart.
std::string apart_text() {
  return R"({"cmd":"upload","args":{"req":{"id":"42","buf":)" + fw::bytes_placeholder(0) +
         R"(,"filename":"recording.wav","type":"voice","token":"t"}}})";
}

std::size_t read_upload(const std::string& cmd, const Json& args) {
  if (cmd != "upload") std::abort();
  auto req = args.find("req");
  if (req == args.end()) std::abort();
  base::Result<tq::UploadReq> upload = tq::parse_upload_req(*req);
  if (!upload) std::abort();
  return upload.value().buf.size();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double time_ms(F&& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const fw::Bytes bytes = random_bytes();
  const std::string text = message_text(bytes);
  const std::string apart = apart_text();
  const std::string with_base64 = nlohmann::json::array({apart, fw::base64_encode(bytes)}).dump();
  std::printf("message: %.1f MiB of JSON text (in base64: %.1f MiB) for a %zu-byte buffer\n", text.size() / 1048576.0,
              with_base64.size() / 1048576.0, kBytes);

  std::vector<double> library, sealed, base64, host;
  std::size_t sink = 0;
  for (int r = 0; r < rounds + 1; ++r) {
    double lib_ms = time_ms([&] {
      Json value = Json::parse(text);
      sink += value["args"]["req"]["buf"].size();
    });
    double sealed_ms = time_ms([&] {
      base::Result<platform::UniqueFd> fd = platform::seal_bytes("bench", bytes.data(), bytes.size());
      if (!fd) std::abort();
      std::vector<fw::Bytes> arrays{platform::resident_bytes(bytes.size())};
      if (!platform::read_sealed(fd->get(), bytes.size(), arrays[0].data())) std::abort();
      base::Result<fw::DecodedCall> call = fw::decode_invocation(apart, std::move(arrays));
      if (!call) std::abort();
      sink += read_upload(call->cmd, call->args);
    });
    double base64_ms = time_ms([&] {
      base::Result<fw::DecodedCall> call = fw::decode_text_call(with_base64);
      if (!call) std::abort();
      sink += read_upload(call->cmd, call->args);
    });
    double host_ms = time_ms([&] {
      base::Result<fw::DecodedCall> call = fw::decode_invocation(text);
      if (!call) std::abort();
      sink += read_upload(call->cmd, call->args);
    });
    if (r == 0) continue;  // warm-up
    library.push_back(lib_ms);
    sealed.push_back(sealed_ms);
    base64.push_back(base64_ms);
    host.push_back(host_ms);
  }
  if (sink == 0) std::abort();
  double lib = median(library), ours = median(sealed), b64 = median(base64), as_text = median(host);
  std::printf("JSON library parse:                %8.1f ms (median of %d)\n", lib, rounds);
  std::printf("sealed file to UploadReq:          %8.1f ms (median of %d)\n", ours, rounds);
  std::printf("  as text with base64 (fallback):  %8.1f ms (median of %d)\n", b64, rounds);
  std::printf("  as JSON text:                    %8.1f ms (median of %d)\n", as_text, rounds);
  std::printf("ratio sealed / library:            %8.3f\n", ours / lib);
  std::printf("  base64 / library:                %8.3f\n", b64 / lib);
  std::printf("  as JSON text / library:          %8.2f\n", as_text / lib);
  return 0;
}
