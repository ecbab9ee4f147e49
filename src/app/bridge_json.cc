#include "app/bridge_json.h"

#include "core/json_codec_inl.h"

namespace korvane::app {

core::Json Encode(const StartupProblem& v) { return core::Json{{"kind", v.kind}, {"path", v.path}}; }

core::Json Encode(const KeyPassphraseInfo& v) { return core::Json{{"needed", v.needed}, {"unlocked", v.unlocked}}; }

}  // namespace korvane::app

namespace korvane::credentials {

void Decode(const core::Json& value, PasswordTarget& out) {
  out = PasswordTarget{};
  if (value.is_null()) return;
  if (!value.is_object()) throw core::DecodeError(std::string("cannot decode ") + value.type_name() + " into a record");
  core::ReadField(value, "HostID", out.host_id);
  core::ReadField(value, "Host", out.host);
  core::ReadField(value, "Port", out.port);
  core::ReadField(value, "Username", out.username);
}

}  // namespace korvane::credentials
