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

// The reply to a call, serialised as the server sends it.
std::string Reply(const Json& id, const CallOutcome& outcome) {
  Json out = Json::object();
  out["id"] = id;
  if (outcome.failure) {
    out["error"] = Encode(*outcome.failure);
  } else if (outcome.result) {
    out["result"] = *outcome.result;
  }
  return korvane::core::DumpJson(out, -1);
}

void CheckReply(const std::string& reply) {
  auto parsed = korvane::core::ParseJson(reply);
  KORVANE_FUZZ_CHECK(parsed && parsed->is_object(), "a reply must be a JSON object: " + reply);
}

constexpr uint64_t kWindow = 1;
constexpr int64_t kHeld = 4096;

// The server's handling of one message that parsed as an object.
void Dispatch(const Json& message) {
  auto names = [&](const char* key) {
    std::vector<std::string> out;
    auto it = message.find(key);
    if (it == message.end() || !it->is_array()) return out;
    for (const auto& n : *it) {
      if (n.is_string()) out.push_back(n.get<std::string>());
    }
    return out;
  };
  if (message.contains("listen")) {
    (void)names("listen");
    return;
  }
  if (message.contains("unlisten")) {
    (void)names("unlisten");
    return;
  }
  if (auto ack = message.find("ack"); ack != message.end()) {
    auto bytes = message.find("bytes");
    if (ack->is_string() && bytes != message.end() && bytes->is_number_integer()) {
      korvane::bridge::CreditBook credit;
      credit.Sent("ssh:output", "s1", kWindow, kHeld);
      std::string stream = ack->get<std::string>();
      int64_t believed = credit.Ack(stream, kWindow, bytes->get<int64_t>());
      KORVANE_FUZZ_CHECK(believed >= 0 && believed <= kHeld, "believed " + std::to_string(believed));
      KORVANE_FUZZ_CHECK(credit.Held("s1", kWindow) == kHeld - believed, "held after an acknowledgement");
      KORVANE_FUZZ_CHECK(credit.WindowHeld(kWindow) == kHeld - believed, "window held after an acknowledgement");
    }
    return;
  }

  auto id_it = message.find("id");
  if (id_it == message.end()) return;
  Json id = *id_it;
  auto op_it = message.find("op");
  if (op_it == message.end() || !op_it->is_string()) {
    return CheckReply(Reply(id, CallOutcome::TypeError("a call needs the name of an operation")));
  }
  std::string op = op_it->get<std::string>();
  auto args_it = message.find("args");
  if (args_it != message.end() && !args_it->is_array()) {
    return CheckReply(Reply(id, CallOutcome::TypeError(op + ": the arguments must be an array")));
  }
  Json args = args_it != message.end() ? *args_it : Json::array();
  const Registry& registry = Operations();
  if (registry.Find(op) == nullptr) {
    return CheckReply(Reply(id, CallOutcome::TypeError("unknown operation " + op)));
  }
  CheckReply(Reply(id, registry.Invoke(op, args)));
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
      CheckReply(Reply(*readable_id, CallOutcome::TypeError("the message is not valid JSON: " +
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
