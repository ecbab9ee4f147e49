// Moving files between this machine and a host over a session's SFTP
// client: a planned upload run (directories, then files, with progress,
// cancellation between pieces and a list of what failed), single-file
// uploads and downloads. Everything streams: no file is held in memory
// whole. A download lands under a ".part" name and takes its real name only
// when every byte has arrived.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "sftp/manager.h"
#include "sftp/upload_plan.h"

namespace korvane::sftp {

struct UploadProgress {
  int done = 0;
  int total = 0;
  int64_t bytes = 0;
  int64_t total_bytes = 0;
  std::string current;
};

struct UploadFailure {
  std::string local_path;
  std::string remote_path;
  std::string message;
};

struct UploadResult {
  int uploaded = 0;
  int64_t bytes = 0;
  std::vector<UploadFailure> failed;
  bool cancelled = false;
};

struct RunHooks {
  std::function<void(const UploadProgress&)> progress;
  std::function<bool()> cancelled;
  std::function<std::chrono::steady_clock::time_point()> now;  // null: the steady clock
};

// Runs a confirmed plan: creates the directories that do not exist, then
// writes the files in order. One failure never ends the run. `changed`
// receives the directories whose listings changed (sorted, once each).
UploadResult RunUpload(Manager& manager, const std::string& id, const std::vector<std::string>& dirs,
                       const std::vector<UploadEntry>& files, const RunHooks& hooks, std::vector<std::string>& changed);

// Streams a local file to `remote_path` (replacing it); the remote path
// written. SFTP_005 for a local file that cannot be read, SFTP_007 for a
// folder.
core::AppResult<std::string> UploadFile(Manager& manager, const std::string& id, const std::string& dest_dir,
                                        const std::string& local_path);

// Streams the remote file into `local_path` through "<local_path>.part".
core::AppResult<void> DownloadTo(Manager& manager, const std::string& id, const std::string& remote_path,
                                 const std::string& local_path);

// The name a download is offered under: the remote path's last element,
// never a path of its own ("download" when there is none).
std::string DownloadName(std::string_view remote_path);

}  // namespace korvane::sftp
