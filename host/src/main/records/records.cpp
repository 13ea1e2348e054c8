/*
 * Turns JSON arguments into request records and records back into JSON, driven by one field table
 * per record. A parse function hands its table to read_record, which matches fields by name or
 * position and calls each row's reader; that reader picks a read_value overload by the member's
 * type, and the first error ends the read. Writing walks a table through write_record, so table
 * order fixes both array positions and the order of written keys. take_upload_req and
 * serialize_http_resp add steps of their own so that long payloads are not copied needlessly.
 */
#include "main/records/records.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

#include "framework/ipc.hpp"
#include "platform/resident_memory.hpp"

namespace tq {
namespace {

using Json = nlohmann::json;
// What a field's reader gives: success, or the reader's error text.
using ReadError = base::Status;

// The library's default handler throws on a string that is not UTF-8; with this one an error text
// or an answer can still be written.
constexpr auto kReplace = Json::error_handler_t::replace;

// For a value of the wrong JSON kind: "abc" for a number gives: invalid type: string "abc",
// expected u64.
std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

// For the right kind outside its range: 300 in a byte array gives: invalid value: integer `300`,
// expected u8.
std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + describe_json_value(found) + ", expected " + std::string(expected);
}

// One field rule per field kind, the same for both shapes of a record.

ReadError read_value(std::string& out, const Json& v) {
  if (!v.is_string()) return base::Error{invalid_type(v, "a string")};
  out = v.get_ref<const std::string&>();
  return {};
}

// Null clears the field, so a member sent as null gives the same record as one left out. The plain
// string overload refuses null.
ReadError read_value(std::optional<std::string>& out, const Json& v) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return base::Error{invalid_type(v, "a string")};
  out = v.get_ref<const std::string&>();
  return {};
}

ReadError read_value(std::vector<std::uint8_t>& out, const Json& v) {
  if (v.is_binary()) {
    const auto& bytes = v.get_binary();
    out = platform::resident_copy(bytes.data(), bytes.size());
    return {};
  }
  if (!v.is_array()) return base::Error{invalid_type(v, "a sequence")};
  const auto& elements = v.get_ref<const Json::array_t&>();
  out.clear();
  out.reserve(elements.size());
  for (const Json& e : elements) {
    // is_number_integer is true for unsigned numbers as well, so this test has to come first; the
    // next branch then sees signed values only. 255 is taken, 256 and -1 are invalid values, and
    // 1.5 is an invalid type.
    if (e.is_number_unsigned()) {
      auto n = e.get<std::uint64_t>();
      if (n > 255) return base::Error{invalid_value(e, "u8")};
      out.push_back(static_cast<std::uint8_t>(n));
    } else if (e.is_number_integer()) {
      return base::Error{invalid_value(e, "u8")};  // negative
    } else {
      return base::Error{invalid_type(e, "u8")};
    }
  }
  return {};
}

// Cannot fail: anything but null is kept as it came, whatever its kind.
ReadError read_value(std::optional<Json>& out, const Json& v) {
  if (v.is_null()) {
    out.reset();
  } else {
    out = v;
  }
  return {};
}

ReadError read_value(std::optional<std::uint64_t>& out, const Json& v) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return {};
  }
  // A signed integer is the right kind out of range, so -1 is an invalid value, while 1.5 or "5"
  // is an invalid type.
  if (v.is_number_integer()) return base::Error{invalid_value(v, "u64")};
  return base::Error{invalid_type(v, "u64")};
}

// No conversion: 0, "true" and null are all errors, even for a field that may be left out.
ReadError read_value(bool& out, const Json& v) {
  if (!v.is_boolean()) return base::Error{invalid_type(v, "a boolean")};
  out = v.get<bool>();
  return {};
}

ReadError read_value(std::vector<Json>& out, const Json& v) {
  if (!v.is_array()) return base::Error{invalid_type(v, "a sequence")};
  // The elements are not checked here; whoever uses them must expect any JSON kind.
  out = v.get_ref<const Json::array_t&>();
  return {};
}

// How a record's fields are written: a field that holds nothing is left out; a JSON value inside
// keeps the order it has (sorted keys for the values the readers and the proxy produce).
using OrderedJson = nlohmann::ordered_json;

// Assigning a new key to an ordered object appends it, so the order of calls becomes the order of
// keys. A byte vector becomes an array of numbers, not a binary value.
template <class T>
void write_value(OrderedJson& out, std::string_view name, const T& v) {
  out[std::string(name)] = v;
}

// Overload resolution prefers this form for optionals; an empty one adds no key at all, not a
// null.
template <class T>
void write_value(OrderedJson& out, std::string_view name, const std::optional<T>& v) {
  if (v) write_value(out, name, *v);
}

// One row of a record's field table: its name, whether a request must give it, and how it is read
// (request records only) and written.
template <class R>
struct Field {
  // Points at a string literal in the tables below, so it stays valid as long as the table does.
  std::string_view name;
  // Looked at by read_record only; writing ignores it.
  bool required;
  ReadError (*read)(R&, const Json&);  // null for an answer record
  void (*write)(const R&, std::string_view name, OrderedJson& out);
};

// Binary values reach the byte fields as they are; every other field reads them as arrays.
template <class R, auto Member>
ReadError read_member(R& record, const Json& v) {
  using T = std::remove_reference_t<decltype(record.*Member)>;
  if constexpr (!std::is_same_v<T, std::vector<std::uint8_t>>) {
    if (fw::holds_bytes(v)) {
      // `v` is the caller's and const, so the bytes are spelled out in a copy. Asking holds_bytes
      // first spares that copy for values without bytes.
      Json plain = v;
      fw::bytes_to_arrays(plain);
      return read_value(record.*Member, plain);
    }
  }
  return read_value(record.*Member, v);
}

template <class R, auto Member>
void write_member(const R& record, std::string_view name, OrderedJson& out) {
  write_value(out, name, record.*Member);
}

// The member is a template argument, so each row gets its own plain functions and a table needs
// nothing but function pointers.
template <class R, auto Member>
constexpr Field<R> field(std::string_view name, bool required) {
  return {name, required, read_member<R, Member>, write_member<R, Member>};
}

// A field of an answer record: written always, never read.
template <class R, auto Member>
constexpr Field<R> answer_field(std::string_view name) {
  // With no reader, a table of these rows may go to write_record only; read_record would call the
  // null pointer.
  return {name, true, nullptr, write_member<R, Member>};
}

// Gives the whole record or one error; a partly filled record is dropped on failure. Every field
// not given keeps the default from `R{}`.
template <class R, std::size_t N>
base::Result<R> read_record(const Json& v, ReqKind kind, const std::array<Field<R>, N>& fields) {
  // The recursion goes one level deep, since the converted value is an array and is then read by
  // position.
  if (v.is_binary()) {
    Json plain = v;
    fw::bytes_to_arrays(plain);
    return read_record(plain, kind, fields);
  }
  const std::string_view description = describe_req_struct(kind);
  R record{};
  if (v.is_object()) {
    std::array<bool, N> present{};
    // Members come in ascending byte order of their keys; the first bad one decides the error.
    for (const auto& [key, value] : v.items()) {
      // A key that matches no row runs off the end of this loop and is ignored.
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].name != key) continue;
        if (ReadError e = fields[i].read(record, value); !e) return base::Error{e.error()};
        present[i] = true;
        break;
      }
    }
    // Checked after all members, so a bad member is reported before a missing one: for
    // DownloadReq, {"token":5} gives the string type error and {"token":"t"} gives: missing field
    // `aid`. Of several missing fields the first in table order is named.
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].required && !present[i]) return base::Error{"missing field `" + std::string(fields[i].name) + "`"};
    }
    return record;
  }
  if (v.is_array()) {
    const auto& elements = v.get_ref<const Json::array_t&>();
    const std::size_t given = std::min(elements.size(), N);
    for (std::size_t i = 0; i < given; ++i) {
      if (ReadError e = fields[i].read(record, elements[i]); !e) return base::Error{e.error()};
    }
    // A short array is fine when only optional fields are cut off: ["GET","/x"] is a full HttpReq.
    // The number in the error is the position of the first required field not given: ["GET"]
    // gives: invalid length 1, expected struct HttpReq with 5 elements.
    for (std::size_t i = given; i < N; ++i) {
      if (fields[i].required) {
        return base::Error{"invalid length " + std::to_string(i) + ", expected " + std::string(description) + " with " +
                         std::to_string(N) + " elements"};
      }
    }
    // Comes after the fields are read, so a bad field among the first N is reported before the
    // excess length.
    if (elements.size() > N) {
      return base::Error{"invalid length " + std::to_string(elements.size()) + ", expected fewer elements in array"};
    }
    return record;
  }
  return base::Error{invalid_type(v, description)};
}

// Row order is part of the request format: array requests are matched by position, so moving or
// inserting a row changes what existing callers' elements mean. The same holds for the other
// request tables.
const std::array<Field<HttpReq>, 5> kHttpFields = {{
    field<HttpReq, &HttpReq::method>("method", true),
    field<HttpReq, &HttpReq::path>("path", true),
    field<HttpReq, &HttpReq::json>("json", false),
    field<HttpReq, &HttpReq::token>("token", false),
    field<HttpReq, &HttpReq::timeout_ms>("timeout_ms", false),
}};

// `buf_held` has no row, so no JSON member can set it; take_upload_req fills it in.
const std::array<Field<UploadReq>, 7> kUploadFields = {{
    field<UploadReq, &UploadReq::id>("id", false),
    field<UploadReq, &UploadReq::buf>("buf", true),
    field<UploadReq, &UploadReq::filename>("filename", false),
    field<UploadReq, &UploadReq::type>("type", false),
    field<UploadReq, &UploadReq::token>("token", false),
    field<UploadReq, &UploadReq::path>("path", false),
    field<UploadReq, &UploadReq::mode>("mode", false),
}};

const std::array<Field<DownloadReq>, 2> kDownloadFields = {{
    field<DownloadReq, &DownloadReq::aid>("aid", true),
    field<DownloadReq, &DownloadReq::token>("token", false),
}};

const std::array<Field<SaveOpenReq>, 3> kSaveOpenFields = {{
    field<SaveOpenReq, &SaveOpenReq::buf>("buf", true),
    field<SaveOpenReq, &SaveOpenReq::name>("name", true),
    field<SaveOpenReq, &SaveOpenReq::mime>("mime", false),
}};

// Nothing is required, so both {} and [] give an empty record.
const std::array<Field<NotifyReq>, 2> kNotifyFields = {{
    field<NotifyReq, &NotifyReq::title>("title", false),
    field<NotifyReq, &NotifyReq::body>("body", false),
}};

const std::array<Field<AutoLaunchReq>, 1> kAutoLaunchFields = {{
    field<AutoLaunchReq, &AutoLaunchReq::on>("on", false),
}};

const std::array<Field<ExportReq>, 3> kExportFields = {{
    field<ExportReq, &ExportReq::kind>("kind", true),
    field<ExportReq, &ExportReq::rows>("rows", true),
    field<ExportReq, &ExportReq::name>("name", true),
}};

// In the answer tables row order is the key order of the text. No member here is an optional, so
// no key is ever dropped.
const std::array<Field<DownloadResp>, 4> kDownloadRespFields = {{
    answer_field<DownloadResp, &DownloadResp::ok>("ok"),
    answer_field<DownloadResp, &DownloadResp::mime>("mime"),
    answer_field<DownloadResp, &DownloadResp::buf>("buf"),
    answer_field<DownloadResp, &DownloadResp::msg>("msg"),
}};

const std::array<Field<SaveOpenResp>, 3> kSaveOpenRespFields = {{
    answer_field<SaveOpenResp, &SaveOpenResp::ok>("ok"),
    answer_field<SaveOpenResp, &SaveOpenResp::path>("path"),
    answer_field<SaveOpenResp, &SaveOpenResp::msg>("msg"),
}};

const std::array<Field<ExportResp>, 5> kExportRespFields = {{
    answer_field<ExportResp, &ExportResp::ok>("ok"),
    answer_field<ExportResp, &ExportResp::canceled>("canceled"),
    answer_field<ExportResp, &ExportResp::path>("path"),
    answer_field<ExportResp, &ExportResp::count>("count"),
    answer_field<ExportResp, &ExportResp::msg>("msg"),
}};

// A record as JSON, its fields in the table's order.
template <class R, std::size_t N>
OrderedJson write_record(const R& record, const std::array<Field<R>, N>& fields) {
  // Starts as an object because a default value is null: a NotifyReq with neither field must give
  // {}.
  OrderedJson out = OrderedJson::object();
  for (const Field<R>& f : fields) f.write(record, f.name, out);
  return out;
}

// Compact text; a text that is not UTF-8 has its bad bytes replaced.
std::string compact_text(const OrderedJson& value) { return value.dump(-1, ' ', false, kReplace); }

}  // namespace

std::string_view describe_req_struct(ReqKind kind) {
  switch (kind) {
    case ReqKind::Http: return "struct HttpReq";
    case ReqKind::Upload: return "struct UploadReq";
    case ReqKind::Download: return "struct DownloadReq";
    case ReqKind::SaveOpen: return "struct SaveOpenReq";
    case ReqKind::Notify: return "struct NotifyReq";
    case ReqKind::AutoLaunch: return "struct AutoLaunchReq";
    case ReqKind::Export: return "struct ExportReq";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "struct";
}

std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // dump adds the quotes and escapes, so the text found cannot break up the message.
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, kReplace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "sequence";  // a byte array the page sent
    case Json::value_t::discarded: break;
  }
  return "unknown value";
}

base::Result<HttpReq> parse_http_req(const Json& v) { return read_record(v, ReqKind::Http, kHttpFields); }
base::Result<UploadReq> parse_upload_req(const Json& v) { return read_record(v, ReqKind::Upload, kUploadFields); }
base::Result<UploadReq> take_upload_req(Json&& v, std::span<const fw::HeldBytes> held) {
  // A binary `buf` is read as any binary value is, but empty: its bytes are then moved into the record.
  // Nothing else of the record depends on what the bytes are.
  Json* buf = nullptr;
  // Finds `buf` in either shape without judging it. If it is absent, or `v` has another shape, the
  // pointer stays null and read_record reports the error.
  if (v.is_object()) {
    auto it = v.find("buf");
    if (it != v.end()) buf = &*it;
  } else if (v.is_array()) {
    // The position comes from the field table, so this keeps step with read_record if rows move;
    // the second bound covers arrays too short to hold `buf`.
    for (std::size_t i = 0; i < kUploadFields.size() && i < v.size(); ++i) {
      if (kUploadFields[i].name == "buf") buf = &v[i];
    }
  }
  // Held bytes elsewhere in the record are read as a copy, as any binary value is.
  fw::HeldBytes in_place;
  // Has to come before own_held_bytes, which would otherwise copy these bytes as well. The empty
  // binary put in their place still reads as a valid `buf`.
  if (const fw::HeldBytes* h = buf ? fw::held_in(*buf, held) : nullptr) {
    in_place = *h;
    *buf = Json::binary(fw::Bytes{});
  }
  fw::own_held_bytes(v, held);
  std::vector<std::uint8_t> bytes;
  // Taken out before read_record, whose byte reader would copy them. The value left behind is
  // still binary, only empty. From here on `v` has lost its bytes, even if the read fails.
  if (buf && buf->is_binary()) bytes.swap(buf->get_binary());
  base::Result<UploadReq> r = read_record(v, ReqKind::Upload, kUploadFields);
  // A `buf` sent as an array of numbers was read in the normal way and must not be overwritten
  // with the empty `bytes`. For a binary one, either `bytes` or `in_place` carries the content.
  if (r && buf && buf->is_binary()) {
    r.value().buf = std::move(bytes);
    r.value().buf_held = std::move(in_place);
  }
  return r;
}
base::Result<DownloadReq> parse_download_req(const Json& v) {
  return read_record(v, ReqKind::Download, kDownloadFields);
}
base::Result<SaveOpenReq> parse_save_open_req(const Json& v) {
  return read_record(v, ReqKind::SaveOpen, kSaveOpenFields);
}
base::Result<NotifyReq> parse_notify_req(const Json& v) { return read_record(v, ReqKind::Notify, kNotifyFields); }
base::Result<AutoLaunchReq> parse_auto_launch_req(const Json& v) {
  return read_record(v, ReqKind::AutoLaunch, kAutoLaunchFields);
}
base::Result<ExportReq> parse_export_req(const Json& v) { return read_record(v, ReqKind::Export, kExportFields); }

// `data` is spliced in unparsed, so it must be one complete JSON value or the envelope is broken.
// The defaults give {"status":0,"data":{}}.
std::string serialize_http_resp(HttpResp r) {
  // The answer's text is not read again: it goes out in the envelope as it came.
  const std::string head = "{\"status\":" + std::to_string(r.status) + ",\"data\":";
  // The 1 is for the closing brace. With status 200 the head is 21 characters, so data of {} needs
  // a capacity of 24 to be wrapped in place.
  if (r.data.capacity() < r.data.size() + head.size() + 1) return platform::resident_join({head, r.data, "}"});
  // A long answer's memory was taken with room for its envelopes: no new memory for another copy.
  r.data.insert(0, head);
  r.data += '}';
  // A member of a parameter is not moved implicitly; without std::move this would copy the whole
  // text.
  return std::move(r.data);
}

std::string serialize_download_resp(const DownloadResp& r) { return compact_text(write_record(r, kDownloadRespFields)); }

std::string serialize_download_resp(const DownloadResp& r, std::string_view buf_text) {
  // The bytes themselves are not written, only what stands in their place.
  OrderedJson out = write_record(DownloadResp{r.ok, r.mime, {}, r.msg}, kDownloadRespFields);
  // The key already exists, so it keeps its place between `mime` and `msg`. `buf_text` must itself
  // be JSON, as parse throws on anything else.
  out["buf"] = OrderedJson::parse(buf_text);
  return compact_text(out);
}

std::string serialize_save_open_resp(const SaveOpenResp& r) { return compact_text(write_record(r, kSaveOpenRespFields)); }

std::string serialize_export_resp(const ExportResp& r) { return compact_text(write_record(r, kExportRespFields)); }

// The conversion to Json sorts the keys, so table order is lost here; reading back goes by name
// and does not need it.
Json record_json(const HttpReq& r) { return write_record(r, kHttpFields); }
Json record_json(const UploadReq& r) { return write_record(r, kUploadFields); }
Json record_json(const DownloadReq& r) { return write_record(r, kDownloadFields); }
Json record_json(const SaveOpenReq& r) { return write_record(r, kSaveOpenFields); }
Json record_json(const NotifyReq& r) { return write_record(r, kNotifyFields); }
Json record_json(const AutoLaunchReq& r) { return write_record(r, kAutoLaunchFields); }
Json record_json(const ExportReq& r) { return write_record(r, kExportFields); }

}  // namespace tq
