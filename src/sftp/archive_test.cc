/*
 * Tests for ListArchive that serve archive bytes from memory through an ArchiveSource and count
 * what the listing actually fetched. Archives come from libarchive's writer (Build, or inline
 * writers for a stored zip and a doubly gzipped file) or from the system's tar and zip tools. Each
 * test checks either the listed entries or that the error message starts with "gzip open failed: "
 * or "tar read error: ". The bytes_read and highest_offset_read counters let tests prove that file
 * data was jumped over rather than downloaded.
 */
#include "sftp/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace korvane::sftp {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// An archive file in memory, as the remote side would serve it, with a
// record of what was read.
struct MemoryFile {
  // The whole archive; Source() reports its length as the source size.
  std::string bytes;
  // Sums only the bytes actually copied out, so tests can compare it with bytes.size() to show
  // that the data between headers was never fetched.
  uint64_t bytes_read = 0;
  // Counts every call, including the ones that fail or return 0.
  int reads = 0;
  uint64_t highest_offset_read = 0;  // one past the last byte handed out
  std::string fail_with;             // when set, reads fail so …
  uint64_t fail_from = 0;            // … from this offset on

  // The lambda captures this, so the MemoryFile must outlive every ListArchive call made with the
  // returned source. Its fields are read on each call, not copied when Source() runs.
  ArchiveSource Source() {
    ArchiveSource source;
    source.size = bytes.size();
    source.read_at = [this](uint64_t offset, char* buf, std::size_t n) -> core::Result<std::size_t> {
      ++reads;
      // A read fails when any part of the requested range reaches past fail_from. With the default
      // of 0, every read fails once fail_with is set. With 1 << 20, a 32 KiB read at offset 0
      // still succeeds, but any read past 1 MiB fails.
      if (!fail_with.empty() && offset + n > fail_from) return core::Fail(fail_with);
      // Reads at or past the end return 0, which the ArchiveSource contract reserves for end of
      // file.
      if (offset >= bytes.size()) return 0;
      // Clamps to what is left: for 10 bytes, offset 8 and n = 32768, two bytes are copied.
      std::size_t count = std::min<std::size_t>(n, bytes.size() - offset);
      std::memcpy(buf, bytes.data() + offset, count);
      bytes_read += count;
      highest_offset_read = std::max<uint64_t>(highest_offset_read, offset + count);
      return count;
    };
    return source;
  }
};

// One entry to write. The size is taken from content only for regular files, and perm and mtime
// have defaults so that table rows stay short.
struct Item {
  std::string name;
  unsigned type;  // AE_IFREG, AE_IFDIR, AE_IFLNK
  std::string content;
  std::string link;
  unsigned perm = 0644;
  int64_t mtime = 1704164645;  // 2024-01-02T03:04:05Z
};

// Builds an archive in memory with libarchive's writer.
std::string Build(int format, int filter, const std::vector<Item>& items) {
  std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
  archive_write_set_format(a.get(), format);
  if (filter != ARCHIVE_FILTER_NONE) archive_write_add_filter(a.get(), filter);
  // Keeps the writer from padding the final block, so the returned string ends where the archive
  // data ends.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  // The archive must fit in 16 MiB. archive_write_open_memory writes into this buffer and sets
  // used to the number of bytes written.
  std::vector<char> buffer(16 << 20);
  size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(a.get(), buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  for (const Item& item : items) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(e.get(), item.name.c_str());
    archive_entry_set_filetype(e.get(), item.type);
    archive_entry_set_perm(e.get(), item.perm);
    archive_entry_set_mtime(e.get(), item.mtime, 0);
    // Directories and symlinks are written with size 0, whatever their content field holds.
    archive_entry_set_size(e.get(), item.type == AE_IFREG ? static_cast<la_int64_t>(item.content.size()) : 0);
    if (item.type == AE_IFLNK) archive_entry_set_symlink(e.get(), item.link.c_str());
    EXPECT_EQ(archive_write_header(a.get(), e.get()), ARCHIVE_OK) << archive_error_string(a.get());
    if (!item.content.empty()) archive_write_data(a.get(), item.content.data(), item.content.size());
  }
  archive_write_close(a.get());
  return std::string(buffer.data(), used);
}

// A directory, two files with different permissions and a symlink. The function-local static is
// built once and shared by every test.
const std::vector<Item>& SampleItems() {
  static const std::vector<Item> items = {
      {"project/", AE_IFDIR, "", "", 0755},
      {"project/README.md", AE_IFREG, "# hello\n", "", 0644},
      {"project/bin/run.sh", AE_IFREG, "#!/bin/sh\necho hi\n", "", 0755},
      {"project/latest", AE_IFLNK, "", "bin/run.sh", 0777},
  };
  return items;
}

// The same four items go through every tar dialect, gzip and zip. "BACKUP.TGZ" shows that the gzip
// suffix is matched without regard to case.
TEST(ArchiveList, TarTgzAndZipListEveryEntryWithTypeSizeTimeModeAndLink) {
  struct Case {
    const char* name;
    int format;
    int filter;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"backup.tar", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE},
           {"backup-pax.tar", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_NONE},
           {"backup-gnu.tar", ARCHIVE_FORMAT_TAR_GNUTAR, ARCHIVE_FILTER_NONE},
           {"backup.tar.gz", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_GZIP},
           {"BACKUP.TGZ", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_GZIP},
           {"backup.zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE},
       }) {
    // Only bytes is given. The counters and failure fields keep their defaults, so no read fails.
    MemoryFile file{Build(c.format, c.filter, SampleItems())};
    auto listed = ListArchive(c.name, file.Source());
    ASSERT_TRUE(listed.has_value()) << c.name << ": " << listed.error().message();
    ASSERT_EQ(listed->size(), 4u) << c.name;
    const auto& l = *listed;
    EXPECT_EQ(l[0].name, "project/") << c.name;
    EXPECT_TRUE(l[0].is_dir) << c.name;
    EXPECT_EQ(l[0].mode, "drwxr-xr-x") << c.name;
    EXPECT_EQ(l[1].name, "project/README.md") << c.name;
    EXPECT_FALSE(l[1].is_dir);
    // 8 is the length of "# hello\n".
    EXPECT_EQ(l[1].size, 8) << c.name;
    EXPECT_EQ(l[1].mode, "-rw-r--r--") << c.name;
    EXPECT_EQ(l[1].mod_time, "2024-01-02T03:04:05Z") << c.name;
    EXPECT_EQ(l[1].link, "");
    EXPECT_EQ(l[2].mode, "-rwxr-xr-x") << c.name;
    EXPECT_EQ(l[3].name, "project/latest") << c.name;
    EXPECT_EQ(l[3].link, "bin/run.sh") << c.name;
    // The expected mode text marks a symlink with a leading 'L'.
    EXPECT_EQ(l[3].mode, "Lrwxrwxrwx") << c.name;
    EXPECT_FALSE(l[3].is_dir);
  }
}

TEST(ArchiveList, ATarsFileDataIsSkippedNotRead) {
  // Two 4 MiB files between small headers: a listing must fetch the headers
  // and jump over the data.
  const std::string big(4 << 20, 'x');
  MemoryFile file{Build(ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE,
                        {{"a.bin", AE_IFREG, big, ""}, {"b.bin", AE_IFREG, big, ""}, {"c.txt", AE_IFREG, "c", ""}})};
  auto listed = ListArchive("data.tar", file.Source());
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].size, 4 << 20);
  EXPECT_EQ((*listed)[2].name, "c.txt");
  // The archive is about 8 MiB, and each read asks for at most 32 KiB. Fetching under 256 KiB
  // therefore means nearly all of the file data was skipped.
  EXPECT_LT(file.bytes_read, 256u * 1024) << "of " << file.bytes.size() << " bytes";
  // The last header sits behind both files, so it was reached by seeking.
  EXPECT_GT(file.highest_offset_read, 8u << 20);
}

TEST(ArchiveList, AZipIsListedFromItsCentralDirectory) {
  const std::string big(4 << 20, 'z');
  std::vector<Item> items = {{"a.bin", AE_IFREG, big, ""}, {"dir/", AE_IFDIR, "", "", 0755}};
  // Stored, not deflated, so the archive really is as large as its data.
  std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
  archive_write_set_format_zip(a.get());
  // Storing without compression keeps the 4 MiB of data in the file. Only then does a small
  // bytes_read show that the listing came from the central directory.
  archive_write_set_options(a.get(), "zip:compression=store");
  std::vector<char> buffer(16 << 20);
  size_t used = 0;
  ASSERT_EQ(archive_write_open_memory(a.get(), buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  for (const Item& item : items) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(e.get(), item.name.c_str());
    archive_entry_set_filetype(e.get(), item.type);
    archive_entry_set_perm(e.get(), item.perm);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(item.content.size()));
    ASSERT_EQ(archive_write_header(a.get(), e.get()), ARCHIVE_OK);
    if (!item.content.empty()) archive_write_data(a.get(), item.content.data(), item.content.size());
  }
  archive_write_close(a.get());
  MemoryFile file{std::string(buffer.data(), used)};
  // Guards the premise: if the store option were ignored, the size check on bytes_read below would
  // prove nothing.
  ASSERT_GT(file.bytes.size(), 4u << 20);

  auto listed = ListArchive("files.zip", file.Source());
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "a.bin");
  EXPECT_EQ((*listed)[0].size, 4 << 20);
  EXPECT_TRUE((*listed)[1].is_dir);
  EXPECT_LT(file.bytes_read, 256u * 1024) << "of " << file.bytes.size() << " bytes";
}

// Both inputs must succeed with no entries. The second one also passes CheckGzipHeader, so its
// empty decompressed stream reaches the tar reader.
TEST(ArchiveList, AnEmptyFileOrEmptyGzipStreamIsAnEmptyArchive) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"empty.tar", ""},
           {"empty.tgz", std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\x03\0\0\0\0\0\0\0\0\0", 20)},  // gzip -n </dev/null
       }) {
    MemoryFile file{c.bytes};
    auto listed = ListArchive(c.name, file.Source());
    ASSERT_TRUE(listed.has_value()) << c.name << ": " << listed.error().message();
    EXPECT_TRUE(listed->empty()) << c.name;
  }
}

// Each row names the input, the file name that decides whether gzip is expected, an optional
// source failure, and the prefix the error must start with. That prefix tells the early gzip
// header check apart from failures inside libarchive.
TEST(ArchiveList, DamagedMisnamedAndUnreadableFilesFailWithTheReason) {
  const std::string tar = Build(ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE, SampleItems());
  const std::string tgz = Build(ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_GZIP, SampleItems());
  const std::string zip = Build(ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, SampleItems());
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
    const char* fail_with;
    const char* message_start;
    uint64_t fail_from = 0;
  };
  // The 1 MiB of data puts the second header past fail_from = 1 << 20. Opening and the first
  // header succeed, so the failure surfaces while advancing to the next entry.
  const std::string two_big_files =
      Build(ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE,
            {{"a.bin", AE_IFREG, std::string(1 << 20, 'a'), ""}, {"b.bin", AE_IFREG, "b", ""}});
  // The "not tar" row keeps a real 10-byte gzip header, so CheckGzipHeader passes and the zero
  // bytes after it fail inside decompression. The last row's source fails from offset 0, so the
  // header check itself reports the source error.
  for (const Case& c : std::initializer_list<Case>{
           {"text file", "notes.tar", std::string(2048, 'a'), "", "tar read error: "},
           {"plain tar named .tgz", "x.tgz", tar, "", "gzip open failed: invalid gzip header"},
           {"text named .tar.gz", "x.tar.gz", "hello", "", "gzip open failed: unexpected end of file"},
           {"empty .tgz", "x.tgz", "", "", "gzip open failed: empty file"},
           {"gzip of something that is not tar", "x.tgz", tgz.substr(0, 10) + std::string(100, '\0'), "",
            "tar read error: "},
           {"tar cut inside the second header", "cut.tar", tar.substr(0, 700), "", "tar read error: "},
           {"tgz cut in half", "cut.tgz", tgz.substr(0, tgz.size() / 2), "", "tar read error: "},
           {"zip without its central directory", "cut.zip", zip.substr(0, zip.size() / 2), "", "tar read error: "},
           {"source failure", "x.tar", tar, "sftp: connection lost", "tar read error: sftp: connection lost"},
           {"source failure at the second header", "x.tar", two_big_files, "sftp: connection lost",
            "tar read error: sftp: connection lost", 1 << 20},
           {"source failure under gzip", "x.tgz", tgz, "sftp: connection lost",
            "gzip open failed: sftp: connection lost"},
       }) {
    MemoryFile file{c.bytes};
    file.fail_with = c.fail_with;
    file.fail_from = c.fail_from;
    auto listed = ListArchive(c.name, file.Source());
    // If the listing unexpectedly succeeds, the number of entries it returned is printed.
    ASSERT_FALSE(listed.has_value()) << c.what << " listed " << listed->size() << " entries";
    EXPECT_THAT(listed.error().message(), StartsWith(c.message_start)) << c.what;
  }
}

// ListArchive appends the gzip filter only for ".tar.gz" and ".tgz" names. Real gzip bytes named
// ".tar" are therefore offered to the tar, zip and empty readers alone, and they fail.
TEST(ArchiveList, GzipIsExpectedOnlyByNameAndOnlyOneLayerDeep) {
  const std::string tgz = Build(ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_GZIP, SampleItems());
  MemoryFile misnamed{tgz};
  auto listed = ListArchive("backup.tar", misnamed.Source());
  ASSERT_FALSE(listed.has_value());
  EXPECT_THAT(listed.error().message(), StartsWith("tar read error: "));

  // A gzip inside the gzip is not unwrapped again.
  std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
  // The raw format with a gzip filter wraps the whole .tgz as one gzip stream. Decompressing the
  // outer layer yields gzip bytes again, which the tar reader does not recognize.
  archive_write_set_format_raw(a.get());
  archive_write_add_filter_gzip(a.get());
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  ASSERT_EQ(archive_write_open_memory(a.get(), buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), &archive_entry_free);
  archive_entry_set_filetype(e.get(), AE_IFREG);
  archive_entry_set_pathname(e.get(), "inner");
  ASSERT_EQ(archive_write_header(a.get(), e.get()), ARCHIVE_OK);
  archive_write_data(a.get(), tgz.data(), tgz.size());
  archive_write_close(a.get());
  MemoryFile twice{std::string(buffer.data(), used)};
  auto nested = ListArchive("nested.tgz", twice.Source());
  ASSERT_FALSE(nested.has_value());
  EXPECT_THAT(nested.error().message(), StartsWith("tar read error: "));
}

// Gzip keeps the archive inside Build's 16 MiB buffer: 100001 bare 512-byte headers come to about
// 51 MB uncompressed.
TEST(ArchiveList, ManyEntriesStopAtTheCap) {
  // Smallest possible tar entries: a 512-byte header and no data.
  std::vector<Item> items;
  // The loop runs from 0 to kMaxArchiveEntries inclusive, giving one entry more than the cap. The
  // cap check fires when that extra header is read.
  for (std::size_t i = 0; i <= kMaxArchiveEntries; ++i) items.push_back({std::to_string(i), AE_IFREG, "", ""});
  MemoryFile file{Build(ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_GZIP, items)};
  auto listed = ListArchive("many.tgz", file.Source());
  ASSERT_FALSE(listed.has_value());
  EXPECT_THAT(listed.error().message(), HasSubstr("more than 100000 entries"));
}

// Skips when tar or gzip is missing. The zip archive is checked only when zip is installed.
TEST(ArchiveList, ArchivesWrittenByTheSystemToolsAreListed) {
  // The tools users actually make archives with, when the machine has them.
  if (std::system("command -v tar >/dev/null && command -v gzip >/dev/null") != 0) GTEST_SKIP() << "no tar/gzip";
  const bool have_zip = std::system("command -v zip >/dev/null") == 0;
  korvane::testing::TempDir tmp;
  // The temporary path is single-quoted for the shell. zip's -y stores the symlink as a link
  // instead of following it.
  const std::string script = "cd '" + tmp.path().string() +
                             "' && mkdir -p src/sub && printf data > src/sub/f.txt && ln -s sub/f.txt src/l"
                             " && tar -czf out.tgz src" +
                             (have_zip ? " && zip -qry out.zip src" : "");
  ASSERT_EQ(std::system(script.c_str()), 0);
  std::vector<std::string> made = {"out.tgz"};
  if (have_zip) made.push_back("out.zip");
  for (const std::string& name : made) {
    MemoryFile file{korvane::testing::ReadText(tmp / name)};
    auto listed = ListArchive(name, file.Source());
    ASSERT_TRUE(listed.has_value()) << name << ": " << listed.error().message();
    std::vector<std::string> names;
    // Tools may store entries in any order, so the names are collected and compared as a set
    // below. Each entry's fields are checked by its name.
    for (const auto& e : *listed) {
      names.push_back(e.name);
      if (e.name == "src/l") {
        EXPECT_EQ(e.link, "sub/f.txt") << name;
      } else if (e.name == "src/sub/f.txt") {
        // 4 is the length of "data", the content the script wrote to f.txt.
        EXPECT_EQ(e.size, 4) << name;
      } else if (e.name == "src/sub/") {
        EXPECT_TRUE(e.is_dir) << name;
      }
    }
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("src/", "src/sub/", "src/sub/f.txt", "src/l")) << name;
  }
}

}  // namespace
}  // namespace korvane::sftp
