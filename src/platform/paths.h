// Where the program keeps its files on this machine.
//
// Data directory: <home>/.config/korvane, the same layout on every platform;
// when the home directory cannot be determined, "/tmp" stands in for it.
// Cache directory: $XDG_CACHE_HOME or <home>/.cache, joined with "korvane".
// Pure functions of the environment; thread-safe as long as nobody changes
// the environment meanwhile.
#pragma once

#include <filesystem>
#include <optional>

namespace korvane::platform {

// The user's home directory ($HOME), or nothing when it is unset or empty.
std::optional<std::filesystem::path> HomeDir();

// <home>/.config/korvane, or /tmp/.config/korvane without a home.
std::filesystem::path DataDir();

// The user's cache folder, or nothing when neither XDG_CACHE_HOME nor the
// home directory is known.
std::optional<std::filesystem::path> UserCacheDir();

}  // namespace korvane::platform
