// Fuzzes the system scan's reading of a host's answers: the parsers of
// uname, os-release, sw_vers, the Windows version lines and login shells,
// and the whole probe sequence, with each probe answered by the next piece
// of the input (pieces separated by a NUL byte; a piece that starts with
// "!" is a failed command).
//
// Checked beyond "no crash": the family is one of the four names; a machine
// identity is at most 64 characters without white space; a login shell name
// holds no path separator; a Windows host reports neither tmux nor SFTP;
// the merge into a host record changes nothing when applied twice.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"
#include "fuzz_support.h"
#include "remote/sysidentify.h"

namespace {

using namespace korvane::remote;

std::vector<std::string_view> Pieces(std::string_view input) {
  std::vector<std::string_view> out;
  while (true) {
    auto nul = input.find('\0');
    out.push_back(input.substr(0, nul));
    if (nul == std::string_view::npos) break;
    input.remove_prefix(nul + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = korvane::fuzz::AsText(data, size);

  ParseUname(input);
  ParseOsRelease(input);
  ParseSwVers(input);
  ParseWinVer(input);
  std::string shell = ParseShell(input);
  KORVANE_FUZZ_CHECK(shell == "/" || shell.find('/') == std::string::npos, "a shell name with a path: " + shell);
  auto sections = SplitSections(input, "---");
  KORVANE_FUZZ_CHECK(sections.size() >= 3, "fewer than three sections");

  std::vector<std::string_view> pieces = Pieces(input);
  std::size_t next = 0;
  auto run = [&](const std::string&) -> korvane::core::Result<std::string> {
    std::string_view piece = next < pieces.size() ? pieces[next++] : std::string_view("!");
    if (piece.starts_with("!")) return korvane::core::Fail("run failed: exit status 1");
    return std::string(piece);
  };
  SysInfo info = Scan(run, [] { return std::string("yes"); });
  const auto& f = info.os_family;
  KORVANE_FUZZ_CHECK(f == "linux" || f == "macos" || f == "windows" || f == "unknown", "family " + f);
  KORVANE_FUZZ_CHECK(info.machine_id.size() <= 64 && info.machine_id.find_first_of(" \t\n") == std::string::npos,
                     "machine id " + info.machine_id);
  if (f == "windows") {
    KORVANE_FUZZ_CHECK(info.tmux_installed.empty() && info.sftp_supported.empty() && info.machine_id.empty(),
                       "a Windows host with POSIX answers");
  }

  korvane::core::Host host;
  host.cached_os_family = "linux";
  host.cached_tmux = "yes";
  ApplyScanToHost(host, info);
  korvane::core::Host again = host;
  KORVANE_FUZZ_CHECK(!ApplyScanToHost(again, info) && again == host, "a second merge changed the host");
  return 0;
}
