/*
 * Blocking HTTP/1.1 and WebSocket client over IPv4 TCP sockets. RawHttp and HttpGet dial, send one
 * request and parse one response through ReadReply, which waits on poll until a deadline.
 * WsClient::Connect sends an upgrade request and keeps any bytes read past the response headers in
 * pending_. ReceiveFrame parses frames from pending_, calling Fill for more socket data. SendFrame
 * builds masked outgoing frames, and Close resets the socket and buffers so the client can connect
 * again.
 */
#include "testing/ws_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <utility>

namespace korvane::testing {
namespace {

// Returns a connected socket, or -1 when socket creation or connect fails. On a connect failure
// the descriptor is closed first.
int Dial(const std::string& ip, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // send may write only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of SIGPIPE.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the end of the headers (and the body, by Content-Length, when
// `with_body`); leftovers go to `rest`.
HttpReply ReadReply(int fd, std::chrono::milliseconds timeout, bool with_body, std::string* rest) {
  HttpReply reply;
  std::string data;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t header_end = std::string::npos;
  std::size_t want = std::string::npos;
  for (;;) {
    // Headers are parsed once, when the blank line first appears. After that header_end stays set,
    // and later passes only wait for more bytes.
    if (header_end == std::string::npos) {
      header_end = data.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        std::string head = data.substr(0, header_end);
        std::size_t line_end = head.find("\r\n");
        std::string status_line = head.substr(0, line_end);
        // The code starts at index 9, after "HTTP/1.1 ", so "HTTP/1.1 101 Switching Protocols"
        // gives 101. A status line of 12 characters or fewer leaves status 0.
        if (status_line.size() > 12) reply.status = std::atoi(status_line.c_str() + 9);
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
          std::size_t end = head.find("\r\n", pos);
          if (end == std::string::npos) end = head.size();
          std::string line = head.substr(pos, end - pos);
          auto colon = line.find(':');
          if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // A repeated header keeps its last value. Only leading spaces are trimmed from the
            // value.
            reply.headers[name] = value;
          }
          pos = end + 2;
        }
        // want is the total byte count to wait for. With headers ending at 40 and Content-Length
        // 5, want is 40 + 4 + 5 = 49.
        want = with_body && reply.headers.contains("content-length")
                   ? header_end + 4 + std::stoul(reply.headers["content-length"])
                   : header_end + 4;
      }
    }
    if (want != std::string::npos && data.size() >= want) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    // The loop also ends on a poll timeout or error, or when the peer closes.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[8192];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  // Headers never completed, so the reply is empty with status 0.
  if (want == std::string::npos) return HttpReply{};
  // A body cut short by the deadline comes back truncated. Bytes past want go to rest; in Connect
  // these are frames sent right after the 101.
  reply.body = data.substr(header_end + 4, std::min(data.size(), want) - header_end - 4);
  if (rest && data.size() > want) *rest = data.substr(want);
  return reply;
}

}  // namespace

HttpReply RawHttp(const std::string& ip, int port, const std::string& request, std::chrono::milliseconds timeout) {
  int fd = Dial(ip, port);
  if (fd < 0) return {};
  HttpReply reply;
  // The socket is closed on every path. A failed write leaves status 0.
  if (WriteAll(fd, request)) reply = ReadReply(fd, timeout, true, nullptr);
  ::close(fd);
  return reply;
}

HttpReply HttpGet(const std::string& ip, int port, const std::string& target, const std::string& host_header,
                  const std::string& extra_headers) {
  // Each extra_headers line must end in CRLF, because it is spliced in before the final header.
  return RawHttp(ip, port,
                 "GET " + target + " HTTP/1.1\r\nHost: " + host_header + "\r\n" + extra_headers +
                     "Connection: close\r\n\r\n");
}

WsClient::~WsClient() { Close(); }

int WsClient::Connect(const std::string& ip, int port, const std::string& target, const std::string& host_header,
                      const std::string& extra_headers) {
  // Drops any earlier socket and buffered bytes before dialing.
  Close();
  fd_ = Dial(ip, port);
  if (fd_ < 0) return 0;
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host_header +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
                        extra_headers + "\r\n";
  if (!WriteAll(fd_, request)) return 0;
  // The body is not awaited, so leftover bytes land in pending_ for ReceiveFrame.
  HttpReply reply = ReadReply(fd_, std::chrono::seconds(5), false, &pending_);
  // Any status other than 101 closes the socket, so later sends return false.
  if (reply.status != 101) Close();
  return reply.status;
}

bool WsClient::Send(const std::string& text) { return SendFrame(0x1, text); }

bool WsClient::SendBinary(const std::string& data) { return SendFrame(0x2, data); }

bool WsClient::SendFrame(int opcode, const std::string& text) {
  if (fd_ < 0) return false;
  std::string frame;
  frame.push_back(static_cast<char>(0x80 | opcode));  // FIN + opcode
  std::size_t n = text.size();
  // Lengths below 126 fit in 7 bits. Up to 65535 uses 126 plus 16 bits, and anything larger uses
  // 127 plus 64 bits, big-endian. A 300-byte payload gives 0xfe 0x01 0x2c, where 0x80 marks the
  // payload masked.
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n & 0xff));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) frame.push_back(static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xff));
  }
  // A per-thread generator is seeded once. Each frame gets a fresh 4-byte key, and payload byte i
  // is XORed with mask[i % 4].
  static thread_local std::mt19937 rng(std::random_device{}());
  unsigned char mask[4];
  for (auto& m : mask) m = static_cast<unsigned char>(rng());
  frame.append(reinterpret_cast<char*>(mask), 4);
  for (std::size_t i = 0; i < n; ++i) frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
  return WriteAll(fd_, frame);
}

bool WsClient::Fill(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd pfd{fd_, POLLIN, 0};
  if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[65536];
  // Reads at most 64 KiB per call. End of stream or an error closes the client, so ReceiveFrame's
  // fd_ check then returns nothing.
  ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
  if (r <= 0) {
    Close();
    return false;
  }
  pending_.append(buf, static_cast<std::size_t>(r));
  return true;
}

std::optional<std::string> WsClient::Receive(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamping at zero still lets frames already buffered in pending_ be returned after the time
    // is spent.
    auto frame = ReceiveFrame(std::max(left, std::chrono::milliseconds(0)));
    if (!frame) return std::nullopt;
    // Binary messages are dropped, and the loop waits for the next message.
    if (!frame->binary) return std::move(frame->data);
  }
}

std::optional<WsClient::Frame> WsClient::ReceiveFrame(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Bytes stay in pending_ until a whole frame is there, so a timeout in the
  // middle of a frame loses nothing.
  for (;;) {
    if (fd_ < 0) return std::nullopt;
    // Consumed bytes are dropped in batches, not one frame at a time.
    if (pos_ > (1u << 20) || pos_ == pending_.size()) {
      pending_.erase(0, pos_);
      pos_ = 0;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(pending_.data()) + pos_;
    std::size_t have = pending_.size() - pos_;
    std::size_t header = 2;
    uint64_t len = 0;
    bool complete = false;
    // The header is 2 bytes, or 4 with a 16-bit length, or 10 with a 64-bit length. The payload is
    // taken to start right after it.
    if (have >= 2) {
      len = p[1] & 0x7f;
      if (len == 126) header = 4;
      if (len == 127) header = 10;
      if (have >= header) {
        if (header == 4) len = (uint64_t(p[2]) << 8) | p[3];
        if (header == 10) {
          len = 0;
          for (int i = 2; i < 10; ++i) len = (len << 8) | p[i];
        }
        // For example, a length byte of 126 followed by 0x01 0x00 means 256 bytes, so 260 must be
        // buffered.
        complete = have >= header + len;
      }
    }
    if (!complete) {
      if (!Fill(deadline)) return std::nullopt;
      continue;
    }
    bool fin = p[0] & 0x80;
    int opcode = p[0] & 0x0f;
    std::string payload = pending_.substr(pos_ + header, len);
    pos_ += header + len;
    if (opcode == 0x8) {  // close
      // A close frame shuts the socket and clears the buffers, with no reply frame sent.
      Close();
      return std::nullopt;
    }
    if (opcode == 0x9 || opcode == 0xA) continue;  // ping/pong
    // Continuation frames (opcode 0) keep the first frame's opcode. Payloads build up in partial_
    // until a FIN frame returns and empties it.
    if (opcode != 0x0) partial_opcode_ = opcode;
    partial_ += payload;
    if (fin) return Frame{partial_opcode_ == 0x2, std::exchange(partial_, std::string())};
  }
}

void WsClient::Close() {
  // Repeated calls do nothing more than clear already empty buffers.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pending_.clear();
  partial_.clear();
  pos_ = 0;
}

}  // namespace korvane::testing
