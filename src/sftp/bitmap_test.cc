/*
 * Tests DIBToPNG by building bitmaps by hand: PutLE and Dib write a 40-byte information header,
 * Bytes supplies colour tables and pixel rows, and DecodePng reads the resulting PNG back with
 * libpng so pixels can be compared top row first. The first test checks layouts that convert; the
 * second checks that each malformed or unsupported input fails with its exact message.
 */
#include "sftp/bitmap.h"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane::sftp {
namespace {

using Pixel = std::array<uint8_t, 4>;  // R, G, B, A

// Writes `value` low byte first, keeping `bytes` bytes; 40 with 4 bytes becomes 0x28 0 0 0, the
// little-endian order DIBToPNG reads.
void PutLE(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A bitmap information header (40 bytes) followed by `rest`.
std::string Dib(int32_t width, int32_t height, uint16_t bits, uint32_t compression, uint32_t colours_used,
                const std::string& rest) {
  // The header size is always 40, so with compression 3 the converter expects 12 mask bytes at the
  // start of `rest`. A negative height passes through the uint32 cast as two's complement, so -2
  // is stored as 0xFFFFFFFE and read back as a top-down bitmap.
  std::string out;
  PutLE(out, 40, 4);
  PutLE(out, static_cast<uint32_t>(width), 4);
  PutLE(out, static_cast<uint32_t>(height), 4);
  PutLE(out, 1, 2);  // planes
  PutLE(out, bits, 2);
  PutLE(out, compression, 4);
  PutLE(out, 0, 4);  // image size
  // The two fields at offsets 24 and 28 are never read by DIBToPNG; any value works.
  PutLE(out, 2835, 4);
  PutLE(out, 2835, 4);
  PutLE(out, colours_used, 4);
  PutLE(out, 0, 4);  // important colours
  return out + rest;
}

// Each int is narrowed to a char, so 255 becomes the byte 0xff.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

struct Decoded {
  uint32_t width = 0, height = 0;
  std::vector<Pixel> pixels;  // top row first
};

// Reads a PNG back with libpng itself.
Decoded DecodePng(const std::string& png) {
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function returning a value; a
  // failed read then yields an empty or partial result that the caller's comparisons report.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
  // Setting the format after the header is read makes libpng convert to 8-bit RGBA, and
  // PNG_IMAGE_SIZE then sizes the buffer for that format; a row stride of 0 means tightly packed
  // rows.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> buffer(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) << image.message;
  Decoded out{image.width, image.height, {}};
  for (std::size_t i = 0; i + 3 < buffer.size(); i += 4) {
    out.pixels.push_back({buffer[i], buffer[i + 1], buffer[i + 2], buffer[i + 3]});
  }
  return out;
}

// Expected pixels are listed top row first whatever order the rows are stored in.
TEST(BitmapToPng, PixelLayoutsComeOutTheRightWayUpWithTheRightColours) {
  constexpr Pixel kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};
  struct Case {
    const char* what;
    std::string dib;
    uint32_t width, height;
    std::vector<Pixel> pixels;
  };
  // In the 24-bit case a row of 3 pixels is 9 bytes padded to (3*24+31)/32*4 = 12. In the 8-bit
  // case the 3-entry table takes 12 bytes and each row of 3 indices is padded to 4. The bit-field
  // case stores green with alpha 0, which still comes out opaque because no alpha byte is
  // non-zero.
  for (const Case& c : std::initializer_list<Case>{
           {"32-bit top-down with all-zero alpha becomes opaque",
            Dib(2, -2, 32, 0, 0,
                Bytes({0, 0, 255, 0, 0, 255, 0, 0,         // top: red, green (B, G, R, A)
                       255, 0, 0, 0, 255, 255, 255, 0})),  // bottom: blue, white
            2, 2, {kRed, kGreen, kBlue, kWhite}},
           {"32-bit bottom-up keeps its alpha",
            Dib(1, 2, 32, 0, 0,
                Bytes({255, 0, 0, 0x80,      // stored first: the bottom row, blue at half alpha
                       0, 0, 255, 0xff})),   // the top row, red
            1, 2, {kRed, Pixel{0, 0, 255, 0x80}}},
           {"32-bit with bit-field masks after a 40-byte header",
            Dib(1, -1, 32, 3, 0,
                Bytes({0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0,  // masks R, G, B
                       0, 255, 0, 0})),                           // green
            1, 1, {kGreen}},
           {"24-bit bottom-up with padded rows",
            Dib(3, 2, 24, 0, 0,
                Bytes({255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0,  // bottom: white x3, pad
                       0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0})),           // top: red, green, blue, pad
            3, 2, {kRed, kGreen, kBlue, kWhite, kWhite, kWhite}},
           {"8-bit palette with fewer colours than the depth allows",
            Dib(3, 2, 8, 0, 3,
                Bytes({0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0,  // palette: red, green, blue
                       2, 2, 2, 0,                                // bottom: blue x3, pad
                       0, 1, 2, 0})),                             // top: red, green, blue, pad
            3, 2, {kRed, kGreen, kBlue, kBlue, kBlue, kBlue}},
       }) {
    auto png = DIBToPNG(c.dib);
    ASSERT_TRUE(png.has_value()) << c.what << ": " << png.error().message();
    // Every output must start with the 8-byte PNG signature before it is decoded.
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n") << c.what;
    Decoded got = DecodePng(*png);
    EXPECT_EQ(got.width, c.width) << c.what;
    EXPECT_EQ(got.height, c.height) << c.what;
    EXPECT_EQ(got.pixels, c.pixels) << c.what;
  }
}

TEST(BitmapToPng, MalformedOrUnsupportedBitmapsAreRefusedWithTheReason) {
  const std::string palette2 = Bytes({0, 0, 0, 0, 255, 255, 255, 0});
  // Colour count 0 means 256 table entries, 1024 zero bytes, followed by one row holding index 7
  // plus padding.
  std::string full_range_palette = Dib(1, 1, 8, 0, 0, std::string(256 * 4, '\0') + Bytes({7, 0, 0, 0}));
  struct Case {
    const char* what;
    std::string dib;
    const char* message;
  };
  // The truncation sizes follow from the converter's arithmetic. For rows missing, a row is
  // (2*24+31)/32*4 = 8 bytes, so 40 + 2*8 = 56. For palette missing, 40 + 256*4 + 4 = 1068. For
  // INT32_MIN, the height is 2^31 rows of 4 bytes, so 8589934592 + 40. The 1-bit and 16-bit cases
  // carry enough bytes to pass the size check and fail on depth. With depth 65535 the size
  // overflows, so the depth message wins.
  for (const Case& c : std::initializer_list<Case>{
           {"shorter than a header", std::string(39, '\0'), "clipboard bitmap too short: 39 bytes"},
           {"zero width", Dib(0, 5, 32, 0, 0, ""), "clipboard bitmap has no size: 0x5"},
           {"zero height", Dib(4, 0, 24, 0, 0, ""), "clipboard bitmap has no size: 4x0"},
           {"negative width", Dib(-3, 2, 24, 0, 0, ""), "clipboard bitmap has no size: -3x2"},
           {"bit fields without masks", Dib(1, 1, 32, 3, 0, "1234"),
            "clipboard bitmap claims colour masks but has none"},
           {"run-length compression", Dib(1, 1, 8, 1, 0, ""),
            "compressed clipboard bitmaps are not supported (type 1)"},
           {"JPEG inside", Dib(1, 1, 0, 4, 0, ""), "compressed clipboard bitmaps are not supported (type 4)"},
           {"rows missing", Dib(2, 2, 24, 0, 0, std::string(10, '\0')),
            "clipboard bitmap is truncated: want 56 bytes, have 50"},
           {"palette missing", Dib(1, 1, 8, 0, 0, std::string(8, '\0')),
            "clipboard bitmap is truncated: want 1068 bytes, have 48"},
           {"header size beyond the data", [] {
              std::string d = Dib(1, 1, 32, 0, 0, "abcd");
              // Overwriting the header size with 0xFFFFFFFF puts the pixel start at 4294967295, so
              // 4 bytes of row give 4294967299.
              d[0] = '\xff';
              d[1] = '\xff';
              d[2] = '\xff';
              d[3] = '\xff';
              return d;
            }(),
            "clipboard bitmap is truncated: want 4294967299 bytes, have 44"},
           {"largest height still needs its rows", Dib(1, INT32_MIN, 24, 0, 0, "abcd"),
            "clipboard bitmap is truncated: want 8589934632 bytes, have 44"},
           {"colour beyond the palette", Dib(1, 1, 8, 0, 2, palette2 + Bytes({5, 0, 0, 0})),
            "clipboard bitmap uses colour 5 of 2"},
           {"1 bit per pixel", Dib(8, 1, 1, 0, 0, palette2 + Bytes({0x55, 0, 0, 0})),
            "clipboard bitmap with 1 bits per pixel is not supported"},
           {"16 bits per pixel", Dib(2, 1, 16, 0, 0, Bytes({0, 0, 0, 0})),
            "clipboard bitmap with 16 bits per pixel is not supported"},
           {"absurd depth whose size overflows", Dib(INT32_MAX, INT32_MAX, 65535, 0, 0, ""),
            "clipboard bitmap with 65535 bits per pixel is not supported"},
       }) {
    auto png = DIBToPNG(c.dib);
    ASSERT_FALSE(png.has_value()) << c.what;
    EXPECT_EQ(png.error().message(), c.message) << c.what;
  }
  // Without a colour count the palette has 2^bits entries, so index 7 is in it.
  EXPECT_TRUE(DIBToPNG(full_range_palette).has_value());
}

}  // namespace
}  // namespace korvane::sftp
