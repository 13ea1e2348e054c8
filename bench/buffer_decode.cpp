// Benchmark: a 15 MiB byte buffer sent as the `buf` of a command argument. The host's path, from the
// text the page posts to the record it hands a command body (the channel's message decoding, then the
// record reader), against parsing the same JSON text with the JSON library alone. Prints the medians
// of several alternating rounds and their ratio; asserts nothing.
//
//   build/bench/buffer_decode [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "framework/ipc.hpp"
#include "main/records.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr std::size_t kBytes = 15 * 1024 * 1024;

// What the page bridge's upload member posts: {"cmd":"upload","args":{"req":{...,"buf":[...],...}}}.
std::string message_text() {
  std::mt19937 rng(12345);
  std::string text = R"({"cmd":"upload","args":{"req":{"id":"42","buf":[)";
  text.reserve(kBytes * 4 + 200);
  for (std::size_t i = 0; i < kBytes; ++i) {
    if (i) text += ',';
    text += std::to_string(rng() & 0xFF);
  }
  text += R"(],"filename":"recording.wav","type":"voice","token":"t"}}})";
  return text;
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
  const std::string text = message_text();
  std::printf("message: %.1f MiB of JSON text for a %zu-byte buffer\n", text.size() / 1048576.0, kBytes);

  std::vector<double> library, host;
  std::size_t sink = 0;
  for (int r = 0; r < rounds + 1; ++r) {
    double lib_ms = time_ms([&] {
      Json value = Json::parse(text);
      sink += value["args"]["req"]["buf"].size();
    });
    double host_ms = time_ms([&] {
      std::string cmd;
      Json args;
      if (!fw::decode_invocation(text, cmd, args)) std::abort();
      auto req = args.find("req");
      if (req == args.end()) std::abort();
      fw::Result<tq::UploadReq> upload = tq::parse_upload_req(*req);
      if (!upload) std::abort();
      sink += upload.value().buf.size();
    });
    if (r == 0) continue;  // warm-up
    library.push_back(lib_ms);
    host.push_back(host_ms);
  }
  if (sink == 0) std::abort();
  double lib = median(library), ours = median(host);
  std::printf("JSON library parse:        %8.1f ms (median of %d)\n", lib, rounds);
  std::printf("host decode to UploadReq:  %8.1f ms (median of %d)\n", ours, rounds);
  std::printf("ratio host / library:      %8.2f\n", ours / lib);
  return 0;
}
