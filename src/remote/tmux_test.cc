// Protected tmux shells: the session-name rules, the parsers, the marker
// scanner, and every command builder run with /bin/sh against a real tmux
// server of the test's own (TMUX_TMPDIR points at a temporary directory, so
// the user's tmux is never touched).
#include "remote/tmux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "core/text.h"
#include "credentials/encoding.h"
#include "fixtures/process.h"
#include "testing/temp_dir.h"

namespace korvane::remote {
namespace {

using korvane::testing::ChildProcess;
using korvane::testing::ProcessOptions;
using korvane::testing::ProcessResult;
using korvane::testing::ReadText;
using korvane::testing::RunProcess;
using korvane::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr std::string_view kEsc = "\x1b";

// Tab UUIDs that must never reach a command line.
const std::vector<std::string>& HostileUUIDs() {
  static const std::vector<std::string> uuids = {
      "",
      "a'b",
      "x'; touch pwned; '",
      "$(touch pwned)",
      "`touch pwned`",
      "a;b",
      "a\nb",
      "a b",
      "a:b",  // tmux target syntax
      "a.b",
      "=a",
      "a*",
      "%d",
      "a\\b",
      std::string(kMaxTabUUIDSize + 1, 'a'),
      std::string("a\0b", 3),
      "ü",
  };
  return uuids;
}

// Valid UUIDs round-trip: SessionName adds the "korvane-" prefix and TabUUIDOf strips it again.
// value_or("?") turns an unexpected error into a visible mismatch instead of a crash.
TEST(TmuxNames, SessionNamesAreBuiltOnlyFromPlainTabUUIDs) {
  for (std::string_view good : {"abc", "0f8fad5b-d9cb-469f-a165-70867728950e", "n10", "A_b-9"}) {
    EXPECT_EQ(SessionName(good).value_or("?"), "korvane-" + std::string(good));
    EXPECT_EQ(TabUUIDOf("korvane-" + std::string(good)).value_or("?"), good);
  }
  // Exactly kMaxTabUUIDSize characters is still accepted; the bound is inclusive, and HostileUUIDs
  // holds the case one character over it.
  EXPECT_TRUE(SessionName(std::string(kMaxTabUUIDSize, 'f')).has_value());
  for (const std::string& bad : HostileUUIDs()) {
    auto name = SessionName(bad);
    ASSERT_FALSE(name.has_value()) << bad;
    EXPECT_EQ(name.error().kind(), core::ErrorKind::kParse);
    // TabUUIDOf validates what follows the prefix with the same rules, so a correct prefix does
    // not rescue a hostile tail.
    EXPECT_FALSE(TabUUIDOf("korvane-" + bad).has_value()) << bad;
  }
  // TabUUIDOf matches the prefix case-sensitively and only at the start; "korvane" alone lacks the
  // dash, so none of these yields a UUID.
  for (std::string_view not_ours : {"abc", "korvane", "Korvane-abc", "xkorvane-abc"}) {
    EXPECT_FALSE(TabUUIDOf(not_ours).has_value()) << not_ours;
  }
}

TEST(TmuxNames, EveryBuilderRefusesANameItDidNotBuild) {
  // "korvane-" is the prefix with an empty UUID; the other two lack the prefix. Together with the
  // hostile tails, every builder that takes a session name is refused the same set.
  std::vector<std::string> names = {"abc", "korvane-", "other-abc"};
  for (const std::string& bad : HostileUUIDs()) names.push_back("korvane-" + bad);
  for (const std::string& name : names) {
    EXPECT_FALSE(AttachCommand(name, true, "id").has_value()) << name;
    EXPECT_FALSE(AttachOnlyCommand(name, false).has_value()) << name;
    EXPECT_FALSE(KillSessionCommand(name).has_value()) << name;
    EXPECT_FALSE(SetLabelCommand(name, "label").has_value()) << name;
    EXPECT_FALSE(PaneCurrentPathCommand(name).has_value()) << name;
    EXPECT_FALSE(PasteCommand(name, "YQ==").has_value()) << name;
  }
  // The base64 check allows nothing outside the alphabet, not even a trailing newline or space. A
  // lone "-" is refused too, while bare "YQ==" is the valid text used above.
  for (std::string_view bad_b64 : {"YQ==\n", "a'b", "$(x)", "YQ== ", "-"}) {
    EXPECT_FALSE(PasteCommand("korvane-abc", bad_b64).has_value()) << bad_b64;
  }
}

TEST(TmuxParse, SessionList) {
  struct Case {
    const char* what;
    std::string output;
    std::string own_id;
    std::vector<TmuxSessionInfo> want;
  };
  // The creation field is Unix seconds, rendered in UTC: 1700000000 is 2023-11-14T22:13:20Z and 0
  // is the epoch. Only 253402300799 (9999-12-31T23:59:59Z) survives in the skip case; one second
  // later, "soon", "" and "1e9" are dropped. 99999999999 windows overflows int and reads as 0. In
  // the CR LF case, leading blanks and the trailing CR go, "x" windows gives 0, owner and label
  // are trimmed, and the empty line is skipped.
  const std::vector<Case> cases = {
      {"a full line, a label holding a bar",
       "korvane-abc|1|1700000000|1|id1|my|label\n",
       "id1",
       {{"korvane-abc", "abc", true, "2023-11-14T22:13:20Z", 1, "my|label", "id1", false}}},
      {"another installation's session is foreign",
       "korvane-abc|0|1700000000|2|id2|x\n",
       "id1",
       {{"korvane-abc", "abc", false, "2023-11-14T22:13:20Z", 2, "x", "id2", true}}},
      {"an owner with no own identity is not foreign",
       "korvane-abc|0|0|1|id2|\n",
       "",
       {{"korvane-abc", "abc", false, "1970-01-01T00:00:00Z", 1, "", "id2", false}}},
      {"an unstamped session is never foreign",
       "korvane-abc|0|0|1||\n",
       "id1",
       {{"korvane-abc", "abc", false, "1970-01-01T00:00:00Z", 1, "", "", false}}},
      {"four fields are enough; owner and label trimmed; CR LF and blanks",
       "  korvane-a|2|1700000000|3\r\nkorvane-b|1|1700000000|x| id \t|  lbl  \r\n\n",
       "id",
       {{"korvane-a", "a", false, "2023-11-14T22:13:20Z", 3, "", "", false},
        {"korvane-b", "b", true, "2023-11-14T22:13:20Z", 0, "lbl", "id", false}}},
      {"skipped: other sessions, short lines, bad creation times",
       "main|1|1700000000|1||\nkorvane-short|1|1700000000\nkorvane-t|1|soon|1||\nkorvane-t|1||1||\n"
       "korvane-t|1|1e9|1||\nkorvane-t|1|253402300800|1||\nkorvane-last|0|253402300799|1||\n",
       "",
       {{"korvane-last", "last", false, "9999-12-31T23:59:59Z", 1, "", "", false}}},
      {"a window count beyond int is 0",
       "korvane-w|0|1|99999999999||\n",
       "",
       {{"korvane-w", "w", false, "1970-01-01T00:00:01Z", 0, "", "", false}}},
      {"no server: empty output", "", "id", {}},
  };
  // TmuxSessionInfo's operator== is defaulted, so every field, foreign and created_at included,
  // must match; the case's description names a failure.
  for (const Case& c : cases) {
    EXPECT_EQ(ParseSessionList(c.output, c.own_id), c.want) << c.what;
  }
}

// CR LF is collapsed before lone CRs are converted. So "\r\r\n\n\r" reads as CR, CR LF, LF, CR:
// four line feeds, not five. "\n\r" is LF then a lone CR: two.
TEST(TmuxParse, PasteLineEndsAndPanePath) {
  for (auto [in, out] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"a\r\nb\rc", "a\nb\nc"},
           {"\r\r\n\n\r", "\n\n\n\n"},
           {"no breaks", "no breaks"},
           {"", ""},
           {"\n\r", "\n\n"},
       }) {
    EXPECT_EQ(NormalisePasteEOL(in), out) << in;
  }
  // Output is trimmed, then kept only when it starts with "/" and holds no CR or LF. Inner spaces
  // survive ("/a b/c"); a relative path, two lines, an inner CR or tmux's error text give "".
  for (auto [in, out] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"/home/u/src\n", "/home/u/src"},
           {"  /a b/c \r\n", "/a b/c"},
           {"/", "/"},
           {"", ""},
           {"\n", ""},
           {"relative/dir\n", ""},
           {"/a\nb\n", ""},
           {"/a\rb", ""},
           {"can't find session: korvane-x\n", ""},
       }) {
    EXPECT_EQ(ParsePaneCurrentPath(in), out) << in;
  }
}

TEST(TmuxInstallationId, SixteenLowercaseHexDigitsEachTimeNew) {
  auto a = NewInstallationId();
  auto b = NewInstallationId();
  ASSERT_TRUE(a && b);
  // 8 random bytes give 16 hex digits; find_first_not_of returning npos shows that only lowercase
  // hex is used.
  for (const std::string& id : {*a, *b}) {
    EXPECT_EQ(id.size(), 16u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  EXPECT_NE(*a, *b);
}

// ---- marker scanner ----

// Feeds `pieces` and flushes; returns all passthrough and all markers, with
// offsets relative to the whole passthrough.
ScanResult ScanAll(const std::vector<std::string_view>& pieces) {
  // Feed and Flush report offsets within their own passthrough only, so the results have to be
  // stitched together.
  MarkerScanner scanner;
  ScanResult all;
  // Each marker is shifted by the passthrough gathered so far, before this result's passthrough is
  // appended. For example, Feed("ab") then Feed(marker + "c") reports offset 0 for the marker,
  // which becomes 2 here.
  auto add = [&](ScanResult r) {
    for (Marker m : r.markers) {
      m.offset += all.passthrough.size();
      all.markers.push_back(m);
    }
    all.passthrough += r.passthrough;
  };
  for (std::string_view piece : pieces) add(scanner.Feed(piece));
  add(scanner.Flush());
  // After Flush nothing may stay held, whatever the split was.
  EXPECT_EQ(scanner.held(), 0u);
  return all;
}

const std::vector<Marker>& AllMarkerKinds() {
  // Both fixed markers, plus exit codes of one, three and the full kMaxExitDigits digits; 0 checks
  // that a lone zero is canonical. The brace initialisers fill kind and then exit_code; offset
  // stays 0.
  static const std::vector<Marker> markers = {
      {Marker::Kind::kAttachOk}, {Marker::Kind::kSessionFresh}, {Marker::Kind::kExit, 0},
      {Marker::Kind::kExit, 1},  {Marker::Kind::kExit, 137},    {Marker::Kind::kExit, 123456789},
  };
  return markers;
}

// Each marker is ESC "_korvane;" plus its payload, closed by ESC backslash, the string terminator.
TEST(MarkerScanner, TheWrapperMarkersAreTheOnesItsPrintfWrites) {
  EXPECT_EQ(EncodeMarker({Marker::Kind::kAttachOk}), "\x1b_korvane;attach=ok\x1b\\");
  EXPECT_EQ(EncodeMarker({Marker::Kind::kSessionFresh}), "\x1b_korvane;session=fresh\x1b\\");
  EXPECT_EQ(EncodeMarker({Marker::Kind::kExit, 130}), "\x1b_korvane;exit=130\x1b\\");
}

TEST(MarkerScanner, AMarkerSplitAtAnyPositionIsRecognised) {
  for (const Marker& marker : AllMarkerKinds()) {
    // The SGR escape "\x1b[1m" before the marker must pass through untouched. want.offset is its
    // end: 6 bytes of "before" + 4 = 10.
    const std::string text = "before\x1b[1m" + EncodeMarker(marker) + "after";
    Marker want = marker;
    want.offset = std::string_view("before\x1b[1m").size();
    // The cut runs from 0 through text.size() inclusive, so an empty first piece and an empty last
    // piece are both tried.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      std::string_view v = text;
      ScanResult r = ScanAll({v.substr(0, cut), v.substr(cut)});
      EXPECT_EQ(r.passthrough, "before\x1b[1mafter") << "cut " << cut;
      EXPECT_THAT(r.markers, ElementsAre(want)) << "cut " << cut;
    }
    // One byte at a time: split across every chunk it spans.
    std::vector<std::string_view> bytes;
    // One-byte pieces make the scanner carry a growing held tail across as many Feeds as the
    // marker has bytes.
    for (std::size_t i = 0; i < text.size(); ++i) bytes.push_back(std::string_view(text).substr(i, 1));
    ScanResult r = ScanAll(bytes);
    EXPECT_EQ(r.passthrough, "before\x1b[1mafter");
    EXPECT_THAT(r.markers, ElementsAre(want));
  }
}

TEST(MarkerScanner, LookAlikesPassThroughUnchangedAtEverySplit) {
  const std::string attach = EncodeMarker({Marker::Kind::kAttachOk});
  struct Case {
    const char* what;
    std::string input;
    std::string passthrough;
    std::vector<Marker> markers;
  };
  // Each lookalike breaks one rule and must come back byte for byte. In "ESC ESC", the first ESC
  // is followed by another ESC, so it passes and the marker sits at offset 1. In the broken case,
  // the ESC that ends "exit=12" begins a real marker; offset 17 is the length of
  // "\x1b_korvane;exit=12". Back-to-back markers both sit at offset 0 because nothing passes
  // between them.
  const std::vector<Case> cases = {
      {"other APC", "\x1b_korvane;attach=no\x1b\\", "\x1b_korvane;attach=no\x1b\\", {}},
      {"other application", "\x1b_other;attach=ok\x1b\\", "\x1b_other;attach=ok\x1b\\", {}},
      {"capital letter", "\x1b_Korvane;attach=ok\x1b\\", "\x1b_Korvane;attach=ok\x1b\\", {}},
      {"BEL terminator", "\x1b_korvane;session=fresh\x07", "\x1b_korvane;session=fresh\x07", {}},
      {"exit without digits", "\x1b_korvane;exit=\x1b\\", "\x1b_korvane;exit=\x1b\\", {}},
      {"exit with a leading zero", "\x1b_korvane;exit=01\x1b\\", "\x1b_korvane;exit=01\x1b\\", {}},
      {"exit with a sign", "\x1b_korvane;exit=-1\x1b\\", "\x1b_korvane;exit=-1\x1b\\", {}},
      {"exit with ten digits", "\x1b_korvane;exit=1234567890\x1b\\", "\x1b_korvane;exit=1234567890\x1b\\", {}},
      {"unterminated at the end", "x\x1b_korvane;exit=5\x1b", "x\x1b_korvane;exit=5\x1b", {}},
      {"ESC ESC then a marker", "\x1b\x1b_korvane;attach=ok\x1b\\", "\x1b", {{Marker::Kind::kAttachOk, 0, 1}}},
      {"a broken marker, then a real one inside it",
       "\x1b_korvane;exit=12" + attach + "z",
       "\x1b_korvane;exit=12z",
       {{Marker::Kind::kAttachOk, 0, 17}}},
      {"two markers back to back",
       attach + EncodeMarker({Marker::Kind::kExit, 0}),
       "",
       {{Marker::Kind::kAttachOk, 0, 0}, {Marker::Kind::kExit, 0, 0}}},
      {"terminal escapes and text",
       "\x1b[31mred\x1b]0;title\x1b\\\x1bP+q\x1b\\",
       "\x1b[31mred\x1b]0;title\x1b\\\x1bP+q\x1b\\",
       {}},
      {"a lone ESC at the end", "text\x1b", "text\x1b", {}},
      {"binary bytes", std::string("\0\xff\x1b\0_", 5), std::string("\0\xff\x1b\0_", 5), {}},
  };
  // Every case is tried at every cut, so a lookalike that is held over a chunk boundary must come
  // out exactly as it would unsplit.
  for (const Case& c : cases) {
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      std::string_view v = c.input;
      ScanResult r = ScanAll({v.substr(0, cut), v.substr(cut)});
      EXPECT_EQ(r.passthrough, c.passthrough) << c.what << ", cut " << cut;
      EXPECT_EQ(r.markers, c.markers) << c.what << ", cut " << cut;
    }
  }
}

TEST(MarkerScanner, HoldsBackOnlyATailThatCouldStillBeAMarker) {
  MarkerScanner s;
  // "\x1b_korv" is 6 bytes and still a prefix of every marker, so it is held; only "abc" passes.
  ScanResult r = s.Feed("abc\x1b_korv");
  EXPECT_EQ(r.passthrough, "abc");
  EXPECT_EQ(s.held(), 6u);
  r = s.Feed("x");  // no longer a marker: everything comes out, in order
  EXPECT_EQ(r.passthrough, "\x1b_korvx");
  EXPECT_EQ(s.held(), 0u);

  // ESC + "_korvane;exit=" + nine digits is 24 bytes. It could still close with ST, so it is held,
  // within kMaxHeld = 26.
  r = s.Feed("\x1b_korvane;exit=123456789");
  EXPECT_EQ(r.passthrough, "");
  EXPECT_LE(s.held(), MarkerScanner::kMaxHeld);
  r = s.Feed("0");  // a tenth digit: not a marker
  // The held tail comes out first, then the new digit, in order.
  EXPECT_EQ(r.passthrough, "\x1b_korvane;exit=1234567890");
  EXPECT_EQ(s.held(), 0u);

  // Text after a complete marker is not held back.
  r = s.Feed("a" + EncodeMarker({Marker::Kind::kExit, 2}) + "bc");
  // The marker stands after "a", so its offset is 1. "bc" cannot begin a marker and is not held.
  EXPECT_EQ(r.passthrough, "abc");
  EXPECT_THAT(r.markers, ElementsAre(Marker{Marker::Kind::kExit, 2, 1}));
  EXPECT_EQ(s.held(), 0u);
}

// ---- against a real tmux ----

class TmuxLive : public ::testing::Test {
 protected:
  // Setup skips when tmux is missing. TMUX_TMPDIR puts this test's server socket under the temp
  // dir, and SHELL=/bin/sh gives new panes a plain shell.
  void SetUp() override {
    if (RunProcess({"/bin/sh", "-c", "command -v tmux"}).exit_code != 0) GTEST_SKIP() << "tmux is not installed";
    // A server of this test's own; no tmux of an outer session is seen.
    options_.env = {{"TMUX_TMPDIR", tmp_.path().string()}, {"SHELL", "/bin/sh"}};
    // Without TMUX and TMUX_PANE, tmux does not behave as if it ran inside an outer session.
    options_.unset_env = {"TMUX", "TMUX_PANE"};
  }
  void TearDown() override {
    // options_.env is set only after SetUp passes the skip, so a skipped test runs no tmux. ";
    // true" makes a missing server harmless.
    if (!options_.env.empty()) Sh("tmux kill-server 2>/dev/null; true");
  }

  // Every shell command gets the test's private environment and a 20 s limit.
  ProcessResult Sh(const std::string& command) { return RunProcess({"/bin/sh", "-c", command}, "", options_, 20s); }
  // Runs a built command that must have been built.
  ProcessResult Run(const core::Result<std::string>& command) {
    // A builder error fails the test and yields an empty ProcessResult, so the caller's own checks
    // fail too.
    EXPECT_TRUE(command.has_value()) << (command ? "" : command.error().message());
    return command ? Sh(*command) : ProcessResult{};
  }
  std::string Option(const std::string& name, const std::string& option) {
    // Uses the same exact-match "=name:" target as the builders. stderr is dropped, so an unset
    // option or a missing session reads as "".
    return Sh("tmux show-options -v -t '=" + name + ":' " + option + " 2>/dev/null").output;
  }
  std::vector<TmuxSessionInfo> List(const std::string& own_id = "") {
    ProcessResult r = Sh(ListSessionsCommand());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return ParseSessionList(r.output, own_id);
  }
  // The exact "=name:" form keeps "korvane-n1" from matching "korvane-n10".
  bool HasSession(const std::string& name) { return Sh("tmux has-session -t '=" + name + ":'").exit_code == 0; }

  // Polls `done` until it holds or 10 s pass.
  template <typename F>
  bool WaitFor(F done) {
    // Polls every 20 ms until the deadline, then checks once more so that a condition met right at
    // the deadline still counts.
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  // One Feed without Flush is enough, because a complete marker is taken at once. Offsets are
  // zeroed so that callers compare kind and exit code only.
  static std::vector<Marker> Markers(const std::string& output) {
    MarkerScanner s;
    std::vector<Marker> out = s.Feed(output).markers;
    for (Marker& m : out) m.offset = 0;
    return out;
  }

  TempDir tmp_;
  ProcessOptions options_;
};

TEST_F(TmuxLive, CreateOrAttachCreatesStampsAndSaysSoOnce) {
  const std::string name = "korvane-0f8fad5b-d9cb-469f-a165-70867728950e";
  // No terminal here: the session is created and set up, and the attach
  // itself fails, which the exit marker reports.
  ProcessResult first = Run(AttachCommand(name, true, "0123456789abcdef"));
  // The yellow (SGR 33) notice is printed only on the path that creates the session.
  EXPECT_THAT(first.output,
              HasSubstr("\x1b[33m[korvane] The previous protected session is gone — started a fresh one."));
  std::vector<Marker> markers = Markers(first.output);
  // Exactly session=fresh, then exit. The exit code is nonzero because no terminal is attached.
  ASSERT_EQ(markers.size(), 2u) << first.output;
  EXPECT_EQ(markers[0].kind, Marker::Kind::kSessionFresh);
  EXPECT_EQ(markers[1].kind, Marker::Kind::kExit);
  EXPECT_NE(markers[1].exit_code, 0);

  // name.substr(8) drops the 8-character "korvane-" prefix.
  EXPECT_THAT(
      List("0123456789abcdef"),
      ElementsAre(::testing::AllOf(
          ::testing::Field(&TmuxSessionInfo::name, name), ::testing::Field(&TmuxSessionInfo::tab_uuid, name.substr(8)),
          ::testing::Field(&TmuxSessionInfo::owner, "0123456789abcdef"),
          ::testing::Field(&TmuxSessionInfo::foreign, false), ::testing::Field(&TmuxSessionInfo::windows, 1),
          ::testing::Field(&TmuxSessionInfo::attached, false))));
  // The same session, listed under another own_id, counts as foreign because its owner differs.
  EXPECT_TRUE(List("fedcba9876543210").at(0).foreign);
  EXPECT_EQ(Option(name, "status"), "off\n");
  EXPECT_EQ(Option(name, "mouse"), "on\n");

  // Again, as another installation with mouse off: the session is reused,
  // the owner stays, no fresh-session notice, and the appended terminal
  // settings are not appended twice.
  ProcessResult second = Run(AttachCommand(name, false, "fedcba9876543210"));
  // Reuse: no "[korvane]" notice, and only the exit marker.
  EXPECT_THAT(second.output, Not(HasSubstr("[korvane]")));
  markers = Markers(second.output);
  ASSERT_EQ(markers.size(), 1u) << second.output;
  EXPECT_EQ(markers[0].kind, Marker::Kind::kExit);
  // The owner is stamped only at creation, but the mouse option follows the latest call.
  EXPECT_EQ(Option(name, "@korvane_owner"), "0123456789abcdef\n");
  EXPECT_EQ(Option(name, "mouse"), "off\n");
  std::string overrides = Sh("tmux show-options -g terminal-overrides").output;
  // find equal to rfind means the entry appears at most once, so a second attach did not append
  // the global terminal-overrides or the server terminal-features again.
  EXPECT_EQ(overrides.find("smcup@"), overrides.rfind("smcup@")) << overrides;
  std::string features = Sh("tmux show-options -s terminal-features").output;
  EXPECT_EQ(features.find("xterm-256color:clipboard"), features.rfind("xterm-256color:clipboard")) << features;
  // allow-passthrough is set globally and extended-keys server-wide, not per session.
  EXPECT_EQ(Sh("tmux show-options -gv allow-passthrough").output, "on\n");
  EXPECT_EQ(Sh("tmux show-options -sv extended-keys").output, "on\n");

  // Without an identity the session is created unstamped.
  const std::string unstamped = "korvane-n2";
  Run(AttachCommand(unstamped, false, ""));
  // An empty owner_id leaves @korvane_owner unset, so show-options prints nothing.
  EXPECT_EQ(Option(unstamped, "@korvane_owner"), "");
}

TEST_F(TmuxLive, AttachOnlyNeverCreatesAndNamesTheMissingSession) {
  ProcessResult missing = Run(AttachOnlyCommand("korvane-gone", false));
  EXPECT_EQ(missing.exit_code, 1);
  // The red notice names the session and is framed by CR LF; the output then carries exactly one
  // exit=1 marker.
  EXPECT_THAT(missing.output,
              HasSubstr("\r\n\x1b[31m[korvane] tmux session korvane-gone no longer exists on this host.\x1b[0m\r\n"));
  EXPECT_THAT(Markers(missing.output), ElementsAre(Marker{Marker::Kind::kExit, 1}));
  // The failed attach-only did not create the session as a side effect.
  EXPECT_FALSE(HasSession("korvane-gone"));

  // The session is made directly with tmux, so attach-only finds it existing.
  ASSERT_EQ(Sh("tmux new-session -d -s korvane-here").exit_code, 0);
  ProcessResult here = Run(AttachOnlyCommand("korvane-here", true));
  std::vector<Marker> markers = Markers(here.output);
  ASSERT_EQ(markers.size(), 2u) << here.output;
  // attach=ok comes before the exit marker, and the mouse setting is applied to the existing
  // session.
  EXPECT_EQ(markers[0].kind, Marker::Kind::kAttachOk);
  EXPECT_EQ(markers[1].kind, Marker::Kind::kExit);
  EXPECT_EQ(Option("korvane-here", "mouse"), "on\n");
}

TEST_F(TmuxLive, SessionsAreAddressedByTheirExactName) {
  // "korvane-n1" is a prefix of "korvane-n10": tmux would take one for the
  // other if the commands did not ask for an exact match.
  ASSERT_EQ(Sh("tmux new-session -d -s korvane-n10").exit_code, 0);
  EXPECT_EQ(Run(AttachOnlyCommand("korvane-n1", false)).exit_code, 1);
  EXPECT_EQ(Run(KillSessionCommand("korvane-n1")).exit_code, 0);
  EXPECT_EQ(Run(SetLabelCommand("korvane-n1", "wrong")).exit_code, 0);
  EXPECT_EQ(ParsePaneCurrentPath(Run(PaneCurrentPathCommand("korvane-n1")).output), "");
  EXPECT_TRUE(HasSession("korvane-n10"));
  EXPECT_EQ(Option("korvane-n10", "@korvane_label"), "");

  // AttachCommand creates "korvane-n1" rather than attaching "korvane-n10", as the fresh marker
  // shows.
  ProcessResult created = Run(AttachCommand("korvane-n1", false, ""));
  EXPECT_EQ(Markers(created.output).at(0).kind, Marker::Kind::kSessionFresh);
  EXPECT_TRUE(HasSession("korvane-n1"));
}

TEST_F(TmuxLive, AttachesThroughATerminalAndReportsTheEnd) {
  // script(1) gives the attach a pseudo-terminal, so here it really attaches.
  if (RunProcess({"/bin/sh", "-c", "command -v script"}).exit_code != 0) GTEST_SKIP() << "no script(1)";
  const std::string name = "korvane-tty";
  ASSERT_EQ(Sh("tmux new-session -d -s " + name).exit_code, 0);
  auto command = AttachOnlyCommand(name, false);
  ASSERT_TRUE(command);
  ProcessOptions with_log = options_;
  with_log.log_file = tmp_ / "tty.log";
  // script runs the command under a pseudo-terminal with its typescript discarded. The wrapper's
  // output is read back from tty.log.
  ChildProcess terminal({"script", "-qec", *command, "/dev/null"}, with_log);

  // Waits until tmux lists the client as attached before killing, so the kill ends a live attach.
  EXPECT_TRUE(WaitFor([&] {
    auto sessions = List();
    return sessions.size() == 1 && sessions[0].attached;
  }));
  // The session ends under the attached client: the wrapper reports it.
  EXPECT_EQ(Run(KillSessionCommand(name)).exit_code, 0);
  ASSERT_TRUE(terminal.WaitExit(10s));
  std::vector<Marker> markers = Markers(ReadText(tmp_ / "tty.log"));
  ASSERT_EQ(markers.size(), 2u) << ReadText(tmp_ / "tty.log");
  EXPECT_EQ(markers[0].kind, Marker::Kind::kAttachOk);
  // The full Marker is compared; Markers zeroed the offset, so exit code 0 is what is checked.
  EXPECT_EQ(markers[1], (Marker{Marker::Kind::kExit, 0}));
}

// Values that would run code or cut a tmux argument if they were not data.
std::vector<std::string> HostileValues(const std::filesystem::path& flag) {
  // Each hostile value points at this file. If any value ran as code, the file would exist.
  const std::string f = flag.string();
  return {
      "'; touch " + f + "; '",
      "$(touch " + f + ")",
      "`touch " + f + "`",
      "a; touch " + f,
      "\"; touch " + f + "; \"",
      "two\nlines; touch " + f,
      "ends with;",
      "ends with \\;",
      ";",
      "\\",
      "",
      "  spaced  ",
      "-t other",
      "#{session_name} #(touch " + f + ")",
      "%d %s \\033 \\\\",
      "ünïcødé ✓ \t tab",
      "{ } ~ * ? [a] $HOME !!",
  };
}

TEST_F(TmuxLive, LabelsAndOwnersAreStoredByteForByteAndNeverRun) {
  const std::string name = "korvane-label";
  ASSERT_EQ(Sh("tmux new-session -d -s " + name).exit_code, 0);
  const auto flag = tmp_ / "pwned";
  // Each value is stored, read back through show-options -v (one trailing newline), and listed.
  for (const std::string& value : HostileValues(flag)) {
    ProcessResult r = Run(SetLabelCommand(name, value));
    EXPECT_EQ(r.exit_code, 0) << value << ": " << r.output;
    EXPECT_EQ(Option(name, "@korvane_label"), value + "\n") << value;
    // A label holding a line feed reaches the list parser split over two lines, so only
    // single-line values are listed. The parser trims, hence TrimSpace.
    if (value.find('\n') == std::string::npos) {
      auto sessions = List();
      ASSERT_EQ(sessions.size(), 1u) << value;
      EXPECT_EQ(sessions[0].label, core::TrimSpace(value)) << value;
    }
  }
  int i = 0;
  for (const std::string& value : HostileValues(flag)) {
    if (value.empty()) continue;  // no owner: not stamped
    // One session per owner, since @korvane_owner is stamped only when a session is created.
    std::string owned = "korvane-owner" + std::to_string(i++);
    Run(AttachCommand(owned, false, value));
    EXPECT_EQ(Option(owned, "@korvane_owner"), value + "\n") << value;
  }
  // No hostile label or owner ran as shell or tmux code.
  EXPECT_FALSE(std::filesystem::exists(flag));
}

TEST_F(TmuxLive, PasteDeliversTheTextAsDataAndDropsItsBuffer) {
  const std::string name = "korvane-paste";
  const auto out = tmp_ / "pasted";
  const auto ready = tmp_ / "ready";
  const auto flag = tmp_ / "pwned";
  // A pane that records the bytes it receives, unprocessed.
  ASSERT_EQ(Sh("tmux new-session -d -s " + name + " \"stty raw -echo; touch '" + ready.string() + "'; exec cat > '" +
               out.string() + "'\"")
                .exit_code,
            0);
  // The ready file appears after stty, so raw mode is on before the paste arrives.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(ready); }));

  // The text mixes quoted and back-quoted substitution, double quotes, a backslash, UTF-8, a tab,
  // CR LF, a lone CR, LF, and 3000 bytes of filler.
  const std::string text = "echo '$(touch " + flag.string() + ")' `touch " + flag.string() +
                           "`; \"q\" \\ é\ttab\r\nline two\rline three\n" + std::string(3000, 'x');
  // Line ends are normalised before encoding, as PasteCommand's callers must do.
  const std::string normalised = NormalisePasteEOL(text);
  ProcessResult r = Run(PasteCommand(name, credentials::Base64Encode(normalised)));
  EXPECT_EQ(r.exit_code, 0) << r.output;

  // tmux's paste-buffer sends each line feed as a carriage return.
  std::string want = normalised;
  // The expected bytes are the normalised text with each LF turned into CR.
  std::ranges::replace(want, '\n', '\r');
  // Waits until at least the expected number of bytes has reached the file.
  EXPECT_TRUE(WaitFor([&] {
    std::error_code ec;
    auto size = std::filesystem::file_size(out, ec);
    return !ec && size >= want.size();
  }));
  EXPECT_EQ(ReadText(out), want);
  EXPECT_FALSE(std::filesystem::exists(flag));
  // An empty buffer list shows the per-session paste buffer was deleted.
  EXPECT_EQ(Sh("tmux list-buffers -F '#{buffer_name}'").output, "");

  // A session that is gone fails the paste.
  EXPECT_NE(Run(PasteCommand("korvane-gone", "YQ==")).exit_code, 0);
}

TEST_F(TmuxLive, PanePathKillListAndMouse) {
  // A space in the directory name also tests quoting of the path.
  const auto work = tmp_ / "work dir";
  std::filesystem::create_directories(work);
  auto attach = AttachCommand("korvane-a", false, "");
  ASSERT_TRUE(attach);
  // The session is created from inside work, so its pane starts there.
  Sh("cd '" + work.string() + "' && " + *attach);
  // If building failed, value_or("false") runs false and does nothing.
  Sh(AttachCommand("korvane-b", false, "").value_or("false"));
  // "mine" lacks the prefix, so ApplyMouseCommand and List must ignore it.
  ASSERT_EQ(Sh("tmux new-session -d -s mine").exit_code, 0);

  // Compared against the canonical form of work, since the temp path may pass through symlinks.
  EXPECT_EQ(ParsePaneCurrentPath(Run(PaneCurrentPathCommand("korvane-a")).output),
            std::filesystem::canonical(work).string());

  // Mouse for every session of ours, and only ours.
  EXPECT_EQ(Sh(ApplyMouseCommand(true)).exit_code, 0);
  EXPECT_EQ(Option("korvane-a", "mouse"), "on\n");
  EXPECT_EQ(Option("korvane-b", "mouse"), "on\n");
  // ApplyMouseCommand set no session-level mouse option on "mine", so nothing is printed.
  EXPECT_EQ(Option("mine", "mouse"), "");
  EXPECT_EQ(Sh(ApplyMouseCommand(false)).exit_code, 0);
  EXPECT_EQ(Option("korvane-b", "mouse"), "off\n");

  std::vector<std::string> names;
  for (const auto& s : List()) names.push_back(s.name);
  // List drops "mine", and the order of sessions is not checked.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("korvane-a", "korvane-b"));

  EXPECT_EQ(Run(KillSessionCommand("korvane-a")).exit_code, 0);
  EXPECT_EQ(Run(KillSessionCommand("korvane-a")).exit_code, 0);  // already gone: still fine
  EXPECT_EQ(ParsePaneCurrentPath(Run(PaneCurrentPathCommand("korvane-a")).output), "");
  // Only "korvane-b" remains after the kills.
  EXPECT_EQ(List().size(), 1u);

  // No server at all: every side command still succeeds, the list is empty.
  ASSERT_EQ(Sh("tmux kill-server").exit_code, 0);
  // With no server, ListSessionsCommand still exits 0 and prints nothing.
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(Run(KillSessionCommand("korvane-b")).exit_code, 0);
  EXPECT_EQ(Run(SetLabelCommand("korvane-b", "x")).exit_code, 0);
  EXPECT_EQ(Sh(ApplyMouseCommand(true)).exit_code, 0);
}

}  // namespace
}  // namespace korvane::remote
