// Fuzzes the byte arrays of the page channel. Checks: a text message of any bytes (with byte arrays
// in base64 or without) never crashes its decoder and gives arguments that are an object, none nested 128 levels or more, when it is
// accepted; and each record reader gives the same record or the same error text for a value as for
// that value with its byte arrays as
// binary values (as they arrive when they came apart from the message text), read as it is and
// wrapped in an array.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../host/binary_form.hpp"
#include "framework/ipc.hpp"
#include "main/records/records.hpp"

namespace {

using Json = nlohmann::json;

[[noreturn]] void fail(const char* what, const Json& input) {
  std::fprintf(stderr, "%s: %s\n", what, input.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
  std::abort();
}

template <class R>
void same(base::Result<R> (*reader)(const Json&), const Json& plain, const Json& binary) {
  base::Result<R> a = reader(plain);
  base::Result<R> b = reader(binary);
  if (a.ok() != b.ok()) fail("the binary form reads otherwise", plain);
  if (a.ok() ? tq::record_json(a.value()) != tq::record_json(b.value()) : a.error() != b.error()) {
    fail("the binary form reads to something else", plain);
  }
}

void check_all(const Json& plain) {
  const Json binary = tq::testing::with_binary(plain);
  same(tq::parse_http_req, plain, binary);
  same(tq::parse_upload_req, plain, binary);
  same(tq::parse_download_req, plain, binary);
  same(tq::parse_save_open_req, plain, binary);
  same(tq::parse_notify_req, plain, binary);
  same(tq::parse_auto_launch_req, plain, binary);
  same(tq::parse_export_req, plain, binary);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (base::Result<fw::DecodedCall> call = fw::decode_text_call(std::string(data, data + size))) {
    if (!call->args.is_object()) std::abort();
    // No argument that gets through is too deep for the commands to copy and write.
    for (const Json& arg : call->args) {
      if (fw::nesting_depth(arg) >= fw::kMaxNesting) std::abort();
    }
  }
  Json value = Json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  check_all(value);
  if (!value.is_array()) check_all(Json::array({value}));
  return 0;
}
