// The connection log: entries, summaries, the cap, crash marking and CSV.
#include "exchange/connection_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/json_codec_inl.h"
#include "testing/temp_dir.h"

namespace korvane::exchange {
namespace {

using korvane::testing::ReadText;
using korvane::testing::TempDir;
using ::testing::ElementsAre;

// A clock that advances ten seconds per reading.
std::function<std::string()> SteppingClock() {
  // The counter is shared, so every copy of the returned function moves through the same sequence
  // of readings.
  auto n = std::make_shared<int>(0);
  return [n] {
    // Reading k gives s = 10·k seconds. For example, the eighth reading (n = 7) gives s = 70,
    // which is formatted as minute 01, second 10.
    int s = (*n)++ * 10;
    return fmt::format("2026-03-01T10:{:02}:{:02}Z", s / 60, s % 60);
  };
}

// A small RFC 4180 reader: records of fields, quotes doubled inside quoted
// fields, CRLF or LF line ends.
std::vector<std::vector<std::string>> ReadCSV(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  // `quoted` marks a field that began with a quote, so a quote later in that field is kept as a
  // literal; `in_quotes` tells whether the reader is inside the quotes right now.
  bool quoted = false, in_quotes = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_quotes) {
      // A doubled quote inside quotes stands for one literal quote, so the second quote is
      // skipped.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        in_quotes = false;
      } else {
        field += c;
      }
      continue;
    }
    // Only a quote at the very start of a field opens quoting; in a field like a"b the quote is
    // kept as an ordinary character.
    if (c == '"' && field.empty() && !quoted) {
      in_quotes = quoted = true;
    } else if (c == ',') {
      // std::exchange moves the finished field out and leaves `field` empty for the next one.
      row.push_back(std::exchange(field, {}));
      quoted = false;
    } else if (c == '\n' || c == '\r') {
      // CRLF is taken as a single line end, and a lone CR also ends the record.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      row.push_back(std::exchange(field, {}));
      rows.push_back(std::exchange(row, {}));
      quoted = false;
    } else {
      field += c;
    }
  }
  EXPECT_FALSE(in_quotes) << "unterminated quote";
  // Every record must end with a line break, so after a full read nothing may be left pending.
  EXPECT_TRUE(field.empty() && row.empty()) << "last row without a line end";
  return rows;
}

// The cases expect whole seconds, a result of 0 when the end comes before the start, honoured UTC
// offsets, a dropped fraction of a second, and 0 for a stamp that is empty or cannot be read.
TEST(ConnectionLog, SecondsBetweenStamps) {
  struct Case {
    const char *a, *b;
    int64_t want;
  } cases[] = {
      {"2026-03-01T10:00:00Z", "2026-03-01T11:02:03Z", 3723},
      {"2026-03-01T10:00:00Z", "2026-03-01T10:00:00Z", 0},
      {"2026-03-01T10:00:05Z", "2026-03-01T10:00:00Z", 0},  // negative
      {"2026-02-28T23:59:59Z", "2026-03-01T00:00:01Z", 2},
      {"2026-03-01T10:00:00+01:00", "2026-03-01T09:00:10Z", 10},
      {"2026-03-01T10:00:00.900Z", "2026-03-01T10:00:01Z", 1},
      {"yesterday", "2026-03-01T10:00:00Z", 0},
      {"2026-03-01T10:00:00Z", "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SecondsBetween(c.a, c.b), c.want) << c.a << " → " << c.b;
}

// "big" and "big2" share one address, so they merge into one summary: 2 sessions, 7000 + 200 =
// 7200 seconds, named after the newer entry. Alpha comes before zeta because both total 3600. The
// unfinished entry, with 0 seconds, comes last.
TEST(ConnectionLog, SummariesSortByTotalThenName) {
  std::vector<LogEntry> entries = {
      {.host = "zeta", .address = "u@z:22", .started = "2026-01-01T00:00:00Z", .seconds = 3600},
      {.host = "alpha", .address = "u@a:22", .started = "2026-01-02T00:00:00Z", .seconds = 3600},
      {.host = "big", .address = "u@b:22", .started = "2026-01-01T00:00:00Z", .seconds = 7000},
      {.host = "big2", .address = "u@b:22", .started = "2026-01-03T00:00:00Z", .seconds = 200},
      {.host = "old", .address = "u@o:22", .started = "2026-01-01T00:00:00Z", .incomplete = true},
  };
  auto s = Summarise(entries);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], (LogSummary{.host = "big2", .address = "u@b:22", .sessions = 2, .total_seconds = 7200,
                              .last_started = "2026-01-03T00:00:00Z"}));
  EXPECT_EQ(s[1].host, "alpha");
  EXPECT_EQ(s[2].host, "zeta");
  EXPECT_EQ(s[3].incomplete, 1);
  // The JSON keys are camelCase and appear in field order.
  EXPECT_EQ(Encode(s[0]).dump(),
            R"({"host":"big2","address":"u@b:22","sessions":2,"totalSeconds":7200,"lastStarted":"2026-01-03T00:00:00Z"})");
}

TEST(ConnectionLog, TheCSVReadsBackWithAwkwardHostNames) {
  std::vector<std::string> names = {"plain", "with, comma", "with \"quotes\"", "two\nlines", "cr\r\nlf",
                                    "=HYPERLINK(\"x\")", "+1", "-x", "@sum", ""};
  std::vector<LogEntry> entries;
  for (const auto& n : names) {
    entries.push_back({.session_id = "1", .host = n, .address = "u@h:22", .user = "u", .local_user = "me",
                       .started = "2026-01-01T00:00:00Z", .ended = "2026-01-01T00:00:42Z", .seconds = 42});
  }
  // The last entry is unfinished: it has no end and 0 seconds.
  entries.back().incomplete = true;
  entries.back().ended.clear();
  entries.back().seconds = 0;
  std::string csv = ToCSV(entries);
  EXPECT_TRUE(csv.starts_with("host,address,ssh_user,local_user,started,ended,seconds,incomplete\n"));
  EXPECT_THAT(csv, ::testing::HasSubstr("\nplain,u@h:22,u,me,2026-01-01T00:00:00Z,2026-01-01T00:00:42Z,42,false\n"));
  auto rows = ReadCSV(csv);
  ASSERT_EQ(rows.size(), names.size() + 1);
  EXPECT_THAT(rows[0], ElementsAre("host", "address", "ssh_user", "local_user", "started", "ended", "seconds",
                                   "incomplete"));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& want = names[i];
    // Names that start with =, +, - or @ are expected back with a leading apostrophe; all other
    // names must come back byte for byte.
    bool formula = !want.empty() && std::string_view("=+-@").find(want[0]) != std::string_view::npos;
    EXPECT_EQ(rows[i + 1][0], formula ? "'" + want : want) << i;
    EXPECT_EQ(rows[i + 1].size(), 8u);
  }
  EXPECT_THAT(rows.back(), ElementsAre("", "u@h:22", "u", "me", "2026-01-01T00:00:00Z", "", "0", "true"));
}

// The open takes the clock's first reading and the first close takes the second, so the entry
// lasts 10 seconds.
TEST(ConnectionLog, OpenAndCloseMakeOneFinishedEntry) {
  TempDir dir;
  ConnectionLog log(dir / "data/korvane-connections.json", SteppingClock());
  log.RecordOpen("s1", 5, "web", "root@web:22", "root");
  auto report = log.Report();
  ASSERT_EQ(report.entries.size(), 1u);
  EXPECT_EQ(report.entries[0].started, "2026-03-01T10:00:00Z");
  EXPECT_TRUE(report.entries[0].ended.empty());
  EXPECT_FALSE(report.entries[0].local_user.empty());
  log.RecordClose("s1");
  log.RecordClose("s1");  // a second close changes nothing
  report = log.Report();
  EXPECT_EQ(report.entries[0].ended, "2026-03-01T10:00:10Z");
  EXPECT_EQ(report.entries[0].seconds, 10);
  // Writing the log creates the file with mode 0600 and its missing directory with mode 0700.
  EXPECT_EQ(korvane::testing::FileMode(dir / "data/korvane-connections.json"), 0600u);
  EXPECT_EQ(korvane::testing::FileMode(dir / "data"), 0700u);
  auto stored = core::Json::parse(ReadText(dir / "data/korvane-connections.json"));
  EXPECT_EQ(stored[0]["seconds"], 10);
  EXPECT_EQ(stored[0]["hostId"], 5);
  // A finished entry has no "incomplete" key at all.
  EXPECT_FALSE(stored[0].contains("incomplete"));
}

// The close finds the newest open entry of s1, which is the third open; the first s1 entry stays
// open.
TEST(ConnectionLog, TheNewestOpenEntryOfASessionIsClosed) {
  TempDir dir;
  ConnectionLog log(dir / "log.json", SteppingClock());
  log.RecordOpen("s1", 0, "a", "u@a:22", "u");
  log.RecordOpen("s2", 0, "b", "u@b:22", "u");
  log.RecordOpen("s1", 0, "a", "u@a:22", "u");
  log.RecordClose("s1");
  auto r = log.Report();  // newest first
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_FALSE(r.entries[0].ended.empty());
  EXPECT_TRUE(r.entries[1].ended.empty());
  EXPECT_TRUE(r.entries[2].ended.empty());
}

// The entry already in the file comes from an earlier run and is marked incomplete. The clock
// readings are: s1 opens at 00, s2 opens at 10, s2 closes at 20, and RecordCloseAll ends s1 at 30.
// The file keeps entries oldest first.
TEST(ConnectionLog, ShutDownEndsTheOpenEntriesOfThisRunOnly) {
  TempDir dir;
  korvane::testing::WriteText(dir / "log.json",
                              R"([{"sessionId":"old","host":"a","address":"u@a:22","started":"2026-01-01T00:00:00Z"}])");
  ConnectionLog log(dir / "log.json", SteppingClock());
  log.RecordOpen("s1", 0, "a", "u@a:22", "u");
  log.RecordOpen("s2", 0, "b", "u@b:22", "u");
  log.RecordClose("s2");
  log.RecordCloseAll();
  auto stored = core::Json::parse(ReadText(dir / "log.json"));
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0]["incomplete"], true);
  EXPECT_FALSE(stored[0].contains("ended"));
  EXPECT_EQ(stored[1]["ended"], "2026-03-01T10:00:30Z");
  EXPECT_EQ(stored[2]["ended"], "2026-03-01T10:00:20Z");
}

// Opening a 5001st entry drops the oldest one (s0). Report lists entries newest first, so s5000 is
// at the front and s1 at the back.
TEST(ConnectionLog, TheLogKeepsTheNewest5000) {
  TempDir dir;
  core::Json full = core::Json::array();
  for (int i = 0; i < 5000; ++i) {
    full.push_back(Encode(LogEntry{.session_id = "s" + std::to_string(i), .host = "h", .address = "u@h:22",
                                   .started = "2026-01-01T00:00:00Z", .ended = "2026-01-01T00:00:01Z",
                                   .seconds = 1}));
  }
  korvane::testing::WriteText(dir / "log.json", full.dump());
  ConnectionLog log(dir / "log.json", SteppingClock());
  EXPECT_EQ(log.Count(), 5000);
  log.RecordOpen("s5000", 0, "h", "u@h:22", "u");
  auto r = log.Report();
  ASSERT_EQ(r.entries.size(), 5000u);
  EXPECT_EQ(r.entries.back().session_id, "s1");
  EXPECT_EQ(r.entries.front().session_id, "s5000");
}

TEST(ConnectionLog, AClosedBeforeLoadingIsIgnoredAndClearRemovesTheFile) {
  TempDir dir;
  ConnectionLog log(dir / "log.json", SteppingClock());
  // A close before any load neither reads nor creates the file, while the open that follows does
  // both.
  log.RecordClose("nothing");  // never loaded: nothing read or written
  EXPECT_FALSE(std::filesystem::exists(dir / "log.json"));
  log.RecordOpen("s", 0, "h", "u@h:22", "u");
  EXPECT_TRUE(std::filesystem::exists(dir / "log.json"));
  ASSERT_TRUE(log.Clear());
  EXPECT_FALSE(std::filesystem::exists(dir / "log.json"));
  EXPECT_EQ(log.Count(), 0);
  // Clearing when the file is already missing still reports success.
  EXPECT_TRUE(log.Clear());  // missing file is fine
}

TEST(ConnectionLog, AFileThatIsNotAListIsSetAside) {
  // The three inputs are an object, text that is not JSON, and a list whose field has the wrong
  // type. Each one is moved to "log.json.broken" unchanged, and the log starts over empty.
  for (const char* content : {"{\"a\":1}", "not json", "[{\"seconds\":\"x\"}]"}) {
    TempDir dir;
    korvane::testing::WriteText(dir / "log.json", content);
    ConnectionLog log(dir / "log.json", SteppingClock());
    EXPECT_EQ(log.Count(), 0) << content;
    EXPECT_EQ(ReadText(dir / "log.json.broken"), content);
    log.RecordOpen("s", 0, "h", "u@h:22", "u");
    EXPECT_EQ(log.Count(), 1);
  }
}

// A process that records an open connection and is killed with SIGKILL
// before it can close it: the next run's first load marks the entry
// unfinished, saves that, and a late close does not end it.
TEST(ConnectionLog, EntriesOfAKilledRunAreMarkedUnfinished) {
  TempDir dir;
  const auto path = dir / "log.json";
  int ready[2];
  // The pipe lets the parent wait until the child has written both entries before killing it.
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ConnectionLog log(path, SteppingClock());
    log.RecordOpen("done", 0, "h", "u@h:22", "u");
    log.RecordClose("done");
    log.RecordOpen("live", 0, "h", "u@h:22", "u");
    char one = 1;
    (void)!write(ready[1], &one, 1);
    for (int i = 0; i < 600; ++i) pause();  // killed long before
    // _exit leaves the child without running atexit handlers or the test framework's teardown.
    _exit(0);
  }
  close(ready[1]);
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  close(ready[0]);
  // SIGKILL stops the child at once, so no destructor or close can end the "live" entry.
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto before = core::Json::parse(ReadText(path));
  EXPECT_FALSE(before[1].contains("incomplete"));
  ConnectionLog next(path, SteppingClock());
  // The first Load of the new log marks open entries from the earlier run as incomplete and saves
  // the file.
  next.Load();
  auto after = core::Json::parse(ReadText(path));  // saved by the load
  EXPECT_FALSE(after[0].contains("incomplete"));
  EXPECT_EQ(after[1]["incomplete"], true);
  next.RecordClose("live");
  auto r = next.Report();
  // The late close leaves the entry unfinished, and the host summary counts it as incomplete.
  EXPECT_TRUE(r.entries[0].ended.empty());
  EXPECT_TRUE(r.entries[0].incomplete);
  EXPECT_EQ(r.hosts[0].incomplete, 1);
}

TEST(ConnectionLog, OpensAndClosesFromManyThreads) {
  TempDir dir;
  // A fixed clock keeps the readings alike, so this test checks only that every entry is recorded
  // and closed.
  ConnectionLog log(dir / "log.json", [] { return std::string("2026-03-01T10:00:00Z"); });
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 25; ++i) {
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        log.RecordOpen(id, 0, "h", "u@h:22", "u");
        log.RecordClose(id);
      }
    });
  }
  // Destroying the jthreads joins them, so all 4 × 25 = 100 entries are in place before the
  // Report.
  threads.clear();
  auto r = log.Report();
  ASSERT_EQ(r.entries.size(), 100u);
  for (const auto& e : r.entries) EXPECT_FALSE(e.ended.empty());
}

}  // namespace
}  // namespace korvane::exchange
