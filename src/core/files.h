// File helpers for everything the program owns on disk.
//
// Every owned file is written whole through WriteFileAtomic: the content goes
// to "<path>.tmp" (mode 0600 unless told otherwise), is fsynced, renamed over
// the target, and the directory is fsynced. A reader never sees half a file
// and a crash at any moment leaves either the old or the new version.
// All functions are thread-safe as far as the file system is; writers of the
// same path must serialise themselves.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvane::core {

inline constexpr unsigned kOwnerOnlyFile = 0600;
inline constexpr unsigned kOwnerOnlyDir = 0700;
inline constexpr unsigned kSharedFile = 0644;

// Creates `dir` and its missing parents with mode 0700. An existing directory
// is success. Fails with the errno-classified error.
Status EnsureDir(const std::filesystem::path& dir);

// Replaces `path` with `content` atomically (see above). The directory must
// exist. On failure the old file is untouched and no ".tmp" file is left.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view content,
                       unsigned mode = kOwnerOnlyFile);

// Reads a whole file. A missing file fails with kind kNotFound.
Result<std::string> ReadFile(const std::filesystem::path& path);

// Removes a file; a file that is already missing is success.
Status RemoveFile(const std::filesystem::path& path);

// Overwrites a buffer with zeros in a way the compiler may not elide.
void Wipe(void* data, std::size_t size);
void Wipe(std::string& s);

}  // namespace korvane::core
