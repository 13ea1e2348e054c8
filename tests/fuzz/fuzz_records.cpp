// Fuzzes the request-record readers with every JSON value the input parses to, read as it is and
// wrapped in an object and an array. Checks: a reader never crashes, gives either a record or a
// non-empty error text, names the record's type for a value that is neither object nor array, and
// reads back the same record from the object form of a record it accepted.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "main/records/records.hpp"

namespace {

using Json = nlohmann::json;

[[noreturn]] void fail(const char* what, const Json& input) {
  std::fprintf(stderr, "%s: %s\n", what, input.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
  std::abort();
}

using tq::record_json;

template <class R>
void check(base::Result<R> (*reader)(const Json&), tq::ReqKind kind, const Json& value) {
  base::Result<R> r = reader(value);
  if (!r) {
    if (r.error().empty()) fail("empty error text", value);
    if (!value.is_object() && !value.is_array()) {
      std::string expected = "expected " + std::string(tq::describe_req_struct(kind));
      if (!r.error().ends_with(expected)) fail("type error without the record's description", value);
    }
    return;
  }
  Json form = record_json(r.value());
  base::Result<R> again = reader(form);
  if (!again || record_json(again.value()) != form) fail("object form reads back differently", value);
}

void check_all(const Json& value) {
  check(tq::parse_http_req, tq::ReqKind::Http, value);
  check(tq::parse_upload_req, tq::ReqKind::Upload, value);
  check(tq::parse_download_req, tq::ReqKind::Download, value);
  check(tq::parse_save_open_req, tq::ReqKind::SaveOpen, value);
  check(tq::parse_notify_req, tq::ReqKind::Notify, value);
  check(tq::parse_auto_launch_req, tq::ReqKind::AutoLaunch, value);
  check(tq::parse_export_req, tq::ReqKind::Export, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json value = Json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  check_all(value);
  if (!value.is_array()) check_all(Json::array({value}));
  if (value.is_object()) {
    // The writers take whatever the readers let through.
    tq::serialize_http_resp({200, value.dump()});
  }
  return 0;
}
