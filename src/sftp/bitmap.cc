#include "sftp/bitmap.h"

#include <fmt/format.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

namespace korvane::sftp {
namespace {

constexpr std::size_t kInfoHeaderSize = 40;
constexpr uint32_t kRgb = 0;        // BI_RGB: no compression
constexpr uint32_t kBitFields = 3;  // BI_BITFIELDS: masks after a 40-byte header

uint32_t U32(std::string_view d, std::size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(d[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 3])) << 24;
}

int32_t I32(std::string_view d, std::size_t at) { return static_cast<int32_t>(U32(d, at)); }

uint16_t U16(std::string_view d, std::size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8);
}

uint8_t Byte(std::string_view d, uint64_t at) { return static_cast<uint8_t>(d[static_cast<std::size_t>(at)]); }

core::Result<std::string> EncodePng(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
  if (width > static_cast<uint32_t>(std::numeric_limits<png_int_32>::max() / 4)) {
    return core::Fail(fmt::format("image could not be encoded: width {} is too large", width));
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  const auto stride = static_cast<png_int_32>(width * 4);
  // Compress once into a buffer of the worst-case size, then trim; the
  // worst case is the raw size plus a small overhead.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), stride, nullptr)) {
    std::string why = image.message[0] != '\0' ? image.message : "unknown libpng failure";
    png_image_free(&image);
    return core::Fail("image could not be encoded: " + why);
  }
  out.resize(size);
  return out;
}

}  // namespace

core::Result<std::string> DIBToPNG(std::string_view dib) {
  if (dib.size() < kInfoHeaderSize) {
    return core::Fail(fmt::format("clipboard bitmap too short: {} bytes", dib.size()));
  }
  const uint32_t header_size = U32(dib, 0);
  const int32_t raw_width = I32(dib, 4);
  const int32_t raw_height = I32(dib, 8);
  const uint16_t bits = U16(dib, 14);
  const uint32_t compression = U32(dib, 16);
  const uint32_t colours_used = U32(dib, 32);

  // A negative height means the rows are stored top-down. Widened first:
  // the absolute value of INT32_MIN does not fit an int32.
  const bool top_down = raw_height < 0;
  const int64_t height64 = top_down ? -static_cast<int64_t>(raw_height) : raw_height;
  if (raw_width < 1 || height64 < 1) {
    return core::Fail(fmt::format("clipboard bitmap has no size: {}x{}", raw_width, height64));
  }
  if (compression == kBitFields && dib.size() < 52) {
    return core::Fail("clipboard bitmap claims colour masks but has none");
  }
  // With bit fields the masks would name the channel layout; clipboards
  // put the standard blue-green-red(-alpha) order there, which is what the
  // pixels are read in, so the masks are not consulted.
  if (compression != kRgb && compression != kBitFields) {
    return core::Fail(fmt::format("compressed clipboard bitmaps are not supported (type {})", compression));
  }

  const auto width = static_cast<uint64_t>(raw_width);
  const auto height = static_cast<uint64_t>(height64);
  uint64_t start = header_size;
  if (compression == kBitFields && header_size == kInfoHeaderSize) start = 52;
  uint64_t palette_at = start;
  uint64_t palette_size = 0;
  if (bits <= 8) {
    palette_size = colours_used != 0 ? colours_used : (uint64_t{1} << bits);
    start += palette_size * 4;
  }

  // All sizes are 64-bit: for depths up to 32 the product stays below 2^64,
  // and one that overflows can only come from a depth that is refused anyway.
  const uint64_t row_size = (width * bits + 31) / 32 * 4;
  uint64_t want = 0;
  const bool overflow =
      __builtin_mul_overflow(row_size, height, &want) || __builtin_add_overflow(want, start, &want);
  const bool supported = bits == 8 || bits == 24 || bits == 32;
  if (overflow) want = std::numeric_limits<uint64_t>::max();
  if ((supported || !overflow) && dib.size() < want) {
    return core::Fail(fmt::format("clipboard bitmap is truncated: want {} bytes, have {}", want, dib.size()));
  }
  if (!supported) {
    return core::Fail(fmt::format("clipboard bitmap with {} bits per pixel is not supported", bits));
  }

  // The data holds every row, so the pixel count is bounded by its size and
  // this allocation by four times the input.
  std::vector<uint8_t> rgba(static_cast<std::size_t>(width * height * 4));
  bool any_alpha = false;
  for (uint64_t y = 0; y < height; ++y) {
    const uint64_t stored_row = top_down ? y : height - 1 - y;
    const uint64_t row = start + stored_row * row_size;
    uint8_t* out = rgba.data() + y * width * 4;
    for (uint64_t x = 0; x < width; ++x, out += 4) {
      switch (bits) {
        case 8: {
          const uint8_t index = Byte(dib, row + x);
          if (index >= palette_size) {
            return core::Fail(fmt::format("clipboard bitmap uses colour {} of {}", index, palette_size));
          }
          const uint64_t entry = palette_at + uint64_t{index} * 4;
          out[0] = Byte(dib, entry + 2);
          out[1] = Byte(dib, entry + 1);
          out[2] = Byte(dib, entry);
          out[3] = 0xff;
          break;
        }
        case 24: {
          const uint64_t at = row + x * 3;
          out[0] = Byte(dib, at + 2);
          out[1] = Byte(dib, at + 1);
          out[2] = Byte(dib, at);
          out[3] = 0xff;
          break;
        }
        default: {  // 32
          const uint64_t at = row + x * 4;
          out[0] = Byte(dib, at + 2);
          out[1] = Byte(dib, at + 1);
          out[2] = Byte(dib, at);
          out[3] = Byte(dib, at + 3);
          any_alpha = any_alpha || out[3] != 0;
        }
      }
    }
  }
  if (bits == 32 && !any_alpha) {
    // Such bitmaps simply leave the byte unused; taken literally they would
    // be fully transparent.
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 0xff;
  }
  return EncodePng(rgba, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

}  // namespace korvane::sftp
