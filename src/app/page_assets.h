// The built page, embedded in the executable by the assembler (.incbin).
#pragma once

#include <cstdint>
#include <string_view>

extern "C" {
extern const char korvane_page_pack[];
extern const uint64_t korvane_page_pack_size;
}

namespace korvane::app {

inline std::string_view EmbeddedPagePack() {
  return std::string_view(korvane_page_pack, static_cast<std::size_t>(korvane_page_pack_size));
}

}  // namespace korvane::app
