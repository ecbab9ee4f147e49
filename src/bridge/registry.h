// The registry of bound operations the page may call, and the outcome of a
// call as it goes back over the bridge.
//
// Operations are added once at start-up (from the generated bindings) and
// only read afterwards: Add is not thread-safe, Find and Invoke are.
// Invoke never throws: a wrong argument count or an argument that does not
// decode is a "TypeError" failure; an error the operation returned is a
// "RuntimeError" failure.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include <nlohmann/json.hpp>

#include "core/json_codec.h"

namespace korvane::bridge {

// What a failed call carries to the page.
struct BridgeFailure {
  std::string message;
  std::optional<core::Json> cause;  // left out when absent
  std::string kind;                 // "RuntimeError" or "TypeError"
};

core::Json Encode(const BridgeFailure& failure);

// The outcome of one call: a result (absent for operations without one) or
// a failure.
struct CallOutcome {
  std::optional<core::Json> result;
  std::optional<BridgeFailure> failure;

  static CallOutcome Void() { return {}; }
  static CallOutcome Value(core::Json value);
  static CallOutcome RuntimeError(const core::AppError& error);
  static CallOutcome TypeError(std::string message, std::optional<core::Json> cause = std::nullopt);
};

// The text of the answer to call `id`: {"id", "result"} or {"id", "error"}.
std::string ReplyText(const core::Json& id, const CallOutcome& outcome);

// What one message of a window asks for, read from its JSON object:
// listening to names, stopping, stream credit, a call, or a call that
// cannot run (with the problem its caller is told); anything else is
// ignored.
struct WindowMessage {
  enum class Kind { kIgnore, kListen, kUnlisten, kAck, kCall, kBadCall };
  Kind kind = Kind::kIgnore;
  std::vector<std::string> names;  // listen, unlisten
  std::string stream;              // ack
  int64_t bytes = 0;               // ack
  core::Json id;                   // call, bad call
  std::string op;                  // call
  core::Json args;                 // call: always an array
  std::string problem;             // bad call
};
// Takes the message apart (its arguments are moved out, not copied).
WindowMessage ReadWindowMessage(core::Json message);

struct OperationInfo {
  std::string service;
  std::string name;
  std::size_t param_count = 0;
  std::string lane = "call";  // worker-pool lane
  bool ordered = false;       // runs in arrival order on the caller's socket

  std::string QualifiedName() const { return service + "." + name; }
};

// Decodes the arguments (a JSON array of the right length) and runs the
// operation.
using Invoker = std::function<CallOutcome(const core::Json& args)>;

class Registry {
 public:
  // Adds an operation; a second one with the same qualified name replaces it.
  void Add(OperationInfo info, Invoker invoker);

  // The operation's description, or nullptr when there is none.
  const OperationInfo* Find(std::string_view qualified_name) const;

  // Checks the argument count, then runs the operation on this thread.
  // An unknown operation is a TypeError failure.
  CallOutcome Invoke(std::string_view qualified_name, const core::Json& args) const;

  std::vector<std::string> Names() const;

 private:
  struct Entry {
    OperationInfo info;
    Invoker invoker;
  };
  std::map<std::string, Entry, std::less<>> operations_;
};

}  // namespace korvane::bridge
