// Listing the contents of an archive that sits on a remote host, without
// downloading it: tar (ustar, pax, GNU), gzip-compressed tar (by the names
// ".tar.gz" and ".tgz") and zip.
//
// The archive is read through a random-access source, so only what a
// listing needs travels: a tar's headers (the file data between them is
// skipped by seeking, never read — except inside gzip, which can only be
// decompressed in order), and a zip's central directory (found by seeking to
// the end). Nothing is extracted.
//
// The input is untrusted. Only the formats above are enabled; a listing
// stops with an error past kMaxArchiveEntries entries or kMaxListingBytes of
// names, and nothing is allocated by a size the archive states.
//
// Pure apart from the calls into the source; thread-safe for distinct
// sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvane::sftp {

inline constexpr std::size_t kMaxArchiveEntries = 100000;
inline constexpr std::size_t kMaxListingBytes = 32u << 20;

// One entry of an archive.
struct ArchiveEntry {
  std::string name;      // full path inside the archive
  int64_t size = 0;      // uncompressed bytes
  bool is_dir = false;
  std::string mod_time;  // RFC 3339 in UTC; "" when the archive has none
  std::string mode;      // type and permission text, as ModeText
  std::string link;      // target of a symbolic or hard link; "" otherwise
};

// Random access to the bytes of the archive file.
struct ArchiveSource {
  uint64_t size = 0;
  // Reads up to n bytes at offset into buf; returns the count (0 only at the end).
  std::function<core::Result<std::size_t>(uint64_t offset, char* buf, std::size_t n)> read_at;
};

// The entries of the archive `name` (its file name decides whether gzip is
// expected) in the order they are stored. Fails with "gzip open failed: …"
// when a ".tar.gz"/".tgz" file does not start as gzip, and with "tar read
// error: …" for anything else: a failing source, a file that is not one of
// the formats, a damaged or truncated archive, too many entries. An empty
// file is an empty archive.
core::Result<std::vector<ArchiveEntry>> ListArchive(std::string_view name, const ArchiveSource& source);

}  // namespace korvane::sftp
