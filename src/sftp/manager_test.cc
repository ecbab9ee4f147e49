// The SFTP client, the manager and the transfers against a real OpenSSH
// server on loopback, once with its built-in "internal-sftp" and once with
// the separate sftp-server program. The test account's home is on this
// machine, so what the server wrote is checked on the disk directly.
#include "sftp/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "core/files.h"
#include "fixtures/fault_proxy.h"
#include "fixtures/sshd_fixture.h"
#include "fixtures/test_account.h"
#include "sftp/names.h"
#include "sftp/transfer_run.h"
#include "ssh/host_key_verifier.h"
#include "testing/temp_dir.h"

namespace korvane::sftp {
namespace {

namespace fs = std::filesystem;
using korvane::testing::FaultProxy;
using korvane::testing::SshdFixture;
using korvane::testing::TempDir;
using korvane::testing::TestAccount;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Fills `n` bytes from a 64-bit Mersenne Twister seeded with `seed`, eight bytes per draw; the
// last draw copies only what is left, so n = 12 takes two draws and keeps 4 bytes of the second.
// The same seed always gives the same bytes, so the data can be rebuilt and compared.
std::string RandomBytes(std::size_t n, unsigned seed = 1) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    uint64_t v = rng();
    std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, n - i));
  }
  return out;
}

// Reads a file straight from this machine's disk, not through SFTP, so a test sees what the server
// really wrote; a file that cannot be opened reads as an empty string.
std::string ReadLocal(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}


// Each test runs once per value: the server's built-in "internal-sftp" and the separate
// sftp-server program.
enum class Server { kInternal, kProgram };

class SftpTest : public ::testing::TestWithParam<Server> {
 protected:
  // One test account serves the whole suite; each test gets its own work directory under its home
  // instead.
  static void SetUpTestSuite() { account_ = new TestAccount(); }
  static void TearDownTestSuite() {
    delete account_;
    account_ = nullptr;
  }

  // Every test starts a fresh sshd, pins its first host key in a known_hosts file under tmp_,
  // makes a work directory owned by the account, and builds a manager whose clock reads now_.
  void SetUp() override {
    SshdFixture::Options o;
    // The extra config line makes sshd run the separate program for the sftp subsystem.
    if (GetParam() == Server::kProgram) o.extra_lines.push_back("Subsystem sftp /usr/lib/openssh/sftp-server");
    sshd_ = std::make_unique<SshdFixture>(o);
    auto verifier = ssh::HostKeyVerifier::Open(tmp_ / "known_hosts");
    ASSERT_TRUE(verifier.has_value());
    verifier_ = std::move(*verifier);
    // Pinning the fixture's key lets Connect on the fixture's own port pass without accepting
    // unknown hosts.
    ASSERT_TRUE(verifier_->AddKnownHostByFingerprint(ssh::KnownHostKey("127.0.0.1", sshd_->port()),
                                                     sshd_->host_key_fingerprints()[0]));
    // A fresh directory in the account's home for each test.
    work_ = account_->home() / ("t" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    // The directory is made by the test's user; Own hands it to the account so the server, acting
    // as the account, can write into it.
    fs::create_directories(work_);
    Own(work_);
    cache_ = std::make_unique<FileCache>(tmp_ / "cache");
    // The clock lambda reads now_ on every call, so a test that adds to now_ ages cached listings
    // without waiting.
    manager_ = std::make_unique<Manager>(cache_.get(), [this] { return now_; });
  }

  void TearDown() override {
    // The manager goes first so its sessions close before the work directory is removed;
    // remove_all errors go into `ec` and are ignored.
    manager_.reset();
    std::error_code ec;
    fs::remove_all(work_, ec);
  }

  // lchown changes the owner of a symlink itself rather than of its target.
  void Own(const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), account_->uid(), account_->gid()), 0); }

  // A file in the work directory, owned by the account.
  fs::path Put(const std::string& name, std::string_view content) {
    fs::path p = work_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    Own(p);
    return p;
  }

  // Port 0 means the fixture's sshd directly; any other port (the fault proxy) also accepts
  // unknown host keys. A failed connect records a non-fatal failure and returns null, so callers
  // assert on the pointer.
  std::shared_ptr<ssh::Connection> Connect(int port = 0) {
    ssh::ConnectOptions o;
    o.host = "127.0.0.1";
    o.port = port ? port : sshd_->port();
    o.user = account_->name();
    o.verifier = verifier_.get();
    o.accept_unknown_hosts = port != 0;
    o.auth.kind = ssh::AuthKind::kPassword;
    o.auth.password = account_->password();
    o.timeout = 10s;
    auto c = ssh::Connection::Connect(o);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message());
    return c ? *c : nullptr;
  }

  // Opens session "s1" of host 7 (and more sessions on request).
  void Open(const std::string& id = "s1", int64_t host = 7, Limits limits = {kDefaultTextLimit, kDefaultImageLimit}) {
    // The first call connects; later sessions reuse that connection, each passed as a one-element
    // list.
    if (!connection_) connection_ = Connect();
    ASSERT_TRUE(connection_);
    auto st = manager_->Open(id, host, {connection_}, limits);
    ASSERT_TRUE(st) << st.error().Text();
  }

  // The server-side path of `name` inside the work directory, or the work directory itself when
  // `name` is empty.
  std::string W(const std::string& name = "") const { return name.empty() ? work_.string() : (work_ / name).string(); }

  static TestAccount* account_;
  static int counter_;
  std::unique_ptr<SshdFixture> sshd_;
  TempDir tmp_;
  std::unique_ptr<ssh::HostKeyVerifier> verifier_;
  fs::path work_;
  std::unique_ptr<FileCache> cache_;
  // Starts at the real time and moves only when a test adds to it.
  Manager::Clock::time_point now_ = Manager::Clock::now();
  std::unique_ptr<Manager> manager_;
  std::shared_ptr<ssh::Connection> connection_;
};
TestAccount* SftpTest::account_ = nullptr;
int SftpTest::counter_ = 0;

// Drives the client directly, without the manager, to check streaming in both directions.
TEST_P(SftpTest, StreamsAreByteExactBothWaysWithManyRequestsInFlight) {
  auto c = Connect();
  ASSERT_TRUE(c);
  auto client = Client::Start(*c);
  ASSERT_TRUE(client) << client.error().message();
  // Not a multiple of the chunk size, so the last request is short.
  const std::string data = RandomBytes((24u << 20) + 12345);
  auto handle = (*client)->Open(W("up.bin"), wire::kOpenWrite | wire::kOpenCreate | wire::kOpenTruncate);
  ASSERT_TRUE(handle) << handle.error().message();
  std::size_t pos = 0;
  uint64_t last_ack = 0;
  // The source hands out at most `n` bytes per call and returns 0 once `pos` reaches the end of
  // `data`.
  auto written = (*client)->WriteStream(
      *handle, 0,
      [&](char* buf, std::size_t n) -> core::Result<std::size_t> {
        std::size_t take = std::min(n, data.size() - pos);
        std::memcpy(buf, data.data() + pos, take);
        pos += take;
        return take;
      },
      [&](uint64_t acked) {
        // Each progress report must be larger than the one before, and the last one, checked
        // below, must equal the whole size.
        EXPECT_GT(acked, last_ack);
        last_ack = acked;
      });
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, data.size());
  EXPECT_EQ(last_ack, data.size());
  ASSERT_TRUE((*client)->CloseHandle(*handle));
  EXPECT_TRUE(ReadLocal(work_ / "up.bin") == data);

  // Read it back in order, from an offset, and alongside a listing.
  auto rh = (*client)->Open(W("up.bin"), wire::kOpenRead);
  ASSERT_TRUE(rh);
  std::string back;
  // A directory listing runs on the same client from another thread while the stream is read, so
  // both kinds of request share it.
  std::thread lister([&] { EXPECT_TRUE((*client)->ReadDir(W()).has_value()); });
  // A limit of UINT64_MAX reads from offset 100 to the end of the file.
  ASSERT_TRUE((*client)->ReadStream(*rh, 100, UINT64_MAX, [&](std::string_view b) -> core::Status {
    back.append(b);
    return {};
  }));
  lister.join();
  EXPECT_TRUE(back == data.substr(100));
  // Five bytes before the end only five come back; past the end the read gives an empty string,
  // while `value_or("?")` makes a failed call show as "?".
  EXPECT_EQ((*client)->ReadAt(*rh, data.size() - 5, 100).value_or("?"), data.substr(data.size() - 5));
  EXPECT_EQ((*client)->ReadAt(*rh, data.size() + 10, 100).value_or("?"), "");
  // While a terminal of the connection is typed into, requests are small
  // and few bytes are in flight; the bytes still arrive whole and in order.
  EXPECT_GT((*client)->ReadChunk(), kChunk);  // OpenSSH states larger limits
  // With no terminal active the client uses the idle window.
  EXPECT_EQ((*client)->Window(), WindowSizes{}.idle);
  // A shell with a pty on the same connection, once typed into, switches the client to kChunk
  // requests and the typing window, as the next three checks show.
  auto shell = c->OpenSession();
  ASSERT_TRUE(shell);
  ASSERT_TRUE((*shell)->RequestPty("xterm", 80, 24));
  ASSERT_TRUE((*shell)->RequestShell());
  ASSERT_TRUE((*shell)->Write("true\n"));
  EXPECT_EQ((*client)->ReadChunk(), kChunk);
  EXPECT_EQ((*client)->WriteChunk(), kChunk);
  EXPECT_EQ((*client)->Window(), WindowSizes{}.typing);
  std::string typed_back;
  ASSERT_TRUE((*client)->ReadStream(*rh, 0, UINT64_MAX, [&](std::string_view b) -> core::Status {
    typed_back.append(b);
    return {};
  }));
  EXPECT_TRUE(typed_back == data);
  (*shell)->Close();
  (*client)->Close();
  // Close is checked by a stat that must fail.
  EXPECT_FALSE((*client)->Stat(W()).has_value());  // a closed client fails at once
}

TEST_P(SftpTest, ListingsAreCachedPerPathUntilRefreshedOrExpired) {
  Put("a/b/file.txt", "x");
  Put("Makefile", "all:\n");
  Put(".bashrc", "# rc\n");
  Put("archive.tar.gz", "");
  fs::create_symlink(work_ / "a", work_ / "link-to-a");
  Own(work_ / "link-to-a");
  Open();

  // Fills the cache for the work directory; the five entries are the directory `a`, three files
  // and the symlink.
  auto list = manager_->List("s1", W());
  ASSERT_TRUE(list) << list.error().Text();
  std::map<std::string, FileEntry> by_name;
  for (const auto& e : *list) by_name[e.name] = e;
  ASSERT_EQ(by_name.size(), 5u);
  EXPECT_EQ(by_name["Makefile"].mime_hint, "code");
  EXPECT_EQ(by_name["Makefile"].ext, "");
  EXPECT_EQ(by_name[".bashrc"].mime_hint, "code");
  EXPECT_EQ(by_name[".bashrc"].ext, ".bashrc");
  EXPECT_EQ(by_name["archive.tar.gz"].mime_hint, "binary");
  EXPECT_EQ(by_name["a"].mode.substr(0, 1), "d");
  EXPECT_EQ(by_name["Makefile"].path, W("Makefile"));
  // In a listing the link counts as a directory because its target is one, and its mode begins
  // with "L"; Stat at the next step reports the link itself, with is_dir false.
  const FileEntry& link = by_name["link-to-a"];
  EXPECT_TRUE(link.is_symlink);
  EXPECT_TRUE(link.is_dir);
  EXPECT_EQ(link.target, (work_ / "a").string());
  EXPECT_EQ(link.mode.substr(0, 1), "L");
  auto stat = manager_->Stat("s1", W("link-to-a"));
  ASSERT_TRUE(stat);
  EXPECT_TRUE(stat->is_symlink);
  EXPECT_FALSE(stat->is_dir);
  EXPECT_EQ(stat->target, (work_ / "a").string());

  // Baseline taken after the first listing: the repeat of the work directory comes from the cache
  // and only `a/b` is fetched, hence +1.
  const uint64_t fetched = manager_->listings_fetched();
  ASSERT_TRUE(manager_->List("s1", W()));
  ASSERT_TRUE(manager_->List("s1", W("a/b")));
  EXPECT_EQ(manager_->listings_fetched(), fetched + 1);  // the first from the cache
  // A refresh of an ancestor drops the whole tree below it.
  manager_->InvalidateTree(7, "s1", W("a") + "/");
  ASSERT_TRUE(manager_->List("s1", W("a/b")));
  ASSERT_TRUE(manager_->List("s1", W()));
  EXPECT_EQ(manager_->listings_fetched(), fetched + 2);
  // 31 seconds is past the 30-second listing life, so the next listing goes to the server.
  now_ += 31s;
  ASSERT_TRUE(manager_->List("s1", W()));
  EXPECT_EQ(manager_->listings_fetched(), fetched + 3);
}

TEST_P(SftpTest, AChangeThroughOneSessionReachesTheListingsOfTheHostsOtherSessions) {
  Put("old.txt", "x");
  Open("s1", 7);
  Open("s2", 7);
  Open("other-host", 8);
  // Fills the cache of all three sessions before the change.
  for (auto id : {"s1", "s2", "other-host"}) ASSERT_TRUE(manager_->List(id, W()));
  const uint64_t fetched = manager_->listings_fetched();
  // Renamed through s1; s2 of the same host 7 must fetch afresh and see the new name, while host
  // 8's session still answers from its cache, so the count rises by exactly one.
  ASSERT_TRUE(manager_->Rename("s1", W("old.txt"), W("new.txt")));
  auto s2 = manager_->List("s2", W());
  ASSERT_TRUE(s2);
  ASSERT_EQ(s2->size(), 1u);
  EXPECT_EQ((*s2)[0].name, "new.txt");
  EXPECT_EQ(manager_->listings_fetched(), fetched + 1);
  ASSERT_TRUE(manager_->List("other-host", W()));  // another host keeps its cache
  EXPECT_EQ(manager_->listings_fetched(), fetched + 1);
}

TEST_P(SftpTest, NamesThatAreNotUtf8AreListedRenamedReadAndDeletedByTheirBytes) {
  // Bytes 0xE9 and 0xFF make the name invalid UTF-8.
  const std::string raw = "caf\xe9-\xff.txt";  // Latin-1 bytes
  Put(raw, "latin");
  Open();
  auto list = manager_->List("s1", W());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const FileEntry e = (*list)[0];
  // The listed name is in the page form; DecodeName turns it back into the raw bytes on disk, and
  // the entry's path is passed back to Read unchanged.
  EXPECT_EQ(DecodeName(e.name), raw);
  EXPECT_EQ(e.ext, ".txt");
  auto read = manager_->Read("s1", e.path);
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(read->content, "latin");
  const std::string renamed = W("\xfe" "2.txt");
  // A raw path has to be put into page form with EncodeName before the manager takes it;
  // fs::exists then checks the raw bytes on disk.
  ASSERT_TRUE(manager_->Rename("s1", e.path, EncodeName(renamed)));
  EXPECT_TRUE(fs::exists(renamed));
  ASSERT_TRUE(manager_->Delete("s1", EncodeName(renamed)));
  EXPECT_FALSE(fs::exists(renamed));
}

TEST_P(SftpTest, ReadsRespectTheLimitsAndTellTextFromBinary) {
  // 600 KiB is over the default text limit but under the 1 MiB limit of the "wide" session opened
  // below on the same connection.
  Put("big.log", std::string(600 << 10, 'l'));
  Put("doc.pdf", "%PDF-1.4");
  Put("bin.dat", std::string("ab\0cd", 5));
  // The 512th byte falls inside a three-byte character.
  std::string text(510, 'a');
  text += "\xe2\x82\xac" "tail";
  Put("euro.txt", text);
  Open("s1", 7);
  Open("wide", 7, {1024 << 10, kDefaultImageLimit});

  auto big = manager_->Read("s1", W("big.log"));
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->truncated);
  // Over the limit the read reports the size and truncated, with no content.
  EXPECT_EQ(big->content, "");
  EXPECT_EQ(big->size, 600 << 10);
  auto whole = manager_->Read("wide", W("big.log"));
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->truncated);
  EXPECT_EQ(whole->content.size(), 600u << 10);
  EXPECT_EQ(whole->encoding, "utf8");

  auto pdf = manager_->Read("s1", W("doc.pdf"));
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->mime_hint, "pdf");
  // A PDF gets its hint but an empty encoding, which marks it as carrying no content.
  EXPECT_EQ(pdf->encoding, "");
  EXPECT_EQ(pdf->content, "");

  auto bin = manager_->Read("s1", W("bin.dat"));
  ASSERT_TRUE(bin);
  // The NUL byte makes it binary, so the five bytes come back in base64.
  EXPECT_EQ(bin->encoding, "base64");
  EXPECT_EQ(bin->content, "YWIAY2Q=");
  auto euro = manager_->Read("s1", W("euro.txt"));
  ASSERT_TRUE(euro);
  EXPECT_EQ(euro->encoding, "utf8");
  // The whole text, euro sign included, comes back as utf8.
  EXPECT_EQ(euro->content, text);
}

TEST_P(SftpTest, ImagesComeFromTheCacheUntilAWriteEvictsThem) {
  Put("pic.png", "first");
  Open();
  auto first = manager_->ReadImage("s1", W("pic.png"));
  ASSERT_TRUE(first);
  // The base64 of "first".
  EXPECT_EQ(first->content, "Zmlyc3Q=");
  EXPECT_EQ(first->mime_hint, "image");
  // Changed behind our back: the cache still answers.
  Put("pic.png", "other");
  EXPECT_EQ(manager_->ReadImage("s1", W("pic.png"))->content, "Zmlyc3Q=");
  // Written through the manager: evicted, the next read sees the new bytes.
  ASSERT_TRUE(manager_->WriteBytes("s1", W("pic.png"), "third"));
  EXPECT_EQ(manager_->ReadImage("s1", W("pic.png"))->content, "dGhpcmQ=");
}

TEST_P(SftpTest, TailFollowsAFileAndNoticesWhenItShrank) {
  std::string data;
  // 1000 bytes cycling through a to z.
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  Put("app.log", data);
  Open();
  // A start offset of -1 reads the last 300 bytes, 700 to 1000, and returns the end of the file as
  // the next offset.
  auto end = manager_->Tail("s1", W("app.log"), -1, 300);
  ASSERT_TRUE(end) << end.error().Text();
  EXPECT_EQ(end->content, data.substr(700));
  EXPECT_EQ(end->offset, 1000);
  EXPECT_FALSE(end->rotated);
  // Polling from the end gives nothing and keeps the offset.
  auto nothing = manager_->Tail("s1", W("app.log"), 1000, 300);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->content, "");
  EXPECT_EQ(nothing->offset, 1000);
  // The file shrinks to 200 bytes, below the polled offset of 1000, so the chunk is flagged
  // rotated and starts again from byte 0 up to the new end, 200.
  fs::resize_file(work_ / "app.log", 200);
  auto rotated = manager_->Tail("s1", W("app.log"), 1000, 300);
  ASSERT_TRUE(rotated);
  EXPECT_TRUE(rotated->rotated);
  EXPECT_EQ(rotated->content, data.substr(0, 200));
  EXPECT_EQ(rotated->offset, 200);
  // Growth beyond one window is left for the next polls.
  Put("app.log", data);
  // The file is back to 1000 bytes; one poll of 300 from 200 returns bytes 200 to 500 and the next
  // offset 500.
  auto part = manager_->Tail("s1", W("app.log"), 200, 300);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->content, data.substr(200, 300));
  EXPECT_EQ(part->offset, 500);
}

TEST_P(SftpTest, ServerErrorsMapToTheirCodes) {
  Put("full/x", "1");
  fs::create_directories(work_ / "locked");
  std::ofstream(work_ / "locked" / "secret") << "s";  // owned by root, 0644 inside a 0700 root dir
  ::chmod((work_ / "locked").c_str(), 0700);
  Open();
  struct Case {
    const char* what;
    core::AppResult<void> got;
    std::string code;
    std::string message;
  };
  // Every call runs while the vector is built, in order, before any check.
  std::vector<Case> cases = {
      {"missing", manager_->Delete("s1", W("nope")), "SFTP_001", W("nope") + ": not found"},
      {"denied", manager_->WriteBytes("s1", W("locked/new"), "x"), "SFTP_002", W("locked/new") + ": permission denied"},
      {"non-empty dir", manager_->Delete("s1", W("full")), "SFTP_000", ""},
      {"unknown session", manager_->Mkdir("nope", W("d")), "SFTP_004", "no SFTP session for nope"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.what;
    EXPECT_EQ(c.got.error().code, c.code) << c.what;
    // An empty expected message skips the message check, as for the non-empty directory whose
    // server text is not pinned down.
    if (!c.message.empty()) {
      EXPECT_EQ(c.got.error().message, c.message) << c.what;
    }
  }
  // The failed delete left the directory's content in place.
  EXPECT_TRUE(fs::exists(work_ / "full" / "x"));
  auto denied_read = manager_->Read("s1", W("locked/secret"));
  ASSERT_FALSE(denied_read);
  EXPECT_EQ(denied_read.error().code, "SFTP_002");
}

TEST_P(SftpTest, AFailedOrCancelledStreamingWriteLeavesNoPartialFile) {
  Open();
  // Several requests whatever their size (32 KiB, or what the server allows).
  const std::string data = RandomBytes(16u << 20);
  int asked = 0;
  std::size_t pos = 0;
  auto source = [&](char* buf, std::size_t n) -> core::Result<std::size_t> {
    std::size_t take = std::min(n, data.size() - pos);
    std::memcpy(buf, data.data() + pos, take);
    pos += take;
    return take;
  };
  // The cancel callback returns true from its sixth call on; the error is SFTP_005 and the partial
  // file is gone from disk.
  auto cancelled = manager_->WriteFrom("s1", W("c.bin"), source, {}, [&] { return ++asked > 5; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().Text(), "SFTP_005: cancelled");
  EXPECT_FALSE(fs::exists(work_ / "c.bin"));

  pos = 0;
  auto failing = [&](char* buf, std::size_t n) -> core::Result<std::size_t> {
    // The source fails once more than 1 MiB has been handed out; its text must reach the SFTP_000
    // message.
    if (pos > (1u << 20)) return core::Fail("disk went away");
    return source(buf, n);
  };
  auto failed = manager_->WriteFrom("s1", W("f.bin"), failing, {}, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "SFTP_000");
  EXPECT_THAT(failed.error().message, HasSubstr("disk went away"));
  EXPECT_FALSE(fs::exists(work_ / "f.bin"));

  // With `pos` reset the same source succeeds on the same session, so the earlier failures left it
  // usable.
  pos = 0;
  auto ok = manager_->WriteFrom("s1", W("ok.bin"), source, {}, {});
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_TRUE(ReadLocal(work_ / "ok.bin") == data);
}

TEST_P(SftpTest, AFullRemoteDiskReportsTheServersErrorAndLeavesNoPartialFile) {
  const fs::path small = work_ / "small";
  fs::create_directories(small);
  // Mounting needs privileges; without them the test is skipped rather than failed.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  // Detaches the 1 MiB file system on any exit from the test, including a failed assertion;
  // MNT_DETACH lets it go even while busy.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  // Run after mounting, so the account owns the mounted file system's root, not the directory
  // beneath it.
  Own(small);
  Open();
  // 3 MiB cannot fit in the 1 MiB file system.
  const std::string data = RandomBytes(3u << 20);
  std::size_t pos = 0;
  auto written = manager_->WriteFrom(
      "s1", W("small/big.bin"),
      [&](char* buf, std::size_t n) -> core::Result<std::size_t> {
        std::size_t take = std::min(n, data.size() - pos);
        std::memcpy(buf, data.data() + pos, take);
        pos += take;
        return take;
      },
      {}, {});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, "SFTP_000");
  // OpenSSH reports a full disk as a plain failure.
  EXPECT_THAT(written.error().message, HasSubstr("write " + W("small/big.bin") + ": Failure (SSH_FX_FAILURE)"));
  EXPECT_FALSE(fs::exists(small / "big.bin"));
  // The server is still there for the next call.
  EXPECT_TRUE(manager_->List("s1", W("small")).has_value());
}

TEST_P(SftpTest, ACutLinkEndsATransferWithAnErrorAndNoFinishedLookingFile) {
  // The proxy sits between the client and sshd so the test can slow and cut the link.
  FaultProxy proxy("127.0.0.1", sshd_->port());
  ASSERT_TRUE(verifier_->AddKnownHostByFingerprint(ssh::KnownHostKey("127.0.0.1", proxy.port()),
                                                   sshd_->host_key_fingerprints()[0]));
  // Replaces the shared connection before Open, so session s1 runs through the proxy; a nonzero
  // port also accepts unknown hosts in Connect.
  connection_ = Connect(proxy.port());
  ASSERT_TRUE(connection_);
  Open();
  Put("src.bin", RandomBytes(64u << 20));
  const fs::path local = tmp_ / "down.bin";
  // Cuts every proxied link 200 ms in, while the 64 MiB download is under way.
  std::thread cutter([&] {
    std::this_thread::sleep_for(200ms);
    proxy.CutAll();
  });
  proxy.SetRate(20'000'000);  // slow enough that the cut lands mid-file
  auto started = std::chrono::steady_clock::now();
  auto down = DownloadTo(*manager_, "s1", W("src.bin"), local.string());
  cutter.join();
  ASSERT_FALSE(down);
  EXPECT_THAT(down.error().Text(), HasSubstr("SFTP_005: download failed"));
  // Neither the final file nor its ".part" file may remain after the failed download.
  EXPECT_FALSE(fs::exists(local));
  EXPECT_FALSE(fs::exists(local.string() + ".part"));
  // The cut must end the download well within 30 seconds rather than hang.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  // Later calls fail at once instead of hanging.
  auto after = manager_->List("s1", W());
  ASSERT_FALSE(after);
}

TEST_P(SftpTest, AnUploadRunCreatesParentsFirstKeepsGoingPastAFailureAndAnnouncesTheChangedDirs) {
  TempDir local;
  fs::create_directories(local / "top" / "sub");
  std::ofstream(local / "top" / "a.txt") << "aaa";
  std::ofstream(local / "top" / "sub" / "b.txt") << "bb";
  fs::create_directories(work_ / "dest");
  Own(work_ / "dest");
  Open();
  // The declared sizes are 3, 5 and 2, so the total is 10 even though the missing file is never
  // sent, and the bytes actually sent are 3 + 2 = 5.
  std::vector<UploadEntry> files = {
      {(local / "top" / "a.txt").string(), W("dest/top/a.txt"), 3, false},
      {(local / "missing.txt").string(), W("dest/top/missing.txt"), 5, false},
      {(local / "top" / "sub" / "b.txt").string(), W("dest/top/sub/b.txt"), 2, false},
  };
  std::vector<UploadProgress> events;
  std::vector<std::string> changed;
  RunHooks hooks{.progress = [&](const UploadProgress& p) { events.push_back(p); }};
  UploadResult r =
      RunUpload(*manager_, "s1", {W("dest/top"), W("dest/top/sub")}, files, hooks, changed);
  EXPECT_EQ(r.uploaded, 2);
  EXPECT_EQ(r.bytes, 5);
  EXPECT_FALSE(r.cancelled);
  ASSERT_EQ(r.failed.size(), 1u);
  EXPECT_EQ(r.failed[0].remote_path, W("dest/top/missing.txt"));
  EXPECT_EQ(ReadLocal(work_ / "dest" / "top" / "sub" / "b.txt"), "bb");
  EXPECT_THAT(changed, ElementsAre(W("dest"), W("dest/top"), W("dest/top/sub")));
  ASSERT_FALSE(events.empty());
  // The last event names no current file and counts the two finished files.
  EXPECT_EQ(events.back().current, "");
  EXPECT_EQ(events.back().done, 2);
  EXPECT_EQ(events.back().total_bytes, 10);

  // Cancelled in the middle of the second file: the first stays, the
  // second's partial file is removed, and the run says what it finished.
  {
    std::ofstream big(local / "top" / "big.bin", std::ios::binary);
    big << RandomBytes(16u << 20);
  }
  changed.clear();
  int asked = 0;
  // The cancel callback returns true from its seventh call on, after the small first file and
  // partway through the 16 MiB second one.
  RunHooks midway{.cancelled = [&] { return ++asked > 6; }};
  // No directories this time, since `dest` already exists.
  UploadResult mid = RunUpload(*manager_, "s1", {},
                               {{(local / "top" / "a.txt").string(), W("dest/again.txt"), 3, false},
                                {(local / "top" / "big.bin").string(), W("dest/big.bin"), 16 << 20, false}},
                               midway, changed);
  EXPECT_TRUE(mid.cancelled);
  EXPECT_EQ(mid.uploaded, 1);
  EXPECT_EQ(ReadLocal(work_ / "dest" / "again.txt"), "aaa");
  EXPECT_FALSE(fs::exists(work_ / "dest" / "big.bin"));

  // Cancelled before the first file: nothing written, the run says so.
  changed.clear();
  // Always cancelled, so the run stops before its only file.
  RunHooks stop{.cancelled = [] { return true; }};
  UploadResult c = RunUpload(*manager_, "s1", {}, {files[0]}, stop, changed);
  EXPECT_TRUE(c.cancelled);
  EXPECT_EQ(c.uploaded, 0);
}

TEST_P(SftpTest, ADownloadArrivesWholeUnderItsNameAndAnArchiveIsListedWithoutFetchingIt) {
  // 3 MiB plus 7 bytes, so the download ends on a short piece.
  const std::string data = RandomBytes((3u << 20) + 7);
  Put("d.bin", data);
  Open();
  const fs::path local = tmp_ / "d.bin";
  auto down = DownloadTo(*manager_, "s1", W("d.bin"), local.string());
  ASSERT_TRUE(down) << down.error().Text();
  EXPECT_TRUE(ReadLocal(local) == data);
  // The download lands under its final name with no ".part" file left beside it.
  EXPECT_FALSE(fs::exists(local.string() + ".part"));

  // A real tar.gz made by the system's tar.
  Put("tree/dir/x.txt", "x");
  // The archive is built on this machine's disk, inside the account's work directory, so the
  // server sees it.
  ASSERT_EQ(std::system(("tar -czf " + W("t.tgz") + " -C " + W("tree") + " dir").c_str()), 0);
  auto entries = manager_->ListArchive("s1", W("t.tgz"));
  ASSERT_TRUE(entries) << entries.error().Text();
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  // Only the archive's listing is read, giving the directory and its one file.
  EXPECT_THAT(names, ElementsAre("dir/", "dir/x.txt"));
  // Random bytes are no archive, so listing them fails with SFTP_000.
  auto not_tar = manager_->ListArchive("s1", W("d.bin"));
  ASSERT_FALSE(not_tar);
  EXPECT_THAT(not_tar.error().Text(), HasSubstr("SFTP_000"));
}

// Names the two instantiations "internal" and "program" in the test names.
INSTANTIATE_TEST_SUITE_P(Servers, SftpTest, ::testing::Values(Server::kInternal, Server::kProgram),
                         [](const auto& info) { return info.param == Server::kInternal ? "internal" : "program"; });

}  // namespace
}  // namespace korvane::sftp
