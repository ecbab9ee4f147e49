#include "remote/appkey.h"

#include <fmt/format.h>
#include <libssh/libssh.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <optional>

#include "core/files.h"
#include "core/text.h"
#include "credentials/encoding.h"
#include "credentials/key_files.h"
#include "ssh/fingerprint.h"

namespace korvane::remote::appkey {
namespace {

struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

int Decline(const char*, char* buf, size_t len, int, int, void*) {
  if (buf != nullptr && len > 0) buf[0] = '\0';
  return SSH_ERROR;
}

struct PublicHalf {
  std::string line;
  std::string fingerprint;
};

core::Result<PublicHalf> DerivePublic(std::string_view private_key) {
  std::string content(private_key);
  ssh_key raw = nullptr;
  int rc = ssh_pki_import_privkey_base64(content.c_str(), nullptr, &Decline, nullptr, &raw);
  core::Wipe(content);
  KeyPtr key(raw);
  if (rc != SSH_OK || !key)
    return core::Fail("parse private key: not an unencrypted private key", core::ErrorKind::kParse);
  ssh_key pub_raw = nullptr;
  if (ssh_pki_export_privkey_to_pubkey(key.get(), &pub_raw) != SSH_OK) {
    return core::Fail("parse private key: no public key in it", core::ErrorKind::kParse);
  }
  KeyPtr pub(pub_raw);
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(pub.get(), &b64) != SSH_OK || b64 == nullptr) {
    return core::Fail("parse private key: cannot encode its public key", core::ErrorKind::kParse);
  }
  std::string blob_text(b64);
  ssh_string_free_char(b64);
  auto blob = credentials::Base64Decode(blob_text);
  if (!blob) return core::Fail("parse private key: cannot encode its public key", core::ErrorKind::kParse);
  enum ssh_keytypes_e type = ssh_key_type(pub.get());
  const char* name =
      (type == SSH_KEYTYPE_ECDSA_P256 || type == SSH_KEYTYPE_ECDSA_P384 || type == SSH_KEYTYPE_ECDSA_P521)
          ? ssh_pki_key_ecdsa_name(pub.get())
          : ssh_key_type_to_char(type);
  PublicHalf out;
  out.line = fmt::format("{} {} {}", name ? name : "ssh-unknown", blob_text, kComment);
  out.fingerprint = ssh::FingerprintOfBlob(*blob);
  return out;
}

void PutU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}
void PutString(std::string& out, std::string_view s) {
  PutU32(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

Status Paths(const std::filesystem::path& dir) {
  return Status{.private_path = (dir / kPrivateName).string(), .public_path = (dir / kPublicName).string()};
}

// Writes the pair: the private bytes as given, the public line beside them.
core::Result<Status> Store(const std::filesystem::path& dir, std::string_view private_key, const PublicHalf& half) {
  Status paths = Paths(dir);
  if (auto st = core::EnsureDir(dir); !st) return core::Fail(st.error().Wrap("create config dir"));
  if (auto st = core::WriteFileAtomic(paths.private_path, private_key, core::kOwnerOnlyFile); !st) {
    return core::Fail(st.error().Wrap("write private key"));
  }
  if (auto st = core::WriteFileAtomic(paths.public_path, half.line + "\n", core::kSharedFile); !st) {
    (void)core::RemoveFile(paths.private_path);
    return core::Fail(st.error().Wrap("write public key"));
  }
  return GetStatus(dir);
}

// UTF-8 text as UTF-16LE bytes (what PowerShell's -EncodedCommand takes).
std::string Utf16Le(std::string_view utf8) {
  std::string out;
  auto put = [&](uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xff));
    out.push_back(static_cast<char>(unit >> 8));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = 0xFFFD;
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (len == 1 && b < 0x80) {
      cp = b;
    } else if (len > 1 && i + len <= utf8.size()) {
      cp = b & (0x7f >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
    } else {
      len = 1;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3ff));
    } else {
      put(cp);
    }
  }
  return out;
}

// `s` as a PowerShell single-quoted literal.
std::string PowerShellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The key blob of an authorized-keys line: its second field, or the whole
// line when it has fewer than two.
std::string_view BlobOf(std::string_view line) {
  auto fields = core::SplitFields(line);
  return fields.size() >= 2 ? fields[1] : line;
}

}  // namespace

Status GetStatus(const std::filesystem::path& dir) {
  Status status = Paths(dir);
  auto priv = core::ReadFile(status.private_path);
  auto pub = core::ReadFile(status.public_path);
  if (!priv || !pub) return status;
  auto half = DerivePublic(*priv);
  core::Wipe(*priv);
  if (!half) return status;
  status.exists = true;
  status.public_key_line = half->line;
  status.fingerprint = half->fingerprint;
  return status;
}

core::Result<Status> Generate(const std::filesystem::path& dir) {
  Status paths = Paths(dir);
  if (std::filesystem::exists(paths.private_path)) {
    return core::Fail(fmt::format("key already exists at {} — import or use the existing key", paths.private_path));
  }
  if (auto st = core::EnsureDir(dir); !st) return core::Fail(st.error().Wrap("create config dir"));
  std::unique_ptr<EVP_PKEY_CTX, PkeyFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    return core::Fail("generate key: the crypto library could not make an Ed25519 key");
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(raw);
  std::string seed(32, '\0'), pub(32, '\0');
  std::size_t seed_len = seed.size(), pub_len = pub.size();
  uint32_t check = 0;
  if (EVP_PKEY_get_raw_private_key(pkey.get(), reinterpret_cast<unsigned char*>(seed.data()), &seed_len) != 1 ||
      EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char*>(pub.data()), &pub_len) != 1 ||
      seed_len != 32 || pub_len != 32 || RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check) != 1) {
    core::Wipe(seed);
    return core::Fail("generate key: the crypto library could not hand out the key");
  }
  std::string text = EncodeOpenSshEd25519(seed, pub, kComment, check);
  core::Wipe(seed);
  auto half = DerivePublic(text);
  if (!half) {
    core::Wipe(text);
    return core::Fail(half.error().Wrap("marshal private key"));
  }
  auto stored = Store(dir, text, *half);
  core::Wipe(text);
  return stored;
}

std::optional<core::Error> ImportBlocked(const std::filesystem::path& dir) {
  Status paths = Paths(dir);
  if (!std::filesystem::exists(paths.private_path)) return std::nullopt;
  return core::Error(fmt::format("key already exists at {} — remove it first to import a new key", paths.private_path));
}

core::Result<Status> ImportKeyContent(const std::filesystem::path& dir, std::string_view content) {
  if (auto blocked = ImportBlocked(dir)) return core::Fail(*blocked);
  auto needs = credentials::KeyContentNeedsPassphrase(content);
  if (needs && *needs) {
    return core::Fail("parse key: parse private key: the key is protected by a passphrase", core::ErrorKind::kParse);
  }
  auto half = DerivePublic(content);
  if (!half) return core::Fail(half.error().Wrap("parse key"));
  return Store(dir, content, *half);
}

core::Result<Status> ImportKey(const std::filesystem::path& dir, const std::filesystem::path& source) {
  if (auto blocked = ImportBlocked(dir)) return core::Fail(*blocked);
  auto content = core::ReadFile(source);
  if (!content) return core::Fail(content.error().Wrap("read source key"));
  auto imported = ImportKeyContent(dir, *content);
  core::Wipe(*content);
  return imported;
}

core::Result<std::string> PublicLineOf(std::string_view private_key) {
  auto half = DerivePublic(private_key);
  if (!half) return core::Fail(half.error());
  return half->line;
}

std::string EncodeOpenSshEd25519(std::string_view seed, std::string_view public_key, std::string_view comment,
                                 uint32_t check) {
  std::string pub_blob;
  PutString(pub_blob, "ssh-ed25519");
  PutString(pub_blob, public_key);
  std::string secret;
  PutU32(secret, check);
  PutU32(secret, check);
  PutString(secret, "ssh-ed25519");
  PutString(secret, public_key);
  std::string both = std::string(seed) + std::string(public_key);
  PutString(secret, both);
  core::Wipe(both);
  PutString(secret, comment);
  for (char pad = 1; secret.size() % 8 != 0; ++pad) secret.push_back(pad);
  std::string body("openssh-key-v1\0", 15);
  PutString(body, "none");
  PutString(body, "none");
  PutString(body, "");
  PutU32(body, 1);
  PutString(body, pub_blob);
  PutString(body, secret);
  core::Wipe(secret);
  std::string b64 = credentials::Base64Encode(body);
  core::Wipe(body);
  std::string out = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < b64.size(); i += 70) out.append(b64, i, 70).push_back('\n');
  out += "-----END OPENSSH PRIVATE KEY-----\n";
  core::Wipe(b64);
  return out;
}

std::string PosixInstallCommand(std::string_view public_line) {
  const std::string line = core::ShellQuote(public_line);
  const std::string blob = core::ShellQuote(BlobOf(public_line));
  return "mkdir -p ~/.ssh && chmod 700 ~/.ssh && touch ~/.ssh/authorized_keys && "
         "if grep -qF " +
         blob +
         " ~/.ssh/authorized_keys; then echo \"key already present\"; else "
         "  [ -s ~/.ssh/authorized_keys ] && [ -n \"$(tail -c1 ~/.ssh/authorized_keys)\" ] && "
         "echo \"\" >> ~/.ssh/authorized_keys; "
         "  printf '%s\\n' " +
         line +
         " >> ~/.ssh/authorized_keys; "
         "fi && chmod 600 ~/.ssh/authorized_keys";
}

std::string WindowsInstallScript(std::string_view public_line) {
  return fmt::format(
      "$ErrorActionPreference = 'Stop'\n"
      "$key = {}\n"
      "$body = {}\n"
      "$id = [Security.Principal.WindowsIdentity]::GetCurrent()\n"
      "$admin = @($id.Groups | Where-Object {{ $_.Value -eq 'S-1-5-32-544' }}).Count -gt 0\n"
      "$adminFile = Join-Path $env:ProgramData 'ssh\\administrators_authorized_keys'\n"
      "$targets = @()\n"
      "if ($admin) {{ $targets += $adminFile }}\n"
      "$targets += (Join-Path $env:USERPROFILE '.ssh\\authorized_keys')\n"
      "foreach ($file in $targets) {{\n"
      "  $dir = Split-Path -Parent $file\n"
      "  if (-not (Test-Path -LiteralPath $dir)) {{ New-Item -ItemType Directory -Force -Path $dir | Out-Null }}\n"
      "  if (-not (Test-Path -LiteralPath $file)) {{ New-Item -ItemType File -Force -Path $file | Out-Null }}\n"
      "  if ([IO.File]::ReadAllText($file).Contains($body)) {{ Write-Output ('already present: ' + $file); continue "
      "}}\n"
      "  $bytes = [IO.File]::ReadAllBytes($file)\n"
      "  if ($bytes.Length -gt 0 -and $bytes[$bytes.Length - 1] -ne 10) {{\n"
      "    [IO.File]::AppendAllText($file, \"`r`n\", [Text.Encoding]::ASCII)\n"
      "  }}\n"
      "  [IO.File]::AppendAllText($file, $key + \"`r`n\", [Text.Encoding]::ASCII)\n"
      "  Write-Output ('installed: ' + $file)\n"
      "}}\n"
      "if ($admin) {{\n"
      "  icacls.exe $adminFile /inheritance:r /grant '*S-1-5-32-544:F' /grant '*S-1-5-18:F' | Out-Null\n"
      "}}\n",
      PowerShellQuote(public_line), PowerShellQuote(BlobOf(public_line)));
}

std::string WindowsInstallCommand(std::string_view public_line) {
  return "powershell -NoProfile -NonInteractive -EncodedCommand " +
         credentials::Base64Encode(Utf16Le(WindowsInstallScript(public_line)));
}

}  // namespace korvane::remote::appkey
