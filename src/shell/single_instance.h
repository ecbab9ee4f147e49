// One running instance per data directory: a lock file taken with flock,
// and a Unix socket beside it through which a second launch asks the
// running instance to come forward (a D-Bus session bus may be absent).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/error.h"

namespace korvane::shell {

class Instance {
 public:
  // Answers a second launch's request ("raise"); the reply goes back to it.
  using Handler = std::function<std::string(const std::string& request)>;

  // Claims `dir` for this process. Null (not an error) when another process
  // holds it; an error when the lock file cannot be made at all.
  static core::Result<std::unique_ptr<Instance>> Claim(const std::filesystem::path& dir);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Starts answering second launches. Fails when the socket cannot be made
  // (the lock still holds).
  core::Status Listen(Handler handler);

 private:
  Instance(int lock_fd, std::filesystem::path socket_path);
  void Serve();

  int lock_fd_;
  std::filesystem::path socket_path_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // eventfd that ends Serve
  Handler handler_;
  std::thread thread_;
};

// Sends `request` to the instance that holds `dir` and returns its reply.
// Retries for up to `wait` while that instance is still starting.
core::Result<std::string> AskRunningInstance(const std::filesystem::path& dir, const std::string& request,
                                             std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

}  // namespace korvane::shell
