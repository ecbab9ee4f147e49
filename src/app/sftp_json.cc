/*
 * Turns the remote-file, tmux, shell-integration and clipboard-image records into JSON objects
 * with camelCase keys for the page, and reads one upload entry back from the page. The upload plan
 * and upload result build their arrays by calling the element encoders, so a key change in an
 * element encoder also changes every record that nests it. Optional text fields (a symlink target,
 * an archive link, a skip detail) are left out when empty rather than sent as empty strings. The
 * page and the tests depend on that: a plain file's entry has no "target" key at all.
 */
#include "app/sftp_json.h"

#include "core/json_codec_inl.h"

namespace korvane::sftp {

core::Json Encode(const FileEntry& v) {
  core::Json out{{"name", v.name},         {"path", v.path},     {"isDir", v.is_dir},
                 {"isSymlink", v.is_symlink}, {"size", v.size},     {"modTime", v.mod_time},
                 {"accessTime", v.access_time}, {"mode", v.mode}, {"owner", v.owner},
                 {"group", v.group},       {"mimeHint", v.mime_hint}, {"ext", v.ext}};
  // Only entries with a non-empty target get the key; the test on a plain markdown file expects
  // "target" to be absent.
  if (!v.target.empty()) out["target"] = v.target;
  return out;
}

core::Json Encode(const FileContent& v) {
  return core::Json{{"path", v.path},           {"content", v.content},       {"encoding", v.encoding},
                    {"size", v.size},           {"truncated", v.truncated},   {"modTime", v.mod_time},
                    {"accessTime", v.access_time}, {"mimeHint", v.mime_hint}};
}

core::Json Encode(const TailChunk& v) {
  return core::Json{{"content", v.content}, {"offset", v.offset}, {"size", v.size}, {"rotated", v.rotated}};
}

core::Json Encode(const ArchiveEntry& v) {
  core::Json out{{"name", v.name}, {"size", v.size}, {"isDir", v.is_dir}, {"modTime", v.mod_time}, {"mode", v.mode}};
  // Same rule as the file entry's target: the "link" key exists only when there is a link.
  if (!v.link.empty()) out["link"] = v.link;
  return out;
}

core::Json Encode(const UploadEntry& v) {
  return core::Json{{"localPath", v.local_path}, {"remotePath", v.remote_path}, {"size", v.size}, {"exists", v.exists}};
}

core::Json Encode(const SkippedEntry& v) {
  core::Json out{{"localPath", v.local_path}, {"reason", v.reason}};
  // The page sees "detail" only when the skip has one; "reason" is always present.
  if (!v.detail.empty()) out["detail"] = v.detail;
  return out;
}

core::Json Encode(const UploadPlan& v) {
  // Both arrays start as explicit empty JSON arrays, so a plan with no files or no skips still
  // encodes them as [] and not as null.
  core::Json files = core::Json::array(), skipped = core::Json::array();
  for (const auto& f : v.files) files.push_back(Encode(f));
  for (const auto& s : v.skipped) skipped.push_back(Encode(s));
  return core::Json{{"dirs", v.dirs},
                    {"files", std::move(files)},
                    {"skipped", std::move(skipped)},
                    {"totalBytes", v.total_bytes},
                    {"conflicts", v.conflicts}};
}

core::Json Encode(const UploadProgress& v) {
  return core::Json{{"done", v.done},
                    {"total", v.total},
                    {"bytes", v.bytes},
                    {"totalBytes", v.total_bytes},
                    {"current", v.current}};
}

core::Json Encode(const UploadFailure& v) {
  return core::Json{{"localPath", v.local_path}, {"remotePath", v.remote_path}, {"message", v.message}};
}

core::Json Encode(const UploadResult& v) {
  // Started as an empty array so that a run with no failures still sends "failed": [].
  core::Json failed = core::Json::array();
  for (const auto& f : v.failed) failed.push_back(Encode(f));
  return core::Json{
      {"uploaded", v.uploaded}, {"bytes", v.bytes}, {"failed", std::move(failed)}, {"cancelled", v.cancelled}};
}

void Decode(const core::Json& value, UploadEntry& out) {
  // Reset to defaults first, so a key missing from the object, or a null value, leaves the default
  // and never a value from an earlier decode into the same object.
  out = UploadEntry{};
  // A JSON null decodes to a default entry without error.
  if (value.is_null()) return;
  // Any other non-object value (array, string, number) throws, and the message names its JSON
  // type.
  if (!value.is_object()) throw core::DecodeError(std::string("cannot decode ") + value.type_name() + " into a record");
  // Only these four keys are read; any other key in the object is ignored.
  core::ReadField(value, "localPath", out.local_path);
  core::ReadField(value, "remotePath", out.remote_path);
  core::ReadField(value, "size", out.size);
  core::ReadField(value, "exists", out.exists);
}

}  // namespace korvane::sftp

namespace korvane::remote {

core::Json Encode(const TmuxSessionInfo& v) {
  return core::Json{{"name", v.name},       {"tabUUID", v.tab_uuid}, {"attached", v.attached},
                    {"createdAt", v.created_at}, {"windows", v.windows}, {"label", v.label},
                    {"owner", v.owner},     {"foreign", v.foreign}};
}

core::Json Encode(const IntegrationStatus& v) {
  return core::Json{{"shell", v.shell},
                    {"rcPath", v.rc_path},
                    {"installed", v.installed},
                    {"supported", v.supported},
                    {"reason", v.reason}};
}

}  // namespace korvane::remote

namespace korvane::app {

core::Json Encode(const ClipboardImageData& v) {
  return core::Json{{"base64", v.base64}, {"ext", v.ext}, {"name", v.name}, {"bytes", v.bytes}};
}

}  // namespace korvane::app
