/*
 * Formats an AppError as text and recognises a leading error code.
 */
#include "core/app_error.h"

namespace korvane::core {

std::string AppError::Text() const {
  if (code.empty()) return message;
  return code + ": " + message;
}

bool StartsWithErrorCode(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] >= 'A' && text[i] <= 'Z') ++i;
  // For "SSH_001: x" the letters end at index 3 with "_", then digits 4 to 6 pass; "S_001" fails
  // on length, and only this prefix is checked.
  if (i < 2 || i > 6 || i >= text.size() || text[i] != '_') return false;
  ++i;
  for (int d = 0; d < 3; ++d, ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace korvane::core
