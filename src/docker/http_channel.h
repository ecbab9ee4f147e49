// HttpChannel: one HTTP/1.1 client connection to the Docker daemon over one
// SSH channel (a stream-local forwarding to the daemon's socket).
//
// One request at a time; the connection stays open between requests while
// the daemon allows it (keep-alive), so a client may reuse it. Every request
// has a deadline and may be cancelled; a request that ends early (timeout,
// cancel, a broken response) leaves the connection unusable.
//
// A long-lived response (a followed log, an exec attachment) is opened with
// Open(): its headers come back at once and the body is then read as it
// arrives (decoded from chunked transfer); a request with `upgrade` set is
// answered "101 Switching Protocols" and becomes a raw byte stream both ways.
//
// Not thread-safe: one user at a time (the client's pool hands a connection
// to one request). A BodyStream may be closed from another thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "ssh/channel.h"

namespace korvane::docker {

using Deadline = std::chrono::steady_clock::time_point;

struct HttpRequest {
  std::string method = "GET";
  std::string target;  // origin form: "/v1.41/containers/json?all=1"
  std::string body;
  std::string content_type;  // sent with a body
  // "Connection: Upgrade" and "Upgrade: tcp": the daemon hijacks the
  // connection after its answer (exec attach).
  bool upgrade = false;
};

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (any case), or "" when there is none.
  std::string Header(std::string_view name) const;
};

// The body of a long-lived response, or the raw stream of an upgraded one.
class BodyStream {
 public:
  struct Impl;
  explicit BodyStream(std::unique_ptr<Impl> impl);
  ~BodyStream();
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;

  // Waits for body bytes (at most `max`); an empty string is the end of the
  // body. Fails with kTimeout at the deadline, kCancelled on stop, and with
  // kIo when the connection breaks before the body's end.
  core::Result<std::string> Read(std::size_t max, std::optional<Deadline> deadline = {}, std::stop_token stop = {});
  // An upgraded stream only: bytes to the daemon, in order.
  core::Status Write(std::string_view data);
  // An upgraded stream only: no more bytes to the daemon.
  void CloseWrite();
  // Ends the connection; a waiting Read returns. Any thread, any number of times.
  void Close();
  bool upgraded() const;

 private:
  std::unique_ptr<Impl> impl_;
};

class HttpChannel {
 public:
  explicit HttpChannel(std::shared_ptr<ssh::Channel> channel);
  ~HttpChannel();
  HttpChannel(const HttpChannel&) = delete;
  HttpChannel& operator=(const HttpChannel&) = delete;

  // The largest response body RoundTrip reads.
  static constexpr std::size_t kMaxBody = 64u << 20;

  // Sends `request` and reads the whole response by `deadline`.
  core::Result<HttpResponse> RoundTrip(const HttpRequest& request, Deadline deadline, std::stop_token stop = {});

  struct Opened {
    HttpResponse response;  // headers; the body too when `stream` is null
    // The body as it arrives (2xx), or the raw stream (101); null for any
    // other status, whose body is then read whole into `response`.
    std::unique_ptr<BodyStream> stream;
  };
  // Sends `request` and reads the response's headers by `deadline`. The
  // connection belongs to the stream afterwards.
  static core::Result<Opened> Open(std::unique_ptr<HttpChannel> connection, const HttpRequest& request,
                                   Deadline deadline, std::stop_token stop = {});

  // Whether another request may follow on this connection: the last
  // response was read to its end, the daemon keeps the connection open and
  // the channel has not ended.
  bool reusable() const;
  // Whether a request has completed on this connection before.
  bool reused() const { return completed_ > 0; }
  void Close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int completed_ = 0;
};

}  // namespace korvane::docker
