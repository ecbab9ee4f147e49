// Fuzzes the reading of a container's output streams: the multiplexed
// frame reader (multiplexed and raw), and the log line splitter behind it,
// as a followed log stream uses them.
//
// Checked beyond "no crash": the reader gives the same streams, the same
// failure and the same end state however the input is cut into chunks
// (whole, byte by byte, and in chunk sizes taken from the input); every
// piece is non-empty and points into the chunk it came from; no more than
// one header is ever held; raw mode gives the input back unchanged. The
// splitter gives the same lines however its input is cut, holds less than
// a line's bound, hands out no line feed, and — for input without a
// carriage return that it did not stop on — gives the input back when its
// lines are joined again.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "docker/frames.h"
#include "fuzz_support.h"

namespace {

using namespace korvane::docker;

struct Decoded {
  std::vector<std::pair<StreamKind, std::string>> runs;  // consecutive pieces of one stream joined
  bool failed = false;
  bool mid_frame = false;
  bool operator==(const Decoded&) const = default;
};

std::vector<std::string_view> Cut(std::string_view text, const std::vector<std::size_t>& sizes) {
  std::vector<std::string_view> chunks;
  std::size_t next = 0;
  while (!text.empty()) {
    std::size_t n = sizes.empty() ? text.size() : std::min(text.size(), sizes[next++ % sizes.size()]);
    chunks.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return chunks;
}

Decoded Decode(std::string_view input, const std::vector<std::size_t>& sizes, FrameReader::Mode mode) {
  FrameReader reader(mode);
  Decoded out;
  for (std::string_view chunk : Cut(input, sizes)) {
    for (const FramePiece& p : reader.Feed(chunk)) {
      KORVANE_FUZZ_CHECK(!p.bytes.empty(), "an empty piece");
      KORVANE_FUZZ_CHECK(
          p.bytes.data() >= chunk.data() && p.bytes.data() + p.bytes.size() <= chunk.data() + chunk.size(),
          "a piece outside its chunk");
      KORVANE_FUZZ_CHECK(static_cast<int>(p.stream) <= 2, "stream " + std::to_string(static_cast<int>(p.stream)));
      if (!out.runs.empty() && out.runs.back().first == p.stream) {
        out.runs.back().second += p.bytes;
      } else {
        out.runs.emplace_back(p.stream, std::string(p.bytes));
      }
    }
    KORVANE_FUZZ_CHECK(reader.held() <= FrameReader::kHeaderSize, "held " + std::to_string(reader.held()));
  }
  out.failed = reader.failed();
  out.mid_frame = reader.mid_frame();
  return out;
}

struct Split {
  std::vector<std::string> lines;
  bool too_long = false;
  bool operator==(const Split&) const = default;
};

Split SplitLines(const std::vector<std::string_view>& chunks) {
  LineSplitter splitter;
  Split out;
  auto add = [&](std::vector<std::string> lines) {
    for (std::string& l : lines) {
      KORVANE_FUZZ_CHECK(l.find('\n') == std::string::npos, "a line feed inside a line");
      KORVANE_FUZZ_CHECK(l.size() < LineSplitter::kMaxLine, "a line of " + std::to_string(l.size()));
      out.lines.push_back(std::move(l));
    }
  };
  for (std::string_view chunk : chunks) {
    add(splitter.Feed(chunk));
    KORVANE_FUZZ_CHECK(splitter.held() < LineSplitter::kMaxLine, "held " + std::to_string(splitter.held()));
  }
  add(splitter.Finish());
  KORVANE_FUZZ_CHECK(splitter.held() == 0, "bytes held after the end");
  out.too_long = splitter.too_long();
  return out;
}

void CheckLines(std::string_view text, const std::vector<std::size_t>& sizes) {
  Split whole = SplitLines({text});
  for (const auto& chunks : {Cut(text, sizes), Cut(text, {1})}) {
    KORVANE_FUZZ_CHECK(SplitLines(chunks) == whole, "lines depend on the chunks");
  }
  if (!whole.too_long && text.find('\r') == std::string_view::npos) {
    std::string joined;
    for (const std::string& l : whole.lines) joined += l + "\n";
    if (!text.empty() && text.back() != '\n') joined.pop_back();
    KORVANE_FUZZ_CHECK(joined == text, "the lines do not give the input back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = korvane::fuzz::AsText(data, size);

  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < input.size() && sizes.size() < 16; i += 5) {
    sizes.push_back(static_cast<unsigned char>(input[i]) % 23 + 1);
  }

  Decoded whole = Decode(input, {}, FrameReader::Mode::kMultiplexed);
  for (const auto& chunks : {sizes, std::vector<std::size_t>{1}}) {
    KORVANE_FUZZ_CHECK(Decode(input, chunks, FrameReader::Mode::kMultiplexed) == whole, "frames depend on the chunks");
  }
  std::size_t payload = 0;
  for (const auto& [stream, bytes] : whole.runs) payload += bytes.size();
  KORVANE_FUZZ_CHECK(payload <= input.size(), "more payload than input");
  if (!whole.failed && !whole.mid_frame) {
    KORVANE_FUZZ_CHECK((input.size() - payload) % FrameReader::kHeaderSize == 0, "headers of a strange size");
  }

  Decoded raw = Decode(input, sizes, FrameReader::Mode::kRaw);
  KORVANE_FUZZ_CHECK(!raw.failed && !raw.mid_frame, "raw mode failed");
  KORVANE_FUZZ_CHECK(raw.runs.empty() == input.empty(), "raw mode lost the input");
  KORVANE_FUZZ_CHECK(raw.runs.empty() || (raw.runs.size() == 1 && raw.runs[0].first == StreamKind::kStdout &&
                                          raw.runs[0].second == input),
                     "raw mode changed the input");

  // The log stream: the frames' payloads, merged in arrival order, as
  // lines; and the input itself as lines.
  std::string merged;
  for (const auto& [stream, bytes] : whole.runs) merged += bytes;
  CheckLines(merged, sizes);
  CheckLines(input, sizes);
  return 0;
}
