/*
 * Builds errors from errno, prefixes messages while keeping kind and details, and stores named
 * details in a sorted map.
 */
#include "core/error.h"

#include <cerrno>
#include <cstring>

namespace korvane::core {

Error Error::FromErrno(int err) {
  ErrorKind kind = ErrorKind::kIo;
  if (err == ENOENT) kind = ErrorKind::kNotFound;
  if (err == EACCES || err == EPERM) kind = ErrorKind::kPermissionDenied;
  // The text is copied into the Error's string before buf goes out of scope.
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return Error(text, kind);
}

Error Error::Wrap(std::string_view prefix) const& {
  // Copying and delegating to the rvalue overload keeps a single body for both forms.
  Error copy = *this;
  return std::move(copy).Wrap(prefix);
}

Error Error::Wrap(std::string_view prefix) && {
  std::string message;
  message.reserve(prefix.size() + 2 + message_.size());
  // "open" with message "Permission denied" becomes "open: Permission denied".
  message.append(prefix).append(": ").append(message_);
  message_ = std::move(message);
  return std::move(*this);
}

const std::string& Error::Detail(const std::string& key) const {
  // A missing key returns a reference to this static, so a returned reference stays valid for the
  // program's lifetime.
  static const std::string kEmpty;
  auto it = details_.find(key);
  return it == details_.end() ? kEmpty : it->second;
}

Error& Error::SetDetail(std::string key, std::string value) {
  // An existing key is overwritten; returning *this lets calls chain.
  details_[std::move(key)] = std::move(value);
  return *this;
}

}  // namespace korvane::core
