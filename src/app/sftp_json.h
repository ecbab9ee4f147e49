// JSON forms of the remote-file records as they cross the bridge (found by
// argument-dependent lookup, so they live in the records' namespace).
#pragma once

#include "app/app.h"
#include "core/json_codec.h"
#include "sftp/manager.h"
#include "sftp/transfer_run.h"
#include "sftp/upload_plan.h"

namespace korvane::sftp {

core::Json Encode(const FileEntry& v);
core::Json Encode(const FileContent& v);
core::Json Encode(const TailChunk& v);
core::Json Encode(const ArchiveEntry& v);
core::Json Encode(const UploadEntry& v);
core::Json Encode(const SkippedEntry& v);
core::Json Encode(const UploadPlan& v);
core::Json Encode(const UploadProgress& v);
core::Json Encode(const UploadFailure& v);
core::Json Encode(const UploadResult& v);
// {"localPath","remotePath","size","exists"}; unknown keys ignored.
void Decode(const core::Json& value, UploadEntry& out);

}  // namespace korvane::sftp

namespace korvane::remote {

core::Json Encode(const TmuxSessionInfo& v);
core::Json Encode(const IntegrationStatus& v);

}  // namespace korvane::remote

namespace korvane::app {

core::Json Encode(const ClipboardImageData& v);

}  // namespace korvane::app
