/*
 * Reads the pages' request records from JSON and writes the response records as JSON text. Each
 * request type has a table of fields, and read_record walks that table for either shape a record
 * may come in, an object or an array of its fields. Each field goes through read_member to the
 * read_value overload for its C++ type, and the first error text ends the reading. The writers
 * build their text by hand, since a JSON object of the library would sort the keys.
 */
#include "main/commands/records.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <type_traits>

#include "framework/ipc.hpp"

namespace tq {
namespace {

using Json = nlohmann::json;
using ReadError = std::optional<std::string>;

// For a value of the wrong JSON kind; invalid_value below is for the right kind with a value out
// of range. A string field given 5 reads "invalid type: integer `5`, expected a string".
std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + describe_json_value(found) + ", expected " + std::string(expected);
}

// One field rule per field kind, the same for both shapes of a record.

ReadError read_value(std::string& out, const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get_ref<const std::string&>();
  return std::nullopt;
}

// Null is accepted here and clears the field, while the plain string reader above rejects it.
ReadError read_value(std::optional<std::string>& out, const Json& v) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get_ref<const std::string&>();
  return std::nullopt;
}

// Takes a byte array in either form, binary or an array of numbers. On an error `out` may hold the
// elements read so far, which does no harm because read_record then drops the whole record.
ReadError read_value(std::vector<std::uint8_t>& out, const Json& v) {
  if (v.is_binary()) {
    // The library's binary type is a byte vector with an optional subtype; the assignment copies
    // the bytes and leaves the subtype behind.
    out = v.get_binary();
    return std::nullopt;
  }
  if (!v.is_array()) return invalid_type(v, "a sequence");
  const auto& elements = v.get_ref<const Json::array_t&>();
  out.clear();
  out.reserve(elements.size());
  for (const Json& e : elements) {
    // The unsigned test must come first, because the library's is_number_integer is true for
    // unsigned numbers too. 255 is taken, 256 and -1 are invalid values, and 1.0 is an invalid
    // type.
    if (e.is_number_unsigned()) {
      auto n = e.get<std::uint64_t>();
      if (n > 255) return invalid_value(e, "u8");
      out.push_back(static_cast<std::uint8_t>(n));
    } else if (e.is_number_integer()) {
      return invalid_value(e, "u8");  // negative
    } else {
      return invalid_type(e, "u8");
    }
  }
  return std::nullopt;
}

ReadError read_value(std::optional<Json>& out, const Json& v) {
  if (v.is_null()) {
    out.reset();
  } else {
    out = v;
  }
  return std::nullopt;
}

// A number too large for 64 bits is parsed by the library as floating point, so
// 18446744073709551616 ends as an invalid type, while -1 ends as an invalid value.
ReadError read_value(std::optional<std::uint64_t>& out, const Json& v) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return std::nullopt;
  }
  if (v.is_number_integer()) return invalid_value(v, "u64");
  return invalid_type(v, "u64");
}

// No conversion is made: 0, 1 and "true" are errors, and so is null.
ReadError read_value(bool& out, const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

// Only the outer array is checked; its elements are copied as they are, whatever their kinds.
ReadError read_value(std::vector<Json>& out, const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out = v.get_ref<const Json::array_t&>();
  return std::nullopt;
}

// One row of a record's table. The row's position matters as well as its name, since it is the
// field's index when the record comes as an array.
template <class R>
struct Field {
  std::string_view name;
  bool required;
  ReadError (*read)(R&, const Json&);
};

// Binary values reach the byte fields as they are; every other field reads them as arrays.
template <class R, auto Member>
ReadError read_member(R& record, const Json& v) {
  using T = std::remove_reference_t<decltype(record.*Member)>;
  if constexpr (!std::is_same_v<T, std::vector<std::uint8_t>>) {
    // The value is const and shared with the caller, so the conversion works on a copy, made only
    // when there are bytes inside.
    if (fw::holds_bytes(v)) {
      Json plain = v;
      fw::bytes_to_arrays(plain);
      return read_value(record.*Member, plain);
    }
  }
  return read_value(record.*Member, v);
}

// An object may leave out optional fields and carry unknown keys, which are ignored. An array is
// matched by position and may stop early, but not before the last required field. Fields not given
// keep what `R{}` sets.
template <class R, std::size_t N>
base::Result<R> read_record(const Json& v, ReqKind kind, const std::array<Field<R>, N>& fields) {
  if (v.is_binary()) {
    Json plain = v;
    fw::bytes_to_arrays(plain);
    // Once converted the value is no longer binary, so this calls itself one time at most and goes
    // on to the array shape.
    return read_record(plain, kind, fields);
  }
  const std::string_view description = describe_req_struct(kind);
  R record{};
  if (v.is_object()) {
    std::array<bool, N> present{};
    // Members come in ascending byte order of their keys; the first bad one decides the error.
    for (const auto& [key, value] : v.items()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].name != key) continue;
        if (ReadError e = fields[i].read(record, value)) return base::Error{std::move(*e)};
        // Marks the key as given, which is not the same as having a value: a required field set to
        // null has already been judged by its reader and is not reported as missing.
        present[i] = true;
        break;
      }
    }
    // Runs after all given members were read, so a bad value is reported ahead of a missing field.
    // Among missing ones the table order decides: an empty object for HttpReq gives "missing field
    // `method`".
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].required && !present[i]) return base::Error{"missing field `" + std::string(fields[i].name) + "`"};
    }
    return record;
  }
  if (v.is_array()) {
    const auto& elements = v.get_ref<const Json::array_t&>();
    const std::size_t given = std::min(elements.size(), N);
    for (std::size_t i = 0; i < given; ++i) {
      if (ReadError e = fields[i].read(record, elements[i])) return base::Error{std::move(*e)};
    }
    for (std::size_t i = given; i < N; ++i) {
      if (fields[i].required) {
        // The number is the index of the first required field not given, which can differ from the
        // array's length: an empty array for UploadReq passes over the optional `id` and reports
        // length 1.
        return base::Error{"invalid length " + std::to_string(i) + ", expected " + std::string(description) + " with " +
                         std::to_string(N) + " elements"};
      }
    }
    // Checked last, so a bad element among the first N is reported before the excess. Three good
    // elements for DownloadReq give "invalid length 3, expected fewer elements in array".
    if (elements.size() > N) {
      return base::Error{"invalid length " + std::to_string(elements.size()) + ", expected fewer elements in array"};
    }
    return record;
  }
  return base::Error{invalid_type(v, description)};
}

const std::array<Field<HttpReq>, 5> kHttpFields = {{
    {"method", true, read_member<HttpReq, &HttpReq::method>},
    {"path", true, read_member<HttpReq, &HttpReq::path>},
    {"json", false, read_member<HttpReq, &HttpReq::json>},
    {"token", false, read_member<HttpReq, &HttpReq::token>},
    {"timeout_ms", false, read_member<HttpReq, &HttpReq::timeout_ms>},
}};

// The required `buf` comes second, so an array-shaped record must fill the `id` position, even if
// only with a value that stands for none.
const std::array<Field<UploadReq>, 7> kUploadFields = {{
    {"id", false, read_member<UploadReq, &UploadReq::id>},
    {"buf", true, read_member<UploadReq, &UploadReq::buf>},
    {"filename", false, read_member<UploadReq, &UploadReq::filename>},
    {"type", false, read_member<UploadReq, &UploadReq::type>},
    {"token", false, read_member<UploadReq, &UploadReq::token>},
    {"path", false, read_member<UploadReq, &UploadReq::path>},
    {"mode", false, read_member<UploadReq, &UploadReq::mode>},
}};

const std::array<Field<DownloadReq>, 2> kDownloadFields = {{
    {"aid", true, read_member<DownloadReq, &DownloadReq::aid>},
    {"token", false, read_member<DownloadReq, &DownloadReq::token>},
}};

const std::array<Field<SaveOpenReq>, 3> kSaveOpenFields = {{
    {"buf", true, read_member<SaveOpenReq, &SaveOpenReq::buf>},
    {"name", true, read_member<SaveOpenReq, &SaveOpenReq::name>},
    {"mime", false, read_member<SaveOpenReq, &SaveOpenReq::mime>},
}};

// With no required field, both an empty object and an empty array are accepted.
const std::array<Field<NotifyReq>, 2> kNotifyFields = {{
    {"title", false, read_member<NotifyReq, &NotifyReq::title>},
    {"body", false, read_member<NotifyReq, &NotifyReq::body>},
}};

const std::array<Field<AutoLaunchReq>, 1> kAutoLaunchFields = {{
    {"on", false, read_member<AutoLaunchReq, &AutoLaunchReq::on>},
}};

const std::array<Field<ExportReq>, 3> kExportFields = {{
    {"kind", true, read_member<ExportReq, &ExportReq::kind>},
    {"rows", true, read_member<ExportReq, &ExportReq::rows>},
    {"name", true, read_member<ExportReq, &ExportReq::name>},
}};

// Writers: compact JSON built piece by piece so that the record's own key order holds.

constexpr auto kReplace = Json::error_handler_t::replace;

// The library quotes and escapes the text. Its default handling throws on bytes that are not valid
// UTF-8; the replace handler puts U+FFFD there instead, so such a text cannot stop an answer.
void put_text(std::string& out, const std::string& text) { out += Json(text).dump(-1, ' ', false, kReplace); }

void put_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

template <class N>
void put_number(std::string& out, N n) {
  // A 64-bit integer takes at most 20 characters, sign included. to_chars writes no terminating
  // NUL, so the text is appended by its end pointer.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

void put_bytes(std::string& out, const std::vector<std::uint8_t>& bytes) {
  // Up to three digits and a comma for each byte, plus the two brackets: three bytes reserve 14
  // characters, and 255, 0, 7 use 9 of them. This keeps a large file from growing the string again
  // and again.
  out.reserve(out.size() + bytes.size() * 4 + 2);
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    put_number(out, static_cast<unsigned>(bytes[i]));
  }
  out += ']';
}

// The key is written without escaping, so it must be a plain name. `first` is true only for the
// key right after the opening brace; otherwise the comma would be missing or doubled.
void put_key(std::string& out, std::string_view key, bool first) {
  if (!first) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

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
  // Reached only by a value outside the enumeration.
  return "struct";
}

// The wording used in the argument errors. Scalars are shown with their value, a string in full
// with quotes and escapes, while arrays and objects are only named, so 3.5 gives "floating point
// `3.5`" and [1,2] gives "sequence".
std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, kReplace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "sequence";  // a byte array the page sent
    case Json::value_t::discarded: break;
  }
  return "unknown value";
}

// In this and the parsers below, the kind only chooses the struct name in error texts, while the
// table decides what is read, so the two must be kept in step by hand.
base::Result<HttpReq> parse_http_req(const Json& v) { return read_record(v, ReqKind::Http, kHttpFields); }
base::Result<UploadReq> parse_upload_req(const Json& v) { return read_record(v, ReqKind::Upload, kUploadFields); }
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

std::string serialize_http_resp(const HttpResp& r) {
  std::string out = "{";
  put_key(out, "status", true);
  put_number(out, r.status);
  put_key(out, "data", false);
  // The body is nested as JSON, not as a string. Only the outer keys have a fixed order here;
  // objects inside `data` keep the order the library gives them.
  out += r.data.dump(-1, ' ', false, kReplace);
  out += '}';
  return out;
}

std::string serialize_download_resp(const DownloadResp& r) {
  std::string buf;
  put_bytes(buf, r.buf);
  return serialize_download_resp(r, buf);
}

// `buf_text` goes in unquoted and unescaped, so it must be JSON itself or a placeholder that is
// replaced before the page reads it. That lets a caller avoid spelling out a large file as
// numbers.
std::string serialize_download_resp(const DownloadResp& r, std::string_view buf_text) {
  std::string out = "{";
  put_key(out, "ok", true);
  put_bool(out, r.ok);
  put_key(out, "mime", false);
  put_text(out, r.mime);
  put_key(out, "buf", false);
  out += buf_text;
  put_key(out, "msg", false);
  put_text(out, r.msg);
  out += '}';
  return out;
}

// All three keys are written in both outcomes, so a failure without a path reads
// {"ok":false,"path":"","msg":"..."}.
std::string serialize_save_open_resp(const SaveOpenResp& r) {
  std::string out = "{";
  put_key(out, "ok", true);
  put_bool(out, r.ok);
  put_key(out, "path", false);
  put_text(out, r.path);
  put_key(out, "msg", false);
  put_text(out, r.msg);
  out += '}';
  return out;
}

// `canceled` has a key of its own beside `ok`, so the page need not read the message to tell a
// cancelled export from a failed one.
std::string serialize_export_resp(const ExportResp& r) {
  std::string out = "{";
  put_key(out, "ok", true);
  put_bool(out, r.ok);
  put_key(out, "canceled", false);
  put_bool(out, r.canceled);
  put_key(out, "path", false);
  put_text(out, r.path);
  put_key(out, "count", false);
  put_number(out, r.count);
  put_key(out, "msg", false);
  put_text(out, r.msg);
  out += '}';
  return out;
}

}  // namespace tq
