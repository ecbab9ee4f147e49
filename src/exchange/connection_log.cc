/*
 * Keeps a list of connection records in memory, backed by one JSON file, and turns it into JSON,
 * per-address summaries and CSV. ConnectionLog reads the file lazily through LoadLocked under mu_,
 * and every method that changes the list rewrites the whole file through SaveLocked. RecordClose
 * and RecordCloseAll act only after some call in this run has loaded the log. At load, entries
 * that have no end are marked incomplete. The list is trimmed to kMaxLogEntries by dropping the
 * oldest entries.
 */
#include "exchange/connection_log.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "core/files.h"
#include "core/json_codec_inl.h"
#include "core/log.h"

namespace korvane::exchange {

// Zero, empty and false values of hostId, user, localUser, ended, seconds and incomplete are left
// out of the object, so stored entries stay small.
core::Json Encode(const LogEntry& v) {
  core::Json out = core::Json::object();
  out["sessionId"] = v.session_id;
  if (v.host_id != 0) out["hostId"] = v.host_id;
  out["host"] = v.host;
  out["address"] = v.address;
  if (!v.user.empty()) out["user"] = v.user;
  if (!v.local_user.empty()) out["localUser"] = v.local_user;
  out["started"] = v.started;
  if (!v.ended.empty()) out["ended"] = v.ended;
  if (v.seconds != 0) out["seconds"] = v.seconds;
  if (v.incomplete) out["incomplete"] = true;
  return out;
}

core::Json Encode(const LogSummary& v) {
  core::Json out = core::Json::object();
  out["host"] = v.host;
  out["address"] = v.address;
  out["sessions"] = v.sessions;
  out["totalSeconds"] = v.total_seconds;
  out["lastStarted"] = v.last_started;
  if (v.incomplete != 0) out["incomplete"] = v.incomplete;
  return out;
}

core::Json Encode(const ConnectionReport& v) {
  core::Json out = core::Json::object();
  core::Json entries = core::Json::array();
  for (const LogEntry& e : v.entries) entries.push_back(Encode(e));
  core::Json hosts = core::Json::array();
  for (const LogSummary& s : v.hosts) hosts.push_back(Encode(s));
  out["entries"] = std::move(entries);
  out["hosts"] = std::move(hosts);
  return out;
}

core::Json Encode(const ConnectionLogState& v) {
  core::Json out = core::Json::object();
  out["enabled"] = v.enabled;
  out["entries"] = v.entries;
  return out;
}

// out is reset first, so a null value yields a default entry; a non-object throws DecodeError,
// which LoadLocked catches.
void Decode(const core::Json& value, LogEntry& out) {
  out = {};
  if (value.is_null()) return;
  if (!value.is_object()) throw core::DecodeError("log entry is " + std::string(value.type_name()));
  core::ReadField(value, "sessionId", out.session_id);
  core::ReadField(value, "hostId", out.host_id);
  core::ReadField(value, "host", out.host);
  core::ReadField(value, "address", out.address);
  core::ReadField(value, "user", out.user);
  core::ReadField(value, "localUser", out.local_user);
  core::ReadField(value, "started", out.started);
  core::ReadField(value, "ended", out.ended);
  core::ReadField(value, "seconds", out.seconds);
  core::ReadField(value, "incomplete", out.incomplete);
}

namespace {

// "2026-03-01T09:30:00Z" (or with a numeric offset, or fractional seconds)
// as seconds since the epoch.
std::optional<int64_t> ParseStamp(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, used = 0;
  std::string text(s);
  // %n stores how many characters the six fields consumed, so the fraction and zone that follow
  // can be examined; %n does not add to the returned count of 6.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &used) != 6) {
    return std::nullopt;
  }
  std::string_view rest = s.substr(static_cast<std::size_t>(used));
  if (!rest.empty() && rest[0] == '.') {  // fractions are dropped
    rest.remove_prefix(1);
    while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') rest.remove_prefix(1);
  }
  int offset = 0;
  if (rest == "Z" || rest == "z") {
    offset = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int oh = 0, om = 0;
    if (std::sscanf(std::string(rest.substr(1)).c_str(), "%2d:%2d", &oh, &om) != 2) return std::nullopt;
    offset = (rest[0] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                   std::chrono::day(static_cast<unsigned>(d))};
  // A seconds value of 60 (a leap second) is accepted and simply rolls into the next minute.
  if (!date.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // days is int64_t, so the sum is computed in 64 bits; the int products of the time fields stay
  // below 90000.
  return days * 86400 + h * 3600 + mi * 60 + sec - offset;
}

}  // namespace

int64_t SecondsBetween(std::string_view started, std::string_view ended) {
  auto a = ParseStamp(started);
  auto b = ParseStamp(ended);
  // Unparseable stamps, or an end before the start, yield 0 rather than a negative duration.
  if (!a || !b || *b < *a) return 0;
  return *b - *a;
}

std::vector<LogSummary> Summarise(const std::vector<LogEntry>& entries) {
  std::vector<LogSummary> out;
  std::map<std::string, std::size_t> at;  // address → index in out
  for (const LogEntry& e : entries) {
    // emplace inserts only for a new address and otherwise returns the existing index. For
    // addresses A, B, A, the third entry updates out[0].
    auto [it, fresh] = at.emplace(e.address, out.size());
    if (fresh) out.push_back(LogSummary{.address = e.address});
    LogSummary& s = out[it->second];
    // Overwritten by each entry, so the name from the last entry in input order wins.
    s.host = e.host;  // the latest entry's name
    s.sessions++;
    s.total_seconds += e.seconds;
    if (e.incomplete) s.incomplete++;
    // Compares the stamps as strings, which matches time order only when they share one format and
    // zone.
    if (e.started > s.last_started) s.last_started = e.started;
  }
  // The sort is stable, so summaries with equal totals and names keep their first-appearance
  // order.
  std::ranges::stable_sort(out, [](const LogSummary& a, const LogSummary& b) {
    if (a.total_seconds != b.total_seconds) return a.total_seconds > b.total_seconds;
    return a.host < b.host;
  });
  return out;
}

namespace {

// A CSV cell: quoted when it holds a comma, a quote or a line break. Text
// cells starting with a character that spreadsheets read as a formula get
// an apostrophe in front, so a host named "=HYPERLINK(…)" that came in
// through an imported list stays text.
std::string Cell(std::string_view text, bool is_text) {
  std::string v(text);
  if (is_text && !v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@' || v[0] == '\t' ||
                                v[0] == '\r')) {
    v.insert(v.begin(), '\'');
  }
  // Inside quotes, each quote is doubled, per CSV convention.
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string ToCSV(const std::vector<LogEntry>& entries) {
  std::string out = "host,address,ssh_user,local_user,started,ended,seconds,incomplete\n";
  for (const LogEntry& e : entries) {
    out += Cell(e.host, true);
    out += ',';
    out += Cell(e.address, true);
    out += ',';
    out += Cell(e.user, true);
    out += ',';
    out += Cell(e.local_user, true);
    out += ',';
    // Time stamps are passed as non-text, so they never get the apostrophe prefix; the two numeric
    // columns after them cannot hold separators and are written raw.
    out += Cell(e.started, false);
    out += ',';
    out += Cell(e.ended, false);
    out += ',';
    out += std::to_string(e.seconds);
    out += ',';
    out += e.incomplete ? "true" : "false";
    out += '\n';
  }
  return out;
}

std::string LocalUserName() {
  // sysconf returns -1 when there is no fixed limit; 16384 bytes is then used.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A zero return with found null means no passwd entry. That case, or an empty name, falls back
  // to $USER, and then to an empty string.
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_name &&
      *found->pw_name) {
    return found->pw_name;
  }
  const char* user = std::getenv("USER");
  return user ? user : "";
}

ConnectionLog::ConnectionLog(std::filesystem::path path, std::function<std::string()> now)
    : path_(std::move(path)), now_(std::move(now)) {}

void ConnectionLog::Load() {
  std::lock_guard lock(mu_);
  LoadLocked();
}

void ConnectionLog::LoadLocked() {
  // The flag is set before reading, so a missing or broken file is not read again in this run.
  if (loaded_) return;
  loaded_ = true;
  entries_.clear();
  auto content = core::ReadFile(path_);
  if (!content) return;  // missing or unreadable: empty
  std::optional<std::vector<LogEntry>> decoded;
  // A JSON parse failure, a non-array value and decode exceptions all leave decoded empty.
  if (auto parsed = core::ParseJson(*content); parsed && parsed->is_array()) {
    try {
      std::vector<LogEntry> list;
      core::Decode(*parsed, list);
      decoded = std::move(list);
    } catch (const core::DecodeError&) {
    } catch (const nlohmann::json::exception&) {
    }
  }
  if (!decoded) {
    std::error_code ec;
    std::filesystem::path aside = path_;
    aside += ".broken";
    // Moving the bad file aside keeps the next save from overwriting its content; a rename error
    // is only ignored here.
    std::filesystem::rename(path_, aside, ec);
    core::LogLine(fmt::format("connection log: {} is not a list of entries; set aside as {}", path_.string(),
                              aside.string()));
    return;
  }
  entries_ = std::move(*decoded);
  bool marked = false;
  for (LogEntry& e : entries_) {
    // An entry still open at load was left by an earlier run. Marking it incomplete makes
    // RecordClose and RecordCloseAll skip it from now on.
    if (e.ended.empty() && !e.incomplete) {
      e.incomplete = true;
      marked = true;
    }
  }
  // Trimming keeps the newest kMaxLogEntries. It is written out only if some entry was marked;
  // otherwise the next save writes it.
  if (entries_.size() > kMaxLogEntries) {
    entries_.erase(entries_.begin(), entries_.end() - static_cast<std::ptrdiff_t>(kMaxLogEntries));
  }
  if (marked) SaveLocked();
}

void ConnectionLog::SaveLocked() {
  core::Json list = core::Json::array();
  for (const LogEntry& e : entries_) list.push_back(Encode(e));
  // If the directory cannot be created, the entry stays in memory only, with nothing logged.
  if (auto st = core::EnsureDir(path_.parent_path()); !st) return;
  if (auto st = core::WriteFileAtomic(path_, core::DumpJson(list, 2), core::kOwnerOnlyFile); !st) {
    core::LogLine("connection log: cannot write " + path_.string() + ": " + st.error().message());
  }
}

void ConnectionLog::RecordOpen(const std::string& session_id, int64_t host_id, const std::string& display_name,
                               const std::string& address, const std::string& user) {
  std::lock_guard lock(mu_);
  LoadLocked();
  // The local user name is looked up again for each new entry.
  entries_.push_back(LogEntry{.session_id = session_id,
                              .host_id = host_id,
                              .host = display_name,
                              .address = address,
                              .user = user,
                              .local_user = LocalUserName(),
                              .started = now_()});
  if (entries_.size() > kMaxLogEntries) {
    entries_.erase(entries_.begin(), entries_.end() - static_cast<std::ptrdiff_t>(kMaxLogEntries));
  }
  SaveLocked();
}

void ConnectionLog::RecordClose(const std::string& session_id) {
  std::lock_guard lock(mu_);
  // Without a load in this run, no entry can belong to a session opened in this run.
  if (!loaded_) return;
  // Searches newest first, so a reused session_id closes its latest open entry.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->session_id != session_id || !it->ended.empty() || it->incomplete) continue;
    it->ended = now_();
    it->seconds = SecondsBetween(it->started, it->ended);
    SaveLocked();
    return;
  }
}

void ConnectionLog::RecordCloseAll() {
  std::lock_guard lock(mu_);
  if (!loaded_) return;
  bool changed = false;
  for (LogEntry& e : entries_) {
    if (!e.ended.empty() || e.incomplete) continue;
    changed = true;
    // now_ is called once per entry, so entries closed together may get slightly different end
    // stamps.
    e.ended = now_();
    e.seconds = SecondsBetween(e.started, e.ended);
  }
  if (changed) SaveLocked();
}

int64_t ConnectionLog::Count() {
  std::lock_guard lock(mu_);
  LoadLocked();
  return static_cast<int64_t>(entries_.size());
}

ConnectionReport ConnectionLog::Report() {
  std::lock_guard lock(mu_);
  LoadLocked();
  ConnectionReport r;
  // The report gets a reversed copy, newest first. Summarise gets the stored order, so the first
  // appearance of an address is its oldest entry.
  r.entries.assign(entries_.rbegin(), entries_.rend());
  r.hosts = Summarise(entries_);
  return r;
}

std::string ConnectionLog::CSV() {
  std::lock_guard lock(mu_);
  LoadLocked();
  return ToCSV(entries_);
}

// Memory is emptied and marked loaded before removing the file. Even when removal fails, the
// file's old entries are not read back in this run.
core::Status ConnectionLog::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
  loaded_ = true;
  std::error_code ec;
  // remove returns false with no error when the file is absent; the no_such_file check also covers
  // an absence reported as an error.
  if (!std::filesystem::remove(path_, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    return core::Fail(fmt::format("cannot remove the log: {}", ec.message()));
  }
  return {};
}

}  // namespace korvane::exchange
