// A read argument record as JSON, for comparing records: a field that holds nothing is left out.
// Used by the record tests and by the records fuzz target.
#pragma once

#include <optional>

#include "main/commands/records.hpp"

namespace tq::testing {

namespace detail {
// An empty optional adds no key at all. Overload resolution prefers this version for an optional
// because its parameter is more specialized than the plain `T` below.
template <class T>
void put(nlohmann::json& out, const char* key, const std::optional<T>& v) {
  if (v) out[key] = *v;
}
// Takes fields that are not optional and writes them whatever they hold, so an empty string or
// list still appears in the result and differs from a field left out.
template <class T>
void put(nlohmann::json& out, const char* key, const T& v) {
  out[key] = v;
}
}  // namespace detail

inline nlohmann::json fields(const HttpReq& r) {
  using detail::put;
  // Starting from an object matters when no field gets written: a default Json is null, which
  // would not compare equal to `{}`.
  nlohmann::json o = nlohmann::json::object();
  put(o, "method", r.method);
  put(o, "path", r.path);
  put(o, "json", r.json);
  put(o, "token", r.token);
  put(o, "timeout_ms", r.timeout_ms);
  return o;
}
inline nlohmann::json fields(const UploadReq& r) {
  using detail::put;
  nlohmann::json o = nlohmann::json::object();
  put(o, "id", r.id);
  put(o, "buf", r.buf);
  put(o, "filename", r.filename);
  put(o, "type", r.type);
  put(o, "token", r.token);
  put(o, "path", r.path);
  put(o, "mode", r.mode);
  return o;
}
inline nlohmann::json fields(const DownloadReq& r) {
  using detail::put;
  nlohmann::json o = nlohmann::json::object();
  put(o, "aid", r.aid);
  put(o, "token", r.token);
  return o;
}
inline nlohmann::json fields(const SaveOpenReq& r) {
  using detail::put;
  nlohmann::json o = nlohmann::json::object();
  put(o, "buf", r.buf);
  put(o, "name", r.name);
  put(o, "mime", r.mime);
  return o;
}
inline nlohmann::json fields(const NotifyReq& r) {
  using detail::put;
  // A record with neither title nor body set comes out as `{}`.
  nlohmann::json o = nlohmann::json::object();
  put(o, "title", r.title);
  put(o, "body", r.body);
  return o;
}
// The single braced pair starts with a string, so the library builds the object `{"on": ...}` and
// not an array. The field is written for false as well.
inline nlohmann::json fields(const AutoLaunchReq& r) { return nlohmann::json{{"on", r.on}}; }
inline nlohmann::json fields(const ExportReq& r) {
  // These three are written unconditionally; a record with no rows gives `"rows": []`.
  return nlohmann::json{{"kind", r.kind}, {"rows", r.rows}, {"name", r.name}};
}

}  // namespace tq::testing
