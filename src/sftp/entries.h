// The small pure pieces behind the records of the remote file browser: the
// mode text shown beside each entry, the classification of a file for the
// viewers (the mime hint), text detection, timestamps, the per-host read
// limits and the "/"-only path arithmetic of remote paths.
//
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::sftp {

// The type and permission text of an entry, from the permissions word of an
// SFTP attribute block (POSIX st_mode: S_IFMT type bits, set-user-ID,
// set-group-ID, sticky and the nine permission bits, as OpenSSH's
// sftp-server sends it). One letter per type or special bit, in the order
// "dalTLDpSugct?" — "d" directory, "L" symbolic link, "D" device (block or
// character), "p" named pipe, "S" socket, "u" set-user-ID, "g" set-group-ID,
// "c" character device, "t" sticky, "?" any type other than a regular file or
// those — or "-" when there is none; then "rwxrwxrwx" with "-" for each clear
// bit. "-rw-r--r--", "drwxr-xr-x", "Lrwxrwxrwx", "Dcrw-rw-rw-".
std::string ModeText(uint32_t permissions);

// The lower-cased extension of `name`, dot included (".go"): the text from
// the last "." that follows the last "/"; "" when there is none.
std::string ExtOf(std::string_view name);

// How the viewers treat the file at `path`: "image", "pdf", "markdown",
// "html", "code" or "binary", by its extension, or for a few well-known
// names without one (Makefile, .bashrc, LICENSE, …) by its base name.
std::string MimeHintFor(std::string_view path);

// Whether `data` should be shown as text: empty data is; otherwise the first
// 512 bytes must hold no zero byte and be valid UTF-8, where a character cut
// at the end of a sample of longer data does not count against it.
bool IsText(std::string_view data);

// RFC 3339 in UTC with whole seconds: "2024-01-02T03:04:05Z".
std::string FormatTime(int64_t unix_seconds);

// The read limits of one SFTP session, in bytes.
struct Limits {
  int64_t text_bytes;
  int64_t image_bytes;
};

inline constexpr int64_t kDefaultTextLimit = 512 * 1024;
inline constexpr int64_t kDefaultImageLimit = 20 * 1024 * 1024;
inline constexpr int64_t kLimitCap = 32 * 1024 * 1024;

// Resolves the limits from the global settings "sftp_max_text_kb" (KiB) and
// "sftp_max_image_mb" (MiB), given as their stored text ("" when missing),
// and the host's overrides (KiB, MiB; 0 or less means none). A setting that
// is not a whole decimal integer or is below 1 leaves the default; a host
// value of 1 or more replaces the setting; the result is capped at 32 MiB.
Limits ResolveLimits(std::string_view text_kb_setting, std::string_view image_mb_setting, int host_text_kb,
                     int host_image_mb);

// Remote path arithmetic with "/" as the only separator (a backslash is an
// ordinary character of a name), with the semantics of Go's path package.

// The shortest equivalent path: repeated "/" collapsed, "." elements dropped,
// "name/.." pairs removed, ".." at the start of an absolute path dropped;
// "" becomes ".".
std::string CleanPath(std::string_view path);

// `dir` and `name` joined with "/" and cleaned; an empty element is left
// out, and two empty ones give "".
std::string JoinPath(std::string_view dir, std::string_view name);

// Everything but the last element, cleaned: "/a/b" → "/a", "/a" → "/",
// "a" → ".".
std::string DirOf(std::string_view path);

// The last element, trailing "/" ignored: "/a/b/" → "b", "/" → "/",
// "" → ".".
std::string BaseOf(std::string_view path);

}  // namespace korvane::sftp
