/*
 * Table-driven checks that pin the observable rules of each entries.h function. Every test walks a
 * list of inputs with expected outputs and streams the input, or a label for it, into the failure
 * message, so a broken case names itself. The cases aim at the edges the implementation handles
 * specially: letter order in ModeText, the sample boundary in IsText, negative times, capped and
 * unparsable limits, and ".." or backslashes in paths.
 */
#include "sftp/entries.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::sftp {
namespace {

TEST(EntriesModeText, TypeAndSpecialLettersComeInTheirFixedOrderBeforeThePermissions) {
  struct Case {
    uint32_t mode;
    const char* text;
  };
  // Each case is a full st_mode word. 0000644 and 0150644 show that a type outside the seven known
  // ones adds "?" and, since the letters are then not empty, no "-".
  for (const Case& c : std::initializer_list<Case>{
           {0100644, "-rw-r--r--"},
           {0100000, "----------"},
           {0100777, "-rwxrwxrwx"},
           {0040755, "drwxr-xr-x"},
           {0120777, "Lrwxrwxrwx"},
           {0060660, "Drw-rw----"},
           {0020666, "Dcrw-rw-rw-"},
           {0010600, "prw-------"},
           {0140755, "Srwxr-xr-x"},
           {0104755, "urwxr-xr-x"},
           {0102755, "grwxr-xr-x"},
           {0041777, "dtrwxrwxrwx"},
           {0106755, "ugrwxr-xr-x"},
           {0022666, "Dgcrw-rw-rw-"},    // "g" sits between "D" and "c"
           {0043777, "dgtrwxrwxrwx"},
           {0000644, "?rw-r--r--"},      // no type at all
           {0150644, "?rw-r--r--"},      // a type no Unix defines
       }) {
    // std::oct prints the failing mode in the same octal form as the table.
    EXPECT_EQ(ModeText(c.mode), c.text) << std::oct << c.mode;
  }
  // The page reads index 2 as the owner's write permission.
  EXPECT_EQ(ModeText(0100644)[2], 'w');
  // With 0444 the 0200 bit is clear, so the same position reads "-".
  EXPECT_EQ(ModeText(0100444)[2], '-');
}

TEST(EntriesMimeHint, ExtensionDecidesAndWellKnownNamesWithoutOneAreCode) {
  struct Case {
    const char* path;
    const char* hint;
  };
  // ".PNG" and ".HTM" match because ExtOf lowers them. "README.txt.bak" is binary because only the
  // last extension, ".bak", counts.
  for (const Case& c : std::initializer_list<Case>{
           {"/srv/a.PNG", "image"},
           {"/srv/photo.jpeg", "image"},
           {"/srv/x.tiff", "image"},
           {"/doc/manual.pdf", "pdf"},
           {"/doc/README.md", "markdown"},
           {"/doc/a.markdown", "markdown"},
           {"/www/index.HTM", "html"},
           {"/src/main.go", "code"},
           {"/src/x.dockerfile", "code"},
           {"/etc/app.conf", "code"},
           {"/var/log/syslog.log", "code"},
           {"/proj/Makefile", "code"},
           {"/proj/LICENSE", "code"},
           {"/home/u/.bashrc", "code"},
           {"/home/u/.env", "code"},
           {"/home/u/.zshrc/", "code"},           // trailing slash ignored for the name
           {"/home/u/archive.tar.gz", "binary"},
           {"/bin/ls", "binary"},
           {"/home/u/README.txt.bak", "binary"},
           {"/dir.md/file", "binary"},            // a dot in a directory is no extension
           {"", "binary"},
       }) {
    EXPECT_EQ(MimeHintFor(c.path), c.hint) << c.path;
  }
}

TEST(EntriesExt, LowerCasedFromTheLastDotOfTheLastElement) {
  struct Case {
    const char* name;
    const char* ext;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"main.GO", ".go"},
           {"archive.tar.gz", ".gz"},
           {".bashrc", ".bashrc"},
           {"Makefile", ""},
           {"dir.d/file", ""},
           {"trailing.", "."},
           {"", ""},
       }) {
    EXPECT_EQ(ExtOf(c.name), c.ext) << c.name;
  }
}

TEST(EntriesIsText, ZeroBytesAndBadUtf8InTheSampleMakeBinaryButACutCharacterDoesNot) {
  const std::string euro = "\xe2\x82\xac";  // three bytes
  // 511 ASCII bytes and a euro sign: the sample ends after its first byte.
  std::string cut_at_sample_end = std::string(511, 'a') + euro + "tail";
  // A zero at index 550 lies past the 512-byte sample, so the data still counts as text.
  std::string zero_late = std::string(600, 'a');
  zero_late[550] = '\0';  // beyond the sample
  // The data is longer than the sample, so the trimming loop runs, but the bad byte sits at the
  // front and survives every trim.
  std::string bad_at_start = "\xff" + std::string(600, 'a');
  struct Case {
    const char* what;
    std::string data;
    bool text;
  };
  // The short cases are under 512 bytes, so no trimming happens. "abc\xe2\x82" therefore fails on
  // its cut character, unlike the long case cut at the sample end.
  for (const Case& c : std::initializer_list<Case>{
           {"empty", "", true},
           {"ascii", "hello\nworld\n", true},
           {"utf-8", "gr\xc3\xbc\xc3\x9f " + euro, true},
           {"zero byte", std::string("ab\0cd", 5), false},
           {"latin-1", "gr\xfc\xdf", false},
           {"overlong slash", "\xc0\xaf", false},
           {"surrogate", "\xed\xa0\x80", false},
           {"above U+10FFFF", "\xf4\x90\x80\x80", false},
           {"short data ending in half a character", "abc\xe2\x82", false},
           {"character cut at the sample end", cut_at_sample_end, true},
           {"zero byte after the sample", zero_late, true},
           {"invalid byte at the start of long data", bad_at_start, false},
       }) {
    EXPECT_EQ(IsText(c.data), c.text) << c.what;
  }
}

TEST(EntriesFormatTime, Rfc3339InUtc) {
  EXPECT_EQ(FormatTime(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatTime(1704164645), "2024-01-02T03:04:05Z");
  // 951782400 lands on 2000-02-29, a leap day at the end of a March-based year, which exercises
  // the month shift.
  EXPECT_EQ(FormatTime(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(FormatTime(4294967295), "2106-02-07T06:28:15Z");  // the largest SFTP v3 time
  // A negative time exercises the correction for the truncating remainder.
  EXPECT_EQ(FormatTime(-1), "1969-12-31T23:59:59Z");
}

TEST(EntriesLimits, SettingsAndHostOverridesWithDefaultsAndCaps) {
  constexpr int64_t KiB = 1024, MiB = 1024 * 1024;
  struct Case {
    const char* what;
    const char* text_kb;
    const char* image_mb;
    int host_text_kb;
    int host_image_mb;
    int64_t text;
    int64_t image;
  };
  // Each case gives raw setting text and host values. The expected bytes follow the order default,
  // setting, host value, then the 32 MiB cap.
  for (const Case& c : std::initializer_list<Case>{
           {"nothing set", "", "", 0, 0, 512 * KiB, 20 * MiB},
           {"settings", "1024", "5", 0, 0, 1024 * KiB, 5 * MiB},
           {"zero and negative settings", "0", "-3", 0, 0, 512 * KiB, 20 * MiB},
           {"text settings", "lots", "2MB", 0, 0, 512 * KiB, 20 * MiB},
           {"blank around the number", " 64", "7 ", 0, 0, 512 * KiB, 20 * MiB},
           {"explicit plus sign", "+64", "+7", 0, 0, 64 * KiB, 7 * MiB},
           {"host overrides the setting", "64", "7", 1024, 3, 1024 * KiB, 3 * MiB},
           {"host value of zero or less is no override", "64", "7", 0, -1, 64 * KiB, 7 * MiB},
           {"host override capped", "", "", 1 << 30, 100, 32 * MiB, 32 * MiB},
           {"setting capped", "40000", "33", 0, 0, 32 * MiB, 32 * MiB},
           {"setting too large to multiply is capped, not wrapped", "9223372036854775807",
            "9007199254740993", 0, 0, 32 * MiB, 32 * MiB},
           {"setting beyond int64 does not parse", "99999999999999999999", "", 0, 0, 512 * KiB, 20 * MiB},
       }) {
    // In the case "too large to multiply", the text value parses but exceeds 32768 and the image
    // value exceeds 32, so Scaled returns the cap without multiplying. "99999999999999999999" does
    // not fit int64, so the default applies.
    Limits got = ResolveLimits(c.text_kb, c.image_mb, c.host_text_kb, c.host_image_mb);
    EXPECT_EQ(got.text_bytes, c.text) << c.what;
    EXPECT_EQ(got.image_bytes, c.image) << c.what;
  }
}

TEST(EntriesPaths, CleanJoinDirAndBaseFollowSlashOnlyRules) {
  struct Clean {
    const char* in;
    const char* out;
  };
  // Relative paths keep ".." once nothing is left to back over ("../../a/.." gives "../.."), while
  // rooted paths drop it ("/../../x" gives "/x").
  for (const Clean& c : std::initializer_list<Clean>{
           {"", "."},
           {"/", "/"},
           {"//a//b/", "/a/b"},
           {"/a/./b/.", "/a/b"},
           {"/a/b/../c", "/a/c"},
           {"/../../x", "/x"},
           {"/a/..", "/"},
           {"a/../../b", "../b"},
           {"../../a/..", "../.."},
           {"./", "."},
           {"a\\..\\b", "a\\..\\b"},  // backslashes are part of the name
           {"/.../x", "/.../x"},
       }) {
    EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
  }

  struct Join {
    const char* dir;
    const char* name;
    const char* out;
  };
  // Each join ends in CleanPath, so a trailing slash on dir or a ".." in name is resolved. "/d"
  // with "..\\..\\evil" stays a single element under "/d".
  for (const Join& c : std::initializer_list<Join>{
           {"/home/u", "f.txt", "/home/u/f.txt"},
           {"/home/u/", "f.txt", "/home/u/f.txt"},
           {"/", "etc", "/etc"},
           {"/a", "../b", "/b"},
           {"/a", "", "/a"},
           {"", "x", "x"},
           {"", "", ""},
           {"/d", "..\\..\\evil", "/d/..\\..\\evil"},
       }) {
    EXPECT_EQ(JoinPath(c.dir, c.name), c.out) << c.dir << " + " << c.name;
  }

  struct Split {
    const char* path;
    const char* dir;
    const char* base;
  };
  // DirOf and BaseOf run on the same path. "//" gives "/" for both: DirOf by cleaning "//", and
  // BaseOf because nothing is left once the trailing slashes go.
  for (const Split& c : std::initializer_list<Split>{
           {"/a/b", "/a", "b"},
           {"/a/b/", "/a/b", "b"},
           {"/a", "/", "a"},
           {"/", "/", "/"},
           {"a", ".", "a"},
           {"", ".", "."},
           {"//", "/", "/"},
           {"/x/a\\b", "/x", "a\\b"},
       }) {
    EXPECT_EQ(DirOf(c.path), c.dir) << c.path;
    EXPECT_EQ(BaseOf(c.path), c.base) << c.path;
  }
}

}  // namespace
}  // namespace korvane::sftp
