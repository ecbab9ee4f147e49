// Sorting connection and channel failures into the stable error codes the
// interface explains ("SSH_004", "AUTH_001", …), by error kind and details,
// and recognising targets on the local network (where some platforms need a
// permission before the program may reach them).
//
// Pure functions, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace korvane::ssh {

// Whether this platform gates local-network access behind a user permission
// (so that a timeout to such a target may mean "not permitted"). Not Linux.
constexpr bool kLocalNetworkPermissionPlatform = false;

// Returns whether `host` is on the local network: a private (10/8,
// 172.16/12, 192.168/16, fc00::/7) or link-local (169.254/16, fe80::/10)
// address literal, optionally in brackets or with a "%zone", or a name ending
// in ".local". Loopback is not local network.
bool IsLocalNetworkTarget(std::string_view host);

// Returns the code of a failed connect to `host`; "SSH_000" when no code
// fits. `local_network_switch` says whether timeouts and unreachable targets
// on the local network are to be reported as a missing permission
// ("SSH_011"); pass kLocalNetworkPermissionPlatform.
std::string_view ClassifyConnectError(const core::Error& e, std::string_view host,
                                      bool local_network_switch);

// Returns "SSH_007" for a channel the server refused to open as
// administratively prohibited (reason 1) or failed to connect (reason 2),
// else "SSH_000".
std::string_view ClassifyChannelError(const core::Error& e);

// Returns the error for a refused channel open: "channel open refused
// (reason N): text", of `kind`, with detail "open_reason" holding N in
// decimal. What a reason means depends on the kind of channel, so the
// caller chooses the kind.
core::Error ChannelOpenRefused(int reason, std::string text,
                               core::ErrorKind kind = core::ErrorKind::kOther);

// Returns the reason code and the server's text from libssh's report of a
// refused channel open ("Channel opening failure: channel 5 error (2) open
// failed" → {2, "open failed"}), or nullopt when the text is not one.
std::optional<std::pair<int, std::string>> ParseChannelOpenFailure(
    std::string_view libssh_error_text);

}  // namespace korvane::ssh
