/*
 * Tests the single-instance lock and its socket in a fresh temporary directory. A second Claim
 * comes back null while the first holds, a request reaches the holder's handler and its reply
 * comes back, and the directory can be claimed again once the holder is destroyed. Asking fails in
 * bounded time when nobody listens. The listener is also stressed from outside, with raw clients
 * that stall or flood and with the process's descriptor limit exhausted.
 */
#include "shell/single_instance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace korvane::shell {
namespace {

TEST(SingleInstanceTest, SecondClaimFindsTheFirstAndItsAnswer) {
  korvane::testing::TempDir dir;
  auto first = Instance::Claim(dir.path());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // Claim reports a directory held elsewhere as a null pointer inside a successful result, so
  // success and non-null are checked separately.
  ASSERT_NE(*first, nullptr);

  std::atomic<int> raised{0};
  ASSERT_TRUE((*first)->Listen([&](const std::string& request) {
    // Only the exact text "raise" is counted, so the count also shows the request arrives
    // unaltered.
    if (request == "raise") ++raised;
    return std::string("raised");
  }));

  // This second claim comes from the same process, so the lock must refuse a second holder within
  // one process, not only across processes.
  auto second = Instance::Claim(dir.path());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, nullptr) << "two instances hold the same directory";

  auto reply = AskRunningInstance(dir.path(), "raise");
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(*reply, "raised");
  EXPECT_EQ(raised.load(), 1);

  // Once the first ends, the directory can be claimed again, and a socket
  // file left behind does not stop the next one from listening.
  first->reset();
  // Destroying the first instance through reset must release the lock, or this claim would come
  // back null.
  auto third = Instance::Claim(dir.path());
  ASSERT_TRUE(third.has_value());
  ASSERT_NE(*third, nullptr);
  EXPECT_TRUE((*third)->Listen([](const std::string&) { return std::string("ok"); }));
  EXPECT_EQ(AskRunningInstance(dir.path(), "raise").value_or(""), "ok");
}

TEST(SingleInstanceTest, AskingWhenNobodyListensFailsInBoundedTime) {
  korvane::testing::TempDir dir;
  auto start = std::chrono::steady_clock::now();
  // A 300 ms retry window against a 5 s bound: the ask must give up on its own rather than wait
  // for a listener that never comes.
  auto reply = AskRunningInstance(dir.path(), "raise", std::chrono::milliseconds(300));
  EXPECT_FALSE(reply.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A client of the instance socket: connected, having sent `data`.
int ConnectAndSend(const std::filesystem::path& dir, const std::string& data) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The socket file is instance.sock inside the directory; addr{} zeroes sun_path, so a shorter
  // path ends in a zero byte.
  std::string path = (dir / "instance.sock").native();
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the result is ignored because only the
  // open connection matters.
  if (!data.empty()) (void)!send(fd, data.data(), data.size(), MSG_NOSIGNAL);
  return fd;
}

// Idle, trickling and flooding clients do not keep a real second launch
// from being answered promptly.
TEST(SingleInstanceTest, MisbehavingClientsDoNotHoldUpASecondLaunch) {
  korvane::testing::TempDir dir;
  auto first = Instance::Claim(dir.path());
  ASSERT_TRUE(first.has_value() && *first);
  ASSERT_TRUE((*first)->Listen([](const std::string& request) { return "got " + request; }));
  std::vector<int> clients;
  // 55 connections stay open through the ask: 40 send nothing, 10 send part of "raise", and 5 send
  // 8000 bytes each.
  for (int i = 0; i < 40; ++i) clients.push_back(ConnectAndSend(dir.path(), ""));            // idle
  for (int i = 0; i < 10; ++i) clients.push_back(ConnectAndSend(dir.path(), "rai"));         // trickling
  for (int i = 0; i < 5; ++i) clients.push_back(ConnectAndSend(dir.path(), std::string(8000, 'x')));  // flooding
  for (int fd : clients) ASSERT_GE(fd, 0);
  auto asked = std::chrono::steady_clock::now();
  auto reply = AskRunningInstance(dir.path(), "raise");
  auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(*reply, "got raise");
  // The reply must arrive within a second while every one of those clients is still connected.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
  for (int fd : clients) close(fd);
}

// With no descriptor left to accept with, the listener backs off instead of
// spinning, and answers once descriptors are free again.
TEST(SingleInstanceTest, RunningOutOfDescriptorsNeitherSpinsNorLosesTheRequest) {
  korvane::testing::TempDir dir;
  auto first = Instance::Claim(dir.path());
  ASSERT_TRUE(first.has_value() && *first);
  ASSERT_TRUE((*first)->Listen([](const std::string& request) { return "got " + request; }));

  // The second launch's thread starts before the descriptors run out.
  std::atomic<bool> go{false};
  // Written by the asker thread and read only after join.
  std::optional<core::Result<std::string>> reply;
  std::thread asker([&] {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The 3000 ms window outlasts the roughly 750 ms that descriptors stay exhausted below.
    reply = AskRunningInstance(dir.path(), "raise", std::chrono::milliseconds(3000));
  });
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::size_t open_now = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++open_now;
  rlimit low = saved;
  // Allows 32 descriptors of headroom, or keeps the current limit if it is lower: with 20 open,
  // the soft limit becomes 52.
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, open_now + 32);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  // Opens /dev/null until the limit refuses, capped at 256, so every free slot is taken.
  for (int i = 0; i < 256; ++i) {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  ASSERT_FALSE(fillers.empty());
  close(fillers.back());  // one descriptor: the second launch's socket
  fillers.pop_back();

  // The asker starts only now, with one free descriptor for its socket, leaving the listener no
  // descriptor to accept with.
  go = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  auto cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  auto before = cpu();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(cpu() - before).count();
  // Freeing the fillers lets the listener accept again within the asker's retry window.
  for (int fd : fillers) close(fd);
  asker.join();
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_LT(spent, 150) << "ms of CPU in 600 ms: the listener spun while it could not accept";
  ASSERT_TRUE(reply.has_value() && reply->has_value()) << (reply && !*reply ? (*reply).error().message() : "");
  EXPECT_EQ(**reply, "got raise");
}

}  // namespace
}  // namespace korvane::shell
