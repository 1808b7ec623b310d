/*
 * Result<T> wraps a variant whose index 0 holds the value and index 1 an Error; Status holds only
 * an Error and a failed flag for actions that return nothing. Both convert implicitly from their
 * payload, so a function can return a value or make_error(...) directly, and [[nodiscard]] makes
 * callers look at the outcome.
 */
#pragma once
// Failures are values: a Result holds either a value or an Error carrying the user-facing message.

#include <string>
#include <utility>
#include <variant>

namespace kavel {

struct Error {
  std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // No checks of their own: on a failed Result std::get throws std::bad_variant_access, so test
  // ok() first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // Moves the value out, leaving the Result with a moved-from T.
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // Throws bad_variant_access when the Result holds a value.
  const Error& error() const { return std::get<1>(v_); }
  const std::string& message() const { return error().message; }

  // Copies value() when ok, so T must be copyable.
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

// Result of an action that gives nothing back on success.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT(google-explicit-constructor)
  static Status success() { return Status(); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // A successful Status holds a default Error, so error() and message() give an empty message.
  const Error& error() const { return error_; }
  const std::string& message() const { return error_.message; }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace kavel
