// The App's operations as the page calls them through the bridge, and the
// master-password lock the backend enforces on every call.
#pragma once

#include <optional>

#include "app/app.h"
#include "bridge/registry.h"
#include "bridge/server.h"

namespace korvane::app {

// Registers every operation listed in src/bridge/operations.json.
void RegisterOperations(bridge::Registry& registry, App& app);

// Refuses, while a master password is set and nobody has given it in this
// process, every call the lock screen and the frame do not need.
std::optional<core::AppError> LockGate(App& app, const bridge::OperationInfo& op, const core::Json& args);

// The key a call counts under in its lane's per-host cap: the host and port
// of a connect or a scan, the connection of a shell start; "" for other
// calls.
std::string FairnessKey(App& app, const bridge::OperationInfo& op, const core::Json& args);

// The files the page may download in browser mode: the application key's
// halves under "/app-key/".
std::optional<bridge::Download> AppDownload(App& app, std::string_view path);

// After an ordered call: whether the shell it wrote to is full (the bridge
// then holds that shell's later writes until `resume`).
bool OrderedHold(App& app, const bridge::OperationInfo& op, const std::string& key, std::function<void()> resume);

}  // namespace korvane::app
