// Conversion of a device-independent bitmap, the picture format of the
// Windows clipboard (CF_DIB / CF_DIBV5), into PNG, the format pasted images
// are written in. Only the uncompressed layouts clipboards actually carry are
// read: 8-bit palette, 24-bit and 32-bit pixels.
//
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvane::sftp {

// Converts `dib` — a bitmap information header, an optional colour table and
// the pixel rows, little-endian — into the bytes of an RGBA PNG the right way
// up. A 32-bit bitmap whose alpha bytes are all zero carries no alpha and
// becomes opaque. Fails with the reason, as the user sees it: "clipboard
// bitmap too short: N bytes", "… has no size: WxH", "… claims colour masks
// but has none", "compressed clipboard bitmaps are not supported (type N)",
// "clipboard bitmap is truncated: want N bytes, have M", "… uses colour N of
// M", "clipboard bitmap with N bits per pixel is not supported", "image could
// not be encoded: …".
core::Result<std::string> DIBToPNG(std::string_view dib);

}  // namespace korvane::sftp
