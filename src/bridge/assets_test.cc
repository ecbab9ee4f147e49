/*
 * Builds a small two-file pack in memory and checks how ServeAsset answers it: the start document
 * under every window address, gzip and ETag choice, cache headers, refused methods, missing files
 * and the remote-file route. Further cases show that AssetPack::Parse rejects damaged packs and
 * that the security policy limits scripts and sockets.
 */
#include "bridge/assets.h"

#include <gtest/gtest.h>

#include "testing/asset_pack.h"

namespace korvane::bridge {
namespace {

using korvane::testing::BuildPack;

// Returns the first header with that name, or "" when it is absent, so an absent header can be
// compared with "".
std::string Header(const AssetResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "";
}

class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The start document has a compressed copy and the ETag "abc"; the hashed script has none,
    // which tests the fallback to the plain body.
    bytes_ = BuildPack({{"/index.html", "text/html; charset=utf-8", "<html>start</html>", "GZIPPED", "\"abc\""},
                        {"/assets/app-1234.js", "text/javascript", "console.log(1)", "", "\"js\""}});
    auto pack = AssetPack::Parse(bytes_);
    ASSERT_TRUE(pack.has_value()) << pack.error().message();
    pack_ = std::move(*pack);
  }
  std::string bytes_;
  AssetPack pack_;
};

TEST_F(AssetsTest, ServesTheStartDocumentForEveryWindowAddress) {
  // Query and fragment are stripped before lookup, and "/" maps to "/index.html", so all four
  // resolve to the same file.
  for (const char* target : {"/", "/?win=settings", "/index.html", "/?win=host-settings&host=3#x"}) {
    AssetResponse r = ServeAsset(pack_, {.target = target});
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.body, "<html>start</html>") << target;
    EXPECT_EQ(Header(r, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(Header(r, "ETag"), "\"abc\"");
    EXPECT_EQ(Header(r, "Cache-Control"), "no-cache");
  }
}

TEST_F(AssetsTest, GzipEtagAndCaching) {
  AssetResponse gz = ServeAsset(pack_, {.target = "/", .accepts_gzip = true});
  EXPECT_EQ(gz.body, "GZIPPED");
  EXPECT_EQ(Header(gz, "Content-Encoding"), "gzip");
  EXPECT_EQ(Header(gz, "Vary"), "Accept-Encoding");

  AssetResponse js = ServeAsset(pack_, {.target = "/assets/app-1234.js", .accepts_gzip = true});
  EXPECT_EQ(js.body, "console.log(1)");  // no compressed copy stored
  EXPECT_EQ(Header(js, "Content-Encoding"), "");
  EXPECT_EQ(Header(js, "Cache-Control"), "public, max-age=31536000, immutable");

  // A matching ETag gives 304, and the body view stays empty.
  AssetResponse same = ServeAsset(pack_, {.target = "/", .if_none_match = "\"abc\""});
  EXPECT_EQ(same.status, 304);
  EXPECT_TRUE(same.body.empty());
}

TEST_F(AssetsTest, MissingFilesMethodsAndTheRemoteFileRoute) {
  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  // "/../index.html" is 404 because paths are not normalized; HEAD is served like GET.
  const Case cases[] = {
      {"GET", "/nope.js", 404},
      {"GET", "/sftp-resource/3/etc/hosts", 404},
      {"GET", "/sftp-resource/", 404},
      {"POST", "/", 405},
      {"DELETE", "/index.html", 405},
      {"HEAD", "/", 200},
      {"GET", "/../index.html", 404},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServeAsset(pack_, {.method = c.method, .target = c.target}).status, c.status)
        << c.method << " " << c.target;
  }
}

TEST(AssetPack, MalformedPacksAreRejected) {
  std::string good = BuildPack({{"/a", "text/plain", "abc"}});
  std::string truncated = good.substr(0, good.size() - 1);
  std::string bad_magic = "XVPACK1\n" + good.substr(8);
  std::string huge_index = good;
  // Byte 11 is the top byte of the little-endian index length (magic bytes 0-7, length bytes
  // 8-11), so 0x7f makes the length far larger than the pack.
  huge_index[11] = '\x7f';
  const std::pair<std::string, const char*> cases[] = {
      {"", "empty"},
      {"KVPACK1\n", "no length"},
      {bad_magic, "magic"},
      {truncated, "entry past the end"},
      {huge_index, "index past the end"},
      {BuildPack({{"relative", "text/plain", "x"}}), "relative path"},
  };
  for (const auto& [bytes, what] : cases) EXPECT_FALSE(AssetPack::Parse(bytes).has_value()) << what;
}

TEST(ContentSecurityPolicy, ScriptsOnlyFromThePageAndSocketsOnlyToTheBridge) {
  std::string csp = ContentSecurityPolicy("ws://127.1.2.3:4567");
  // WebAssembly may be compiled (xterm.js decodes images with it); script eval stays off.
  EXPECT_NE(csp.find("script-src 'self' 'wasm-unsafe-eval';"), std::string::npos);
  // The quoted search needs the opening quote right before "unsafe", so it cannot match inside
  // 'wasm-unsafe-eval'.
  EXPECT_EQ(csp.find("'unsafe-eval'"), std::string::npos);
  EXPECT_NE(csp.find("connect-src 'self' ws://127.1.2.3:4567;"), std::string::npos);
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
}

}  // namespace
}  // namespace korvane::bridge
