/*
 * Exercises Registry through real bindings made by Bind. A fixture registers operations that add,
 * record a host, fail with a coded or plain error, return an optional and return a list. The tests
 * then check the encoded results and the TypeError refusals of calls that cannot run. They also
 * check how returned errors are encoded as RuntimeError failures.
 */
#include "bridge/registry.h"

#include <gtest/gtest.h>

#include "bridge/binding.h"
#include "core/models.h"

namespace korvane::bridge {
namespace {

using core::Json;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.Add({"App", "Add", 2}, Bind<int64_t, int64_t>([](int64_t a, int64_t b) { return a + b; }));
    // Captures this so a test can tell whether the body ran from what it stored in last_host_.
    registry_.Add({"App", "Rename", 1}, Bind<core::Host>([this](core::Host h) {
                    last_host_ = h;
                    return core::AppResult<void>{};
                  }));
    registry_.Add({"App", "Fail", 0}, Bind<>([]() -> core::AppResult<std::string> {
                    return core::AppFail(core::codes::kSsh006, "lookup srv: no such host");
                  }));
    registry_.Add({"App", "Plain", 0}, Bind<>([]() -> core::AppResult<void> {
                    return std::unexpected(core::PlainError("host 3 not found"));
                  }));
    // Id 0 returns an empty optional, expected back as JSON null; any other id returns a host
    // carrying that id.
    registry_.Add({"App", "Maybe", 1}, Bind<int64_t>([](int64_t id) -> core::AppResult<std::optional<core::Host>> {
                    if (id == 0) return std::optional<core::Host>();
                    return std::optional<core::Host>(core::Host{.id = id});
                  }));
    registry_.Add({"App", "List", 0}, Bind<>([] { return std::vector<std::string>{}; }));
  }
  Registry registry_;
  core::Host last_host_;
};

TEST_F(RegistryTest, ResultsAreEncodedAsJson) {
  EXPECT_EQ(*registry_.Invoke("App.Add", Json::parse("[2, 40]")).result, 42);
  // A void operation yields no result at all, not a null one.
  EXPECT_FALSE(registry_.Invoke("App.Rename", Json::parse(R"([{"name":"x"}])")).result.has_value());
  EXPECT_EQ(last_host_.name, "x");
  EXPECT_TRUE(registry_.Invoke("App.Maybe", Json::parse("[0]")).result->is_null());
  EXPECT_EQ((*registry_.Invoke("App.Maybe", Json::parse("[5]")).result)["id"], 5);
  EXPECT_EQ(*registry_.Invoke("App.List", Json::array()).result, Json::array());
}

TEST_F(RegistryTest, TheBridgeRefusesCallsItCannotMake) {
  struct Case {
    const char* op;
    const char* args;
    const char* message;
  };
  // Argument positions in the messages count from zero, and a failing record field is prefixed by
  // its name, as in "port: ".
  const Case cases[] = {
      {"App.Add", "[1]", "App.Add expects 2 arguments, got 1"},
      {"App.Add", "[1, 2, 3]", "App.Add expects 2 arguments, got 3"},
      {"App.Add", "[1, \"two\"]", "could not parse argument #1: cannot decode string into integer"},
      {"App.Rename", "[{\"port\": \"22\"}]", "could not parse argument #0: port: cannot decode string into integer"},
      {"App.Rename", "[[1]]", "could not parse argument #0: cannot decode array into a record"},
      {"App.Nope", "[]", "unknown operation App.Nope"},
  };
  for (const Case& c : cases) {
    CallOutcome out = registry_.Invoke(c.op, Json::parse(c.args));
    ASSERT_TRUE(out.failure.has_value()) << c.op << c.args;
    EXPECT_EQ(out.failure->kind, "TypeError");
    EXPECT_EQ(out.failure->message, c.message);
  }
  // last_host_ still being default shows that no refused call reached the Rename body, including
  // those whose decode failed.
  EXPECT_EQ(last_host_, core::Host{});  // nothing ran
}

TEST_F(RegistryTest, AppErrorsTravelAsTextWithTheRecordAsCause) {
  CallOutcome out = registry_.Invoke("App.Fail", Json::array());
  ASSERT_TRUE(out.failure);
  // A coded error gives the text "code: message" and a cause holding both parts; no fingerprint
  // key appears because it is empty.
  EXPECT_EQ(core::DumpJson(Encode(*out.failure), -1),
            R"({"message":"SSH_006: lookup srv: no such host","cause":{"code":"SSH_006","message":"lookup srv: no such host"},"kind":"RuntimeError"})");

  CallOutcome plain = registry_.Invoke("App.Plain", Json::array());
  ASSERT_TRUE(plain.failure);
  // A plain error's encoding has no cause key at all.
  EXPECT_EQ(core::DumpJson(Encode(*plain.failure), -1), R"({"message":"host 3 not found","kind":"RuntimeError"})");
}

}  // namespace
}  // namespace korvane::bridge
