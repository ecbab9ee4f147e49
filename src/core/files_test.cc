#include "core/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "core/json_codec_inl.h"
#include "core/repositories.h"
#include "core/store.h"
#include "testing/temp_dir.h"

namespace korvane::core {
namespace {

using korvane::testing::FileMode;
using korvane::testing::ReadText;
using korvane::testing::TempDir;
using korvane::testing::WriteText;

TEST(EnsureDir, CreatesParentsOwnerOnly) {
  TempDir tmp;
  ASSERT_TRUE(EnsureDir(tmp / "a/b/c"));
  EXPECT_EQ(FileMode(tmp / "a"), 0700u);
  EXPECT_EQ(FileMode(tmp / "a/b/c"), 0700u);
  EXPECT_TRUE(EnsureDir(tmp / "a/b/c"));  // existing is fine
  WriteText(tmp / "file", "x");
  EXPECT_FALSE(EnsureDir(tmp / "file"));
}

TEST(WriteFileAtomic, ReplacesWholeFilesWithTheRequestedMode) {
  TempDir tmp;
  ASSERT_TRUE(WriteFileAtomic(tmp / "f.json", "one"));
  ASSERT_TRUE(WriteFileAtomic(tmp / "f.json", "two"));
  EXPECT_EQ(ReadText(tmp / "f.json"), "two");
  EXPECT_EQ(FileMode(tmp / "f.json"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(tmp / "f.json.tmp"));
  ASSERT_TRUE(WriteFileAtomic(tmp / "export.json", "{}", kSharedFile));
  EXPECT_EQ(FileMode(tmp / "export.json"), 0644u);
}

TEST(WriteFileAtomic, ALeftoverTmpFromACrashIsOverwrittenWithTheRightMode) {
  TempDir tmp;
  WriteText(tmp / "f.json.tmp", "half a fi");
  ::chmod((tmp / "f.json.tmp").c_str(), 0666);
  ASSERT_TRUE(WriteFileAtomic(tmp / "f.json", "whole"));
  EXPECT_EQ(ReadText(tmp / "f.json"), "whole");
  EXPECT_EQ(FileMode(tmp / "f.json"), 0600u);
}

TEST(WriteFileAtomic, AFailedWriteLeavesTheOldFileAndNoTmp) {
  TempDir tmp;
  ASSERT_TRUE(WriteFileAtomic(tmp / "f", "old"));
  // The target is now a non-empty directory: the rename must fail.
  std::filesystem::create_directories(tmp / "d/inner");
  auto st = WriteFileAtomic(tmp / "d", "new");
  EXPECT_FALSE(st.has_value());
  EXPECT_FALSE(std::filesystem::exists(tmp / "d.tmp"));
  EXPECT_FALSE(WriteFileAtomic(tmp / "missing-dir/f", "x").has_value());
  EXPECT_EQ(ReadText(tmp / "f"), "old");
}

TEST(ReadFile, MissingFileIsNotFound) {
  TempDir tmp;
  auto r = ReadFile(tmp / "nope");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::kNotFound);
  EXPECT_TRUE(RemoveFile(tmp / "nope"));
}

// Runs in a forked child: saves the config over and over, each version
// holding a counter and a payload derived from it, until killed. After each
// save returns it writes the counter to `ack_fd` (what the program would
// have acknowledged).
[[noreturn]] void SaveForever(const std::filesystem::path& config, int ack_fd) {
  auto store = Store::Open(config);
  if (!store) _exit(3);
  Repositories repo(store->get());
  long counter = std::stol(repo.settings.Get("counter").value_or("0").empty()
                               ? "0"
                               : *repo.settings.Get("counter"));
  for (;;) {
    ++counter;
    std::unique_lock lock((*store)->mutex());
    Data& data = (*store)->data();
    data.settings["counter"] = std::to_string(counter);
    data.settings["payload"] = std::string(64 * 1024, static_cast<char>('a' + counter % 26));
    if (!(*store)->Save()) _exit(4);
    lock.unlock();
    if (::write(ack_fd, &counter, sizeof counter) != sizeof counter) _exit(5);
  }
}

// The highest counter acknowledged through `fd` (non-blocking), or `last`.
long LastAcknowledged(int fd, long last) {
  long value = 0;
  while (::read(fd, &value, sizeof value) == sizeof value) last = value;
  return last;
}

// Rounds of the kill test: KORVANE_CRASH_ROUNDS (the soak run uses 1000).
int CrashRounds() {
  const char* env = std::getenv("KORVANE_CRASH_ROUNDS");
  int rounds = env ? std::atoi(env) : 0;
  return rounds > 0 ? rounds : 40;
}

TEST(CrashSafety, KillingASaveAtRandomMomentsNeverTearsTheConfig) {
  TempDir tmp;
  auto config = tmp / "korvane.json";
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 40000);
  long last_seen = 0;
  int landed_during_write = 0;

  const int rounds = CrashRounds();
  for (int round = 0; round < rounds; ++round) {
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(acks[0]);
      SaveForever(config, acks[1]);
    }
    ::close(acks[1]);
    // Wait (bounded) for the child's first save, so that the kill below
    // lands among later saves however loaded the machine is.
    pollfd pfd{acks[0], POLLIN, 0};
    if (::poll(&pfd, 1, 30000) != 1) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      ::close(acks[0]);
      FAIL() << "the saving child made no first save within 30 s";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with " << WEXITSTATUS(status);
    ::fcntl(acks[0], F_SETFL, O_NONBLOCK);
    long acknowledged = LastAcknowledged(acks[0], 0);
    ::close(acks[0]);

    if (std::filesystem::exists(tmp / "korvane.json.tmp")) ++landed_during_write;
    ASSERT_TRUE(std::filesystem::exists(config)) << "the config file vanished in round " << round;
    auto parsed = ParseJson(ReadText(config));
    ASSERT_TRUE(parsed.has_value()) << "torn config in round " << round;
    long counter = std::stol((*parsed)["settings"]["counter"].get<std::string>());
    std::string payload = (*parsed)["settings"]["payload"].get<std::string>();
    ASSERT_EQ(payload, std::string(64 * 1024, static_cast<char>('a' + counter % 26)));
    ASSERT_GE(counter, std::max(last_seen, 1L)) << "an older version came back";
    ASSERT_GE(counter, acknowledged) << "a save acknowledged before the kill was lost in round " << round;
    last_seen = counter;

    // Whatever the kill left behind must not break the next start.
    auto store = Store::Open(config);
    ASSERT_TRUE(store.has_value());
    EXPECT_EQ((*store)->broken_backup(), "");
  }
  EXPECT_GT(last_seen, 0);
  // Not an assertion (timing-dependent), but worth seeing when it is 0.
  RecordProperty("kills_during_write", landed_during_write);
}

}  // namespace
}  // namespace korvane::core
