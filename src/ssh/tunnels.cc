#include "ssh/tunnels.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <list>
#include <stop_token>
#include <thread>

#include "ssh/connection.h"

namespace korvane::ssh {

namespace asio = boost::asio;
using asio::ip::tcp;

// Examples: "[::1]" becomes "::1" and then "localhost"; "DB.internal" becomes "db.internal".
// Brackets are dropped only when both are present.
std::string TargetHostKey(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string key(host);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (key == "127.0.0.1" || key == "::1") return "localhost";
  return key;
}

bool SameTarget(std::string_view host_a, int port_a, std::string_view host_b, int port_b) {
  // The cheap port check comes first, so host keys are built only for equal ports.
  return port_a == port_b && TargetHostKey(host_a) == TargetHostKey(host_b);
}

namespace {

// The host as the server should dial it: an IPv6 address given in
// brackets goes without them.
std::string DialHost(const std::string& host) {
  // A lone "[" or "]" is left as it is, because both ends must be brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// The server's reason when it gave one, else the error's text.
std::string ReasonOf(const core::Error& e) {
  std::string text = e.Detail("reason_text");
  return text.empty() ? e.message() : text;
}

bool Prohibited(const core::Error& e) {
  // Matching the text as well catches a refusal that carries the words but not the
  // kForwardingProhibited kind.
  return e.Is(core::ErrorKind::kForwardingProhibited) ||
         e.message().find("administratively prohibited") != std::string::npos;
}

// Threads that end on their own (relays, recoveries): finished ones are
// joined whenever another starts, the rest when the tunnels shut down.
class Workers {
 public:
  // `finished` is declared before the lock, so it is destroyed, joining its threads, only after
  // lock_guard has released mu_.
  void Start(std::function<void(std::stop_token)> fn) {
    std::list<Worker> finished;
    std::lock_guard lock(mu_);
    // After StopAll, fn is dropped without running.
    if (stopped_) return;
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        // The iterator is advanced before splice moves its node into `finished`.
        finished.splice(finished.end(), workers_, it++);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    // done is shared with the thread and set only after fn returns, so a thread found done here
    // has only its return left to finish.
    workers_.push_back({std::jthread([fn = std::move(fn), done](std::stop_token stop) {
                          fn(stop);
                          done->store(true);
                        }),
                        done});
    // `finished` joins as it goes out of scope (their threads have ended).
  }
  // Swapping under the lock and joining outside it lets a running fn call Start without
  // deadlocking; Start then sees stopped_ and does nothing.
  void StopAll() {
    std::list<Worker> all;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      all.swap(workers_);
    }
    // Stop is requested for every worker before any join, so one slow worker does not delay the
    // others' requests.
    for (auto& w : all) w.thread.request_stop();
    all.clear();  // joins
  }

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<Worker> workers_;
  bool stopped_ = false;
};

// One relayed connection: the local socket and the channel, so that a shut
// down can end both directions from outside.
struct Relay {
  std::mutex mu;
  int fd = -1;
  std::shared_ptr<Channel> channel;
  // Abort uses shutdown, not close: the descriptor stays valid for the threads still using it,
  // while their blocking reads and sends return.
  void Abort() {
    std::lock_guard lock(mu);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (channel) channel->Close();
  }
};

// Loops over partial sends and retries on EINTR; any other error or a zero return fails.
// MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
bool SendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

struct Tunnels::Impl {
  struct Tunnel {
    std::string session_id;
    int local_port = 0;
    std::string host;
    int port = 0;
    std::shared_ptr<Connection> connection;
    std::unique_ptr<tcp::acceptor> acceptor;  // used on the I/O thread once accepting
    // Guarded by Impl::mu.
    bool down = false;
    std::string error;
    bool recovering = false;
    bool closed = false;
  };
  using TunnelPtr = std::shared_ptr<Tunnel>;

  Options options;
  mutable std::mutex mu;  // the registry and every tunnel's flags
  // Maps session id to local port to tunnel; a session's key is erased once its port map is empty.
  std::map<std::string, std::map<int, TunnelPtr>> by_session;
  // Held weakly, so a relay whose worker has ended frees itself; expired entries are pruned in
  // StartRelay.
  std::list<std::weak_ptr<Relay>> relays;  // guarded by mu
  HealthHandler health;                     // guarded by mu
  bool shut_down = false;                   // guarded by mu

  asio::io_context io;
  // Keeps io.run() from returning while no handler is pending; only Shutdown resets it.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread io_thread;
  Workers workers;

  explicit Impl(Options o) : options(o) {
    io_thread = std::thread([this] { io.run(); });
  }

  // Runs `fn` on the I/O thread and waits for it; here, once the I/O thread
  // has stopped (a shut-down racing with a close).
  void OnIo(std::function<void()> fn) {
    // Already on the I/O thread: posting and then waiting would deadlock, so fn runs inline.
    if (io_thread.get_id() == std::this_thread::get_id()) return fn();
    // Once lets fn run once, whether the I/O thread or the waiting thread gets to it first; the
    // later Run finds fn empty and returns.
    struct Once {
      std::mutex mu;
      std::function<void()> fn;
      std::promise<void> done;
      void Run() {
        std::function<void()> f;
        {
          std::lock_guard lock(mu);
          if (!fn) return;
          f.swap(fn);
        }
        f();
        done.set_value();
      }
    };
    auto once = std::make_shared<Once>();
    once->fn = std::move(fn);
    auto future = once->done.get_future();
    asio::post(io, [once] { once->Run(); });
    // Polls every 50 ms because once io has stopped the posted handler never runs; the waiting
    // thread then runs fn itself.
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (io.stopped()) once->Run();
    }
  }

  void CloseListener(const TunnelPtr& t) {
    OnIo([t] {
      boost::system::error_code ignored;
      // Closing cancels the pending async_accept, whose handler then sees an error and calls
      // Forget.
      if (t->acceptor) t->acceptor->close(ignored);
    });
  }

  void Forget(const TunnelPtr& t) {
    std::lock_guard lock(mu);
    // closed is set even when the tunnel is already gone from the map, so a running Recover still
    // stops.
    t->closed = true;
    auto s = by_session.find(t->session_id);
    if (s == by_session.end()) return;
    auto it = s->second.find(t->local_port);
    // Erases only when the slot still holds this tunnel, so a newer tunnel later opened on the
    // same port is not removed.
    if (it != s->second.end() && it->second == t) s->second.erase(it);
    if (s->second.empty()) by_session.erase(s);
  }

  void SetHealth(const TunnelPtr& t, bool down, const std::string& reason) {
    bool changed = false, recover = false;
    HealthHandler handler;
    {
      std::lock_guard lock(mu);
      // changed compares against the old flag, so repeated failures are reported once, while error
      // still takes each new reason.
      changed = t->down != down;
      t->down = down;
      t->error = down ? reason : std::string();
      // recovering is set here and cleared by Recover when it finds the target up, so repeated
      // failures do not start more workers.
      if (down && !t->recovering && !t->closed) recover = t->recovering = true;
      // After shut_down the handler is skipped, but the flags still change.
      if (!shut_down) handler = health;
    }
    // Started outside mu; Workers::Start drops it after StopAll.
    if (recover) workers.Start([this, t](std::stop_token stop) { Recover(t, stop); });
    if (changed && handler) handler(t->session_id, t->local_port, t->host, t->port, down, reason);
  }

  // Probes a down target every recovery interval until it answers, the
  // tunnel goes, or its flag was cleared by a connection that got through.
  void Recover(const TunnelPtr& t, std::stop_token stop) {
    std::mutex wait_mu;
    std::condition_variable_any cv;
    for (;;) {
      {
        std::unique_lock lock(wait_mu);
        // The predicate is always false, so the wait ends only after recovery_interval (300 ms in
        // the test) or on a stop request.
        cv.wait_for(lock, stop, options.recovery_interval, [] { return false; });
      }
      if (stop.stop_requested()) return;
      {
        std::lock_guard lock(mu);
        if (t->closed) return;
        // A relay that got through cleared down; Recover ends, and a later failure can start a new
        // one.
        if (!t->down) {
          t->recovering = false;
          return;
        }
      }
      // The probe dials without mu held.
      auto probe = t->connection->OpenDirectTcpip(DialHost(t->host), t->port, options.dial_timeout);
      if (probe) {
        (*probe)->Close();
        {
          std::lock_guard lock(mu);
          t->recovering = false;
        }
        SetHealth(t, false, "");
        return;
      }
      // When the connection is dead, probing ends and the tunnel stays marked down.
      if (!t->connection->alive()) return;
    }
  }

  void AcceptNext(const TunnelPtr& t) {
    t->acceptor->async_accept([this, t](const boost::system::error_code& ec, tcp::socket socket) {
      if (ec) {
        // The listener was closed (or failed): the tunnel is over.
        boost::system::error_code ignored;
        t->acceptor->close(ignored);
        Forget(t);
        return;
      }
      // The socket is duplicated and then closed, so the relay owns a plain descriptor apart from
      // Asio. A failed dup drops that connection, and accepting goes on.
      int fd = ::dup(socket.native_handle());
      boost::system::error_code ignored;
      socket.close(ignored);
      if (fd >= 0) StartRelay(t, fd);
      // Re-arms after each connection, so accepting continues until the acceptor is closed.
      AcceptNext(t);
    });
  }

  void StartRelay(const TunnelPtr& t, int fd) {
    auto relay = std::make_shared<Relay>();
    relay->fd = fd;
    {
      std::lock_guard lock(mu);
      // After shut down, an accepted descriptor is closed at once instead of relayed.
      if (shut_down) {
        ::close(fd);
        return;
      }
      relays.remove_if([](const std::weak_ptr<Relay>& r) { return r.expired(); });
      relays.push_back(relay);
    }
    // The stop token is unused: relays end through Abort and their own end of input, not through
    // stop requests.
    workers.Start([this, t, relay](std::stop_token) { RunRelay(t, relay); });
  }

  void RunRelay(const TunnelPtr& t, const std::shared_ptr<Relay>& relay) {
    // end closes the descriptor and sets it to -1 under relay->mu, so a later Abort does not call
    // shutdown on a number that is already closed.
    auto end = [&relay] {
      std::lock_guard lock(relay->mu);
      if (relay->fd >= 0) ::close(relay->fd);
      relay->fd = -1;
      if (relay->channel) relay->channel->Close();
    };
    auto opened = t->connection->OpenDirectTcpip(DialHost(t->host), t->port, options.dial_timeout);
    if (!opened) {
      // Each failed dial marks the tunnel down; the local client only sees its connection closed.
      SetHealth(t, true, ReasonOf(opened.error()));
      end();
      return;
    }
    std::shared_ptr<Channel> channel = *opened;
    int fd;
    {
      // The channel is published under relay->mu so that Abort, called from Shutdown, can close
      // it.
      std::lock_guard lock(relay->mu);
      relay->channel = channel;
      fd = relay->fd;
    }
    // A channel that opened clears down at once; a running Recover then sees the mark cleared and
    // ends.
    SetHealth(t, false, "");
    {
      std::lock_guard lock(mu);
      // Checked after publishing the channel: a Shutdown that ran before this point could abort
      // only the socket.
      if (shut_down) relay->Abort();
    }

    // This machine → the target. An end of input is passed on as EOF; a
    // failure ends both directions.
    std::thread up([fd, channel, relay] {
      std::string buf(64u << 10, '\0');
      for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
          // A local end of input becomes channel EOF only; the other direction keeps running so
          // the reply can still arrive.
          channel->SendEof();
          return;
        }
        if (n < 0) break;
        // A failed write ends both directions. A true value holds the loop until the channel
        // reports room, so the local sender is slowed instead of bytes piling up.
        auto over = channel->WriteAll(std::string(buf.data(), static_cast<std::size_t>(n)));
        if (!over) break;
        if (*over) {
          // Hold the next bytes until the channel has room: the local
          // sender then waits instead of memory growing.
          auto room = std::make_shared<std::promise<void>>();
          auto ready = room->get_future();
          // When WhenRoom returns false, the loop goes on without waiting.
          if (channel->WhenRoom([room] { room->set_value(); })) ready.wait();
          if (channel->closed()) break;
        }
      }
      // Reached only on a failure or a closed channel; it ends both directions.
      relay->Abort();
    });

    // The target → this machine.
    for (;;) {
      auto data = channel->Read(8u << 20);  // all that is there: handed over without a copy
      if (!data) {
        relay->Abort();
        break;
      }
      if (data->empty()) {
        ::shutdown(fd, SHUT_WR);  // the target finished sending
        if (channel->closed()) {
          // Nothing more can go the other way either.
          std::lock_guard lock(relay->mu);
          // Shutting down the read side wakes the up thread's blocking read, so the join below
          // returns.
          if (relay->fd >= 0) ::shutdown(relay->fd, SHUT_RD);
        }
        break;
      }
      if (!SendAll(fd, *data)) {
        relay->Abort();
        break;
      }
    }
    // The up thread must end before end() closes fd, because it still reads from that descriptor.
    up.join();
    end();
  }
};

Tunnels::Tunnels(Options options) : impl_(std::make_unique<Impl>(options)) {}

Tunnels::~Tunnels() { Shutdown(); }

void Tunnels::SetHealthHandler(HealthHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->health = std::move(handler);
}

core::Result<int> Tunnels::Open(const std::string& session_id, std::shared_ptr<Connection> connection,
                                int local_port, const std::string& host, int port, int tries) {
  if (!connection) return core::Fail("no connection");
  if (port < 1 || port > 65535) return core::Fail(fmt::format("target port {} is out of range", port));
  if (local_port < 0 || local_port > 65535) return core::Fail(fmt::format("local port {} is out of range", local_port));
  // A tries value below 1 counts as one port.
  if (tries < 1) tries = 1;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->shut_down) return core::Fail("shutting down");
  }

  // 1. The target, once: a server that forbids forwarding stops us here.
  std::string probe_failure;
  // The probe channel is only opened and closed; it shows whether the server allows forwarding and
  // whether the target answers.
  if (auto probe = connection->OpenDirectTcpip(DialHost(host), port, impl_->options.dial_timeout); probe) {
    (*probe)->Close();
  } else {
    if (Prohibited(probe.error())) {
      // OpenSSH says only "open failed"; the reason code says why.
      std::string text = ReasonOf(probe.error());
      if (text.find("administratively prohibited") == std::string::npos) {
        // Example: a reason of "open failed" becomes "administratively prohibited (open failed)".
        text = "administratively prohibited" + (text.empty() ? "" : " (" + text + ")");
      }
      return core::Fail(core::Error(std::move(text), core::ErrorKind::kForwardingProhibited));
    }
    // Any other failure still gets its tunnel, marked down in step 4.
    probe_failure = ReasonOf(probe.error());
  }

  // 2. The first port that binds.
  auto tunnel = std::make_shared<Impl::Tunnel>();
  tunnel->session_id = session_id;
  tunnel->host = host;
  tunnel->port = port;
  tunnel->connection = std::move(connection);
  const int first = local_port;
  // Examples: local_port 8000 with 20 tries covers 8000 to 8019; 65530 with 20 tries stops at
  // 65535; 0 means one try and the system picks the port.
  const int last = local_port == 0 ? 0 : std::min(65535, local_port + tries - 1);
  for (int p = first; p <= last && !tunnel->acceptor; ++p) {
    auto acceptor = std::make_unique<tcp::acceptor>(impl_->io);
    boost::system::error_code ec;
    acceptor->open(tcp::v4(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    // Only IPv4 loopback is bound.
    if (!ec) acceptor->bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(p)), ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) continue;
    // Reads back the bound port, which differs from p only when p is 0.
    tunnel->local_port = acceptor->local_endpoint(ec).port();
    if (ec) continue;
    tunnel->acceptor = std::move(acceptor);
  }
  if (!tunnel->acceptor) {
    // With a single port the message names it; otherwise it gives the searched range.
    if (first == last) return core::Fail(fmt::format("port {} is in use", first));
    return core::Fail(fmt::format("no free port found in range {}–{}", first, last));
  }

  // 3. One tunnel per port and session.
  {
    std::lock_guard lock(impl_->mu);
    auto& ports = impl_->by_session[session_id];
    // shut_down is checked again because it may have been set during the probe and bind.
    if (impl_->shut_down || ports.contains(tunnel->local_port)) {
      bool shutting = impl_->shut_down;
      // operator[] above created an empty map for a new session; it is erased so no empty session
      // stays behind.
      if (ports.empty()) impl_->by_session.erase(session_id);
      boost::system::error_code ignored;
      tunnel->acceptor->close(ignored);
      if (shutting) return core::Fail("shutting down");
      return core::Fail(fmt::format("tunnel on port {} already open", tunnel->local_port));
    }
    ports[tunnel->local_port] = tunnel;
  }

  // 4. A target that did not answer is marked down (and watched).
  if (!probe_failure.empty()) impl_->SetHealth(tunnel, true, probe_failure);

  // 5. Accept.
  asio::post(impl_->io, [impl = impl_.get(), tunnel] {
    // Accepting starts on the I/O thread; if Close has already closed the acceptor, it never
    // starts.
    if (tunnel->acceptor->is_open()) impl->AcceptNext(tunnel);
  });
  return tunnel->local_port;
}

core::Status Tunnels::Close(const std::string& session_id, int local_port) {
  Impl::TunnelPtr tunnel;
  {
    std::lock_guard lock(impl_->mu);
    auto s = impl_->by_session.find(session_id);
    if (s != impl_->by_session.end()) {
      auto it = s->second.find(local_port);
      if (it != s->second.end()) tunnel = it->second;
    }
  }
  if (!tunnel) return core::Fail(fmt::format("no tunnel on port {}", local_port));
  // Forget runs first, so the accept handler's later Forget finds nothing. CloseListener waits for
  // the I/O thread, so the port is free when Close returns.
  impl_->Forget(tunnel);
  impl_->CloseListener(tunnel);
  return {};
}

std::vector<TunnelInfo> Tunnels::List(const std::string& session_id) const {
  std::vector<TunnelInfo> out;
  std::lock_guard lock(impl_->mu);
  auto s = impl_->by_session.find(session_id);
  if (s == impl_->by_session.end()) return out;
  // Iterating the std::map gives the local-port order the header promises.
  for (const auto& [port, t] : s->second) out.push_back({port, t->host, t->port, t->down, t->error});
  return out;
}

std::size_t Tunnels::CloseAll(const std::string& session_id) {
  std::map<int, Impl::TunnelPtr> ports;
  {
    std::lock_guard lock(impl_->mu);
    auto s = impl_->by_session.find(session_id);
    if (s == impl_->by_session.end()) return 0;
    ports.swap(s->second);
    impl_->by_session.erase(s);
    // closed is set under mu, so Recover workers for these tunnels stop at their next check.
    for (auto& [port, t] : ports) t->closed = true;
  }
  for (auto& [port, t] : ports) impl_->CloseListener(t);
  return ports.size();
}

void Tunnels::Shutdown() {
  std::vector<std::shared_ptr<Relay>> relays;
  std::vector<Impl::TunnelPtr> tunnels;
  {
    std::lock_guard lock(impl_->mu);
    // A second call returns at once; the destructor calls Shutdown again after any explicit call.
    if (impl_->shut_down) return;
    impl_->shut_down = true;
    for (auto& [session, ports] : impl_->by_session) {
      for (auto& [port, t] : ports) {
        t->closed = true;
        tunnels.push_back(t);
      }
    }
    impl_->by_session.clear();
    for (auto& weak : impl_->relays) {
      if (auto r = weak.lock()) relays.push_back(std::move(r));
    }
    impl_->relays.clear();
  }
  // Listeners close first so no new relay starts, then live relays are aborted so their threads
  // return, then workers are joined.
  for (auto& t : tunnels) impl_->CloseListener(t);
  for (auto& r : relays) r->Abort();
  impl_->workers.StopAll();
  // The I/O thread goes last because CloseListener needed it; OnIo runs the close itself once io
  // has stopped.
  impl_->work.reset();
  impl_->io.stop();
  if (impl_->io_thread.joinable()) impl_->io_thread.join();
}

std::size_t Tunnels::RelayCount() const {
  std::lock_guard lock(impl_->mu);
  std::size_t n = 0;
  // A relay counts while its worker still holds the shared_ptr, which is until RunRelay returns.
  for (auto& weak : impl_->relays) n += weak.expired() ? 0 : 1;
  return n;
}

}  // namespace korvane::ssh
