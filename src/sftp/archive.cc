#include "sftp/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "sftp/entries.h"

namespace korvane::sftp {
namespace {

// How much one read of the source asks for. Every read is a round trip to
// the host; a tar header is 512 bytes and is usually followed by data that
// is skipped, so larger reads would mostly fetch bytes nobody looks at.
constexpr std::size_t kReadSize = 32 * 1024;

// The state behind libarchive's client callbacks.
struct SourceReader {
  const ArchiveSource* source = nullptr;
  uint64_t position = 0;
  std::vector<char> buffer = std::vector<char>(kReadSize);
  std::optional<core::Error> failure;  // what the source reported, verbatim
};

la_ssize_t ReadCallback(struct archive* a, void* data, const void** out) {
  auto* reader = static_cast<SourceReader*>(data);
  *out = reader->buffer.data();
  if (reader->position >= reader->source->size) return 0;
  const auto want =
      static_cast<std::size_t>(std::min<uint64_t>(reader->buffer.size(), reader->source->size - reader->position));
  auto got = reader->source->read_at(reader->position, reader->buffer.data(), want);
  if (!got) {
    reader->failure = got.error();
    archive_set_error(a, EIO, "%s", got.error().message().c_str());
    return ARCHIVE_FATAL;
  }
  if (*got > want) {
    archive_set_error(a, EIO, "source returned %zu bytes for a read of %zu", *got, want);
    return ARCHIVE_FATAL;
  }
  reader->position += *got;
  return static_cast<la_ssize_t>(*got);
}

la_int64_t SkipCallback(struct archive*, void* data, la_int64_t request) {
  auto* reader = static_cast<SourceReader*>(data);
  if (request <= 0 || reader->position >= reader->source->size) return 0;
  const auto skipped = std::min<uint64_t>(static_cast<uint64_t>(request), reader->source->size - reader->position);
  reader->position += skipped;
  return static_cast<la_int64_t>(skipped);
}

la_int64_t SeekCallback(struct archive* a, void* data, la_int64_t offset, int whence) {
  auto* reader = static_cast<SourceReader*>(data);
  const auto size = static_cast<la_int64_t>(reader->source->size);
  la_int64_t base = 0;
  switch (whence) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = static_cast<la_int64_t>(reader->position);
      break;
    case SEEK_END:
      base = size;
      break;
    default:
      return ARCHIVE_FATAL;
  }
  la_int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    archive_set_error(a, EINVAL, "seek before the start of the file");
    return ARCHIVE_FATAL;
  }
  // Past the end is allowed, as for a file; reads there return nothing.
  reader->position = static_cast<uint64_t>(target);
  return target;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool IsGzipName(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return EndsWith(lower, ".tgz") || EndsWith(lower, ".tar.gz");
}

// The fixed part of a gzip header (magic, deflate method, reserved flag bits
// clear), checked before any decompression starts so that a misnamed file is
// told apart from a damaged archive.
core::Status CheckGzipHeader(const ArchiveSource& source) {
  char header[10];
  std::size_t have = 0;
  while (have < sizeof header && have < source.size) {
    auto got = source.read_at(have, header + have, sizeof header - have);
    if (!got) return core::Fail(got.error());
    if (*got == 0 || *got > sizeof header - have) break;
    have += *got;
  }
  if (have == 0) return core::Fail("empty file");
  if (have < sizeof header) return core::Fail("unexpected end of file");
  if (header[0] != '\x1f' || header[1] != '\x8b' || header[2] != '\x08' || (header[3] & 0xe0) != 0) {
    return core::Fail("invalid gzip header");
  }
  return {};
}

std::string TarError(struct archive* a, const SourceReader& reader) {
  if (reader.failure) return "tar read error: " + reader.failure->message();
  const char* text = archive_error_string(a);
  return fmt::format("tar read error: {}", text != nullptr ? text : "unknown error");
}

const char* Either(const char* first, const char* second) { return first != nullptr ? first : second; }

}  // namespace

core::Result<std::vector<ArchiveEntry>> ListArchive(std::string_view name, const ArchiveSource& source) {
  if (!source.read_at) return core::Fail("tar read error: no source");
  const bool gzip = IsGzipName(name);
  if (gzip) {
    if (auto header = CheckGzipHeader(source); !header) {
      return core::Fail(header.error().Wrap("gzip open failed"));
    }
  }

  std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
  if (!a) return core::Fail("tar read error: out of memory");
  // Only what is listed here is ever parsed: "all" would hand hostile bytes
  // to dozens of rarely exercised readers.
  archive_read_support_format_tar(a.get());
  archive_read_support_format_zip_seekable(a.get());
  archive_read_support_format_empty(a.get());
  if (gzip && archive_read_append_filter(a.get(), ARCHIVE_FILTER_GZIP) != ARCHIVE_OK) {
    return core::Fail(fmt::format("gzip open failed: {}", Either(archive_error_string(a.get()), "no gzip support")));
  }

  SourceReader reader;
  reader.source = &source;
  archive_read_set_read_callback(a.get(), ReadCallback);
  archive_read_set_skip_callback(a.get(), SkipCallback);
  archive_read_set_seek_callback(a.get(), SeekCallback);
  archive_read_set_callback_data(a.get(), &reader);
  if (archive_read_open1(a.get()) != ARCHIVE_OK) return core::Fail(TarError(a.get(), reader));
  // A stream that fails at its very first read looks like an empty file to
  // the format detection; libarchive leaves the failure in the error text of
  // the open (seen with a damaged gzip stream). Kept to tell the two apart.
  const std::string open_error = Either(archive_error_string(a.get()), "");

  std::vector<ArchiveEntry> entries;
  std::size_t listing_bytes = 0;
  for (;;) {
    struct archive_entry* e = nullptr;
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) {
      if (reader.failure) return core::Fail(TarError(a.get(), reader));
      if (archive_format(a.get()) == ARCHIVE_FORMAT_EMPTY && !open_error.empty()) {
        return core::Fail("tar read error: " + open_error);
      }
      break;
    }
    // A warning (a name that does not convert, an odd header field) still
    // comes with a usable entry.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return core::Fail(TarError(a.get(), reader));
    if (entries.size() == kMaxArchiveEntries) {
      return core::Fail(fmt::format("tar read error: more than {} entries", kMaxArchiveEntries));
    }
    ArchiveEntry entry;
    // The raw name first: it is what the archive holds, in whatever
    // encoding; the UTF-8 form is the fallback when only that one exists.
    entry.name = Either(Either(archive_entry_pathname(e), archive_entry_pathname_utf8(e)), "");
    entry.size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    entry.is_dir = archive_entry_filetype(e) == AE_IFDIR;
    if (archive_entry_mtime_is_set(e) && archive_entry_mtime(e) != 0) entry.mod_time = FormatTime(archive_entry_mtime(e));
    entry.mode = ModeText(static_cast<uint32_t>(archive_entry_mode(e)));
    const char* link = archive_entry_symlink(e);
    if (link == nullptr) link = archive_entry_symlink_utf8(e);
    if (link == nullptr) link = archive_entry_hardlink(e);
    if (link == nullptr) link = archive_entry_hardlink_utf8(e);
    if (link != nullptr) entry.link = link;

    listing_bytes += entry.name.size() + entry.link.size() + sizeof(ArchiveEntry);
    if (listing_bytes > kMaxListingBytes) {
      return core::Fail(fmt::format("tar read error: listing larger than {} bytes", kMaxListingBytes));
    }
    entries.push_back(std::move(entry));
    // No archive_read_data: the next header call skips the contents.
  }
  return entries;
}

}  // namespace korvane::sftp
