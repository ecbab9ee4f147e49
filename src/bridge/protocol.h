// The bridge protocol, for any client that speaks it (the page, tests,
// benchmarks). One WebSocket per window, on "/bridge".
//
// Text frames carry JSON:
//   call    → {"id":7,"op":"App.SSHConnect","args":[…]}
//   result  ← {"id":7,"result":…}          (no "result" for operations without one)
//   failure ← {"id":7,"error":{"message":…,"cause":…,"kind":"RuntimeError"|"TypeError"}}
//   event   ← {"event":"host:connected","data":…}
//             (data: absent for no value, the value for one, an array for more)
//   listen  → {"listen":["name",…]} / {"unlisten":["name",…]}
//             A window receives the events, and the streams, of the names it
//             listens to, and nothing else.
//   A message with an "id" is always answered: one that is not valid JSON
//   but whose top-level "id" (a number or a string) can be read, one without
//   an operation name, or one whose "args" is not an array gets a failure of
//   kind "TypeError". A lone surrogate escape in a string ("\ud800", as
//   JSON.stringify writes one) is read as U+FFFD.
//   credit  → {"ack":"<stream id>","bytes":n}
//             The window has consumed n more bytes of the stream (a terminal:
//             parsed them). n is a positive integer; an acknowledgement of a
//             stream the window holds nothing of is ignored, and one of more
//             than it holds counts as what it holds.
//
// Binary frames carry byte streams, backend → window only:
//   byte 0        frame type: 0x01 stream bytes (other values are reserved;
//                 a client ignores frames of a type it does not know)
//   byte 1        K, the length of the stream's kind (1–255)
//   K bytes       the kind, ASCII: the name a window listens to ("ssh:output")
//   1 byte        I, the length of the stream id (1–255)
//   I bytes       the stream id, ASCII (for "ssh:output" the session id)
//   the rest      the stream's bytes
// Stream ids are unique among all streams of the process. A stream's bytes
// arrive in order; its end is an ordinary event ("ssh:closed" with the id and
// the exit status) that arrives after its last bytes. A binary frame from a
// window is not part of the protocol and is ignored.
//
// Flow control: the backend stops reading a stream while a window holds 1 MiB
// or more of it unacknowledged and resumes once that is below 512 KiB; a
// window also has a cap on bytes in flight across all its streams (a stream
// holding less than 64 KiB there, such as a keystroke's echo, is never held
// by the cap). So a window must acknowledge every stream byte it receives,
// including those of streams it does not show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_codec.h"

namespace korvane::bridge {

// The top-level "id" of a message that did not parse as a whole (a number or
// a string), read as far as the text allows; nullopt when there is none.
std::optional<core::Json> ReadableCallId(std::string_view text);

inline constexpr uint8_t kStreamFrame = 0x01;

// The binary frame carrying `bytes` of stream `id` of `kind`. Kind and id
// are cut to 255 bytes (ours are far shorter).
std::string EncodeStreamFrame(std::string_view kind, std::string_view id, std::string_view bytes);

struct StreamFrame {
  std::string_view kind;
  std::string_view id;
  std::string_view bytes;
};

// Reads a binary frame; nullopt when it is not a well-formed stream frame.
// The views point into `frame`.
std::optional<StreamFrame> DecodeStreamFrame(std::string_view frame);

}  // namespace korvane::bridge
