// Planning an upload of a local file or folder (a dry run: nothing is
// written anywhere), and the remote path of a pasted image.
//
// A plan lists the remote directories to create (parents first), the files
// to copy with their sizes and whether something already sits at their
// remote path, and what was skipped and why. The user confirms it and the
// run copies exactly that.
//
// Names are taken literally: "/" is the only separator, locally and on the
// remote, and a backslash is an ordinary character of a name. A local folder
// holding a file called "..\..\.ssh\authorized_keys" uploads a file of that
// very name into the destination, never two levels above it. Every remote
// path of a plan is checked to lie below the destination.
//
// Symbolic links are listed as skipped, never followed. Pure apart from
// reading the local tree and the existence callback; thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvane::sftp {

struct UploadEntry {
  std::string local_path, remote_path;
  int64_t size = 0;
  bool exists = false;  // something already sits at remote_path; the caller asks the user
};

// reason: "permission", "symlink", "special" (device, pipe, socket) or
// "unreadable"; detail: the error text, "" when there is none.
struct SkippedEntry {
  std::string local_path, reason, detail;
};

struct UploadPlan {
  std::vector<std::string> dirs;  // remote directories to create, parents before children
  std::vector<UploadEntry> files;  // in walk order (lexical, depth first)
  std::vector<SkippedEntry> skipped;
  int64_t total_bytes = 0;  // sum of the files' sizes
  int conflicts = 0;        // files whose remote path exists
};

// `dir` with one trailing "/" dropped, "/", and `name` with one leading "/"
// dropped; "/" + name when dir is empty. Backslashes stay as they are.
std::string JoinRemote(std::string_view dir, std::string_view name);

// Whether something exists at a remote path (a stat of it succeeds).
using RemoteExists = std::function<bool(const std::string& remote_path)>;

// Plans the upload of `local_path` (a file or a folder; trailing "/" are
// dropped) into the remote directory `dest_dir`, where it keeps its base
// name. A folder is walked in lexical order without following links.
// Entries that cannot be uploaded are listed in `skipped`; the walk goes on.
// Fails with "cannot read <path>: …" when the local path itself cannot be
// examined, and refuses a path that names no file or folder ("", "/", "."
// or ".." as its last element). `exists` is asked once per file.
core::Result<UploadPlan> PlanUpload(const std::string& local_path, const std::string& dest_dir,
                                    const RemoteExists& exists);

// A refusal of PasteRemotePath: the application error code ("SFTP_004",
// "SFTP_005") and the message.
struct PastePathError {
  std::string code;
  std::string message;
};

// Where a pasted image named `name` goes: home + "/.korvane/pastes/" + name.
// Both are trimmed of white space and the home of trailing "/". Refused:
// an empty home (SFTP_004 "remote home unknown"), an empty name (SFTP_005
// "no file name given"), a name with "/" or "\" (SFTP_005 "file name must
// not contain a path: …"), a name starting with "." (SFTP_005 "file name
// must not start with a dot: …") and a name with control characters, which
// would break the shell line the path is typed into (SFTP_005 "file name
// must not contain control characters: …").
std::expected<std::string, PastePathError> PasteRemotePath(std::string_view home, std::string_view name);

}  // namespace korvane::sftp
