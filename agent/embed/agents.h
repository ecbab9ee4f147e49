// The monitoring agent's executables for the five supported platforms,
// embedded in the program at build time together with their SHA-256.
// The data is constant and lives as long as the program: safe to use from
// any thread.
#pragma once
#include <optional>
#include <span>
#include <string_view>
namespace korvane::sysmon {
inline constexpr std::string_view kAgentVersion = "1.0.3";
struct EmbeddedAgent {
  std::string_view key;                  // "linux/amd64", "linux/arm64", "darwin/amd64", "darwin/arm64", "windows/amd64"
  std::span<const unsigned char> bytes;  // the executable
  std::string_view sha256_hex;           // lower-case hex SHA-256 of bytes (computed at build time)
};
// The embedded build for "os/arch"; nothing for any other key.
std::optional<EmbeddedAgent> FindEmbeddedAgent(std::string_view key);
}  // namespace korvane::sysmon
