// Fuzzes the reading of the shell-integration status a host prints
// ("shell=…", "rc=…", "installed=…" lines among whatever else its shell
// says), the reason shown when the host could not be asked, and the check
// of a snippet against its here-document delimiter.
//
// Checked beyond "no crash": a status is supported exactly for bash and zsh
// and then has no reason, otherwise always one; no field spans two lines;
// the last non-empty line is one trimmed line of the input; the install
// script is refused exactly when a line of the snippet, without trailing
// blanks and tabs, is the delimiter.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "remote/shell_integration.h"

namespace {

using namespace korvane::remote;

bool HasDelimiterLine(std::string_view text) {
  while (true) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line == kSnippetDelimiter) return true;
    if (nl == std::string_view::npos) return false;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = korvane::fuzz::AsText(data, size);

  IntegrationStatus s = ParseStatus(input);
  bool bash_or_zsh = s.shell == "bash" || s.shell == "zsh";
  KORVANE_FUZZ_CHECK(s.supported == bash_or_zsh, "supported for " + s.shell);
  KORVANE_FUZZ_CHECK(s.supported == s.reason.empty(), "reason: " + s.reason);
  KORVANE_FUZZ_CHECK(s.shell.find('\n') == std::string::npos && s.rc_path.find('\n') == std::string::npos,
                     "a field over two lines");
  if (!s.supported && !s.shell.empty()) {
    KORVANE_FUZZ_CHECK(s.reason.starts_with(s.shell + " is not supported"), "reason: " + s.reason);
  }

  std::string last = LastNonEmptyLine(input);
  KORVANE_FUZZ_CHECK(last.find('\n') == std::string::npos, "last line over two lines");
  KORVANE_FUZZ_CHECK(last.empty() || input.find(last) != std::string_view::npos, "last line not from the input");
  IntegrationStatus unasked = UnaskedStatus(input, "exit status 1");
  KORVANE_FUZZ_CHECK(!unasked.supported && unasked.reason.starts_with("the host could not be asked: "),
                     "unasked: " + unasked.reason);

  auto script = InstallCommandFor(input);
  KORVANE_FUZZ_CHECK(script.has_value() != HasDelimiterLine(input), "delimiter check");
  return 0;
}
