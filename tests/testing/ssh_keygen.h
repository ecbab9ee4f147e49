// Test helper: makes real key files with OpenSSH's ssh-keygen in a test's
// temporary directory.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace korvane::testing {

// Returns a shell word for `s` (single-quoted).
inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct CommandResult {
  bool ok = false;  // exited with status 0
  std::string output;
};

// Runs a shell command with stdin from /dev/null, killed after 60 s, and
// returns its standard output.
inline CommandResult RunCommand(const std::string& command) {
  std::string full = "timeout 60 " + command + " </dev/null 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(full.c_str(), "r"), &::pclose);
  CommandResult result;
  if (!pipe) return result;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) result.output.append(buf, n);
  int status = ::pclose(pipe.release());
  result.ok = status == 0;
  return result;
}

// Generates a private key at `path` (public key at `path`.pub). `type_args`
// are ssh-keygen's type options ("-t ed25519", "-t rsa -b 2048 -m PEM");
// an empty passphrase leaves the key unencrypted. Returns whether it worked.
inline bool GenerateKey(const std::filesystem::path& path, const std::string& type_args,
                        const std::string& passphrase) {
  return RunCommand("ssh-keygen -q " + type_args + " -N " + ShellQuote(passphrase) +
                    " -C test -f " + ShellQuote(path.string()))
      .ok;
}

}  // namespace korvane::testing
