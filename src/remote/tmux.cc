#include "remote/tmux.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <charconv>
#include <chrono>
#include <limits>
#include <optional>

#include "core/text.h"

namespace korvane::remote {
namespace {

using core::ShellQuote;
using core::TrimSpace;

// Creation times outside these bounds (0000-01-01 and 9999-12-31T23:59:59
// UTC) have no four-digit RFC 3339 form; tmux never reports one.
constexpr std::int64_t kMinRfc3339Seconds = -62167219200;
constexpr std::int64_t kMaxRfc3339Seconds = 253402300799;

bool IsTabUUIDChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// `value` as one tmux command argument that tmux stores unchanged. tmux
// reads a ";" at the very end of an argument as the end of the command
// (and drops it), and "\;" there as a literal ";": so a value ending in ";"
// gets a backslash before that last ";". Nothing else in an argument given
// on the command line is special to tmux.
std::string TmuxArgument(std::string_view value) {
  std::string out(value);
  if (!out.empty() && out.back() == ';') out.insert(out.size() - 1, 1, '\\');
  return ShellQuote(out);
}

// The exact-match target of a session ("=name:"): with a bare name tmux
// falls back to the first session whose name starts with it.
std::string Target(std::string_view name) { return fmt::format("'={}:'", name); }

// Checks that `name` is one we build, so that it can be placed in single
// quotes and in a printf format without escaping.
core::Status CheckName(std::string_view name) {
  if (auto uuid = TabUUIDOf(name); !uuid) return core::Fail(uuid.error());
  return {};
}

// The eight option fragments both attach commands share.
std::string SessionOptions(std::string_view name, bool mouse_on) {
  std::string t = Target(name);
  std::string out;
  out += fmt::format("tmux set-option -t {} status off >/dev/null 2>&1; ", t);
  out +=
      "if ! tmux show-options -g terminal-overrides 2>/dev/null | grep -q 'smcup@'; then tmux set-option -ga "
      "terminal-overrides ',*:smcup@:rmcup@' >/dev/null 2>&1; fi; ";
  out += fmt::format("tmux set-option -t {} mouse {} >/dev/null 2>&1; ", t, mouse_on ? "on" : "off");
  out += "tmux set-option -g allow-passthrough on >/dev/null 2>&1; ";
  out += "tmux set-option -g set-clipboard on >/dev/null 2>&1; ";
  out +=
      "if ! tmux show-options -s terminal-features 2>/dev/null | grep -q ' xterm-256color:clipboard$'; then tmux "
      "set-option -sa terminal-features ',xterm-256color:clipboard' >/dev/null 2>&1; fi; ";
  out +=
      "if ! tmux show-options -s terminal-features 2>/dev/null | grep -q ' xterm-256color:hyperlinks$'; then tmux "
      "set-option -sa terminal-features ',xterm-256color:hyperlinks' >/dev/null 2>&1; fi; ";
  out += "tmux set-option -s extended-keys on >/dev/null 2>&1; ";
  return out;
}

// The remote printf's own text: \033 and \\ are its escapes, %d formats
// the shell's $?.
constexpr std::string_view kExitMarkerFragment = R"(printf '\033_korvane;exit=%d\033\\' "$?"; )";

std::optional<std::int64_t> ParseInt64(std::string_view s) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

std::string Rfc3339Utc(std::int64_t unix_seconds) {
  using namespace std::chrono;
  sys_seconds t{seconds(unix_seconds)};
  sys_days day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss hms{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

// ---- markers ----

constexpr std::string_view kApcOpen = "\x1b_korvane;";
constexpr std::string_view kSt = "\x1b\\";
constexpr std::string_view kAttachOkBody = "attach=ok\x1b\\";
constexpr std::string_view kSessionFreshBody = "session=fresh\x1b\\";
constexpr std::string_view kExitBody = "exit=";

enum class Match { kNo, kPartial, kFull };

// Compares the start of `s` with `want`: kFull when `s` begins with all of
// it, kPartial when `s` ends before `want` does and agrees so far.
Match Prefix(std::string_view s, std::string_view want) {
  std::size_t n = std::min(s.size(), want.size());
  if (s.substr(0, n) != want.substr(0, n)) return Match::kNo;
  return n == want.size() ? Match::kFull : Match::kPartial;
}

struct MarkerMatch {
  Match match = Match::kNo;
  std::size_t size = 0;  // bytes of a full match
  Marker marker;
};

// Whether `s` (which starts with ESC) starts with a marker.
MarkerMatch MatchMarker(std::string_view s) {
  Match open = Prefix(s, kApcOpen);
  if (open != Match::kFull) return {open};
  std::string_view body = s.substr(kApcOpen.size());
  for (auto [text, kind] :
       {std::pair{kAttachOkBody, Marker::Kind::kAttachOk}, std::pair{kSessionFreshBody, Marker::Kind::kSessionFresh}}) {
    Match m = Prefix(body, text);
    if (m == Match::kFull) return {m, kApcOpen.size() + text.size(), Marker{kind}};
    if (m == Match::kPartial) return {m};
  }
  Match exit = Prefix(body, kExitBody);
  if (exit != Match::kFull) return {exit};
  std::string_view rest = body.substr(kExitBody.size());
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits > kMaxExitDigits || (digits > 1 && rest[0] == '0')) return {};
  if (digits == rest.size()) return {Match::kPartial};
  if (digits == 0) return {};
  Match end = Prefix(rest.substr(digits), kSt);
  if (end != Match::kFull) return {end};
  int code = 0;
  std::from_chars(rest.data(), rest.data() + digits, code);
  return {Match::kFull, kApcOpen.size() + kExitBody.size() + digits + kSt.size(), Marker{Marker::Kind::kExit, code}};
}

}  // namespace

// ---- session names ----

core::Status ValidateTabUUID(std::string_view tab_uuid) {
  bool ok = !tab_uuid.empty() && tab_uuid.size() <= kMaxTabUUIDSize;
  for (char c : tab_uuid) ok = ok && IsTabUUIDChar(c);
  if (!ok) return core::Fail("invalid tab UUID " + core::Quote(tab_uuid), core::ErrorKind::kParse);
  return {};
}

core::Result<std::string> SessionName(std::string_view tab_uuid) {
  if (auto ok = ValidateTabUUID(tab_uuid); !ok) return core::Fail(ok.error());
  return std::string(kSessionPrefix) + std::string(tab_uuid);
}

core::Result<std::string> TabUUIDOf(std::string_view session_name) {
  if (!session_name.starts_with(kSessionPrefix)) {
    return core::Fail("invalid session name " + core::Quote(session_name), core::ErrorKind::kParse);
  }
  std::string_view uuid = session_name.substr(kSessionPrefix.size());
  if (auto ok = ValidateTabUUID(uuid); !ok) return core::Fail(ok.error());
  return std::string(uuid);
}

// ---- command builders ----

core::Result<std::string> AttachCommand(std::string_view name, bool mouse_on, std::string_view owner_id) {
  if (auto ok = CheckName(name); !ok) return core::Fail(ok.error());
  std::string t = Target(name);
  std::string owner;
  if (!owner_id.empty()) {
    owner = fmt::format("tmux set-option -t {} @korvane_owner {} >/dev/null 2>&1; ", t, TmuxArgument(owner_id));
  }
  std::string out(kTmuxPathPrefix);
  out += fmt::format("if tmux has-session -t {} 2>/dev/null; then :; else tmux new-session -d -s '{}'; ", t, name);
  out += owner;
  out += R"(printf '\r\n\033[33m[korvane] The previous protected session is gone — started a fresh one.\033[0m\r\n'; )"
         R"(printf '\033_korvane;session=fresh\033\\'; fi; )";
  out += SessionOptions(name, mouse_on);
  out += fmt::format("tmux attach-session -d -t {}; ", t);
  out += kExitMarkerFragment;
  return out;
}

core::Result<std::string> AttachOnlyCommand(std::string_view name, bool mouse_on) {
  if (auto ok = CheckName(name); !ok) return core::Fail(ok.error());
  std::string t = Target(name);
  std::string out(kTmuxPathPrefix);
  out += fmt::format("if tmux has-session -t {} 2>/dev/null; then ", t);
  out += SessionOptions(name, mouse_on);
  out += R"(printf '\033_korvane;attach=ok\033\\'; )";
  out += fmt::format("tmux attach-session -d -t {}; ", t);
  out += kExitMarkerFragment;
  out += "else ";
  // The name is checked to hold no "%" or "\", so it is plain text in
  // printf's format.
  out += fmt::format(R"(printf '\r\n\033[31m[korvane] tmux session {} no longer exists on this host.\033[0m\r\n'; )",
                     name);
  out += R"(printf '\033_korvane;exit=1\033\\'; )";
  out += "exit 1; fi";
  return out;
}

std::string ListSessionsCommand() {
  return std::string(kTmuxPathPrefix) +
         "tmux list-sessions -F "
         "'#{session_name}|#{session_attached}|#{session_created}|#{session_windows}|#{@korvane_owner}|#{@korvane_"
         "label}' 2>/dev/null || true";
}

core::Result<std::string> KillSessionCommand(std::string_view name) {
  if (auto ok = CheckName(name); !ok) return core::Fail(ok.error());
  return std::string(kTmuxPathPrefix) + fmt::format("tmux kill-session -t {} 2>/dev/null || true", Target(name));
}

core::Result<std::string> SetLabelCommand(std::string_view name, std::string_view label) {
  if (auto ok = CheckName(name); !ok) return core::Fail(ok.error());
  return std::string(kTmuxPathPrefix) + fmt::format("tmux set-option -t {} @korvane_label {} >/dev/null 2>&1 || true",
                                                    Target(name), TmuxArgument(label));
}

core::Result<std::string> PaneCurrentPathCommand(std::string_view name) {
  if (auto ok = CheckName(name); !ok) return core::Fail(ok.error());
  return std::string(kTmuxPathPrefix) +
         fmt::format("tmux display-message -p -t {} '#{{pane_current_path}}' 2>/dev/null || true", Target(name));
}

core::Result<std::string> PasteCommand(std::string_view name, std::string_view base64_text) {
  if (auto ok = CheckName(name); !ok) return core::Fail(ok.error());
  for (char c : base64_text) {
    bool b64 =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!b64) return core::Fail("paste text is not base64", core::ErrorKind::kParse);
  }
  // A buffer of the session's own: with one shared name, two pastes into
  // different sessions at once could each paste the other's text.
  std::string buffer = fmt::format("korvane-paste-{}", name.substr(kSessionPrefix.size()));
  return std::string(kTmuxPathPrefix) +
         fmt::format("printf '%s' '{}' | base64 -d | tmux load-buffer -b {} - && tmux paste-buffer -p -d -b {} -t {}",
                     base64_text, buffer, buffer, Target(name));
}

std::string ApplyMouseCommand(bool on) {
  // Names are read whole, one a line (no word splitting or globbing of
  // what tmux prints), and addressed exactly.
  return std::string(kTmuxPathPrefix) +
         fmt::format(
             "tmux list-sessions -F '#{{session_name}}' 2>/dev/null | grep '^korvane-' | while IFS= read -r s; do "
             "tmux set-option -t \"=$s:\" mouse {} >/dev/null 2>&1; done; true",
             on ? "on" : "off");
}

// ---- parsers ----

std::string NormalisePasteEOL(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::string ParsePaneCurrentPath(std::string_view output) {
  std::string_view path = TrimSpace(output);
  if (!path.starts_with('/') || path.find_first_of("\r\n") != std::string_view::npos) return {};
  return std::string(path);
}

std::vector<TmuxSessionInfo> ParseSessionList(std::string_view output, std::string_view own_id) {
  std::vector<TmuxSessionInfo> sessions;
  while (!output.empty()) {
    std::size_t nl = output.find('\n');
    std::string_view line = TrimSpace(output.substr(0, nl));
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    if (!line.starts_with(kSessionPrefix)) continue;

    std::vector<std::string_view> fields;
    while (fields.size() < 5) {
      std::size_t bar = line.find('|');
      if (bar == std::string_view::npos) break;
      fields.push_back(line.substr(0, bar));
      line.remove_prefix(bar + 1);
    }
    fields.push_back(line);
    if (fields.size() < 4) continue;

    auto created = ParseInt64(fields[2]);
    if (!created || *created < kMinRfc3339Seconds || *created > kMaxRfc3339Seconds) continue;
    auto windows = ParseInt64(fields[3]);

    TmuxSessionInfo info;
    info.name = std::string(fields[0]);
    info.tab_uuid = info.name.substr(kSessionPrefix.size());
    info.attached = fields[1] == "1";
    info.created_at = Rfc3339Utc(*created);
    using IntLimits = std::numeric_limits<int>;
    bool windows_fit = windows && *windows >= IntLimits::min() && *windows <= IntLimits::max();
    info.windows = windows_fit ? static_cast<int>(*windows) : 0;
    if (fields.size() > 4) info.owner = std::string(TrimSpace(fields[4]));
    if (fields.size() > 5) info.label = std::string(TrimSpace(fields[5]));
    info.foreign = !info.owner.empty() && !own_id.empty() && info.owner != own_id;
    sessions.push_back(std::move(info));
  }
  return sessions;
}

// ---- installation identity ----

core::Result<std::string> NewInstallationId() {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    return core::Fail("installation id: random source failed", core::ErrorKind::kCrypto);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0xf];
  }
  return id;
}

// ---- stream markers ----

std::string EncodeMarker(const Marker& marker) {
  switch (marker.kind) {
    case Marker::Kind::kAttachOk:
      return std::string(kApcOpen) + std::string(kAttachOkBody);
    case Marker::Kind::kSessionFresh:
      return std::string(kApcOpen) + std::string(kSessionFreshBody);
    case Marker::Kind::kExit:
      break;
  }
  return fmt::format("{}{}{}{}", kApcOpen, kExitBody, marker.exit_code, kSt);
}

ScanResult MarkerScanner::Feed(std::string_view chunk) {
  // Held bytes go first; work on a joined copy only when there are any.
  std::string joined;
  std::string_view data = chunk;
  if (!held_.empty()) {
    joined = std::move(held_);
    joined.append(chunk);
    data = joined;
  }
  held_.clear();

  ScanResult out;
  out.passthrough.reserve(data.size());
  std::size_t from = 0;
  std::size_t esc = data.find('\x1b');
  while (esc != std::string_view::npos) {
    MarkerMatch m = MatchMarker(data.substr(esc));
    if (m.match == Match::kPartial) {
      // The data ends inside what may still become a marker: shorter than
      // the longest marker, so the hold is bounded.
      held_ = std::string(data.substr(esc));
      out.passthrough.append(data.substr(from, esc - from));
      return out;
    }
    if (m.match == Match::kFull) {
      out.passthrough.append(data.substr(from, esc - from));
      m.marker.offset = out.passthrough.size();
      out.markers.push_back(m.marker);
      from = esc + m.size;
      esc = data.find('\x1b', from);
    } else {
      esc = data.find('\x1b', esc + 1);
    }
  }
  out.passthrough.append(data.substr(from));
  return out;
}

ScanResult MarkerScanner::Flush() {
  ScanResult out;
  out.passthrough = std::move(held_);
  held_.clear();
  return out;
}

}  // namespace korvane::remote
