#include "ssh/x11_forward.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "credentials/encoding.h"
#include "ssh/dial.h"

namespace korvane::ssh {
namespace {

constexpr std::string_view kCookieProtocol = "MIT-MAGIC-COOKIE-1";

std::size_t Pad4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

uint16_t Read16(std::string_view b, std::size_t at, bool big_endian) {
  auto u = [&](std::size_t i) { return static_cast<uint16_t>(static_cast<unsigned char>(b[at + i])); };
  return big_endian ? static_cast<uint16_t>(u(0) << 8 | u(1)) : static_cast<uint16_t>(u(1) << 8 | u(0));
}

// Copies one relayed X11 connection in both directions.
void Relay(std::shared_ptr<Channel> channel, X11Target target, std::string fake, std::string real) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The connection setup carries the cookie: check and rewrite it before the
  // local X server hears of this connection at all.
  std::string setup;
  for (;;) {
    auto chunk = channel->Read(64 * 1024, deadline);
    if (!chunk || chunk->empty()) {
      channel->Close();
      return;
    }
    setup += *chunk;
    auto rewritten = RewriteX11Setup(setup, fake, real);
    if (!rewritten) {
      channel->Close();
      return;
    }
    if (*rewritten) {
      setup = std::move(**rewritten);
      break;
    }
  }
  auto fd = target.kind == X11Target::kUnix ? DialUnix(target.path, deadline) : DialTCP(target.host, target.port, deadline);
  if (!fd) {
    channel->Close();
    return;
  }
  UniqueFd x(*fd);
  int xfd = x.get();
  // Writes to the X server wait for it as long as the channel is open; a
  // closed channel (the connection closing) ends the wait, so the relay
  // never outlives its connection.
  auto send_all = [&](std::string_view data) {
    while (!data.empty()) {
      pollfd pfd{xfd, POLLOUT, 0};
      int ready = ::poll(&pfd, 1, 100);
      if (channel->closed()) return false;
      if (ready <= 0) {
        if (ready < 0 && errno != EINTR) return false;
        continue;
      }
      ssize_t n = ::send(xfd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  if (!send_all(setup)) {
    channel->Close();
    return;
  }
  // X server → channel; its end closes the channel's sending side. A full
  // send queue is waited out, not taken for the end.
  std::thread up([channel, xfd] {
    char buf[32 * 1024];
    for (;;) {
      ssize_t n = ::recv(xfd, buf, sizeof buf, 0);
      if (n <= 0) break;
      std::string_view data(buf, static_cast<std::size_t>(n));
      while (!channel->Write(data)) {
        if (channel->closed()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (channel->closed()) break;
    }
    channel->SendEof();
  });
  // Channel → X server; the channel's end closes the X connection.
  for (;;) {
    auto chunk = channel->Read(64 * 1024);
    if (!chunk || chunk->empty() || !send_all(*chunk)) break;
  }
  ::shutdown(xfd, SHUT_RDWR);
  up.join();
  channel->Close();
}

}  // namespace

core::Result<std::optional<std::string>> RewriteX11Setup(std::string_view setup, std::string_view fake,
                                                         std::string_view real) {
  if (setup.size() < 12) return std::optional<std::string>();
  char order = setup[0];
  if (order != 'B' && order != 'l') return core::Fail("X11 setup: unknown byte order");
  bool big = order == 'B';
  std::size_t name_len = Read16(setup, 6, big);
  std::size_t data_len = Read16(setup, 8, big);
  std::size_t need = 12 + Pad4(name_len) + Pad4(data_len);
  if (setup.size() < need) return std::optional<std::string>();
  std::string_view name = setup.substr(12, name_len);
  std::string_view data = setup.substr(12 + Pad4(name_len), data_len);
  if (name != kCookieProtocol || data != fake) return core::Fail("X11 connection with a foreign cookie refused");
  std::string out(setup);
  if (!real.empty()) {
    if (real.size() != fake.size()) return core::Fail("X11 setup: cookie sizes differ");
    out.replace(12 + Pad4(name_len), data_len, real);
  }
  return std::optional<std::string>(std::move(out));
}

core::Status RequestX11Forwarding(Channel& session, Connection& connection, const LineSink& log,
                                  const X11Probes& probes) {
  auto display = DiscoverDisplay(probes);
  if (!display) {
    return core::Fail(
        "no X11 display available (DISPLAY not set and no local X server detected on localhost:6000-6003)\n"
        "  → Install an X server: VcXsrv or Xming (Windows), XQuartz (macOS)\n"
        "  → Then set DISPLAY=localhost:0.0 or start the X server before connecting");
  }
  log(fmt::format("  Display      : {}", *display));

  std::string real;  // the local X server's cookie, as bytes
  if (auto cookie = XauthCookie(*display)) {
    log("  xauth        : MIT-MAGIC-COOKIE-1 found");
    auto bytes = credentials::HexDecode(*cookie);
    if (bytes) real = std::move(*bytes);
  } else {
    log(fmt::format("  xauth        : not found ({}) — using random cookie", cookie.error().message()));
  }
  // What the server gets: a cookie of our own of the same length.
  std::string fake_hex = RandomCookie();
  if (!real.empty() && real.size() != 16) {
    // An unusual cookie length: match it so the rewrite is exact.
    fake_hex.clear();
    while (fake_hex.size() < real.size() * 2) fake_hex += RandomCookie();
    fake_hex.resize(real.size() * 2);
  }
  if (fake_hex.empty()) return core::Fail("generate fallback X11 cookie: the random source failed");
  auto fake = credentials::HexDecode(fake_hex);
  if (!fake) return core::Fail("generate fallback X11 cookie: " + fake.error().message());

  if (auto st = session.RequestX11(false, std::string(kCookieProtocol), fake_hex, 0); !st) {
    if (st.error().message().find("rejected") != std::string::npos) {
      return core::Fail(
          "x11-req rejected by sshd\n"
          "  → Check /etc/ssh/sshd_config on the remote: X11Forwarding yes\n"
          "  → Ensure xauth is installed on the remote: sudo apt install xauth\n"
          "  → Then restart sshd: sudo systemctl restart sshd");
    }
    return core::Fail(st.error().Wrap("x11-req"));
  }
  auto target = ResolveX11Target(*display);
  if (!target) return core::Fail(target.error().Wrap("resolve X11 socket"));
  connection.AcceptX11([target = *target, fake = *fake, real](std::shared_ptr<Channel> channel) {
    Relay(std::move(channel), target, fake, real);
  });
  return {};
}

}  // namespace korvane::ssh
