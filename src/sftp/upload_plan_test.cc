/*
 * Tests how PlanUpload turns a local file or folder into a remote upload plan, and tests the two
 * path helpers JoinRemote and PasteRemotePath. Each planning test builds a real tree in a TempDir
 * and passes it to PlanUpload with a RemoteExists callback. The test then checks the plan's
 * directories, files, skipped entries, byte total and conflict count. The helpers RemotePaths and
 * Skipped flatten a plan into strings so that ElementsAre can check both contents and order.
 */
#include "sftp/upload_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace korvane::sftp {
namespace {

namespace fs = std::filesystem;
using korvane::testing::TempDir;
using korvane::testing::WriteText;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Reports every remote path as absent, so a plan built with it has no conflicts and each file's
// exists flag is false.
const RemoteExists kNothingRemote = [](const std::string&) { return false; };

std::vector<std::string> RemotePaths(const UploadPlan& plan) {
  std::vector<std::string> out;
  for (const auto& f : plan.files) out.push_back(f.remote_path);
  return out;
}

// Each entry becomes its path relative to base, a space and its reason; for example, root/pipe
// skipped as "special" gives "pipe special".
std::vector<std::string> Skipped(const UploadPlan& plan, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& s : plan.skipped) out.push_back(fs::path(s.local_path).lexically_relative(base).string() + " " + s.reason);
  return out;
}

// JoinRemote puts exactly one slash between folder and name, whatever slashes either side brings.
// An empty folder counts as "/". Backslashes are ordinary name characters, so
// "..\\..\\.ssh\\authorized_keys" stays a single name inside /d.
TEST(UploadPlanJoinRemote, OneSlashBetweenAndBackslashesKept) {
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/home/u", "a.txt", "/home/u/a.txt"},
           {"/home/u/", "a.txt", "/home/u/a.txt"},
           {"/home/u", "/a.txt", "/home/u/a.txt"},
           {"", "a.txt", "/a.txt"},
           {"/", "a.txt", "/a.txt"},
           {"/d", "sub/x", "/d/sub/x"},
           {"/d", "..\\..\\.ssh\\authorized_keys", "/d/..\\..\\.ssh\\authorized_keys"},
           {"/d", "folder\\", "/d/folder\\"},
       }) {
    EXPECT_EQ(JoinRemote(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
  }
}

TEST(UploadPlan, ASingleFileGoesIntoTheDestinationUnderItsName) {
  TempDir tmp;
  WriteText(tmp / "report.pdf", "12345");
  // The trailing slash on the destination does not double: the file lands at "/srv/in/report.pdf".
  auto plan = PlanUpload((tmp / "report.pdf").string(), "/srv/in/", kNothingRemote);
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  EXPECT_THAT(plan->dirs, IsEmpty());
  ASSERT_EQ(plan->files.size(), 1u);
  EXPECT_EQ(plan->files[0].local_path, (tmp / "report.pdf").string());
  EXPECT_EQ(plan->files[0].remote_path, "/srv/in/report.pdf");
  // Five bytes, from the written text "12345".
  EXPECT_EQ(plan->files[0].size, 5);
  EXPECT_FALSE(plan->files[0].exists);
  EXPECT_EQ(plan->total_bytes, 5);
  EXPECT_EQ(plan->conflicts, 0);
}

TEST(UploadPlan, AFolderIsWalkedInOrderWithParentsFirstAndOddEntriesSkipped) {
  TempDir tmp;
  const fs::path root = tmp / "site";
  fs::create_directories(root / "a" / "x" / "y");
  fs::create_directories(root / "c");
  WriteText(root / "a" / "x" / "y" / "deep.txt", "deep");
  WriteText(root / "b.txt", "bee");
  // A literal name with backslashes: it must land inside the destination.
  WriteText(root / "..\\..\\.ssh\\authorized_keys", "ssh-ed25519 AAAA attacker");
  // The link points at tmp, which holds the root itself, so following it would walk the tree
  // again.
  fs::create_directory_symlink(tmp.path(), root / "link-to-dir");
  fs::create_symlink(root / "b.txt", root / "link-to-file");
  // A named pipe is neither a regular file nor a folder, so it is skipped as "special".
  ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);

  std::vector<std::string> asked;
  // Records each question, so the test can check when and how often the callback is asked.
  RemoteExists exists = [&](const std::string& remote) {
    asked.push_back(remote);
    return remote == "/dest/site/b.txt";
  };
  // Trailing "/" on both sides make no difference.
  auto plan = PlanUpload(root.string() + "/", "/dest/", exists);
  ASSERT_TRUE(plan.has_value()) << plan.error().message();

  // "a/x/y" is found before "c" but "c" is shallower.
  EXPECT_THAT(plan->dirs, ElementsAre("/dest/site", "/dest/site/a", "/dest/site/c", "/dest/site/a/x",
                                      "/dest/site/a/x/y"));
  // Files come in name order, not depth order: '.' sorts before 'a', and a/x/y/deep.txt comes
  // before the shallower b.txt. The backslash name is one file directly under /dest/site.
  EXPECT_THAT(RemotePaths(*plan), ElementsAre("/dest/site/..\\..\\.ssh\\authorized_keys", "/dest/site/a/x/y/deep.txt",
                                              "/dest/site/b.txt"));
  EXPECT_EQ(plan->files[0].local_path, (root / "..\\..\\.ssh\\authorized_keys").string());
  EXPECT_THAT(Skipped(*plan, root), ElementsAre("link-to-dir symlink", "link-to-file symlink", "pipe special"));
  // Links and special files carry a reason but no detail text; only failures such as permission
  // errors fill detail.
  for (const auto& s : plan->skipped) EXPECT_EQ(s.detail, "") << s.local_path;

  // 25 bytes for the backslash-named file, plus "deep" (4) and "bee" (3).
  EXPECT_EQ(plan->total_bytes, 25 + 4 + 3);
  // Only b.txt is reported as present remotely, so files[2] is the single conflict.
  EXPECT_EQ(plan->conflicts, 1);
  EXPECT_TRUE(plan->files[2].exists);
  EXPECT_FALSE(plan->files[1].exists);
  EXPECT_EQ(asked, RemotePaths(*plan)) << "asked once per file, never for skipped entries or directories";
}

// When the given path is itself a link or a special file, the plan still succeeds, with nothing to
// create or send and one skipped entry. The plan does not fail with an error in this case.
TEST(UploadPlan, TheRootItselfIsSkippedWhenItIsALinkOrSpecial) {
  TempDir tmp;
  fs::create_directories(tmp / "real");
  WriteText(tmp / "real" / "f", "x");
  fs::create_directory_symlink(tmp / "real", tmp / "alias");
  ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string local;
    const char* reason;
  };
  for (const Case& c : std::initializer_list<Case>{
           {(tmp / "alias").string(), "symlink"},
           {(tmp / "alias").string() + "/", "symlink"},  // the slash must not lead through the link
           {(tmp / "fifo").string(), "special"},
           {"/dev/null", "special"},
       }) {
    auto plan = PlanUpload(c.local, "/dest", kNothingRemote);
    ASSERT_TRUE(plan.has_value()) << c.local << ": " << plan.error().message();
    EXPECT_THAT(plan->dirs, IsEmpty()) << c.local;
    EXPECT_THAT(plan->files, IsEmpty()) << c.local;
    ASSERT_EQ(plan->skipped.size(), 1u) << c.local;
    EXPECT_EQ(plan->skipped[0].reason, c.reason) << c.local;
  }
}

// The trailing backslash is not stripped as a separator: the remote folder is "/dest/folder\\",
// and its file follows after a real slash.
TEST(UploadPlan, ABackslashAtTheEndIsPartOfTheName) {
  TempDir tmp;
  fs::create_directories(tmp / "folder\\");
  WriteText(tmp / "folder\\" / "f.txt", "f");
  auto plan = PlanUpload((tmp / "folder\\").string(), "/dest/", kNothingRemote);
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  EXPECT_THAT(plan->dirs, ElementsAre("/dest/folder\\"));
  EXPECT_THAT(RemotePaths(*plan), ElementsAre("/dest/folder\\/f.txt"));

  // Without such a folder, "folder\" is simply a path that does not exist.
  auto missing = PlanUpload((tmp / "other\\").string(), "/dest/", kNothingRemote);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(core::ErrorKind::kNotFound));
}

// Paths with no last name to use for the remote folder are refused, including "d/.." and "d/./",
// which do name real folders. A path that is absent gets a message with the path and the system's
// error text.
TEST(UploadPlan, PathsThatNameNoFileOrFolderAndMissingPathsAreRefused) {
  TempDir tmp;
  fs::create_directories(tmp / "d");
  struct Case {
    std::string local;
    std::string message_part;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", "names no file or folder"},
           {"/", "names no file or folder"},
           {"///", "names no file or folder"},
           {".", "names no file or folder"},
           {"..", "names no file or folder"},
           {(tmp / "d" / "..").string(), "names no file or folder"},
           {(tmp / "d" / ".").string() + "/", "names no file or folder"},
           {(tmp / "absent").string(), "cannot read " + (tmp / "absent").string() + ": No such file or directory"},
       }) {
    auto plan = PlanUpload(c.local, "/dest", kNothingRemote);
    ASSERT_FALSE(plan.has_value()) << c.local;
    EXPECT_THAT(plan.error().message(), HasSubstr(c.message_part)) << c.local;
  }
}

TEST(UploadPlan, UnreadableEntriesAreSkippedAsPermission) {
  // Root ignores permission bits, so the locked entries would be read and the expectations below
  // could not hold.
  if (geteuid() == 0) GTEST_SKIP() << "root reads everything";
  TempDir tmp;
  const fs::path root = tmp / "r";
  fs::create_directories(root / "locked");
  WriteText(root / "locked" / "inside.txt", "x");
  WriteText(root / "secret.txt", "s");
  WriteText(root / "ok.txt", "ok");
  ASSERT_EQ(chmod((root / "secret.txt").c_str(), 0), 0);
  ASSERT_EQ(chmod((root / "locked").c_str(), 0), 0);
  auto plan = PlanUpload(root.string(), "/dest", kNothingRemote);
  // Restored before the assertions, because a failing ASSERT returns at once and would leave a
  // folder that cannot be removed.
  chmod((root / "locked").c_str(), 0700);  // so that TempDir can remove it
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  // The locked folder is still created; its contents cannot be listed.
  EXPECT_THAT(plan->dirs, ElementsAre("/dest/r", "/dest/r/locked"));
  EXPECT_THAT(RemotePaths(*plan), ElementsAre("/dest/r/ok.txt"));
  // Both entries fail to read. Skipped entries are listed in name order, like files.
  EXPECT_THAT(Skipped(*plan, root), ElementsAre("locked permission", "secret.txt permission"));
  for (const auto& s : plan->skipped) EXPECT_THAT(s.detail, HasSubstr("Permission denied"));
}

// The paste path is home/.korvane/pastes/name, with spaces trimmed from the ends of both arguments
// while inner spaces stay. "~" is kept as written. A home of "" or "/" gives SFTP_004, and a bad
// name gives SFTP_005. The path check comes before the dot check: "../x.png" reports a path, while
// ".." reports a leading dot. Control characters are shown escaped in the message.
TEST(UploadPlanPastePath, ImagesLandInThePasteFolderAndNamesWithPathsAreRefused) {
  struct Case {
    const char* home;
    const char* name;
    const char* path;     // "" when refused
    const char* code;
    const char* message;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/home/u", "shot.png", "/home/u/.korvane/pastes/shot.png", "", ""},
           {" /home/u/ ", " shot 1.png ", "/home/u/.korvane/pastes/shot 1.png", "", ""},
           {"~", "a.png", "~/.korvane/pastes/a.png", "", ""},
           {"", "a.png", "", "SFTP_004", "remote home unknown"},
           {"/", "a.png", "", "SFTP_004", "remote home unknown"},
           {"/home/u", "  ", "", "SFTP_005", "no file name given"},
           {"/home/u", "../x.png", "", "SFTP_005", "file name must not contain a path: ../x.png"},
           {"/home/u", "a\\b.png", "", "SFTP_005", "file name must not contain a path: a\\b.png"},
           {"/home/u", ".hidden.png", "", "SFTP_005", "file name must not start with a dot: .hidden.png"},
           {"/home/u", "..", "", "SFTP_005", "file name must not start with a dot: .."},
           {"/home/u", "a\nrm -rf ~\n.png", "", "SFTP_005",
            "file name must not contain control characters: a\\nrm -rf ~\\n.png"},
       }) {
    auto got = PasteRemotePath(c.home, c.name);
    // An empty expected path marks a case that must be refused.
    if (*c.path) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
      EXPECT_EQ(*got, c.path);
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().code, c.code) << c.name;
      EXPECT_EQ(got.error().message, c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace korvane::sftp
