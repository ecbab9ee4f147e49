/*
 * Builds the outcomes of bound calls and turns window messages into requests. Registry keeps
 * operations in a name-ordered map keyed by "service.name". Invoke checks the argument count from
 * OperationInfo before handing the arguments to the operation's invoker. ReplyText wraps a
 * CallOutcome with the call's id. ReadWindowMessage classifies one parsed message, and its listen,
 * unlisten and ack keys take precedence over a call's id.
 */
#include "bridge/registry.h"

#include <fmt/format.h>

#include "core/json_codec_inl.h"

namespace korvane::bridge {

core::Json Encode(const BridgeFailure& failure) {
  core::Json out = core::Json::object();
  out["message"] = failure.message;
  // The cause key is left out entirely, not written as null, when there is none.
  if (failure.cause) out["cause"] = *failure.cause;
  out["kind"] = failure.kind;
  return out;
}

CallOutcome CallOutcome::Value(core::Json value) {
  CallOutcome out;
  out.result = std::move(value);
  return out;
}

CallOutcome CallOutcome::RuntimeError(const core::AppError& error) {
  CallOutcome out;
  BridgeFailure failure{error.Text(), std::nullopt, "RuntimeError"};
  // A plain error carries only its text; any other error also carries its code and message as a
  // structured cause. For example, the message "SSH_006: lookup srv: no such host" comes with a
  // cause whose code is "SSH_006".
  if (!error.IsPlain()) {
    core::Json cause = core::Json::object();
    cause["code"] = error.code;
    cause["message"] = error.message;
    if (!error.fingerprint.empty()) cause["fingerprint"] = error.fingerprint;
    failure.cause = std::move(cause);
  }
  out.failure = std::move(failure);
  return out;
}

CallOutcome CallOutcome::TypeError(std::string message, std::optional<core::Json> cause) {
  CallOutcome out;
  out.failure = BridgeFailure{std::move(message), std::move(cause), "TypeError"};
  return out;
}

void Registry::Add(OperationInfo info, Invoker invoker) {
  std::string name = info.QualifiedName();
  // operator[] makes a later Add with the same qualified name replace the earlier entry.
  operations_[name] = Entry{std::move(info), std::move(invoker)};
}

const OperationInfo* Registry::Find(std::string_view qualified_name) const {
  auto it = operations_.find(qualified_name);
  return it == operations_.end() ? nullptr : &it->second.info;
}

CallOutcome Registry::Invoke(std::string_view qualified_name, const core::Json& args) const {
  auto it = operations_.find(qualified_name);
  if (it == operations_.end()) {
    return CallOutcome::TypeError(fmt::format("unknown operation {}", qualified_name));
  }
  const Entry& entry = it->second;
  // An array counts its elements, null counts as no arguments, and any other single value counts
  // as one. With param_count 2, "[1]" gives 1 and a TypeError.
  std::size_t given = args.is_array() ? args.size() : (args.is_null() ? 0 : 1);
  if (given != entry.info.param_count) {
    return CallOutcome::TypeError(
        fmt::format("{} expects {} arguments, got {}", entry.info.QualifiedName(), entry.info.param_count, given));
  }
  // A null args reaches the invoker as an empty array, so invokers are only ever handed arrays.
  return entry.invoker(args.is_array() ? args : core::Json::array());
}

std::vector<std::string> Registry::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : operations_) names.push_back(name);
  return names;
}

std::string ReplyText(const core::Json& id, const CallOutcome& outcome) {
  core::Json out = core::Json::object();
  out["id"] = id;
  // A failure wins over a result. With neither, as for a Void outcome, the reply holds only the
  // id.
  if (outcome.failure) {
    out["error"] = Encode(*outcome.failure);
  } else if (outcome.result) {
    out["result"] = *outcome.result;
  }
  return core::DumpJson(out, -1);
}

WindowMessage ReadWindowMessage(core::Json message) {
  WindowMessage out;
  if (!message.is_object()) return out;
  // Non-string entries are dropped silently. A missing or non-array value yields no names but
  // keeps the listen or unlisten kind.
  auto names = [&](const char* key) {
    std::vector<std::string> found;
    auto it = message.find(key);
    if (it == message.end() || !it->is_array()) return found;
    for (const auto& n : *it) {
      if (n.is_string()) found.push_back(n.get<std::string>());
    }
    return found;
  };
  // Checked in this order, so a message with both "listen" and "id" is treated as a listen and its
  // call is never answered.
  if (message.contains("listen")) {
    out.kind = WindowMessage::Kind::kListen;
    out.names = names("listen");
    return out;
  }
  if (message.contains("unlisten")) {
    out.kind = WindowMessage::Kind::kUnlisten;
    out.names = names("unlisten");
    return out;
  }
  if (auto ack = message.find("ack"); ack != message.end()) {
    auto bytes = message.find("bytes");
    // An ack with a non-string stream or a non-integer byte count stays kIgnore. The sign of the
    // count is not checked here.
    if (ack->is_string() && bytes != message.end() && bytes->is_number_integer()) {
      out.kind = WindowMessage::Kind::kAck;
      out.stream = ack->get<std::string>();
      out.bytes = bytes->get<int64_t>();
    }
    return out;
  }
  auto id = message.find("id");
  if (id == message.end()) return out;
  // The message is owned by value, so its id and later its args are moved out instead of copied.
  out.id = std::move(*id);
  // Marked a bad call until op and args pass, so each early return below already carries the id
  // the reply needs.
  out.kind = WindowMessage::Kind::kBadCall;
  auto op = message.find("op");
  if (op == message.end() || !op->is_string()) {
    out.problem = "a call needs the name of an operation (\"op\", a string)";
    return out;
  }
  out.op = op->get<std::string>();
  auto args = message.find("args");
  if (args != message.end() && !args->is_array()) {
    out.problem = out.op + ": the arguments (\"args\") must be an array";
    return out;
  }
  // Missing args default to an empty array, which suits a zero-parameter operation.
  out.args = args != message.end() ? std::move(*args) : core::Json::array();
  out.kind = WindowMessage::Kind::kCall;
  return out;
}

}  // namespace korvane::bridge
