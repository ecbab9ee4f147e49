/*
 * Installs the agent binary on a remote host and checks it, using SFTP for files and remote
 * commands for probing and running. Deploy fills a Context with the connection, the SFTP client,
 * the options, the resolved home directory and the login uid, then tries each install location in
 * order. A location whose file passes PresentProblem (metadata, parent directory and a streamed
 * SHA-256 compare) is returned unchanged. Otherwise the agent is written and checked with
 * --version: as a random-named sibling that is renamed over the target on Unix, or in place on
 * Windows. Each location's failure reason is collected, and the reasons are either logged after a
 * later success or joined into the final error.
 */
#include "sysmon/deploy.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include "core/log.h"
#include "core/text.h"
#include "sftp/wire.h"
#include "sysmon/remote_run.h"

#if defined(KORVANE_HAVE_AGENTS)
#include "agent/embed/agents.h"
#endif

namespace korvane::sysmon {
namespace {

namespace wire = sftp::wire;

// Hashes a stream of bytes.
class Hasher {
 public:
  // The context is initialised for SHA-256 once, and the unique_ptr frees it; every Add must come
  // before HexDigest, which finalises the digest.
  Hasher() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void Add(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }
  // Each digest byte becomes two lower-case hex digits, so SHA-256 yields 64 characters, which is
  // the form PresentProblem compares against.
  std::string HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &n);
    std::string out;
    out.reserve(n * 2);
    for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

std::string Lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Examples: "/a/b" gives "/a", "/a" gives "/", "agent" gives ".", and "/a/" gives "/a".
std::string Parent(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// A path as one word of the remote command line.
std::string CommandWord(std::string_view path, bool windows) {
  // On Windows the path is only wrapped in double quotes; on other systems core::ShellQuote makes
  // it a single shell word.
  if (windows) return "\"" + std::string(path) + "\"";
  return core::ShellQuote(path);
}

// Six random bytes become 12 hex characters. An empty result means RAND_bytes failed, and
// InstallViaRename refuses to continue in that case.
std::string RandomSuffix() {
  unsigned char bytes[6];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

struct Context {
  ssh::Connection& connection;
  sftp::Client& sftp;
  const DeployOptions& options;
  bool windows = false;
  std::string home;                 // "" when unknown
  std::optional<uint32_t> login_uid;  // Unix only

  // Every remote command shares the configured time limit and a 64 KiB output cap (64 << 10 =
  // 65536 bytes).
  core::Result<std::string> Run(const std::string& command) const {
    RunLimits limits;
    limits.time = options.command_limit;
    limits.max_output = 64u << 10;
    return RunRemote(connection, command, limits);
  }
};

// Returns "" when no home directory can be established, which later makes "~/" locations fail.
// Trailing slashes are trimmed, but a lone "/" is kept.
std::string ResolveHome(Context& c) {
  if (c.windows) {
    auto out = c.Run("cmd /c echo %USERPROFILE%");
    if (!out) return {};
    std::string home(core::TrimSpace(*out));
    std::ranges::replace(home, '\\', '/');
    // A result that still contains '%' means cmd left %USERPROFILE% unexpanded, so it is rejected.
    if (home.empty() || home.find('%') != std::string::npos) return {};
    return home;
  }
  // The SFTP server's resolution of "." is tried first; the shell's $HOME is the fallback.
  if (auto real = c.sftp.RealPath(".")) {
    std::string home = *real;
    while (home.size() > 1 && home.ends_with('/')) home.pop_back();
    if (!home.empty() && home != ".") return home;
  }
  auto out = c.Run("echo \"$HOME\"");
  if (!out) return {};
  std::string home(core::TrimSpace(*out));
  while (home.size() > 1 && home.ends_with('/')) home.pop_back();
  // Rejects empty or relative output, for example the blank line printed when HOME is unset.
  if (!home.starts_with('/')) return {};
  return home;
}

// The `id -u` output must parse completely as a decimal number: "1000" gives 1000, while "1000x"
// or "" is rejected. The fallback is the owner uid of the home directory, so this must run after
// ResolveHome.
std::optional<uint32_t> LoginUid(Context& c) {
  if (auto out = c.Run("id -u")) {
    std::string_view text = core::TrimSpace(*out);
    uint32_t uid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return uid;
  }
  if (!c.home.empty()) {
    if (auto attrs = c.sftp.Stat(c.home); attrs && attrs->Has(wire::kAttrUidGid)) return attrs->uid;
  }
  return std::nullopt;
}

// Why the directory `dir` may not hold an agent: another user could swap
// the file in it between our check and the run. "" when it is fine.
std::string DirectoryProblem(Context& c, const std::string& dir) {
  // Windows directories get no POSIX ownership or permission checks.
  if (c.windows) return {};
  auto attrs = c.sftp.Lstat(dir);
  // Any Lstat failure is treated as the directory not existing yet.
  if (!attrs) return {};  // not there yet: it will be made by us
  if (!attrs->IsDir()) return fmt::format("{} is not a directory", dir);
  // Group- or other-writable directories pass only when sticky: /var/tmp with mode 1777 passes,
  // while 0777 fails. The owner must be root or the login user, and this owner check applies only
  // when the login uid is known.
  const bool sticky = (attrs->permissions & 01000) != 0;
  if ((attrs->permissions & 022) != 0 && !sticky) return fmt::format("{} is writable by other users", dir);
  if (attrs->Has(wire::kAttrUidGid) && attrs->uid != 0 && c.login_uid && attrs->uid != *c.login_uid) {
    return fmt::format("{} belongs to another user", dir);
  }
  return {};
}

// Whether the file at `path` is `agent` and safe to run: "" when it is,
// else why not.
std::string PresentProblem(Context& c, const std::string& path, const AgentBinary& agent) {
  // Lstat is used so that a symbolic link at the path is reported rather than followed. The cheap
  // metadata checks come before any read.
  auto attrs = c.sftp.Lstat(path);
  if (!attrs) {
    if (attrs.error().Is(core::ErrorKind::kNotFound)) return "not installed";
    return fmt::format("cannot be inspected: {}", attrs.error().message());
  }
  if (attrs->IsLink()) return "a symbolic link";
  if (attrs->Type() != wire::kTypeRegular) return "not a regular file";
  if (!c.windows) {
    if (!c.login_uid) return "the login user's id is unknown";
    if (!attrs->Has(wire::kAttrUidGid) || attrs->uid != *c.login_uid) return "not owned by the login user";
    if ((attrs->permissions & 022) != 0) return "writable by other users";
    if ((attrs->permissions & 0100) == 0) return "not executable";
  }
  // A size mismatch ends the check before the file is opened or hashed.
  if (!attrs->Has(wire::kAttrSize) || attrs->size != agent.bytes.size()) return "another build";
  if (auto problem = DirectoryProblem(c, Parent(path)); !problem.empty()) return problem;
  auto handle = c.sftp.Open(path, wire::kOpenRead);
  if (!handle) return fmt::format("cannot be read: {}", handle.error().message());
  Hasher hasher;
  uint64_t read = 0;
  // Reading up to one byte past the expected size lets a file that grew after the stat show up as
  // a count mismatch.
  auto st = c.sftp.ReadStream(*handle, 0, agent.bytes.size() + 1, [&](std::string_view bytes) -> core::Status {
    read += bytes.size();
    hasher.Add(bytes);
    return {};
  });
  (void)c.sftp.CloseHandle(*handle);
  if (!st) return fmt::format("cannot be read: {}", st.error().message());
  // The expected hex is lower-cased because HexDigest always produces lower-case digits.
  if (read != agent.bytes.size() || hasher.HexDigest() != Lower(agent.sha256_hex)) return "another build";
  return {};
}

// Creates missing ancestors recursively, top-down, and stops at "", "/" or ".". An existing
// non-directory is an error. A failed Mkdir is forgiven when a directory exists afterwards, which
// covers a concurrent creator.
core::Status MakeParents(Context& c, const std::string& dir) {
  if (dir.empty() || dir == "/" || dir == ".") return {};
  auto attrs = c.sftp.Lstat(dir);
  if (attrs) {
    if (!attrs->IsDir()) return core::Fail(fmt::format("mkdir {}: not a directory", dir));
    return {};
  }
  if (!attrs.error().Is(core::ErrorKind::kNotFound)) return core::Fail(attrs.error().Wrap("mkdir " + dir));
  if (auto st = MakeParents(c, Parent(dir)); !st) return st;
  if (auto st = c.sftp.Mkdir(dir); !st) {
    // Made by someone else meanwhile?
    if (auto again = c.sftp.Lstat(dir); again && again->IsDir()) return {};
    return core::Fail(st.error().Wrap("mkdir " + dir));
  }
  return {};
}

// Writes the agent to `path`, which must not exist yet (never through a
// link or into a file someone else made), with mode 0700.
core::Status WriteNew(Context& c, const std::string& path, const AgentBinary& agent, bool exclusive) {
  // With exclusive set, the open fails if the name already exists, so nothing is written through a
  // pre-placed file or link. The callback copies at most n bytes from the current offset on each
  // call.
  if (auto st = MakeParents(c, Parent(path)); !st) return st;
  wire::Attrs attrs;
  attrs.flags = wire::kAttrPermissions;
  attrs.permissions = 0700;
  uint32_t flags = wire::kOpenWrite | wire::kOpenCreate | wire::kOpenTruncate | (exclusive ? wire::kOpenExclusive : 0u);
  auto handle = c.sftp.Open(path, flags, attrs);
  if (!handle) return core::Fail(handle.error().Wrap("create " + path));
  std::size_t offset = 0;
  auto written = c.sftp.WriteStream(*handle, 0, [&](char* buf, std::size_t n) -> core::Result<std::size_t> {
    std::size_t take = std::min(n, agent.bytes.size() - offset);
    std::copy_n(agent.bytes.data() + offset, take, buf);
    offset += take;
    return take;
  });
  // The handle is closed before the results are checked, so it is released on every path. Any
  // write error, close error or byte-count mismatch removes the partial file.
  auto closed = c.sftp.CloseHandle(*handle);
  if (!written || !closed || *written != agent.bytes.size()) {
    (void)c.sftp.Remove(path);
    if (!written) return core::Fail(written.error().Wrap("write " + path));
    if (!closed) return core::Fail(closed.error().Wrap("write " + path));
    return core::Fail(fmt::format("write {}: short write", path));
  }
  return {};
}

// The trimmed output must equal agent.version exactly: "1.0.3\n" passes, while "v1.0.3" fails.
core::Status CheckVersion(Context& c, const std::string& path, const AgentBinary& agent) {
  auto out = c.Run(CommandWord(path, c.windows) + " --version");
  if (!out) return core::Fail(out.error().Wrap(fmt::format("exec check failed for {}", path)));
  std::string_view version = core::TrimSpace(*out);
  if (version != agent.version) {
    return core::Fail(fmt::format("exec check failed for {}: it answered {}", path, core::Quote(version)));
  }
  return {};
}

// A fresh copy beside `path`, checked, then renamed over it: a running
// agent is never overwritten in place, a broken upload never replaces a
// working agent, and whatever was at `path` (a link included) is replaced
// itself, never followed.
core::Status InstallViaRename(Context& c, const std::string& path, const AgentBinary& agent) {
  // Steps in order: check the directory, write path.new-<12 hex> exclusively, chmod, run the
  // version check, then rename. Each failure after the write removes the fresh file, so a broken
  // copy never stays beside the target.
  if (auto problem = DirectoryProblem(c, Parent(path)); !problem.empty()) return core::Fail(problem);
  std::string suffix = RandomSuffix();
  if (suffix.empty()) return core::Fail("no random source");
  std::string fresh = path + ".new-" + suffix;
  if (auto st = WriteNew(c, fresh, agent, /*exclusive=*/true); !st) return st;
  // The server's umask may have taken bits away; the file is ours, made just now.
  if (auto out = c.Run("chmod 700 " + CommandWord(fresh, false)); !out) {
    (void)c.sftp.Remove(fresh);
    return core::Fail(out.error().Wrap("chmod " + fresh));
  }
  if (auto st = CheckVersion(c, fresh, agent); !st) {
    (void)c.sftp.Remove(fresh);
    return st;
  }
  // The POSIX rename extension is preferred when the server offers it. If it fails, the plain
  // rename and then remove-and-rename are tried.
  if (c.sftp.offers_posix_rename()) {
    if (auto st = c.sftp.PosixRename(fresh, path); st) return {};
  }
  if (auto st = c.sftp.Rename(fresh, path); st) return {};
  // Servers that refuse to rename over an existing name: remove it first.
  auto removed = c.sftp.Remove(path);
  if (auto st = c.sftp.Rename(fresh, path); !st) {
    (void)c.sftp.Remove(fresh);
    std::string first = removed ? std::string("removed the old file") : removed.error().message();
    return core::Fail(st.error().Wrap(fmt::format("replace {}: {}", path, first)));
  }
  return {};
}

// Used only for Windows targets: a non-exclusive write over whatever is at the path, then the
// version check, with no directory check and no rename.
core::Status InstallInPlace(Context& c, const std::string& path, const AgentBinary& agent) {
  if (auto st = WriteNew(c, path, agent, /*exclusive=*/false); !st) return st;
  return CheckVersion(c, path, agent);
}

void WriteLog(const DeployOptions& options, std::string_view line) {
  if (options.log) {
    options.log(line);
  } else {
    core::LogLine(line);
  }
}

}  // namespace

// Without KORVANE_HAVE_AGENTS this always returns nullopt. The bytes span refers to the embedded
// data found for the key.
std::optional<AgentBinary> EmbeddedAgentFor(std::string_view key) {
#if defined(KORVANE_HAVE_AGENTS)
  auto found = FindEmbeddedAgent(key);
  if (!found) return std::nullopt;
  return AgentBinary{std::string(found->key), found->bytes, std::string(found->sha256_hex),
                     std::string(kCurrentAgentVersion)};
#else
  (void)key;
  return std::nullopt;
#endif
}

std::string Sha256Hex(std::string_view bytes) {
  Hasher h;
  h.Add(bytes);
  return h.HexDigest();
}

// Entries starting with "~/" are resolved against the home directory in Deploy. Every os other
// than "windows" gets the Unix list.
std::vector<std::string> InstallLocations(std::string_view os) {
  if (os == "windows") return {"~/AppData/Local/korvane/agent.exe", "C:/Windows/Temp/korvane_agent.exe"};
  return {"~/.korvane/agent", "/var/tmp/korvane_agent", "/dev/shm/korvane_agent"};
}

core::Result<DeployResult> Deploy(ssh::Connection& connection, sftp::Client& sftp,
                                  const std::optional<AgentBinary>& agent, std::string_view os,
                                  const DeployOptions& options) {
  // The order matters: windows is set before ResolveHome reads it, and home is resolved before
  // LoginUid may fall back to it.
  Context c{connection, sftp, options};
  c.windows = os == "windows";
  c.home = ResolveHome(c);
  if (!c.windows) c.login_uid = LoginUid(c);
  // A non-empty options.locations replaces the defaults entirely rather than adding to them.
  const auto locations = options.locations.empty() ? InstallLocations(os) : options.locations;

  std::vector<std::pair<std::string, std::string>> failed;  // location, reason
  for (const auto& location : locations) {
    // The file is reached by the same absolute path over SFTP and in the
    // command, so what runs is exactly what was checked.
    std::string path;
    // Only the "~/" prefix is expanded. With an unknown home, path stays empty and the location
    // fails below.
    if (location.starts_with("~/")) {
      if (!c.home.empty()) path = c.home + "/" + location.substr(2);
    } else {
      path = location;
    }
    // With no agent, every location fails with this same reason, so no file already on the host is
    // accepted.
    if (!agent) {
      // Nothing found on a host is run unless it is a build we carry.
      failed.emplace_back(location, "no embedded binary for this platform");
      continue;
    }
    if (path.empty()) {
      failed.emplace_back(location, "home directory could not be resolved for SFTP path");
      continue;
    }
    std::string problem = PresentProblem(c, path, *agent);
    // uploaded is false: the verified existing copy is used as it is.
    if (problem.empty()) return DeployResult{path, false};
    // A failed install records its reason and moves on to the next location.
    auto installed = c.windows ? InstallInPlace(c, path, *agent) : InstallViaRename(c, path, *agent);
    if (installed) {
      // Earlier failures are logged only when a later location succeeds.
      for (const auto& [where, why] : failed) {
        WriteLog(options, fmt::format("agent deploy: {} not usable ({}), installed at {} instead", where, why, path));
      }
      return DeployResult{path, true};
    }
    failed.emplace_back(location, installed.error().message());
  }
  std::string text = "agent deployment failed — no usable path found:";
  for (const auto& [where, why] : failed) text += fmt::format("\n  • {}: {}", where, why);
  return core::Fail(text);
}

}  // namespace korvane::sysmon
