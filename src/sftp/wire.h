// The SFTP version 3 wire format: building requests and taking replies
// apart.
//
// A packet is a 32-bit big-endian length, a type byte and the type's
// fields; every request and reply but INIT/VERSION carries a request id
// right after the type. Replies come from the server and are parsed as
// hostile input: every length is checked against what is left, a packet
// longer than kMaxPacket is refused, and nothing is allocated by a length
// before the bytes are there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvane::sftp::wire {

enum Type : uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kLstat = 7,
  kFstat = 8,
  kSetstat = 9,
  kFsetstat = 10,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRmdir = 15,
  kRealpath = 16,
  kStat = 17,
  kRename = 18,
  kReadlink = 19,
  kSymlink = 20,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

// Status codes.
enum StatusCode : uint32_t {
  kOk = 0,
  kEof = 1,
  kNoSuchFile = 2,
  kPermissionDenied = 3,
  kFailure = 4,
  kBadMessage = 5,
  kNoConnection = 6,
  kConnectionLost = 7,
  kOpUnsupported = 8,
};

// Open flags.
enum OpenFlag : uint32_t {
  kOpenRead = 0x01,
  kOpenWrite = 0x02,
  kOpenAppend = 0x04,
  kOpenCreate = 0x08,
  kOpenTruncate = 0x10,
  kOpenExclusive = 0x20,
};

// Attribute flags.
enum AttrFlag : uint32_t {
  kAttrSize = 0x01,
  kAttrUidGid = 0x02,
  kAttrPermissions = 0x04,
  kAttrTimes = 0x08,
  kAttrExtended = 0x80000000u,
};

// The largest packet accepted from the server (OpenSSH's own limit is
// 256 KiB; a long directory page stays far below this).
inline constexpr uint32_t kMaxPacket = 1u << 20;

// POSIX file type bits as servers send them in `permissions`.
inline constexpr uint32_t kTypeMask = 0170000;
inline constexpr uint32_t kTypeDir = 0040000;
inline constexpr uint32_t kTypeLink = 0120000;
inline constexpr uint32_t kTypeRegular = 0100000;

struct Attrs {
  uint32_t flags = 0;
  uint64_t size = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t permissions = 0;
  uint32_t atime = 0;
  uint32_t mtime = 0;

  bool Has(uint32_t flag) const { return (flags & flag) != 0; }
  uint32_t Type() const { return Has(kAttrPermissions) ? permissions & kTypeMask : 0; }
  bool IsDir() const { return Type() == kTypeDir; }
  bool IsLink() const { return Type() == kTypeLink; }
  friend bool operator==(const Attrs&, const Attrs&) = default;
};

struct NameEntry {
  std::string name;  // bytes, as the server sent them
  std::string long_name;
  Attrs attrs;
};

// Builds one packet; Finish() fills in the length.
class Writer {
 public:
  // Starts a request of `type` with `id` (INIT takes a version instead).
  Writer(uint8_t type, uint32_t id);
  Writer& U32(uint32_t v);
  Writer& U64(uint64_t v);
  Writer& String(std::string_view s);
  Writer& Attributes(const Attrs& a);
  // The packet; the writer is spent.
  std::string Finish();

 private:
  std::string buf_;
};

// Reads fields off a packet body, refusing to run past its end.
class Reader {
 public:
  explicit Reader(std::string_view body) : rest_(body) {}
  bool U8(uint8_t& v);
  bool U32(uint32_t& v);
  bool U64(uint64_t& v);
  bool String(std::string_view& v);
  bool Attributes(Attrs& a);
  std::size_t left() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

// The length of the first whole packet at the front of `buffered` (its
// 4-byte length field included), 0 when more bytes are needed, or an error
// for a length the server may not send.
core::Result<std::size_t> FrameLength(std::string_view buffered);

// A reply taken apart. `packet` is one whole frame as FrameLength found it.
struct Reply {
  uint8_t type = 0;
  uint32_t id = 0;
  // STATUS
  uint32_t code = 0;
  std::string_view message;
  // HANDLE (the handle), DATA (the bytes), EXTENDED_REPLY (the rest)
  std::string_view bytes;
  // NAME
  std::vector<NameEntry> names;
  // ATTRS
  Attrs attrs;
};
core::Result<Reply> ParseReply(std::string_view packet);

// The server's VERSION: its version number and its extensions.
struct Version {
  uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> extensions;
};
core::Result<Version> ParseVersion(std::string_view packet);

// "SSH_FX_NO_SUCH_FILE" and so on.
std::string_view StatusName(uint32_t code);

}  // namespace korvane::sftp::wire
