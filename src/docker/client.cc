/*
 * Implements the Docker API client over SSH stream-local channels. Version and the container
 * operations go through Do, which caps the deadline at kRequestLimit and calls Negotiate, then
 * prefixes the target with "/v" and the negotiated version. Negotiate runs once, serialised by
 * negotiate_mu_, and may lower version_. Do borrows a channel from the idle pool through Acquire,
 * returns it through Release, and replays once on a reused channel that failed with an I/O error;
 * OpenStream always opens a new channel. NewAt probes the host for socket paths and keeps the
 * first client whose Version call succeeds.
 */
#include "docker/client.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/json_codec.h"
#include "docker/probe.h"
#include "docker/records.h"
#include "ssh/session.h"

namespace korvane::docker {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The probe is a handful of shell tests.
constexpr auto kProbeLimit = 10s;

// "1.41" → {1, 41}; {0, 0} when it is not a version.
std::pair<int, int> ParseVersion(std::string_view v) {
  // Only "digits.digits" parses: "1.41" gives {1, 41}. "1" has no dot, and in "1.41.2" the minor
  // stops before the end, so both give {0, 0}.
  int major = 0, minor = 0;
  auto dot = v.find('.');
  if (dot == std::string_view::npos) return {0, 0};
  auto [p1, e1] = std::from_chars(v.data(), v.data() + dot, major);
  auto [p2, e2] = std::from_chars(v.data() + dot + 1, v.data() + v.size(), minor);
  if (e1 != std::errc() || e2 != std::errc() || p1 != v.data() + dot || p2 != v.data() + v.size()) return {0, 0};
  return {major, minor};
}

// Yields "" for a non-object, a missing key or a non-string value, so odd daemon JSON never throws
// here.
std::string StringField(const core::Json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

Deadline Earlier(Deadline a, Deadline b) { return std::min(a, b); }

// Only these methods are repeated after a failure; a POST may already have taken effect.
bool Replayable(const std::string& method) { return method == "GET" || method == "HEAD"; }

}  // namespace

Client::Client(std::shared_ptr<ssh::Connection> connection, std::string socket_path)
    : connection_(std::move(connection)), socket_path_(std::move(socket_path)) {}

Client::~Client() { Close(); }

std::string Client::api_version() const {
  std::lock_guard lock(mu_);
  return version_;
}

void Client::Close() {
  // The pool is swapped out under mu_ and destroyed after the lock is released, so closing
  // channels never holds mu_ while other requests wait.
  std::vector<std::unique_ptr<HttpChannel>> idle;
  {
    std::lock_guard lock(mu_);
    idle.swap(idle_);
  }
  idle.clear();  // closes their channels
}

std::string Client::PathEscape(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // A whole "." or ".." segment becomes "%2E" or "%2E%2E", so it cannot act as a relative path
  // step, while "a.b" keeps its dot.
  bool dots_only = segment == "." || segment == "..";
  std::string out;
  for (char c : segment) {
    auto u = static_cast<unsigned char>(c);
    bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '_' ||
                 c == '~' || (c == '.' && !dots_only);
    if (plain) {
      out += c;
    } else {
      out += '%';
      // The high nibble comes first, then the low one: '/' (0x2F) becomes "%2F", so "a/b" stays
      // one segment.
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    }
  }
  return out;
}

core::Status Client::CheckStatus(const HttpResponse& response) {
  int status = response.status;
  // Example: a 404 with {"message":"No such container: x"} gives "Error response from daemon: No
  // such container: x" of kind kNotFound. A 500 with an empty body gives "… status 500" of kind
  // kOther.
  if ((status >= 100 && status < 300) || status == 304) return {};
  std::string message;
  if (auto doc = core::ParseJson(response.body); doc) message = StringField(*doc, "message");
  if (message.empty()) {
    // A body that is not JSON, or JSON without "message", is quoted up to 1024 bytes with its
    // trailing newlines, returns and spaces trimmed.
    message = response.body.substr(0, 1024);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
      message.pop_back();
    }
  }
  if (message.empty()) message = "status " + std::to_string(status);
  core::ErrorKind kind = status == 404                    ? core::ErrorKind::kNotFound
                         : status == 401 || status == 403 ? core::ErrorKind::kPermissionDenied
                                                          : core::ErrorKind::kOther;
  return core::Fail("Error response from daemon: " + message, kind);
}

core::Result<std::unique_ptr<HttpChannel>> Client::Acquire(Deadline deadline, bool& reused) {
  {
    std::lock_guard lock(mu_);
    // The most recently released channel is tried first. Popped channels that are no longer
    // reusable are destroyed as c leaves scope.
    while (!idle_.empty()) {
      std::unique_ptr<HttpChannel> c = std::move(idle_.back());
      idle_.pop_back();
      if (c->reusable()) {
        reused = true;
        return c;
      }
    }
  }
  // The lock is dropped before opening a channel, so the network wait does not block other
  // threads. reused = false tells Do that a failure here is not a stale pooled channel.
  reused = false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // A deadline already reached fails without opening anything.
  if (left <= 0ms) return core::Fail("request timed out", core::ErrorKind::kTimeout);
  auto channel = connection_->OpenDirectStreamlocal(socket_path_, left);
  if (!channel) return core::Fail(std::move(channel.error()));
  return std::make_unique<HttpChannel>(std::move(*channel));
}

void Client::Release(std::unique_ptr<HttpChannel> connection) {
  // Channels that cannot be reused, and any beyond kMaxIdle (4), are destroyed here rather than
  // pooled.
  if (!connection->reusable()) return;
  std::lock_guard lock(mu_);
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(connection));
}

core::Status Client::Negotiate(Deadline deadline, std::stop_token stop) {
  // Concurrent first requests queue here, so only one negotiates and the rest find negotiated_
  // set.
  std::lock_guard once(negotiate_mu_);
  {
    std::lock_guard lock(mu_);
    if (negotiated_) return {};
  }
  std::string daemon;
  for (const char* target : {"/_ping", "/version"}) {
    bool reused = false;
    auto conn = Acquire(deadline, reused);
    // Errors return before negotiated_ is set, so the next request negotiates again.
    if (!conn) return core::Fail(std::move(conn.error()));
    auto response = (*conn)->RoundTrip({.method = "GET", .target = target}, deadline, stop);
    if (!response) return core::Fail(std::move(response.error()));
    // Only a channel that completed a round trip goes back to the pool; on error it is destroyed
    // with conn.
    Release(std::move(*conn));
    if (response->status >= 200 && response->status < 300) {
      if (std::string_view(target) == "/_ping") {
        daemon = response->Header("Api-Version");
      } else if (auto doc = core::ParseJson(response->body); doc) {
        daemon = StringField(*doc, "ApiVersion");
      }
    } else if (std::string_view(target) == "/version") {
      if (auto st = CheckStatus(*response); !st) return st;
    }
    if (!daemon.empty()) break;
  }
  // An empty or unparsable version falls back to "1.24".
  if (daemon.empty() || ParseVersion(daemon) == std::pair{0, 0}) daemon = kFallbackApiVersion;
  std::lock_guard lock(mu_);
  // The version is only ever lowered: daemon "1.41" against our "1.43" gives {1, 41} < {1, 43}, so
  // "1.41" is used, while a daemon at "1.45" leaves "1.43".
  if (ParseVersion(daemon) < ParseVersion(version_)) version_ = daemon;
  negotiated_ = true;
  return {};
}

core::Result<HttpResponse> Client::Do(HttpRequest request, Deadline deadline, std::stop_token stop) {
  // The caller's deadline is kept when earlier, but never more than kRequestLimit from now.
  deadline = Earlier(deadline, Clock::now() + kRequestLimit);
  if (auto st = Negotiate(deadline, stop); !st) return core::Fail(std::move(st.error()));
  // For example "/containers/json" becomes "/v1.43/containers/json".
  request.target = "/v" + api_version() + request.target;
  for (int attempt = 0;; ++attempt) {
    bool reused = false;
    auto conn = Acquire(deadline, reused);
    if (!conn) return core::Fail(std::move(conn.error()));
    auto response = (*conn)->RoundTrip(request, deadline, stop);
    if (response) {
      Release(std::move(*conn));
      return response;
    }
    // The daemon may close an idle connection just as it is reused.
    bool closed_while_idle = reused && response.error().Is(core::ErrorKind::kIo);
    // The loop runs at most twice: a second failure always returns. A first failure is replayed
    // only for GET or HEAD on a reused channel that failed with kIo, with time left.
    if (attempt > 0 || !closed_while_idle || !Replayable(request.method) || Clock::now() >= deadline) {
      return core::Fail(std::move(response.error()));
    }
  }
}

core::Result<HttpChannel::Opened> Client::OpenStream(HttpRequest request, Deadline deadline, std::stop_token stop) {
  deadline = Earlier(deadline, Clock::now() + kRequestLimit);
  if (auto st = Negotiate(deadline, stop); !st) return core::Fail(std::move(st.error()));
  request.target = "/v" + api_version() + request.target;
  // A fresh connection: an idle one may be closing, and a stream request
  // is not repeated.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left <= 0ms) return core::Fail("request timed out", core::ErrorKind::kTimeout);
  auto channel = connection_->OpenDirectStreamlocal(socket_path_, left);
  if (!channel) return core::Fail(std::move(channel.error()));
  // The new channel is handed to HttpChannel::Open and never reaches the pool.
  return HttpChannel::Open(std::make_unique<HttpChannel>(std::move(*channel)), request, deadline, stop);
}

core::Result<Info> Client::Version(Deadline deadline, std::stop_token stop) {
  auto response = Do({.method = "GET", .target = "/version"}, deadline, stop);
  if (!response) return core::Fail(std::move(response.error()));
  if (auto st = CheckStatus(*response); !st) return core::Fail(std::move(st.error()));
  auto doc = core::ParseJson(response->body);
  if (!doc) return core::Fail(doc.error().Wrap("decode version"));
  // Fields the daemon leaves out come back as empty strings.
  return Info{.available = true,
              .server_version = StringField(*doc, "Version"),
              .os = StringField(*doc, "Os"),
              .arch = StringField(*doc, "Arch")};
}

core::Result<std::vector<Container>> Client::ListContainers(bool all, std::stop_token stop) {
  auto list = [&]() -> core::Result<std::vector<Container>> {
    auto response =
        Do({.method = "GET", .target = all ? "/containers/json?all=1" : "/containers/json"}, Clock::now() + kListLimit,
           stop);
    if (!response) return core::Fail(std::move(response.error()));
    if (auto st = CheckStatus(*response); !st) return core::Fail(std::move(st.error()));
    auto doc = core::ParseJson(response->body);
    if (!doc) return core::Fail(std::move(doc.error()));
    if (!doc->is_array()) return core::Fail("the container list is not a list", core::ErrorKind::kParse);
    std::vector<Container> out;
    out.reserve(doc->size());
    for (const auto& summary : *doc) out.push_back(ContainerFromSummary(summary));
    return out;
  }();
  if (!list) return core::Fail(list.error().Wrap("docker list"));
  return list;
}

core::Status Client::Post(const std::string& path, std::chrono::milliseconds limit) {
  // Posts carry no body and no stop token; a refusal comes back through CheckStatus.
  auto response = Do({.method = "POST", .target = path}, Clock::now() + limit);
  if (!response) return core::Fail(std::move(response.error()));
  return CheckStatus(*response);
}

core::Status Client::StartContainer(std::string_view id) {
  // The id is escaped, so whatever it contains stays a single path segment.
  return Post("/containers/" + PathEscape(id) + "/start", kStartStopLimit);
}
core::Status Client::StopContainer(std::string_view id) {
  return Post("/containers/" + PathEscape(id) + "/stop", kStartStopLimit);
}
core::Status Client::PauseContainer(std::string_view id) {
  return Post("/containers/" + PathEscape(id) + "/pause", kPauseLimit);
}
core::Status Client::UnpauseContainer(std::string_view id) {
  return Post("/containers/" + PathEscape(id) + "/unpause", kPauseLimit);
}

core::Result<std::shared_ptr<Client>> NewAt(std::shared_ptr<ssh::Connection> connection,
                                            std::string_view configured_path) {
  // A probe that fails leaves the defaults to try.
  std::vector<SocketCandidate> candidates;
  // A failed probe leaves candidates empty, and PathsToTry then supplies the paths to try.
  if (auto output = ssh::RunCommand(*connection, std::string(kProbeScript), kProbeLimit); output) {
    candidates = ParseProbe(*output);
  }
  std::optional<core::Error> last;
  for (const std::string& path : PathsToTry(configured_path, candidates)) {
    auto client = std::make_shared<Client>(connection, path);
    auto version = client->Version(Clock::now() + Client::kVersionCheckLimit);
    if (version) return client;
    // A failing candidate's pooled channels are dropped, and its error is kept, prefixed with its
    // path, to explain why none answered.
    client->Close();
    last = version.error().Wrap(path);
  }
  // When no path was tried at all, the error is "no socket to try".
  if (!last) last = core::Error("no socket to try");
  return core::Fail(UnreachableError(candidates, *last));
}

Info CheckAvailableAt(std::shared_ptr<ssh::Connection> connection, std::string_view configured_path) {
  auto client = NewAt(std::move(connection), configured_path);
  if (!client) return Info{.available = false, .error = client.error().message()};
  // NewAt has already checked this socket; this call fetches the Info, and the client is closed
  // since none is kept.
  auto version = (*client)->Version(Clock::now() + Client::kVersionCheckLimit);
  (*client)->Close();
  if (!version) return Info{.available = false, .error = version.error().message()};
  return *version;
}

}  // namespace korvane::docker
