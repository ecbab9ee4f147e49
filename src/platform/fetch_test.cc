/*
 * Tests FetchURL and its pure helpers against TestHttpServer, a loopback HTTP server running on
 * its own thread. Each test gives the server a handler that maps a recorded Request to a raw
 * response, built with Response or Ok, or to nullopt for silence. The server accepts one
 * connection at a time, records each request before answering, and bounds every wait by its stop
 * token, so destruction never hangs. Tests that need two behaviors at once, such as a redirector
 * and a target, use two servers. The tests then check FetchURL's error codes and messages, the
 * headers it sends, the redirect and size limits, Base64 handling and titles.
 */
#include "platform/fetch.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "credentials/encoding.h"

namespace korvane::platform {
namespace {

using ::testing::HasSubstr;

// Matches the MiB that FetchURL reports its body limit in.
constexpr int64_t kMiB = 1024 * 1024;

struct Request {
  // Everything between the first two spaces of the request line.
  std::string target;  // "/path?query"
  // Ends with the last header's CRLF; the blank line is not included.
  std::string head;    // the request line and headers as received, each ending in CRLF
};

// A small HTTP/1.1 server on 127.0.0.1 and a port of its own, one connection
// at a time, each closed after its response. The handler's answer is sent as
// it is; nullopt keeps the connection open without answering until the
// client gives up or the server stops. Every wait is bounded by the stop.
class TestHttpServer {
 public:
  using Handler = std::function<std::optional<std::string>(const Request&)>;

  // The address is bound with port zero, so the system picks a free port, which getsockname then
  // reads back. On failure the test is marked failed, no thread starts and port_ stays 0.
  explicit TestHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    port_ = ntohs(addr.sin_port);
    // Started only after port_ is set, so the serve thread never runs with a half-built server.
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }
  ~TestHttpServer() {
    // request_stop makes every WaitReady return false within one 50 ms poll. The thread is joined
    // before the listening socket is closed, so it never polls a closed descriptor.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }

  std::string Url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  int port() const { return port_; }
  // Returns a copy taken under the lock, because the serve thread may still be appending.
  std::vector<Request> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Connections accepted so far, whether or not a request came.
  int Connections() const { return connections_.load(); }

 private:
  // Waits for `fd` to be ready for `events`, checking the stop flag.
  static bool WaitReady(int fd, short events, const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd p{fd, events, 0};
      // Polls in 50 ms slices so a stop request is noticed promptly. EINTR is retried, a plain
      // timeout loops, and any other poll error gives up.
      int n = ::poll(&p, 1, 50);
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
    return false;
  }

  void Serve(std::stop_token stop) {
    // Connections are served one after another, so a handler that returns nullopt holds up every
    // later connection until its client leaves.
    while (WaitReady(listen_fd_, POLLIN, stop)) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Counted at accept, so a client that connects but never sends a request still counts.
      ++connections_;
      Handle(fd, stop);
      ::close(fd);
    }
  }

  void Handle(int fd, const std::stop_token& stop) {
    std::string head;
    // Reads until the blank line. A request body is never read, which is enough for FetchURL's
    // GETs.
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!WaitReady(fd, POLLIN, stop)) return;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    Request request;
    request.head = head.substr(0, head.find("\r\n\r\n") + 2);
    // Example: "GET /download?id=7 HTTP/1.1" gives the target "/download?id=7".
    std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    request.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    {
      std::lock_guard lock(mu_);
      // Recorded before the handler runs, so silent answers and redirects are counted too; the
      // loop test relies on this for its 11 requests.
      requests_.push_back(request);
    }
    std::optional<std::string> response = handler_(request);
    if (!response) {
      // Hold the connection until the client closes it or we stop.
      char buf[256];
      // Reads and discards until the client closes or the stop is requested.
      while (WaitReady(fd, POLLIN, stop) && ::recv(fd, buf, sizeof buf, 0) > 0) {
      }
      return;
    }
    std::string_view rest = *response;
    while (!rest.empty()) {
      if (!WaitReady(fd, POLLOUT, stop)) return;
      // MSG_NOSIGNAL turns a write to a client that has hung up into an error return instead of
      // SIGPIPE. That happens when FetchURL aborts an error page or an oversized body.
      ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // the client stopped reading
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;  // guards requests_
  std::vector<Request> requests_;
  std::atomic<int> connections_{0};
  std::jthread thread_;  // last: stops first
};

std::string Response(int status, const std::vector<std::string>& headers, const std::string& body) {
  // The reason phrase is a placeholder that FetchURL does not use.
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const std::string& h : headers) out += h + "\r\n";
  // The given headers are followed by Content-Length and Connection: close, so curl knows where
  // the body ends and does not reuse the connection.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return out + body;
}

std::string Ok(const std::string& content_type, const std::string& body) {
  return Response(200, {"Content-Type: " + content_type}, body);
}

TEST(FetchURL, RefusesAddressesThatAreNotWebAddresses) {
  struct Case {
    const char* url;
    const char* message;
  };
  const Case cases[] = {
      {"", "empty URL"},
      {"ftp://127.0.0.1/file", "only http(s) URLs are supported, got \"ftp\""},
      {"FILE:///etc/passwd", "only http(s) URLs are supported, got \"file\""},
      {"javascript:alert(1)", "only http(s) URLs are supported, got \"javascript\""},
      {"127.0.0.1/page", "only http(s) URLs are supported, got \"\""},
      {":8080/page", "invalid URL: missing protocol scheme"},
      {"http://exa mple.com/", "invalid URL: Bad hostname"},
  };
  for (const Case& c : cases) {
    auto got = FetchURL(c.url);
    ASSERT_FALSE(got.has_value()) << c.url;
    EXPECT_EQ(got.error().Text(), std::string("URL_001: ") + c.message);
  }
}

TEST(FetchURL, SendsOurIdentityAndFollowsRedirectsToTheFinalAddress) {
  TestHttpServer server([&](const Request& r) -> std::optional<std::string> {
    // A relative Location, which libcurl resolves against the server's own address.
    if (r.target == "/start") return Response(302, {"Location: /moved/here.md"}, "");
    return Ok("text/markdown; charset=utf-8", "# Title\n");
  });
  auto got = FetchURL(server.Url("/start"));
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->content_type, "text/markdown");
  EXPECT_EQ(got->body, "# Title\n");
  EXPECT_FALSE(got->is_binary);
  // "# Title\n" is eight bytes.
  EXPECT_EQ(got->size, 8);
  EXPECT_EQ(got->final_url, server.Url("/moved/here.md"));
  EXPECT_EQ(got->title, "start");  // named after the address asked for

  auto requests = server.Requests();
  // The redirect and the final request are both recorded and checked for the same two headers.
  ASSERT_EQ(requests.size(), 2u);
  for (const Request& r : requests) {
    EXPECT_THAT(r.head, HasSubstr("\r\nUser-Agent: VeyraTerm/1.92.83 (+https://veyraterminal.app)\r\n"));
    EXPECT_THAT(r.head, HasSubstr("\r\nAccept: text/html,application/xhtml+xml,text/markdown,text/plain,"
                                  "application/json,application/pdf;q=0.9,*/*;q=0.5\r\n"));
  }
}

TEST(FetchURL, FailsOnErrorStatusesNamingTheAddressAsGiven) {
  TestHttpServer server([](const Request& r) -> std::optional<std::string> {
    if (r.target == "/gone") return Response(302, {"Location: /missing"}, "");
    if (r.target == "/missing") return Response(404, {"Content-Type: text/html"}, "<h1>not here</h1>");
    // 21 MiB is over the default limit, so a URL_003 here rather than URL_005 shows the body was
    // not read.
    return Response(503, {}, std::string(21 * kMiB, 'e'));  // an error page is never read
  });
  struct Case {
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {server.Url("/missing"), "URL_003: HTTP 404 from " + server.Url("/missing")},
      {server.Url("/gone"), "URL_003: HTTP 404 from " + server.Url("/gone")},
      {server.Url("/busy"), "URL_003: HTTP 503 from " + server.Url("/busy")},
  };
  for (const Case& c : cases) {
    auto got = FetchURL(c.url);
    ASSERT_FALSE(got.has_value()) << c.url;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(FetchURL, TakesAtMostTwentyMebibytesOfBody) {
  // Exactly the default limit, 20 × 1048576 = 20971520 bytes, which must be accepted.
  const std::string exact(20 * kMiB, 'a');
  TestHttpServer server([&](const Request& r) -> std::optional<std::string> {
    if (r.target == "/exact") return Ok("text/plain", exact);
    // No Content-Length, so the size is only found while streaming; /sized, handled by the last
    // branch, declares it. Both must end in URL_005.
    if (r.target == "/unsized") return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n" +
                                       std::string(21 * kMiB, 'b');
    return Ok("text/plain", std::string(21 * kMiB, 'c'));
  });
  auto exact_got = FetchURL(server.Url("/exact"));
  ASSERT_TRUE(exact_got.has_value()) << exact_got.error().Text();
  EXPECT_EQ(exact_got->size, 20971520);
  EXPECT_TRUE(exact_got->body == exact);

  for (const char* path : {"/sized", "/unsized"}) {
    auto got = FetchURL(server.Url(path));
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_EQ(got.error().Text(), "URL_005: response exceeds 20 MiB — open in browser instead") << path;
  }
}

TEST(FetchURL, GivesUpOnRedirectLoopsAndSilentServers) {
  TestHttpServer server([](const Request& r) -> std::optional<std::string> {
    if (r.target == "/silent") return std::nullopt;
    // Every other path, /loop included, redirects to /loop.
    return Response(302, {"Location: /loop"}, "");
  });
  // The generous timeout makes the redirect limit, not the clock, end the transfer.
  auto loop = FetchURL(server.Url("/loop"), {.timeout_ms = 20000});
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().code, "URL_002");
  EXPECT_THAT(loop.error().message, HasSubstr("10"));
  // The initial request plus the ten redirects allowed by the default max_redirects; the eleventh
  // Location is not followed.
  EXPECT_EQ(server.Requests().size(), 11u);  // the first request and ten redirects

  // The handler holds the connection without answering, so the 300 ms timeout fires before any
  // final headers arrive, giving URL_002.
  auto silent = FetchURL(server.Url("/silent"), {.timeout_ms = 300});
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().code, "URL_002");
  EXPECT_THAT(silent.error().message, HasSubstr("timed out"));
}

// A redirect may only lead to another web address: local files and other
// protocols are never reached.
TEST(FetchURL, DoesNotFollowRedirectsToOtherSchemes) {
  // Only a target for the ftp redirect; it never answers.
  TestHttpServer server([](const Request&) -> std::optional<std::string> { return std::nullopt; });
  TestHttpServer redirector([&](const Request& r) -> std::optional<std::string> {
    if (r.target == "/to-file") return Response(302, {"Location: file:///etc/passwd"}, "");
    return Response(302, {"Location: ftp://127.0.0.1:" + std::to_string(server.port()) + "/x"}, "");
  });
  for (const char* path : {"/to-file", "/to-ftp"}) {
    auto got = FetchURL(redirector.Url(path), {.timeout_ms = 5000});
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_EQ(got.error().code, "URL_002") << path;
  }
  // Zero connections shows curl refused the ftp redirect without even connecting.
  EXPECT_EQ(server.Connections(), 0);
}

TEST(FetchURL, CarriesTextAsTextAndEverythingElseAsBase64) {
  // Sixteen binary bytes including NULs; the explicit length keeps the NULs that a plain C-string
  // constructor would stop at.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  struct Case {
    std::string content_type;  // "" sends none
    std::string body;
    std::string want_type;
    bool want_binary;
  };
  const Case cases[] = {
      {"application/vnd.api+json; charset=utf-8", "{\"a\":1}", "application/vnd.api+json", false},
      {"Text/HTML; charset=UTF-8", "<p>x</p>", "text/html", false},
      {"application/atom+xml", "<feed/>", "application/atom+xml", false},
      {"image/png", png, "image/png", true},
      {"", "raw", "application/octet-stream", true},
      {"not a type", "raw", "application/octet-stream", true},
  };
  for (const Case& c : cases) {
    // A fresh server for each case; its handler holds `c` by reference, which stays valid because
    // the server is destroyed at the end of the iteration.
    TestHttpServer server([&](const Request&) -> std::optional<std::string> {
      return Response(200, c.content_type.empty() ? std::vector<std::string>{} : std::vector{"Content-Type: " + c.content_type},
                      c.body);
    });
    auto got = FetchURL(server.Url("/file"));
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->content_type, c.want_type) << c.content_type;
    EXPECT_EQ(got->is_binary, c.want_binary) << c.content_type;
    EXPECT_EQ(got->size, static_cast<int64_t>(c.body.size())) << c.content_type;
    // Binary bodies must equal the Base64 of the bytes sent, and the size check above still counts
    // the raw bytes.
    EXPECT_EQ(got->body, c.want_binary ? credentials::Base64Encode(c.body) : c.body) << c.content_type;
  }
}

TEST(FetchURL, TitlesComeFromTheDispositionThePathOrTheHost) {
  TestHttpServer server([](const Request& r) -> std::optional<std::string> {
    // The quoted filename has spaces inside its quotes, which the title trims away.
    if (r.target == "/download?id=7") {
      return Response(200, {"Content-Type: application/pdf", "Content-Disposition: attachment; filename=\" report.pdf \""},
                      "%PDF");
    }
    if (r.target == "/intl") {
      // Both filename forms are given, and the UTF-8 filename* must win over the plain one.
      return Response(200, {"Content-Type: text/plain",
                            "Content-Disposition: attachment; filename=\"plain.txt\"; filename*=UTF-8''Gr%C3%BC%C3%9Fe.txt"},
                      "x");
    }
    return Ok("text/html", "<p>x</p>");
  });
  struct Case {
    std::string path;
    std::string want;
  };
  // Without a disposition the last path segment is used: a trailing slash is dropped and
  // percent-escapes are decoded. "/" and an empty path leave no segment, so the host name is used.
  const Case cases[] = {
      {"/download?id=7", "report.pdf"},
      {"/intl", "Grüße.txt"},
      {"/docs/", "docs"},
      {"/guides/setup%20notes.md", "setup notes.md"},
      {"/", "127.0.0.1"},
      {"", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    auto got = FetchURL(server.Url(c.path));
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->title, c.want) << c.path;
  }
}

TEST(FetchMediaTypes, TextualTypesAreTheListedOnes) {
  // Besides the listed exact types, anything under text/ and any +json or +xml suffix counts as
  // text.
  for (const char* type : {"text/plain", "text/x-shellscript", "application/sql", "application/xml", "application/json",
                           "application/toml", "application/yaml", "application/x-yaml", "application/ld+json",
                           "application/xhtml+xml", "application/javascript", "application/x-javascript",
                           "application/problem+json", "image/svg+xml"}) {
    EXPECT_TRUE(IsTextualMediaType(type)) << type;
  }
  // Near misses such as application/jsonl and application/x-json-stream match no exact entry or
  // suffix and stay binary.
  for (const char* type : {"application/pdf", "application/octet-stream", "image/png", "application/zip",
                           "application/jsonl", "application/x-json-stream"}) {
    EXPECT_FALSE(IsTextualMediaType(type)) << type;
  }
}

}  // namespace
}  // namespace korvane::platform
