// Reading the Engine API's byte streams.
//
// FrameReader takes apart the multiplexed form in which the daemon sends
// the output of a container started without a terminal (log streams, and
// attachments without a terminal; media type
// "application/vnd.docker.multiplexed-stream"). Each frame is an 8-byte
// header — the stream (0 stdin, 1 stdout, 2 stderr), three zero bytes, the
// payload's size as a big-endian 32-bit number — followed by the payload.
// In raw mode (a container or exec with a terminal) the bytes are the
// terminal's output and pass through as stdout.
//
// LineSplitter cuts a byte stream into the log's lines.
//
// Both are value types for one owner (no locking) that take the stream in
// chunks cut anywhere, and hold a bounded amount of it between chunks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::docker {

enum class StreamKind : uint8_t { kStdin = 0, kStdout = 1, kStderr = 2 };

// Bytes of one stream: all or part of one frame's payload.
struct FramePiece {
  StreamKind stream = StreamKind::kStdout;
  std::string_view bytes;  // never empty; points into the chunk fed
  friend bool operator==(const FramePiece&, const FramePiece&) = default;
};

class FrameReader {
 public:
  static constexpr std::size_t kHeaderSize = 8;

  enum class Mode { kMultiplexed, kRaw };

  explicit FrameReader(Mode mode = Mode::kMultiplexed) : mode_(mode) {}

  // The payload bytes in `chunk`, in order, as pieces that point into
  // `chunk` (valid as long as it is). A frame's payload may come as several
  // pieces when it spans chunks; nothing of a payload is held back, and a
  // frame's declared size is only counted down, never allocated. Only a
  // header cut by the chunk's end is kept (at most kHeaderSize bytes).
  //
  // A header that is not one of the daemon's (stream above 2, or non-zero
  // padding) means the stream is not multiplexed: the reader fails, returns
  // the pieces before that header, and ignores all further input.
  std::vector<FramePiece> Feed(std::string_view chunk);

  // Whether a header failed to decode.
  bool failed() const { return failed_; }

  // Whether the stream stopped inside a header or a payload: a stream that
  // ends now is cut short.
  bool mid_frame() const { return header_size_ != 0 || remaining_ != 0; }

  // How many bytes are held between chunks (for tests; at most
  // kHeaderSize).
  std::size_t held() const { return header_size_; }

 private:
  Mode mode_;
  bool failed_ = false;
  std::array<unsigned char, kHeaderSize> header_{};
  std::size_t header_size_ = 0;  // bytes of a header collected so far
  StreamKind stream_ = StreamKind::kStdout;
  uint32_t remaining_ = 0;  // payload bytes of the current frame still to come
};

// Splits a byte stream into lines at each line feed; a line is handed out
// without its line feed and without one carriage return before it. The
// unfinished last line is kept until a later chunk ends it (or Finish). A
// line of kMaxLine bytes or more (before its line feed) is too long: the
// splitter stops there, handing out nothing further, so it never holds
// more than kMaxLine bytes.
class LineSplitter {
 public:
  static constexpr std::size_t kMaxLine = 262144;

  // The lines that `chunk` completes, in order.
  std::vector<std::string> Feed(std::string_view chunk);

  // Ends the stream: the unfinished last line, if it is not empty, as one
  // more line; nothing after a too-long line.
  std::vector<std::string> Finish();

  // Whether a line was too long.
  bool too_long() const { return too_long_; }

  // How many bytes of an unfinished line are held (for tests).
  std::size_t held() const { return partial_.size(); }

 private:
  std::string partial_;
  bool too_long_ = false;
};

}  // namespace korvane::docker
