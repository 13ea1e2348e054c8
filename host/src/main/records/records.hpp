// The argument records the pages send and the answer records the host writes.
//
// A request record arrives under the argument key `req`, as an object (members by name) or as an array
// of its fields in declaration order. Each reader gives the record or one error text; the error texts
// carry the record's description ("struct HttpReq") or array length text ("struct HttpReq with 5
// elements") where they apply. A byte field also takes a binary value (the channel's form of a long
// byte array); anywhere else a binary value reads as the array of its bytes. A writer gives the
// record's compact JSON text with its keys in the order of the record's field table; JSON values
// inside (`data`) are written with their keys sorted.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "framework/ipc.hpp"

namespace tq {

struct HttpReq {
  std::string method;
  std::string path;
  std::optional<nlohmann::json> json;
  std::optional<std::string> token;
  std::optional<std::uint64_t> timeout_ms;
};

struct UploadReq {
  std::optional<std::string> id;
  std::vector<std::uint8_t> buf;
  // The file's bytes where the page's call brought them, when it brought them so; `buf` is then empty.
  fw::HeldBytes buf_held = {};
  // The file's bytes, wherever they are.
  std::span<const std::uint8_t> file() const { return buf_held.owner ? buf_held.bytes : std::span<const std::uint8_t>(buf); }
  std::optional<std::string> filename;
  std::optional<std::string> type;
  std::optional<std::string> token;
  std::optional<std::string> path;
  std::optional<std::string> mode;
};

struct DownloadReq {
  std::string aid;
  std::optional<std::string> token;
};

struct SaveOpenReq {
  std::vector<std::uint8_t> buf;
  std::string name;
  std::optional<std::string> mime;
};

struct NotifyReq {
  std::optional<std::string> title;
  std::optional<std::string> body;
};

struct AutoLaunchReq {
  bool on = false;
};

struct ExportReq {
  std::string kind;
  std::vector<nlohmann::json> rows;
  std::string name;
};

// Written as {"status","data"}; status 0 when no answer came. `data` is JSON text, written as it
// stands: the service's answer as checked once on its way in, or a value of the host's own.
struct HttpResp {
  std::uint16_t status = 0;
  std::string data = "{}";
};

// Written as {"ok","mime","buf","msg"} in this order, always all four; texts never null.
struct DownloadResp {
  bool ok = false;
  std::string mime;
  std::vector<std::uint8_t> buf;
  std::string msg;
};

// Written as {"ok","path","msg"} in this order, always all three; path and msg never null.
struct SaveOpenResp {
  bool ok = false;
  std::string path;
  std::string msg;
};

// Written as {"ok","canceled","path","count","msg"} in this order, always all five.
struct ExportResp {
  bool ok = false;
  bool canceled = false;
  std::string path;
  std::uint64_t count = 0;
  std::string msg;
};

enum class ReqKind { Http, Upload, Download, SaveOpen, Notify, AutoLaunch, Export };

// "struct HttpReq" and so on: what a type error names as expected.
std::string_view describe_req_struct(ReqKind kind);

base::Result<HttpReq> parse_http_req(const nlohmann::json& value);
base::Result<UploadReq> parse_upload_req(const nlohmann::json& value);
// parse_upload_req's record or error, the file's bytes moved out of `value` when they came as a binary value,
// and taken where they lie when that value stands for one of `held` (fw::held_in).
base::Result<UploadReq> take_upload_req(nlohmann::json&& value, std::span<const fw::HeldBytes> held = {});
base::Result<DownloadReq> parse_download_req(const nlohmann::json& value);
base::Result<SaveOpenReq> parse_save_open_req(const nlohmann::json& value);
base::Result<NotifyReq> parse_notify_req(const nlohmann::json& value);
base::Result<AutoLaunchReq> parse_auto_launch_req(const nlohmann::json& value);
base::Result<ExportReq> parse_export_req(const nlohmann::json& value);

// The answer's text goes out in the envelope as it came, taken in place when its memory has room.
std::string serialize_http_resp(HttpResp resp);
std::string serialize_download_resp(const DownloadResp& resp);
// The same text with `buf_text` written where the bytes would be, for a channel that carries them apart.
std::string serialize_download_resp(const DownloadResp& resp, std::string_view buf_text);
std::string serialize_save_open_resp(const SaveOpenResp& resp);
std::string serialize_export_resp(const ExportResp& resp);

// A read request record as JSON, from the same field table its reader uses: a field that holds
// nothing is left out. Reading it back gives the same record.
nlohmann::json record_json(const HttpReq& record);
nlohmann::json record_json(const UploadReq& record);
nlohmann::json record_json(const DownloadReq& record);
nlohmann::json record_json(const SaveOpenReq& record);
nlohmann::json record_json(const NotifyReq& record);
nlohmann::json record_json(const AutoLaunchReq& record);
nlohmann::json record_json(const ExportReq& record);

// How a reader's error names the value it found: "integer `5`", "string \"x\"", "null", "sequence", ...
std::string describe_json_value(const nlohmann::json& value);

}  // namespace tq
