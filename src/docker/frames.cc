/*
 * Decodes the daemon's byte streams piece by piece as chunks arrive. FrameReader::Feed switches
 * between collecting an 8-byte header into header_ and counting down that frame's payload in
 * remaining_, handing out slices that point into the caller's chunk. LineSplitter::Feed joins a
 * held partial line with the next chunk and cuts at line feeds. Both keep state between calls, so
 * one instance must see one stream's chunks in order.
 */
#include "docker/frames.h"

#include <algorithm>

namespace korvane::docker {
namespace {

std::string_view WithoutCR(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::vector<FramePiece> FrameReader::Feed(std::string_view chunk) {
  std::vector<FramePiece> pieces;
  if (failed_ || chunk.empty()) return pieces;
  if (mode_ == Mode::kRaw) {
    pieces.push_back({StreamKind::kStdout, chunk});
    return pieces;
  }
  while (!chunk.empty()) {
    if (remaining_ > 0) {
      // n is the part of the current payload inside this chunk: with remaining_ 10 and a 4-byte
      // chunk, a 4-byte piece goes out and 6 stay to count.
      std::size_t n = std::min<std::size_t>(remaining_, chunk.size());
      pieces.push_back({stream_, chunk.substr(0, n)});
      chunk.remove_prefix(n);
      remaining_ -= static_cast<uint32_t>(n);
      continue;
    }
    std::size_t n = std::min(kHeaderSize - header_size_, chunk.size());
    std::copy_n(chunk.begin(), n, header_.begin() + header_size_);
    header_size_ += n;
    chunk.remove_prefix(n);
    // An incomplete header stays in header_, and the next chunk continues filling it.
    if (header_size_ < kHeaderSize) break;
    header_size_ = 0;
    if (header_[0] > 2 || header_[1] != 0 || header_[2] != 0 || header_[3] != 0) {
      failed_ = true;
      break;
    }
    stream_ = static_cast<StreamKind>(header_[0]);
    // The size is big-endian: bytes 00 00 01 2C give 300. A size of zero leaves remaining_ at 0,
    // so the loop reads the next header and no empty piece is emitted.
    remaining_ = static_cast<uint32_t>(header_[4]) << 24 | static_cast<uint32_t>(header_[5]) << 16 |
                 static_cast<uint32_t>(header_[6]) << 8 | static_cast<uint32_t>(header_[7]);
  }
  return pieces;
}

std::vector<std::string> LineSplitter::Feed(std::string_view chunk) {
  std::vector<std::string> lines;
  while (!too_long_ && !chunk.empty()) {
    std::size_t nl = chunk.find('\n');
    std::string_view part = chunk.substr(0, nl);
    // Because the test is >=, a line of exactly kMaxLine bytes before its line feed already counts
    // as too long.
    if (partial_.size() + part.size() >= kMaxLine) {
      too_long_ = true;
      partial_.clear();
      partial_.shrink_to_fit();
      break;
    }
    if (nl == std::string_view::npos) {
      partial_ += part;
      break;
    }
    if (partial_.empty()) {
      lines.emplace_back(WithoutCR(part));
    } else {
      partial_ += part;
      lines.emplace_back(WithoutCR(partial_));
      partial_.clear();
    }
    chunk.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<std::string> LineSplitter::Finish() {
  std::vector<std::string> lines;
  if (!too_long_ && !partial_.empty()) lines.emplace_back(WithoutCR(partial_));
  partial_.clear();
  return lines;
}

}  // namespace korvane::docker
