/*
 * Converts app, credential, SSH tunnel and fetch records to and from core::Json for the bridge.
 * Each encoder builds an object with fixed key names. SessionInfo and HostKeyInfo use PascalCase
 * keys, and most of the others use camelCase. Each decoder resets its target, takes null as an
 * all-default record, rejects any other non-object with core::DecodeError, and then reads its keys
 * one by one with core::ReadField. The two tunnel encoders write the same tunnel keys, so a change
 * to one must be made in the other.
 */
#include "app/bridge_json.h"

#include "app/ssh_types.h"
#include "core/json_codec_inl.h"

namespace korvane::app {

core::Json Encode(const StartupProblem& v) { return core::Json{{"kind", v.kind}, {"path", v.path}}; }

core::Json Encode(const KeyPassphraseInfo& v) { return core::Json{{"needed", v.needed}, {"unlocked", v.unlocked}}; }

void Decode(const core::Json& value, SSHConnectionParams& out) {
  // Resetting first means that a null input gives a default record, and no value left from an
  // earlier use of out survives into the result.
  out = SSHConnectionParams{};
  if (value.is_null()) return;
  // An array or a string throws here, and the message names the JSON type, for example "cannot
  // decode array into a record".
  if (!value.is_object()) throw core::DecodeError(std::string("cannot decode ") + value.type_name() + " into a record");
  core::ReadField(value, "HostID", out.host_id);
  core::ReadField(value, "Host", out.host);
  core::ReadField(value, "Port", out.port);
  core::ReadField(value, "Username", out.username);
  core::ReadField(value, "AuthMethod", out.auth_method);
  core::ReadField(value, "Password", out.password);
  core::ReadField(value, "KeyPath", out.key_path);
  core::ReadField(value, "X11Forwarding", out.x11_forwarding);
}

// The top-level keys are PascalCase, but the nested Security object uses camelCase keys. A page
// reading this record has to expect both.
core::Json Encode(const SessionInfo& v) {
  core::Json out = core::Json::object();
  out["ID"] = v.id;
  out["HostID"] = v.host_id;
  out["Status"] = v.status;
  out["Fingerprint"] = v.fingerprint;
  out["PreviousFingerprint"] = v.previous_fingerprint;
  // The Security key is always written. When there is no security data it holds null, so the page
  // can test the value rather than the key's presence.
  if (v.security) {
    out["Security"] = core::Json{{"keyExchange", v.security->key_exchange},
                                 {"cipher", v.security->cipher},
                                 {"hostKeyAlgo", v.security->host_key_algo},
                                 {"postQuantum", v.security->post_quantum}};
  } else {
    out["Security"] = nullptr;
  }
  return out;
}

core::Json Encode(const ScanResult& v) {
  return core::Json{{"status", v.status},
                    {"fingerprint", v.fingerprint},
                    {"previousFingerprint", v.previous_fingerprint},
                    {"hostname", v.hostname},
                    {"os", v.os},
                    {"osFamily", v.os_family},
                    {"arch", v.arch},
                    {"shell", v.shell},
                    {"kernel", v.kernel},
                    {"tmuxInstalled", v.tmux_installed},
                    {"sftpSupported", v.sftp_supported},
                    {"machineId", v.machine_id}};
}

core::Json Encode(const AppKeyStatus& v) {
  return core::Json{{"exists", v.exists},
                    {"fingerprint", v.fingerprint},
                    {"publicKeyLine", v.public_key_line},
                    {"privatePath", v.private_path},
                    {"publicPath", v.public_path}};
}

core::Json Encode(const AppKeyInstallResult& v) {
  return core::Json{{"keyWorks", v.key_works}, {"switchedToKey", v.switched_to_key}, {"detail", v.detail}};
}

core::Json Encode(const HostKeyInfo& v) {
  return core::Json{{"Host", v.host}, {"Fingerprint", v.fingerprint}, {"IsKnown", v.is_known}};
}

}  // namespace korvane::app

namespace korvane::credentials {

// The four keys read here are also the first four keys of SSHConnectionParams. This means an
// object written for a connection can also be decoded as a PasswordTarget.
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

namespace korvane::ssh {

// targetError appears only when there is error text. An absent key therefore means the same thing
// as an empty error.
core::Json Encode(const TunnelInfo& v) {
  core::Json out{{"localPort", v.local_port},
                 {"remoteHost", v.remote_host},
                 {"remotePort", v.remote_port},
                 {"targetDown", v.target_down}};
  if (!v.target_error.empty()) out["targetError"] = v.target_error;
  return out;
}

// The tunnel's fields are flattened next to sessionId instead of being nested. The resulting
// object has the TunnelInfo keys plus one more.
core::Json Encode(const HostTunnelInfo& v) {
  const TunnelInfo& t = v.tunnel;
  core::Json out{{"sessionId", v.session_id},
                 {"localPort", t.local_port},
                 {"remoteHost", t.remote_host},
                 {"remotePort", t.remote_port},
                 {"targetDown", t.target_down}};
  if (!t.target_error.empty()) out["targetError"] = t.target_error;
  return out;
}

}  // namespace korvane::ssh

namespace korvane::platform {

core::Json Encode(const FetchResult& v) {
  return core::Json{{"contentType", v.content_type}, {"body", v.body},   {"isBinary", v.is_binary},
                    {"size", v.size},                {"title", v.title}, {"finalUrl", v.final_url}};
}

}  // namespace korvane::platform
