// JSON forms of the App's own records as they cross the bridge.
#pragma once

#include "app/app.h"
#include "core/json_codec.h"
#include "credentials/secret_cache.h"

namespace korvane::app {

core::Json Encode(const StartupProblem& v);        // {"kind","path"}
core::Json Encode(const KeyPassphraseInfo& v);     // {"needed","unlocked"}

}  // namespace korvane::app

namespace korvane::credentials {

// {"HostID","Host","Port","Username"}; unknown keys ignored.
void Decode(const core::Json& value, PasswordTarget& out);

}  // namespace korvane::credentials

namespace korvane::ssh {

core::Json Encode(const TunnelInfo& v);      // {"localPort","remoteHost","remotePort","targetDown","targetError"?}
core::Json Encode(const HostTunnelInfo& v);  // {"sessionId", then the TunnelInfo fields}

}  // namespace korvane::ssh

namespace korvane::platform {

// {"contentType","body","isBinary","size","title","finalUrl"}
core::Json Encode(const FetchResult& v);

}  // namespace korvane::platform
