// Fuzzes what a window sends over the bridge: each input is one WebSocket
// frame, read both as a binary stream frame and as a text frame.
//
// A text frame goes the way the server takes it: ParseJson (with its depth
// and size limits), then either the dispatch of an object (listen, unlisten,
// stream credit, or a call: id, operation name, arguments decoded into the
// operation's parameter types by the same Bind glue the real bindings use),
// or, for text that is not JSON, the recovery of the call's id so that the
// caller still gets an answer. The reply is serialised as it would be sent.
//
// Checked beyond "no crash": a decoded stream frame encodes back to the same
// bytes, a parsed message dumps to text that parses back to the same value,
// a reply is itself readable JSON, and the credit book never believes more
// bytes than it handed out.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge_json.h"
#include "app/ssh_types.h"
#include "bridge/binding.h"
#include "bridge/credit.h"
#include "bridge/protocol.h"
#include "bridge/registry.h"
#include "core/json_codec_inl.h"
#include "core/models.h"
#include "fuzz_support.h"

namespace {

using korvane::app::SessionInfo;
using korvane::app::SSHConnectionParams;
using korvane::bridge::Bind;
using korvane::bridge::CallOutcome;
using korvane::bridge::OperationInfo;
using korvane::bridge::Registry;
using korvane::bridge::ReplyText;
using korvane::core::Host;
using korvane::core::Json;
using korvane::credentials::PasswordTarget;

// Operations with the parameter types of the real list (src/bridge/
// operations.json), answering with what they decoded so that the results'
// encoders run too.
const Registry& Operations() {
  static const Registry registry = [] {
    Registry r;
    auto add = [&r](const char* name, std::size_t params, korvane::bridge::Invoker invoker) {
      r.Add(OperationInfo{.service = "App", .name = name, .param_count = params}, std::move(invoker));
    };
    add("GetVersion", 0, Bind<>([] { return std::string("0.0.0"); }));
    add("GetHost", 1, Bind<int64_t>([](int64_t id) { return id; }));
    add("CreateHost", 1, Bind<Host>([](Host host) { return host; }));
    add("SaveHostNotes", 2, Bind<int64_t, std::string>([](int64_t, std::string notes) { return notes; }));
    add("SaveHostSftpPrefs", 3,
        Bind<int64_t, std::vector<std::string>, bool>([](int64_t, std::vector<std::string> roots, bool hidden) {
          roots.push_back(hidden ? "hidden" : "shown");
          return roots;
        }));
    add("HostPasswordHeld", 1, Bind<std::optional<PasswordTarget>>([](std::optional<PasswordTarget> target) {
          return target.has_value() && !target->host.empty();
        }));
    add("CheckHostKey", 2, Bind<std::string, int>([](std::string host, int port) {
          return host + ":" + std::to_string(port);
        }));
    add("SSHConnect", 1, Bind<SSHConnectionParams>([](SSHConnectionParams p) {
          return SessionInfo{.id = p.host + "@" + p.username, .host_id = p.host_id, .status = p.auth_method,
                             .fingerprint = p.key_path, .previous_fingerprint = p.password};
        }));
    add("SSHResize", 3, Bind<std::string, int, int>([](std::string, int cols, int rows) {
          return static_cast<int64_t>(cols) * rows;
        }));
    return r;
  }();
  return registry;
}

void CheckReply(const std::string& reply) {
  auto parsed = korvane::core::ParseJson(reply);
  KORVANE_FUZZ_CHECK(parsed && parsed->is_object(), "a reply must be a JSON object: " + reply);
}

constexpr uint64_t kWindow = 1;
constexpr int64_t kHeld = 4096;

// The server's handling of one message that parsed as an object: taken
// apart as the server does, the credit book fed, the call decoded and run.
void Dispatch(const Json& message) {
  using Kind = korvane::bridge::WindowMessage::Kind;
  korvane::bridge::WindowMessage m = korvane::bridge::ReadWindowMessage(message);
  switch (m.kind) {
    case Kind::kIgnore:
    case Kind::kListen:
    case Kind::kUnlisten:
      return;
    case Kind::kAck: {
      korvane::bridge::CreditBook credit;
      credit.Sent("ssh:output", "s1", kWindow, kHeld);
      int64_t believed = credit.Ack(m.stream, kWindow, m.bytes);
      KORVANE_FUZZ_CHECK(believed >= 0 && believed <= kHeld, "believed " + std::to_string(believed));
      KORVANE_FUZZ_CHECK(credit.Held("s1", kWindow) == kHeld - believed, "held after an acknowledgement");
      KORVANE_FUZZ_CHECK(credit.WindowHeld(kWindow) == kHeld - believed, "window held after an acknowledgement");
      return;
    }
    case Kind::kBadCall:
      KORVANE_FUZZ_CHECK(!m.problem.empty(), "a bad call says why");
      return CheckReply(ReplyText(m.id, CallOutcome::TypeError(m.problem)));
    case Kind::kCall:
      break;
  }
  KORVANE_FUZZ_CHECK(m.args.is_array(), "a call's arguments are an array");
  const Registry& registry = Operations();
  if (registry.Find(m.op) == nullptr) {
    return CheckReply(ReplyText(m.id, CallOutcome::TypeError("unknown operation " + m.op)));
  }
  CheckReply(ReplyText(m.id, registry.Invoke(m.op, m.args)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  korvane::fuzz::SilenceLog();
  (void)Operations();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = korvane::fuzz::AsText(data, size);

  // As a binary frame.
  if (auto frame = korvane::bridge::DecodeStreamFrame(text)) {
    KORVANE_FUZZ_CHECK(!frame->kind.empty() && !frame->id.empty(), "a stream frame needs a kind and an id");
    std::string again = korvane::bridge::EncodeStreamFrame(frame->kind, frame->id, frame->bytes);
    KORVANE_FUZZ_CHECK(again == text, "a stream frame must encode back to its bytes");
  }

  // As a text frame. The id reader runs on every text here (the server asks
  // it only when the text does not parse), as it must cope with any.
  std::optional<Json> readable_id = korvane::bridge::ReadableCallId(text);
  if (readable_id) {
    KORVANE_FUZZ_CHECK(readable_id->is_number_integer() || readable_id->is_string(),
                       "an id is a number or a string");
  }
  korvane::core::Result<Json> message = korvane::core::ParseJson(text);
  if (!message) {
    if (readable_id) {
      CheckReply(ReplyText(*readable_id, CallOutcome::TypeError("the message is not valid JSON: " +
                                                            message.error().message())));
    }
    return 0;
  }
  std::string dumped = korvane::core::DumpJson(*message, -1);
  auto reparsed = korvane::core::ParseJson(dumped);
  KORVANE_FUZZ_CHECK(reparsed.has_value(), "dumped JSON must parse: " + dumped);
  KORVANE_FUZZ_CHECK(*reparsed == *message, "dumped JSON must parse to the same value: " + dumped);
  if (message->is_object()) Dispatch(*message);
  return 0;
}
