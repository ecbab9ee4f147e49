// Client: the Docker Engine API of one host, spoken over the user's SSH
// connection. Every HTTP connection is a stream-local forwarding channel to
// the daemon's Unix socket on that host; nothing is installed there and no
// TCP port is opened.
//
// The API version is negotiated before the first request: the daemon's
// (from GET /_ping, else GET /version) when it is older than ours. Idle
// keep-alive connections are pooled (kMaxIdle) and reused; a request that
// fails on a reused connection the daemon had already closed is retried
// once on a new one when it is safe to repeat (GET, HEAD).
//
// Ordinary requests wait at most kRequestLimit for their response, within
// the caller's own limit; a long-lived response (OpenStream) waits that long
// for its headers only, and its body is bounded by the caller alone.
//
// Container IDs and names go into request paths percent-escaped: whatever
// they contain reaches the daemon as data.
//
// Thread-safe: several tasks (a log follower, a statistics poller, exec
// readers) may share one client.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "docker/http_channel.h"
#include "docker/models.h"
#include "ssh/connection.h"

namespace korvane::docker {

class Client {
 public:
  // The newest Engine API version we speak.
  static constexpr std::string_view kApiVersion = "1.43";
  // Spoken when the daemon names no version of its own.
  static constexpr std::string_view kFallbackApiVersion = "1.24";
  static constexpr std::size_t kMaxIdle = 4;
  static constexpr std::chrono::milliseconds kRequestLimit = std::chrono::seconds(15);
  // The version check of each candidate socket.
  static constexpr std::chrono::milliseconds kVersionCheckLimit = std::chrono::seconds(5);
  // The limits of the container operations.
  static constexpr std::chrono::milliseconds kListLimit = std::chrono::seconds(10);
  static constexpr std::chrono::milliseconds kStartStopLimit = std::chrono::seconds(30);
  static constexpr std::chrono::milliseconds kPauseLimit = std::chrono::seconds(10);

  // A client for the socket at `socket_path` on the host of `connection`.
  // Nothing is opened yet.
  Client(std::shared_ptr<ssh::Connection> connection, std::string socket_path);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& socket_path() const { return socket_path_; }
  // The version requests use: kApiVersion until negotiated.
  std::string api_version() const;

  // GET /version: the daemon's version, operating system and architecture
  // (Info.available true).
  core::Result<Info> Version(Deadline deadline, std::stop_token stop = {});

  // The containers, stopped ones too when `all`. "docker list: …".
  core::Result<std::vector<Container>> ListContainers(bool all, std::stop_token stop = {});
  // The daemon's own error, unchanged ("Error response from daemon: …").
  core::Status StartContainer(std::string_view id);
  // Stop with the daemon's default grace period.
  core::Status StopContainer(std::string_view id);
  core::Status PauseContainer(std::string_view id);
  core::Status UnpauseContainer(std::string_view id);

  // ---- streams, statistics and exec shells (client_streams.cc) ----
  // The container's output (stdout and stderr, multiplexed unless it runs
  // with a terminal), followed as it is written, from the last `tail` lines
  // ("all" or a count), without timestamps. Waits kRequestLimit for the
  // daemon's answer; the body then lasts until the container ends, the
  // stream is closed or `stop` is requested.
  core::Result<std::unique_ptr<BodyStream>> StreamLogs(std::string_view id, std::string_view tail,
                                                       std::stop_token stop = {});
  // One statistics sample of container `id` (not streamed), mapped by
  // ComputeStats. "stats <id>: …", "decode stats <id>: …".
  core::Result<ContainerStats> GetStats(std::string_view id, Deadline deadline, std::stop_token stop = {});
  // A new exec instance of `command` in container `id`, with a terminal and
  // stdin, stdout and stderr attached; its ID. "exec create: …".
  core::Result<std::string> ExecCreate(std::string_view id, const std::vector<std::string>& command,
                                       Deadline deadline, std::stop_token stop = {});
  // Starts the exec attached: the terminal's raw byte stream both ways.
  core::Result<std::unique_ptr<BodyStream>> ExecAttach(std::string_view exec_id, Deadline deadline,
                                                       std::stop_token stop = {});
  // Resizes the exec's terminal to `rows` × `cols`.
  core::Status ExecResize(std::string_view exec_id, int cols, int rows, Deadline deadline, std::stop_token stop = {});
  // Whether the exec still runs, and its exit code. "exec inspect: …".
  core::Result<ExecExit> ExecInspect(std::string_view exec_id, Deadline deadline, std::stop_token stop = {});

  // Drops the idle connections. Requests in flight finish; the client stays
  // usable (a later request opens a new connection).
  void Close();

  // ---- for the operations built on the client ----
  // Sends `request` (its target without the version prefix: "/containers/json")
  // and reads the whole response, waiting until `deadline` or kRequestLimit,
  // whichever comes first. Any status comes back: see CheckStatus.
  core::Result<HttpResponse> Do(HttpRequest request, Deadline deadline, std::stop_token stop = {});
  // Sends `request` and returns once its headers are in (by `deadline` or
  // kRequestLimit); the body, or the raw stream of an upgrade, is then read
  // from Opened.stream for as long as the caller wants. The connection is
  // never pooled again.
  core::Result<HttpChannel::Opened> OpenStream(HttpRequest request, Deadline deadline, std::stop_token stop = {});

  // The error for a response the daemon refused: "Error response from
  // daemon: <its message>" (kNotFound for 404, kPermissionDenied for 401
  // and 403), or success for 1xx, 2xx and 304.
  static core::Status CheckStatus(const HttpResponse& response);
  // `segment` percent-escaped for a request path: only letters, digits and
  // "-", "_", "." (not as a whole segment "." or ".."), "~" stay as they are.
  static std::string PathEscape(std::string_view segment);

 private:
  core::Status Negotiate(Deadline deadline, std::stop_token stop);
  core::Result<std::unique_ptr<HttpChannel>> Acquire(Deadline deadline, bool& reused);
  void Release(std::unique_ptr<HttpChannel> connection);
  core::Status Post(const std::string& path, std::chrono::milliseconds limit);

  std::shared_ptr<ssh::Connection> connection_;
  std::string socket_path_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<HttpChannel>> idle_;  // guarded by mu_
  std::string version_{kApiVersion};                // guarded by mu_
  bool negotiated_ = false;                         // guarded by mu_
  std::mutex negotiate_mu_;                         // one negotiation at a time
};

// Finds the daemon of the host of `connection` and returns a client for it:
// the probe script's candidates (the host's `configured_path` first when not
// empty, else the defaults), each checked with GET /version within
// kVersionCheckLimit; the first that answers wins. When none answers, the
// permission explanation or "docker daemon not reachable: …" (see
// UnreachableError).
core::Result<std::shared_ptr<Client>> NewAt(std::shared_ptr<ssh::Connection> connection,
                                            std::string_view configured_path);

// Whether the daemon answers, with its version, OS and architecture; a
// failure comes back in Info.error (never an error). Keeps no client.
Info CheckAvailableAt(std::shared_ptr<ssh::Connection> connection, std::string_view configured_path);

}  // namespace korvane::docker
