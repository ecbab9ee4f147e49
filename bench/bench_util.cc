/*
 * Benchmark helpers: nearest-rank summaries of samples, /proc readers for memory, child ids and
 * written bytes, a thread that tracks a peak value, and a SHA-256 of a file through OpenSSL's EVP
 * interface. It also writes random files, spawns child processes with pipes or a pseudo-terminal
 * and later kills and reaps them, and renders aligned result tables. A Child owns its process and
 * descriptors, and destruction or move-assignment terminates whatever it held before.
 */
#include "bench_util.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace korvane::bench {

Summary Summarize(std::vector<double> samples) {
  Summary s;
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
  // Nearest-rank percentile: k = ceil(p·n), clamped to 1..n and used as a 1-based index. With 10
  // samples, p 0.99 gives k 10, the maximum, and p 0.5 gives k 5, the fifth smallest.
  auto rank = [&](double p) {
    auto k = static_cast<std::size_t>(std::ceil(p * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(k, 1, samples.size()) - 1];
  };
  s.n = samples.size();
  s.p50 = rank(0.50);
  s.p99 = rank(0.99);
  s.min = samples.front();
  s.max = samples.back();
  return s;
}

// Being the nearest-rank p50, the median of an even count is the lower middle value: {1,2,3,4}
// gives 2.
double Median(std::vector<double> samples) { return Summarize(std::move(samples)).p50; }

namespace {

// The value in KiB of a "Name:   123 kB" line of a /proc file.
int64_t ProcField(const std::string& path, std::string_view name) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The colon must follow the name directly, so "Pss" does not match a longer field such as
    // "Pss_Anon". strtoll skips the padding and stops at " kB".
    if (line.rfind(name, 0) == 0 && line.size() > name.size() && line[name.size()] == ':') {
      return std::strtoll(line.c_str() + name.size() + 1, nullptr, 10);
    }
  }
  // A missing file or field reads as 0.
  return 0;
}

}  // namespace

Memory ReadMemory(pid_t pid) {
  // pid 0 means this process.
  std::string base = pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid);
  Memory m;
  m.vm_rss_kib = ProcField(base + "/status", "VmRSS");
  m.rss_anon_kib = ProcField(base + "/status", "RssAnon");
  m.pss_kib = ProcField(base + "/smaps_rollup", "Pss");
  return m;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
  // This file lists only the children of the thread whose id equals pid, so children forked by
  // other threads are not included.
  std::ifstream in(fmt::format("/proc/{0}/task/{0}/children", pid));
  std::vector<pid_t> out;
  for (pid_t child = 0; in >> child;) out.push_back(child);
  return out;
}

PeakSampler::PeakSampler(std::function<int64_t()> read, std::chrono::milliseconds every) {
  // The thread reads, keeps the largest positive value and counts it, then sleeps for every. The
  // load and store of peak_ are separate steps, which this single writer thread makes sufficient.
  thread_ = std::jthread([this, read = std::move(read), every](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    for (;;) {
      if (int64_t v = read(); v > 0) {
        peak_.store(std::max(peak_.load(), v));
        samples_.fetch_add(1);
      }
      std::unique_lock lock(mu);
      // The predicate is never true, so this is a sleep that a stop request cuts short; the thread
      // then returns at once.
      if (cv.wait_for(lock, stop, every, [] { return false; }); stop.stop_requested()) return;
    }
  });
}

// A second call finds the thread already joined and returns.
void PeakSampler::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

std::optional<std::string> Sha256File(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  // Reads 1 MiB at a time. A short read ends the loop, and ferror then tells end-of-file apart
  // from a read error.
  std::vector<char> buf(1 << 20);
  while (ok) {
    std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n > 0) ok = EVP_DigestUpdate(ctx.get(), buf.data(), n) == 1;
    if (n < buf.size()) break;
  }
  ok = ok && !std::ferror(f);
  std::fclose(f);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return std::nullopt;
  std::string hex;
  // Two lowercase hex digits per digest byte, so SHA-256 gives 64 characters.
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

double ProcessCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // User plus system time of all threads in this process, not counting its children.
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

int64_t WrittenBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string line;
  while (std::getline(in, line)) {
    // wchar counts bytes passed to write calls, whether or not they reach a disk. -1 means the
    // file was unreadable or had no such line.
    if (line.rfind("wchar:", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

bool WriteRandomFile(const std::filesystem::path& path, std::size_t bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // splitmix64, seeded from the clock: fast, and without repeats a
  // compressor could exploit.
  uint64_t state = static_cast<uint64_t>(Clock::now().time_since_epoch().count()) | 1;
  std::vector<uint64_t> block(1 << 17);  // 1 MiB
  bool ok = true;
  for (std::size_t done = 0; done < bytes && ok;) {
    for (auto& w : block) {
      uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      w = z ^ (z >> 31);
    }
    // The last block is cut short: 2.5 MiB writes 1 MiB, 1 MiB, then 0.5 MiB.
    std::size_t n = std::min(bytes - done, block.size() * sizeof(uint64_t));
    ok = std::fwrite(block.data(), 1, n, f) == n;
    done += n;
  }
  return std::fclose(f) == 0 && ok;
}

// ---- Child ----

namespace {

std::string FindProgram(const std::string& name) {
  // A name containing a slash is used as given. An empty PATH entry stands for the current
  // directory, and "" means nothing executable was found.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

int OpenOrNull(const std::filesystem::path& path, int flags) {
  // Both opens are close-on-exec, so only the dup2 copies survive exec. An empty path gives
  // /dev/null with the given flags; otherwise the file is created or truncated with mode 0600.
  if (path.empty()) return ::open("/dev/null", flags | O_CLOEXEC);
  return ::open(path.c_str(), flags | O_CLOEXEC | O_CREAT | O_TRUNC, 0600);
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw std::runtime_error("spawn: empty argv");
  std::string program = FindProgram(argv[0]);
  if (program.empty()) throw std::runtime_error("spawn: " + argv[0] + " not found");
  std::vector<char*> args;
  // execv takes non-const pointers but does not modify the strings, and argv outlives the exec in
  // this call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Everything is prepared before fork: the child only duplicates
  // descriptors and execs (this process has other threads).
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
  int child_in = -1, child_out = -1;
  int pty_ours = -1;
  if (options.pty) {
    termios raw{};
    ::cfmakeraw(&raw);
    // A raw-mode terminal of 24 rows by 80 columns. Standard error still goes to a file or
    // /dev/null.
    winsize size{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
    int theirs = -1;
    if (::openpty(&pty_ours, &theirs, nullptr, &raw, &size) != 0) throw std::runtime_error("spawn: openpty");
    ::fcntl(pty_ours, F_SETFD, FD_CLOEXEC);
    ::fcntl(theirs, F_SETFD, FD_CLOEXEC);
    child_in = theirs;
    // A second descriptor for the same terminal lets the parent close child_in and child_out as
    // two separate descriptors.
    child_out = ::fcntl(theirs, F_DUPFD_CLOEXEC, 0);
  } else {
    if (options.pipe_stdin) {
      if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("spawn: pipe");
      child_in = in_pipe[0];
    } else {
      child_in = OpenOrNull({}, O_RDONLY);
    }
    if (options.pipe_stdout) {
      if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("spawn: pipe");
      child_out = out_pipe[1];
    } else {
      child_out = OpenOrNull(options.stdout_file, O_WRONLY);
    }
  }
  int child_err = OpenOrNull(options.stderr_file, O_WRONLY);
  // Captured before fork so the child can tell whether its parent died before the death signal was
  // armed.
  pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("spawn: fork");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    if (options.pty) {
      // A session of its own, with the terminal as its controlling one.
      ::setsid();
      ::ioctl(child_in, TIOCSCTTY, 0);
    }
    ::dup2(child_in, 0);
    ::dup2(child_out, 1);
    ::dup2(child_err, 2);
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
  pid_ = pid;
  reaped_ = false;
  ::close(child_in);
  ::close(child_out);
  ::close(child_err);
  // These stay -1 when their stream was not piped, and in pty mode only pty_fd_ is set.
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  pty_fd_ = pty_ours;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Any process this object already held is ended first. The source is left with pid -1 and
    // marked reaped, so its destructor leaves the process alone.
    Terminate();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, true);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    pty_fd_ = std::exchange(other.pty_fd_, -1);
  }
  return *this;
}

Child::~Child() { Terminate(); }

bool Child::WaitOutput(Clock::time_point deadline) {
  if (stdout_fd_ < 0) return false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return false;
    pollfd p{stdout_fd_, POLLIN, 0};
    // The wait is capped at 1 s so EINTR and the deadline are rechecked. The +1 keeps a remainder
    // truncated to 0 ms from becoming a non-blocking poll.
    int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left + 1, 1000)));
    // True on readable data or hangup alike.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

void Child::Reaped(int status) {
  reaped_ = true;
  // -1 when the process ended by a signal.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Child::WaitExit(Clock::time_point deadline) {
  // Once reaped, the answer is true only if a process was ever started.
  if (reaped_) return pid_ > 0;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      Reaped(status);
      return true;
    }
    // Any other waitpid failure is treated as the process being gone, and exit_code_ stays unset.
    if (r < 0 && errno != EINTR) {
      reaped_ = true;
      return true;
    }
    if (Clock::now() >= deadline) return false;
    // Exit times are read to about 0.2 ms.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void Child::CloseFds() {
  // std::exchange leaves -1 behind, so repeated calls close nothing twice.
  if (stdin_fd_ >= 0) ::close(std::exchange(stdin_fd_, -1));
  if (stdout_fd_ >= 0) ::close(std::exchange(stdout_fd_, -1));
  if (pty_fd_ >= 0) ::close(std::exchange(pty_fd_, -1));
}

void Child::Terminate(std::chrono::milliseconds grace) {
  // SIGTERM first, then SIGKILL if the process outlives grace, followed by up to 5 s to reap it.
  // Descriptors are closed in every case.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGTERM);
    if (!WaitExit(Clock::now() + grace)) {
      ::kill(pid_, SIGKILL);
      WaitExit(Clock::now() + std::chrono::seconds(5));
    }
  }
  CloseFds();
}

// ---- Table ----

std::string Fixed(double value, int decimals) { return fmt::format("{:.{}f}", value, decimals); }

void Table::Add(std::string name, std::string ours, std::string reference, std::optional<double> ratio,
                std::string note) {
  // Empty cells print as "-", and a ratio is shown with two decimals: 1.234 gives "1.23".
  rows_.push_back(Row{false, std::move(name), ours.empty() ? "-" : std::move(ours),
                      reference.empty() ? "-" : std::move(reference), ratio ? Fixed(*ratio, 2) : "-",
                      std::move(note)});
}

// Section rows carry only the title and are skipped when widths are measured.
void Table::Section(std::string title) { rows_.push_back(Row{true, std::move(title), "", "", "", ""}); }

std::string Table::Render() const {
  // Each column starts at its header's width and grows to its longest cell.
  std::size_t w[4] = {std::string("measurement").size(), std::string("ours").size(),
                      std::string("reference").size(), std::string("ours/ref").size()};
  for (const Row& r : rows_) {
    if (r.section) continue;
    w[0] = std::max(w[0], r.name.size());
    w[1] = std::max(w[1], r.ours.size());
    w[2] = std::max(w[2], r.reference.size());
    w[3] = std::max(w[3], r.ratio.size());
  }
  std::string out = fmt::format("{:<{}}  {:>{}}  {:>{}}  {:>{}}  {}\n", "measurement", w[0], "ours", w[1],
                                "reference", w[2], "ours/ref", w[3], "reference is / notes");
  // The 8 covers the four two-space gaps between the five columns.
  std::size_t total = w[0] + w[1] + w[2] + w[3] + 8 + 24;
  out += std::string(total, '-') + "\n";
  for (const Row& r : rows_) {
    if (r.section) {
      // Section titles print as "[title]" with no alignment.
      out += "[" + r.name + "]\n";
      continue;
    }
    out += fmt::format("{:<{}}  {:>{}}  {:>{}}  {:>{}}  {}\n", r.name, w[0], r.ours, w[1], r.reference, w[2],
                       r.ratio, w[3], r.note);
  }
  return out;
}

}  // namespace korvane::bench
