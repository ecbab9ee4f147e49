// A deliberately small HTTP/1.1 and WebSocket client over plain sockets, so
// that tests can speak to the bridge exactly as a browser would — or as an
// attacker would, with any headers they like. Blocking; every read has a
// deadline. Not thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace korvane::testing {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Sends `request` (a complete HTTP/1.1 request text) to ip:port and reads one
// response. Status 0 when nothing sensible came back.
HttpReply RawHttp(const std::string& ip, int port, const std::string& request,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));

// GET `target` with the given extra header lines ("Cookie: a=b\r\n").
HttpReply HttpGet(const std::string& ip, int port, const std::string& target, const std::string& host_header,
                  const std::string& extra_headers = "");

class WsClient {
 public:
  WsClient() = default;
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Performs the upgrade handshake on `target`; returns the HTTP status
  // (101 on success).
  int Connect(const std::string& ip, int port, const std::string& target, const std::string& host_header,
              const std::string& extra_headers);
  // Sends one masked text frame.
  bool Send(const std::string& text);
  // Sends one masked binary frame.
  bool SendBinary(const std::string& data);
  struct Frame {
    bool binary = false;
    std::string data;
  };
  // The next text or binary message, or nothing on timeout or close.
  std::optional<Frame> ReceiveFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The next text message (binary ones are skipped), or nothing on timeout
  // or close.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void Close();

 private:
  // Reads what is there into pending_; false on timeout or end of stream.
  bool Fill(std::chrono::steady_clock::time_point deadline);
  bool SendFrame(int opcode, const std::string& payload);
  int partial_opcode_ = 0;  // of the message in partial_
  int fd_ = -1;
  std::string pending_;  // bytes received but not yet returned
  std::string partial_;  // payload of a fragmented message so far
  std::size_t pos_ = 0;  // start of the unread part of pending_
};

}  // namespace korvane::testing
