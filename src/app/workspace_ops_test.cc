// Saved pane layouts through the bound operations: argument checks and
// their codes, the one default per host, the snapshot, the relays to the
// main window and the workspace log file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>

#include "app/app.h"
#include "shell/windows.h"
#include "testing/event_log.h"
#include "testing/temp_dir.h"

namespace korvane::app {
namespace {

using korvane::testing::EventLog;

// Remembers which windows were brought to the front; everything else is inert.
class FrontShell : public shell::WindowShell {
 public:
  bool OpenOrRaise(const shell::WindowSpec&, shell::Size, shell::Rgba) override { return true; }
  void BringToFront(std::string_view name) override {
    std::lock_guard lock(mu);
    fronted.emplace_back(name);
  }
  void Close(const std::vector<std::string>&) override {}
  std::vector<std::string> WindowNames() override { return {}; }
  void SetBackground(shell::Rgba) override {}
  std::optional<bool> SystemPrefersDark() override { return false; }
  std::optional<std::string> ClipboardText() override { return ""; }
  bool SetClipboardText(std::string_view) override { return false; }
  std::optional<std::string> ClipboardImagePng() override { return ""; }
  std::optional<std::string> ChooseFile(const shell::FileDialog&) override { return std::nullopt; }
  void Quit() override {}

  std::mutex mu;
  std::vector<std::string> fronted;
};

// The outcome of a call without its value.
template <typename T>
core::AppResult<void> Outcome(const core::AppResult<T>& r) {
  if (r) return {};
  return std::unexpected(r.error());
}

core::PaneNode Leaf(std::vector<std::string> kinds) {
  core::PaneNode leaf{.kind = "leaf"};
  for (auto& k : kinds) leaf.tabs.push_back(core::TabState{.kind = k, .label = k});
  return leaf;
}

class WorkspaceOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log folder follows XDG_CONFIG_HOME when it is set; these tests
    // want it under the temporary home.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) old_xdg_ = xdg;
    ::unsetenv("XDG_CONFIG_HOME");
    auto app = App::Create({.events = &events_});
    ASSERT_TRUE(app.has_value());
    app_ = std::move(*app);
  }
  void TearDown() override {
    app_->SetWindows(nullptr);
    windows_.reset();
    app_->Shutdown();
    if (old_xdg_) ::setenv("XDG_CONFIG_HOME", old_xdg_->c_str(), 1);
  }

  core::Workspace Named(int64_t host, std::string name, bool is_default) {
    core::Workspace ws{.host_id = host, .name = std::move(name), .is_default = is_default,
                       .pane_tree = Leaf({"shell"})};
    auto saved = app_->SaveWorkspace(ws);
    EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error().Text());
    return saved.value_or(ws);
  }
  std::vector<int64_t> Defaults(int64_t host) {
    std::vector<int64_t> ids;
    auto list = app_->ListWorkspaces(host);
    EXPECT_TRUE(list.has_value());
    for (const auto& ws : list.value_or(std::vector<core::Workspace>{})) {
      if (ws.is_default) ids.push_back(ws.id);
    }
    return ids;
  }

  korvane::testing::TempDir home_;
  korvane::testing::ScopedHome scoped_home_{home_.path()};
  std::optional<std::string> old_xdg_;
  EventLog events_;
  std::unique_ptr<App> app_;
  FrontShell shell_;
  std::unique_ptr<shell::Windows> windows_;
};

// Bad arguments are refused with a write error and store nothing.
TEST_F(WorkspaceOpsTest, BadArgumentsAreRefusedAndNothingIsStored) {
  struct Case {
    std::string name;
    std::function<core::AppResult<void>()> call;
    std::string message;
  };
  std::vector<Case> cases = {
      {"absent record", [&] { return Outcome(app_->SaveWorkspace(std::nullopt)); },
       "workspace is nil"},
      {"host 0", [&] {
         return Outcome(
             app_->SaveWorkspace(core::Workspace{.host_id = 0, .name = "x", .pane_tree = Leaf({"shell"})}));
       },
       "workspace.hostId is required"},
      {"snapshot for host 0", [&] { return app_->SaveLastSessionWorkspace(0, Leaf({"shell"})); },
       "hostId is required"},
      {"update of an unknown id", [&] {
         return Outcome(
             app_->SaveWorkspace(core::Workspace{.id = 99, .host_id = 4, .name = "x", .pane_tree = Leaf({})}));
       },
       "workspace 99 not found"},
      {"default for an unknown id", [&] { return app_->SetDefaultWorkspace(4, 77); },
       "workspace 77 not found for host 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.call();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "DB_001");
    EXPECT_EQ(result.error().message, c.message);
  }
  for (int64_t host : {0, 4}) {
    auto list = app_->ListWorkspaces(host);
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(list->empty());
  }
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".config/korvane/layouts/host-0.json"));
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".config/korvane/layouts/host-4.json"));
}

// Whatever marks a default, each host keeps at most one, and 0 clears it.
TEST_F(WorkspaceOpsTest, EachHostKeepsAtMostOneDefault) {
  core::Workspace a = Named(1, "a", true);
  core::Workspace other = Named(2, "other", true);
  core::Workspace b = Named(1, "b", true);
  EXPECT_EQ(Defaults(1), std::vector<int64_t>{b.id});
  EXPECT_EQ(Defaults(2), std::vector<int64_t>{other.id});

  struct Step {
    std::string name;
    std::function<void()> act;
    std::vector<int64_t> defaults;
  };
  std::vector<Step> steps = {
      {"mark a", [&] { ASSERT_TRUE(app_->SetDefaultWorkspace(1, a.id)); }, {a.id}},
      {"save b as default again",
       [&] {
         b.is_default = true;
         ASSERT_TRUE(app_->SaveWorkspace(b));
       },
       {b.id}},
      {"clear with 0", [&] { ASSERT_TRUE(app_->SetDefaultWorkspace(1, 0)); }, {}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    EXPECT_EQ(Defaults(1), s.defaults);
    EXPECT_EQ(Defaults(2), std::vector<int64_t>{other.id}) << "another host's default is untouched";
  }
}

// Saving under an existing record keeps its id and creation time; the list
// shows the newest first, the snapshot included; a deleted id is gone and
// deleting it again is no error.
TEST_F(WorkspaceOpsTest, OverwriteKeepsIdAndCreationTime) {
  core::Workspace first = Named(3, "work", false);
  ASSERT_NE(first.id, 0);
  ASSERT_FALSE(first.created_at.empty());
  core::Workspace changed = first;
  changed.pane_tree = core::PaneNode{.kind = "split", .direction = "v", .ratio = 40,
                                     .children = {Leaf({"shell"}), Leaf({"files", "notes"})}};
  changed.created_at = "2001-01-01T00:00:00Z";  // a page cannot rewrite history
  auto saved = app_->SaveWorkspace(changed);
  ASSERT_TRUE(saved.has_value()) << saved.error().Text();
  EXPECT_EQ(saved->id, first.id);
  EXPECT_EQ(saved->created_at, first.created_at);
  auto loaded = app_->LoadWorkspace(first.id);
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ((*loaded)->pane_tree, changed.pane_tree);
  EXPECT_EQ((*loaded)->created_at, first.created_at);

  ASSERT_TRUE(app_->SaveLastSessionWorkspace(3, Leaf({"shell", "overview"})));
  auto snapshot = app_->GetLastSessionWorkspace(3);
  ASSERT_TRUE(snapshot.has_value() && snapshot->has_value());
  EXPECT_TRUE((*snapshot)->is_last_session);
  EXPECT_EQ((*snapshot)->name, "");
  auto list = app_->ListWorkspaces(3);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);

  ASSERT_TRUE(app_->DeleteWorkspace(first.id));
  ASSERT_TRUE(app_->DeleteWorkspace(first.id)) << "an unknown id is success";
  auto gone = app_->LoadWorkspace(first.id);
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(gone->has_value());
  // An empty tree clears the snapshot.
  ASSERT_TRUE(app_->SaveLastSessionWorkspace(3, core::PaneNode{}));
  auto none = app_->GetLastSessionWorkspace(3);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

// The relays only emit their events; applying also brings the main window
// to the front, even for a layout that no longer exists.
TEST_F(WorkspaceOpsTest, RelaysEmitTheirEventsAndApplyRaisesTheMainWindow) {
  windows_ = std::make_unique<shell::Windows>(
      &shell_, [](const std::string&) -> std::optional<std::string> { return std::nullopt; },
      [](const std::string&, const std::string&) {});
  app_->SetWindows(windows_.get());
  app_->RequestApplyWorkspace(5, 12345);
  app_->RequestSaveCurrentWorkspace(5, "evening", true);
  app_->NotifyWorkspacesChanged();
  auto events = events_.Take();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "workspace:apply");
  EXPECT_EQ(nlohmann::ordered_json(events[0].values).dump(), "[5,12345]");
  EXPECT_EQ(events[1].name, "workspace:save");
  EXPECT_EQ(nlohmann::ordered_json(events[1].values).dump(), R"([5,"evening",true])");
  EXPECT_EQ(events[2].name, "workspaces:changed");
  EXPECT_TRUE(events[2].values.empty());
  std::lock_guard lock(shell_.mu);
  EXPECT_EQ(shell_.fronted, std::vector<std::string>{"main"});
}

// Each call appends one line: local time with offset, two blanks, the text.
TEST_F(WorkspaceOpsTest, LogAppendsOneLinePerCallOwnerOnly) {
  std::filesystem::path dir = home_.path() / ".config/korvane";
  std::filesystem::path log = dir / "workspace.log";
  std::vector<std::string> texts = {"SAVE leaf[shell,files]", "RESTORE split-h(leaf[shell], leaf[notes])"};
  for (const auto& t : texts) ASSERT_TRUE(app_->AppendWorkspaceLog(t));
  ASSERT_TRUE(app_->AppendWorkspaceLog("two\nlines")) << "a line break stays inside its line";

  std::istringstream in(korvane::testing::ReadText(log));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  const std::regex shape(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2}  (.*)$)");
  std::vector<std::string> want = {texts[0], texts[1], "two lines"};
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
    EXPECT_EQ(m[1].str(), want[i]);
  }
  EXPECT_EQ(korvane::testing::FileMode(log), 0600u);
  EXPECT_EQ(korvane::testing::FileMode(dir), 0700u);
}

// A folder that cannot be made is a plain error, without a code.
TEST_F(WorkspaceOpsTest, LogFailureIsAPlainError) {
  korvane::testing::WriteText(home_.path() / "blocker", "not a folder");
  ::setenv("XDG_CONFIG_HOME", (home_.path() / "blocker").c_str(), 1);
  auto result = app_->AppendWorkspaceLog("SAVE leaf[]");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().IsPlain());
  EXPECT_FALSE(result.error().message.empty());
}

}  // namespace
}  // namespace korvane::app
