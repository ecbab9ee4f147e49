// Concurrency stress of the SSH layer, built with ThreadSanitizer
// (KORVANE_TSAN=ON, `make test-tsan`).
//
// Against one real sshd (MaxSessions 20) and one throwaway account, about
// eight threads at once, for a bounded time: connect and close (and drop)
// connections, open many sessions per connection, run shells with a pty and
// `cat` execs, write and read one channel from two threads, storm a pty with
// window changes, race Close with reads and writes, probe, cut the link in
// the middle of traffic, and close connections whose channels other threads
// still use. Beside it, X11 relays (a second sshd forwarding X11 to a local
// echoing stand-in) start, finish and are cut while their connection is
// closed from two threads or let go of on another, with its request queue
// full. Everything is torn down at the end; every helper thread is joined.
//
// What must hold: bytes sent to `cat` come back complete and in order (or,
// when the channel is cut or closed, as an in-order prefix); every wait has
// a deadline, and a watchdog ends the process with a failure when anything
// still runs long after the stress window. A ThreadSanitizer report ends the
// process with a failure too (halt_on_error, built in below and set by
// ctest).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fixtures/fault_proxy.h"
#include "fixtures/sshd_fixture.h"
#include "fixtures/test_account.h"
#include "ssh/connection.h"
#include "ssh/host_key_verifier.h"
#include "credentials/encoding.h"
#include "ssh/session.h"
#include "ssh/x11_forward.h"
#include "testing/temp_dir.h"

// Read by the ThreadSanitizer runtime at start-up; TSAN_OPTIONS in the
// environment still override single flags.
extern "C" const char* __tsan_default_options() { return "halt_on_error=1 second_deadlock_stack=1"; }

namespace korvane::ssh {
namespace {

using korvane::testing::FaultProxy;
using korvane::testing::SshdFixture;
using korvane::testing::TempDir;
using korvane::testing::TestAccount;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the threads keep starting new rounds of work.
constexpr auto kStressTime = 12s;
// Everything, the last rounds and the teardown included, ends within this or
// the process fails.
constexpr std::chrono::seconds kWatchdogLimit{120};
// One wait for the server (an echo, a close) under a loaded, instrumented
// build on two cores.
constexpr auto kIoWait = 20s;
// A step that takes longer is reported (not failed).
constexpr auto kSlowStep = 3s;

// Ends the process when the test still runs after `limit`, naming what each
// thread was doing.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : thread_([this, limit] { Run(limit); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Records what `who` does now; a step that took long is printed when the
  // next one starts (a slow server under an instrumented build, or a stall).
  void Note(const std::string& who, const std::string& what) {
    auto now = Clock::now();
    std::lock_guard lock(mu_);
    auto it = doing_.find(who);
    if (it != doing_.end() && now - it->second.since > kSlowStep) {
      std::fprintf(stderr, "slow step: %s: %s took %lld ms\n", who.c_str(), it->second.what.c_str(),
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second.since).count()));
    }
    doing_[who] = {what, now};
  }

 private:
  void Run(std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    if (cv_.wait_for(lock, limit, [this] { return done_; })) return;
    std::fprintf(stderr, "watchdog: the stress test still runs after %lld s (a hang):\n",
                 static_cast<long long>(limit.count()));
    for (const auto& [who, step] : doing_) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - step.since).count();
      std::fprintf(stderr, "  %s: %s (for %lld ms)\n", who.c_str(), step.what.c_str(), static_cast<long long>(ms));
    }
    std::fflush(stderr);
    std::_Exit(3);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  struct Step {
    std::string what;
    Clock::time_point since;
  };
  std::map<std::string, Step> doing_;
  std::thread thread_;  // last: starts once the members it uses exist
};

struct Stats {
  std::atomic<int> connects{0};
  std::atomic<int> refused_logins{0};
  std::atomic<int> sessions{0};
  std::atomic<int> echo_rounds{0};
  std::atomic<std::uint64_t> echoed_bytes{0};
  std::atomic<int> shells{0};
  std::atomic<int> window_changes{0};
  std::atomic<int> close_races{0};
  std::atomic<int> probes{0};
  std::atomic<int> cuts{0};
  std::atomic<int> held_closes{0};
};

// `size` bytes of 16-byte records "<tag> <offset in hex>\n" (the tag cut or
// padded to 5 characters): every offset is recognisable, and making megabytes
// stays cheap in an instrumented build.
std::string Pattern(std::string_view tag, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(size + 16, ' ');
  for (std::size_t at = 0; at < size; at += 16) {
    char* r = s.data() + at;
    for (std::size_t i = 0; i < 5 && i < tag.size(); ++i) r[i] = tag[i];
    std::size_t v = at;
    for (int i = 14; i >= 6; --i, v >>= 4) r[i] = kHex[v & 15];
    r[15] = '\n';
  }
  s.resize(size);
  return s;
}

struct ReadOutcome {
  std::size_t got = 0;
  bool closed = false;  // Read returned "" (EOF / close)
  std::string failure;  // out of order, timeout or error
};

// Reads until the channel closes, checking that the bytes continue
// `expected` in order. `progress` follows the count for other threads.
ReadOutcome ReadExpecting(Channel& ch, const std::string& expected, Clock::time_point deadline,
                          std::atomic<std::size_t>* progress = nullptr) {
  ReadOutcome r;
  for (;;) {
    auto chunk = ch.Read(64 * 1024, deadline);
    if (!chunk) {
      r.failure = "read failed after " + std::to_string(r.got) + " bytes: " + chunk.error().message();
      return r;
    }
    if (chunk->empty()) {
      r.closed = true;
      return r;
    }
    if (r.got + chunk->size() > expected.size() || expected.compare(r.got, chunk->size(), *chunk) != 0) {
      r.failure = "bytes out of order at offset " + std::to_string(r.got) + " (" + std::to_string(chunk->size()) +
                  " bytes read)";
      return r;
    }
    r.got += chunk->size();
    if (progress) progress->store(r.got);
  }
}

// Reads until `needle` appears in what was read (kept in `seen`), the channel
// closes, or the deadline.
bool ReadUntil(Channel& ch, const std::string& needle, std::string& seen, Clock::time_point deadline) {
  while (seen.find(needle) == std::string::npos) {
    auto chunk = ch.Read(64 * 1024, deadline);
    if (!chunk || chunk->empty()) return false;
    seen += *chunk;
  }
  return true;
}

// Reads and drops everything until the channel closes.
bool DrainUntilClosed(Channel& ch, Clock::time_point deadline) {
  for (;;) {
    auto chunk = ch.Read(64 * 1024, deadline);
    if (!chunk) return false;
    if (chunk->empty()) return true;
  }
}

struct WriteOutcome {
  std::size_t queued = 0;
  std::string failure;  // why it stopped early (a closed channel)
};

// Queues `data` in chunks of random sizes, yielding now and then so that
// the reader runs in between; waits while too much is already queued.
WriteOutcome WriteChunks(Channel& ch, const std::string& data, std::uint32_t seed, Clock::time_point deadline) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> size(1, 8192);
  WriteOutcome w;
  while (w.queued < data.size()) {
    std::size_t n = std::min(size(rng), data.size() - w.queued);
    auto st = ch.Write(std::string_view(data).substr(w.queued, n));
    if (!st) {
      if (st.error().message().find("too much data") != std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      w.failure = st.error().message();
      return w;
    }
    w.queued += n;
    if ((rng() & 31) == 0) std::this_thread::yield();
  }
  return w;
}

class SshStress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    account_ = new TestAccount();
    SshdFixture::Options options;
    options.max_sessions = 20;
    options.log_level = "INFO";
    sshd_ = new SshdFixture(options);
  }
  static void TearDownTestSuite() {
    delete sshd_;
    delete account_;
    sshd_ = nullptr;
    account_ = nullptr;
  }

  void SetUp() override {
    auto verifier = HostKeyVerifier::Open(tmp_ / "known_hosts");
    ASSERT_TRUE(verifier.has_value());
    verifier_ = std::move(*verifier);
    Trust("127.0.0.1", sshd_->port());
    Trust("localhost", sshd_->port());
  }

  void Trust(const std::string& host, int port) {
    ASSERT_TRUE(
        verifier_->AddKnownHostByFingerprint(KnownHostKey(host, port), sshd_->host_key_fingerprints()[0]));
  }

  ConnectOptions Options(int port, const std::string& host = "127.0.0.1") {
    ConnectOptions o;
    o.host = host;
    o.port = port;
    o.user = account_->name();
    o.verifier = verifier_.get();
    o.auth.kind = AuthKind::kPassword;
    o.auth.password = account_->password();
    o.timeout = kIoWait;
    return o;
  }

  // A connection, or null after recording why there is none.
  std::shared_ptr<Connection> Connect(int port, const std::string& host = "127.0.0.1") {
    auto conn = Connection::Connect(Options(port, host));
    if (!conn) {
      ADD_FAILURE() << "connect to " << host << ":" << port << ": " << conn.error().message();
      return nullptr;
    }
    ++stats_.connects;
    return std::move(*conn);
  }

  // A session channel running `command` (a shell with a pty when empty).
  // `who`, when given, has its steps noted for the watchdog.
  std::shared_ptr<Channel> Open(Connection& conn, const std::string& command, const std::string& what,
                                const std::string& who = "") {
    auto note = [&](const char* step) {
      if (!who.empty()) watchdog_->Note(who, what + ": " + step);
    };
    note("open session");
    auto ch = conn.OpenSession();
    if (!ch) {
      ADD_FAILURE() << what << ": open session: " << ch.error().message();
      return nullptr;
    }
    ++stats_.sessions;
    if (command.empty()) {
      note("pty");
      if (auto st = (*ch)->RequestPty("xterm-256color", 80, 24); !st) {
        ADD_FAILURE() << what << ": pty: " << st.error().message();
        return nullptr;
      }
      note("shell");
      if (auto st = (*ch)->RequestShell(); !st) {
        ADD_FAILURE() << what << ": shell: " << st.error().message();
        return nullptr;
      }
      ++stats_.shells;
    } else {
      note("exec");
      if (auto st = (*ch)->RequestExec(command); !st) {
        ADD_FAILURE() << what << ": exec " << command << ": " << st.error().message();
        return nullptr;
      }
    }
    return std::move(*ch);
  }

  // Sends `size` bytes through `cat` while another thread reads them back;
  // they must return complete and in order, then the channel closes with
  // status 0.
  void EchoThroughCat(Connection& conn, const std::string& tag, std::size_t size, std::uint32_t seed) {
    auto ch = Open(conn, "cat", tag);
    if (!ch) return;
    const std::string data = Pattern(tag, size);
    auto deadline = Clock::now() + kIoWait;
    WriteOutcome written;
    std::thread writer([&] {
      written = WriteChunks(*ch, data, seed, deadline);
      ch->SendEof();
    });
    ReadOutcome read = ReadExpecting(*ch, data, deadline);
    writer.join();
    EXPECT_TRUE(written.failure.empty()) << tag << ": write: " << written.failure;
    EXPECT_TRUE(read.failure.empty()) << tag << ": " << read.failure;
    EXPECT_TRUE(read.closed) << tag;
    EXPECT_EQ(read.got, data.size()) << tag << ": echo incomplete";
    EXPECT_EQ(ch->ExitStatus(), 0) << tag << ": " << ch->error();
    ++stats_.echo_rounds;
    stats_.echoed_bytes += read.got;
  }

  // Runs `body(round)` until the stress window ends, noting progress for
  // the watchdog.
  void Repeat(const std::string& who, const std::function<void(int)>& body) {
    for (int round = 0; Clock::now() < stop_at_; ++round) {
      watchdog_->Note(who, "round " + std::to_string(round));
      body(round);
    }
    watchdog_->Note(who, "done");
  }

  // Starts a worker thread; its exceptions become failures.
  void Spawn(std::vector<std::thread>& threads, const std::string& who, std::function<void()> fn) {
    threads.emplace_back([this, who, fn = std::move(fn)] {
      try {
        fn();
      } catch (const std::exception& e) {
        ADD_FAILURE() << who << ": exception: " << e.what();
      }
      watchdog_->Note(who, "finished");
    });
  }

  static TestAccount* account_;
  static SshdFixture* sshd_;
  TempDir tmp_;
  std::unique_ptr<HostKeyVerifier> verifier_;
  Stats stats_;
  std::optional<Watchdog> watchdog_;
  Clock::time_point stop_at_;
};
TestAccount* SshStress::account_ = nullptr;
SshdFixture* SshStress::sshd_ = nullptr;

TEST_F(SshStress, EverythingAtOnce) {
  watchdog_.emplace(kWatchdogLimit);
  FaultProxy proxy("127.0.0.1", sshd_->port());
  Trust("127.0.0.1", proxy.port());
  const int port = sshd_->port();

  // Long-lived connections shared by several workers.
  auto shared = Connect(port);
  auto racing = Connect(port);
  ASSERT_TRUE(shared && racing);

  // What the big streams send, made once and only read by the threads.
  const std::string race_data = Pattern("race", 1 << 20);
  const std::string cut_data = Pattern("cut", 6 << 20);
  const std::string held_data = Pattern("held", 4 << 20);

  // The connection the "held" worker is about to close, for the prober.
  std::mutex victim_mu;
  std::shared_ptr<Connection> victim;

  stop_at_ = Clock::now() + kStressTime;
  std::vector<std::thread> workers;

  // 1. Connections come and go: closed, dropped, refused, resolved by name,
  //    or dropped while a channel still holds them.
  Spawn(workers, "churn", [&] {
    Repeat("churn", [&](int round) {
      switch (round % 4) {
        case 0: {
          auto c = Connect(port);
          if (!c) return;
          auto out = RunCommand(*c, "echo hi", kIoWait);
          EXPECT_TRUE(out && *out == "hi\n") << (out ? *out : out.error().message());
          c->Close();
          EXPECT_FALSE(c->alive());
          break;
        }
        case 1: {
          auto c = Connect(port, "localhost");
          if (!c) return;
          EXPECT_TRUE(c->Probe(5s));
          ++stats_.probes;
          break;  // dropped without Close: the destructor closes
        }
        case 2: {
          auto o = Options(port);
          o.auth.password = "not the password";
          auto c = Connection::Connect(o);
          ASSERT_FALSE(c.has_value());
          EXPECT_EQ(c.error().kind(), core::ErrorKind::kAuthFailed) << c.error().message();
          ++stats_.refused_logins;
          break;
        }
        case 3: {
          auto c = Connect(port);
          if (!c) return;
          auto ch = Open(*c, "cat", "churn cat");
          c.reset();  // the channel keeps the connection
          if (!ch) return;
          EXPECT_TRUE(ch->Write("last words\n"));
          std::string seen;
          EXPECT_TRUE(ReadUntil(*ch, "last words\n", seen, Clock::now() + kIoWait)) << seen;
          break;  // the channel's release ends the connection on this thread
        }
      }
    });
  });

  // 2. Many sessions on one connection, opened from two threads at once:
  //    each keeps four shells open while `cat` sessions come and go beside
  //    them (at most ten at a time, so that sessions the server is still
  //    ending stay within its limit of twenty).
  Spawn(workers, "fan", [&] {
    auto conn = Connect(port);
    if (!conn) return;
    Repeat("fan", [&](int round) {
      std::vector<std::thread> openers;
      for (int t = 0; t < 2; ++t) {
        openers.emplace_back([&, t] {
          std::string tag = "fan" + std::to_string(round) + "." + std::to_string(t);
          std::vector<std::shared_ptr<Channel>> shells;
          for (int i = 0; i < 4; ++i) {
            if (auto sh = Open(*conn, "", tag + " shell")) shells.push_back(std::move(sh));
          }
          for (int i = 0; i < 3; ++i) {
            EchoThroughCat(*conn, tag + "." + std::to_string(i), 4096 + 977 * i,
                           static_cast<std::uint32_t>(round * 10 + i));
          }
          for (std::size_t i = 0; i < shells.size(); ++i) {
            if (i % 2 == 0) {
              shells[i]->Close();
            } else {
              EXPECT_TRUE(shells[i]->Write("exit 0\n"));
              EXPECT_TRUE(DrainUntilClosed(*shells[i], Clock::now() + kIoWait));
            }
          }
        });
      }
      for (auto& t : openers) t.join();
    });
    conn->Close();
  });

  // 3. Writer and reader on different threads of the same `cat` channel,
  //    two such pairs on the shared connection at once.
  for (int pair = 0; pair < 2; ++pair) {
    std::string who = "duplex" + std::to_string(pair);
    Spawn(workers, who, [&, who, pair] {
      Repeat(who, [&](int round) {
        EchoThroughCat(*shared, who + "." + std::to_string(round), 96 * 1024 + 4099 * pair,
                       static_cast<std::uint32_t>(1000 * pair + round));
      });
    });
  }

  // 4. A shell with a pty under a storm of window changes while commands
  //    go in and their output comes back.
  Spawn(workers, "shell", [&] {
    Repeat("shell", [&](int round) {
      auto ch = Open(*shared, "", "storm shell");
      if (!ch) return;
      std::atomic<bool> calm{false};
      std::thread storm([&] {
        std::mt19937 rng(static_cast<std::uint32_t>(round));
        for (int i = 0; i < 3000 && !calm.load(); ++i) {
          int cols = 20 + static_cast<int>(rng() % 200), rows = 5 + static_cast<int>(rng() % 60);
          if (i % 97 == 0) {
            EXPECT_TRUE(ch->WindowChange(cols, rows)) << "window change";
          } else if (!ch->WindowChangeAsync(cols, rows)) {
            break;  // closed
          }
          ++stats_.window_changes;
          if (i % 20 == 0) std::this_thread::sleep_for(1ms);
        }
      });
      std::string seen;
      for (int k = 0; k < 4; ++k) {
        int n = 1000 + round * 10 + k;
        EXPECT_TRUE(ch->Write("echo M$((" + std::to_string(n) + "+1))Z\n"));
        std::string want = "M" + std::to_string(n + 1) + "Z";
        if (!ReadUntil(*ch, want, seen, Clock::now() + kIoWait)) {
          ADD_FAILURE() << "shell output lacks " << want << "; got: " << seen;
          break;
        }
      }
      calm = true;
      storm.join();
      EXPECT_TRUE(ch->Write("exit 0\n"));
      EXPECT_TRUE(DrainUntilClosed(*ch, Clock::now() + kIoWait)) << "shell did not end";
      EXPECT_EQ(ch->ExitStatus(), 0) << ch->error();
    });
  });

  // 5. Close races with a writer, a reader and another Close; a request
  //    races with Close too.
  Spawn(workers, "close-race", [&] {
    Repeat("close-race", [&](int round) {
      watchdog_->Note("close-race", "open");
      auto ch = Open(*racing, "cat", "close race", "close-race");
      if (!ch) return;
      const std::string& data = race_data;
      watchdog_->Note("close-race", "race");
      auto deadline = Clock::now() + kIoWait;
      WriteOutcome written;
      ReadOutcome read;
      std::latch go(3);
      std::thread writer([&] {
        go.arrive_and_wait();
        written = WriteChunks(*ch, data, static_cast<std::uint32_t>(round), deadline);
      });
      std::thread reader([&] {
        go.arrive_and_wait();
        read = ReadExpecting(*ch, data, deadline);
      });
      std::thread closer([&] {
        go.arrive_and_wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 7 * 3));
        ch->Close();
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(round % 5 * 4));
      ch->Close();
      closer.join();
      reader.join();
      writer.join();
      EXPECT_TRUE(read.failure.empty()) << read.failure;
      EXPECT_TRUE(read.closed);
      EXPECT_LE(read.got, written.queued);
      EXPECT_TRUE(ch->closed());
      EXPECT_FALSE(ch->Write("after close"));

      watchdog_->Note("close-race", "request against close");
      auto req = racing->OpenSession();
      ASSERT_TRUE(req.has_value()) << req.error().message();
      std::thread early_close([&] { (*req)->Close(); });
      (void)(*req)->RequestExec("cat");  // either outcome; it must return
      early_close.join();
      EXPECT_TRUE(DrainUntilClosed(**req, Clock::now() + kIoWait));
      ++stats_.close_races;
    });
  });

  // 6. Probes on live connections and on one being closed.
  Spawn(workers, "probe", [&] {
    Repeat("probe", [&](int round) {
      shared->SetLivenessTimes(std::chrono::milliseconds(15000 + round % 3), 60s);
      auto start = Clock::now();
      EXPECT_TRUE(shared->Probe(5s)) << "probe of a live connection";
      EXPECT_TRUE(racing->Probe(5s)) << "probe of a live connection";
      std::shared_ptr<Connection> v;
      {
        std::lock_guard lock(victim_mu);
        v = victim;
      }
      if (v) (void)v->Probe(2s);  // may be closing: only bounded
      EXPECT_LT(Clock::now() - start, 15s);
      stats_.probes += v ? 3 : 2;
      std::this_thread::sleep_for(5ms);
    });
  });

  // 7. The link fails in the middle of `cat` traffic: cut with a reset, cut
  //    with a FIN, or stalled until the dead-link detection closes it.
  Spawn(workers, "cut", [&] {
    Repeat("cut", [&](int round) {
      watchdog_->Note("cut", "connect");
      auto conn = Connect(proxy.port());
      if (!conn) return;
      const int how = round % 3;  // 0 reset, 1 FIN, 2 stall
      if (how == 2) conn->SetLivenessTimes(200ms, 1500ms);
      watchdog_->Note("cut", "open");
      auto ch = Open(*conn, "cat", "cut cat", "cut");
      if (!ch) return;
      const std::string& data = cut_data;
      auto deadline = Clock::now() + kIoWait;
      std::atomic<std::size_t> progress{0};
      WriteOutcome written;
      ReadOutcome read;
      watchdog_->Note("cut", "traffic");
      std::thread writer([&] { written = WriteChunks(*ch, data, static_cast<std::uint32_t>(round), deadline); });
      std::thread reader([&] { read = ReadExpecting(*ch, data, deadline, &progress); });
      while (progress.load() < 64 * 1024 && Clock::now() < deadline && !ch->closed()) {
        std::this_thread::sleep_for(2ms);
      }
      EXPECT_GE(progress.load(), 64u * 1024) << "no traffic before the cut";
      watchdog_->Note("cut", how == 2 ? "stall" : "cut");
      if (how == 2) {
        proxy.Stall();
      } else {
        proxy.CutAll(/*reset=*/how == 0);
      }
      ++stats_.cuts;
      reader.join();
      writer.join();
      if (how == 2) proxy.Resume();
      EXPECT_TRUE(read.failure.empty()) << read.failure;
      EXPECT_TRUE(read.closed);
      EXPECT_TRUE(ch->closed());
      watchdog_->Note("cut", "after the cut");
      for (auto until = Clock::now() + 5s; conn->alive() && Clock::now() < until;) std::this_thread::sleep_for(5ms);
      EXPECT_FALSE(conn->alive());
      EXPECT_FALSE(ch->error().empty());
      EXPECT_FALSE(ch->Write("x"));
      EXPECT_FALSE(conn->OpenSession(StderrMode::kDiscard, 5s).has_value());
      EXPECT_FALSE(conn->Probe(1s));
    });
  });

  // 8. Connection::Close while other threads still write, read, resize and
  //    run commands on its channels; sometimes a helper thread holds the
  //    last reference.
  Spawn(workers, "held", [&] {
    Repeat("held", [&](int round) {
      watchdog_->Note("held", "connect");
      auto conn = Connect(port);
      if (!conn) return;
      watchdog_->Note("held", "open");
      auto cat = Open(*conn, "cat", "held cat", "held");
      auto shell = Open(*conn, "", "held shell", "held");
      auto sleeper = Open(*conn, "sleep 30", "held sleep", "held");
      if (!cat || !shell || !sleeper) return;
      {
        std::lock_guard lock(victim_mu);
        victim = conn;
      }
      const std::string& data = held_data;
      auto deadline = Clock::now() + kIoWait;
      ReadOutcome read;
      watchdog_->Note("held", "traffic");
      std::vector<std::thread> helpers;
      helpers.emplace_back([&, cat] { (void)WriteChunks(*cat, data, static_cast<std::uint32_t>(round), deadline); });
      helpers.emplace_back([&, cat] { read = ReadExpecting(*cat, data, deadline); });
      helpers.emplace_back([&, shell, deadline] {
        for (int i = 0; Clock::now() < deadline; ++i) {
          if (!shell->WindowChangeAsync(40 + i % 80, 10 + i % 40)) break;
          if (!shell->Write("echo tick\n")) break;
          auto chunk = shell->Read(4096, Clock::now() + 50ms);
          if (chunk && chunk->empty()) break;  // closed
        }
        EXPECT_TRUE(DrainUntilClosed(*shell, deadline));
      });
      helpers.emplace_back([conn, sleeper, deadline] {
        while (Clock::now() < deadline) {
          auto out = RunCommand(*conn, "true", 5s);
          if (!out) break;
        }
        EXPECT_TRUE(DrainUntilClosed(*sleeper, deadline));
      });
      if (round % 2 == 1) {
        // The helpers now hold the last references.
        cat.reset();
        shell.reset();
        sleeper.reset();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50 + round % 5 * 50));
      watchdog_->Note("held", "close");
      conn->Close();
      ++stats_.held_closes;
      watchdog_->Note("held", "after the close");
      EXPECT_FALSE(conn->alive());
      EXPECT_FALSE(conn->OpenSession(StderrMode::kDiscard, 5s).has_value());
      if (cat) {
        EXPECT_TRUE(cat->closed());
        EXPECT_TRUE(shell->closed());
        EXPECT_TRUE(sleeper->closed());
        EXPECT_FALSE(shell->RequestShell());
        EXPECT_FALSE(shell->WindowChangeAsync(80, 24));
      }
      {
        std::lock_guard lock(victim_mu);
        victim.reset();
      }
      if (round % 2 == 1) conn.reset();
      watchdog_->Note("held", "join");
      for (auto& t : helpers) t.join();
      EXPECT_TRUE(read.failure.empty()) << read.failure;
      EXPECT_TRUE(read.closed);
    });
  });

  for (auto& t : workers) t.join();
  watchdog_->Note("main", "closing the shared connections");
  shared->Close();
  racing.reset();  // the destructor closes
  shared.reset();
  watchdog_->Note("main", "done");

  std::fprintf(stderr,
               "stress: %d connects, %d refused logins, %d sessions, %d echo rounds (%llu bytes), %d shells, "
               "%d window changes, %d close races, %d probes, %d cuts, %d closes under use\n",
               stats_.connects.load(), stats_.refused_logins.load(), stats_.sessions.load(),
               stats_.echo_rounds.load(), static_cast<unsigned long long>(stats_.echoed_bytes.load()),
               stats_.shells.load(), stats_.window_changes.load(), stats_.close_races.load(), stats_.probes.load(),
               stats_.cuts.load(), stats_.held_closes.load());
  // Every kind of work really happened.
  EXPECT_GT(stats_.refused_logins.load(), 0);
  EXPECT_GT(stats_.echo_rounds.load(), 0);
  EXPECT_GT(stats_.shells.load(), 0);
  EXPECT_GT(stats_.window_changes.load(), 0);
  EXPECT_GT(stats_.close_races.load(), 0);
  EXPECT_GT(stats_.probes.load(), 0);
  EXPECT_GT(stats_.cuts.load(), 0);
  EXPECT_GT(stats_.held_closes.load(), 0);
}

// Close() called from several threads at once on one connection (it is
// documented as thread-safe), with a channel in use.
TEST_F(SshStress, CloseFromSeveralThreadsAtOnce) {
  watchdog_.emplace(60s);  // eight rounds of a second or so
  for (int round = 0; round < 8; ++round) {
    watchdog_->Note("main", "round " + std::to_string(round));
    auto conn = Connect(sshd_->port());
    ASSERT_TRUE(conn);
    auto ch = Open(*conn, "cat", "close-close");
    ASSERT_TRUE(ch);
    std::latch go(4);
    std::vector<std::thread> closers;
    for (int t = 0; t < 3; ++t) {
      closers.emplace_back([&] {
        go.arrive_and_wait();
        conn->Close();
      });
    }
    go.arrive_and_wait();
    auto read = ch->Read(1024, Clock::now() + kIoWait);
    for (auto& t : closers) t.join();
    EXPECT_TRUE(read.has_value() && read->empty()) << (read ? *read : read.error().message());
    EXPECT_FALSE(conn->alive());
    EXPECT_TRUE(ch->closed());
  }
}

// An X server stand-in on a display of our own: a Unix socket whose every
// connection is echoed back, each on a thread joined at the end.
class EchoingXServer {
 public:
  EchoingXServer() {
    display_ = 150 + static_cast<int>(::getpid() % 50);
    std::filesystem::create_directories("/tmp/.X11-unix");
    path_ = "/tmp/.X11-unix/X" + std::to_string(display_);
    std::filesystem::remove(path_);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0) {
      throw std::runtime_error("cannot listen on " + path_);
    }
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~EchoingXServer() {
    stop_ = true;
    acceptor_.join();
    for (auto& t : echoes_) t.join();
    ::close(listener_);
    std::filesystem::remove(path_);
  }
  int display() const { return display_; }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Ends when the relay shuts its side down, as it does when it ends.
      echoes_.emplace_back([fd] {
        char buf[16 * 1024];
        for (;;) {
          ssize_t n = ::recv(fd, buf, sizeof buf, 0);
          if (n <= 0 || ::send(fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
        }
        ::close(fd);
      });
    }
  }

  int display_ = 0;
  std::string path_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> echoes_;  // the acceptor's until it is joined
  std::thread acceptor_;             // last: starts once the members it uses exist
};

// X11 setup message (little-endian) presenting `cookie`.
std::string X11Setup(const std::string& cookie) {
  std::string m = {'l', 0, 11, 0, 0, 0, 18, 0, static_cast<char>(cookie.size()), 0, 0, 0};
  m += "MIT-MAGIC-COOKIE-1";
  m += std::string(2, '\0');
  m += cookie;
  return m;
}

struct XClientOutcome {
  std::size_t echoed = 0;  // payload bytes that came back, in order
  bool ended = false;      // the relay closed the connection first
  std::string failure;
};

// A remote X client: connects to forwarded display `number`, sends the setup
// with `cookie` and then `payload`, and checks that the X server's echo (the
// setup with the real cookie, then the payload) comes back in order, until
// all of it has or the connection ends.
XClientOutcome RunXClient(int number, const std::string& cookie, const std::string& real_setup,
                          const std::string& payload, Clock::time_point deadline) {
  XClientOutcome r;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(6000 + number));
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
    ::close(fd);
    r.failure = "cannot reach the forwarded display";
    return r;
  }
  const std::string out = X11Setup(cookie) + payload;
  const std::string want = real_setup + payload;
  std::size_t sent = 0, got = 0;
  std::string buf(64 * 1024, '\0');
  while (got < want.size() && Clock::now() < deadline) {
    pollfd p{fd, static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    if (sent < out.size() && (p.revents & POLLOUT)) {
      ssize_t n = ::send(fd, out.data() + sent, std::min<std::size_t>(out.size() - sent, 32 * 1024),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        r.ended = true;
        break;
      }
      if (want.compare(got, static_cast<std::size_t>(n), buf, 0, static_cast<std::size_t>(n)) != 0) {
        r.failure = "X11 bytes out of order at offset " + std::to_string(got);
        break;
      }
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  r.echoed = got > real_setup.size() ? got - real_setup.size() : 0;
  if (r.failure.empty() && !r.ended && got < want.size()) r.failure = "X11 echo timed out";
  return r;
}

// X11 relays start and finish while their connection closes (from two
// threads at once, or by the last reference going on another thread), with
// the request queue full and a poster waiting for room.
TEST_F(SshStress, X11RelaysAndAFullQueueRaceClose) {
  watchdog_.emplace(kWatchdogLimit);
  SshdFixture::Options options;
  options.x11_forwarding = true;
  options.log_level = "INFO";
  SshdFixture sshd(options);
  ASSERT_TRUE(verifier_->AddKnownHostByFingerprint(KnownHostKey("127.0.0.1", sshd.port()),
                                                   sshd.host_key_fingerprints()[0]));
  EchoingXServer x;
  const std::string real_hex = "00112233445566778899aabbccddeeff";
  std::filesystem::create_directories(tmp_ / "bin");
  korvane::testing::WriteText(tmp_ / "bin/xauth", "#!/bin/sh\necho \"host/unix:" + std::to_string(x.display()) +
                                                      "  MIT-MAGIC-COOKIE-1  " + real_hex + "\"\n");
  std::filesystem::permissions(tmp_ / "bin/xauth", std::filesystem::perms::owner_all);
  const std::string real_setup = X11Setup(*credentials::HexDecode(real_hex));
  const std::string short_payload = Pattern("x11s", 96 * 1024);
  const std::string long_payload = Pattern("x11l", 32 << 20);  // still on its way at the close

  int rounds = 0, relayed = 0, cut = 0;
  for (auto until = Clock::now() + kStressTime; rounds < 2 || (Clock::now() < until && rounds < 8); ++rounds) {
    const std::string round = "round " + std::to_string(rounds);
    watchdog_->Note("main", round + ": forward X11");
    auto conn = Connect(sshd.port());
    ASSERT_TRUE(conn);
    auto opened = conn->OpenSession();
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    std::shared_ptr<Channel> session = std::move(*opened);
    X11Probes probes = DefaultX11Probes();
    probes.display_env = [&] { return ":" + std::to_string(x.display()); };
    // PATH changes while no other thread of this test runs (the stand-in's
    // threads read no environment).
    std::string old_path = std::getenv("PATH");
    ::setenv("PATH", ((tmp_ / "bin").string() + ":" + old_path).c_str(), 1);
    auto forwarded = RequestX11Forwarding(*session, *conn, [](std::string_view) {}, probes);
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(forwarded.has_value()) << forwarded.error().message();
    ASSERT_TRUE(session->RequestExec("echo $DISPLAY; xauth list $DISPLAY; exec sleep 60"));
    std::string seen;
    while (std::count(seen.begin(), seen.end(), '\n') < 2) {
      auto chunk = session->Read(4096, Clock::now() + kIoWait);
      ASSERT_TRUE(chunk && !chunk->empty()) << seen;
      seen += *chunk;
    }
    ASSERT_TRUE(seen.starts_with("localhost:")) << seen;
    const int number = std::stoi(seen.substr(10));
    std::string cookie_hex = seen.substr(seen.rfind(' ') + 1);
    const std::string cookie = *credentials::HexDecode(cookie_hex.substr(0, cookie_hex.find('\n')));

    watchdog_->Note("main", round + ": traffic");
    auto deadline = Clock::now() + kIoWait;
    std::vector<std::thread> threads;
    std::vector<XClientOutcome> finishing(3), ongoing(2);
    for (auto& o : finishing) {
      threads.emplace_back([&, &o = o] { o = RunXClient(number, cookie, real_setup, short_payload, deadline); });
    }
    for (auto& o : ongoing) {
      threads.emplace_back([&, &o = o] { o = RunXClient(number, cookie, real_setup, long_payload, deadline); });
    }
    // The queue fills behind a request that is never answered; one more
    // poster waits for room until the close.
    conn->Enqueue([](std::string&) { return 0; });
    for (std::size_t i = 1; i < Connection::kMaxQueuedRequests; ++i) conn->Enqueue([](std::string&) { return 1; });
    std::atomic<bool> waiting_returned{false};
    threads.emplace_back([&, c = conn.get()] {
      c->Enqueue([](std::string&) { return 1; });
      waiting_returned = true;
    });
    // The short ones finish (their relays are joined as the connection goes
    // on) while the long ones still stream.
    for (int i = 0; i < 3; ++i) threads[static_cast<std::size_t>(i)].join();
    for (const auto& o : finishing) {
      EXPECT_TRUE(o.failure.empty()) << round << ": " << o.failure;
      EXPECT_EQ(o.echoed, short_payload.size()) << round;
      relayed += o.echoed == short_payload.size();
    }
    EXPECT_FALSE(waiting_returned.load()) << round << ": a poster went past a full queue";

    watchdog_->Note("main", round + ": close");
    if (rounds % 2 == 0) {
      std::thread other([c = conn] { c->Close(); });
      conn->Close();
      other.join();
      EXPECT_TRUE(session->closed());
      session.reset();
      conn.reset();
    } else {
      // The last reference goes on a thread of its own.
      std::thread last([c = std::move(conn), s = std::move(session)]() mutable {
        s.reset();
        c.reset();
      });
      last.join();
    }
    watchdog_->Note("main", round + ": join");
    for (std::size_t i = 3; i < threads.size(); ++i) threads[i].join();
    EXPECT_TRUE(waiting_returned.load());
    for (const auto& o : ongoing) {
      EXPECT_TRUE(o.failure.empty()) << round << ": " << o.failure;
      cut += o.ended;
    }
  }
  std::fprintf(stderr, "x11 stress: %d rounds, %d relays finished, %d cut by the close\n", rounds, relayed, cut);
  watchdog_->Note("main", "done");
}

}  // namespace
}  // namespace korvane::ssh
