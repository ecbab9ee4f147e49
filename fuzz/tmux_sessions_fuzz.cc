// Fuzzes what a protected shell reads from its host: the tmux session list,
// and the attach wrapper's markers in the terminal stream. The input is
// split at its first NUL into the own installation identity and the text
// (without a NUL the whole input is the text, with a fixed identity); the
// text serves as a session list and as a terminal stream.
//
// Checked beyond "no crash": every listed session carries the prefix, its
// tab UUID is the name without it, its creation time has the RFC 3339 UTC
// form, its owner and label are trimmed and on one line, and it is foreign
// only for another non-empty owner. The marker scanner gives the same
// passthrough and markers however the stream is cut into chunks (whole,
// byte by byte, and in chunk sizes taken from the input), never holds back
// more than its bound, and never invents or loses a byte: putting each
// marker's bytes back at its offset gives the input again.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "remote/tmux.h"

namespace {

using namespace korvane::remote;

bool Trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  return s.empty() ||
         (kSpace.find(s.front()) == std::string_view::npos && kSpace.find(s.back()) == std::string_view::npos);
}

bool Rfc3339(std::string_view t) {
  if (t.size() != 20) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char want = "dddd-dd-ddTdd:dd:ddZ"[i];
    if (want == 'd' ? (t[i] < '0' || t[i] > '9') : t[i] != want) return false;
  }
  return true;
}

void CheckSessions(std::string_view text, std::string_view own_id) {
  for (const TmuxSessionInfo& s : ParseSessionList(text, own_id)) {
    KORVANE_FUZZ_CHECK(s.name.starts_with(kSessionPrefix), "a session without the prefix: " + s.name);
    KORVANE_FUZZ_CHECK(s.name == std::string(kSessionPrefix) + s.tab_uuid, "tab UUID " + s.tab_uuid);
    KORVANE_FUZZ_CHECK(s.name.find_first_of("|\n") == std::string::npos, "name " + s.name);
    KORVANE_FUZZ_CHECK(Rfc3339(s.created_at), "created at " + s.created_at);
    KORVANE_FUZZ_CHECK(Trimmed(s.owner) && Trimmed(s.label), "untrimmed owner or label");
    KORVANE_FUZZ_CHECK(s.owner.find('\n') == std::string::npos && s.label.find('\n') == std::string::npos,
                       "a field over two lines");
    KORVANE_FUZZ_CHECK(s.owner.find('|') == std::string::npos, "owner " + s.owner);
    KORVANE_FUZZ_CHECK(s.foreign == (!s.owner.empty() && !own_id.empty() && s.owner != own_id), "foreign flag");
  }
}

// Scans `text` in the given chunks; markers get offsets into the whole
// passthrough.
ScanResult ScanInChunks(std::string_view text, const std::vector<std::size_t>& sizes) {
  MarkerScanner scanner;
  ScanResult all;
  auto add = [&](ScanResult r) {
    for (Marker m : r.markers) {
      m.offset += all.passthrough.size();
      all.markers.push_back(m);
    }
    all.passthrough += r.passthrough;
  };
  std::size_t next = 0;
  while (!text.empty()) {
    std::size_t n = sizes.empty() ? text.size() : std::min(text.size(), sizes[next++ % sizes.size()]);
    add(scanner.Feed(text.substr(0, n)));
    KORVANE_FUZZ_CHECK(scanner.held() <= MarkerScanner::kMaxHeld, "held back " + std::to_string(scanner.held()));
    text.remove_prefix(n);
  }
  add(scanner.Flush());
  KORVANE_FUZZ_CHECK(scanner.held() == 0, "bytes held after the flush");
  return all;
}

void CheckMarkers(std::string_view text) {
  ScanResult whole = ScanInChunks(text, {});

  std::string rebuilt;
  std::size_t from = 0;
  for (const Marker& m : whole.markers) {
    KORVANE_FUZZ_CHECK(m.offset >= from && m.offset <= whole.passthrough.size(), "marker offset out of order");
    KORVANE_FUZZ_CHECK(m.kind != Marker::Kind::kExit || m.exit_code >= 0, "negative exit code");
    rebuilt.append(whole.passthrough, from, m.offset - from);
    rebuilt += EncodeMarker(m);
    from = m.offset;
  }
  rebuilt.append(whole.passthrough, from);
  KORVANE_FUZZ_CHECK(rebuilt == text, "passthrough and markers do not give the input back");

  // Chunk sizes from the input itself, and one byte at a time.
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < text.size() && sizes.size() < 16; i += 7) {
    sizes.push_back(static_cast<unsigned char>(text[i]) % 31 + 1);
  }
  for (const auto& chunks : {sizes, std::vector<std::size_t>{1}}) {
    ScanResult cut = ScanInChunks(text, chunks);
    KORVANE_FUZZ_CHECK(cut.passthrough == whole.passthrough, "passthrough depends on the chunks");
    KORVANE_FUZZ_CHECK(cut.markers == whole.markers, "markers depend on the chunks");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = korvane::fuzz::AsText(data, size);
  std::string_view own_id = "0123456789abcdef";
  std::string_view text = input;
  if (auto nul = input.find('\0'); nul != std::string_view::npos) {
    own_id = input.substr(0, nul);
    text = input.substr(nul + 1);
  }
  CheckSessions(text, own_id);
  CheckMarkers(text);
  return 0;
}
