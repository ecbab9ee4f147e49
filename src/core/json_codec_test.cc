/*
 * Checks the limits ParseJson puts on its input. Nesting deeper than kMaxJsonDepth and more values
 * than the allowed count both fail as kParse errors, and brackets inside strings are not counted
 * toward either limit. It also checks that lone UTF-16 surrogate escapes decode to U+FFFD while
 * valid pairs stay intact. The Nested helper builds the deep inputs the cases use.
 */
#include "core/json_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace korvane::core {
namespace {

using ::testing::HasSubstr;

// Builds depth openers around inner, then depth closers; objects use a "k" key at each level, so
// Nested(2, '{', '}') is {"k":{"k":1}} and Nested(2, '[', ']') is [[1]].
std::string Nested(int depth, char open, char close, const std::string& inner = "1") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open == '{' ? std::string("{\"k\":") : std::string(1, open);
  text += inner;
  text.append(static_cast<std::size_t>(depth), close);
  return text;
}

TEST(JsonCodecTest, DeepNestingIsRefusedWithoutTouchingTheStack) {
  struct Case {
    const char* what;
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {"arrays at the limit", Nested(kMaxJsonDepth, '[', ']'), true},
      {"objects at the limit", Nested(kMaxJsonDepth, '{', '}'), true},
      {"arrays one past the limit", Nested(kMaxJsonDepth + 1, '[', ']'), false},
      {"90 000 arrays (a crash once)", Nested(90'000, '[', ']'), false},
      {"90 000 objects", Nested(90'000, '{', '}'), false},
      {"unclosed brackets", std::string(90'000, '['), false},
      {"brackets inside a string do not count", "[\"" + std::string(90'000, '[') + "\"]", true},
      {"an escaped quote does not end the string", "[\"\\\"" + std::string(90'000, '{') + "\"]", true},
      {"two million values", "[" + [] {
         // kMaxJsonValues - 2 zeros with commas plus a final zero gives kMaxJsonValues - 1 zeros,
         // which must still parse.
         std::string v;
         for (std::size_t i = 1; i < kMaxJsonValues - 1; ++i) v += "0,";
         return v + "0";
       }() + "]", true},
      {"one value too many", "[" + [] {
         // One more zero than the case above, which must be refused.
         std::string v;
         for (std::size_t i = 1; i < kMaxJsonValues; ++i) v += "0,";
         return v + "0";
       }() + "]", false},
      {"deep inside a call's arguments",
       R"({"id":1,"op":"App.GetHost","args":)" + Nested(100'000, '[', ']') + "}", false},
  };
  // Every refused case must be a kParse error, and every accepted one is copied and compared, so a
  // deep accepted tree is also walked by Json's copy and equality.
  for (const auto& c : cases) {
    auto parsed = ParseJson(c.text);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.what;
    if (!parsed) {
      EXPECT_EQ(parsed.error().kind(), ErrorKind::kParse) << c.what;
    } else {
      Json copy = *parsed;  // copies recurse per level
      EXPECT_EQ(copy, *parsed) << c.what;
    }
  }
  // Only the depth case's message text is pinned; the other failures are checked by kind alone.
  EXPECT_THAT(ParseJson(Nested(kMaxJsonDepth + 1, '[', ']')).error().message(), HasSubstr("nested deeper than"));
}

TEST(JsonCodecTest, LoneSurrogateEscapesBecomeReplacementCharacters) {
  struct Case {
    std::string text;
    std::string want;  // the string's UTF-8
  };
  // Each lone high or low surrogate becomes EF BF BD, the UTF-8 of U+FFFD; a valid pair right
  // after a lone one still combines into one four-byte character.
  const Case cases[] = {
      {R"(["\ud800"])", "\xEF\xBF\xBD"},
      {R"(["a\uDFFFb"])", "a\xEF\xBF\xBD" "b"},
      {R"(["\ud800\ud800\udc00"])", "\xEF\xBF\xBD\xF0\x90\x80\x80"},  // a lone one, then a pair
      {R"(["\ud83d\ude00"])", "\xF0\x9F\x98\x80"},                     // a pair stays
      {R"(["\\ud800"])", "\\ud800"},                                     // an escaped backslash, no escape
      {R"(["\u00e9\ud800"])", "\xC3\xA9\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseJson(c.text);
    // ASSERT stops at the first failed parse, so (*parsed)[0] is never read from an error result.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message();
    EXPECT_EQ((*parsed)[0].get<std::string>(), c.want) << c.text;
  }
  // A key too, and the surrogate as the text's last characters.
  EXPECT_TRUE(ParseJson(R"({"\udc00":1})").has_value());
  // An escape cut off by the end of the text is a parse failure, not a replacement.
  EXPECT_FALSE(ParseJson(R"(["\ud80)").has_value());
}

}  // namespace
}  // namespace korvane::core
