// AppError: what a bound operation reports to the page when it fails.
//
// A code from the table below (the page translates it through its message
// catalogue under "errors.<code>") and the detail text. Its text form is
// "CODE: message". Only bound operations make AppErrors; everything below
// them returns core::Error.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvane::core {

namespace codes {
inline constexpr std::string_view kSys000 = "SYS_000";
inline constexpr std::string_view kSys001 = "SYS_001";
inline constexpr std::string_view kSsh000 = "SSH_000";
inline constexpr std::string_view kSsh001 = "SSH_001";
inline constexpr std::string_view kSsh002 = "SSH_002";
inline constexpr std::string_view kSsh003 = "SSH_003";
inline constexpr std::string_view kSsh004 = "SSH_004";
inline constexpr std::string_view kSsh005 = "SSH_005";
inline constexpr std::string_view kSsh006 = "SSH_006";
inline constexpr std::string_view kSsh007 = "SSH_007";
inline constexpr std::string_view kSsh008 = "SSH_008";
inline constexpr std::string_view kSsh009 = "SSH_009";
inline constexpr std::string_view kSsh010 = "SSH_010";
inline constexpr std::string_view kSsh011 = "SSH_011";
inline constexpr std::string_view kSsh012 = "SSH_012";
inline constexpr std::string_view kSsh013 = "SSH_013";
inline constexpr std::string_view kAuth001 = "AUTH_001";
inline constexpr std::string_view kAuth002 = "AUTH_002";
inline constexpr std::string_view kAuth003 = "AUTH_003";
inline constexpr std::string_view kAuth004 = "AUTH_004";
inline constexpr std::string_view kAuth005 = "AUTH_005";
inline constexpr std::string_view kAuth006 = "AUTH_006";
inline constexpr std::string_view kPty000 = "PTY_000";
inline constexpr std::string_view kPty001 = "PTY_001";
inline constexpr std::string_view kPty002 = "PTY_002";
inline constexpr std::string_view kDb000 = "DB_000";
inline constexpr std::string_view kDb001 = "DB_001";
inline constexpr std::string_view kDb002 = "DB_002";
inline constexpr std::string_view kDb003 = "DB_003";
inline constexpr std::string_view kDb004 = "DB_004";
inline constexpr std::string_view kKey000 = "KEY_000";
inline constexpr std::string_view kKey001 = "KEY_001";
inline constexpr std::string_view kKey002 = "KEY_002";
inline constexpr std::string_view kKey003 = "KEY_003";
inline constexpr std::string_view kSftp000 = "SFTP_000";
inline constexpr std::string_view kSftp001 = "SFTP_001";
inline constexpr std::string_view kSftp002 = "SFTP_002";
inline constexpr std::string_view kSftp003 = "SFTP_003";
inline constexpr std::string_view kSftp004 = "SFTP_004";
inline constexpr std::string_view kSftp005 = "SFTP_005";
inline constexpr std::string_view kSftp006 = "SFTP_006";
inline constexpr std::string_view kSftp007 = "SFTP_007";
inline constexpr std::string_view kUrl001 = "URL_001";
inline constexpr std::string_view kUrl002 = "URL_002";
inline constexpr std::string_view kUrl003 = "URL_003";
inline constexpr std::string_view kUrl004 = "URL_004";
inline constexpr std::string_view kUrl005 = "URL_005";
inline constexpr std::string_view kUrl006 = "URL_006";
}  // namespace codes

struct AppError {
  std::string code;
  std::string message;
  std::string fingerprint;  // left out of the JSON form when empty

  // "CODE: message".
  std::string Text() const;
  // A failed diagnostic call returns plain text; the page reads it as SYS_000.
  bool IsPlain() const { return code.empty(); }

  friend bool operator==(const AppError&, const AppError&) = default;
};

inline AppError MakeAppError(std::string_view code, std::string message) {
  return AppError{std::string(code), std::move(message), {}};
}
// A plain error text without a code (diagnostic operations).
inline AppError PlainError(std::string message) { return AppError{{}, std::move(message), {}}; }

template <typename T>
using AppResult = std::expected<T, AppError>;

inline std::unexpected<AppError> AppFail(std::string_view code, std::string message) {
  return std::unexpected<AppError>(MakeAppError(code, std::move(message)));
}

// Whether `text` starts with a code: 2–6 capital letters, "_", 3 digits.
bool StartsWithErrorCode(std::string_view text);

}  // namespace korvane::core
