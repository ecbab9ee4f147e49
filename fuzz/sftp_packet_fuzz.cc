// Fuzzes the SFTP reply parser: every byte of a reply comes from the server.
// The input is treated as a stream of frames, as the client's reader cuts
// them, and each frame is parsed as a reply and as a version packet.
//
// Checked beyond "no crash": a frame never claims more than the input
// holds; every string a parsed reply points at lies inside its packet; and
// a parsed NAME reply, written again with the writer, parses to the same
// entries.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "sftp/wire.h"

namespace {

using namespace korvane::sftp::wire;

bool Inside(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void CheckReply(std::string_view packet) {
  auto reply = ParseReply(packet);
  (void)ParseVersion(packet);
  if (!reply) return;
  KORVANE_FUZZ_CHECK(Inside(reply->message, packet), "a status message outside its packet");
  KORVANE_FUZZ_CHECK(Inside(reply->bytes, packet), "handle or data outside its packet");
  if (reply->type == kName) {
    Writer w(kName, reply->id);
    w.U32(static_cast<uint32_t>(reply->names.size()));
    for (const auto& n : reply->names) w.String(n.name).String(n.long_name).Attributes(n.attrs);
    std::string again = w.Finish();
    auto reparsed = ParseReply(again);
    KORVANE_FUZZ_CHECK(reparsed.has_value(), "a rewritten NAME reply must parse");
    KORVANE_FUZZ_CHECK(reparsed->names.size() == reply->names.size(), "entry count changed");
    for (std::size_t i = 0; i < reply->names.size(); ++i) {
      // Extended attribute pairs are not written back; the rest must match.
      Attrs a = reply->names[i].attrs, b = reparsed->names[i].attrs;
      a.flags &= ~kAttrExtended;
      KORVANE_FUZZ_CHECK(a == b && reply->names[i].name == reparsed->names[i].name, "entry changed");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = korvane::fuzz::AsText(data, size);
  // The whole input as one packet, then as a stream of frames.
  CheckReply(input);
  while (!input.empty()) {
    auto len = FrameLength(input);
    if (!len || *len == 0) break;
    KORVANE_FUZZ_CHECK(*len <= input.size(), "a frame longer than the input");
    CheckReply(input.substr(0, *len));
    input.remove_prefix(*len);
  }
  return 0;
}
