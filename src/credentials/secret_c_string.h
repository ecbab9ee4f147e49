// SecretCString: a NUL-terminated copy of secret text (a password, a key
// file's content) for handing to a C library, wiped when it goes out of
// scope. Not thread-safe; meant as a local.
#pragma once

#include <string>
#include <string_view>

#include "core/files.h"

namespace korvane::credentials {

class SecretCString {
 public:
  explicit SecretCString(std::string_view s) : text_(s) {}
  SecretCString(const SecretCString&) = delete;
  SecretCString& operator=(const SecretCString&) = delete;
  ~SecretCString() { core::Wipe(text_); }

  // Returns the NUL-terminated copy, valid while this object lives.
  const char* c_str() const { return text_.c_str(); }
  // Returns whether the text holds a NUL byte, which C callers would see as
  // its end.
  bool HasInnerNul() const { return text_.find('\0') != std::string::npos; }

 private:
  std::string text_;
};

}  // namespace korvane::credentials
