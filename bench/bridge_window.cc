/*
 * Implements a small WebSocket client on a loopback TCP socket and a reader built on it.
 * BridgeWindow::Connect sends the HTTP upgrade with the secret cookie and reads the 101 answer
 * into the same buffer that later holds frames. Send and SendFrames mask client frames and write
 * them under a mutex. Next parses frames in place between begin_ and end_, joins fragments and
 * hands out views. WindowSink drives one BridgeWindow: its constructor listens and waits for one
 * answer, then a jthread runs Read, which counts each stream's bytes, batches acknowledgements,
 * and wakes waiters through each Stream's condition variable.
 */
#include "bridge_window.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "bridge/protocol.h"

namespace korvane::bench {

namespace {

// The receive buffer starts at 4 MiB, so one recv can take several MiB at once; Next grows it only
// when a single frame is larger than the whole buffer.
constexpr std::size_t kBufferBytes = 4u << 20;
// How long one receive blocks before Next looks at its deadline again.
constexpr std::chrono::microseconds kReceiveSlice{20'000};

// Loops until every byte is out, since send may take only part of the buffer. EINTR retries; any
// other error or a zero return gives false. MSG_NOSIGNAL makes a closed peer show up as a failed
// send instead of a SIGPIPE.
bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Waits for the socket to be readable until `deadline`.
bool WaitReadable(int fd, Clock::time_point deadline) {
  for (;;) {
    // Rounded up, so 0.3 ms left still polls for 1 ms instead of ending early. Each poll waits at
    // most a second and the loop re-reads the clock, which also absorbs EINTR.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace

// ---- BridgeWindow ----

BridgeWindow::~BridgeWindow() { Close(); }

void BridgeWindow::Connect(uint16_t port, const std::string& secret) {
  Close();
  // Close leaves closed_ true, so it is cleared only after, or a reconnected window would look
  // ended to Send and Next.
  closed_ = false;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("window: socket");
  int one = 1;
  // Calls and acknowledgements are small: none waits for another.
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect throws with the errno text; the socket stays in fd_ until Close or the
  // destructor.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error(std::string("window: connect: ") + std::strerror(errno));
  }
  std::string host = "127.0.0.1:" + std::to_string(port);
  std::string request = "GET /bridge HTTP/1.1\r\nHost: " + host +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nCookie: korvane_auth=" +
                        secret + "\r\nOrigin: http://" + host + "\r\n\r\n";
  if (!SendAll(fd_, request.data(), request.size())) throw std::runtime_error("window: cannot send the upgrade");
  // The upgrade answer is read into the frame buffer itself, so frames the server sends right
  // behind the headers stay in place for Next.
  buf_.assign(kBufferBytes, 0);
  begin_ = end_ = 0;
  auto deadline = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::string_view seen(buf_.data(), end_);
    // The headers end at the first blank line; an answer not starting with the 101 status throws
    // with its first line as the reason.
    if (auto at = seen.find("\r\n\r\n"); at != std::string_view::npos) {
      if (!seen.starts_with("HTTP/1.1 101")) {
        throw std::runtime_error("window: upgrade refused: " + std::string(seen.substr(0, seen.find('\r'))));
      }
      begin_ = at + 4;  // what follows is WebSocket frames already
      // From here on each recv blocks at most kReceiveSlice (20 ms), which lets Next check its
      // deadline between receives without poll.
      timeval slice{0, kReceiveSlice.count()};
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
      return;
    }
    // A full buffer without a header end, or 5 seconds with nothing readable, both count as no
    // answer.
    if (end_ == buf_.size() || !WaitReadable(fd_, deadline)) throw std::runtime_error("window: no upgrade answer");
    ssize_t n = ::recv(fd_, buf_.data() + end_, buf_.size() - end_, 0);
    if (n <= 0) throw std::runtime_error("window: closed during the upgrade");
    end_ += static_cast<std::size_t>(n);
  }
}

// The first byte 0x81 is a final text frame. The length byte carries the mask bit 0x80 and 7 bits
// of length below 126, or 126 plus 16 bits below 65536, or 127 plus 64 bits, all big-endian. For
// 300 bytes: 0x81, 0xFE, 0x01, 0x2C, four mask bytes, then the 300 masked bytes.
void BridgeWindow::AppendFrame(std::string& out, std::string_view text) {
  out.push_back(static_cast<char>(0x81));  // FIN, text
  const std::size_t n = text.size();
  if (n < 126) {
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xff));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xff));
  }
  // A client masks what it sends; xorshift is plenty for that.
  thread_local uint32_t seed = 0x9e3779b9u ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&out));
  // The seed is per thread and is mixed with the buffer's address only at its first use; each call
  // then advances it with three xorshift steps.
  seed ^= seed << 13;
  seed ^= seed >> 17;
  seed ^= seed << 5;
  unsigned char mask[4];
  std::memcpy(mask, &seed, 4);
  out.append(reinterpret_cast<const char*>(mask), 4);
  // Payload byte i is XORed with mask byte i mod 4, which the receiver undoes with the same mask.
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
}

bool BridgeWindow::Send(std::string_view text) {
  std::string frame;
  // 14 is the largest header: 2 bytes, 8 length bytes and 4 mask bytes.
  frame.reserve(text.size() + 14);
  AppendFrame(frame, text);
  return SendFrames(frame);
}

bool BridgeWindow::SendFrames(std::string_view frames) {
  // Checked before taking the lock; once a write has failed, closed_ stays true and every later
  // send returns false at once.
  if (fd_ < 0 || closed_) return false;
  // The mutex keeps frames from different threads from interleaving on the stream.
  std::lock_guard lock(send_mu_);
  if (!SendAll(fd_, frames.data(), frames.size())) {
    closed_ = true;
    return false;
  }
  return true;
}

// Reads only the header at begin_, by the same rules as Next, to tell whether the frame's whole
// payload is already in [begin_, end_). WindowSink::Read uses it to write its acknowledgements
// just before Next would have to receive.
bool BridgeWindow::Buffered() const {
  const auto* p = reinterpret_cast<const unsigned char*>(buf_.data()) + begin_;
  const std::size_t have = end_ - begin_;
  if (have < 2) return false;
  std::size_t header = 2 + ((p[1] & 0x80) ? 4 : 0);
  uint64_t len = p[1] & 0x7f;
  if (len == 126) header += 2;
  if (len == 127) header += 8;
  if (have < header) return false;
  if (len == 126) len = (uint64_t(p[2]) << 8) | p[3];
  if (len == 127) {
    len = 0;
    for (int i = 2; i < 10; ++i) len = (len << 8) | p[i];
  }
  return have >= header + len;
}

std::optional<BridgeWindow::Message> BridgeWindow::Next(Clock::time_point deadline) {
  // A fragmented message was handed out as a view into joined_, so joined_ is cleared only here,
  // on the following call.
  if (joined_done_) {
    joined_.clear();
    joined_done_ = false;
  }
  for (;;) {
    if (fd_ < 0 || closed_) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(buf_.data()) + begin_;
    const std::size_t have = end_ - begin_;
    std::size_t header = 2;
    uint64_t len = 0;
    if (have >= 2) {
      len = p[1] & 0x7f;
      if (len == 126) header = 4;
      if (len == 127) header = 10;
      if (p[1] & 0x80) header += 4;  // a masked frame (servers send none)
    }
    // Example: a frame of 70000 bytes has 127 in its length bits, so header is 10 and len comes
    // from bytes 2 to 9; it is taken only once 70010 bytes are buffered.
    if (have >= 2 && have >= header) {
      if ((p[1] & 0x7f) == 126) len = (uint64_t(p[2]) << 8) | p[3];
      if ((p[1] & 0x7f) == 127) {
        len = 0;
        for (int i = 2; i < 10; ++i) len = (len << 8) | p[i];
      }
      if (have >= header + len) {
        const bool fin = p[0] & 0x80;
        const int opcode = p[0] & 0x0f;
        std::string_view payload(buf_.data() + begin_ + header, len);
        // begin_ moves past the frame before anything returns, so the next call starts at the
        // following frame.
        begin_ += header + len;
        if (opcode == 0x8) {  // close
          // A close frame ends the window for this and every later call; closed() then reports it.
          closed_ = true;
          return std::nullopt;
        }
        if (opcode == 0x9 || opcode == 0xA) continue;  // ping, pong
        // An unfragmented data frame is handed out as a view into buf_ with no copy; only
        // fragments are copied into joined_, and the first fragment's opcode decides whether the
        // joined message is binary.
        if (fin && opcode != 0x0 && joined_.empty()) return Message{opcode == 0x2, payload};
        if (opcode != 0x0) joined_binary_ = opcode == 0x2;
        joined_.append(payload);
        if (fin) {
          joined_done_ = true;
          return Message{joined_binary_, joined_};
        }
        continue;
      }
      // A frame larger than the buffer: make room for all of it.
      if (header + len > buf_.size()) buf_.resize(header + len);
    }
    // Need more: move the unread bytes to the front when the tail is short.
    if (begin_ == end_) {
      // Nothing unread: both indexes go back to the start without moving bytes.
      begin_ = end_ = 0;
    } else if (buf_.size() - end_ < (256u << 10) || header + len > buf_.size() - begin_) {
      // Compacts when less than 256 KiB of tail is free or the pending frame would not fit after
      // begin_, so each recv has room for a large read.
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    // One call per receive: the socket's receive timeout (kReceiveSlice)
    // stands in for poll, and the deadline is checked in between.
    if (Clock::now() >= deadline) return std::nullopt;
    // A receive that runs out its 20 ms slice fails with EAGAIN or EWOULDBLOCK and just loops back
    // to the deadline check.
    ssize_t n = ::recv(fd_, buf_.data() + end_, buf_.size() - end_, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // Zero means the peer closed the stream; that and any other error end the window.
    if (n <= 0) {
      closed_ = true;
      return std::nullopt;
    }
    end_ += static_cast<std::size_t>(n);
  }
}

// shutdown before close wakes a recv blocked in another thread; a second call finds fd_ at -1 and
// only sets closed_ again.
void BridgeWindow::Close() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  fd_ = -1;
  closed_ = true;
}

// ---- WindowSink ----

WindowSink::WindowSink(uint16_t port, const std::string& secret) {
  window_.Connect(port, secret);
  // The listen must go first: the server answers calls in order, so the answer to call id 0 below
  // shows that the listen was taken.
  window_.Send(R"({"listen":["ssh:output","ssh:closed"]})");
  // Calls are answered in order after the listen: an answer means it was taken.
  window_.Send(R"({"id":0,"op":"App.GetVersion","args":[]})");
  // Waits up to 10 seconds; binary frames and text that is not an object with id 0 are skipped.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto msg = window_.Next(deadline);
    if (!msg) throw std::runtime_error("window: the server did not answer");
    if (msg->binary) continue;
    auto json = nlohmann::json::parse(msg->data, nullptr, false);
    if (json.is_object() && json.value("id", int64_t(-1)) == 0) break;
  }
  // The reader starts only after the handshake, so until now Next ran on this thread alone and
  // stays with one reading thread.
  reader_ = std::jthread([this](std::stop_token stop) { Read(stop); });
}

WindowSink::~WindowSink() {
  // The reader stops and is joined before the socket closes; it sees the stop within its 100 ms
  // Next deadline.
  reader_.request_stop();
  if (reader_.joinable()) reader_.join();
  window_.Close();
}

bool WindowSink::Call(std::string_view op, const nlohmann::json& args) {
  // Ids start at 1 because the constructor used 0. Answers are not matched to ids; only an error
  // answer is kept, by OnText.
  nlohmann::json call = {{"id", next_call_++}, {"op", std::string(op)}, {"args", args}};
  return window_.Send(call.dump());
}

// Creates a stream on first mention, from a waiter or from Read, so a waiter can start before any
// byte arrives. Streams are never erased, and unique_ptr keeps each Stream at a fixed address
// while the map grows, so the reference stays valid after the lock.
WindowSink::Stream& WindowSink::Get(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = streams_.find(id);
  if (it == streams_.end()) it = streams_.emplace(std::string(id), std::make_unique<Stream>()).first;
  return *it->second;
}

void WindowSink::Read(std::stop_token stop) {
  std::string acks;  // acknowledgements not yet written, one message per frame
  while (!stop.stop_requested()) {
    // Written before the next wait: the frames of one receive are
    // acknowledged together, in one write.
    if (!acks.empty() && !window_.Buffered()) {
      // Acknowledgements queued for several frames go out as one write of several frames.
      window_.SendFrames(acks);
      acks.clear();
    }
    // 100 ms bounds how long a stop request waits before the loop sees it.
    auto msg = window_.Next(Clock::now() + std::chrono::milliseconds(100));
    if (!msg) {
      // A timeout just loops; only a closed window ends the reader, leaving a reason for error()
      // unless a call error came first.
      if (window_.closed()) {
        std::lock_guard lock(mu_);
        if (error_.empty()) error_ = "the bridge closed the window";
        return;
      }
      continue;
    }
    // The time of reading, taken before decoding, is what WaitBytes and WaitClosed hand back.
    const auto at = Clock::now();
    if (!msg->binary) {
      OnText(msg->data, at);
      continue;
    }
    auto frame = bridge::DecodeStreamFrame(msg->data);
    // Frames that do not decode as stream frames are skipped and not counted.
    if (!frame) continue;
    ++frames_;
    // Acknowledged at once, as a terminal that keeps up does.
    BridgeWindow::AppendFrame(
        acks, R"({"ack":")" + std::string(frame->id) + R"(","bytes":)" + std::to_string(frame->bytes.size()) + "}");
    Stream& s = Get(frame->id);
    {
      std::lock_guard lock(s.mu);
      s.bytes += frame->bytes.size();
      s.last = at;
      // Only the first kKeepText bytes (64 KiB) are kept for WaitText. With 65000 kept and a
      // 2000-byte frame, 536 bytes are added and later frames add none.
      if (s.text.size() < kKeepText) {
        s.text.append(frame->bytes.substr(0, std::min(frame->bytes.size(), kKeepText - s.text.size())));
      }
    }
    // Notified after the lock is released, so woken waiters do not block on it at once.
    s.cv.notify_all();
  }
}

// The first error answer wins and later ones are dropped. ssh:closed events carry the stream id as
// the first element of data; other events are ignored.
void WindowSink::OnText(std::string_view text, Clock::time_point at) {
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return;
  if (json.contains("error")) {
    std::lock_guard lock(mu_);
    if (error_.empty()) error_ = json["error"].dump();
    return;
  }
  if (json.value("event", "") != "ssh:closed") return;
  const auto& data = json["data"];
  if (!data.is_array() || data.empty() || !data[0].is_string()) return;
  Stream& s = Get(data[0].get<std::string>());
  {
    std::lock_guard lock(s.mu);
    s.closed = at;
  }
  s.cv.notify_all();
}

uint64_t WindowSink::Bytes(const std::string& id) {
  Stream& s = Get(id);
  std::lock_guard lock(s.mu);
  return s.bytes;
}

// Returns s.last, the read time of the latest frame when the wait ended; the predicate form
// absorbs spurious wakeups.
std::optional<Clock::time_point> WindowSink::WaitBytes(const std::string& id, uint64_t at_least,
                                                       Clock::time_point deadline) {
  Stream& s = Get(id);
  std::unique_lock lock(s.mu);
  if (!s.cv.wait_until(lock, deadline, [&] { return s.bytes >= at_least; })) return std::nullopt;
  return s.last;
}

bool WindowSink::WaitText(const std::string& id, const std::string& needle, Clock::time_point deadline) {
  Stream& s = Get(id);
  std::unique_lock lock(s.mu);
  return s.cv.wait_until(lock, deadline, [&] { return s.text.find(needle) != std::string::npos; });
}

std::optional<Clock::time_point> WindowSink::WaitClosed(const std::string& id, Clock::time_point deadline) {
  Stream& s = Get(id);
  std::unique_lock lock(s.mu);
  if (!s.cv.wait_until(lock, deadline, [&] { return s.closed.has_value(); })) return std::nullopt;
  return s.closed;
}

double WindowSink::ReaderCpuSeconds() {
  clockid_t clock;
  // The thread is joined only by the destructor, so its handle is valid here.
  if (pthread_getcpuclockid(reader_.native_handle(), &clock) != 0) return 0;
  // pthread_getcpuclockid yields a clock of the reader thread's CPU time; either call failing
  // reads as 0 seconds.
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string WindowSink::error() {
  std::lock_guard lock(mu_);
  return error_;
}

}  // namespace korvane::bench
