// Fuzzes the archive lister on hostile archive bytes, read the way a remote
// file is (random access, short reads allowed). Each input is tried under
// the names that pick the tar, gzip-compressed tar and zip readers.
//
// Checked beyond "no crash": the listing stops at the entry cap, and every
// read the lister asks for lies within the file.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "sftp/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = korvane::fuzz::AsText(data, size);
  korvane::sftp::ArchiveSource source;
  source.size = input.size();
  source.read_at = [&](uint64_t offset, char* buf, std::size_t n) -> korvane::core::Result<std::size_t> {
    KORVANE_FUZZ_CHECK(offset <= input.size(), "a read beyond the end of the file");
    std::size_t take = std::min<std::size_t>(n, input.size() - offset);
    // Short reads, as a slow server may give them.
    if (take > 7 && (offset & 1)) take /= 2;
    std::memcpy(buf, input.data() + offset, take);
    return take;
  };
  for (const char* name : {"a.tar", "a.tar.gz", "a.zip"}) {
    auto entries = korvane::sftp::ListArchive(name, source);
    if (entries) KORVANE_FUZZ_CHECK(entries->size() <= korvane::sftp::kMaxArchiveEntries, "too many entries");
  }
  return 0;
}
