// Small pieces the benchmarks share: time helpers, order statistics, the
// memory figures of a process from /proc (once, or sampled for a peak),
// file digests, child processes with pipes (ended only by their own PID),
// and the result table.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace korvane::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
inline double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Order statistics of a set of samples (any unit).
struct Summary {
  std::size_t n = 0;
  double p50 = 0;
  double p99 = 0;
  double min = 0;
  double max = 0;
};
// Nearest-rank percentiles; all zero for no samples.
Summary Summarize(std::vector<double> samples);
double Median(std::vector<double> samples);

// Memory of a process in KiB, from /proc/<pid>/status and smaps_rollup
// (0 when the field is unreadable). pid 0: this process.
struct Memory {
  int64_t vm_rss_kib = 0;
  int64_t rss_anon_kib = 0;
  int64_t pss_kib = 0;
};
Memory ReadMemory(pid_t pid = 0);

// The PIDs of the process's direct children (from /proc; empty when
// unreadable).
std::vector<pid_t> ChildrenOf(pid_t pid);

// Samples `read` (a figure in KiB; 0 counts as unreadable and is skipped)
// every `every` on a thread of its own, from construction until Stop() or
// the destructor, and keeps the highest value. The first sample is taken at
// once.
class PeakSampler {
 public:
  PeakSampler(std::function<int64_t()> read, std::chrono::milliseconds every);
  ~PeakSampler() { Stop(); }
  PeakSampler(const PeakSampler&) = delete;
  PeakSampler& operator=(const PeakSampler&) = delete;
  // Ends the sampling (joins the thread); safe to repeat.
  void Stop();
  int64_t peak_kib() const { return peak_.load(); }
  int samples() const { return samples_.load(); }

 private:
  std::atomic<int64_t> peak_{0};
  std::atomic<int> samples_{0};
  std::jthread thread_;
};

// The SHA-256 of a file's bytes in lower-case hex; nothing when the file
// cannot be read whole.
std::optional<std::string> Sha256File(const std::filesystem::path& path);

// CPU time (user + system) this process has used so far, all threads.
double ProcessCpuSeconds();

// Bytes the process has passed to write() and its kin so far ("wchar" of
// /proc/<pid>/io; -1 when unreadable). Counts writes to /dev/null too.
int64_t WrittenBytes(pid_t pid);

// Writes `bytes` pseudo-random bytes (no structure a compressor could use)
// to `path`. Returns whether it worked.
bool WriteRandomFile(const std::filesystem::path& path, std::size_t bytes);

// A child process started by argv, with its standard streams as asked:
// a pipe to/from us, a file, /dev/null, or a terminal. It gets SIGKILL if
// this process dies first. The destructor ends it by PID (SIGTERM, then
// SIGKILL) and reaps it.
struct SpawnOptions {
  bool pipe_stdin = false;   // else /dev/null
  bool pipe_stdout = false;  // else stdout_file or /dev/null
  std::filesystem::path stdout_file;
  std::filesystem::path stderr_file;  // empty: /dev/null
  // Standard input and output are a fresh pseudo-terminal in raw mode, the
  // controlling terminal of a session of the child's own, as for a program
  // started in a terminal window; pty_fd() is the window's side. Overrides
  // the two pipe options.
  bool pty = false;
};

class Child {
 public:
  Child() = default;
  // Throws std::runtime_error when the program cannot be found or forked.
  Child(const std::vector<std::string>& argv, const SpawnOptions& options);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Our side of the child's terminal (-1 without `pty`); closed with it.
  int pty_fd() const { return pty_fd_; }
  // Waits until the child's standard output has a byte to read (or EOF), at
  // most until `deadline`. Returns whether it became readable in time.
  bool WaitOutput(Clock::time_point deadline);
  // Waits until the child exits, at most until `deadline`; returns whether
  // it has. The exit status is then exit_code() (-1 for a signal).
  bool WaitExit(Clock::time_point deadline);
  std::optional<int> exit_code() const { return exit_code_; }
  // SIGTERM by PID, up to `grace` to exit, then SIGKILL; reaps. Safe to repeat.
  void Terminate(std::chrono::milliseconds grace = std::chrono::seconds(2));

 private:
  void Reaped(int status);
  void CloseFds();
  pid_t pid_ = -1;
  bool reaped_ = true;
  std::optional<int> exit_code_;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int pty_fd_ = -1;
};

// The printed result: one row per measurement, ours beside its reference.
class Table {
 public:
  // `ratio` is ours/reference; an empty `ours` or `reference` prints "-".
  void Add(std::string name, std::string ours, std::string reference, std::optional<double> ratio,
           std::string note);
  void Section(std::string title);
  std::string Render() const;

 private:
  struct Row {
    bool section = false;
    std::string name, ours, reference, ratio, note;
  };
  std::vector<Row> rows_;
};

// "%.1f"-style formatting without iostreams.
std::string Fixed(double value, int decimals);

}  // namespace korvane::bench
