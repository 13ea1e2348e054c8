// A value or a typed error: what fallible operations of the framework and the platform layer return.
#pragma once

#include <string>
#include <type_traits>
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

// A value or an error; the error type is `Error` unless a layer has a richer one of its own (the
// HTTP client's names the URL and the kind of failure apart).
template <class T, class E = Error>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& failure() const { return std::get<1>(v_); }
  const std::string& error() const
    requires std::is_same_v<E, Error>
  {
    return std::get<1>(v_).message;
  }
  ErrorCode error_code() const
    requires std::is_same_v<E, Error>
  {
    return std::get<1>(v_).code;
  }

 private:
  std::variant<T, E> v_;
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
  const Error& failure() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace base
