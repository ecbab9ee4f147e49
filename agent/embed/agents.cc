/*
 * Maps an "os/arch" key to one of five agent executables linked into the program as byte arrays,
 * together with each one's SHA-256 hex text from agent_hashes.inc. The macro declares each build's
 * data array and a separate 64-bit size object, which are defined elsewhere in the link.
 * FindEmbeddedAgent scans a fixed table of these and wraps the match in a span.
 */
#include "agent/embed/agents.h"

#include <cstdint>

#include "agent_hashes.inc"

// C linkage keeps the names unmangled, so they match the symbols that hold the data and size.
#define KORVANE_AGENT_SYMBOLS(name)                           \
  extern "C" const unsigned char korvane_agent_##name[];      \
  extern "C" const std::uint64_t korvane_agent_##name##_size;

KORVANE_AGENT_SYMBOLS(linux_amd64)
KORVANE_AGENT_SYMBOLS(linux_arm64)
KORVANE_AGENT_SYMBOLS(darwin_amd64)
KORVANE_AGENT_SYMBOLS(darwin_arm64)
KORVANE_AGENT_SYMBOLS(windows_amd64)

namespace korvane::sysmon {

std::optional<EmbeddedAgent> FindEmbeddedAgent(std::string_view key) {
  struct Entry {
    std::string_view key;
    const unsigned char* data;
    const std::uint64_t* size;
    std::string_view sha256_hex;
  };
  // Sizes are held by pointer and read at lookup time because they are link-time objects, not
  // constants known here.
  static const Entry kAgents[] = {
      {"linux/amd64", korvane_agent_linux_amd64, &korvane_agent_linux_amd64_size, KORVANE_AGENT_SHA256_LINUX_AMD64},
      {"linux/arm64", korvane_agent_linux_arm64, &korvane_agent_linux_arm64_size, KORVANE_AGENT_SHA256_LINUX_ARM64},
      {"darwin/amd64", korvane_agent_darwin_amd64, &korvane_agent_darwin_amd64_size,
       KORVANE_AGENT_SHA256_DARWIN_AMD64},
      {"darwin/arm64", korvane_agent_darwin_arm64, &korvane_agent_darwin_arm64_size,
       KORVANE_AGENT_SHA256_DARWIN_ARM64},
      {"windows/amd64", korvane_agent_windows_amd64, &korvane_agent_windows_amd64_size,
       KORVANE_AGENT_SHA256_WINDOWS_AMD64},
  };
  for (const Entry& e : kAgents) {
    // Exact, case-sensitive match: "Linux/amd64" or "linux-amd64" gives nullopt.
    if (e.key == key) {
      return EmbeddedAgent{e.key, std::span<const unsigned char>(e.data, static_cast<std::size_t>(*e.size)),
                           e.sha256_hex};
    }
  }
  return std::nullopt;
}

}  // namespace korvane::sysmon
