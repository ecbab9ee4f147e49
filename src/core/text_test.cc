/*
 * Checks the text helpers against fixed inputs and expected outputs: control bytes, non-ASCII
 * UTF-8, quotes, backslashes and embedded quote characters.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace korvane::core {
namespace {

TEST(TextTest, EscapeControlsKeepsTextAndTabsAndSpellsOutTheRest) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The NUL case is built with an explicit length, because a plain literal would end at the NUL.
  const Case cases[] = {
      {"plain ünïcode text", "plain ünïcode text"},
      {"a\tb", "a\tb"},
      {"bob\nRESULT: connected", "bob\\nRESULT: connected"},
      {"cr\rlf\n", "cr\\rlf\\n"},
      {"\x1b[2J\x07", "\\x1b[2J\\x07"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
}

TEST(TextTest, QuoteEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(Quote(""), "\"\"");
  EXPECT_EQ(Quote("echo \"$(id)\" `x`"), "\"echo \\\"$(id)\\\" `x`\"");
  // Expected: the backslash doubled, the tab as \t, the newline as \n and ESC as \x1b, all inside
  // the added quotes.
  EXPECT_EQ(Quote("C:\\dir\tnext\nline\x1b"), "\"C:\\\\dir\\tnext\\nline\\x1b\"");
  EXPECT_EQ(Quote("ünï"), "\"ünï\"");
}

TEST(TextTest, ShellQuoteMakesOneWordOfAnything) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{{"", "''"},
                                         {"a'b", "'a'\\''b'"},
                                         {"$(id) `id` \"q\"; x\ny", "'$(id) `id` \"q\"; x\ny'"}}) {
    EXPECT_EQ(ShellQuote(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace korvane::core
