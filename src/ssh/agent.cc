/*
 * Counts the keys of the SSH agent named by SSH_AUTH_SOCK by speaking the agent protocol over its
 * Unix socket. ListKeys dials the socket, sends one request-identities message, reads a four-byte
 * length and then exactly that many bytes, and checks the answer key by key. The whole exchange
 * shares one deadline, and every send and receive waits on poll before a non-blocking call.
 * AgentAvailability turns the outcome into a status with a reason word, and AgentKeyCount turns it
 * into an error that names the failed step and the socket.
 */
#include "ssh/agent.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "core/json_codec_inl.h"
#include "ssh/dial.h"

namespace korvane::ssh {
namespace {

using Clock = std::chrono::steady_clock;

// One deadline covers dialing, sending and receiving together, not each step separately.
constexpr auto kAgentTimeout = std::chrono::seconds(2);

// Message numbers of the agent protocol (draft-miller-ssh-agent).
constexpr uint8_t kAgentFailure = 5;
constexpr uint8_t kRequestIdentities = 11;
constexpr uint8_t kIdentitiesAnswer = 12;
// OpenSSH's own limit on an agent message.
constexpr uint32_t kMaxMessage = 256 * 1024;

// An unset variable and an empty one both give "", which callers treat as having no agent.
std::string SocketPath() {
  const char* sock = std::getenv("SSH_AUTH_SOCK");
  return sock == nullptr ? std::string() : std::string(sock);
}

// Waits until `fd` is ready for `events` or `deadline` passes.
core::Status WaitReady(int fd, short events, Clock::time_point deadline) {
  // A poll that times out while time was left goes round again; timeout is reported only after a
  // zero-millisecond wait finds nothing ready. EINTR also retries.
  for (;;) {
    int ms = MillisUntil(deadline);
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, ms);
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return core::Fail(core::Error::FromErrno(errno).Wrap("poll"));
    if (n == 0 && ms == 0) return core::Fail("i/o timeout", core::ErrorKind::kTimeout);
  }
}

core::Status SendAll(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (auto st = WaitReady(fd, POLLOUT, deadline); !st) return st;
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; MSG_DONTWAIT plus the poll above
    // means a stalled agent can only delay us until the deadline.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return core::Fail(core::Error::FromErrno(errno).Wrap("write"));
    }
    // A short send leaves the rest of the data to go on the next pass.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

core::Status ReceiveExactly(int fd, std::string& out, std::size_t size, Clock::time_point deadline) {
  // Sizing out first lets recv write straight into the buffer; on failure out holds a partly
  // filled buffer.
  out.resize(size);
  std::size_t have = 0;
  while (have < size) {
    if (auto st = WaitReady(fd, POLLIN, deadline); !st) return st;
    ssize_t n = ::recv(fd, out.data() + have, size - have, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return core::Fail(core::Error::FromErrno(errno).Wrap("read"));
    }
    // A read of 0 bytes means the agent closed before sending all announced bytes.
    if (n == 0) return core::Fail("read: connection closed by the agent", core::ErrorKind::kIo);
    have += static_cast<std::size_t>(n);
  }
  return {};
}

// Reads a big-endian uint32 at `pos`, advancing it; false past the end.
bool ReadUint32(std::string_view data, std::size_t& pos, uint32_t& value) {
  // Checking size < 4 first keeps size - 4 from wrapping around in unsigned arithmetic.
  if (data.size() < 4 || pos > data.size() - 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(data[pos + i]);
  pos += 4;
  return true;
}

// Skips an SSH string (uint32 length, then that many bytes) at `pos`.
bool SkipString(std::string_view data, std::size_t& pos) {
  uint32_t length = 0;
  if (!ReadUint32(data, pos, length)) return false;
  // pos is at most size after ReadUint32, so the subtraction cannot wrap; a length of 1000 with
  // one byte left fails here.
  if (length > data.size() - pos) return false;
  pos += length;
  return true;
}

// Returns the key count of an identities answer (message body, without its
// length), checking that every announced key is really there.
core::Result<int> ParseIdentitiesAnswer(std::string_view body) {
  if (body.empty()) return core::Fail("empty answer", core::ErrorKind::kParse);
  auto type = static_cast<uint8_t>(body[0]);
  if (type == kAgentFailure) return core::Fail("agent refused to list keys", core::ErrorKind::kIo);
  if (type != kIdentitiesAnswer) {
    return core::Fail("unexpected answer type " + std::to_string(type), core::ErrorKind::kParse);
  }
  std::size_t pos = 1;
  uint32_t count = 0;
  if (!ReadUint32(body, pos, count)) return core::Fail("truncated answer", core::ErrorKind::kParse);
  // Each key uses at least 8 bytes (two length words), so a huge count such as 0xFFFFFFFF fails as
  // soon as the body runs out instead of looping 4 billion times.
  for (uint32_t i = 0; i < count; ++i) {
    // Key blob, then comment.
    if (!SkipString(body, pos) || !SkipString(body, pos)) {
      return core::Fail("truncated answer", core::ErrorKind::kParse);
    }
  }
  // The size limit on the message keeps count far below INT_MAX.
  return static_cast<int>(count);
}

// A failure of the exchange, telling a failed connect from a failed talk.
struct ListFailure {
  // Set only when DialUnix failed, so AgentKeyCount can say "dial" or "list keys from".
  bool dial = false;
  core::Error error;
};

std::expected<int, ListFailure> ListKeys(const std::string& socket) {
  Clock::time_point deadline = Clock::now() + kAgentTimeout;
  auto dialed = DialUnix(socket, deadline);
  if (!dialed) {
    // Keep only the reason: the caller names the socket itself.
    core::Error error = std::move(dialed.error());
    // For example "dial unix /tmp/a.sock: connection refused" becomes "connection refused".
    std::string prefix = "dial unix " + socket + ": ";
    if (error.message().starts_with(prefix)) {
      error = core::Error(error.message().substr(prefix.size()), error.kind());
    }
    return std::unexpected(ListFailure{true, std::move(error)});
  }
  UniqueFd fd(*dialed);
  // A four-byte big-endian length of 1 followed by the one-byte message number; the request has no
  // other payload.
  static constexpr char kRequest[] = {0, 0, 0, 1, static_cast<char>(kRequestIdentities)};
  if (auto st = SendAll(fd.get(), std::string_view(kRequest, sizeof kRequest), deadline); !st) {
    return std::unexpected(ListFailure{false, std::move(st.error())});
  }
  std::string header;
  if (auto st = ReceiveExactly(fd.get(), header, 4, deadline); !st) {
    return std::unexpected(ListFailure{false, std::move(st.error())});
  }
  std::size_t pos = 0;
  uint32_t length = 0;
  // The header is always exactly 4 bytes here, so this read cannot fail.
  ReadUint32(header, pos, length);
  // The length is checked before any body is read, so a zero or an oversized length (such as the
  // first four bytes of plain text) is rejected without allocating or waiting.
  if (length == 0 || length > kMaxMessage) {
    return std::unexpected(ListFailure{
        false, core::Error("invalid answer length " + std::to_string(length), core::ErrorKind::kParse)});
  }
  std::string body;
  if (auto st = ReceiveExactly(fd.get(), body, length, deadline); !st) {
    return std::unexpected(ListFailure{false, std::move(st.error())});
  }
  auto count = ParseIdentitiesAnswer(body);
  if (!count) return std::unexpected(ListFailure{false, std::move(count.error())});
  return *count;
}

}  // namespace

core::Json Encode(const AgentStatus& status) {
  return core::Json{{"available", status.available},
                    {"reason", status.reason},
                    {"keys", status.keys},
                    {"socket", status.socket}};
}

AgentStatus AgentAvailability() {
  AgentStatus status;
  status.socket = SocketPath();
  // With no socket there is no dial; socket stays "" and keys 0.
  if (status.socket.empty()) {
    status.reason = "unsupported";
    return status;
  }
  auto count = ListKeys(status.socket);
  // Every ListKeys failure, dial or protocol, collapses to "unreachable"; a successful count of 0
  // is told apart as "no_keys" and leaves reason "" only when keys exist.
  if (!count) {
    status.reason = "unreachable";
  } else if (*count == 0) {
    status.reason = "no_keys";
  } else {
    status.available = true;
    status.keys = *count;
  }
  return status;
}

core::Result<int> AgentKeyCount() {
  std::string socket = SocketPath();
  if (socket.empty()) {
    return core::Fail("no usable ssh agent: SSH_AUTH_SOCK is not set", core::ErrorKind::kNoAgent);
  }
  auto count = ListKeys(socket);
  if (!count) {
    // Gives messages such as "no usable ssh agent: dial /path: connection refused".
    const char* step = count.error().dial ? "dial " : "list keys from ";
    return core::Fail(core::Error("no usable ssh agent: " + std::string(step) + socket + ": " +
                                      count.error().error.message(),
                                  core::ErrorKind::kNoAgent));
  }
  return *count;
}

}  // namespace korvane::ssh
