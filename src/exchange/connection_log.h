// The connection log: which host was connected, by whom, when and for how
// long — never what was done there.
//
// Kept in memory after its first load and written whole to its file after
// every change (mode 0600, directory 0700). At most kMaxEntries entries: the
// oldest go first. Entries without an end found at the first load (the
// program was killed) are marked unfinished and never get an end later.
// Whether new connections are recorded is the caller's decision (the
// setting lives in the store); closing an entry works whether or not.
//
// Thread-safe: one lock guards the entries, the loaded flag and the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json_codec.h"

namespace korvane::exchange {

inline constexpr std::string_view kConnectionLogFile = "korvane-connections.json";
inline constexpr std::size_t kMaxLogEntries = 5000;

struct LogEntry {
  std::string session_id;
  int64_t host_id = 0;
  std::string host;
  std::string address;
  std::string user;
  std::string local_user;
  std::string started;
  std::string ended;
  int64_t seconds = 0;
  bool incomplete = false;
  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

struct LogSummary {
  std::string host;
  std::string address;
  int64_t sessions = 0;
  int64_t total_seconds = 0;
  std::string last_started;
  int64_t incomplete = 0;
  friend bool operator==(const LogSummary&, const LogSummary&) = default;
};

struct ConnectionReport {
  std::vector<LogEntry> entries;  // newest first
  std::vector<LogSummary> hosts;
};

struct ConnectionLogState {
  bool enabled = false;
  int64_t entries = 0;
};

core::Json Encode(const LogEntry& v);
core::Json Encode(const LogSummary& v);
core::Json Encode(const ConnectionReport& v);
core::Json Encode(const ConnectionLogState& v);
void Decode(const core::Json& value, LogEntry& out);

// Whole seconds from `started` to `ended` (RFC 3339); 0 when either does
// not parse or the difference is negative.
int64_t SecondsBetween(std::string_view started, std::string_view ended);

// Per address, in order of first appearance, then sorted by total time
// (descending), ties by display name (byte order).
std::vector<LogSummary> Summarise(const std::vector<LogEntry>& entries);

// The report as CSV: a header row and one row per entry (stored order),
// fields quoted where they hold a comma, quote or line break, text cells that
// a spreadsheet would take for a formula prefixed with an apostrophe, every
// row ended by a line feed.
std::string ToCSV(const std::vector<LogEntry>& entries);

// The local login name: the system's user name for this process, else $USER.
std::string LocalUserName();

class ConnectionLog {
 public:
  // `path` is the log file; `now` gives the current time stamp (RFC 3339
  // UTC, whole seconds).
  ConnectionLog(std::filesystem::path path, std::function<std::string()> now);

  const std::filesystem::path& path() const { return path_; }

  // Appends an entry for an established connection (loading the log first)
  // and saves. Write failures are ignored: the entry stays in memory.
  void RecordOpen(const std::string& session_id, int64_t host_id, const std::string& display_name,
                  const std::string& address, const std::string& user);
  // Ends the newest open entry of `session_id`, when the log was loaded in
  // this run; saves when one was found.
  void RecordClose(const std::string& session_id);
  // Ends every entry opened in this run that is still open (shut-down with
  // sessions still connected).
  void RecordCloseAll();

  // The number of entries (loading the log first).
  int64_t Count();
  // Entries newest first and the summaries (loading the log first).
  ConnectionReport Report();
  // The CSV of the entries held in memory (loading the log first).
  std::string CSV();
  // Empties the log and removes its file; a missing file is fine. Fails with
  // "cannot remove the log: …".
  core::Status Clear();
  // Loads the log now if it was not loaded in this run (marks entries left
  // open by an earlier run unfinished).
  void Load();

 private:
  void LoadLocked();  // mu_ held
  void SaveLocked();  // mu_ held; failures ignored

  const std::filesystem::path path_;
  const std::function<std::string()> now_;
  std::mutex mu_;
  bool loaded_ = false;          // guarded by mu_
  std::vector<LogEntry> entries_;  // guarded by mu_; oldest first
};

}  // namespace korvane::exchange
