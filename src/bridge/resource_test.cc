/*
 * Checks the pure rules of the remote-file route: the type chosen by a name's extension, how a
 * request target is decoded and split into session ID and remote path, how a Range header becomes
 * a status, offset, length and headers, the headers that make every answer inert, and the download
 * query and attachment name. Each test runs a table of cases through one function and names the
 * failing case in its message. The Header helper reads one header from a list and fails the test
 * when that header occurs twice.
 */
#include "bridge/resource.h"

#include <gtest/gtest.h>

namespace korvane::bridge {
namespace {

// The value of header `name`, or nothing; each header appears once at most.
std::optional<std::string> Header(const ResourceHeaders& headers, std::string_view name) {
  // A second match records a failure but the scan goes on, so the last value is returned and a
  // duplicate header can never pass unnoticed.
  std::optional<std::string> found;
  for (const auto& [n, v] : headers) {
    if (n != name) continue;
    EXPECT_FALSE(found.has_value()) << name << " appears twice";
    found = v;
  }
  return found;
}

// The extension is the text after the last "." past the last separator: "/site.d/index" has none,
// "/backup.tar.gz" is judged by "gz" alone, and "/trailing." ends in an empty one, so all three
// are opaque bytes.
TEST(ResourceContentType, KnownExtensionsInAnyCaseOthersAreOpaqueBytes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/sftp-resource/1/home/u/shot.png", "image/png"},
      {"/a/B.JPG", "image/jpeg"},
      {"/a/b.jpeg", "image/jpeg"},
      {"/a/b.gif", "image/gif"},
      {"/a/b.webp", "image/webp"},
      {"/a/b.Svg", "image/svg+xml"},
      {"/a/favicon.ico", "image/x-icon"},
      {"/site/style.css", "text/css"},
      {"/site/index.html", "text/html; charset=utf-8"},
      {"/site/OLD.HTM", "text/html; charset=utf-8"},
      {"/docs/manual.pdf", "application/pdf"},
      {"/notes.txt", "text/plain; charset=utf-8"},
      {"/home/u/.png", "image/png"},  // the text after the last "." counts, even alone
      {"/backup.tar.gz", "application/octet-stream"},
      {"/bin/tool", "application/octet-stream"},
      {"/page.html.exe", "application/octet-stream"},
      {"/site.d/index", "application/octet-stream"},  // a dot in a folder name is no extension
      {"C:\\site.d\\index", "application/octet-stream"},
      {"C:\\pics\\cat.PNG", "image/png"},
      {"/trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (auto [path, want] : cases) EXPECT_EQ(ResourceContentType(path), want) << path;
}

// Trace of the key case: "/sftp-resource/a%2Fb/etc/passwd" splits on the raw "/" into ID "a%2Fb"
// and path "etc/passwd"; the ID decodes to "a/b", which holds a "/", so nothing is returned, while
// "dir%2Fname" in the remote path decodes to a plain "/".
TEST(ResourceTarget, DecodesIdAndPathApartSoAnEscapedSlashCannotMoveTheSplit) {
  struct Case {
    const char* target;
    // std::nullopt means the target names no file and is answered 404.
    std::optional<std::string> path;  // what the opener is given
    const char* what;
  };
  const Case cases[] = {
      {"/sftp-resource/1712-3/home/u/a.pdf", "/sftp-resource/1712-3/home/u/a.pdf", "plain"},
      {"/sftp-resource/1712-3/home/u/my%20file.pdf?t=1#page=2", "/sftp-resource/1712-3/home/u/my file.pdf",
       "escapes decoded, query dropped"},
      {"/sftp-resource/s%201/x", "/sftp-resource/s 1/x", "an escaped session ID"},
      {"/sftp-resource/1/dir%2Fname", "/sftp-resource/1/dir/name", "an escaped slash in the remote path is a slash"},
      {"/sftp-resource/1/a+b.txt", "/sftp-resource/1/a+b.txt", "a plus stays a plus"},
      {"/sftp-resource/1/", "/sftp-resource/1/", "the root folder"},
      {"/sftp-resource/1/../../app-key/key", "/sftp-resource/1/../../app-key/key",
       "dot segments go to the remote side"},
      {"/sftp-resource/1/%2e%2E/x", "/sftp-resource/1/../x", "escaped dot segments too"},
      {"/sftp-resource/a%2Fb/etc/passwd", std::nullopt, "a session ID that decodes to contain a slash"},
      {"/sftp-resource/a%2fb/etc/passwd", std::nullopt, "the same in lower case"},
      {"/sftp-resource/1", std::nullopt, "no remote path"},
      {"/sftp-resource/1?x=/y", std::nullopt, "a slash in the query is no remote path"},
      {"/sftp-resource/", std::nullopt, "nothing after the prefix"},
      {"/sftp-resource//etc/passwd", std::nullopt, "an empty session ID"},
      {"/sftp-resource/1/a%zz", std::nullopt, "a malformed escape"},
      {"/sftp-resource/1/a%2", std::nullopt, "a cut escape"},
      {"/sftp-resource/1/a%", std::nullopt, "a lone percent"},
      {"/sftp-resource/1/secret%00.png", std::nullopt, "a NUL byte"},
      {"/sftp-resource%2F1/x", std::nullopt, "an escaped prefix is another route"},
      {"/app-key/key", std::nullopt, "another route"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeResourceTarget(c.target), c.path) << c.what << ": " << c.target;
  }
}

TEST(ResourceTarget, SplitsIntoSessionAndRemotePath) {
  using Split = std::optional<std::pair<std::string, std::string>>;
  // Every split keeps the leading "/" of the remote path; a missing path or an empty ID gives
  // nothing.
  const std::pair<const char*, Split> cases[] = {
      {"/sftp-resource/1712-3/home/u/a.pdf", std::pair{"1712-3", "/home/u/a.pdf"}},
      {"/sftp-resource/s 1/x", std::pair{"s 1", "/x"}},
      {"/sftp-resource/1/", std::pair{"1", "/"}},
      {"/sftp-resource/1/../../etc", std::pair{"1", "/../../etc"}},
      {"/sftp-resource/1", std::nullopt},
      {"/sftp-resource//etc", std::nullopt},
      {"/other/1/x", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(SplitResourcePath(path), want) << path;

  // What the opener splits is what the server split: the session ID comes
  // back whole, whatever the remote path holds once decoded.
  auto path = DecodeResourceTarget("/sftp-resource/se%25ss/a%2Fb/c%3Fd");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(SplitResourcePath(*path), (Split{std::pair{"se%ss", "/a/b/c?d"}}));
}

// Worked cases on 100 bytes: "bytes=-10" is a suffix, so offset 90, length 10, "bytes 90-99/100";
// "bytes=95-200" has its end clamped to 99, length 5. On an empty file "bytes=0-" starts past the
// end and is 416, while "bytes=-5" falls back to the whole, empty file.
TEST(PlanResource, SingleRangesAreServedOthersGetTheWholeFile) {
  struct Case {
    uint64_t size;
    const char* range;
    int status;
    uint64_t offset, length;
    // A null pointer means the plan must carry no Content-Range at all.
    const char* content_range;  // nullptr: none
  };
  const Case cases[] = {
      {100, "", 200, 0, 100, nullptr},
      {100, "bytes=0-9", 206, 0, 10, "bytes 0-9/100"},
      {100, "bytes=40-59", 206, 40, 20, "bytes 40-59/100"},
      {100, "bytes=90-", 206, 90, 10, "bytes 90-99/100"},
      {100, "bytes=-10", 206, 90, 10, "bytes 90-99/100"},
      {100, "bytes=99-99", 206, 99, 1, "bytes 99-99/100"},
      {100, "bytes=0-", 206, 0, 100, "bytes 0-99/100"},
      // Clamped to the file.
      {100, "bytes=95-200", 206, 95, 5, "bytes 95-99/100"},
      {100, "bytes=-1000", 206, 0, 100, "bytes 0-99/100"},
      {100, "bytes=0-99999999999999999999999", 206, 0, 100, "bytes 0-99/100"},
      {100, "Bytes = 0-9 ", 206, 0, 10, "bytes 0-9/100"},
      // Nothing of it in the file.
      {100, "bytes=100-", 416, 0, 0, "bytes */100"},
      {100, "bytes=100-200", 416, 0, 0, "bytes */100"},
      {100, "bytes=99999999999999999999999-", 416, 0, 0, "bytes */100"},
      {100, "bytes=-0", 416, 0, 0, "bytes */100"},
      // Not one well-formed byte range: the whole file.
      {100, "bytes=0-1,5-6", 200, 0, 100, nullptr},
      {100, "bytes=0-1,", 200, 0, 100, nullptr},
      {100, "bytes=5-1", 200, 0, 100, nullptr},
      {100, "bytes=", 200, 0, 100, nullptr},
      {100, "bytes=-", 200, 0, 100, nullptr},
      {100, "bytes=a-b", 200, 0, 100, nullptr},
      {100, "bytes=+5-", 200, 0, 100, nullptr},
      {100, "bytes=1 -2", 200, 0, 100, nullptr},
      {100, "bytes 0-5", 200, 0, 100, nullptr},
      {100, "items=0-5", 200, 0, 100, nullptr},
      // An empty file: only a range starting somewhere is unsatisfiable.
      {0, "", 200, 0, 0, nullptr},
      {0, "bytes=0-", 416, 0, 0, "bytes */0"},
      {0, "bytes=-5", 200, 0, 0, nullptr},
  };
  // Every case checks every header, not just the status, and SCOPED_TRACE tags each failure with
  // the size and Range header.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, Range: " + c.range);
    ResourcePlan plan = PlanResource(c.size, c.range, "application/pdf");
    EXPECT_EQ(plan.status, c.status);
    EXPECT_EQ(plan.offset, c.offset);
    EXPECT_EQ(plan.length, c.length);
    EXPECT_EQ(Header(plan.headers, "Content-Range"),
              c.content_range ? std::optional<std::string>(c.content_range) : std::nullopt);
    // Content-Length always equals the planned length, so a 416 announces 0.
    EXPECT_EQ(Header(plan.headers, "Content-Length"), std::to_string(c.length));
    EXPECT_EQ(Header(plan.headers, "Accept-Ranges"), "bytes");
    // A 416 carries no Content-Type; every other answer keeps the type passed in.
    EXPECT_EQ(Header(plan.headers, "Content-Type"),
              c.status == 416 ? std::nullopt : std::optional<std::string>("application/pdf"));
    // Each safety header must appear exactly once with its value, on every plan.
    for (const auto& [name, value] : ResourceSafetyHeaders()) EXPECT_EQ(Header(plan.headers, name), value);
  }
}

TEST(PlanResource, EveryAnswerIsInert) {
  ResourceHeaders safety = ResourceSafetyHeaders();
  EXPECT_EQ(Header(safety, "Content-Security-Policy"), "sandbox");
  EXPECT_EQ(Header(safety, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(Header(safety, "Cache-Control"), "no-store");
  // 18 is only the body size passed in; the header must echo it as decimal text.
  ResourceHeaders error = ResourceErrorHeaders(18);
  EXPECT_EQ(Header(error, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(Header(error, "Content-Length"), "18");
  for (const auto& [name, value] : safety) EXPECT_EQ(Header(error, name), value);
}

// Only the query counts: "download=1" as a path element asks for nothing, and "download=0" is no
// request either.
TEST(ResourceDownload, OnlyAnExplicitQueryAsksForAnAttachmentNamedByTheLastElement) {
  struct Case {
    std::string target;
    bool download;
  };
  for (const Case& c : std::vector<Case>{{"/sftp-resource/s/a.pdf", false},
                                         {"/sftp-resource/s/a.pdf?download=1", true},
                                         {"/sftp-resource/s/a.pdf?x=2&download=1#f", true},
                                         {"/sftp-resource/s/a.pdf?download=0", false},
                                         {"/sftp-resource/s/download=1", false}}) {
    EXPECT_EQ(WantsDownload(c.target), c.download) << c.target;
  }
  // The name is the last element of the path. In the second case below, the plain filename turns
  // each quote, separator, space and non-ASCII byte into "_" (the two bytes of the accented letter
  // give two), while filename* percent-encodes the same bytes.
  EXPECT_EQ(AttachmentDisposition("/sftp-resource/s/home/u/report.pdf"),
            "attachment; filename=\"report.pdf\"; filename*=UTF-8''report.pdf");
  // Quotes, separators and bytes outside ASCII never reach the header raw.
  EXPECT_EQ(AttachmentDisposition("/sftp-resource/s/x/a\"b;\\..\\c \xc3\xa9"),
            "attachment; filename=\"a_b__.._c___\"; filename*=UTF-8''a%22b%3B%5C..%5Cc%20%C3%A9");
  // A last element of ".." is no usable name, so the fallback "download" is used in both forms.
  EXPECT_EQ(AttachmentDisposition("/sftp-resource/s/x/.."), "attachment; filename=\"download\"; filename*=UTF-8''download");
}

}  // namespace
}  // namespace korvane::bridge
