// korvane_bench: how the backend does against a real sshd on loopback, each
// figure printed beside a reference run on the same server and account:
//
//   memory      backend RSS growth for 20 idle shells   vs 20 `ssh -tt` clients
//   second tab  a tab on a pooled connection            vs a fresh connection,
//                                                          and OpenSSH with/without
//                                                          a control master
//   echo        keystroke round trips, idle and beside  vs the Connection/Channel
//               a full-speed stream on the same           layer the App sits on
//               connection
//   stream      256 MiB of random bytes through a shell vs `ssh -T host cat file`,
//                                                          and through a pty
//                                                          (`ssh -tt`)
//   bridge      the same stream read by a bare window   vs the App shell with no
//   stream      through the bridge server                 bridge (AppSink)
//   bridge      a keystroke sent as an App.SSHWrite     vs `ssh -tt` in a local
//   echo        call, until the window reads its echo,    pty, through a control
//               idle and beside a full-speed stream       master (with a 2nd
//               in the same window                        `ssh` streaming)
//   slow link   the bridge echo through fault_proxy     vs the same OpenSSH runs
//               (10 ms each way, 4 MB/s each way)         through the same proxy
//   sftp        512 MiB down and up through the App's   vs `sftp -b` get/put of
//   transfer    file operations, sha256-checked           the same files
//   sftp slow   the same, 64 MiB, through fault_proxy   vs `sftp -b` through the
//   link        (10 ms each way)                          same proxy
//   sftp echo   keystroke round trips while 512 MiB     vs the same shell idle
//               go down, then up, on the same
//               connection
//   sftp        backend RSS growth during 1 GiB down    vs the peak PSS of `sftp`
//   memory      and 1 GiB up                              and its `ssh`
//   tunnel      256 MiB from a loopback server on the   vs `ssh -N -L` to the same
//               "remote" side through SSHOpenTunnel       server
//
// Numbers only: nothing is asserted, and every wait and loop has a time
// limit. Needs root (throwaway accounts, sshd). Progress goes to standard
// error, the table to standard output.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app/server_events.h"
#include "app/bindings.h"
#include "app_sink.h"
#include "bench_util.h"
#include "bridge/assets.h"
#include "bridge/http_policy.h"
#include "bridge/registry.h"
#include "bridge/server.h"
#include "bridge_window.h"
#include "fixtures/fault_proxy.h"
#include "fixtures/net_util.h"
#include "fixtures/process.h"
#include "fixtures/sshd_fixture.h"
#include "fixtures/test_account.h"
#include "openssh_client.h"
#include "shell/window_shell.h"
#include "shell/windows.h"
#include "ssh/connection.h"
#include "ssh/session.h"
#include "testing/asset_pack.h"
#include "testing/ssh_keygen.h"
#include "testing/temp_dir.h"

#ifndef KORVANE_LIBSSH_VERSION
// Used only in the printed header line when the build does not define it.
#define KORVANE_LIBSSH_VERSION "?"
#endif

namespace korvane::bench {
namespace {

using namespace std::chrono_literals;
using korvane::testing::SshdFixture;
using korvane::testing::TempDir;
using korvane::testing::TestAccount;

// Every stream test moves this many bytes: the file in the account's home and BulkServer's output
// both use it.
constexpr std::size_t kStreamBytes = 256u << 20;
// Stream, bridge stream and tunnel tests keep the best of this many rounds.
constexpr int kStreamRounds = 2;
// An echo series stops at 500 samples, at 25 s, or at the first round trip missing its 2 s
// deadline, whichever comes first.
constexpr int kEchoSamples = 500;
constexpr auto kEchoPhaseLimit = 25s;        // per echo series
constexpr auto kEchoTimeout = 2s;            // per round trip
constexpr auto kEchoPace = 2ms;              // between round trips (a fast typist)
constexpr std::size_t kLoadWarmup = 8u << 20;  // the load stream runs before sampling
constexpr int kTabSamples = 20;
constexpr auto kTabPhaseLimit = 45s;
// Both the App and OpenSSH open this many idle shells in the memory test.
constexpr int kIdleShells = 20;
// Rates are in decimal MB (1e6 bytes), while sizes shift by 20 for MiB.
constexpr double kMB = 1e6;
// Printed with an octal escape, so the echoed command line never matches.
const std::string kReady = "KV-READY";
// Raw mode with echo off means the pty neither echoes nor buffers, and exec makes cat the only
// process, so after the marker each byte written comes back once.
const std::string kEchoSetup = "stty raw -echo; printf 'KV\\055READY'; exec cat\n";
// exec makes cat /dev/zero the shell's replacement, an endless stream for as long as the channel
// lives.
const std::string kLoadSetup = "stty raw -echo; exec cat /dev/zero\n";
// The same two as commands of `ssh -tt`.
const std::string kEchoCommand = "stty raw -echo; printf 'KV\\055READY'; exec cat";
const std::string kLoadCommand = "stty raw -echo; exec cat /dev/zero";
// The slow link: per direction of each connection through fault_proxy.
constexpr auto kSlowOneWay = 10ms;
// Bytes per second per direction, 4 MB/s in the decimal unit used for rates.
constexpr std::size_t kSlowRate = 4'000'000;
// Remote files: the transfer sizes, and the limit of one transfer (ours or
// OpenSSH's); RSS is sampled every kMemoryEvery during the big ones.
constexpr std::size_t kSftpBytes = 512u << 20;
// 64 MiB for the delayed link, so two rounds of four runs each stay within time.
constexpr std::size_t kSftpSlowBytes = 64u << 20;
// 1 GiB each way for the memory test.
constexpr std::size_t kSftpBigBytes = 1u << 30;
constexpr int kSftpRounds = 2;
// Limits each transfer: ours through TimedCall's watchdog, sftp -b as the limit passed to RunSftp.
constexpr auto kSftpLimit = 240s;
constexpr auto kMemoryEvery = 100ms;

// Set during static initialization, so progress stamps and the total run time count from program
// start.
const Clock::time_point g_start = Clock::now();

template <typename... Args>
void Progress(fmt::format_string<Args...> format, Args&&... args) {
  // Each line is stamped with seconds since start, e.g. "[  12.3s] memory: ...", and written with
  // a single fputs to standard error.
  std::fputs(fmt::format("[{:6.1f}s] {}\n", Seconds(Clock::now() - g_start),
                         fmt::format(format, std::forward<Args>(args)...))
                 .c_str(),
             stderr);
}

// The server, the account and the key every measurement uses.
struct Env {
  TestAccount account;
  SshdFixture sshd;
  TempDir work;
  std::filesystem::path key;
  std::filesystem::path file;  // kStreamBytes of random data in the account's home
  // Filled by Prepare from the other fields; every OpenSSH reference run goes through it.
  OpenSshTarget openssh;
};

// The key is authorized for the account, and the stream file is chowned to it so the shell,
// running as that account, can read it. Any failing step throws and ends the run.
void Prepare(Env& env) {
  env.key = env.work / "id_ed25519";
  if (!korvane::testing::GenerateKey(env.key, "-t ed25519", "")) throw std::runtime_error("ssh-keygen failed");
  env.sshd.AuthorizeKeyFile(env.account.name(), env.key.string() + ".pub");
  env.file = env.account.home() / "stream.bin";
  if (!WriteRandomFile(env.file, kStreamBytes)) throw std::runtime_error("cannot write " + env.file.string());
  if (::chown(env.file.c_str(), env.account.uid(), env.account.gid()) != 0) {
    throw std::runtime_error("cannot chown " + env.file.string());
  }
  env.openssh = OpenSshTarget{env.account.name(), env.sshd.port(), env.key, env.work.path()};
}

// ---- the App side ----

class AppBench {
 public:
  AppBench(Env& env, app::App& app, AppSink& sink) : env_(env), app_(app), sink_(sink) {}

  // Password auth to the loopback sshd. Key() differs only in credentials, which the second-tab
  // test uses to get a connection that is not pooled with password tabs.
  app::SSHConnectionParams Password() const {
    return {.host = "127.0.0.1",
            .port = env_.sshd.port(),
            .username = env_.account.name(),
            .auth_method = "password",
            .password = env_.account.password()};
  }
  app::SSHConnectionParams Key() const {
    return {.host = "127.0.0.1",
            .port = env_.sshd.port(),
            .username = env_.account.name(),
            .auth_method = "key",
            .key_path = env_.key.string()};
  }

  // SSHConnect + SSHStartShell; throws with the App's error text.
  std::string OpenShell(app::SSHConnectionParams params, int cols = 80, int rows = 24,
                        app::SessionInfo* info_out = nullptr) {
    auto info = app_.SSHConnect(std::move(params));
    if (!info) throw std::runtime_error("SSHConnect: " + info.error().Text());
    // SSHConnect can succeed with a status other than "connected"; that counts as failure too.
    if (info->status != "connected") throw std::runtime_error("SSHConnect: " + info->status);
    // When the shell cannot start, the connection is dropped before throwing, so no session
    // carries over into later tests.
    if (auto st = app_.SSHStartShell(info->id, cols, rows, "", false); !st) {
      app_.SSHDisconnect(info->id);
      throw std::runtime_error("SSHStartShell: " + st.error().Text());
    }
    // The session info is copied out only once both calls have succeeded.
    if (info_out) *info_out = *info;
    return info->id;
  }

  void Write(const std::string& id, const std::string& text) {
    if (auto st = app_.SSHWrite(id, text); !st) throw std::runtime_error("SSHWrite: " + st.error().Text());
  }

  // Waits (bounded) until the App holds at most `n` pooled connections.
  void WaitPool(std::size_t n, std::chrono::milliseconds limit = 5s) {
    // Disconnects may release a pooled connection only after they return, so tests poll here every
    // 5 ms before measuring again; at the limit it returns without error.
    auto deadline = Clock::now() + limit;
    while (app_.PooledConnectionCount() > n && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  }

  app::App& app() { return app_; }
  AppSink& sink() { return sink_; }
  Env& env() { return env_; }

 private:
  Env& env_;
  app::App& app_;
  AppSink& sink_;
};

// ---- the channel layer underneath ----

ssh::ConnectOptions ChannelOptions(const Env& env) {
  ssh::ConnectOptions o;
  o.host = "127.0.0.1";
  o.port = env.sshd.port();
  o.user = env.account.name();
  o.auth.kind = ssh::AuthKind::kPassword;
  o.auth.password = env.account.password();
  o.accept_unknown_hosts = true;  // the sshd is ours, on loopback
  // Bounds the connect and authentication of the channel-layer connection.
  o.timeout = 15s;
  return o;
}

std::shared_ptr<ssh::Connection> ChannelConnect(const Env& env) {
  auto conn = ssh::Connection::Connect(ChannelOptions(env));
  if (!conn) throw std::runtime_error("Connection::Connect: " + conn.error().message());
  return *conn;
}

// A pty shell on `conn` that has run `setup`.
std::shared_ptr<ssh::Channel> ChannelShell(ssh::Connection& conn, const std::string& setup) {
  // An 80x24 xterm-256color pty; setup is written right after the shell request, without waiting
  // for a prompt.
  auto session = ssh::OpenSession(conn);
  if (!session) throw std::runtime_error("OpenSession: " + session.error().message());
  auto ch = session->channel;
  if (auto st = ch->RequestPty("xterm-256color", 80, 24); !st) throw std::runtime_error("pty: " + st.error().message());
  if (auto st = ch->RequestShell(); !st) throw std::runtime_error("shell: " + st.error().message());
  if (auto st = ch->Write(setup); !st) throw std::runtime_error("write: " + st.error().message());
  return ch;
}

// Reads until `needle` has been seen (bounded).
void ChannelWaitText(ssh::Channel& ch, const std::string& needle, Clock::time_point deadline) {
  std::string seen;
  // Throws on a read error or when the channel ends; bytes read with or after the needle are
  // discarded.
  while (seen.find(needle) == std::string::npos) {
    auto r = ch.Read(4096, deadline);
    if (!r) throw std::runtime_error("waiting for '" + needle + "': " + r.error().message());
    if (r->empty()) throw std::runtime_error("waiting for '" + needle + "': channel closed");
    seen += *r;
  }
}

// ---- sampling ----

// How one echo series runs.
struct EchoPlan {
  int samples = kEchoSamples;
  std::chrono::milliseconds phase_limit = kEchoPhaseLimit;
  std::chrono::milliseconds timeout = kEchoTimeout;  // per round trip
  std::size_t warmup = kLoadWarmup;                  // of the load stream, when loaded
  // When set, the series also ends (without complaint) once this says the
  // load is over: samples are taken only while it runs.
  std::function<bool()> while_loaded;
};

// Round trips until `count` samples, the phase limit, the end of the load
// (plan.while_loaded), or a round trip that does not come back. `round_trip`
// sends one byte and returns when its echo was read (nothing when it was
// not, by the deadline). Returns the samples in milliseconds.
std::vector<double> SampleEcho(const std::function<std::optional<Clock::time_point>(Clock::time_point)>& round_trip,
                               std::string& failure, const EchoPlan& plan = {}) {
  std::vector<double> samples;
  samples.reserve(plan.samples);
  auto phase_end = Clock::now() + plan.phase_limit;
  bool load_over = false;
  for (int i = 0; i < plan.samples && Clock::now() < phase_end; ++i) {
    // The load check comes before each round trip, so a finished load ends the series without
    // counting as a failure.
    if (plan.while_loaded && !plan.while_loaded()) {
      load_over = true;
      break;
    }
    auto t0 = Clock::now();
    // The deadline is per round trip: t0 plus the plan's timeout.
    auto back = round_trip(t0 + plan.timeout);
    if (!back) {
      failure = fmt::format("round trip {} did not come back within {} s", i + 1, Seconds(plan.timeout));
      break;
    }
    // Latency runs to the time round_trip reports, not to its return; for WindowSink that is when
    // the frame with the echo was read off the socket.
    samples.push_back(Millis(*back - t0));
    // kEchoPace (2 ms) between keystrokes, so round trips do not run back to back.
    std::this_thread::sleep_for(kEchoPace);
  }
  // A short series is blamed on the phase limit only when nothing else explains it: no earlier
  // failure and the load did not end. E.g. 480 samples at 25 s gives "phase limit: 480 of 500
  // samples".
  if (failure.empty() && !load_over && samples.size() < static_cast<std::size_t>(plan.samples)) {
    failure = fmt::format("phase limit: {} of {} samples", samples.size(), plan.samples);
  }
  return samples;
}

// Where the echo came back, for SampleEcho: now, or nothing.
std::optional<Clock::time_point> BackNow(bool ok) { return ok ? std::optional(Clock::now()) : std::nullopt; }

// One echo series: its order statistics, the concurrent load's rate, and the first failure, empty
// when none.
struct EchoSeries {
  Summary summary;
  double load_mbps = 0;  // the concurrent stream's rate, when loaded
  std::string failure;
};

// Opens the echo shell and waits for the marker, then, when loaded, a second shell with the same
// credentials that must share the pooled connection. Round trips are counted in the AppSink as one
// more byte of the echo shell per keystroke.
EchoSeries AppEcho(AppBench& b, bool loaded) {
  EchoSeries out;
  std::string echo = b.OpenShell(b.Password());
  b.Write(echo, kEchoSetup);
  if (!b.sink().WaitText(echo, kReady, Clock::now() + 10s)) throw std::runtime_error("echo shell not ready");
  std::string load;
  uint64_t load0 = 0;
  Clock::time_point t_load0;
  if (loaded) {
    load = b.OpenShell(b.Password());
    // A count other than 1 means the two shells are not on one connection, so the loaded figure
    // would not show sharing; the run goes on but is flagged.
    if (b.app().PooledConnectionCount() != 1) out.failure = "load shell got a connection of its own";
    b.Write(load, kLoadSetup);
    // Sampling starts only after kLoadWarmup (8 MiB) of load arrived, so the stream is running at
    // speed.
    if (!b.sink().WaitBytes(load, kLoadWarmup, Clock::now() + 10s)) throw std::runtime_error("load did not start");
    load0 = b.sink().Bytes(load);
    t_load0 = Clock::now();
  }
  // expected tracks the echo shell's total bytes; each "x" must bring exactly one more, which
  // holds because the shell is raw with echo off.
  uint64_t expected = b.sink().Bytes(echo);
  std::string failure;
  auto samples = SampleEcho(
      [&](Clock::time_point deadline) {
        if (!b.app().SSHWrite(echo, "x")) return BackNow(false);
        return BackNow(b.sink().WaitBytes(echo, ++expected, deadline));
      },
      failure);
  if (loaded) {
    // Rate over the sampling phase, e.g. 2000 MB in 4 s gives 500 MB/s.
    out.load_mbps = static_cast<double>(b.sink().Bytes(load) - load0) / kMB / Seconds(Clock::now() - t_load0);
    b.app().SSHDisconnect(load);
  }
  b.app().SSHDisconnect(echo);
  // Waits for the pool to empty, so the next series starts without a connection.
  b.WaitPool(0);
  out.summary = Summarize(std::move(samples));
  // A flag set earlier, such as the pool check, takes precedence over the sampling failure.
  if (out.failure.empty()) out.failure = failure;
  return out;
}

// The same series one layer down: one Connection with an echo Channel and, when loaded, a load
// Channel, with no App and no events.
EchoSeries ChannelEcho(const Env& env, bool loaded) {
  EchoSeries out;
  auto conn = ChannelConnect(env);
  auto echo = ChannelShell(*conn, kEchoSetup);
  ChannelWaitText(*echo, kReady, Clock::now() + 10s);
  std::shared_ptr<ssh::Channel> load;
  std::atomic<uint64_t> load_bytes{0};
  std::jthread reader;
  if (loaded) {
    load = ChannelShell(*conn, kLoadSetup);
    // The load channel needs a reader, or its SSH window fills and the stream stalls. Reads of up
    // to 1 MiB with 200 ms deadlines let the stop token be seen; a timeout retries, other errors
    // or EOF end the thread.
    reader = std::jthread([load, &load_bytes](std::stop_token stop) {
      while (!stop.stop_requested()) {
        auto r = load->Read(1u << 20, Clock::now() + 200ms, stop);
        if (!r) {
          if (r.error().Is(core::ErrorKind::kTimeout)) continue;
          break;
        }
        if (r->empty()) break;
        load_bytes += r->size();
      }
    });
    auto deadline = Clock::now() + 10s;
    while (load_bytes.load() < kLoadWarmup && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    if (load_bytes.load() < kLoadWarmup) out.failure = "load did not start";
  }
  // Without load these stay at their start values and are not used.
  uint64_t load0 = load_bytes.load();
  auto t_load0 = Clock::now();
  std::string failure;
  auto samples = SampleEcho(
      [&](Clock::time_point deadline) {
        if (!echo->Write("x")) return BackNow(false);
        // Any non-empty read counts as the echo; one byte is expected since the pty is raw.
        auto r = echo->Read(64, deadline);
        return BackNow(r.has_value() && !r->empty());
      },
      failure);
  if (loaded) {
    out.load_mbps = static_cast<double>(load_bytes.load() - load0) / kMB / Seconds(Clock::now() - t_load0);
    // Stop is requested and the channel closed before joining, so a read blocked in the reader
    // returns.
    reader.request_stop();
    load->Close();
    reader.join();
  }
  echo->Close();
  conn->Close();
  out.summary = Summarize(std::move(samples));
  if (out.failure.empty()) out.failure = failure;
  return out;
}

// ---- the four measurements ----

void MeasureMemory(AppBench& b, Table& table) {
  Progress("memory: opening {} shells through the App", kIdleShells);
  // This whole process's memory before the shells, so the figure is growth.
  Memory before = ReadMemory();
  std::vector<std::string> ids;
  for (int i = 0; i < kIdleShells; ++i) ids.push_back(b.OpenShell(b.Password()));
  auto deadline = Clock::now() + 10s;
  int prompts = 0;
  // All shells share one 10 s deadline; a shell counts as up once it has shown its first byte.
  for (const auto& id : ids) prompts += b.sink().WaitBytes(id, 1, deadline) ? 1 : 0;
  // 300 ms more for output and allocations to settle before memory is read.
  std::this_thread::sleep_for(300ms);
  Memory after = ReadMemory();
  std::size_t connections = b.app().PooledConnectionCount();

  Progress("memory: starting {} OpenSSH clients", kIdleShells);
  std::vector<Child> clients;
  for (int i = 0; i < kIdleShells; ++i) {
    // Stops at the first client that fails to start; the row is then marked incomplete.
    ShellStart s = StartShell(b.env().openssh, {}, Clock::now() + 10s);
    if (!s.ok) break;
    clients.push_back(std::move(s.child));
  }
  std::this_thread::sleep_for(300ms);
  int64_t pss = 0, rss = 0;
  // PSS splits shared pages among the processes that map them, so summing it does not count shared
  // libraries once per client; summed RSS goes in the note for comparison.
  for (const Child& c : clients) {
    Memory m = ReadMemory(c.pid());
    pss += m.pss_kib;
    rss += m.vm_rss_kib;
  }
  // OpenSSH clients end first; then the App's shells close and the pool drains.
  for (Child& c : clients) c.Terminate();

  for (const auto& id : ids) b.app().SSHDisconnect(id);
  b.WaitPool(0);

  // KiB over 1024 gives MiB: growth from 40960 to 51200 KiB shows 10.0.
  double ours = static_cast<double>(after.vm_rss_kib - before.vm_rss_kib) / 1024.0;
  double ref = static_cast<double>(pss) / 1024.0;
  // Incomplete when any App shell showed no byte or fewer than all OpenSSH clients started.
  bool complete = prompts == kIdleShells && clients.size() == static_cast<std::size_t>(kIdleShells);
  table.Add(fmt::format("RSS for {} idle shells (MiB)", kIdleShells), Fixed(ours, 1),
            clients.empty() ? "" : Fixed(ref, 1), ref > 0 ? std::optional(ours / ref) : std::nullopt,
            fmt::format("lower is better. ours: backend VmRSS growth {:.1f} -> {:.1f} MiB (RssAnon +{:.1f}), "
                        "{} shells on {} connections; ref: {} `ssh -tt` processes, summed PSS (summed VmRSS {:.1f})",
                        before.vm_rss_kib / 1024.0, after.vm_rss_kib / 1024.0,
                        (after.rss_anon_kib - before.rss_anon_kib) / 1024.0, prompts, connections, clients.size(),
                        rss / 1024.0) +
                (complete ? "" : " [INCOMPLETE]"));
  // Per shell in KiB: 10240 KiB over 20 shells shows 512; the reference divides by the clients
  // that actually started.
  table.Add("  per shell (KiB)", Fixed((after.vm_rss_kib - before.vm_rss_kib) / double(kIdleShells), 0),
            clients.empty() ? "" : Fixed(double(pss) / double(clients.size()), 0),
            ref > 0 ? std::optional(ours / ref) : std::nullopt, "");
}

// The steps of a second tab one layer down: on an open connection that
// already carries a shell, the same requests the App makes, each timed.
struct TabSteps {
  // Per-round milliseconds of each request of a second tab on the channel layer, and the whole.
  std::vector<double> probe, open, pty, env, shell, prompt, total;
};

// A holder shell keeps the connection carrying one session; each round then opens a second session
// and times each request, closing it after.
TabSteps ChannelTabs(const Env& env, int rounds, Clock::time_point phase_end, std::string& failure) {
  TabSteps steps;
  auto conn = ChannelConnect(env);
  auto holder = ChannelShell(*conn, "");
  for (int i = 0; i < rounds && Clock::now() < phase_end; ++i) {
    auto t0 = Clock::now();
    bool alive = conn->Probe();
    auto t1 = Clock::now();
    auto session = ssh::OpenSession(*conn);
    auto t2 = Clock::now();
    if (!alive || !session) {
      failure = "channel layer: probe or open failed";
      break;
    }
    auto ch = session->channel;
    bool ok = ch->RequestPty("xterm-256color", 80, 24).has_value();
    auto t3 = Clock::now();
    (void)ch->RequestEnv("COLORTERM", "truecolor");
    auto t4 = Clock::now();
    ok = ok && ch->RequestShell().has_value();
    auto t5 = Clock::now();
    // The first output byte, bounded by 10 s from t0, stands for the prompt; a failed pty or shell
    // request skips the read.
    auto first = ok ? ch->Read(1, t0 + 10s) : core::Result<std::string>(std::string());
    auto t6 = Clock::now();
    ch->Close();
    if (!ok || !first || first->empty()) {
      failure = "channel layer: a shell showed no prompt";
      break;
    }
    steps.probe.push_back(Millis(t1 - t0));
    steps.open.push_back(Millis(t2 - t1));
    steps.pty.push_back(Millis(t3 - t2));
    steps.env.push_back(Millis(t4 - t3));
    steps.shell.push_back(Millis(t5 - t4));
    steps.prompt.push_back(Millis(t6 - t5));
    steps.total.push_back(Millis(t6 - t0));
    // 20 ms between rounds.
    std::this_thread::sleep_for(20ms);
  }
  holder->Close();
  conn->Close();
  return steps;
}

void MeasureSecondTab(AppBench& b, Table& table) {
  Progress("second tab: {} rounds of pooled / fresh tabs, ours and OpenSSH", kTabSamples);
  app::SessionInfo first_tab;
  std::string holder = b.OpenShell(b.Password(), 80, 24, &first_tab);  // keeps the pooled connection
  // The key exchange ours negotiated; passed to OpenSSH as KexAlgorithms so the fresh reference
  // does the same handshake. Empty when the session info has no security data.
  std::string our_kex = first_tab.security ? first_tab.security->key_exchange : "";
  // OpenSSH's own choice of key exchange, for the notes.
  std::string their_kex = RunTimed(b.env().openssh, {}, "true", false, true, 30s).kex;
  std::vector<std::string> same_kex;
  if (!our_kex.empty()) same_kex = {"-o", "KexAlgorithms=" + our_kex};
  std::filesystem::path control = b.env().work / "ctl";
  // The master lets each `ssh -tt` reuse its connection, which is the pooled reference.
  Master master = StartMaster(b.env().openssh, control, Clock::now() + 10s);

  std::vector<double> pooled_call, pooled_prompt, fresh_call, fresh_prompt, ref_pooled, ref_fresh, ref_fresh_default;
  std::string failure;
  // Times the two calls (call) and, from the same start, the first output byte (prompt). The tab
  // closes each round, so the pooled connection is back to carrying only the holder.
  auto ours = [&](app::SSHConnectionParams params, std::vector<double>& call, std::vector<double>& prompt) {
    auto t0 = Clock::now();
    std::string id = b.OpenShell(std::move(params));
    auto t1 = Clock::now();
    if (b.sink().WaitBytes(id, 1, t0 + 10s)) {
      call.push_back(Millis(t1 - t0));
      // The prompt time is when the sink recorded the tab's first output, measured from the same
      // t0 as the call.
      prompt.push_back(Millis(*b.sink().FirstOutputAt(id) - t0));
    } else {
      failure = "a tab showed no prompt";
    }
    b.app().SSHDisconnect(id);
  };
  // Start-to-prompt time of one `ssh -tt`; a control path routes it through the master, extra adds
  // options. The client is terminated either way.
  auto theirs = [&](const std::filesystem::path& ctl, const std::vector<std::string>& extra,
                    std::vector<double>& out) {
    ShellStart s = StartShell(b.env().openssh, ctl, Clock::now() + 10s, extra);
    if (s.ok) {
      out.push_back(s.millis);
    } else {
      failure = "an OpenSSH shell showed no prompt";
    }
    s.child.Terminate();
  };
  auto phase_end = Clock::now() + kTabPhaseLimit;
  for (int i = 0; i < kTabSamples && Clock::now() < phase_end; ++i) {
    ours(b.Password(), pooled_call, pooled_prompt);
    ours(b.Key(), fresh_call, fresh_prompt);  // other credentials: never pooled with the holder
    b.WaitPool(1);                            // the fresh connection went with its only tab
    // Without a master the pooled OpenSSH column stays empty; the failure is noted after the loop.
    if (master.ok) theirs(control, {}, ref_pooled);
    theirs({}, same_kex, ref_fresh);
    theirs({}, {}, ref_fresh_default);
    std::this_thread::sleep_for(20ms);
  }
  b.app().SSHDisconnect(holder);
  master.child.Terminate();
  b.WaitPool(0);
  if (!master.ok) failure = "the OpenSSH control master did not start";
  Progress("second tab: the same requests on the channel layer");
  // The channel-layer rounds get their own 20 s limit.
  TabSteps steps = ChannelTabs(b.env(), kTabSamples, Clock::now() + 20s, failure);

  auto ratio = [](double a, double r) { return r > 0 ? std::optional(a / r) : std::nullopt; };
  // Medians of whatever rounds succeeded; fewer samples than rounds show in the "median of" note.
  double pc = Median(pooled_call), fc = Median(fresh_call), pp = Median(pooled_prompt), fp = Median(fresh_prompt);
  double rp = Median(ref_pooled), rf = Median(ref_fresh), ct = Median(steps.total);
  std::string n = fmt::format("median of {}", pooled_call.size()) + (failure.empty() ? "" : " [" + failure + "]");
  // Call time of pooled against fresh tabs of ours; both include the shell start.
  table.Add("2nd tab, SSHConnect+SSHStartShell (ms)", Fixed(pc, 2), Fixed(fc, 2), ratio(pc, fc),
            "lower is better. ref: the same calls on a fresh connection (key auth, handshake included); " + n);
  table.Add("2nd tab to first prompt byte (ms)", Fixed(pp, 2), Fixed(rp, 2), ratio(pp, rp),
            "ref: `ssh -tt` through a ControlMaster socket (process start included)");
  // The same ours value as the row above, against the channel layer's total, shows what the App
  // adds on top of it.
  table.Add("  channel layer, to first prompt byte", Fixed(pp, 2), Fixed(ct, 2), ratio(pp, ct),
            fmt::format("ref: Connection directly, same requests; medians: probe {:.2f}, open {:.2f}, pty {:.2f}, "
                        "env {:.2f}, shell {:.2f}, prompt {:.2f}",
                        Median(steps.probe), Median(steps.open), Median(steps.pty), Median(steps.env),
                        Median(steps.shell), Median(steps.prompt)));
  table.Add("fresh tab to first prompt byte (ms)", Fixed(fp, 2), Fixed(rf, 2), ratio(fp, rf),
            fmt::format("ref: plain `ssh -tt` (process start + handshake + key auth) with ours' kex {}; with its "
                        "default kex {}: {:.2f} ms",
                        our_kex.empty() ? "?" : our_kex, their_kex.empty() ? "?" : their_kex,
                        Median(ref_fresh_default)));
}

// Idle before loaded, App before channel layer; each series opens and closes its own connections.
void MeasureEcho(AppBench& b, Table& table) {
  Progress("echo: App shell, idle ({} round trips)", kEchoSamples);
  EchoSeries ours_idle = AppEcho(b, false);
  Progress("echo: channel layer, idle");
  EchoSeries ref_idle = ChannelEcho(b.env(), false);
  Progress("echo: App shell beside `cat /dev/zero` on the same connection");
  EchoSeries ours_load = AppEcho(b, true);
  Progress("echo: channel layer beside `cat /dev/zero` on the same connection");
  EchoSeries ref_load = ChannelEcho(b.env(), true);

  auto ratio = [](double a, double r) { return r > 0 ? std::optional(a / r) : std::nullopt; };
  // Builds the bracketed failure notes of both sides, empty when neither failed.
  auto flag = [](const EchoSeries& o, const EchoSeries& r) {
    std::string f = o.failure.empty() ? "" : " [ours: " + o.failure + "]";
    if (!r.failure.empty()) f += " [ref: " + r.failure + "]";
    return f;
  };
  const Summary &oi = ours_idle.summary, &ri = ref_idle.summary, &ol = ours_load.summary, &rl = ref_load.summary;
  table.Add("echo idle p50 (ms)", Fixed(oi.p50, 3), Fixed(ri.p50, 3), ratio(oi.p50, ri.p50),
            fmt::format("lower is better. ref: Connection/Channel directly (no App, no events); n={}/{}", oi.n, ri.n) +
                flag(ours_idle, ref_idle));
  table.Add("echo idle p99 (ms)", Fixed(oi.p99, 3), Fixed(ri.p99, 3), ratio(oi.p99, ri.p99),
            fmt::format("max ours {:.3f}, ref {:.3f}", oi.max, ri.max));
  table.Add("echo under load p50 (ms)", Fixed(ol.p50, 3), Fixed(rl.p50, 3), ratio(ol.p50, rl.p50),
            fmt::format("load: 2nd shell on the same connection, `cat /dev/zero` at {:.0f} MB/s (ours, acked) / "
                        "{:.0f} MB/s (ref); n={}/{}",
                        ours_load.load_mbps, ref_load.load_mbps, ol.n, rl.n) +
                flag(ours_load, ref_load));
  table.Add("echo under load p99 (ms)", Fixed(ol.p99, 3), Fixed(rl.p99, 3), ratio(ol.p99, rl.p99),
            fmt::format("max ours {:.3f}, ref {:.3f}", ol.max, rl.max));
}

// One stream run's timings, bytes and cipher; ok only if the run ended and moved at least the
// whole file.
struct StreamRun {
  bool ok = false;
  double total_s = 0;  // connect to end
  double data_s = 0;   // command sent to end
  uint64_t bytes = 0;
  double cpu_s = 0;  // this process's CPU time in the data phase
  std::string cipher;
};

// A shell with a 200x50 pty cats the stream file; shell and connection are pooled and released at
// the end.
StreamRun AppStream(AppBench& b) {
  StreamRun run;
  auto t0 = Clock::now();
  app::SessionInfo info;
  std::string id = b.OpenShell(b.Password(), 200, 50, &info);
  auto t1 = Clock::now();
  // CPU of the whole process over the data phase, including the sink's decoding.
  double cpu0 = ProcessCpuSeconds();
  // exit after cat ends the shell, so its ssh:closed event marks the end of the data.
  b.Write(id, "stty raw -echo; cat " + b.env().file.string() + "; exit\n");
  bool closed = b.sink().WaitClosed(id, t1 + 120s);
  auto t2 = Clock::now();
  run.cpu_s = ProcessCpuSeconds() - cpu0;
  // On timeout the session is dropped here; otherwise the shell's exit already ended it.
  if (!closed) b.app().SSHDisconnect(id);
  run.bytes = b.sink().Bytes(id);
  // At least, not equal: the count includes whatever else the shell printed, so it can exceed the
  // file size.
  run.ok = closed && run.bytes >= kStreamBytes;
  run.total_s = Seconds(t2 - t0);
  run.data_s = Seconds(t2 - t1);
  run.cipher = info.security ? info.security->cipher : "?";
  b.WaitPool(0);
  return run;
}

// exec without a pty returns exactly the file's bytes; an empty read is EOF.
StreamRun ChannelStream(const Env& env) {
  StreamRun run;
  auto t0 = Clock::now();
  auto conn = ChannelConnect(env);
  auto session = ssh::OpenSession(*conn);
  if (!session) throw std::runtime_error("OpenSession: " + session.error().message());
  auto ch = session->channel;
  if (auto st = ch->RequestExec("cat " + env.file.string()); !st) {
    throw std::runtime_error("exec: " + st.error().message());
  }
  auto t1 = Clock::now();
  bool eof = false;
  while (!eof) {
    // Reads of up to 1 MiB; the whole transfer shares one 120 s deadline from t1.
    auto r = ch->Read(1u << 20, t1 + 120s);
    if (!r) break;
    if (r->empty()) eof = true;
    run.bytes += r->size();
  }
  auto t2 = Clock::now();
  // Exact equality here, since exec output is the file alone.
  run.ok = eof && run.bytes == kStreamBytes;
  run.total_s = Seconds(t2 - t0);
  run.data_s = Seconds(t2 - t1);
  run.cipher = conn->security().cipher;
  ch->Close();
  conn->Close();
  return run;
}

void MeasureStream(AppBench& b, Table& table) {
  const Env& env = b.env();
  Progress("stream: OpenSSH set-up cost (`ssh host true`, 3 runs)");
  std::vector<double> setup;
  for (int i = 0; i < 3; ++i) {
    // The median of three `ssh host true` runs estimates OpenSSH's fixed cost, subtracted below to
    // get its data phase.
    TimedRun r = RunTimed(env.openssh, {}, "true", false, false, 30s);
    if (r.ok) setup.push_back(r.seconds);
  }
  double setup_s = Median(setup);

  std::optional<StreamRun> ours, channel;
  std::optional<TimedRun> ref, ref_tty;
  std::string failure;
  // Keeps the run with the fewest seconds; the first success is kept whatever its time.
  auto keep_best = [](auto& best, const auto& run, double seconds, double best_seconds) {
    if (!best || seconds < best_seconds) best = run;
  };
  for (int round = 1; round <= kStreamRounds; ++round) {
    Progress("stream: round {}/{}: App shell", round, kStreamRounds);
    StreamRun o = AppStream(b);
    if (!o.ok) failure += fmt::format(" [ours: {} of {} bytes]", o.bytes, kStreamBytes);
    if (o.ok) keep_best(ours, o, o.total_s, ours ? ours->total_s : 0);
    Progress("stream: round {}/{}: channel layer", round, kStreamRounds);
    StreamRun c = ChannelStream(env);
    if (!c.ok) failure += fmt::format(" [channel: {} of {} bytes]", c.bytes, kStreamBytes);
    if (c.ok) keep_best(channel, c, c.total_s, channel ? channel->total_s : 0);
    Progress("stream: round {}/{}: ssh -T cat", round, kStreamRounds);
    TimedRun r = RunTimed(env.openssh, {}, "cat " + env.file.string(), false, true, 120s);
    if (!r.ok) failure += " [ssh -T failed]";
    if (r.ok) keep_best(ref, r, r.seconds, ref ? ref->seconds : 0);
    Progress("stream: round {}/{}: ssh -tt raw pty cat", round, kStreamRounds);
    TimedRun t = RunTimed(env.openssh, {}, "stty raw -echo; cat " + env.file.string(), true, false, 120s);
    if (!t.ok) failure += " [ssh -tt failed]";
    if (t.ok) keep_best(ref_tty, t, t.seconds, ref_tty ? ref_tty->seconds : 0);
  }

  // 268435456 bytes in 2 s is 134.2 MB/s.
  auto mbps = [](double s) { return s > 0 ? static_cast<double>(kStreamBytes) / kMB / s : 0.0; };
  auto cell = [&](double s) { return s > 0 ? Fixed(mbps(s), 1) : std::string(); };
  // MB/s ours over MB/s reference = reference seconds over ours.
  auto ratio = [](double ours_s, double ref_s) {
    return ours_s > 0 && ref_s > 0 ? std::optional(ref_s / ours_s) : std::nullopt;
  };
  double o_total = ours ? ours->total_s : 0, o_data = ours ? ours->data_s : 0;
  double c_total = channel ? channel->total_s : 0, c_data = channel ? channel->data_s : 0;
  // OpenSSH's data phase is wall time minus the median set-up; a result of 0 or less leaves the
  // cell empty.
  double r_total = ref ? ref->seconds : 0, r_data = ref ? ref->seconds - setup_s : 0;
  double t_data = ref_tty ? ref_tty->seconds - setup_s : 0;
  table.Add("stream 256 MiB incl. connect (MB/s)", cell(o_total), cell(r_total), ratio(o_total, r_total),
            fmt::format("higher is better; best of {}. ours: App shell, pty, `stty raw -echo; cat file`, base64 "
                        "events decoded+acked; ref: `ssh -T host cat file >/dev/null` wall time; ciphers: ours {}, "
                        "ssh {}; kex ssh {}",
                        kStreamRounds, ours ? ours->cipher : "?", ref ? ref->cipher : "?", ref ? ref->kex : "?") +
                failure);
  table.Add("stream 256 MiB data phase (MB/s)", cell(o_data), cell(r_data), ratio(o_data, r_data),
            fmt::format("ours: command write to ssh:closed; ref: `ssh -T` wall minus median `ssh host true` ({:.0f} ms)",
                        setup_s * 1000));
  table.Add("  vs ssh through a pty, data phase", cell(o_data), cell(t_data), ratio(o_data, t_data),
            "ref: `ssh -tt host 'stty raw -echo; cat file'` wall minus the same set-up (same pty path as ours)");
  table.Add("  channel layer, no pty, data phase", cell(c_data), cell(r_data), ratio(c_data, r_data),
            fmt::format("ours here: Connection/Channel exec `cat file`, no pty, no base64 ({:.1f} MB/s incl. "
                        "connect); ref: `ssh -T` as above",
                        mbps(c_total)));
}

// ---- the bridge ----

// Where the App's events and stream bytes go: the AppSink (no bridge) or the
// bridge server. Switched between measurements, while no session is open.
class Router : public app::EventSink, public ssh::StreamOutlet {
 public:
  // Both pointers are atomic, so threads already emitting see a switch; Route does not wait for
  // calls in flight, which is why it is switched only while no session is open.
  void Route(app::EventSink* events, ssh::StreamOutlet* outlet) {
    events_ = events;
    outlet_ = outlet;
  }
  // Dereferences without a null check, so Route must have been called before the App emits.
  void Emit(std::string_view name, std::vector<nlohmann::ordered_json> values) override {
    events_.load()->Emit(name, std::move(values));
  }
  bool HasListeners(std::string_view name) override { return events_.load()->HasListeners(name); }
  void Send(std::string_view kind, const std::string& id, std::string bytes) override {
    outlet_.load()->Send(kind, id, std::move(bytes));
  }
  bool AwaitCredit(std::string_view kind, const std::string& id, std::stop_token stop) override {
    return outlet_.load()->AwaitCredit(kind, id, std::move(stop));
  }
  void Finished(const std::string& id) override { outlet_.load()->Finished(id); }

 private:
  std::atomic<app::EventSink*> events_{nullptr};
  std::atomic<ssh::StreamOutlet*> outlet_{nullptr};
};

// The bridge server a page would talk to, serving the App's operations.
struct Bridge {
  // Router and AppSink are held by reference and must outlive the Bridge.
  Router& router;
  AppSink& sink;
  bridge::Registry registry;
  std::string pack_bytes;
  bridge::AssetPack pack;
  std::string secret;
  std::unique_ptr<bridge::Server> server;
  std::unique_ptr<app::ServerEvents> glue;

  Bridge(app::App& app, Router& r, AppSink& s) : router(r), sink(s) {
    // The App's operations become callable by name through the registry the server serves.
    app::RegisterOperations(registry, app);
    // A one-file asset pack; the server needs assets, and the benchmarks never fetch them.
    pack_bytes = korvane::testing::BuildPack({{"/index.html", "text/html", "x"}});
    auto parsed = bridge::AssetPack::Parse(pack_bytes);
    if (!parsed) throw std::runtime_error("asset pack: " + parsed.error().message());
    pack = std::move(*parsed);
    bridge::ServerConfig config;
    config.secret = bridge::RandomSecret();
    config.login_token = bridge::RandomSecret();
    config.assets = &pack;
    config.registry = &registry;
    // Copied before config moves into Start, for the windows' cookie.
    secret = config.secret;
    auto started = bridge::Server::Start(std::move(config));
    if (!started) throw std::runtime_error("bridge server: " + started.error().message());
    server = std::move(*started);
    // ServerEvents is both the EventSink and the StreamOutlet that ThroughBridge routes the App
    // to.
    glue = std::make_unique<app::ServerEvents>(server.get());
  }
  uint16_t port() const { return server->port(); }
};

// While it lives, the App's output goes through the bridge; at its end the
// sessions it holds are disconnected, the App's pool is waited for, and the
// output goes back to the AppSink.
class ThroughBridge {
 public:
  // From construction on, the App's events and stream bytes go to the bridge server.
  ThroughBridge(AppBench& b, Bridge& br) : b_(b), br_(br) { br_.router.Route(br_.glue.get(), br_.glue.get()); }
  // Disconnects and drains the pool before routing back, so no session still emits into the bridge
  // after the switch.
  ~ThroughBridge() {
    for (const auto& id : sessions) b_.app().SSHDisconnect(id);
    b_.WaitPool(0);
    br_.router.Route(&br_.sink, &br_.sink);
  }
  ThroughBridge(const ThroughBridge&) = delete;
  ThroughBridge& operator=(const ThroughBridge&) = delete;
  std::vector<std::string> sessions;

 private:
  AppBench& b_;
  Bridge& br_;
};

// A bridge stream run plus the frames the window read and its reading thread's CPU time.
struct BridgeStreamRun {
  StreamRun run;
  uint64_t frames = 0;
  double client_cpu_s = 0;  // the window's reading thread, during the data phase
};

// The App shell stream of AppStream, read by a window through the bridge.
BridgeStreamRun BridgeStream(AppBench& b, Bridge& br) {
  BridgeStreamRun out;
  StreamRun& run = out.run;
  // Declared before ThroughBridge, so at the end the sessions disconnect before the window closes.
  WindowSink window(br.port(), br.secret);
  ThroughBridge through(b, br);
  auto t0 = Clock::now();
  app::SessionInfo info;
  std::string id = b.OpenShell(b.Password(), 200, 50, &info);
  through.sessions.push_back(id);
  auto t1 = Clock::now();
  // The reader's CPU is taken on its own and subtracted from the process CPU, leaving the
  // backend's share.
  double cpu0 = window.ReaderCpuSeconds();
  double process0 = ProcessCpuSeconds();
  uint64_t frames0 = window.frames();
  // The command goes through the bridge as a call, as a page would send it.
  if (!window.Call("App.SSHWrite", {id, "stty raw -echo; cat " + b.env().file.string() + "; exit\n"})) {
    throw std::runtime_error("the window's socket failed");
  }
  auto closed = window.WaitClosed(id, t1 + 120s);
  // The end is when the window read ssh:closed; on timeout, now.
  auto t2 = closed ? *closed : Clock::now();
  out.client_cpu_s = window.ReaderCpuSeconds() - cpu0;
  run.cpu_s = ProcessCpuSeconds() - process0 - out.client_cpu_s;
  out.frames = window.frames() - frames0;
  run.bytes = window.Bytes(id);
  run.ok = closed.has_value() && run.bytes >= kStreamBytes;
  run.total_s = Seconds(t2 - t0);
  run.data_s = Seconds(t2 - t1);
  run.cipher = info.security ? info.security->cipher : "?";
  // Any error the window recorded, such as an error answer to a call, fails the run.
  if (!window.error().empty()) throw std::runtime_error("window: " + window.error());
  return out;
}

// Each round runs the plain App stream, then the bridge stream, keeping each one's fastest data
// phase.
void MeasureBridgeStream(AppBench& b, Bridge& br, Table& table) {
  std::optional<StreamRun> app_best;
  std::optional<BridgeStreamRun> bridge_best;
  std::string failure;
  for (int round = 1; round <= kStreamRounds; ++round) {
    Progress("bridge stream: round {}/{}: App shell, no bridge", round, kStreamRounds);
    StreamRun a = AppStream(b);
    if (!a.ok) failure += fmt::format(" [App: {} of {} bytes]", a.bytes, kStreamBytes);
    if (a.ok && (!app_best || a.data_s < app_best->data_s)) app_best = a;
    Progress("bridge stream: round {}/{}: through the bridge to a window", round, kStreamRounds);
    BridgeStreamRun w = BridgeStream(b, br);
    if (!w.run.ok) failure += fmt::format(" [bridge: {} of {} bytes]", w.run.bytes, kStreamBytes);
    if (w.run.ok && (!bridge_best || w.run.data_s < bridge_best->run.data_s)) bridge_best = w;
  }
  auto mbps = [](double s) { return s > 0 ? static_cast<double>(kStreamBytes) / kMB / s : 0.0; };
  auto cell = [&](double s) { return s > 0 ? Fixed(mbps(s), 1) : std::string(); };
  auto ratio = [](double ours_s, double ref_s) {
    return ours_s > 0 && ref_s > 0 ? std::optional(ref_s / ours_s) : std::nullopt;
  };
  double w_data = bridge_best ? bridge_best->run.data_s : 0, w_total = bridge_best ? bridge_best->run.total_s : 0;
  double a_data = app_best ? app_best->data_s : 0, a_total = app_best ? app_best->total_s : 0;
  // Frames of the best bridge run; with its bytes they give the average frame size: 268435456
  // bytes in 4096 frames is 64 KiB each.
  uint64_t frames = bridge_best ? bridge_best->frames : 0;
  table.Add(
      "bridge stream 256 MiB data phase (MB/s)", cell(w_data), cell(a_data), ratio(w_data, a_data),
      fmt::format("higher is better; best of {}; target >= 0.80. ours: the App shell's `stty raw -echo; cat "
                  "file` read by a bare WebSocket window through the bridge server, every binary frame "
                  "acked as read ({} frames, {:.0f} KiB each on average); ref: the same App shell into "
                  "AppSink (no bridge), same run",
                  kStreamRounds, frames,
                  frames ? static_cast<double>(bridge_best->run.bytes) / 1024.0 / static_cast<double>(frames) : 0.0) +
          failure);
  // Reader CPU over the data phase as a share of one core: 0.5 s of a 2.0 s phase shows 25%.
  table.Add("  incl. connect (MB/s)", cell(w_total), cell(a_total), ratio(w_total, a_total),
            fmt::format("CPU in the data phase: backend {:.2f} s with the bridge, {:.2f} s without; the window's "
                        "reading thread {:.2f} s of its {:.2f} s ({:.0f}% of a core); {} CPUs in all",
                        bridge_best ? bridge_best->run.cpu_s : 0.0, app_best ? app_best->cpu_s : 0.0,
                        bridge_best ? bridge_best->client_cpu_s : 0.0, w_data,
                        w_data > 0 && bridge_best ? 100.0 * bridge_best->client_cpu_s / w_data : 0.0,
                        ::sysconf(_SC_NPROCESSORS_ONLN)));
}

// One echo series through the bridge: a window whose shell runs `cat` in a
// raw pty, one byte at a time as an App.SSHWrite call until the window reads
// the frame with its echo; `loaded`: beside a 2nd shell of the same
// connection streaming `cat /dev/zero` into the same window, acknowledged.
EchoSeries BridgeEcho(AppBench& b, Bridge& br, const app::SSHConnectionParams& params, bool loaded,
                      const EchoPlan& plan) {
  EchoSeries out;
  WindowSink window(br.port(), br.secret);
  ThroughBridge through(b, br);
  std::string echo = b.OpenShell(params);
  through.sessions.push_back(echo);
  // The setup goes through the bridge too; WaitText finds the marker in the first 64 KiB the
  // window keeps.
  window.Call("App.SSHWrite", {echo, kEchoSetup});
  if (!window.WaitText(echo, kReady, Clock::now() + 15s)) throw std::runtime_error("echo shell not ready");
  std::string load;
  uint64_t load0 = 0;
  Clock::time_point t_load0;
  if (loaded) {
    load = b.OpenShell(params);
    through.sessions.push_back(load);
    if (b.app().PooledConnectionCount() != 1) out.failure = "load shell got a connection of its own";
    window.Call("App.SSHWrite", {load, kLoadSetup});
    // Waits for the plan's warm-up of load, 8 MiB by default, within 20 s.
    if (!window.WaitBytes(load, plan.warmup, Clock::now() + 20s)) throw std::runtime_error("load did not start");
    load0 = window.Bytes(load);
    t_load0 = Clock::now();
  }
  uint64_t expected = window.Bytes(echo);
  std::string failure;
  auto samples = SampleEcho(
      [&](Clock::time_point deadline) -> std::optional<Clock::time_point> {
        // A failed send ends the series like a lost echo.
        if (!window.Call("App.SSHWrite", {echo, "x"})) return std::nullopt;
        return window.WaitBytes(echo, ++expected, deadline);
      },
      failure, plan);
  if (loaded) {
    out.load_mbps = static_cast<double>(window.Bytes(load) - load0) / kMB / Seconds(Clock::now() - t_load0);
  }
  // A window error is reported only when sampling itself had no failure.
  if (std::string e = window.error(); !e.empty() && failure.empty()) failure = "window: " + e;
  out.summary = Summarize(std::move(samples));
  if (out.failure.empty()) out.failure = failure;
  return out;
}

// The reference: `ssh -tt` in a local terminal running `cat` in a raw pty,
// through a control master of its own; one byte written to the terminal,
// until its echo can be read there. `loaded`: beside a 2nd `ssh -tt` through
// the same master streaming `cat /dev/zero` to /dev/null.
EchoSeries OpenSshEcho(const Env& env, const OpenSshTarget& target, bool loaded, const EchoPlan& plan) {
  // The static counter gives each series its own control path, echo-ctl-1, echo-ctl-2 and so on,
  // so no two series reuse a socket path.
  static int series = 0;
  EchoSeries out;
  std::filesystem::path control = env.work / fmt::format("echo-ctl-{}", ++series);
  Master master = StartMaster(target, control, Clock::now() + 15s);
  if (!master.ok) throw std::runtime_error("the OpenSSH control master did not start");
  // The echo client runs in a local pty; pty_fd is our side of it.
  Child echo = StartTty(target, control, kEchoCommand, true);
  const int tty = echo.pty_fd();
  // Reads what the terminal shows, until `deadline`; false at the deadline
  // (or when the client went away).
  auto read_some = [&](std::string* seen, Clock::time_point deadline) {
    for (;;) {
      // Polls in slices of at most 1 s, then reads up to 4 KiB; any bytes count as an answer. EOF
      // or a read error returns false, since the client went away.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{tty, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
      if (r < 0 && errno != EINTR) return false;
      if (r <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(tty, buf, sizeof buf);
      if (n > 0) {
        if (seen) seen->append(buf, static_cast<std::size_t>(n));
        return true;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return false;
    }
  };
  std::string seen;
  auto ready_by = Clock::now() + 15s;
  while (seen.find(kReady) == std::string::npos) {
    if (!read_some(&seen, ready_by)) throw std::runtime_error("OpenSSH echo shell not ready: " + seen);
  }
  Child load;
  // Sums the write counters of the master and, when loaded, the load client; an unreadable counter
  // (-1) counts as 0.
  auto written = [&] {
    return std::max<int64_t>(WrittenBytes(master.child.pid()), 0) +
           (loaded ? std::max<int64_t>(WrittenBytes(load.pid()), 0) : 0);
  };
  int64_t load0 = 0;
  Clock::time_point t_load0;
  if (loaded) {
    int64_t base = written();
    load = StartTty(target, control, kLoadCommand, false);
    auto deadline = Clock::now() + 20s;
    // Waits for the plan's warm-up in written bytes, at most 20 s.
    while (written() - base < static_cast<int64_t>(plan.warmup) && Clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    if (written() - base < static_cast<int64_t>(plan.warmup)) out.failure = "load did not start";
    load0 = written();
    t_load0 = Clock::now();
  }
  std::string failure;
  auto samples = SampleEcho(
      [&](Clock::time_point deadline) -> std::optional<Clock::time_point> {
        // One byte into the terminal; any output that becomes readable counts as its echo.
        if (::write(tty, "x", 1) != 1) return std::nullopt;
        if (!read_some(nullptr, deadline)) return std::nullopt;
        return Clock::now();
      },
      failure, plan);
  if (loaded) {
    // The load rate comes from the write counters, not from bytes read here.
    out.load_mbps = static_cast<double>(written() - load0) / kMB / Seconds(Clock::now() - t_load0);
    load.Terminate();
  }
  echo.Terminate();
  master.child.Terminate();
  out.summary = Summarize(std::move(samples));
  if (out.failure.empty()) out.failure = failure;
  return out;
}

// The four echo figures of a link, ours through the bridge beside OpenSSH.
void EchoRows(Table& table, const std::string& prefix, const EchoSeries& ours_idle, const EchoSeries& ref_idle,
              const EchoSeries& ours_load, const EchoSeries& ref_load, const std::string& what) {
  // Ratios are ours over the reference; a reference of 0 leaves the ratio empty.
  auto ratio = [](double a, double r) { return r > 0 ? std::optional(a / r) : std::nullopt; };
  auto flag = [](const EchoSeries& o, const EchoSeries& r) {
    std::string f = o.failure.empty() ? "" : " [ours: " + o.failure + "]";
    if (!r.failure.empty()) f += " [ref: " + r.failure + "]";
    return f;
  };
  const Summary &oi = ours_idle.summary, &ri = ref_idle.summary, &ol = ours_load.summary, &rl = ref_load.summary;
  table.Add(prefix + " idle p50 (ms)", Fixed(oi.p50, 3), Fixed(ri.p50, 3), ratio(oi.p50, ri.p50),
            "lower is better. " + what + fmt::format("; n={}/{}", oi.n, ri.n) + flag(ours_idle, ref_idle));
  table.Add(prefix + " idle p99 (ms)", Fixed(oi.p99, 3), Fixed(ri.p99, 3), ratio(oi.p99, ri.p99),
            fmt::format("target <= 1.50; max ours {:.3f}, ref {:.3f}", oi.max, ri.max));
  table.Add(prefix + " under load p50 (ms)", Fixed(ol.p50, 3), Fixed(rl.p50, 3), ratio(ol.p50, rl.p50),
            fmt::format("load: 2nd shell on the same connection, `cat /dev/zero`; ours into the same window, "
                        "acked per frame, {:.1f} MB/s; ref: 2nd `ssh -tt` through the same master to /dev/null, "
                        "{:.1f} MB/s; n={}/{}",
                        ours_load.load_mbps, ref_load.load_mbps, ol.n, rl.n) +
                flag(ours_load, ref_load));
  table.Add(prefix + " under load p99 (ms)", Fixed(ol.p99, 3), Fixed(rl.p99, 3), ratio(ol.p99, rl.p99),
            fmt::format("max ours {:.3f}, ref {:.3f}", ol.max, rl.max));
  // Ours loaded against ours idle; the note gives OpenSSH's own ratio, e.g. 3.0 ms over 1.5 ms
  // prints 2.00.
  table.Add("  ours: loaded p99 / idle p99", Fixed(ol.p99, 3), Fixed(oi.p99, 3), ratio(ol.p99, oi.p99),
            fmt::format("target <= 3.00 (ref column: our idle p99); OpenSSH's own: {}",
                        ri.p99 > 0 ? Fixed(rl.p99 / ri.p99, 2) : "-"));
}

void MeasureBridgeEcho(AppBench& b, Bridge& br, Table& table) {
  const Env& env = b.env();
  Progress("bridge echo: App shell through the bridge, idle ({} round trips)", kEchoSamples);
  EchoSeries ours_idle = BridgeEcho(b, br, b.Password(), false, {});
  Progress("bridge echo: `ssh -tt` in a local pty, idle");
  EchoSeries ref_idle = OpenSshEcho(env, env.openssh, false, {});
  Progress("bridge echo: through the bridge beside `cat /dev/zero` in the same window");
  EchoSeries ours_load = BridgeEcho(b, br, b.Password(), true, {});
  Progress("bridge echo: `ssh -tt` beside a 2nd `ssh` streaming through the same master");
  EchoSeries ref_load = OpenSshEcho(env, env.openssh, true, {});
  EchoRows(table, "bridge echo", ours_idle, ref_idle, ours_load, ref_load,
           "ours: a bare window calls App.SSHWrite \"x\" until it reads the binary frame with the echo (shell: "
           "`stty raw -echo; exec cat`); ref: `ssh -tt` in a local pty through a ControlMaster, same remote "
           "command, a byte written to the pty until its echo is read there");
}

// The same echo series through fault_proxy; both clients go through one proxy.
void MeasureSlowLinkEcho(AppBench& b, Bridge& br, Table& table) {
  const Env& env = b.env();
  korvane::testing::FaultProxy proxy("127.0.0.1", env.sshd.port());
  proxy.SetDelay(kSlowOneWay);
  proxy.SetRate(kSlowRate);
  // The proxy's port is a new host and port for the App, so the sshd's first fingerprint is
  // accepted for it.
  if (auto st = b.app().AcceptHostKey("127.0.0.1", proxy.port(), env.sshd.host_key_fingerprints()[0]); !st) {
    throw std::runtime_error("AcceptHostKey: " + st.error().Text());
  }
  app::SSHConnectionParams params = b.Password();
  params.port = proxy.port();
  OpenSshTarget slow = env.openssh;
  slow.port = proxy.port();
  // Loaded, a round trip waits behind the load's bytes queued on the link:
  // fewer samples, so that a series ends within its limit.
  const EchoPlan plan{.samples = 300, .phase_limit = 30s, .timeout = 5s, .warmup = 1u << 20};
  // Warm-up of 1 MiB instead of 8: at 4 MB/s, 8 MiB would take more than 2 s.
  const EchoPlan loaded_plan{.samples = 100, .phase_limit = 40s, .timeout = 5s, .warmup = 1u << 20};
  Progress("slow link: {} ms each way, {:.0f} MB/s each way; bridge echo, idle", kSlowOneWay.count(), kSlowRate / kMB);
  EchoSeries ours_idle = BridgeEcho(b, br, params, false, plan);
  Progress("slow link: `ssh -tt` echo, idle");
  EchoSeries ref_idle = OpenSshEcho(env, slow, false, plan);
  Progress("slow link: bridge echo beside `cat /dev/zero`");
  EchoSeries ours_load = BridgeEcho(b, br, params, true, loaded_plan);
  Progress("slow link: `ssh -tt` echo beside a 2nd `ssh` streaming");
  EchoSeries ref_load = OpenSshEcho(env, slow, true, loaded_plan);
  EchoRows(table, "slow link echo", ours_idle, ref_idle, ours_load, ref_load,
           fmt::format("both clients through fault_proxy: +{} ms each way (20 ms round trip), {:.0f} MB/s cap each "
                       "way; ours and ref as in [bridge echo]; up to {} samples idle, {} loaded",
                       kSlowOneWay.count(), kSlowRate / kMB, plan.samples, loaded_plan.samples));
}

// ---- remote files ----

// The desktop's windows as far as a download needs them: the save dialog
// answers with the path set beforehand, as a user who picks that place
// would. No window is ever shown; an open dialog is cancelled.
class SaveDialogShell : public shell::WindowShell {
 public:
  void Answer(const std::filesystem::path& path) {
    std::lock_guard lock(mu_);
    answer_ = path.string();
  }
  // Every window operation does nothing and reports no window, no theme and no clipboard.
  bool OpenOrRaise(const shell::WindowSpec&, shell::Size, shell::Rgba) override { return false; }
  void BringToFront(std::string_view) override {}
  void Close(const std::vector<std::string>&) override {}
  std::vector<std::string> WindowNames() override { return {}; }
  void SetBackground(shell::Rgba) override {}
  std::optional<bool> SystemPrefersDark() override { return std::nullopt; }
  std::optional<std::string> ClipboardText() override { return std::nullopt; }
  bool SetClipboardText(std::string_view) override { return false; }
  std::optional<std::string> ClipboardImagePng() override { return std::nullopt; }
  // Only a save dialog gets the preset answer; any other kind gets an empty string, which cancels
  // it.
  std::optional<std::string> ChooseFile(const shell::FileDialog& dialog) override {
    std::lock_guard lock(mu_);
    return dialog.kind == shell::FileDialog::Kind::kSave ? answer_ : std::string();
  }
  void Quit() override {}

 private:
  std::mutex mu_;  // guards answer_
  std::string answer_;
};

// While it lives, the App has windows, whose save dialog is `dialog`: so a
// download runs through the App's own operation (SFTPDownload).
class WithSaveDialog {
 public:
  // windows_ is declared after dialog, so the pointer it receives is to a constructed object, and
  // it is destroyed first.
  explicit WithSaveDialog(app::App& app)
      : app_(app),
        windows_(&dialog, [](const std::string&) { return std::optional<std::string>(); },
                 [](const std::string&, const std::string&) {}) {
    app_.SetWindows(&windows_);
  }
  // Removes the windows from the App before they are destroyed.
  ~WithSaveDialog() { app_.SetWindows(nullptr); }
  WithSaveDialog(const WithSaveDialog&) = delete;
  WithSaveDialog& operator=(const WithSaveDialog&) = delete;

  SaveDialogShell dialog;

 private:
  app::App& app_;
  shell::Windows windows_;
};

// The files a measurement made, here and in the account's home; removed
// (with a download's ".part") when it ends, however it ends.
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    // Removes each listed path and its ".part" at the end, whether the measurement ended normally
    // or threw.
    for (const auto& p : paths_) Remove(p);
  }
  std::filesystem::path Add(std::filesystem::path p) {
    paths_.push_back(p);
    return p;
  }
  // Removes one now (it stays on the list: removing twice is harmless).
  static void Remove(const std::filesystem::path& p) {
    std::error_code ec;
    // Errors go to the error_code and are ignored, so a file already gone is no problem.
    std::filesystem::remove(p, ec);
    std::filesystem::remove(p.string() + ".part", ec);
  }

 private:
  std::vector<std::filesystem::path> paths_;
};

struct TestFile {
  std::filesystem::path path;
  std::size_t bytes = 0;
  std::string sha256;
};

// `bytes` of random data at `path`; in the account's home (`remote`) it
// belongs to the account, as a file the server reads as that user.
TestFile MakeTestFile(const Env& env, Scratch& scratch, const std::filesystem::path& path, std::size_t bytes,
                      bool remote) {
  // Registered before writing, so even a partial file is removed when a later step throws.
  scratch.Add(path);
  if (!WriteRandomFile(path, bytes)) throw std::runtime_error("cannot write " + path.string());
  if (remote && ::chown(path.c_str(), env.account.uid(), env.account.gid()) != 0) {
    throw std::runtime_error("cannot chown " + path.string());
  }
  // The digest is taken once, after chown, for comparing every copy against it.
  auto sum = Sha256File(path);
  if (!sum) throw std::runtime_error("cannot read back " + path.string());
  return {path, bytes, *sum};
}

// Whether `copy` holds exactly the bytes of `original`.
bool SameBytes(const std::filesystem::path& copy, const TestFile& original) {
  std::error_code ec;
  // Size first, so a short copy fails without hashing the whole file.
  if (std::filesystem::file_size(copy, ec) != original.bytes || ec) return false;
  return Sha256File(copy) == original.sha256;
}

// What the check of the copies found; `checked`: a copy was made at all.
std::string Verdict(bool checked, bool all_same) {
  if (!checked) return "no copy to check";
  return all_same ? "sha256 ok" : "MISMATCH";
}

// A terminal tab with its file browser open: SSHConnect, SSHStartShell and
// SFTPOpen, as the page does; at the end the browser and the tab close and
// the pooled connection is waited for.
class SftpTab {
 public:
  SftpTab(AppBench& b, app::SSHConnectionParams params) : b_(b) {
    id_ = b.OpenShell(std::move(params), 80, 24, &info_);
    // On failure the tab is closed and the pool drained before throwing, since the destructor does
    // not run for an object whose constructor threw.
    if (auto st = b.app().SFTPOpen(id_, 0); !st) {
      b.app().SSHDisconnect(id_);
      b.WaitPool(0);
      throw std::runtime_error("SFTPOpen: " + st.error().Text());
    }
  }
  // Closes the browser, then the tab, then waits for the pool, so the next tab starts without a
  // connection.
  ~SftpTab() {
    b_.app().SFTPClose(id_);
    b_.app().SSHDisconnect(id_);
    b_.WaitPool(0);
  }
  SftpTab(const SftpTab&) = delete;
  SftpTab& operator=(const SftpTab&) = delete;
  const std::string& id() const { return id_; }
  std::string cipher() const { return info_.security ? info_.security->cipher : "?"; }

 private:
  AppBench& b_;
  app::SessionInfo info_;
  std::string id_;
};

// One transfer's outcome: ok, its seconds, and the error text when not ok.
struct Transfer {
  bool ok = false;
  double seconds = 0;
  std::string error;
};

// Runs one blocking transfer call of the App (its error text, or nothing)
// and times it. The call has no deadline of its own: past kSftpLimit the
// tab's SFTP client is closed, which makes it fail.
Transfer TimedCall(app::App& app, const std::string& id, const std::function<std::optional<std::string>()>& call) {
  // The watchdog waits for kSftpLimit; if the call ends first it wakes and returns, otherwise it
  // marks expiry and closes the tab's SFTP client so the blocked call fails.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // guarded by mu
  std::atomic<bool> expired{false};
  std::jthread watchdog([&] {
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, kSftpLimit, [&] { return done; })) return;
    expired = true;
    // Unlocked before SFTPClose, so the calling thread can set done without waiting on a close in
    // progress.
    lock.unlock();
    (void)app.SFTPClose(id);
  });
  Transfer t;
  auto start = Clock::now();
  std::optional<std::string> failed = call();
  t.seconds = Seconds(Clock::now() - start);
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  // Joined before reading expired, so its value is final.
  watchdog.join();
  // An expired call counts as failed even when it returned success.
  t.ok = !failed && !expired;
  // E.g. "stopped after 240 s: " followed by the call's own error.
  if (expired) t.error = fmt::format("stopped after {} s", kSftpLimit.count());
  if (failed) t.error += (t.error.empty() ? "" : ": ") + *failed;
  return t;
}

// SFTPDownload of `remote` into `local` (the save dialog's answer).
Transfer OurDownload(AppBench& b, SaveDialogShell& dialog, const std::string& id, const std::filesystem::path& remote,
                     const std::filesystem::path& local) {
  // Set before the call, since SFTPDownload asks the save dialog for the local path.
  dialog.Answer(local);
  return TimedCall(b.app(), id, [&]() -> std::optional<std::string> {
    if (auto r = b.app().SFTPDownload(id, remote.string()); !r) return r.error().Text();
    return std::nullopt;
  });
}

// SFTPUploadFile of `local` into the account's home; the file lands under
// its own name there (returned in `remote`).
Transfer OurUpload(AppBench& b, const std::string& id, const std::filesystem::path& local,
                   std::filesystem::path& remote) {
  const std::filesystem::path home = b.env().account.home();
  // The expected remote path; any other path the call returns is reported as a failure.
  remote = home / local.filename();
  return TimedCall(b.app(), id, [&]() -> std::optional<std::string> {
    auto r = b.app().SFTPUploadFile(id, home.string(), local.string());
    if (!r) return r.error().Text();
    if (*r != remote.string()) return "written to " + *r;
    return std::nullopt;
  });
}

// 536870912 bytes in 4 s is 134.2 MB/s; 0 seconds gives 0.
double MBps(std::size_t bytes, double seconds) { return seconds > 0 ? static_cast<double>(bytes) / kMB / seconds : 0; }

// ---- ours beside `sftp -b`, both directions ----

// The best run of each kind, in seconds (0: none succeeded).
struct TransferFigures {
  // Fastest seconds of each kind for one direction; 0 means no run of that kind succeeded.
  struct Direction {
    double ours_data = 0;   // the App call on an open tab
    double ours_total = 0;  // SSHConnect to the end of the call
    double ref = 0;         // `sftp -b` wall time
    double ref_sync = 0;    // the same with `get -f` / `put -f` (fsync)
    bool same_bytes = true;
    std::string failure;
  };
  Direction down, up;
  double ref_setup = 0;  // median `sftp -b` wall time for a batch of `pwd`
  std::string our_cipher, ref_cipher, ref_kex;
};

// Each round: our download on a fresh tab, `sftp get` and `get -f`, our upload on another fresh
// tab, `sftp put` and `put -f`. Every copy is removed right after its run.
TransferFigures RunTransfers(AppBench& b, const app::SSHConnectionParams& params, const OpenSshTarget& target,
                             std::size_t bytes, int rounds, const std::string& label) {
  const Env& env = b.env();
  WithSaveDialog dialogs(b.app());
  Scratch scratch;
  // 512 MiB gives the tag "512m", keeping files of different sizes apart.
  const std::string tag = fmt::format("{}m", bytes >> 20);
  Progress("{}: writing {} MiB of random data each side", label, bytes >> 20);
  TestFile remote_src = MakeTestFile(env, scratch, env.account.home() / ("sftp-src-" + tag + ".bin"), bytes, true);
  TestFile local_src = MakeTestFile(env, scratch, env.work / ("sftp-up-" + tag + ".bin"), bytes, false);
  const auto local_copy = scratch.Add(env.work / ("sftp-down-" + tag + ".bin"));
  const auto ref_local_copy = scratch.Add(env.work / ("sftp-ref-down-" + tag + ".bin"));
  // Our upload lands under the local file's own name in the home.
  const auto our_remote_copy = scratch.Add(env.account.home() / local_src.path.filename());
  const auto ref_remote_copy = scratch.Add(env.account.home() / ("sftp-ref-up-" + tag + ".bin"));

  TransferFigures f;
  std::vector<double> setup;
  for (int i = 0; i < 3; ++i) {
    // Three `pwd` batches estimate sftp's fixed cost; the first run also reports cipher and key
    // exchange.
    SftpRun r = RunSftp(target, "pwd", i == 0, 30s);
    if (r.ok) setup.push_back(r.seconds);
    if (i == 0) f.ref_cipher = r.cipher, f.ref_kex = r.kex;
  }
  f.ref_setup = Median(setup);
  // Keeps the fewest seconds, ignoring 0, which marks no run.
  auto keep_best = [](double& best, double seconds) {
    if (seconds > 0 && (best == 0 || seconds < best)) best = seconds;
  };
  auto theirs = [&](TransferFigures::Direction& d, double& best, const std::string& command,
                    const std::filesystem::path& copy, const char* what) {
    SftpRun r = RunSftp(target, command, false, kSftpLimit);
    if (r.ok) {
      keep_best(best, r.seconds);
    } else {
      d.failure += fmt::format(" [ref {} failed]", what);
    }
    Scratch::Remove(copy);
  };
  for (int round = 1; round <= rounds; ++round) {
    Progress("{}: round {}/{}: ours, download", label, round, rounds);
    {
      // t0 before the tab opens, so ours_total covers SSHConnect, the shell, SFTPOpen and the
      // transfer.
      auto t0 = Clock::now();
      SftpTab tab(b, params);
      f.our_cipher = tab.cipher();
      Transfer t = OurDownload(b, dialogs.dialog, tab.id(), remote_src.path, local_copy);
      if (t.ok) {
        keep_best(f.down.ours_data, t.seconds);
        keep_best(f.down.ours_total, Seconds(Clock::now() - t0));
        // same_bytes stays false once any round's copy differs.
        f.down.same_bytes = f.down.same_bytes && SameBytes(local_copy, remote_src);
      } else {
        f.down.failure += " [ours: " + t.error + "]";
      }
      Scratch::Remove(local_copy);
    }
    Progress("{}: round {}/{}: sftp get, get -f", label, round, rounds);
    theirs(f.down, f.down.ref, fmt::format("get {} {}", remote_src.path.string(), ref_local_copy.string()),
           ref_local_copy, "get");
    theirs(f.down, f.down.ref_sync, fmt::format("get -f {} {}", remote_src.path.string(), ref_local_copy.string()),
           ref_local_copy, "get -f");

    Progress("{}: round {}/{}: ours, upload", label, round, rounds);
    {
      auto t0 = Clock::now();
      SftpTab tab(b, params);
      std::filesystem::path written;
      Transfer t = OurUpload(b, tab.id(), local_src.path, written);
      if (t.ok) {
        keep_best(f.up.ours_data, t.seconds);
        keep_best(f.up.ours_total, Seconds(Clock::now() - t0));
        f.up.same_bytes = f.up.same_bytes && SameBytes(our_remote_copy, local_src);
      } else {
        f.up.failure += " [ours: " + t.error + "]";
      }
      Scratch::Remove(our_remote_copy);
    }
    Progress("{}: round {}/{}: sftp put, put -f", label, round, rounds);
    theirs(f.up, f.up.ref, fmt::format("put {} {}", local_src.path.string(), ref_remote_copy.string()),
           ref_remote_copy, "put");
    theirs(f.up, f.up.ref_sync, fmt::format("put -f {} {}", local_src.path.string(), ref_remote_copy.string()),
           ref_remote_copy, "put -f");
  }
  return f;
}

void TransferRows(Table& table, const TransferFigures& f, std::size_t bytes, int rounds, const std::string& prefix,
                  const std::string& how) {
  auto cell = [&](double s) { return s > 0 ? Fixed(MBps(bytes, s), 1) : std::string(); };
  // MB/s ours over MB/s reference = reference seconds over ours.
  auto ratio = [](double ours_s, double ref_s) {
    return ours_s > 0 && ref_s > 0 ? std::optional(ref_s / ours_s) : std::nullopt;
  };
  // The reference's data phase is wall minus set-up; 0 when set-up is not exceeded, which leaves
  // the cell empty.
  auto data = [&](double wall) { return wall > f.ref_setup ? wall - f.ref_setup : 0.0; };
  auto rows = [&](const TransferFigures::Direction& d, const char* dir, const char* get, const std::string& ours) {
    // Whether any of our runs succeeded, which Verdict needs to tell "no copy" from a checked one.
    bool any = d.ours_data > 0;
    table.Add(fmt::format("{} {} MiB {} (MB/s)", prefix, bytes >> 20, dir), cell(d.ours_data), cell(data(d.ref)),
              ratio(d.ours_data, data(d.ref)),
              fmt::format("higher is better; best of {}; {}. ours: {} on a tab whose file browser is open; ref: "
                          "`sftp -b` `{}` wall minus the median `sftp -b` `pwd` ({:.0f} ms); {}; ciphers: ours {}, "
                          "sftp {}; kex sftp {}",
                          rounds, Verdict(any, d.same_bytes), ours, get, f.ref_setup * 1000,
                          how, f.our_cipher, f.ref_cipher.empty() ? "?" : f.ref_cipher,
                          f.ref_kex.empty() ? "?" : f.ref_kex) +
                  d.failure);
    table.Add("  incl. connect (MB/s)", cell(d.ours_total), cell(d.ref), ratio(d.ours_total, d.ref),
              fmt::format("ours: SSHConnect (password) + SSHStartShell + SFTPOpen + the transfer; ref: `sftp -b` "
                          "`{}` wall time (process start, handshake, key auth)",
                          get));
    table.Add(fmt::format("  vs `{} -f` (fsync), data (MB/s)", get), cell(d.ours_data), cell(data(d.ref_sync)),
              ratio(d.ours_data, data(d.ref_sync)),
              std::string(dir) == "download"
                  ? "ref asks the local disk to keep the file before it ends, as ours does (fsync before the "
                    "rename from .part)"
                  : "ref asks the server to fsync the file (fsync@openssh.com); ours does not");
  };
  rows(f.down, "download", "get", "SFTPDownload (the save dialog answered), through .part, fsync, rename");
  rows(f.up, "upload", "put", "SFTPUploadFile into the home directory");
}

void MeasureSftpTransfer(AppBench& b, Table& table) {
  TransferFigures f = RunTransfers(b, b.Password(), b.env().openssh, kSftpBytes, kSftpRounds, "sftp transfer");
  TransferRows(table, f, kSftpBytes, kSftpRounds, "sftp",
               "loopback, the same file and sshd (internal-sftp) for both");
}

// Delay only, no rate cap; with 256 KiB held per direction and 10 ms each way the note gives about
// 26.2 MB/s.
void MeasureSftpSlowLink(AppBench& b, Table& table) {
  const Env& env = b.env();
  korvane::testing::FaultProxy proxy("127.0.0.1", env.sshd.port());
  proxy.SetDelay(kSlowOneWay);
  if (auto st = b.app().AcceptHostKey("127.0.0.1", proxy.port(), env.sshd.host_key_fingerprints()[0]); !st) {
    throw std::runtime_error("AcceptHostKey: " + st.error().Text());
  }
  app::SSHConnectionParams params = b.Password();
  params.port = proxy.port();
  OpenSshTarget slow = env.openssh;
  slow.port = proxy.port();
  TransferFigures f = RunTransfers(b, params, slow, kSftpSlowBytes, kSftpRounds, "sftp slow link");
  TransferRows(table, f, kSftpSlowBytes, kSftpRounds, "sftp slow link",
               fmt::format("both through fault_proxy, +{} ms each way (20 ms round trip), no rate cap (the proxy "
                           "holds at most 256 KiB per direction, which caps a direction near {:.0f} MB/s)",
                           kSlowOneWay.count(), (256 << 10) / kMB / Seconds(kSlowOneWay)));
}

// ---- keystrokes beside a transfer on the same connection ----

struct LoadedEcho {
  // One echo series beside a transfer, the transfer's outcome, and whether its copy matched.
  EchoSeries series;
  Transfer transfer;
  bool same_bytes = false;
};

// One echo series on the tab's shell (a raw `cat`), sampled only while
// `transfer` runs on the tab's SFTP client and once it has moved
// kLoadWarmup bytes (`progress` says how many it has).
LoadedEcho EchoBesideTransfer(AppBench& b, const std::string& id, const std::function<Transfer()>& transfer,
                              const std::function<std::uintmax_t()>& progress) {
  LoadedEcho out;
  std::atomic<bool> running{true};
  // The transfer runs on its own thread; running drops when it returns.
  std::jthread worker([&] {
    out.transfer = transfer();
    running = false;
  });
  auto deadline = Clock::now() + 20s;
  while (running && progress() < kLoadWarmup && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Sampling starts after kLoadWarmup (8 MiB) moved or 20 s; if the transfer has already ended,
  // the series is flagged and while_loaded ends it at once.
  if (!running) out.series.failure = "the transfer ended before the series began";
  EchoPlan plan;
  // The echo phase may last as long as a transfer may.
  plan.phase_limit = kSftpLimit;
  plan.while_loaded = [&] { return running.load(); };
  uint64_t expected = b.sink().Bytes(id);
  std::string failure;
  auto samples = SampleEcho(
      [&](Clock::time_point by) {
        if (!b.app().SSHWrite(id, "x")) return BackNow(false);
        return BackNow(b.sink().WaitBytes(id, ++expected, by));
      },
      failure, plan);
  worker.join();  // TimedCall bounds the transfer
  out.series.summary = Summarize(std::move(samples));
  if (out.series.failure.empty()) out.series.failure = failure;
  // A failed transfer is appended to the series' failure.
  if (!out.transfer.ok) out.series.failure += " transfer: " + out.transfer.error;
  return out;
}

void MeasureSftpEcho(AppBench& b, Table& table) {
  const Env& env = b.env();
  WithSaveDialog dialogs(b.app());
  Scratch scratch;
  Progress("sftp echo: writing {} MiB of random data each side", kSftpBytes >> 20);
  TestFile remote_src = MakeTestFile(env, scratch, env.account.home() / "sftp-echo-src.bin", kSftpBytes, true);
  TestFile local_src = MakeTestFile(env, scratch, env.work / "sftp-echo-up.bin", kSftpBytes, false);
  const auto local_copy = scratch.Add(env.work / "sftp-echo-down.bin");
  const auto remote_copy = scratch.Add(env.account.home() / local_src.path.filename());

  SftpTab tab(b, b.Password());
  const std::string& id = tab.id();
  b.Write(id, kEchoSetup);
  if (!b.sink().WaitText(id, kReady, Clock::now() + 10s)) throw std::runtime_error("echo shell not ready");
  // A note, empty when the tab uses the only pooled connection.
  std::string shared = b.app().PooledConnectionCount() == 1 ? "" : " [more than one pooled connection]";

  Progress("sftp echo: idle ({} round trips)", kEchoSamples);
  EchoSeries idle;
  {
    uint64_t expected = b.sink().Bytes(id);
    auto samples = SampleEcho(
        [&](Clock::time_point by) {
          if (!b.app().SSHWrite(id, "x")) return BackNow(false);
          return BackNow(b.sink().WaitBytes(id, ++expected, by));
        },
        idle.failure);
    idle.summary = Summarize(std::move(samples));
  }

  auto size_of = [](const std::filesystem::path& p) -> std::uintmax_t {
    std::error_code ec;
    auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
  };
  Progress("sftp echo: beside a {} MiB download on the same connection", kSftpBytes >> 20);
  // Progress is the ".part" file plus the final name, so it keeps counting across the rename at
  // the end.
  LoadedEcho down = EchoBesideTransfer(
      b, id, [&] { return OurDownload(b, dialogs.dialog, id, remote_src.path, local_copy); },
      [&] { return size_of(local_copy.string() + ".part") + size_of(local_copy); });
  down.same_bytes = down.transfer.ok && SameBytes(local_copy, remote_src);
  Scratch::Remove(local_copy);

  Progress("sftp echo: beside a {} MiB upload on the same connection", kSftpBytes >> 20);
  // Upload progress is the remote copy's size as the server writes it.
  LoadedEcho up = EchoBesideTransfer(
      b, id,
      [&] {
        std::filesystem::path written;
        return OurUpload(b, id, local_src.path, written);
      },
      [&] { return size_of(remote_copy); });
  up.same_bytes = up.transfer.ok && SameBytes(remote_copy, local_src);
  Scratch::Remove(remote_copy);

  auto ratio = [](double a, double r) { return r > 0 ? std::optional(a / r) : std::nullopt; };
  auto flag = [](const EchoSeries& s) { return s.failure.empty() ? std::string() : " [" + s.failure + "]"; };
  const Summary& i = idle.summary;
  // The idle rows have no reference; the loaded rows below use them as theirs.
  table.Add("sftp echo idle p50 (ms)", Fixed(i.p50, 3), "", std::nullopt,
            fmt::format("lower is better. A tab whose shell runs `stty raw -echo; exec cat` and whose file "
                        "browser is open, nothing transferring; SSHWrite \"x\" until the echo arrives; n={}; max "
                        "{:.3f}",
                        i.n, i.max) +
                flag(idle) + shared);
  table.Add("sftp echo idle p99 (ms)", Fixed(i.p99, 3), "", std::nullopt, "the reference for the rows below");
  auto rows = [&](const LoadedEcho& l, const char* what, const char* how) {
    const Summary& s = l.series.summary;
    table.Add(fmt::format("  during {} p50 (ms)", what), Fixed(s.p50, 3), Fixed(i.p50, 3), ratio(s.p50, i.p50),
              fmt::format("ref: idle, same shell. Beside {} of {} MiB on the same tab's SFTP client (same "
                          "connection), {:.1f} MB/s while typed into; samples only while it ran, after {} MiB; "
                          "n={}; {}",
                          how, kSftpBytes >> 20, l.transfer.ok ? MBps(kSftpBytes, l.transfer.seconds) : 0.0,
                          kLoadWarmup >> 20, s.n, Verdict(l.transfer.ok, l.same_bytes)) +
                  flag(l.series));
    table.Add(fmt::format("  during {} p99 (ms)", what), Fixed(s.p99, 3), Fixed(i.p99, 3), ratio(s.p99, i.p99),
              fmt::format("ours/ref = loaded p99 / idle p99; max {:.3f}", s.max));
  };
  rows(down, "download", "SFTPDownload");
  rows(up, "upload", "SFTPUploadFile");
}

// ---- memory during a long transfer ----

void MeasureSftpMemory(AppBench& b, Table& table) {
  const Env& env = b.env();
  WithSaveDialog dialogs(b.app());
  Scratch scratch;
  Progress("sftp memory: writing {} MiB of random data each side", kSftpBigBytes >> 20);
  TestFile remote_src = MakeTestFile(env, scratch, env.account.home() / "sftp-big-src.bin", kSftpBigBytes, true);
  TestFile local_src = MakeTestFile(env, scratch, env.work / "sftp-big-up.bin", kSftpBigBytes, false);
  const auto local_copy = scratch.Add(env.work / "sftp-big-down.bin");
  const auto remote_copy = scratch.Add(env.account.home() / local_src.path.filename());
  const auto ref_local_copy = scratch.Add(env.work / "sftp-big-ref-down.bin");
  const auto ref_remote_copy = scratch.Add(env.account.home() / "sftp-big-ref-up.bin");

  struct Ours {
    Transfer transfer;
    int64_t baseline_kib = 0, peak_kib = 0;
    int samples = 0;
    bool same_bytes = false;
  };
  // Baseline after 300 ms, then a sample every 100 ms during the transfer; the peak is at least
  // the baseline, so growth is never negative.
  auto measure = [&](const std::function<Transfer()>& run) {
    Ours o;
    std::this_thread::sleep_for(300ms);  // let the tab's set-up settle
    o.baseline_kib = ReadMemory().vm_rss_kib;
    // The sampler thread starts at construction and takes its first sample at once.
    PeakSampler sampler([] { return ReadMemory().vm_rss_kib; }, kMemoryEvery);
    o.transfer = run();
    sampler.Stop();
    o.peak_kib = std::max(sampler.peak_kib(), o.baseline_kib);
    o.samples = sampler.samples();
    return o;
  };
  Ours down, up;
  {
    SftpTab tab(b, b.Password());
    Progress("sftp memory: ours, {} MiB download", kSftpBigBytes >> 20);
    down = measure([&] { return OurDownload(b, dialogs.dialog, tab.id(), remote_src.path, local_copy); });
    down.same_bytes = down.transfer.ok && SameBytes(local_copy, remote_src);
    Scratch::Remove(local_copy);
    Progress("sftp memory: ours, {} MiB upload", kSftpBigBytes >> 20);
    up = measure([&] {
      std::filesystem::path written;
      return OurUpload(b, tab.id(), local_src.path, written);
    });
    up.same_bytes = up.transfer.ok && SameBytes(remote_copy, local_src);
    Scratch::Remove(remote_copy);
  }
  Progress("sftp memory: sftp get / put of the same files");
  // kMemoryEvery makes RunSftp sample the sftp and ssh processes at the same rate as ours.
  SftpRun ref_down =
      RunSftp(env.openssh, fmt::format("get {} {}", remote_src.path.string(), ref_local_copy.string()), false,
              kSftpLimit, kMemoryEvery);
  Scratch::Remove(ref_local_copy);
  SftpRun ref_up = RunSftp(env.openssh, fmt::format("put {} {}", local_src.path.string(), ref_remote_copy.string()),
                           false, kSftpLimit, kMemoryEvery);
  Scratch::Remove(ref_remote_copy);

  auto mib = [](int64_t kib) { return static_cast<double>(kib) / 1024.0; };
  auto row = [&](const Ours& o, const SftpRun& r, const char* dir, const char* call, const char* get) {
    // Peak over baseline in MiB: 102400 to 112640 KiB gives 10.0.
    double growth = mib(o.peak_kib - o.baseline_kib);
    double ref = mib(r.peak_pss_kib);
    table.Add(fmt::format("RSS growth, {} MiB {} (MiB)", kSftpBigBytes >> 20, dir), Fixed(growth, 1),
              r.ok && ref > 0 ? Fixed(ref, 1) : "", r.ok && ref > 0 ? std::optional(growth / ref) : std::nullopt,
              fmt::format("lower is better. ours: the backend's VmRSS peak over its baseline ({:.1f} MiB), sampled "
                          "every {} ms ({} samples) during {} at {:.1f} MB/s; {}; ref: `sftp -b` `{}` of the same "
                          "file, peak of sftp + ssh summed PSS (summed VmRSS peak {:.1f} MiB; {} samples) at "
                          "{:.1f} MB/s incl. connect",
                          mib(o.baseline_kib), kMemoryEvery.count(), o.samples, call,
                          o.transfer.ok ? MBps(kSftpBigBytes, o.transfer.seconds) : 0.0,
                          Verdict(o.transfer.ok, o.same_bytes), get,
                          mib(r.peak_rss_kib), r.memory_samples, r.ok ? MBps(kSftpBigBytes, r.seconds) : 0.0) +
                  (o.transfer.ok ? "" : " [ours: " + o.transfer.error + "]") + (r.ok ? "" : " [ref failed]"));
  };
  row(down, ref_down, "download", "SFTPDownload", "get");
  row(up, ref_up, "upload", "SFTPUploadFile", "put");
}

// The first three fields of /proc/loadavg.
// ---- tunnels ----

// A server on the "remote" side that sends kStreamBytes to every connection
// and closes it.
class BulkServer {
 public:
  // Each accepted connection gets kStreamBytes of one repeated byte in 1 MiB sends and is then
  // closed; connections are served one at a time on one thread.
  BulkServer() : listener_(korvane::testing::ListenLoopback(0)), port_(korvane::testing::LocalPort(listener_.get())) {
    if (!listener_) throw std::runtime_error("bulk server: cannot listen");
    thread_ = std::thread([this] {
      std::string chunk(1u << 20, '\x5a');
      for (;;) {
        int c = ::accept(listener_.get(), nullptr, nullptr);
        // accept fails once the destructor shuts the listener down, which ends the thread.
        if (c < 0) return;
        for (std::size_t sent = 0; sent < kStreamBytes;) {
          ssize_t n = ::send(c, chunk.data(), std::min(chunk.size(), kStreamBytes - sent), MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        ::close(c);
      }
    });
  }
  ~BulkServer() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    // Joined after the shutdown, so the thread has left accept before the listener is closed.
    thread_.join();
  }
  int port() const { return port_; }

 private:
  korvane::testing::OwnedFd listener_;
  int port_;
  std::thread thread_;
};

// Seconds to read everything from 127.0.0.1:port; 0 when it fails or comes
// short.
double TimedDownload(int port) {
  // The clock includes the TCP connect; a 10 s silence, EOF or 120 s in all ends the read, and
  // anything but exactly kStreamBytes gives 0.
  auto start = Clock::now();
  korvane::testing::OwnedFd fd = korvane::testing::ConnectTcp("127.0.0.1", port, 5s);
  if (!fd) return 0;
  std::string buf(1u << 20, '\0');
  std::size_t got = 0;
  auto deadline = Clock::now() + 120s;
  while (Clock::now() < deadline) {
    auto piece = korvane::testing::RecvSome(fd.get(), 10s, buf.size());
    if (!piece || piece->empty()) break;
    got += piece->size();
  }
  return got == kStreamBytes ? Seconds(Clock::now() - start) : 0;
}

void MeasureTunnel(AppBench& b, Table& table) {
  BulkServer server;
  auto info = b.app().SSHConnect(b.Key());
  if (!info || info->status != "connected") throw std::runtime_error("SSHConnect failed");
  // Local port 0 lets the App pick one; *bound is the port it got.
  auto bound = b.app().SSHOpenTunnel(info->id, 0, "127.0.0.1", server.port());
  if (!bound) throw std::runtime_error("SSHOpenTunnel: " + bound.error().Text());

  // The reference tunnel listens on a port picked free beforehand.
  const int ref_port = korvane::testing::PickFreePort();
  Child ref(SshArgv(b.env().openssh,
                    {"-N", "-o", "ExitOnForwardFailure=yes", "-L",
                     fmt::format("127.0.0.1:{}:127.0.0.1:{}", ref_port, server.port())},
                    {}),
            SpawnOptions{});
  bool listening = false;
  // Polls until `ssh -L` accepts, up to 15 s; without that the reference rounds are skipped.
  for (auto deadline = Clock::now() + 15s; !listening && Clock::now() < deadline;) {
    listening = static_cast<bool>(korvane::testing::ConnectTcp("127.0.0.1", ref_port, 1s));
    if (!listening) std::this_thread::sleep_for(50ms);
  }
  // The probe connection above made the server send to nobody; let it go.
  std::this_thread::sleep_for(200ms);

  double ours = 0, theirs = 0;
  for (int round = 1; round <= kStreamRounds; ++round) {
    Progress("tunnel: round {}/{}: SSHOpenTunnel", round, kStreamRounds);
    double o = TimedDownload(*bound);
    // Keeps the fewest seconds of our runs; 0 from a failed run is ignored.
    if (o > 0 && (ours == 0 || o < ours)) ours = o;
    if (!listening) continue;
    Progress("tunnel: round {}/{}: ssh -L", round, kStreamRounds);
    double r = TimedDownload(ref_port);
    if (r > 0 && (theirs == 0 || r < theirs)) theirs = r;
  }
  b.app().SSHDisconnect(info->id);
  auto mbps = [](double s) { return s > 0 ? Fixed(static_cast<double>(kStreamBytes) / kMB / s, 1) : std::string(); };
  table.Add("tunnel download 256 MiB (MB/s)", mbps(ours), mbps(theirs),
            ours > 0 && theirs > 0 ? std::optional(theirs / ours) : std::nullopt,
            fmt::format("higher is better; best of {}. ours: SSHOpenTunnel to a loopback server on the server side, "
                        "read by a local client; ref: `ssh -N -L` to the same server; our cipher {}",
                        kStreamRounds, info->security ? info->security->cipher : "?"));
}

// The 1, 5 and 15 minute load averages, space-separated.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Everything before the first newline.
std::string FirstLine(std::string s) {
  if (auto nl = s.find('\n'); nl != std::string::npos) s.resize(nl);
  return s;
}

// `only`: run the sections whose titles contain one of these (all when empty).
int Run(const std::vector<std::string>& only) {
  // The accounts and the sshd need root, so without it the run stops with exit status 2.
  if (::geteuid() != 0) {
    std::fputs("korvane_bench needs root (throwaway accounts and a private sshd)\n", stderr);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::unsetenv("SSH_AUTH_SOCK");

  // Load average at the start, set against the one at the end in the footer.
  const std::string load_before = LoadAverage();
  Progress("setting up: account, sshd, key, {} MiB file", kStreamBytes >> 20);
  Env env;
  Prepare(env);
  std::filesystem::create_directories(env.work / "home");
  // The App created below sees this fresh home under the work directory.
  korvane::testing::ScopedHome home(env.work / "home");

  AppSink sink;
  Router router;
  // The router starts on the AppSink; the bridge tests switch it and switch it back.
  router.Route(&sink, &sink);
  auto created = app::App::Create({.events = &router});
  if (!created) throw std::runtime_error("App::Create: " + created.error().message());
  std::unique_ptr<app::App> app = std::move(*created);
  app->SetStreamOutlet(&router);
  // The loopback sshd's host key is accepted up front, so connections need no host-key answer.
  if (auto st = app->AcceptHostKey("127.0.0.1", env.sshd.port(), env.sshd.host_key_fingerprints()[0]); !st) {
    throw std::runtime_error("AcceptHostKey: " + st.error().Text());
  }
  Bridge bridge(*app, router, sink);
  AppBench bench(env, *app, sink);

  Table table;
  struct Step {
    const char* title;
    std::function<void(AppBench&, Table&)> run;
  };
  // Sections run in this order; later ones find the App with no open session, as earlier ones
  // drain the pool.
  const Step steps[] = {
      {"backend memory", MeasureMemory},
      {"second tab", MeasureSecondTab},
      {"keystroke echo", MeasureEcho},
      {"stream throughput", MeasureStream},
      {"bridge stream", [&](AppBench& b, Table& t) { MeasureBridgeStream(b, bridge, t); }},
      {"bridge echo", [&](AppBench& b, Table& t) { MeasureBridgeEcho(b, bridge, t); }},
      {"bridge echo, slow link", [&](AppBench& b, Table& t) { MeasureSlowLinkEcho(b, bridge, t); }},
      {"sftp transfer", MeasureSftpTransfer},
      {"sftp slow link", MeasureSftpSlowLink},
      {"sftp echo", MeasureSftpEcho},
      {"sftp memory", MeasureSftpMemory},
      {"tunnel", MeasureTunnel},
  };
  for (const Step& step : steps) {
    // A section runs when any argument is a substring of its title; "bridge" picks the three
    // bridge sections.
    if (!only.empty() && std::none_of(only.begin(), only.end(), [&](const std::string& word) {
          return std::string_view(step.title).find(word) != std::string_view::npos;
        })) {
      continue;
    }
    table.Section(step.title);
    try {
      step.run(bench, table);
    } catch (const std::exception& e) {
      Progress("{} failed: {}", step.title, e.what());
      table.Add("FAILED", "", "", std::nullopt, e.what());
      bench.WaitPool(0);
    }
  }
  // Back to the AppSink before the bridge stops, so nothing emits into a stopped server.
  router.Route(&sink, &sink);
  bridge.server->Stop();
  app->Shutdown();
  app.reset();

  utsname u{};
  ::uname(&u);
  // The first line of `ssh -V`, naming the reference client in the header.
  std::string openssh = FirstLine(korvane::testing::RunProcess({"ssh", "-V"}).output);
  std::printf("\nkorvane %s benchmarks — loopback sshd, Release build, %ld CPUs, kernel %s\n", app::kVersion,
              ::sysconf(_SC_NPROCESSORS_ONLN), u.release);
  std::printf("libssh %s; reference client/server: %s\n\n", KORVANE_LIBSSH_VERSION, openssh.c_str());
  std::fputs(table.Render().c_str(), stdout);
  std::printf("\nours/ref: for MB/s a value above 1 means ours is faster; for ms and MiB a value below 1 means "
              "ours is faster/smaller.\ntotal run time %.1f s; load average (1, 5, 15 min) at the start %s, at the "
              "end %s (other work on the machine skews every figure)\n",
              Seconds(Clock::now() - g_start), load_before.c_str(), LoadAverage().c_str());
  return 0;
}

}  // namespace
}  // namespace korvane::bench

// Arguments, if any, pick sections by a word of their titles
// (`korvane_bench bridge`); with none, everything runs.
int main(int argc, char** argv) {
  // An exception escaping Run, e.g. from setting up the account or sshd, exits with status 1.
  try {
    return korvane::bench::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvane_bench: %s\n", e.what());
    return 1;
  }
}
