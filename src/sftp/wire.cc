/*
 * Encodes SFTP version 3 requests and decodes server replies, using big-endian integers and
 * length-prefixed strings. Writer reserves the length word, appends the type, the id and chained
 * fields, and Finish patches the length in. On the reading side, FrameLength tells the caller when
 * one whole frame is buffered. ParseReply or ParseVersion then reads that frame with a Reader,
 * which consumes a string_view from the front and returns false rather than reading past the end.
 * The views in a Reply point into the packet, so the packet must outlive them.
 */
#include "sftp/wire.h"

#include <fmt/format.h>

namespace korvane::sftp::wire {
namespace {

// Most significant byte first: 0x01020304 is appended as 01 02 03 04.
void PutU32(std::string& out, uint32_t v) {
  char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
               static_cast<char>(v)};
  out.append(b, 4);
}

uint32_t GetU32(const char* p) {
  // Read as unsigned so that bytes of 0x80 and above are not sign-extended into the upper bits.
  auto b = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

}  // namespace

// After the constructor the buffer holds 4 placeholder bytes, the type and a 4-byte id, nine bytes
// in all.
Writer::Writer(uint8_t type, uint32_t id) {
  buf_.reserve(64);
  buf_.append(4, '\0');  // the length, filled in by Finish
  buf_.push_back(static_cast<char>(type));
  PutU32(buf_, id);
}

Writer& Writer::U32(uint32_t v) {
  PutU32(buf_, v);
  return *this;
}

Writer& Writer::U64(uint64_t v) {
  // High word first, as the big-endian 64-bit field requires.
  PutU32(buf_, static_cast<uint32_t>(v >> 32));
  PutU32(buf_, static_cast<uint32_t>(v));
  return *this;
}

Writer& Writer::String(std::string_view s) {
  // A 4-byte length, then the raw bytes with no terminator.
  PutU32(buf_, static_cast<uint32_t>(s.size()));
  buf_.append(s);
  return *this;
}

// Fields go out in flag bit order (size, uid/gid, permissions, times), the same order
// Reader::Attributes expects. A field whose flag is clear is not written.
Writer& Writer::Attributes(const Attrs& a) {
  // Extended pairs are never sent.
  uint32_t flags = a.flags & ~kAttrExtended;
  U32(flags);
  if (flags & kAttrSize) U64(a.size);
  if (flags & kAttrUidGid) U32(a.uid).U32(a.gid);
  if (flags & kAttrPermissions) U32(a.permissions);
  if (flags & kAttrTimes) U32(a.atime).U32(a.mtime);
  return *this;
}

std::string Writer::Finish() {
  // The length excludes its own 4 bytes: a packet of type and id only is 9 bytes long and gets
  // length 5.
  uint32_t len = static_cast<uint32_t>(buf_.size() - 4);
  std::string head;
  PutU32(head, len);
  buf_.replace(0, 4, head);
  // The buffer is moved out, so the writer holds nothing afterwards.
  return std::move(buf_);
}

bool Reader::U8(uint8_t& v) {
  if (rest_.empty()) return false;
  v = static_cast<uint8_t>(rest_[0]);
  rest_.remove_prefix(1);
  return true;
}

bool Reader::U32(uint32_t& v) {
  if (rest_.size() < 4) return false;
  v = GetU32(rest_.data());
  rest_.remove_prefix(4);
  return true;
}

bool Reader::U64(uint64_t& v) {
  uint32_t hi = 0, lo = 0;
  // Checking all 8 bytes first means a short buffer consumes nothing, rather than only the high
  // word.
  if (rest_.size() < 8 || !U32(hi) || !U32(lo)) return false;
  v = (uint64_t{hi} << 32) | lo;
  return true;
}

bool Reader::String(std::string_view& v) {
  uint32_t len = 0;
  if (rest_.size() < 4) return false;
  len = GetU32(rest_.data());
  // Comparing against size minus 4 avoids adding to len, which could wrap. On failure nothing has
  // been consumed.
  if (len > rest_.size() - 4) return false;
  v = rest_.substr(4, len);
  rest_.remove_prefix(4 + std::size_t{len});
  return true;
}

bool Reader::Attributes(Attrs& a) {
  // Reset first, so any field whose flag is absent reads as 0.
  a = Attrs{};
  if (!U32(a.flags)) return false;
  if (a.Has(kAttrSize) && !U64(a.size)) return false;
  if (a.Has(kAttrUidGid) && !(U32(a.uid) && U32(a.gid))) return false;
  if (a.Has(kAttrPermissions) && !U32(a.permissions)) return false;
  if (a.Has(kAttrTimes) && !(U32(a.atime) && U32(a.mtime))) return false;
  if (a.Has(kAttrExtended)) {
    uint32_t count = 0;
    if (!U32(count)) return false;
    // Each pair takes at least 8 bytes: a count beyond that is a lie.
    if (count > left() / 8) return false;
    // Extended pairs are checked for well-formedness and then dropped.
    for (uint32_t i = 0; i < count; ++i) {
      std::string_view name, value;
      if (!String(name) || !String(value)) return false;
    }
  }
  return true;
}

core::Result<std::size_t> FrameLength(std::string_view buffered) {
  // Zero means the length field itself is not in yet.
  if (buffered.size() < 4) return 0;
  uint32_t len = GetU32(buffered.data());
  // Zero is refused because every packet has at least a type byte.
  if (len == 0 || len > kMaxPacket) {
    return core::Fail(fmt::format("bad packet length {}", len), core::ErrorKind::kParse);
  }
  // For example, 00 00 00 05 followed by 3 bytes gives 0 (wait), and followed by 5 bytes gives 9.
  if (buffered.size() - 4 < len) return 0;
  return std::size_t{len} + 4;
}

core::Result<Reply> ParseReply(std::string_view packet) {
  auto bad = [](std::string_view what) {
    return core::Fail(fmt::format("malformed {} reply", what), core::ErrorKind::kParse);
  };
  if (packet.size() < 4) return bad("short");
  // The length word is skipped; the caller's frame already matched it.
  Reader r(packet.substr(4));
  Reply reply;
  if (!r.U8(reply.type) || !r.U32(reply.id)) return bad("short");
  switch (reply.type) {
    case kStatus: {
      if (!r.U32(reply.code)) return bad("status");
      // Version 3 servers may leave out the message and language tag.
      if (r.left() > 0 && !r.String(reply.message)) return bad("status");
      return reply;
    }
    case kHandle:
      if (!r.String(reply.bytes)) return bad("handle");
      return reply;
    case kData:
      if (!r.String(reply.bytes)) return bad("data");
      return reply;
    case kName: {
      uint32_t count = 0;
      if (!r.U32(count)) return bad("name");
      // An entry takes at least 12 bytes: a larger count is a lie.
      if (count > r.left() / 12) return bad("name");
      reply.names.reserve(count);
      for (uint32_t i = 0; i < count; ++i) {
        std::string_view name, long_name;
        NameEntry e;
        if (!r.String(name) || !r.String(long_name) || !r.Attributes(e.attrs)) return bad("name");
        // Copied into owned strings, so names outlive the packet.
        e.name = name;
        e.long_name = long_name;
        reply.names.push_back(std::move(e));
      }
      return reply;
    }
    case kAttrs:
      if (!r.Attributes(reply.attrs)) return bad("attrs");
      return reply;
    case kExtendedReply: {
      // The offset 9 skips the length word, the type and the id, which the reader has already
      // proven present.
      std::string_view all = packet.substr(9);
      reply.bytes = all;
      return reply;
    }
    default:
      return core::Fail(fmt::format("unexpected reply type {}", reply.type), core::ErrorKind::kParse);
  }
}

// A VERSION packet carries no request id: the version number follows the type directly, and
// name/data pairs fill the rest.
core::Result<Version> ParseVersion(std::string_view packet) {
  if (packet.size() < 4) return core::Fail("malformed version", core::ErrorKind::kParse);
  Reader r(packet.substr(4));
  uint8_t type = 0;
  Version v;
  if (!r.U8(type) || type != kVersion || !r.U32(v.version)) {
    return core::Fail("the server did not answer with its version", core::ErrorKind::kParse);
  }
  while (r.left() > 0) {
    std::string_view name, data;
    if (!r.String(name) || !r.String(data)) return core::Fail("malformed version", core::ErrorKind::kParse);
    // Every pair is still parsed, so a malformed tail fails, but only the first 64 are kept.
    if (v.extensions.size() < 64) v.extensions.emplace_back(name, data);
  }
  return v;
}

// Codes outside the known set map to "SSH_FX_UNKNOWN".
std::string_view StatusName(uint32_t code) {
  switch (code) {
    case kOk: return "SSH_FX_OK";
    case kEof: return "SSH_FX_EOF";
    case kNoSuchFile: return "SSH_FX_NO_SUCH_FILE";
    case kPermissionDenied: return "SSH_FX_PERMISSION_DENIED";
    case kFailure: return "SSH_FX_FAILURE";
    case kBadMessage: return "SSH_FX_BAD_MESSAGE";
    case kNoConnection: return "SSH_FX_NO_CONNECTION";
    case kConnectionLost: return "SSH_FX_CONNECTION_LOST";
    case kOpUnsupported: return "SSH_FX_OP_UNSUPPORTED";
    default: return "SSH_FX_UNKNOWN";
  }
}

}  // namespace korvane::sftp::wire
