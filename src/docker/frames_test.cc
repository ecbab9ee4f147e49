// The multiplexed stream reader and the log line splitter, fed the same
// stream cut at every place.
#include "docker/frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::docker {
namespace {

using ::testing::ElementsAre;

// One frame as the daemon writes it; `declared` overrides the size in the
// header.
std::string Frame(uint8_t stream, std::string_view payload, std::optional<uint32_t> declared = std::nullopt) {
  // declared lets a header claim more bytes than actually follow, to test streams cut inside a
  // payload.
  uint32_t n = declared.value_or(static_cast<uint32_t>(payload.size()));
  std::string out(FrameReader::kHeaderSize, '\0');
  out[0] = static_cast<char>(stream);
  // Writes the size big-endian: byte 4 gets the top 8 bits, byte 7 the lowest.
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>(n >> (24 - 8 * i));
  return out + std::string(payload);
}

// What a reader made of a stream: the bytes of each run of one stream,
// consecutive pieces of the same stream joined.
using Runs = std::vector<std::pair<StreamKind, std::string>>;

struct Outcome {
  Runs runs;
  bool failed = false;
  bool mid_frame = false;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Feeds `stream` cut at the offsets in `cuts` (ascending), checking that
// every piece points into its chunk and that at most one header is held.
Outcome Read(std::string_view stream, const std::vector<std::size_t>& cuts,
             FrameReader::Mode mode = FrameReader::Mode::kMultiplexed) {
  FrameReader reader(mode);
  Outcome out;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(stream.size());
  for (std::size_t to : ends) {
    // Copying each chunk into its own storage makes the range check meaningful, because a piece
    // pointing elsewhere into the stream would otherwise pass.
    std::string chunk(stream.substr(from, to - from));  // its own storage, to check the pointers
    for (const FramePiece& p : reader.Feed(chunk)) {
      EXPECT_FALSE(p.bytes.empty());
      EXPECT_TRUE(p.bytes.data() >= chunk.data() && p.bytes.data() + p.bytes.size() <= chunk.data() + chunk.size());
      // Joining consecutive pieces of the same stream makes the outcome independent of where the
      // cuts fall.
      if (!out.runs.empty() && out.runs.back().first == p.stream) {
        out.runs.back().second += p.bytes;
      } else {
        out.runs.emplace_back(p.stream, std::string(p.bytes));
      }
    }
    EXPECT_LE(reader.held(), FrameReader::kHeaderSize);
    from = to;
  }
  out.failed = reader.failed();
  out.mid_frame = reader.mid_frame();
  return out;
}

TEST(DockerFrames, EveryCutGivesTheSameStreams) {
  const std::string stream = Frame(1, "hello\n") + Frame(2, "oops: not found\n") + Frame(1, "") + Frame(1, "a") +
                             Frame(1, "b\nc") + Frame(0, "in") + Frame(2, std::string(300, 'e')) + Frame(1, "done\n");
  // The empty stdout frame yields no piece, so "a" and "b\nc" join into one run "ab\nc".
  const Outcome want{{{StreamKind::kStdout, "hello\n"},
                      {StreamKind::kStderr, "oops: not found\n"},
                      {StreamKind::kStdout, "ab\nc"},
                      {StreamKind::kStdin, "in"},
                      {StreamKind::kStderr, std::string(300, 'e')},
                      {StreamKind::kStdout, "done\n"}}};
  EXPECT_EQ(Read(stream, {}), want);
  // Every single cut is tried, plus every second cut within 20 bytes of it, which splits headers
  // into three parts. ASSERT stops at the first failing pair.
  for (std::size_t i = 0; i <= stream.size(); ++i) {
    EXPECT_EQ(Read(stream, {i}), want) << "cut at " << i;
    for (std::size_t j = i; j <= std::min(stream.size(), i + 20); ++j) {
      ASSERT_EQ(Read(stream, {i, j}), want) << "cut at " << i << " and " << j;
    }
  }
  std::vector<std::size_t> every;
  for (std::size_t i = 1; i < stream.size(); ++i) every.push_back(i);
  // Feeding one byte at a time leaves a header held across seven calls before its payload starts.
  EXPECT_EQ(Read(stream, every), want) << "byte at a time";
}

TEST(DockerFrames, WhatIsNotAFrameStopsTheReader) {
  struct Case {
    const char* name;
    std::string stream;
    Outcome want;
  };
  // "hello world\r\n" fails at once because its first byte 'h' is above 2. In the padding case,
  // the third header byte 1 fails the reader and the later frame is ignored. Three bytes of a
  // header, or 3 of 10 declared payload bytes, leave the reader mid-frame without failing.
  const std::vector<Case> cases = {
      {"terminal output instead of frames", "hello world\r\n", {{}, true, false}},
      {"stream 3", Frame(1, "ok") + Frame(3, "system error"), {{{StreamKind::kStdout, "ok"}}, true, false}},
      {"padding not zero",
       Frame(1, "ok") + "\x02\x00\x01\x00\x00\x00\x00\x01x" + Frame(1, "later"),
       {{{StreamKind::kStdout, "ok"}}, true, false}},
      {"cut inside a header",
       Frame(2, "e") + std::string("\x01\x00\x00", 3),
       {{{StreamKind::kStderr, "e"}}, false, true}},
      {"cut inside a payload", Frame(1, "abc", 10), {{{StreamKind::kStdout, "abc"}}, false, true}},
      {"empty", "", {{}, false, false}},
  };
  for (const Case& c : cases) {
    // Every cut is tried, to show that failure and mid_frame do not depend on how the stream is
    // chunked.
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
      EXPECT_EQ(Read(c.stream, {cut}), c.want) << c.name << ", cut at " << cut;
    }
  }
}

TEST(DockerFrames, AHugeDeclaredSizeIsCountedNotAllocated) {
  // 4 GiB - 1, the largest size a header can declare: the payload passes
  // through as it comes, pointing into each chunk, with nothing held.
  FrameReader reader;
  // 0xFFFFFFFF is the largest size the 32-bit header can declare.
  std::string header = Frame(2, "", 0xFFFFFFFF);
  EXPECT_TRUE(reader.Feed(header).empty());
  EXPECT_TRUE(reader.mid_frame());
  std::string chunk(1 << 16, 'x');
  uint64_t seen = 0;
  for (int i = 0; i < 64; ++i) {
    for (const FramePiece& p : reader.Feed(chunk)) {
      EXPECT_EQ(p.stream, StreamKind::kStderr);
      // Each chunk lies wholly inside the payload, so its single piece starts at the chunk's first
      // byte.
      EXPECT_EQ(p.bytes.data(), chunk.data());
      seen += p.bytes.size();
    }
    EXPECT_EQ(reader.held(), 0u);
  }
  // 64 × 65536 = 4194304 bytes pass through, still far short of the declared size.
  EXPECT_EQ(seen, 64u << 16);
  EXPECT_FALSE(reader.failed());
}

TEST(DockerFrames, RawModePassesBytesThrough) {
  // In raw mode a valid frame header is not decoded: it reaches the output with the rest.
  const std::string tty = Frame(1, "looks like a frame") + "\x1b[31mred\x1b[0m\r\n";
  EXPECT_EQ(Read(tty, {}, FrameReader::Mode::kRaw), (Outcome{{{StreamKind::kStdout, tty}}}));
  EXPECT_EQ(Read(tty, {3, 9, 10}, FrameReader::Mode::kRaw), (Outcome{{{StreamKind::kStdout, tty}}}));
}

// Splits `stream` cut at `cut` and returns the lines, Finish's included.
std::pair<std::vector<std::string>, bool> Lines(std::string_view stream, std::size_t cut) {
  LineSplitter s;
  std::vector<std::string> lines;
  for (std::string_view chunk : {stream.substr(0, cut), stream.substr(cut)}) {
    for (std::string& l : s.Feed(chunk)) lines.push_back(std::move(l));
    // The split must never hold kMaxLine bytes after any chunk.
    EXPECT_LT(s.held(), LineSplitter::kMaxLine);
  }
  for (std::string& l : s.Finish()) lines.push_back(std::move(l));
  return {lines, s.too_long()};
}

TEST(DockerFrames, LinesAreSplitAtLineFeedsWhereverTheChunksEnd) {
  using V = std::vector<std::string>;
  // kMaxLine - 1 bytes is the longest line that is accepted.
  const std::string max_line(LineSplitter::kMaxLine - 1, 'm');
  struct Case {
    const char* name;
    std::string stream;
    V want;
    bool too_long = false;
  };
  // "two\r\r\n" loses only the last carriage return, giving "two\r". In "a\n\r", the held "\r"
  // comes out of Finish as "". Adding "x" to max_line makes kMaxLine bytes, which is too long, so
  // "after" is never handed out.
  const std::vector<Case> cases = {
      {"plain", "one\ntwo\n", V{"one", "two"}},
      {"CRLF and a lone CR", "one\r\ntwo\r\r\nth\rree\n", V{"one", "two\r", "th\rree"}},
      {"empty lines kept", "\n\na\n", V{"", "", "a"}},
      {"last line without a line feed", "a\nbc", V{"a", "bc"}},
      {"last line a CR", "a\n\r", V{"a", ""}},
      {"nothing", "", V{}},
      {"the longest line", max_line + "\nnext\n", V{max_line, "next"}},
      {"a line too long ends the reading", "before\n" + max_line + "x\nafter\n", V{"before"}, true},
      {"a last line too long", "before\n" + max_line + "x", V{"before"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> cuts;
    // The cuts cover the first 13 offsets, the middle, three bytes before the end and the end
    // itself, so the long lines are also cut mid-way.
    for (std::size_t i = 0; i <= std::min<std::size_t>(c.stream.size(), 12); ++i) cuts.push_back(i);
    for (std::size_t i :
         {c.stream.size() / 2, c.stream.size() - std::min<std::size_t>(c.stream.size(), 3), c.stream.size()}) {
      cuts.push_back(i);
    }
    for (std::size_t cut : cuts) {
      auto [lines, too_long] = Lines(c.stream, cut);
      EXPECT_EQ(lines, c.want) << c.name << ", cut at " << cut;
      EXPECT_EQ(too_long, c.too_long) << c.name << ", cut at " << cut;
    }
  }
  LineSplitter s;
  // "b" is held as the unfinished line until "c\n" completes it as "bc".
  EXPECT_THAT(s.Feed("a\nb"), ElementsAre("a"));
  EXPECT_EQ(s.held(), 1u);
  EXPECT_THAT(s.Feed("c\n"), ElementsAre("bc"));
  EXPECT_EQ(s.held(), 0u);
}

}  // namespace
}  // namespace korvane::docker
