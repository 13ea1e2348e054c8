// A value or a typed error: what fallible operations of the framework and the platform layer return.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace base {

// What kind of failure an error is; the text says what happened in the system's own words.
enum class ErrorCode {
  failed,         // anything not named below
  invalid_input,  // the caller's input cannot be used
  not_found,
  io,             // the file system or a device refused
  network,
  timeout,
  cancelled,
};

struct Error {
  std::string message;
  ErrorCode code = ErrorCode::failed;
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}              // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}          // NOLINT(google-explicit-constructor)
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).message; }
  ErrorCode error_code() const { return std::get<1>(v_).code; }
  const Error& error_info() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success or an error text.
class Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT
  static Status success() { return {}; }
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.message; }
  ErrorCode error_code() const { return error_.code; }
  const Error& error_info() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace base
