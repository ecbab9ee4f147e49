#include "bridge/registry.h"

#include <fmt/format.h>

#include "core/json_codec_inl.h"

namespace korvane::bridge {

core::Json Encode(const BridgeFailure& failure) {
  core::Json out = core::Json::object();
  out["message"] = failure.message;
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
  std::size_t given = args.is_array() ? args.size() : (args.is_null() ? 0 : 1);
  if (given != entry.info.param_count) {
    return CallOutcome::TypeError(
        fmt::format("{} expects {} arguments, got {}", entry.info.QualifiedName(), entry.info.param_count, given));
  }
  return entry.invoker(args.is_array() ? args : core::Json::array());
}

std::vector<std::string> Registry::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : operations_) names.push_back(name);
  return names;
}

}  // namespace korvane::bridge
