/*
 * Tests the base64 and hex codecs: known vectors in both paddings, random round trips over every
 * length up to 64, and malformed inputs. Each failure must give the expected message (the offset
 * or byte) and kind kParse.
 */
#include "credentials/encoding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace korvane::credentials {
namespace {

// One vector in three forms. For example, the bytes fb ff are 111110 111111 1111; the last group
// is filled with two zero bits to 111100, giving '+', '/', '8' and then one '=' when padded.
struct Base64Case {
  std::string bytes;
  std::string padded;
  std::string unpadded;
};

// RFC 4648 section 10, plus the two characters past the letters and digits.
const Base64Case kBase64Cases[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {std::string("\xfb\xff", 2), "+/8=", "+/8"},
    {std::string("\x00\x00\x00", 3), "AAAA", "AAAA"},
    {std::string("\xff\xff\xff\xff", 4), "/////w==", "/////w"},
};

TEST(Base64Test, EncodesAndDecodesKnownVectors) {
  for (const auto& c : kBase64Cases) {
    SCOPED_TRACE(c.padded);
    EXPECT_EQ(Base64Encode(c.bytes), c.padded);
    EXPECT_EQ(Base64Encode(c.bytes, Base64Padding::kWithout), c.unpadded);
    auto padded = Base64Decode(c.padded);
    ASSERT_TRUE(padded.has_value()) << padded.error().message();
    EXPECT_EQ(*padded, c.bytes);
    auto unpadded = Base64Decode(c.unpadded, Base64Padding::kWithout);
    ASSERT_TRUE(unpadded.has_value()) << unpadded.error().message();
    EXPECT_EQ(*unpadded, c.bytes);
  }
}

TEST(Base64Test, RoundTripsEveryTailLength) {
  // A fixed seed gives the same bytes on every run. Lengths 0 to 64 hit every remainder modulo 3
  // many times, so each tail shape round-trips in both paddings.
  std::mt19937 rng(42);
  for (std::size_t len = 0; len <= 64; ++len) {
    std::string bytes(len, '\0');
    for (char& b : bytes) b = static_cast<char>(rng() & 0xff);
    for (auto padding : {Base64Padding::kWith, Base64Padding::kWithout}) {
      std::string text = Base64Encode(bytes, padding);
      if (padding == Base64Padding::kWith) {
        EXPECT_EQ(text.size() % 4, 0u);
      } else {
        EXPECT_EQ(text.find('='), std::string::npos);
      }
      auto back = Base64Decode(text, padding);
      ASSERT_TRUE(back.has_value()) << "length " << len << ": " << back.error().message();
      EXPECT_EQ(*back, bytes) << "length " << len;
    }
  }
}

struct BadBase64Case {
  const char* name;
  std::string text;
  Base64Padding padding;
  int offset;
};

// The offsets follow the decoder. A quantum cut off at the end reports the quantum's start; a
// stray or misplaced character reports its own position; data after padding reports the first byte
// past the padding; non-zero spare bits report the quantum's last data character. For example, in
// "Zm9=" the '9' is 61, whose low two bits are 01, so the offset is 2.
const BadBase64Case kBadBase64Cases[] = {
    {"padded length not a multiple of four", "Zm8", Base64Padding::kWith, 0},
    {"second quantum cut short", "Zm9vZg", Base64Padding::kWith, 4},
    {"one padding character too few", "Zg=", Base64Padding::kWith, 3},
    {"second padding character wrong", "Zg=x", Base64Padding::kWith, 3},
    {"data after padding", "Zm8=Zm8=", Base64Padding::kWith, 4},
    {"three padding characters", "Z===", Base64Padding::kWith, 1},
    {"only padding", "====", Base64Padding::kWith, 0},
    {"padding in the middle", "Zg==Zg==", Base64Padding::kWith, 4},
    {"non-zero trailing bits", "Zh==", Base64Padding::kWith, 1},
    {"non-zero trailing bits before one pad", "Zm9=", Base64Padding::kWith, 2},
    {"line break", "Zm9\n", Base64Padding::kWith, 3},
    {"space", "Zm 9", Base64Padding::kWith, 2},
    {"url-safe alphabet", "Zm-v", Base64Padding::kWith, 2},
    {"non-ASCII byte", "Zm\xc3\xa9", Base64Padding::kWith, 2},
    {"NUL byte", std::string("Zm\0v", 4), Base64Padding::kWith, 2},
    {"padding where none is allowed", "Zg==", Base64Padding::kWithout, 2},
    {"unpadded length 4n+1", "Zm9vZ", Base64Padding::kWithout, 4},
    {"unpadded non-zero trailing bits", "Zh", Base64Padding::kWithout, 1},
};

TEST(Base64Test, RejectsMalformedTextNamingTheOffset) {
  for (const auto& c : kBadBase64Cases) {
    SCOPED_TRACE(c.name);
    auto decoded = Base64Decode(c.text, c.padding);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(),
              "illegal base64 data at input byte " + std::to_string(c.offset));
    EXPECT_TRUE(decoded.error().Is(core::ErrorKind::kParse));
  }
}

// All 256 byte values must encode to 512 lowercase digits and decode back unchanged.
TEST(HexTest, EncodesLowercaseAndRoundTripsEveryByte) {
  EXPECT_EQ(HexEncode(""), "");
  EXPECT_EQ(HexEncode(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string hex = HexEncode(all);
  EXPECT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto back = HexDecode(hex);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, all);
}

TEST(HexTest, DecodesEitherCase) {
  auto decoded = HexDecode("00Ff7A");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, std::string("\x00\xff\x7a", 3));
}

TEST(HexTest, RejectsMalformedText) {
  struct Case {
    std::string text;
    std::string message;
  };
  // "ab\x01" "0" is split into two literals because a hex escape would otherwise swallow the
  // following '0' into its value. A non-printable byte is named only by its code, unquoted.
  const Case cases[] = {
      {"0g", "invalid byte: U+0067 'g'"},
      {"g0", "invalid byte: U+0067 'g'"},
      {"abc", "odd length hex string"},
      {"abz", "invalid byte: U+007A 'z'"},  // a bad last digit wins over the odd length
      {"ab cd", "invalid byte: U+0020 ' '"},
      {"ab\x01"
       "0",
       "invalid byte: U+0001"},
      {"0x12", "invalid byte: U+0078 'x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = HexDecode(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), c.message);
    EXPECT_TRUE(decoded.error().Is(core::ErrorKind::kParse));
  }
}

}  // namespace
}  // namespace korvane::credentials
