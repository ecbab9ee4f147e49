// Protected shells: tmux sessions on the remote host that outlive the SSH
// connection. This header holds the pure pieces: the session-name rules, the
// remote command texts that create, attach, list, label, query, paste into
// and kill such sessions, the parser of the session list, the installation
// identity stamped on the sessions it creates, and the scanner that takes
// the attach wrapper's markers out of the terminal stream.
//
// Every value placed into a command is data, never code: session names are
// built from a tab UUID restricted to [A-Za-z0-9_-], and every other value
// (label, owner, base64 text) is single-quoted for the shell and escaped for
// tmux's own argument parsing. Sessions are always addressed as
// "=<name>:", tmux's exact-match form: a plain "-t korvane-n1" would match
// "korvane-n10" by prefix when "korvane-n1" is gone, and attach, label or
// kill the wrong session.
//
// Pure functions (NewInstallationId reads the system's random source);
// MarkerScanner is a value type with no locking (one owner per stream).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvane::remote {

// Sessions this application owns are named kSessionPrefix + tab UUID.
inline constexpr std::string_view kSessionPrefix = "korvane-";
// Longest tab UUID accepted (a UUID has 36 characters).
inline constexpr std::size_t kMaxTabUUIDSize = 64;

// Opens every remote command so that a tmux installed by Homebrew or
// MacPorts is found by the non-login shell that runs it.
inline constexpr std::string_view kTmuxPathPrefix =
    "PATH=\"$PATH:/opt/homebrew/bin:/usr/local/bin:/opt/local/bin\"; export PATH; ";

// ---- session names ----

// Ok when `tab_uuid` is 1 to kMaxTabUUIDSize characters of A-Z, a-z, 0-9,
// "-" and "_"; otherwise an error of kind kParse ("invalid tab UUID "…"").
// Nothing else may reach a command line or a tmux target.
core::Status ValidateTabUUID(std::string_view tab_uuid);

// kSessionPrefix + `tab_uuid`, or ValidateTabUUID's error.
core::Result<std::string> SessionName(std::string_view tab_uuid);

// The tab UUID of a session name we could have built, or ValidateTabUUID's
// error (also for a name without the prefix).
core::Result<std::string> TabUUIDOf(std::string_view session_name);

// ---- command builders ----
//
// Each takes the full session name and fails (kParse) when it is not
// kSessionPrefix + a valid tab UUID.

// Create-or-attach: creates the session detached when it is missing (stamps
// `owner_id` as @korvane_owner when non-empty, prints a yellow notice and the
// session=fresh marker), sets the session's options (no status line, no
// alternate screen, mouse `mouse_on`, passthrough, clipboard, hyperlinks,
// extended keys), attaches with -d and reports the attach's exit status as
// an exit marker.
core::Result<std::string> AttachCommand(std::string_view name, bool mouse_on, std::string_view owner_id);

// Attach-only: the same options and attach when the session exists, preceded
// by the attach=ok marker; otherwise a red notice, the marker exit=1, and
// exit status 1. Never creates a session.
core::Result<std::string> AttachOnlyCommand(std::string_view name, bool mouse_on);

// Lists the sessions as "name|attached|created|windows|owner|label" lines
// (empty output when tmux or its server is missing). Parse with
// ParseSessionList.
std::string ListSessionsCommand();

// Kills the session; a missing session or server still exits 0.
core::Result<std::string> KillSessionCommand(std::string_view name);

// Stores `label` byte for byte as @korvane_label (empty stores an empty
// value); exits 0 even when the session is gone.
core::Result<std::string> SetLabelCommand(std::string_view name, std::string_view label);

// Prints the current directory of the session's active pane; see
// ParsePaneCurrentPath.
core::Result<std::string> PaneCurrentPathCommand(std::string_view name);

// Pastes the bytes that `base64_text` (standard base64) encodes into the
// session's active pane with tmux's paste-buffer -p, through a buffer named
// after the session that is deleted afterwards. Fails (kParse) when
// `base64_text` holds anything but the base64 alphabet. Callers send
// nothing for an empty text and apply NormalisePasteEOL before encoding.
core::Result<std::string> PasteCommand(std::string_view name, std::string_view base64_text);

// Sets mouse mode `on`/off on every session named kSessionPrefix…; always
// exits 0.
std::string ApplyMouseCommand(bool on);

// ---- parsers ----

// CR LF → LF, then every remaining CR → LF.
std::string NormalisePasteEOL(std::string_view text);

// What PaneCurrentPathCommand printed, trimmed, when it is an absolute path
// on one line; otherwise "" (the session is gone).
std::string ParsePaneCurrentPath(std::string_view output);

// One session of ListSessionsCommand's output.
struct TmuxSessionInfo {
  std::string name;        // the full session name, with the prefix
  std::string tab_uuid;    // the name without the prefix
  bool attached = false;   // at least one client is attached
  std::string created_at;  // RFC 3339 in UTC, whole seconds, "Z"
  int windows = 0;
  std::string label;     // @korvane_label, trimmed; "" when unset
  std::string owner;     // @korvane_owner, trimmed; "" when unset
  bool foreign = false;  // stamped by another installation than `own_id`
  friend bool operator==(const TmuxSessionInfo&, const TmuxSessionInfo&) = default;
};

// The sessions in ListSessionsCommand's output, in order. Lines that do not
// start with kSessionPrefix, have fewer than four "|"-separated fields, or
// whose creation time is not a decimal number of Unix seconds in the years
// 0000 to 9999 are skipped; a window count that does not parse is 0. The
// sixth field (the label) keeps any "|" it holds. A session is foreign only
// when it has an owner, `own_id` is non-empty, and the two differ.
//
// A label that holds a line feed reaches this parser split over two lines
// (tmux prints option values raw); the rest of it is read as a line of its
// own, skipped unless it starts with kSessionPrefix.
std::vector<TmuxSessionInfo> ParseSessionList(std::string_view output, std::string_view own_id);

// ---- installation identity ----

// 16 lowercase hex digits from 8 bytes of the system's secure random
// source; fails (kCrypto) when the source does.
core::Result<std::string> NewInstallationId();

// ---- stream markers ----

// One marker the attach wrapper wrote into the terminal stream: an APC
// string ESC "_korvane;attach=ok" ESC "\", ESC "_korvane;session=fresh"
// ESC "\", or ESC "_korvane;exit=<n>" ESC "\" with n in canonical decimal
// (no leading zeros, at most kMaxExitDigits digits; printf's %d).
struct Marker {
  enum class Kind { kAttachOk, kSessionFresh, kExit };
  Kind kind = Kind::kAttachOk;
  int exit_code = 0;  // for kExit
  // Where the marker stood: its byte offset in the passthrough text of the
  // same ScanResult.
  std::size_t offset = 0;
  friend bool operator==(const Marker&, const Marker&) = default;
};

inline constexpr std::size_t kMaxExitDigits = 9;

// The bytes of `marker` as the wrapper writes them.
std::string EncodeMarker(const Marker& marker);

struct ScanResult {
  std::string passthrough;  // the stream without the markers, in order
  std::vector<Marker> markers;
};

// Takes the wrapper's markers out of a terminal stream that arrives in
// chunks. A marker split over any number of chunks is still recognised:
// the scanner holds back only a tail that could still become a marker (at
// most kMaxHeld bytes) and passes everything else through unchanged and in
// order. Bytes that turn out not to be a marker are passed through with
// the next Feed, or by Flush at the end of the stream.
class MarkerScanner {
 public:
  // The longest marker: ESC "_korvane;exit=" + kMaxExitDigits digits + ST.
  static constexpr std::size_t kMaxHeld = 1 + 14 + kMaxExitDigits + 2;

  // Scans `chunk` after whatever was held back from earlier chunks.
  ScanResult Feed(std::string_view chunk);

  // Ends the stream: the held-back tail, if any, as passthrough.
  ScanResult Flush();

  // How many bytes are held back now (for tests).
  std::size_t held() const { return held_.size(); }

 private:
  std::string held_;
};

}  // namespace korvane::remote
