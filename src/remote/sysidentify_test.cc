/*
 * Checks the parsers against tables of text and expected structs, Scan against canned hosts, and
 * the merge and log-line rules. Each canned host answers only the commands in its map and fails
 * the rest, so every case shows which fallbacks Scan takes. The probe strings here must match
 * those in sysidentify.cc character for character, or the canned answers are never looked up.
 */
#include "remote/sysidentify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace korvane::remote {
namespace {

TEST(SysIdentifyParsers, Uname) {
  struct Case {
    const char* text;
    UnameFacts want;
  };
  // The FreeBSD case shows that lines after the first are ignored and that an unrecognised system
  // keeps kernel and arch. The two-word "Linux 6.1" falls back entirely to unknown.
  for (const Case& c : std::initializer_list<Case>{
           {"Linux 6.1.0-13-amd64 x86_64\n", {"linux", "6.1.0-13-amd64", "x86_64"}},
           {"  darwin 23.1.0 arm64", {"macos", "23.1.0", "arm64"}},
           {"FreeBSD 14.0-RELEASE amd64\nsecond line", {"unknown", "14.0-RELEASE", "amd64"}},
           {"Linux 6.1", {"unknown", "", ""}},
           {"", {"unknown", "", ""}},
       }) {
    EXPECT_EQ(ParseUname(c.text), c.want) << c.text;
  }
}

TEST(SysIdentifyParsers, OsReleaseSwVersAndWinVer) {
  // Single-quoted VERSION_ID is unquoted too; NAME is read but not kept.
  EXPECT_EQ(ParseOsRelease("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                           "ID=debian\nVERSION_ID='12'\n"),
            (OsRelease{"Debian GNU/Linux 12 (bookworm)", "debian", "12"}));
  // The lowercase key matches and loses its mixed quotes, the spaced key does not match, the last
  // PRETTY_NAME wins, and "not a pair" is skipped.
  EXPECT_EQ(ParseOsRelease("pretty_name=\"'First'\"\n  PRETTY_NAME = x\nPRETTY_NAME=Second\nnot a pair"),
            (OsRelease{"Second", "", ""}));
  EXPECT_EQ(ParseOsRelease("ID=alpine\n").pretty_name, "");

  EXPECT_EQ(ParseSwVers("ProductName:\tmacOS\nProductVersion:\t14.1\nBuildVersion:\t23B74\n"),
            (SwVers{"macOS", "14.1"}));
  // The lowercase key is not recognised; spaces after the colon are trimmed.
  EXPECT_EQ(ParseSwVers("ProductName:  Mac OS X\nproductversion: 10.15\n"), (SwVers{"Mac OS X", ""}));

  EXPECT_EQ(ParseWinVer("\r\nMicrosoft Windows [Version 10.0.22631.2715]\r\n\r\n"
                        "Caption=Microsoft Windows 11 Pro\r\nOSArchitecture=64-bit\r\nVersion=10.0.22631\r\n"),
            (WinVer{"Microsoft Windows 11 Pro", "10.0.22631", "x86_64"}));
  // The empty Caption is skipped, and spaces around '=' are trimmed for Windows keys.
  EXPECT_EQ(ParseWinVer("Caption=\nVersion = 10.0\nOSArchitecture=ARM 64-bit Processor"),
            (WinVer{"", "10.0", "arm64"}));
  for (auto [in, out] : std::initializer_list<std::pair<const char*, const char*>>{
           {"ARM 64-bit Processor", "arm64"}, {"64-bit", "x86_64"}, {"32-bit", "32-bit"}, {"", ""}}) {
    EXPECT_EQ(NormaliseWinArch(in), out) << in;
  }
}

TEST(SysIdentifyParsers, ShellAndSections) {
  for (auto [in, out] : std::initializer_list<std::pair<const char*, const char*>>{
           {"/usr/bin/zsh\n", "zsh"},
           {"  /bin/bash ", "bash"},
           {"C:\\Program Files\\PowerShell\\7\\pwsh.exe", "pwsh"},
           {"cmd.exe", "cmd"},
           {".exe", ""},
           {"fish.EXE", "fish.EXE"},
           {"/usr/local/bin/", "bin"},
           {"", ""},
       }) {
    EXPECT_EQ(ParseShell(in), out) << in;
  }
  // " --- " matches once trimmed, and the final section keeps its trailing newline.
  EXPECT_THAT(SplitSections("Linux 6.1 x86_64\n---\nweb1\n --- \n/bin/bash\n", "---"),
              ::testing::ElementsAre("Linux 6.1 x86_64", "web1", "/bin/bash\n"));
  // No separator gives one section, padded to three.
  EXPECT_THAT(SplitSections("only\ntwo lines", "---"), ::testing::ElementsAre("only\ntwo lines", "", ""));
}

// Canned hosts: each command's output; a command missing from the map fails
// as it would on that system.
using Outputs = std::map<std::string, std::string>;

ProbeRunner Runner(const Outputs& outputs) {
  // The map is captured by value, so the runner outlives its argument.
  return [outputs](const std::string& command) -> core::Result<std::string> {
    auto it = outputs.find(command);
    if (it == outputs.end()) return core::Fail("run failed: exit status 127");
    return it->second;
  };
}

// Copies of the probe strings that are declared in an anonymous namespace in sysidentify.cc.
constexpr const char* kUname = "uname -s -r -m; echo \"---\"; hostname; echo \"---\"; echo $SHELL";
constexpr const char* kMachineId =
    "cat /etc/machine-id 2>/dev/null || cat /var/lib/dbus/machine-id 2>/dev/null || (sysctl -n kern.uuid "
    "2>/dev/null) || true";
constexpr const char* kTmux =
    "if command -v tmux >/dev/null 2>&1 || [ -x /opt/homebrew/bin/tmux ] || [ -x /usr/local/bin/tmux ] || "
    "[ -x /opt/local/bin/tmux ]; then echo yes; else echo no; fi";

// The SFTP callback always answers "yes", so every POSIX case expects "yes" while both Windows
// cases expect "", since that path never calls it.
TEST(SysIdentifyScan, TheProbeSequenceOnEachKindOfHost) {
  struct Case {
    const char* what;
    Outputs outputs;
    SysInfo want;
  };
  // One character over the 64-byte limit, so the id is dropped.
  const std::string id65(65, 'a');
  // macOS falls back to passwd for its blank $SHELL and shows just the product name. FreeBSD's
  // machine id is answered but ignored for an unknown family. The short uname gives an unknown
  // family, so os is the raw line "Linux". Hostile text is stored verbatim. The last Windows host
  // fails every probe except the architecture one.
  for (const Case& c : std::initializer_list<Case>{
           {"macOS with only a product name, shell from passwd",
            {{kUname, "Darwin 23.1.0 arm64\n---\nmac.lan\n---\n\n"},
             {"sw_vers", "ProductName: macOS\n"},
             {"getent passwd \"$(whoami)\" 2>/dev/null | cut -d: -f7 || echo $SHELL", "/bin/zsh\n"},
             {kTmux, "no\n"},
             {kMachineId, "0A1B2C3D-1111-2222-3333-444455556666\n"}},
            {"mac.lan", "macOS", "macos", "arm64", "zsh", "23.1.0", "no", "yes",
             "0A1B2C3D-1111-2222-3333-444455556666"}},
           {"FreeBSD: the whole uname line, no machine identity",
            {{kUname, "FreeBSD 14.0-RELEASE amd64\n---\nbsd\n---\n/bin/sh\n"}, {kTmux, "yes\n"}, {kMachineId, "abc\n"}},
            {"bsd", "FreeBSD 14.0-RELEASE amd64", "unknown", "amd64", "sh", "14.0-RELEASE", "yes", "yes", ""}},
           {"Linux without os-release, a 65-character machine id",
            {{kUname, "Linux 6.1.0 aarch64\n---\npi\n---\n/bin/bash\n"}, {kMachineId, id65 + "\n"}},
            {"pi", "Linux", "linux", "aarch64", "bash", "6.1.0", "", "yes", ""}},
           {"Linux with a machine id holding a space",
            {{kUname, "Linux 6.1.0 x86_64\n---\nbox\n---\n/bin/bash\n"},
             {"cat /etc/os-release", "PRETTY_NAME=\"Ubuntu 24.04 LTS\"\n"},
             {kMachineId, "abc def\n"}},
            {"box", "Ubuntu 24.04 LTS", "linux", "x86_64", "bash", "6.1.0", "", "yes", ""}},
           {"short uname",
            {{kUname, "Linux\n---\nodd\n---\n/bin/sh\n"}},
            {"odd", "Linux", "unknown", "", "sh", "", "", "yes", ""}},
           {"Windows with wmic and pwsh",
            {{"cmd /c \"ver & wmic os get Caption,Version,OSArchitecture /value\"",
              "Microsoft Windows [Version 10.0.22631]\r\nCaption=Microsoft Windows 11 Pro\r\nVersion=10.0.22631\r\n"
              "OSArchitecture=64-bit\r\n"},
             {"cmd /c hostname", "WIN-BOX\r\n"},
             {"pwsh -Command \"exit 0\"", ""}},
            {"WIN-BOX", "Microsoft Windows 11 Pro", "windows", "x86_64", "pwsh", "10.0.22631", "", "", ""}},
           {"hostile answers are kept as text",
            {{kUname, "Linux 6.1.0 x86_64\n---\n$(touch /tmp/m) `id` \"q'\n---\n/bin/$(reboot)\n"},
             {"cat /etc/os-release", "PRETTY_NAME=\"`rm -rf ~` $(id)\"\n"},
             {kTmux, "yes; reboot\n"}},
            {"$(touch /tmp/m) `id` \"q'", "`rm -rf ~` $(id)", "linux", "x86_64", "$(reboot)", "6.1.0", "yes; reboot",
             "yes", ""}},
           {"Windows with nothing but cmd",
            {{"cmd /c \"echo %PROCESSOR_ARCHITECTURE%\"", "ARM64\r\n"}},
            {"", "Windows", "windows", "arm64", "cmd", "", "", "", ""}},
       }) {
    SysInfo got = Scan(Runner(c.outputs), [] { return std::string("yes"); });
    // Compares all nine fields through the defaulted operator==.
    EXPECT_EQ(got, c.want) << c.what;
  }
}

core::Host Cached(std::string family, std::string tmux, std::string sftp, std::string os) {
  core::Host h;
  h.cached_os_family = std::move(family);
  h.cached_tmux = std::move(tmux);
  h.cached_sftp = std::move(sftp);
  h.cached_os = std::move(os);
  // A fixed kernel shows whether a merge kept or cleared a field the scan did not report.
  h.cached_kernel = "5.10";
  return h;
}

TEST(SysIdentifyMerge, FindingsReplaceEmptyOnesKeepUnlessTheFamilyChanged) {
  // Tmux could not be probed on the same system: the cached "yes" stays.
  core::Host same = Cached("linux", "yes", "yes", "Debian 11");
  // Designated initializers must follow SysInfo's field order. The result is false because tmux,
  // SFTP and family are unchanged.
  EXPECT_FALSE(ApplyScanToHost(same, {.os = "Debian 12", .os_family = "linux", .sftp_supported = "yes"}));
  EXPECT_EQ(same.cached_tmux, "yes");
  EXPECT_EQ(same.cached_os, "Debian 12");  // saved, but no feature switch
  EXPECT_EQ(same.cached_kernel, "5.10");

  // A different system: what was not found again is cleared.
  core::Host moved = Cached("linux", "yes", "yes", "Debian 11");
  // linux to windows is a family change, so tmux, SFTP and kernel, absent from the scan, are
  // cleared.
  EXPECT_TRUE(ApplyScanToHost(moved, {.os = "Windows", .os_family = "windows", .shell = "cmd"}));
  EXPECT_EQ(moved.cached_tmux, "");
  EXPECT_EQ(moved.cached_sftp, "");
  EXPECT_EQ(moved.cached_kernel, "");
  EXPECT_EQ(moved.cached_shell, "cmd");

  // An empty family never replaces the cached one.
  core::Host kept = Cached("linux", "no", "yes", "x");
  // The empty family neither changes nor clears anything; the result is true only because tmux
  // went from no to yes.
  EXPECT_TRUE(ApplyScanToHost(kept, {.tmux_installed = "yes"}));
  EXPECT_EQ(kept.cached_os_family, "linux");
  EXPECT_EQ(kept.cached_tmux, "yes");
}

TEST(SysIdentifyMerge, CapabilityChangeLines) {
  struct Case {
    const char* old_value;
    const char* new_value;
    std::optional<std::string> want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"yes", "yes", std::nullopt},
           {"", "", std::nullopt},
           {"yes", "no", "[scan] web: tmux went yes -> NO — features depending on it are now disabled"},
           {"", "yes", "[scan] web: tmux \"\" -> \"yes\""},
           {"no", "yes", "[scan] web: tmux \"no\" -> \"yes\""},
           {"yes", "", "[scan] web: tmux could not be probed — keeping the previous \"yes\""},
       }) {
    // yes to no gets the stronger wording, and an empty new value reports the previous one as
    // kept.
    EXPECT_EQ(CapabilityChangeLine("web", "tmux", c.old_value, c.new_value), c.want)
        << c.old_value << " -> " << c.new_value;
  }
}

}  // namespace
}  // namespace korvane::remote
