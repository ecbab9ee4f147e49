#include "shell/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "testing/temp_dir.h"

namespace korvane::shell {
namespace {

TEST(SingleInstanceTest, SecondClaimFindsTheFirstAndItsAnswer) {
  korvane::testing::TempDir dir;
  auto first = Instance::Claim(dir.path());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_NE(*first, nullptr);

  std::atomic<int> raised{0};
  ASSERT_TRUE((*first)->Listen([&](const std::string& request) {
    if (request == "raise") ++raised;
    return std::string("raised");
  }));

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
  auto third = Instance::Claim(dir.path());
  ASSERT_TRUE(third.has_value());
  ASSERT_NE(*third, nullptr);
  EXPECT_TRUE((*third)->Listen([](const std::string&) { return std::string("ok"); }));
  EXPECT_EQ(AskRunningInstance(dir.path(), "raise").value_or(""), "ok");
}

TEST(SingleInstanceTest, AskingWhenNobodyListensFailsInBoundedTime) {
  korvane::testing::TempDir dir;
  auto start = std::chrono::steady_clock::now();
  auto reply = AskRunningInstance(dir.path(), "raise", std::chrono::milliseconds(300));
  EXPECT_FALSE(reply.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace korvane::shell
