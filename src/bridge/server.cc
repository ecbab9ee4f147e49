// The bridge's network side. The only translation unit that includes Beast.
#include "bridge/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <fmt/format.h>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "bridge/http_policy.h"
#include "bridge/protocol.h"
#include "core/json_codec_inl.h"
#include "core/log.h"

namespace korvane::bridge {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

class WsSession;

class HttpSession;

struct Server::Impl {
  ServerConfig config;
  // HTTP connections that are not (yet) a window's socket, oldest first.
  // Declared before the io_context: sessions leave it as they end, which
  // may be while the io_context is destroyed. Network thread only.
  std::list<std::weak_ptr<HttpSession>> pending;
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  std::string host;  // "127.1.2.3:4567", what the Host header must say
  std::string origin;
  std::vector<std::string> allowed_origins;
  std::mutex login_mu;      // guards login_token and login_used
  std::string login_token;  // the one-time token of the current login link
  bool login_used = false;

  // Whether `token` is the current login token, used now for the first time.
  bool TakeLoginToken(std::string_view token) {
    std::lock_guard lock(login_mu);
    if (login_used || !SecretEquals(token, login_token)) return false;
    login_used = true;
    return true;
  }
  std::atomic<std::size_t> windows{0};
  std::atomic<uint64_t> next_window_id{1};
  // Touched only on the network thread.
  std::map<uint64_t, std::shared_ptr<WsSession>> sessions;
  net::steady_timer stall_timer{ioc};
  std::once_flag stop_once;
  std::unique_ptr<WorkerPool> pool;
  CreditBook credit;
  mutable std::mutex listen_mu;  // guards listeners
  std::map<std::string, std::set<uint64_t>, std::less<>> listeners;  // windows per event or stream name

  void SetListening(const std::string& name, uint64_t window, bool on) {
    std::lock_guard lock(listen_mu);
    if (on) {
      auto& windows = listeners[name];
      windows.insert(window);
      if (windows.size() == 1) credit.SetListened(name, true);
      return;
    }
    auto it = listeners.find(name);
    if (it == listeners.end()) return;
    it->second.erase(window);
    if (it->second.empty()) {
      listeners.erase(it);
      credit.SetListened(name, false);
    }
  }
  std::vector<uint64_t> Listening(std::string_view name) const {
    std::lock_guard lock(listen_mu);
    auto it = listeners.find(name);
    if (it == listeners.end()) return {};
    return {it->second.begin(), it->second.end()};
  }

  void Accept();
  // Closes the oldest pending connection that is not closing yet; false
  // when there is none.
  bool EvictOldestPending();
  net::steady_timer accept_backoff{ioc};
  bool warned_accept = false;
  void WatchStalls();
  void Dispatch(const std::shared_ptr<WsSession>& session, core::Json message, std::size_t size);
};

namespace {

constexpr int kSocketSendBuffer = 256 << 10;
// Connections that have not become a window: idle, trickling or hostile
// ones cannot hold more descriptors than this, and the oldest makes way for
// a newcomer (a real window connects and upgrades at once).
constexpr std::size_t kMaxPendingConnections = 64;
// How long a connection may take to send a complete request.
constexpr auto kRequestDeadline = std::chrono::seconds(10);
// How long a client may take to accept one piece of a remote file (256 KiB:
// a client slower than ~4 KiB/s has stopped reading).
constexpr auto kResourceStall = std::chrono::seconds(60);
// Messages from this size on are parsed on a worker, not on the network thread.
constexpr std::size_t kParseElsewhere = 256 << 10;
// After a failed accept (no descriptors left), the next try waits this long.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// A stream with at most this much queued for a window counts as interactive.
constexpr std::size_t kLightStream = 64 << 10;
// Ordered calls waiting behind a full stream: past this many bytes the
// window's socket is not read until they drain.
constexpr std::size_t kMaxOrderedBacklog = 16u << 20;

}  // namespace

// One window's WebSocket. Lives on the network thread; other threads reach
// it only by posting to its executor.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  struct Outgoing {
    std::shared_ptr<const std::string> data;
    bool binary = false;
    std::string stream;  // the stream whose bytes a binary frame carries
  };

  WsSession(Server::Impl* server, tcp::socket socket)
      : server_(server), ws_(std::move(socket)), id_(server->next_window_id++) {}

  uint64_t id() const { return id_; }

  void Accept(http::request<http::string_body> request, bool answer_protocol) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // A client that offered subprotocols needs one chosen, or it drops the socket.
    if (answer_protocol) {
      ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
        res.set(http::field::sec_websocket_protocol, std::string(kBridgeProtocol));
      }));
    }
    ws_.read_message_max(server_->config.max_message_bytes);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->Close();
      self->server_->sessions.emplace(self->id_, self);
      std::size_t open = ++self->server_->windows;
      core::LogLine(fmt::format("[bridge] a window connected ({} open)", open));
      self->Read();
    });
  }

  // Queues a frame (text, or binary for stream bytes); disconnects a window
  // whose queue overflows.
  void Send(std::shared_ptr<const std::string> data, bool binary = false) { Enqueue({std::move(data), binary, {}}); }

  // Queues stream bytes. A frame of a stream with little queued here (an
  // echo, a prompt: under kLightStream) goes ahead of the frames of other
  // streams — never before its own earlier frames or a text frame (a
  // stream's end event stays behind its bytes) — so it does not wait behind
  // megabytes of another tab's output. Heavier streams take their turn at
  // the end, first come first served.
  void SendStream(std::shared_ptr<const std::string> frame, const std::string& stream) {
    Enqueue({std::move(frame), true, stream});
  }

  void Enqueue(Outgoing item) {
    if (closed_) return;
    queued_bytes_ += item.data->size();
    if (queued_bytes_ > server_->config.max_queued_bytes) {
      core::LogLine("[bridge] a window fell too far behind; disconnecting it");
      return Close();
    }
    auto at = queue_.end();
    if (!item.stream.empty()) {
      std::size_t& mine = queued_stream_bytes_[item.stream];
      mine += item.data->size();
      if (mine <= kLightStream) {
        // Step back over frames of other streams; never before the frame
        // being written (the front), a text frame or a frame of its own.
        while (at != queue_.begin() && std::prev(at) != queue_.begin()) {
          const Outgoing& before = *std::prev(at);
          if (before.stream.empty() || before.stream == item.stream) break;
          --at;
        }
      }
    }
    queue_.insert(at, std::move(item));
    if (queue_.size() == 1) Write();
  }

  bool closed() const { return closed_; }
  bool Listens(std::string_view name) const { return listening_.contains(std::string(name)); }
  void Listen(const std::string& name) {
    if (listening_.insert(name).second) server_->SetListening(name, id_, true);
  }
  void Unlisten(const std::string& name) {
    if (listening_.erase(name) == 0) return;
    server_->SetListening(name, id_, false);
    server_->credit.DropWindowKind(id_, name);
  }

  // Whether a write has been waiting on the socket for longer than `limit`.
  bool Stalled(std::chrono::steady_clock::time_point now, std::chrono::milliseconds limit) const {
    return !closed_ && !queue_.empty() && now - write_started_ > limit;
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    queued_stream_bytes_.clear();
    ordered_.clear();
    ordered_bytes_ = 0;
    for (const auto& name : listening_) server_->SetListening(name, id_, false);
    listening_.clear();
    server_->credit.DropWindow(id_);
    if (server_->sessions.erase(id_) > 0) {
      --server_->windows;
      if (server_->config.on_window_closed) server_->config.on_window_closed();
    }
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  net::any_io_executor executor() { return ws_.get_executor(); }

  struct OrderedCall {
    core::Json id;
    const OperationInfo* info;
    core::Json args;
    std::size_t bytes;  // the message's size
  };

  // Runs an ordered call, or queues it behind the calls of the same stream
  // (its first argument) that are still running or held back.
  void RunOrdered(OrderedCall call) {
    std::string key = call.args.empty() || !call.args[0].is_string() ? std::string() : call.args[0].get<std::string>();
    if (auto it = ordered_.find(key); it != ordered_.end()) {
      ordered_bytes_ += call.bytes;
      it->second.push_back(std::move(call));
      return;
    }
    ordered_[key];  // the stream is busy until its queue is empty
    if (Run(key, std::move(call))) Continue(key);
  }

 private:
  // Runs one ordered call of `key`. True when it is done and the stream can
  // take the next; false when it goes on elsewhere and Continue follows.
  bool Run(const std::string& key, OrderedCall call) {
    const Registry* registry = server_->config.registry;
    auto shared = std::make_shared<OrderedCall>(std::move(call));
    if (shared->bytes >= kParseElsewhere) {
      // A big write is copied into its stream on a worker, not here.
      std::weak_ptr<WsSession> weak = weak_from_this();
      bool queued = server_->pool->Submit("call", [registry, shared, key, weak] {
        auto text = std::make_shared<std::string>(
            ReplyText(shared->id, registry->Invoke(shared->info->QualifiedName(), shared->args)));
        const OperationInfo* info = shared->info;
        shared->args = core::Json();  // let the bytes go before the reply is sent
        auto session = weak.lock();
        if (!session) return;
        net::post(session->executor(), [weak, text, key, info] {
          auto s = weak.lock();
          if (!s || s->closed_) return;
          s->Send(text);
          if (!s->Held(key, *info)) s->Continue(key);
        });
      });
      if (queued) return false;
    }
    Send(std::make_shared<const std::string>(ReplyText(shared->id, registry->Invoke(shared->info->QualifiedName(), shared->args))));
    return !Held(key, *shared->info);
  }

  // Whether the stream `key` wrote to is full; if so Continue follows when
  // it has room.
  bool Held(const std::string& key, const OperationInfo& info) {
    if (!server_->config.ordered_hold) return false;
    std::weak_ptr<WsSession> weak = weak_from_this();
    return server_->config.ordered_hold(info, key, [weak, key] {
      auto s = weak.lock();
      if (!s) return;
      net::post(s->executor(), [weak, key] {
        if (auto s = weak.lock(); s && !s->closed_) s->Continue(key);
      });
    });
  }

  // The stream's previous call is done: runs its waiting calls in order.
  void Continue(const std::string& key) {
    while (!closed_) {
      auto it = ordered_.find(key);
      if (it == ordered_.end()) break;
      if (it->second.empty()) {
        ordered_.erase(it);
        break;
      }
      OrderedCall call = std::move(it->second.front());
      it->second.pop_front();
      ordered_bytes_ -= call.bytes;
      if (!Run(key, std::move(call))) break;
    }
    if (read_waiting_ && !closed_ && ordered_bytes_ <= kMaxOrderedBacklog) {
      read_waiting_ = false;
      Read();
    }
  }

  // Reads the next message, unless too much waits behind full streams.
  void ReadNext() {
    if (closed_) return;
    if (ordered_bytes_ > kMaxOrderedBacklog) {
      read_waiting_ = true;
      return;
    }
    Read();
  }

  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      if (self->ws_.got_binary()) {
        // Windows send no binary frames; one is ignored, not fatal.
        self->buffer_.consume(self->buffer_.size());
        if (!self->warned_binary_) core::LogLine("[bridge] ignored a binary frame from a window");
        self->warned_binary_ = true;
        if (!self->closed_) self->Read();
        return;
      }
      auto text = std::make_shared<std::string>(beast::buffers_to_string(self->buffer_.data()));
      self->buffer_.consume(self->buffer_.size());
      if (text->size() < kParseElsewhere) {
        self->Handle(*text, core::ParseJson(*text));
        self->ReadNext();
        return;
      }
      // A big message is read into a value on a worker, so the windows this
      // thread serves do not wait for it; this window's next message waits,
      // which keeps its messages in order.
      std::weak_ptr<WsSession> weak = self;
      bool queued = self->server_->pool->Submit("call", [weak, text] {
        auto message = std::make_shared<core::Result<core::Json>>(core::ParseJson(*text));
        auto session = weak.lock();
        if (!session) return;
        net::post(session->executor(), [weak, text, message] {
          auto s = weak.lock();
          if (!s || s->closed_) return;
          s->Handle(*text, std::move(*message));
          s->ReadNext();
        });
      });
      if (!queued) {
        self->Handle(*text, core::ParseJson(*text));
        self->ReadNext();
      }
    });
  }

  void Handle(const std::string& text, core::Result<core::Json> message) {
    if (message && message->is_object()) {
      server_->Dispatch(shared_from_this(), std::move(*message), text.size());
    } else if (auto id = message ? std::nullopt : ReadableCallId(text)) {
      // A call that cannot be read is still answered, so its caller does not wait.
      Send(std::make_shared<const std::string>(
          ReplyText(*id, CallOutcome::TypeError("the message is not valid JSON: " + message.error().message()))));
    } else {
      core::LogLine("[bridge] ignored a message that is not a JSON object");
    }
  }

  void Write() {
    const Outgoing& next = queue_.front();
    ws_.binary(next.binary);
    write_started_ = std::chrono::steady_clock::now();
    ws_.async_write(net::buffer(*next.data), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      if (self->queue_.empty()) return;
      const Outgoing& done = self->queue_.front();
      self->queued_bytes_ -= done.data->size();
      if (!done.stream.empty()) {
        auto it = self->queued_stream_bytes_.find(done.stream);
        if (it != self->queued_stream_bytes_.end()) {
          it->second -= std::min(it->second, done.data->size());
          if (it->second == 0) self->queued_stream_bytes_.erase(it);
        }
      }
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->Write();
    });
  }

  Server::Impl* server_;
  websocket::stream<beast::tcp_stream> ws_;
  const uint64_t id_;
  beast::flat_buffer buffer_;
  std::deque<Outgoing> queue_;
  std::size_t queued_bytes_ = 0;
  std::unordered_map<std::string, std::size_t> queued_stream_bytes_;  // per stream, in queue_
  std::chrono::steady_clock::time_point write_started_;
  std::unordered_set<std::string> listening_;
  // Ordered calls per stream: present while the stream is busy, with the
  // calls that wait for it.
  std::unordered_map<std::string, std::deque<OrderedCall>> ordered_;
  std::size_t ordered_bytes_ = 0;  // of the waiting calls
  bool read_waiting_ = false;      // the next read waits for ordered_bytes_ to fall
  bool closed_ = false;
  bool warned_binary_ = false;
};

// Serves plain HTTP requests on one connection and hands WebSocket upgrades
// to a WsSession.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server::Impl* server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}
  ~HttpSession() { LeavePending(); }

  // Counts the connection among the pending ones until it ends or upgrades.
  void JoinPending() {
    server_->pending.push_back(weak_from_this());
    pending_it_ = std::prev(server_->pending.end());
    in_pending_ = true;
  }
  bool evicted() const { return evicted_; }
  // Makes way for a newer connection.
  void Evict() {
    evicted_ = true;
    beast::error_code ec;
    stream_.socket().close(ec);
  }

  void Read() {
    parser_.emplace();
    parser_->body_limit(64 * 1024);
    stream_.expires_after(kRequestDeadline);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->Handle(self->parser_->release());
    });
  }

 private:
  using Request = http::request<http::string_body>;

  void Handle(Request req) {
    const ServerConfig& config = server_->config;
    std::string_view target(req.target().data(), req.target().size());
    if (!HostAllowed(std::string_view(req[http::field::host]), server_->host)) return Refuse(req, "wrong host");

    std::string cookie(req[http::field::cookie]);
    bool authorised = HasSecretCookie(cookie, config.secret);

    if (websocket::is_upgrade(req)) {
      std::string_view path = target.substr(0, target.find('?'));
      if (path != "/bridge") return Refuse(req, "no such socket");
      // Desktop windows carry the secret in a subprotocol instead of a cookie.
      bool by_protocol =
          !authorised && HasSecretProtocol(std::string_view(req[http::field::sec_websocket_protocol]), config.secret);
      if (!authorised && !by_protocol) return Refuse(req, "no credentials");
      if (!OriginAllowed(std::string_view(req[http::field::origin]), server_->allowed_origins)) {
        return Refuse(req, "foreign origin");
      }
      stream_.expires_never();
      LeavePending();
      auto session = std::make_shared<WsSession>(server_, stream_.release_socket());
      session->Accept(std::move(req), by_protocol);
      return;
    }

    if (target.starts_with("/auth")) {
      std::string_view path = target.substr(0, target.find('?'));
      if (path == "/auth") return Login(req, authorised);
    }
    if (!authorised) return Refuse(req, "no credentials");
    // Chosen on the raw target: no decoding or ".." can lead elsewhere.
    if (target.substr(0, target.find_first_of("?#")).starts_with(kResourcePrefix)) return ServeResource(req);
    if (config.download && (req.method() == http::verb::get || req.method() == http::verb::head)) {
      if (auto file = config.download(target.substr(0, target.find('?')))) return Attachment(req, std::move(*file));
    }
    if (!config.assets) return Refuse(req, "no page served here");

    AssetRequest asset_req;
    asset_req.method = std::string(req.method_string());
    asset_req.target = std::string(target);
    asset_req.if_none_match = std::string(req[http::field::if_none_match]);
    asset_req.accepts_gzip = std::string_view(req[http::field::accept_encoding]).find("gzip") != std::string_view::npos;
    AssetResponse asset = ServeAsset(*config.assets, asset_req);

    http::response<http::string_body> res{static_cast<http::status>(asset.status), req.version()};
    for (const auto& [name, value] : asset.headers) res.set(name, value);
    SecurityHeaders(res);
    bool html = false;
    for (const auto& [name, value] : asset.headers) {
      if (name == "Content-Type" && value.starts_with("text/html")) html = true;
    }
    if (html) res.set("Content-Security-Policy", ContentSecurityPolicy(WsOrigin()));
    std::string body = asset.owned_body.empty() ? std::string(asset.body) : std::move(asset.owned_body);
    res.content_length(body.size());
    if (req.method() != http::verb::head) res.body() = std::move(body);
    res.keep_alive(req.keep_alive());
    Send(std::move(res));
  }

  // A download: never shown or run by the browser, never cached.
  void Attachment(const Request& req, Download file) {
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/octet-stream");
    std::string name;
    for (char c : file.file_name) {
      if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\' && c != 0x7f) name += c;
    }
    res.set(http::field::content_disposition, "attachment; filename=\"" + name + "\"");
    res.set(http::field::cache_control, "no-store");
    res.set("Content-Security-Policy", "sandbox");
    SecurityHeaders(res);
    res.content_length(file.body.size());
    if (req.method() != http::verb::head) res.body() = std::move(file.body);
    res.keep_alive(req.keep_alive());
    Send(std::move(res));
  }

  // The login link: trades the one-time token for the secret cookie.
  void Login(const Request& req, bool authorised) {
    auto token = QueryValue(std::string_view(req.target().data(), req.target().size()), "t");
    bool fresh = token && server_->TakeLoginToken(*token);
    if (!fresh && !authorised) return Refuse(req, "login link already used or wrong");
    http::response<http::string_body> res{http::status::see_other, req.version()};
    res.set(http::field::location, "/");
    if (fresh) res.set(http::field::set_cookie, AuthCookieHeader(server_->config.secret));
    res.set(http::field::cache_control, "no-store");
    SecurityHeaders(res);
    res.content_length(0);
    res.keep_alive(req.keep_alive());
    Send(std::move(res));
  }

  void Refuse(const Request& req, std::string_view why) {
    core::LogLine(fmt::format("[bridge] refused a request: {}", why));
    http::response<http::string_body> res{http::status::forbidden, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    SecurityHeaders(res);
    // Inert and never kept, whatever route it was refused on.
    res.set("Content-Security-Policy", "sandbox");
    res.set(http::field::cache_control, "no-store");
    res.body() = "forbidden\n";
    res.prepare_payload();
    res.keep_alive(false);
    Send(std::move(res));
  }

  // ---- remote files ----

  // What a remote-file request needs once it is off the network thread.
  struct ResourceAsk {
    std::string path;   // decoded, for the opener
    std::string key;    // the terminal session: the lane's per-key cap
    std::string range;  // the Range header, "" when none
    bool head = false;
    bool download = false;  // answered as an attachment
    unsigned version = 11;
    bool keep_alive = false;
  };

  // A file being sent: the reader and what is left of the range. Only the
  // network thread touches it; read jobs get copies of what they need.
  struct Sending {
    std::shared_ptr<ResourceReader> reader;
    std::string key;
    uint64_t offset = 0;
    uint64_t remaining = 0;
    bool keep_alive = false;
  };

  // Opens the file on a worker; StartResource goes on with the answer.
  void ServeResource(const Request& req) {
    std::string_view target(req.target().data(), req.target().size());
    ResourceAsk ask;
    ask.head = req.method() == http::verb::head;
    ask.version = req.version();
    ask.keep_alive = req.keep_alive();
    if (req.method() != http::verb::get && !ask.head) {
      return ResourceError(ask, http::status::method_not_allowed, "method not allowed");
    }
    const ResourceOpener* opener = &server_->config.resource;
    auto path = DecodeResourceTarget(target);
    if (!path || !*opener) return ResourceError(ask, http::status::not_found, kResourceNotFound);
    ask.key = SplitResourcePath(*path)->first;  // present: the path was split to be decoded
    ask.path = std::move(*path);
    ask.range = std::string(req[http::field::range]);
    ask.download = WantsDownload(target);
    std::string key = ask.key;
    net::any_io_executor exec = stream_.get_executor();
    // The job holds the session until it hands it back to the network
    // thread (moved, so it is never let go on the worker).
    bool queued = server_->pool->Submit(
        "resource",
        [self = shared_from_this(), exec, opener, ask]() mutable {
          auto opened = (*opener)(ask.path);
          std::shared_ptr<ResourceReader> reader;
          ResourcePlan plan;
          std::string failure;
          if (opened && *opened) {
            reader = std::move(*opened);
            plan = PlanResource(reader->size(), ask.range, ResourceContentType(ask.path));
            if (ask.download) plan.headers.emplace_back("Content-Disposition", AttachmentDisposition(ask.path));
          } else {
            failure = opened ? "the file could not be opened" : opened.error().message();
          }
          net::post(exec, [self = std::move(self), ask = std::move(ask), reader = std::move(reader),
                           plan = std::move(plan), failure = std::move(failure)]() mutable {
            self->StartResource(std::move(ask), std::move(reader), std::move(plan), failure);
          });
        },
        std::move(key));
    if (!queued) ResourceError(ask, http::status::service_unavailable, "too many remote files being read");
  }

  // Sends the head of the answer, then the range piece by piece.
  void StartResource(ResourceAsk ask, std::shared_ptr<ResourceReader> reader, ResourcePlan plan,
                     const std::string& failure) {
    if (!reader) return ResourceError(ask, http::status::not_found, failure);
    auto head = std::make_shared<http::response<http::empty_body>>(static_cast<http::status>(plan.status), ask.version);
    for (const auto& [name, value] : plan.headers) head->set(name, value);
    head->set("Referrer-Policy", "no-referrer");
    head->keep_alive(ask.keep_alive);
    sending_ = Sending{std::move(reader), std::move(ask.key), plan.offset, ask.head ? 0 : plan.length, ask.keep_alive};
    stream_.expires_after(kResourceStall);
    http::async_write(stream_, *head, [self = shared_from_this(), head](beast::error_code ec, std::size_t) {
      if (ec) return self->EndResource(false);
      self->NextPiece();
    });
  }

  // Reads the next piece on a worker; it is written when it arrives, and
  // only once it is written is the one after it read.
  void NextPiece() {
    Sending& s = *sending_;
    if (s.remaining == 0) return EndResource(true);
    auto want = static_cast<std::size_t>(std::min<uint64_t>(kResourcePiece, s.remaining));
    net::any_io_executor exec = stream_.get_executor();
    bool queued = server_->pool->Submit(
        "resource",
        [self = shared_from_this(), exec, reader = s.reader, offset = s.offset, want]() mutable {
          auto piece = reader->ReadAt(offset, want);
          net::post(exec, [self = std::move(self), piece = std::move(piece), want]() mutable {
            self->WritePiece(std::move(piece), want);
          });
        },
        s.key);
    if (!queued) {
      core::LogLine("[bridge] too many remote files being read; cut one short");
      EndResource(false);
    }
  }

  void WritePiece(core::Result<std::string> piece, std::size_t want) {
    if (!piece || piece->empty()) {
      // The client must not take what it got for the whole: the connection
      // ends before the length the head announced.
      core::LogLine(fmt::format("[bridge] a remote file broke off while being sent: {}",
                                piece ? "it ended early" : piece.error().message()));
      return EndResource(false);
    }
    if (piece->size() > want) piece->resize(want);
    auto data = std::make_shared<std::string>(std::move(*piece));
    stream_.expires_after(kResourceStall);
    net::async_write(stream_, net::buffer(*data),
                     [self = shared_from_this(), data](beast::error_code ec, std::size_t n) {
                       if (ec) return self->EndResource(false);
                       self->sending_->offset += n;
                       self->sending_->remaining -= n;
                       self->NextPiece();
                     });
  }

  // The answer is complete, or cannot be: the reader is let go on a worker
  // (closing a remote file may wait on the network) and the connection
  // takes the next request or ends.
  void EndResource(bool complete) {
    Sending done = std::move(*sending_);
    sending_.reset();
    server_->pool->Submit("resource", [reader = std::move(done.reader)]() mutable { reader.reset(); });
    if (complete && done.keep_alive) return Read();
    Close();
  }

  // A plain-text failure on the remote-file route, as inert as a file.
  void ResourceError(const ResourceAsk& ask, http::status status, std::string_view message) {
    http::response<http::string_body> res{status, ask.version};
    for (const auto& [name, value] : ResourceErrorHeaders(message.size())) res.set(name, value);
    res.set("Referrer-Policy", "no-referrer");
    if (status == http::status::method_not_allowed) res.set(http::field::allow, "GET, HEAD");
    if (!ask.head) res.body() = std::string(message);
    res.keep_alive(ask.keep_alive);
    stream_.expires_after(kResourceStall);  // the open may have taken longer than the request deadline
    Send(std::move(res));
  }

  template <typename Response>
  static void SecurityHeaders(Response& res) {
    res.set("X-Content-Type-Options", "nosniff");
    res.set("X-Frame-Options", "DENY");
    res.set("Referrer-Policy", "no-referrer");
  }

  std::string WsOrigin() const { return "ws://" + server_->host; }

  void Send(http::response<http::string_body> res) {
    auto shared = std::make_shared<http::response<http::string_body>>(std::move(res));
    bool keep = shared->keep_alive();
    http::async_write(stream_, *shared, [self = shared_from_this(), shared, keep](beast::error_code ec, std::size_t) {
      if (ec || !keep) return self->Close();
      self->Read();
    });
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  void LeavePending() {
    if (!in_pending_) return;
    in_pending_ = false;
    server_->pending.erase(pending_it_);
  }

  Server::Impl* server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::list<std::weak_ptr<HttpSession>>::iterator pending_it_;
  bool in_pending_ = false;
  bool evicted_ = false;
  std::optional<Sending> sending_;
};

bool Server::Impl::EvictOldestPending() {
  for (const auto& weak : pending) {
    auto session = weak.lock();
    if (session && !session->evicted()) {
      session->Evict();
      return true;
    }
  }
  return false;
}

void Server::Impl::Accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, most likely: free one and try again a little
      // later instead of spinning on the error.
      if (!warned_accept) core::LogLine("[bridge] accepting a connection failed: " + ec.message());
      warned_accept = true;
      EvictOldestPending();
      accept_backoff.expires_after(kAcceptBackoff);
      accept_backoff.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec) Accept();
      });
      return;
    }
    warned_accept = false;
    {
      // Small frames (an echo, a result) go out at once instead of waiting
      // for the peer's delayed acknowledgement of the previous one.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      // A bounded kernel buffer: what waits there cannot be overtaken, so
      // the less of another tab's bulk sits there, the sooner an echo goes.
      socket.set_option(net::socket_base::send_buffer_size(kSocketSendBuffer), ignored);
      if (pending.size() >= kMaxPendingConnections) EvictOldestPending();
      auto session = std::make_shared<HttpSession>(this, std::move(socket));
      session->JoinPending();
      session->Read();
    }
    Accept();
  });
}

void Server::Impl::WatchStalls() {
  auto period = std::max(config.write_stall_limit / 4, std::chrono::milliseconds(50));
  stall_timer.expires_after(period);
  stall_timer.async_wait([this](beast::error_code ec) {
    if (ec) return;
    auto now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<WsSession>> stalled;
    for (const auto& [id, s] : sessions) {
      if (s->Stalled(now, config.write_stall_limit)) stalled.push_back(s);
    }
    for (const auto& s : stalled) {
      core::LogLine("[bridge] a window stopped reading; disconnecting it");
      s->Close();
    }
    WatchStalls();
  });
}

void Server::Impl::Dispatch(const std::shared_ptr<WsSession>& session, core::Json message, std::size_t size) {
  WindowMessage m = ReadWindowMessage(std::move(message));
  auto reply = [session](std::string text) {
    session->Send(std::make_shared<const std::string>(std::move(text)));
  };
  switch (m.kind) {
    case WindowMessage::Kind::kIgnore:
      return;
    case WindowMessage::Kind::kListen:
      for (const auto& n : m.names) session->Listen(n);
      return;
    case WindowMessage::Kind::kUnlisten:
      for (const auto& n : m.names) session->Unlisten(n);
      return;
    case WindowMessage::Kind::kAck:
      credit.Ack(m.stream, session->id(), m.bytes);
      return;
    case WindowMessage::Kind::kBadCall:
      return reply(ReplyText(m.id, CallOutcome::TypeError(m.problem)));
    case WindowMessage::Kind::kCall:
      break;
  }
  const OperationInfo* info = config.registry->Find(m.op);
  if (info == nullptr) {
    return reply(ReplyText(m.id, CallOutcome::TypeError(fmt::format("unknown operation {}", m.op))));
  }
  if (config.gate) {
    if (auto refusal = config.gate(*info, m.args)) return reply(ReplyText(m.id, CallOutcome::RuntimeError(*refusal)));
  }
  if (info->ordered) {
    // Stream writes keep their order: per stream, in arrival order.
    return session->RunOrdered({std::move(m.id), info, std::move(m.args), size});
  }
  std::weak_ptr<WsSession> weak = session;
  const Registry* registry = config.registry;
  std::string key = config.fairness_key ? config.fairness_key(*info, m.args) : std::string();
  bool queued = pool->Submit(info->lane, [registry, op = std::move(m.op), args = std::move(m.args), id = m.id, weak] {
    std::string text = ReplyText(id, registry->Invoke(op, args));
    auto session = weak.lock();
    if (!session) return;
    net::post(session->executor(), [weak, text = std::move(text)]() mutable {
      if (auto s = weak.lock()) s->Send(std::make_shared<const std::string>(std::move(text)));
    });
  }, std::move(key));
  if (!queued) {
    reply(ReplyText(m.id, CallOutcome::RuntimeError(core::MakeAppError(core::codes::kSys000, "too many calls waiting"))));
  }
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Stop(); }

core::Result<std::unique_ptr<Server>> Server::Start(ServerConfig config) {
  if (!config.registry || config.secret.empty()) {
    return core::Fail("bridge: incomplete configuration");
  }
  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  impl->login_token = impl->config.login_token;
  impl->credit.SetLimits(impl->config.credit);
  beast::error_code ec;
  auto address = net::ip::make_address(impl->config.address, ec);
  if (ec) return core::Fail("bridge: bad address " + impl->config.address);
  tcp::endpoint endpoint(address, impl->config.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return core::Fail(fmt::format("bridge: listen on {}: {}", impl->config.address, ec.message()));
  uint16_t port = impl->acceptor.local_endpoint().port();
  impl->host = fmt::format("{}:{}", impl->config.address, port);
  impl->origin = "http://" + impl->host;
  impl->allowed_origins = impl->config.extra_origins;
  impl->allowed_origins.push_back(impl->origin);
  impl->pool = std::make_unique<WorkerPool>(impl->config.worker_threads, impl->config.lanes);
  impl->Accept();
  impl->WatchStalls();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->ioc.run(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::Stop() {
  if (!impl_) return;
  std::call_once(impl_->stop_once, [this] {
    Impl* impl = impl_.get();
    net::post(impl->ioc, [impl] {
      beast::error_code ec;
      impl->acceptor.close(ec);
      impl->accept_backoff.cancel();
      impl->stall_timer.cancel();
      auto sessions = impl->sessions;  // Close() edits the map
      for (const auto& [id, s] : sessions) s->Close();
    });
    // Give the closes a moment to reach the sockets, then end the loop.
    net::post(impl->ioc, [impl] { impl->ioc.stop(); });
    if (impl->thread.joinable()) impl->thread.join();
    impl->credit.Close();  // stream tasks waiting for credit go on
    impl->pool->Stop();
  });
}

uint16_t Server::port() const {
  auto colon = impl_->host.rfind(':');
  return static_cast<uint16_t>(std::stoi(impl_->host.substr(colon + 1)));
}

std::string Server::origin() const { return impl_->origin; }

std::string Server::LoginURL() const {
  std::lock_guard lock(impl_->login_mu);
  return impl_->origin + "/auth?t=" + impl_->login_token;
}

std::string Server::NewLoginURL() {
  std::string token = RandomSecret();
  if (token.empty()) return {};
  std::lock_guard lock(impl_->login_mu);
  impl_->login_token = std::move(token);
  impl_->login_used = false;
  return impl_->origin + "/auth?t=" + impl_->login_token;
}

void Server::Emit(std::string_view name, std::vector<core::Json> values) {
  core::Json message = core::Json::object();
  message["event"] = std::string(name);
  if (values.size() == 1) {
    message["data"] = std::move(values[0]);
  } else if (values.size() > 1) {
    core::Json data = core::Json::array();
    for (auto& v : values) data.push_back(std::move(v));
    message["data"] = std::move(data);
  }
  auto text = std::make_shared<const std::string>(core::DumpJson(message, -1));
  Impl* impl = impl_.get();
  net::post(impl->ioc, [impl, event = std::string(name), text] {
    auto sessions = impl->sessions;  // a send may close (and remove) a session
    for (const auto& [id, s] : sessions) {
      if (s->Listens(event)) s->Send(text);
    }
  });
}

void Server::SendStream(std::string_view kind, const std::string& id, std::string_view bytes) {
  Impl* impl = impl_.get();
  std::vector<uint64_t> windows = impl->Listening(kind);
  if (windows.empty() || bytes.empty()) return;
  // Counted before the frame leaves, so an acknowledgement can never
  // overtake its bytes.
  auto n = static_cast<int64_t>(bytes.size());
  for (uint64_t w : windows) impl->credit.Sent(kind, id, w, n);
  auto frame = std::make_shared<const std::string>(EncodeStreamFrame(kind, id, bytes));
  net::post(impl->ioc, [impl, frame, windows = std::move(windows), kind = std::string(kind), id] {
    for (uint64_t w : windows) {
      auto it = impl->sessions.find(w);
      if (it == impl->sessions.end() || it->second->closed() || !it->second->Listens(kind)) {
        // Gone or no longer listening since it was counted: it holds nothing.
        impl->credit.DropWindowStream(id, w);
        continue;
      }
      auto session = it->second;  // Send may close it
      session->SendStream(frame, id);
    }
  });
}

bool Server::AwaitStreamCredit(std::string_view kind, const std::string& id, std::stop_token stop) {
  return impl_->credit.Await(kind, id, std::move(stop));
}

void Server::EndStream(const std::string& id) { impl_->credit.DropStream(id); }

int64_t Server::StreamBacklog(const std::string& id) const { return impl_->credit.MostHeld(id); }

std::size_t Server::WindowCount() const { return impl_->windows.load(); }

bool Server::HasListeners(std::string_view name) const {
  std::lock_guard lock(impl_->listen_mu);
  return impl_->listeners.find(name) != impl_->listeners.end();
}

}  // namespace korvane::bridge
