// X11 forwarding: asks the server to forward X11 for a session and relays
// each X11 connection the server opens back to the local X server.
//
// The server is given a random cookie of our own, never the local X
// server's real one; each relayed connection must present that cookie, and
// the relay puts the real cookie in its place before the local X server sees
// it (as OpenSSH's client does). When no real cookie is known, the
// connection goes through unchanged. Each relay runs on a thread of the
// connection and ends when its channel or the connection closes.
#pragma once

#include <functional>
#include <string_view>

#include "core/error.h"
#include "ssh/channel.h"
#include "ssh/connection.h"
#include "ssh/x11_display.h"

namespace korvane::ssh {

using LineSink = std::function<void(std::string_view)>;

// Finds the display, gets its cookie, sends "x11-req" on `session` and
// starts relaying on `connection` (once per connection). `log` receives the
// diagnostic lines. Fails with the texts the user reads in the connection
// log; X11 failures never fail the connection itself.
core::Status RequestX11Forwarding(Channel& session, Connection& connection, const LineSink& log,
                                  const X11Probes& probes = DefaultX11Probes());

// Rewrites the authorisation of an X11 connection-setup message: when it
// carries MIT-MAGIC-COOKIE-1 with `fake`, the data becomes `real`. Returns
// the bytes to forward, nothing while the message is still incomplete, or an
// error for a foreign cookie or protocol. Pure; exposed for tests.
core::Result<std::optional<std::string>> RewriteX11Setup(std::string_view setup, std::string_view fake,
                                                         std::string_view real);

}  // namespace korvane::ssh
