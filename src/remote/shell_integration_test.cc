// Shell integration: the status parser, and the status, install and remove
// scripts run for real in a temporary HOME, started from /bin/sh, bash and
// zsh as the login shell would start them (zsh cases are skipped where zsh
// is not installed); the snippets sourced by real bash and zsh.
#include "remote/shell_integration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "fixtures/process.h"
#include "testing/temp_dir.h"

namespace korvane::remote {
namespace {

namespace fs = std::filesystem;
using korvane::testing::FileMode;
using korvane::testing::ProcessOptions;
using korvane::testing::ProcessResult;
using korvane::testing::ReadText;
using korvane::testing::RunProcess;
using korvane::testing::TempDir;
using korvane::testing::WriteText;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// True when /bin/sh finds `name` on PATH; used to skip the cases that need zsh or script(1).
bool HaveProgram(const std::string& name) {
  return RunProcess({"/bin/sh", "-c", "command -v " + name + " >/dev/null"}).exit_code == 0;
}

// Counts matches that do not overlap: each search resumes after the previous match, so
// Count("aaaa", "aa") is 2.
std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The three fence lines exactly as the install appends them, each ending in a line feed.
const std::string kFence =
    std::string(kFenceBegin) + "\n" + std::string(kFenceSource) + "\n" + std::string(kFenceEnd) + "\n";

// The shell name must match exactly: "Bash" and "bash " (with a trailing blank) are refused like
// "fish".
TEST(ShellIntegrationSnippet, OnlyBashAndZshHaveOne) {
  auto bash = SnippetFor("bash");
  auto zsh = SnippetFor("zsh");
  ASSERT_TRUE(bash && zsh);
  EXPECT_THAT(*bash, HasSubstr("BASH_VERSION"));
  EXPECT_THAT(*zsh, HasSubstr("ZSH_VERSION"));
  for (std::string_view other : {"fish", "sh", "", "Bash", "bash "}) {
    auto none = SnippetFor(other);
    ASSERT_FALSE(none.has_value()) << other;
    EXPECT_EQ(none.error().message(), "no snippet for shell \"" + std::string(other) + "\"");
  }
}

// Each case gives StatusCommand-style output and the status it must parse to. The fields are in
// declaration order: shell, rc_path, installed, supported, reason. Keys are case-sensitive
// ("SHELL=zsh" changes nothing), lines are trimmed of blanks and CR, and only the first "="
// splits, so "/a=b/.bashrc" stays whole.
TEST(ShellIntegrationParse, StatusLines) {
  struct Case {
    const char* what;
    std::string output;
    IntegrationStatus want;
  };
  const std::vector<Case> cases = {
      {"bash, installed", "shell=bash\nrc=/home/u/.bashrc\ninstalled=1\n", {"bash", "/home/u/.bashrc", true, true, ""}},
      {"zsh, blanks and CR", "  shell=zsh \r\nrc=/z/.zshrc\r\ninstalled=0\r\n", {"zsh", "/z/.zshrc", false, true, ""}},
      {"installed only for exactly 1", "shell=bash\nrc=/r\ninstalled=yes\n", {"bash", "/r", false, true, ""}},
      {"a value holding =", "shell=bash\nrc=/a=b/.bashrc\n", {"bash", "/a=b/.bashrc", false, true, ""}},
      {"fish",
       "shell=fish\nrc=\ninstalled=0\n",
       {"fish", "", false, false, "fish is not supported — the snippet is bash and zsh only"}},
      {"no shell", "shell=\nrc=\ninstalled=0\n", {"", "", false, false, "the host did not report a login shell"}},
      {"noise only", "Welcome!\nsomething else\n", {"", "", false, false, "the host did not report a login shell"}},
      {"unknown keys ignored", "motd=hi\nshell=bash\nSHELL=zsh\n", {"bash", "", false, true, ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseStatus(c.output), c.want) << c.what;

  EXPECT_EQ(UnaskedStatus("fish: Unknown command\n  line 2  \n\n", "exit status 127"),
            (IntegrationStatus{"", "", false, false, "the host could not be asked: line 2"}));
  EXPECT_EQ(UnaskedStatus(" \n", "exit status 1").reason, "the host could not be asked: exit status 1");
  EXPECT_EQ(LastNonEmptyLine("a\nb\n \n"), "b");
  EXPECT_EQ(LastNonEmptyLine(""), "");
}

// A line counts as the delimiter once its trailing blanks and tabs are cut, with or without a
// final line feed. A leading blank, other words on the line, or a longer word are all accepted.
TEST(ShellIntegrationInstall, RefusesASnippetThatWouldEndItsHereDocument) {
  for (std::string_view bad :
       {"echo a\nKORVANE_SNIPPET_EOF\necho b\n", "KORVANE_SNIPPET_EOF \t", "x\nKORVANE_SNIPPET_EOF"}) {
    auto cmd = InstallCommandFor(bad);
    ASSERT_FALSE(cmd.has_value()) << bad;
    EXPECT_EQ(cmd.error().message(), "snippet contains the heredoc delimiter \"KORVANE_SNIPPET_EOF\"");
  }
  for (std::string_view fine : {"echo KORVANE_SNIPPET_EOF\n", " KORVANE_SNIPPET_EOF", "KORVANE_SNIPPET_EOFX"}) {
    EXPECT_TRUE(InstallCommandFor(fine).has_value()) << fine;
  }
  // InstallCommand refuses any shell that SnippetFor refuses.
  EXPECT_FALSE(InstallCommand("fish").has_value());
}

// The scripts in a HOME of the test's own.
class ShellIntegrationScripts : public ::testing::Test {
 protected:
  // The login shells that start the commands: each runs "sh -c '…'".
  static std::vector<std::string> Starters() {
    // /bin/sh and bash are always used as starters; zsh is added only when it is installed.
    std::vector<std::string> shells = {"/bin/sh", "bash"};
    if (HaveProgram("zsh")) shells.push_back("zsh");
    return shells;
  }

  // Runs `command` as `starter` would for a user whose login shell is
  // `login_shell` (the SHELL variable), with `extra` variables.
  ProcessResult Run(const std::string& command, const std::string& starter = "/bin/sh",
                    const std::string& login_shell = "/bin/bash",
                    const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    // HOME points at the test's own home and SHELL names the login shell. ZDOTDIR, TMUX, BASH_ENV
    // and ENV are removed so that the runner's own environment cannot change which rc file is
    // chosen or add startup files.
    ProcessOptions o;
    o.env = {{"HOME", home_.string()}, {"SHELL", login_shell}};
    o.env.insert(o.env.end(), extra.begin(), extra.end());
    o.unset_env = {"ZDOTDIR", "TMUX", "BASH_ENV", "ENV"};
    return RunProcess({starter, "-c", command}, "", o, 30s);
  }

  IntegrationStatus Status(const std::string& starter = "/bin/sh", const std::string& login_shell = "/bin/bash",
                           const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    // The status command must exit 0 even for an unsupported shell; only its output says what the
    // shell is.
    ProcessResult r = Run(StatusCommand(), starter, login_shell, extra);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return ParseStatus(r.output);
  }

  // Empties home between cases so that no rc file, backup or snippet file carries over.
  void FreshHome() {
    fs::remove_all(home_);
    fs::create_directories(home_);
  }

  TempDir tmp_;
  // Built from tmp_, which works only because tmp_ is declared first and so is initialized first.
  fs::path home_ = tmp_ / "home";
};

// For every starter and every starting rc file: installing twice leaves a single fence, and
// removing gives back the original bytes. The one exception is a missing final line feed, which
// stays added.
TEST_F(ShellIntegrationScripts, InstallTwiceThenRemoveGivesTheRcFileBack) {
  struct Case {
    const char* what;
    std::optional<std::string> original;  // nullopt: no rc file
    std::string after_remove;
  };
  const std::vector<Case> cases = {
      {"no rc file", std::nullopt, ""},
      {"empty", "", ""},
      {"one line", "export A=1\n", "export A=1\n"},
      {"blank lines and quotes", "\n\nalias ll='ls -l'\n\n", "\n\nalias ll='ls -l'\n\n"},
      {"CR LF lines", "a=1\r\nb=2\r\n", "a=1\r\nb=2\r\n"},
      {"a look-alike of the fence", "  " + std::string(kFenceBegin) + "\n", "  " + std::string(kFenceBegin) + "\n"},
      // The fence must start on a line of its own: the missing line feed
      // is the one byte that stays.
      {"no final line feed", "export A=1", "export A=1\n"},
  };
  const std::string snippet = SnippetFor("bash").value();
  for (const std::string& starter : Starters()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(starter + ": " + c.what);
      FreshHome();
      const fs::path rc = home_ / ".bashrc";
      if (c.original) WriteText(rc, *c.original);

      IntegrationStatus before = Status(starter);
      // Before anything is installed, rc_path already names the file, even in the case where it
      // does not exist.
      EXPECT_EQ(before, (IntegrationStatus{"bash", rc.string(), false, true, ""}));

      // The install runs twice, to show that the second run finds the fence and appends nothing.
      for (int i = 0; i < 2; ++i) {
        ProcessResult r = Run(InstallCommand("bash").value(), starter);
        ASSERT_EQ(r.exit_code, 0) << r.output;
      }
      const std::string installed = ReadText(rc);
      EXPECT_EQ(Count(installed, kFence), 1u) << installed;
      // The fence is the end of the file, after a line feed, or the whole file when the rc file
      // started empty or missing.
      EXPECT_TRUE(installed.ends_with("\n" + kFence) || installed == kFence) << installed;
      // The backup holds the original text. A missing rc file gives an empty backup, because the
      // install creates the rc file before copying it.
      EXPECT_EQ(ReadText(home_ / ".bashrc.korvane-backup"), c.original.value_or(""));
      const fs::path snippet_file = home_ / ".config/korvane/shell-integration.sh";
      EXPECT_EQ(ReadText(snippet_file), snippet);
      EXPECT_EQ(FileMode(snippet_file), 0600u);
      EXPECT_TRUE(Status(starter).installed);

      ProcessResult r = Run(RemoveCommand(), starter);
      ASSERT_EQ(r.exit_code, 0) << r.output;
      // A rc file that did not exist before the install remains afterward as an empty file, so ""
      // is expected.
      EXPECT_EQ(ReadText(rc), c.after_remove);
      EXPECT_FALSE(Status(starter).installed);
      // The snippet and the backup stay; no temporary file is left.
      EXPECT_TRUE(fs::exists(snippet_file));
      EXPECT_EQ(ReadText(home_ / ".bashrc.korvane-backup"), c.original.value_or(""));
      // The remove writes its result into <rc>.korvane-new first; that file must not be left
      // behind.
      EXPECT_FALSE(fs::exists(home_ / ".bashrc.korvane-new"));
    }
  }
}

TEST_F(ShellIntegrationScripts, RemoveKeepsEverythingAroundTheFence) {
  FreshHome();
  const fs::path rc = home_ / ".bashrc";
  const std::string before = "# mine\nexport A=1\n";
  WriteText(rc, before);
  ASSERT_EQ(Run(InstallCommand("bash").value()).exit_code, 0);
  // The user adds lines after the fence, and a second copy of it appears
  // (an rc file merged by hand): every complete fence goes.
  const std::string after = "alias x='y'\n" + kFence + "tail without line feed";
  WriteText(rc, ReadText(rc) + after);
  ::chmod(rc.c_str(), 0640);
  ProcessResult r = Run(RemoveCommand());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Both fences are dropped. The user's lines between and after them stay byte for byte, including
  // the last line that has no line feed.
  EXPECT_EQ(ReadText(rc), before + "alias x='y'\ntail without line feed");
  EXPECT_EQ(FileMode(rc), 0640u);

  // Removing from a file without a fence, or with no file, changes nothing.
  ASSERT_EQ(Run(RemoveCommand()).exit_code, 0);
  EXPECT_EQ(ReadText(rc), before + "alias x='y'\ntail without line feed");
  fs::remove(rc);
  // With no rc file at all, the remove succeeds and does not create one.
  EXPECT_EQ(Run(RemoveCommand()).exit_code, 0);
  EXPECT_FALSE(fs::exists(rc));
}

// An opening line with no closing one makes the remove exit 3, with the message as its last line
// of output. The file is unchanged and no temporary file is left.
TEST_F(ShellIntegrationScripts, AnOpeningLineWithoutItsEndIsLeftAlone) {
  FreshHome();
  const fs::path rc = home_ / ".bashrc";
  const std::string text = "a\n" + std::string(kFenceBegin) + "\nsource it\nthe rest of my file\n";
  WriteText(rc, text);
  ProcessResult r = Run(RemoveCommand());
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(LastNonEmptyLine(r.output),
            "the korvane block in " + rc.string() + " has no closing line; the file was left as it was");
  EXPECT_EQ(ReadText(rc), text);
  EXPECT_FALSE(fs::exists(home_ / ".bashrc.korvane-new"));
}

// When the rc file is a link into a dotfiles directory, install and remove both write through the
// link to the target. Afterwards the link is still a link, and the target has its old text and its
// 0604 mode.
TEST_F(ShellIntegrationScripts, ALinkedRcFileStaysALink) {
  FreshHome();
  const fs::path target = tmp_ / "dotfiles" / "bashrc";
  WriteText(target, "export FROM_DOTFILES=1\n");
  ::chmod(target.c_str(), 0604);
  fs::create_symlink(target, home_ / ".bashrc");
  ASSERT_EQ(Run(InstallCommand("bash").value()).exit_code, 0);
  EXPECT_EQ(Count(ReadText(target), kFence), 1u);
  ASSERT_EQ(Run(RemoveCommand()).exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(home_ / ".bashrc"));
  EXPECT_EQ(ReadText(target), "export FROM_DOTFILES=1\n");
  EXPECT_EQ(FileMode(target), 0604u);
}

// ZDOTDIR names a directory that does not exist yet. The install creates it, the new .zshrc is
// exactly the fence, the backup is empty, and no .bashrc is made.
TEST_F(ShellIntegrationScripts, ZshWithAZdotdirThatDoesNotExistYet) {
  FreshHome();
  const fs::path dots = home_ / "config" / "zsh";
  const std::vector<std::pair<std::string, std::string>> zdotdir = {{"ZDOTDIR", dots.string()}};
  EXPECT_EQ(Status("/bin/sh", "/usr/bin/zsh", zdotdir),
            (IntegrationStatus{"zsh", (dots / ".zshrc").string(), false, true, ""}));
  ProcessResult r = Run(InstallCommand("zsh").value(), "/bin/sh", "/usr/bin/zsh", zdotdir);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ReadText(dots / ".zshrc"), kFence);
  EXPECT_EQ(ReadText(dots / ".zshrc.korvane-backup"), "");
  EXPECT_EQ(ReadText(home_ / ".config/korvane/shell-integration.sh"), SnippetFor("zsh").value());
  EXPECT_FALSE(fs::exists(home_ / ".bashrc"));
  EXPECT_TRUE(Status("/bin/sh", "/usr/bin/zsh", zdotdir).installed);
}

// With a fish login shell, the status names fish. Install and remove both exit 2 before writing
// anything, so home stays empty for every starter.
TEST_F(ShellIntegrationScripts, OtherShellsAreNamedNotTouched) {
  for (const std::string& starter : Starters()) {
    SCOPED_TRACE(starter);
    FreshHome();
    EXPECT_EQ(
        Status(starter, "/usr/local/bin/fish"),
        (IntegrationStatus{"fish", "", false, false, "fish is not supported — the snippet is bash and zsh only"}));
    for (const std::string& command : {InstallCommand("bash").value(), RemoveCommand()}) {
      ProcessResult r = Run(command, starter, "/usr/local/bin/fish");
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_EQ(LastNonEmptyLine(r.output), "unsupported shell: fish");
    }
    EXPECT_TRUE(fs::is_empty(home_));
  }
  // No SHELL variable: the passwd entry tells.
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  std::string from_passwd = fs::path(pw->pw_shell).filename().string();
  // An empty SHELL makes the script look up the passwd entry of the current user; the expected
  // value is that entry's shell, by its base name.
  EXPECT_EQ(Status("/bin/sh", "").shell, from_passwd);
}

// ---- the snippets in real shells ----

std::string Osc(std::string_view body) { return "\x1b]" + std::string(body) + "\x1b\\"; }
// The same inside tmux's passthrough envelope.
std::string TmuxOsc(std::string_view body) { return "\x1bPtmux;\x1b\x1b]" + std::string(body) + "\x1b\x1b\\\x1b\\"; }

// Sources the snippets in real shells, with HOSTNAME and HOST fixed to "box" so the OSC 7 URL can
// be predicted, and with TMUX set or unset to choose the envelope.
class ShellIntegrationSnippets : public ShellIntegrationScripts {
 protected:
  void SetUp() override {
    FreshHome();
    snippet_ = tmp_ / "snippet.sh";
  }
  ProcessResult InShell(const std::vector<std::string>& argv, bool in_tmux) {
    ProcessOptions o;
    o.env = {{"HOME", home_.string()}, {"HOSTNAME", "box"}, {"HOST", "box"}};
    // The snippet only checks that TMUX is non-empty, so any value selects the tmux passthrough
    // envelope.
    if (in_tmux) o.env.emplace_back("TMUX", "/tmp/tmux-0/default,1,0");
    o.unset_env = {"ZDOTDIR", "PROMPT_COMMAND", "PS0", "BASH_ENV", "ENV"};
    if (!in_tmux) o.unset_env.push_back("TMUX");
    return RunProcess(argv, "", o, 30s);
  }
  fs::path snippet_;
};

TEST_F(ShellIntegrationSnippets, BashMarksPromptAndCommandsOnceEvenWhenSourcedTwice) {
  WriteText(snippet_, SnippetFor("bash").value());
  // The script sets its own prompt and hook, sources the snippet twice and changes to $2. It
  // prints PROMPT_COMMAND, PS0 and the expanded PS1, then runs `false` so that the pre-prompt hook
  // reports status 1, followed by the pre-exec hook.
  const std::string script =
      "PS1='P> '; PROMPT_COMMAND='echo mine'; . \"$1\"; . \"$1\"; cd \"$2\"; "
      "printf '%s|%s|' \"$PROMPT_COMMAND\" \"$PS0\"; printf '%s|' \"${PS1@P}\"; "
      "false; __korvane_pre_prompt; printf '|'; __korvane_pre_exec";
  for (bool in_tmux : {false, true}) {
    SCOPED_TRACE(in_tmux ? "inside tmux" : "plain");
    auto osc = in_tmux ? TmuxOsc : Osc;
    ProcessResult r = InShell(
        {"bash", "--norc", "--noprofile", "-c", script, "bash", snippet_.string(), tmp_.path().string()}, in_tmux);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // After two sources, the hook is prepended only once, PS0 holds the literal
    // $(__korvane_pre_exec), and the prompt is wrapped once. Its octal \134 decodes to the same
    // backslash that osc() writes.
    EXPECT_EQ(r.output, "__korvane_pre_prompt; echo mine|$(__korvane_pre_exec)|" + osc("133;A") + "P> " + osc("133;B") +
                            "|" + osc("133;D;1") + osc("7;file://box" + tmp_.path().string()) + "|" + osc("133;C"));
  }
}

// The zsh version of the bash test: after two sources, each hook is registered once, and
// ${(%)PROMPT} expands the %{ %} around the markers.
TEST_F(ShellIntegrationSnippets, ZshMarksPromptAndCommandsOnceEvenWhenSourcedTwice) {
  if (!HaveProgram("zsh")) GTEST_SKIP() << "zsh is not installed";
  WriteText(snippet_, SnippetFor("zsh").value());
  const std::string script =
      "PROMPT='P> '; . \"$1\"; . \"$1\"; cd \"$2\"; "
      "print -rn -- \"${precmd_functions}|${preexec_functions}|${(%)PROMPT}|\"; "
      "false; __korvane_precmd; print -rn '|'; __korvane_preexec";
  for (bool in_tmux : {false, true}) {
    SCOPED_TRACE(in_tmux ? "inside tmux" : "plain");
    auto osc = in_tmux ? TmuxOsc : Osc;
    // -f keeps zsh from reading any startup file, so only the script's own settings and the
    // snippet apply.
    ProcessResult r = InShell({"zsh", "-f", "-c", script, "zsh", snippet_.string(), tmp_.path().string()}, in_tmux);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, "__korvane_precmd|__korvane_preexec|" + osc("133;A") + "P> " + osc("133;B") + "|" +
                            osc("133;D;1") + osc("7;file://box" + tmp_.path().string()) + "|" + osc("133;C"));
  }
}

// Installed for real, then an interactive login shell on a terminal: the
// rc file's fence brings the snippet in and the shell marks its zones.
TEST_F(ShellIntegrationSnippets, AnInstalledSnippetRunsInTheInteractiveShell) {
  // script(1) gives the shell a terminal, so it runs interactively and reads its rc file. The
  // input "false" then "exit" makes one failing command, which is why 133;D;1 must appear.
  if (!HaveProgram("script")) GTEST_SKIP() << "no script(1)";
  struct Shell {
    std::string name;
    std::string interactive;  // run under script(1)
  };
  std::vector<Shell> shells = {{"bash", "bash --noprofile -i"}};
  if (HaveProgram("zsh")) shells.push_back({"zsh", "zsh -d -i"});
  for (const Shell& shell : shells) {
    SCOPED_TRACE(shell.name);
    FreshHome();
    // The install runs for real, with SHELL set to /bin/<name>, so the fence lands in that shell's
    // rc file.
    ASSERT_EQ(Run(InstallCommand(shell.name).value(), "/bin/sh", "/bin/" + shell.name).exit_code, 0);
    ProcessOptions o;
    o.env = {{"HOME", home_.string()}, {"SHELL", "/bin/" + shell.name}};
    o.unset_env = {"ZDOTDIR", "TMUX", "PROMPT_COMMAND", "PS0", "BASH_ENV", "ENV"};
    // -q keeps script quiet, -e returns the child's exit status, -c gives the command, and
    // /dev/null receives the typescript.
    ProcessResult r = RunProcess({"script", "-qec", shell.interactive, "/dev/null"}, "false\nexit\n", o, 30s);
    EXPECT_THAT(r.output, HasSubstr(Osc("133;A"))) << shell.name;
    EXPECT_THAT(r.output, HasSubstr(Osc("133;C")));
    EXPECT_THAT(r.output, HasSubstr(Osc("133;D;1")));
    EXPECT_THAT(r.output, HasSubstr("\x1b]7;file://"));
  }
}

}  // namespace
}  // namespace korvane::remote
