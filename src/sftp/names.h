// Remote names are bytes; the page speaks UTF-8 text. A name that is not
// valid UTF-8 must still be listed, opened, renamed and deleted by its real
// bytes, so names travel in a reversible text form: valid UTF-8 stays as it
// is, and every byte that is not part of a valid character becomes one
// character of U+10FF80..U+10FFFF (private use, never produced by real
// names in practice). A name that really holds such a character has its
// bytes escaped too, so decoding is exact for every byte string. The page
// shows these characters as the replacement character.
#pragma once

#include <string>
#include <string_view>

namespace korvane::sftp {

std::string EncodeName(std::string_view bytes);
std::string DecodeName(std::string_view text);

}  // namespace korvane::sftp
