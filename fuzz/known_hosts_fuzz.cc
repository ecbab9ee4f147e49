// Fuzzes the store of trusted host keys: each input is the text of the
// "known_hosts" file (lines "identity fingerprint"), loaded by
// HostKeyVerifier::Open, which also normalises fingerprints kept in the
// outdated form (base64 of a whole public key, read through libssh).
//
// Checked beyond "no crash": opening an existing file succeeds; what the
// store saves, a second store reads back and saves to the same text; Verify
// agrees with the stored fingerprint; and the strict base64 decoder used for
// the outdated form accepts only texts that are the encoding of what it
// returns.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "core/text.h"
#include "credentials/encoding.h"
#include "fuzz_support.h"
#include "ssh/fingerprint.h"
#include "ssh/host_key_verifier.h"

namespace {

namespace fs = std::filesystem;
using korvane::credentials::Base64Padding;
using korvane::ssh::HostKeyVerifier;

constexpr const char* kAddedIdentity = "added.invalid:22";
constexpr const char* kAddedFingerprint = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";

std::string ReadBack(const fs::path& path) {
  auto text = korvane::core::ReadFile(path);
  KORVANE_FUZZ_CHECK(text.has_value(), "read the saved store: " + text.error().message());
  return *text;
}

void CheckBase64(std::string_view text, Base64Padding padding) {
  auto bytes = korvane::credentials::Base64Decode(text, padding);
  if (!bytes) return;
  KORVANE_FUZZ_CHECK(korvane::credentials::Base64Encode(*bytes, padding) == text,
                     "an accepted base64 text must be the encoding of its bytes");
}

void CheckStore(std::string_view text) {
  const fs::path path = korvane::fuzz::ScratchDir() / "known_hosts";
  auto st = korvane::core::WriteFileAtomic(path, text);
  KORVANE_FUZZ_CHECK(st.has_value(), "scratch write");

  auto verifier = HostKeyVerifier::Open(path);
  KORVANE_FUZZ_CHECK(verifier.has_value(), "an existing store must open: " + verifier.error().message());

  // Verify against the first line's identity (when the line names one),
  // with the input's bytes as the key.
  std::string_view first_line = text.substr(0, text.find('\n'));
  auto fields = korvane::core::SplitFields(first_line);
  if (!fields.empty()) {
    std::string identity(fields[0]);
    std::string stored = (*verifier)->GetFingerprint(identity);
    KORVANE_FUZZ_CHECK((*verifier)->IsKnown(identity) == !stored.empty(), "IsKnown and GetFingerprint must agree");
    auto verified = (*verifier)->Verify(identity, text);
    std::string current = korvane::ssh::FingerprintOfBlob(text);
    if (!(*verifier)->IsKnown(identity)) {
      KORVANE_FUZZ_CHECK(!verified && verified.error().Is(korvane::core::ErrorKind::kUnknownHost), "unknown host");
    } else if (stored == current) {
      KORVANE_FUZZ_CHECK(verified.has_value(), "the stored key must verify");
    } else {
      KORVANE_FUZZ_CHECK(!verified && verified.error().Is(korvane::core::ErrorKind::kHostKeyChanged),
                         "another key must be a changed key");
    }
  }

  // Saving rewrites the whole store; a second store must read it back to
  // the same entries and so save the same text.
  st = (*verifier)->AddKnownHostByFingerprint(kAddedIdentity, kAddedFingerprint);
  KORVANE_FUZZ_CHECK(st.has_value(), "save: " + st.error().message());
  std::string saved = ReadBack(path);
  verifier->reset();

  auto reopened = HostKeyVerifier::Open(path);
  KORVANE_FUZZ_CHECK(reopened.has_value(), "reopen: " + reopened.error().message());
  KORVANE_FUZZ_CHECK((*reopened)->GetFingerprint(kAddedIdentity) == kAddedFingerprint, "the added key");
  st = (*reopened)->AddKnownHostByFingerprint(kAddedIdentity, kAddedFingerprint);
  KORVANE_FUZZ_CHECK(st.has_value(), "save again: " + st.error().message());
  KORVANE_FUZZ_CHECK(ReadBack(path) == saved, "a saved store must read back to the same entries");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  korvane::fuzz::SilenceLog();
  (void)korvane::fuzz::ScratchDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = korvane::fuzz::AsText(data, size);
  CheckStore(text);
  korvane::fuzz::EmptyDir(korvane::fuzz::ScratchDir());

  // The outdated fingerprint form on its own: the input as the base64 text,
  // and the input's bytes as the key inside it.
  CheckBase64(text, Base64Padding::kWith);
  CheckBase64(text, Base64Padding::kWithout);
  (void)korvane::ssh::NormalizeFingerprint(text);
  (void)korvane::ssh::NormalizeFingerprint("SHA256:" + korvane::credentials::Base64Encode(text));
  (void)korvane::ssh::KnownHostKey(text.substr(0, 64), static_cast<int>(size) - 1);
  return 0;
}
