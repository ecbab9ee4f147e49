#include "platform/links.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "testing/temp_dir.h"

namespace korvane::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(SafeExternalURL, OpensOnlyWebAndMailAddresses) {
  struct Case {
    const char* address;
    const char* want;  // the address opened, or the refusal
    bool ok;
  };
  const Case cases[] = {
      {"HTTPS://Example.com/Docs", "HTTPS://Example.com/Docs", true},
      {"http://localhost:3000/", "http://localhost:3000/", true},
      {"mailto:ops@example.com", "mailto:ops@example.com", true},
      {" \t https://example.com/a?b=c#d \n", "https://example.com/a?b=c#d", true},
      {"file:///etc/passwd", "refusing to open \"file\": only http, https and mailto", false},
      {"javascript:alert(1)", "refusing to open \"javascript\": only http, https and mailto", false},
      {"JavaScript:alert(1)", "refusing to open \"JavaScript\": only http, https and mailto", false},
      {"data:text/html,<script>x</script>", "refusing to open \"data\": only http, https and mailto", false},
      {"example.com/page", "refusing to open \"\": only http, https and mailto", false},
      {"", "no address given", false},
      {"   \t", "no address given", false},
      {":nothing", "not a usable address: missing protocol scheme", false},
      {"https://exa\x01mple.com", "not a usable address: invalid control character in URL", false},
      {"https://exa mple.com/", "not a usable address: Bad hostname", false},
      {"http://host:port/", "not a usable address: Port number was not a decimal number between 0 and 65535",
       false},
  };
  for (const Case& c : cases) {
    auto got = SafeExternalURL(c.address);
    ASSERT_EQ(got.has_value(), c.ok) << c.address;
    EXPECT_EQ(c.ok ? *got : got.error().message(), c.want) << c.address;
  }
}

// A PATH for the test's openers; the old one is put back at the end.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Writes an opener script `name` into `dir` that appends to `record`,
// NUL-separated, its own name, whether descriptor 37 reached it, and its
// arguments.
void WriteRecorder(const std::filesystem::path& dir, const std::string& name, const std::filesystem::path& record) {
  std::filesystem::create_directories(dir);
  std::filesystem::path script = dir / name;
  korvane::testing::WriteText(script, "#!/bin/sh\n"
                                      "if [ -e /proc/$$/fd/37 ]; then fd=fd37-open; else fd=fd37-closed; fi\n"
                                      "printf '%s\\0' \"${0##*/}\" \"$fd\" \"$@\" >> '" +
                                          record.string() + "'\n");
  ::chmod(script.c_str(), 0755);
}

bool WaitReaped(const DesktopLauncher& launcher) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (launcher.Running() != 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// What the openers recorded, once all of them have exited.
std::vector<std::string> RecordAfterExit(const DesktopLauncher& launcher, const std::filesystem::path& record) {
  EXPECT_TRUE(WaitReaped(launcher));
  std::vector<std::string> fields;
  if (!std::filesystem::exists(record)) return fields;
  std::string text = korvane::testing::ReadText(record);
  std::size_t from = 0;
  for (std::size_t nul; (nul = text.find('\0', from)) != std::string::npos; from = nul + 1) {
    fields.push_back(text.substr(from, nul - from));
  }
  return fields;
}

// The address reaches the opener as one argument, whatever it holds; the
// opener gets none of our descriptors and is reaped once it exits.
TEST(DesktopLauncher, HandsTheAddressOverAsOneArgument) {
  struct Case {
    std::vector<std::string> programs;  // openers on the PATH
    std::string address;
    std::vector<std::string> want;  // the record: program, fd state, arguments
  };
  const std::string tricky = "https://example.com/a b?q=\"x\"&r='y'$(touch /tmp/never)`id`;|*";
  const Case cases[] = {
      {{"xdg-open", "gio"}, "https://example.com/", {"xdg-open", "fd37-closed", "https://example.com/"}},
      {{"xdg-open"}, tricky, {"xdg-open", "fd37-closed", tricky}},
      {{"gio"}, "mailto:ops@example.com", {"gio", "fd37-closed", "open", "mailto:ops@example.com"}},
  };
  // A descriptor of ours without close-on-exec.
  int leak = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 0);
  ASSERT_EQ(::dup2(leak, 37), 37);
  ::close(leak);

  for (const Case& c : cases) {
    korvane::testing::TempDir tmp;
    std::filesystem::path bin = tmp / "bin";
    for (const std::string& program : c.programs) WriteRecorder(bin, program, tmp / "record");
    ScopedPath path(bin.string());
    DesktopLauncher launcher;
    ASSERT_TRUE(launcher.Open(c.address).has_value()) << c.address;
    EXPECT_THAT(RecordAfterExit(launcher, tmp / "record"), ElementsAreArray(c.want)) << c.address;
  }
  ::close(37);
  EXPECT_FALSE(std::filesystem::exists("/tmp/never"));
}

TEST(DesktopLauncher, FailsNamingWhatItTriedWhenNoOpenerIsOnThePath) {
  korvane::testing::TempDir tmp;
  std::filesystem::create_directories(tmp / "empty");
  // An opener in the current directory must not be picked up through an
  // empty or relative PATH entry.
  WriteRecorder(tmp / "cwd", "xdg-open", tmp / "record");
  std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(tmp / "cwd");
  for (std::string path : {std::string(""), (tmp / "empty").string(), std::string("."), std::string(":")}) {
    ScopedPath scoped(path);
    DesktopLauncher launcher;
    auto opened = launcher.Open("https://example.com/");
    ASSERT_FALSE(opened.has_value()) << "PATH=" << path;
    EXPECT_EQ(opened.error().message(), "no program found to open the link (tried xdg-open, gio)");
  }
  std::filesystem::current_path(old_cwd);
  EXPECT_FALSE(std::filesystem::exists(tmp / "record"));
}

TEST(DesktopLauncher, NeverPassesAnAddressThatCouldBeAnOption) {
  korvane::testing::TempDir tmp;
  WriteRecorder(tmp / "bin", "xdg-open", tmp / "record");
  ScopedPath path((tmp / "bin").string());
  DesktopLauncher launcher;
  EXPECT_FALSE(launcher.Open("--help").has_value());
  EXPECT_FALSE(launcher.Open("").has_value());
  // An address let through afterwards proves the opener works here; it is
  // the only one recorded.
  ASSERT_TRUE(launcher.Open("https://example.com/").has_value());
  EXPECT_THAT(RecordAfterExit(launcher, tmp / "record"),
              ElementsAre("xdg-open", "fd37-closed", "https://example.com/"));
}

}  // namespace
}  // namespace korvane::platform
