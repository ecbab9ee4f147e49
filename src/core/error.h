// Error values of the backend.
//
// Fallible functions return Result<T> (std::expected<T, Error>). An Error
// carries a message chain, where each step prefixes its own lower-case word
// ("read store: open: No such file or directory"), and a kind that callers
// classify by — never by parsing the text. Errors are plain values and safe
// to copy between threads.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace korvane::core {

enum class ErrorKind {
  kOther,
  kNotFound,          // a file or record that does not exist
  kPermissionDenied,
  kParse,             // input that does not decode
  kIo,
  kCrypto,
  kUnknownHost,
  kHostKeyChanged,
  kAuthFailed,
  kNeedsPassphrase,
  kWrongPassphrase,
  kNoAgent,
  kNameNotResolved,
  kTimeout,
  kRefused,
  kUnreachable,
  kSessionLimit,
  kForwardingProhibited,
  kCancelled,
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : message_(std::move(message)), kind_(kind) {}

  // An error from errno, classified (ENOENT → kNotFound, EACCES/EPERM →
  // kPermissionDenied, else kIo); the text is strerror's.
  static Error FromErrno(int err);

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  bool Is(ErrorKind kind) const { return kind_ == kind; }

  // Returns this error with "<prefix>: " in front of its message; kind and
  // payload are kept so that callers further up can still classify it.
  Error Wrap(std::string_view prefix) const&;
  Error Wrap(std::string_view prefix) &&;

  // Named details some kinds carry (fingerprints of a host-key error).
  const std::string& Detail(const std::string& key) const;
  Error& SetDetail(std::string key, std::string value);

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kOther;
  std::map<std::string, std::string> details_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace korvane::core
