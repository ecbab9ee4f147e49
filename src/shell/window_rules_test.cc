/*
 * Table-driven checks of the pure window rules: each kind of window's spec field by field, the
 * per-dimension fallback of remembered sizes, the choice between dark and light chrome, and the
 * turning of a dropped text/uri-list into local paths. Every case builds its expected value in
 * full, so a changed default size, address or title shows up as one named failure.
 */
#include "shell/window_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace korvane::shell {
namespace {

using ::testing::ElementsAre;

// Fields are compared one by one rather than whole structs, because WindowSpec has no operator==
// and each mismatch should name its field.
TEST(WindowRulesTest, EveryKindOfWindowHasItsNameAddressTitleAndSizes) {
  struct Case {
    WindowSpec spec;
    WindowSpec want;
  };
  // New Connection shares size_key "host-settings" with every host's settings window, so all of
  // them reopen at one remembered size. Host-area keys depend on the area but not the host, so
  // "host-area-notes" is the same for hosts 3 and 5.
  const Case cases[] = {
      {MainWindowSpec(), {"main", "/", "Veyra Terminal", "main", {1280, 800}, {}, true}},
      {SettingsWindowSpec(),
       {"settings", "/?win=settings", "Veyra Terminal \u2014 Global settings", "settings", {900, 680}, {}, false}},
      {MonitorWindowSpec(),
       {"monitor", "/?win=monitor", "Veyra Terminal \u2014 Dashboard", "monitor", {1100, 760}, {}, false}},
      {HostSettingsWindowSpec(7, ""),
       {"host-settings-7", "/?win=host-settings&host=7", "Veyra Terminal \u2014 Host Settings", "host-settings",
        {900, 820}, {}, false}},
      {HostSettingsWindowSpec(7, "tunnels"),
       {"host-settings-7", "/?win=host-settings&host=7&view=tunnels", "Veyra Terminal \u2014 Host Settings",
        "host-settings", {900, 820}, {}, false}},
      {NewConnectionWindowSpec(),
       {"host-settings-new", "/?win=host-settings&new=1", "Veyra Terminal \u2014 New Connection", "host-settings",
        {900, 820}, {}, false}},
      {*HostAreaWindowSpec(3, "notes"),
       {"host-area-3-notes", "/?win=host-area&host=3&area=notes", "Veyra Terminal", "host-area-notes", {920, 660},
        {480, 360}, false}},
      {*HostAreaWindowSpec(3, ""),
       {"host-area-3-files", "/?win=host-area&host=3&area=files", "Veyra Terminal", "host-area-files", {920, 660},
        {480, 360}, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.name);
    EXPECT_EQ(c.spec.name, c.want.name);
    EXPECT_EQ(c.spec.address, c.want.address);
    EXPECT_EQ(c.spec.title, c.want.title);
    EXPECT_EQ(c.spec.size_key, c.want.size_key);
    EXPECT_EQ(c.spec.default_size, c.want.default_size);
    EXPECT_EQ(c.spec.min_size, c.want.min_size);
    EXPECT_EQ(c.spec.accepts_drops, c.want.accepts_drops);
  }
  // "docker" gets no spec yet still appears in HostWindowNames, so closing a host's windows also
  // covers a window of that name if one exists.
  EXPECT_FALSE(HostAreaWindowSpec(3, "docker").has_value());
  EXPECT_THAT(HostWindowNames(5), ElementsAre("host-settings-5", "host-area-5-files", "host-area-5-docker",
                                              "host-area-5-notes", "host-area-5-monitor"));
}

// Each dimension is judged alone: a bad width falls back to the default width while a good height
// is still used.
TEST(WindowRulesTest, RememberedSizeFallsBackPerDimension) {
  struct Case {
    std::map<std::string, std::string> settings;
    Size want;
  };
  const Size fallback{1280, 800};
  // 250 is below the 300 minimum width and 150 below the 200 minimum height; negative and zero
  // values, text with trailing junk or an exponent, a number too large, an empty string and a
  // missing key all give the default. Surrounding spaces are accepted, and a height stored under
  // another key leaves the default height.
  const Case cases[] = {
      {{}, {1280, 800}},
      {{{"win.main.w", "1500"}, {"win.main.h", "900"}}, {1500, 900}},
      {{{"win.main.w", "250"}, {"win.main.h", "900"}}, {1280, 900}},  // too narrow: default width only
      {{{"win.main.w", "1400"}, {"win.main.h", "150"}}, {1400, 800}},
      {{{"win.main.w", "300"}, {"win.main.h", "200"}}, {300, 200}},   // the smallest that count
      {{{"win.main.w", "-1400"}, {"win.main.h", "0"}}, {1280, 800}},
      {{{"win.main.w", "12ab"}, {"win.main.h", "9e2"}}, {1280, 800}},
      {{{"win.main.w", "99999999999999"}, {"win.main.h", ""}}, {1280, 800}},
      {{{"win.main.w", " 1024 "}, {"win.other.h", "700"}}, {1024, 800}},
  };
  for (const auto& c : cases) {
    // An absent key returns nullopt, as an unset setting would.
    auto read = [&](const std::string& key) -> std::optional<std::string> {
      auto it = c.settings.find(key);
      return it == c.settings.end() ? std::nullopt : std::optional(it->second);
    };
    // With size_key "main", LoadWindowSize reads "win.main.w" and "win.main.h".
    Size got = LoadWindowSize(read, "main", fallback);
    EXPECT_EQ(got, c.want) << testing::PrintToString(c.settings);
  }
}

TEST(WindowRulesTest, ChromeFollowsTheThemeSettingThenTheSystem) {
  struct Case {
    std::optional<std::string> theme;
    std::optional<bool> system_dark;
    bool want_dark;
  };
  // "auto" and an unknown value such as "purple" both defer to the system; only an unanswerable
  // system with no usable setting forces dark.
  const Case cases[] = {
      {"dark", false, true},        {"light", true, false},       {"auto", false, false},
      {"auto", true, true},         {std::nullopt, false, false}, {"purple", true, true},
      {std::nullopt, std::nullopt, true},  // the system cannot be asked: dark
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrefersDarkChrome(c.theme, c.system_dark), c.want_dark)
        << c.theme.value_or("<unset>") << " / " << (c.system_dark ? (*c.system_dark ? "dark" : "light") : "?");
  }
  // The colours are spelled out so a change to either constant is caught here.
  EXPECT_EQ(ChromeColour(true), (Rgba{13, 17, 23, 255}));
  EXPECT_EQ(ChromeColour(false), (Rgba{255, 255, 255, 255}));
}

TEST(WindowRulesTest, DroppedUriListBecomesLocalPathsInOrder) {
  // Lines end in CRLF; %20 decodes to a space, and the percent-encoded UTF-8 bytes come back as
  // the two-byte é characters.
  EXPECT_THAT(PathsFromUriList("file:///home/u/a.txt\r\nfile:///home/u/b%20c.log\r\nfile:///tmp/%C3%A9t%C3%A9\r\n"),
              ElementsAre("/home/u/a.txt", "/home/u/b c.log", "/tmp/\u00e9t\u00e9"));
  // Dropped in turn: the comment, the empty line, the https URI, a host other than localhost, a
  // truncated escape and an escaped NUL byte. "localhost" counts as local, and a final line with
  // no line ending is still read.
  EXPECT_THAT(PathsFromUriList("# comment\nfile://localhost/etc/hosts\n\nhttps://example.invalid/x\n"
                               "file://otherhost/share/f\nfile:///bad%2\nfile:///nul%00x\nfile:///ok"),
              ElementsAre("/etc/hosts", "/ok"));
  EXPECT_TRUE(PathsFromUriList("").empty());
}

}  // namespace
}  // namespace korvane::shell
