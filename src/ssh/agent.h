// Asking the user's SSH agent (at SSH_AUTH_SOCK) how many keys it holds,
// speaking the agent protocol directly over its Unix socket. Each call opens
// its own connection, bounded to 2 seconds in all, and closes it before
// returning.
//
// Thread-safe, as long as nobody changes the environment meanwhile.
#pragma once

#include <string>

#include "core/error.h"
#include "core/json_codec.h"

namespace korvane::ssh {

struct AgentStatus {
  bool available = false;
  // Why the agent cannot be used: "" (it can), "unsupported" (no
  // SSH_AUTH_SOCK), "unreachable" (no agent answering there) or "no_keys".
  std::string reason;
  int keys = 0;
  std::string socket;  // SSH_AUTH_SOCK; "" only when unsupported
};

// Returns the status as {"available","reason","keys","socket"}.
core::Json Encode(const AgentStatus& status);

// Returns whether an agent answers at SSH_AUTH_SOCK and holds keys; any
// failure to connect or any malformed answer reads as "unreachable".
AgentStatus AgentAvailability();

// Returns the number of keys the agent holds (possibly 0). Fails with kind
// kNoAgent and a text starting "no usable ssh agent" when SSH_AUTH_SOCK is
// unset or no agent answers properly there.
core::Result<int> AgentKeyCount();

}  // namespace korvane::ssh
