// Tunnels of sessions, their memory per saved host, and their restore after
// a reconnect.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "app/app.h"
#include "core/json_codec_inl.h"
#include "core/log.h"

namespace korvane::app {

using core::AppFail;
namespace codes = core::codes;

namespace {

// Retry count given to Tunnels::Open for tunnels the user opens; restores pass 1, so they use only
// the remembered port.
constexpr int kOpenTries = 20;

// One settings key per saved host; host 7 uses "tunnels.host.7".
std::string MemoryKey(int64_t host_id) { return fmt::format("tunnels.host.{}", host_id); }

// The JSON form of one remembered tunnel, used both in storage and in the tunnels:restored event.
core::Json EncodeSpec(const TunnelSpec& s) {
  return core::Json{{"localPort", s.local_port}, {"remoteHost", s.remote_host}, {"remotePort", s.remote_port}};
}

// Parsing is lenient. Text that does not parse, or is not an array, yields an empty list;
// non-object items are skipped. Entries whose local or remote port is not positive after reading,
// including ones missing those fields, are dropped.
std::vector<TunnelSpec> DecodeSpecs(const std::string& text) {
  std::vector<TunnelSpec> out;
  core::Json list = core::Json::parse(text, nullptr, false);
  if (!list.is_array()) return out;
  for (const core::Json& item : list) {
    if (!item.is_object()) continue;
    TunnelSpec s;
    core::ReadField(item, "localPort", s.local_port);
    core::ReadField(item, "remoteHost", s.remote_host);
    core::ReadField(item, "remotePort", s.remote_port);
    if (s.local_port > 0 && s.remote_port > 0) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

// Each target keeps the slot of its first entry. For 8080→db:5432, 5432→db:5432, 9000→db:5432:
// 5432 replaces 8080 because its local port matches the target port, and 9000 loses to it. The
// result is [5432] with `dropped` = [8080, 9000]. Between two entries that both match, or both do
// not, the lower local port wins.
std::vector<TunnelSpec> DeduplicateTunnelMemory(const std::vector<TunnelSpec>& memory,
                                                std::vector<TunnelSpec>* dropped) {
  // Among entries to the same target keep one: the one whose local port is
  // its target port, else the lower local port.
  auto better = [](const TunnelSpec& a, const TunnelSpec& b) {
    bool a_same = a.local_port == a.remote_port, b_same = b.local_port == b.remote_port;
    if (a_same != b_same) return a_same;
    return a.local_port < b.local_port;
  };
  std::vector<TunnelSpec> kept;
  for (const TunnelSpec& entry : memory) {
    auto it = std::ranges::find_if(kept, [&](const TunnelSpec& k) {
      return ssh::SameTarget(k.remote_host, k.remote_port, entry.remote_host, entry.remote_port);
    });
    if (it == kept.end()) {
      kept.push_back(entry);
    } else if (better(entry, *it)) {
      if (dropped) dropped->push_back(*it);
      *it = entry;
    } else if (dropped) {
      dropped->push_back(entry);
    }
  }
  return kept;
}

void App::StartTunnels(const AppOptions& options) {
  ssh::Tunnels::Options o;
  // The default recovery interval is overridden only by a positive value.
  if (options.tunnel_recovery_interval.count() > 0) o.recovery_interval = options.tunnel_recovery_interval;
  tunnels_ = std::make_unique<ssh::Tunnels>(o);
  // Both a target going down and a target coming back print one line to stdout and emit
  // tunnels:changed.
  tunnels_->SetHealthHandler([this](const std::string& session_id, int local_port, const std::string& host, int port,
                                    bool down, const std::string& reason) {
    std::string label = HostLabelForSession(session_id);
    std::string line =
        down ? fmt::format("tunnel {} → {}:{} on {}: target not reachable ({})\n", local_port, host, port, label, reason)
             : fmt::format("tunnel {} → {}:{} on {}: target reachable again\n", local_port, host, port, label);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    Emit("tunnels:changed");
  });
}

void App::StopTunnels() {
  {
    std::lock_guard lock(tunnel_mu_);
    // The flag is set under the lock before shutdown, so a StartTunnelRestore that takes the lock
    // afterwards adds no thread.
    tunnels_stopping_ = true;
  }
  if (tunnels_) tunnels_->Shutdown();
  std::vector<TunnelRestoreTask> restores;
  {
    std::lock_guard lock(tunnel_mu_);
    // The threads are taken out under the lock but joined after releasing it, because
    // RestoreTunnels itself locks `tunnel_mu_` and would otherwise never finish.
    restores.swap(tunnel_restores_);
  }
  for (auto& r : restores) r.thread.join();
}

std::string App::HostLabelForSession(const std::string& session_id) {
  int64_t host_id = sessions_.HostIDFor(session_id);
  // Falls back in stages. An unsaved session, or a repository that is not ready, gives "an unknown
  // host". A failed or empty lookup gives "host <id>". Otherwise the label is the host's name, or
  // user@hostname when the name is empty.
  if (host_id <= 0 || !Ready()) return "an unknown host";
  auto host = repo_->host.GetByID(host_id);
  if (!host || !host->has_value()) return fmt::format("host {}", host_id);
  const core::Host& h = **host;
  return h.name.empty() ? h.username + "@" + h.host_name : h.name;
}

// The caller must hold `tunnel_mu_`. Settings are read only when the host's entry is first
// created; an empty entry is also kept, so a host with nothing stored, or first reached before the
// repository was ready, is not read again until ForgetTunnelMemory erases it.
std::vector<TunnelSpec>& App::TunnelMemoryLocked(int64_t host_id) {
  auto [it, fresh] = tunnel_memory_.try_emplace(host_id);
  if (fresh && Ready()) {
    if (auto text = repo_->settings.Get(MemoryKey(host_id)); text && !text->empty()) it->second = DecodeSpecs(*text);
  }
  return it->second;
}

void App::StoreTunnelMemory(int64_t host_id, const std::vector<TunnelSpec>& memory) {
  // Called with a copy taken under the lock, after releasing it. Failures are only logged.
  if (!Ready()) return;
  core::Status st;
  if (memory.empty()) {
    // An empty list deletes the key, but only when a non-empty value is stored, so nothing is
    // written for a host that never had one.
    if (auto held = repo_->settings.Get(MemoryKey(host_id)); held && !held->empty()) {
      st = repo_->settings.Delete(MemoryKey(host_id));
    }
  } else {
    core::Json list = core::Json::array();
    for (const TunnelSpec& s : memory) list.push_back(EncodeSpec(s));
    st = repo_->settings.Set(MemoryKey(host_id), list.dump());
  }
  if (!st) core::LogLine(fmt::format("tunnel memory of host {}: {}", host_id, st.error().message()));
}

void App::ForgetTunnelMemory(int64_t host_id) {
  // Only the in-memory copy is dropped; the next access reads the stored setting again.
  std::lock_guard lock(tunnel_mu_);
  tunnel_memory_.erase(host_id);
}

core::AppResult<int> App::SSHOpenTunnel(const std::string& session_id, int local_port, const std::string& host,
                                        int port) {
  auto entry = sessions_.Get(session_id);
  if (!entry || !tunnels_) return AppFail(codes::kSsh000, "session not found");
  // One tunnel per target and host: an open one on any session of the same
  // saved host (an unsaved connection: this session) is the answer.
  std::vector<std::string> siblings;
  if (entry->host_id > 0) {
    for (const auto& e : sessions_.EntriesForHost(entry->host_id)) siblings.push_back(e.id);
  } else {
    siblings.push_back(session_id);
  }
  // The lowest local port among matching tunnels is returned as is, even when the caller asked for
  // a different local port.
  int existing = 0;
  for (const std::string& id : siblings) {
    for (const ssh::TunnelInfo& t : tunnels_->List(id)) {
      if (ssh::SameTarget(t.remote_host, t.remote_port, host, port) && (existing == 0 || t.local_port < existing)) {
        existing = t.local_port;
      }
    }
  }
  if (existing > 0) return existing;

  // The bound port can differ from the requested one; it is the value remembered and returned.
  auto bound = tunnels_->Open(session_id, entry->connection, local_port, host, port, kOpenTries);
  if (!bound) {
    if (bound.error().Is(core::ErrorKind::kForwardingProhibited)) {
      return AppFail(codes::kSsh013, fmt::format("forwarding refused by {}: {}", host, bound.error().message()));
    }
    return AppFail(codes::kSsh000, "open tunnel: " + bound.error().message());
  }
  if (entry->host_id > 0) {
    std::vector<TunnelSpec> snapshot;
    bool changed = false;
    {
      std::lock_guard lock(tunnel_mu_);
      auto& memory = TunnelMemoryLocked(entry->host_id);
      // Nothing is added when the memory already has an entry on this local port, even if that
      // entry points to another target. The copy is taken under the lock and written after
      // releasing it.
      if (std::ranges::none_of(memory, [&](const TunnelSpec& s) { return s.local_port == *bound; })) {
        memory.push_back({*bound, host, port});
        snapshot = memory;
        changed = true;
      }
    }
    if (changed) StoreTunnelMemory(entry->host_id, snapshot);
  }
  Emit("tunnels:changed");
  return *bound;
}

core::AppResult<void> App::SSHCloseTunnel(const std::string& session_id, int local_port) {
  auto entry = sessions_.Get(session_id);
  if (!entry || !tunnels_) return AppFail(codes::kSsh000, "session not found");
  // When closing fails, the method returns before the memory is touched.
  if (auto st = tunnels_->Close(session_id, local_port); !st) return AppFail(codes::kSsh000, st.error().message());
  if (entry->host_id > 0) {
    std::vector<TunnelSpec> snapshot;
    bool changed = false;
    {
      std::lock_guard lock(tunnel_mu_);
      auto& memory = TunnelMemoryLocked(entry->host_id);
      // Every entry on this local port is removed; the settings are written only if one was.
      changed = std::erase_if(memory, [&](const TunnelSpec& s) { return s.local_port == local_port; }) > 0;
      snapshot = memory;
    }
    if (changed) StoreTunnelMemory(entry->host_id, snapshot);
  }
  Emit("tunnels:changed");
  return {};
}

core::AppResult<std::vector<ssh::TunnelInfo>> App::SSHListTunnels(const std::string& session_id) {
  if (!sessions_.Get(session_id) || !tunnels_) return AppFail(codes::kSsh000, "session not found");
  return tunnels_->List(session_id);
}

core::AppResult<std::vector<ssh::HostTunnelInfo>> App::SSHListHostTunnels(int64_t host_id) {
  std::vector<ssh::HostTunnelInfo> out;
  if (!tunnels_) return out;
  for (const auto& e : sessions_.EntriesForHost(host_id)) {
    for (ssh::TunnelInfo& t : tunnels_->List(e.id)) out.push_back({e.id, std::move(t)});
  }
  // The sort is stable, so tunnels with equal local ports keep the order of their sessions.
  std::ranges::stable_sort(out, {}, [](const ssh::HostTunnelInfo& h) { return h.tunnel.local_port; });
  return out;
}

// Keys are host IDs as decimal strings. Only connected hosts are counted, and hosts with zero
// tunnels are left out; TunnelDownByHost counts only tunnels whose target is down.
std::map<std::string, int> App::TunnelCountsByHost() {
  std::map<std::string, int> out;
  if (!tunnels_) return out;
  for (int64_t host : sessions_.ConnectedHostIDs()) {
    int n = 0;
    for (const auto& e : sessions_.EntriesForHost(host)) n += static_cast<int>(tunnels_->List(e.id).size());
    if (n > 0) out[std::to_string(host)] = n;
  }
  return out;
}

std::map<std::string, int> App::TunnelDownByHost() {
  std::map<std::string, int> out;
  if (!tunnels_) return out;
  for (int64_t host : sessions_.ConnectedHostIDs()) {
    int n = 0;
    for (const auto& e : sessions_.EntriesForHost(host)) {
      for (const auto& t : tunnels_->List(e.id)) n += t.target_down ? 1 : 0;
    }
    if (n > 0) out[std::to_string(host)] = n;
  }
  return out;
}

void App::CloseSessionTunnels(const std::string& session_id) {
  // The event is sent only when at least one tunnel was closed.
  if (tunnels_ && tunnels_->CloseAll(session_id) > 0) Emit("tunnels:changed");
}

void App::StartTunnelRestore(const std::string& session_id, int64_t host_id) {
  if (host_id <= 0 || !Ready() || !tunnels_) return;
  auto host = repo_->host.GetByID(host_id);
  // Restoring happens only for a saved host whose restore_tunnels flag is set.
  if (!host || !host->has_value() || !(*host)->restore_tunnels) return;
  std::lock_guard lock(tunnel_mu_);
  // Checked under the same lock that StopTunnels uses to set the flag and take the threads, so no
  // thread is added after that swap.
  if (tunnels_stopping_) return;
  if (TunnelMemoryLocked(host_id).empty()) return;
  // Finished restores are joined as new ones start.
  for (auto it = tunnel_restores_.begin(); it != tunnel_restores_.end();) {
    // Threads whose `done` flag is set have returned from RestoreTunnels, so joining them here
    // does not block for long.
    if (it->done->load()) {
      it->thread.join();
      it = tunnel_restores_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The session ID is copied into the thread. The thread is added while the lock is still held, so
  // StopTunnels will find and join it.
  tunnel_restores_.push_back({std::thread([this, session_id, host_id, done] {
                                RestoreTunnels(session_id, host_id);
                                done->store(true);
                              }),
                              done});
}

TunnelRestoreResult App::RestoreTunnels(const std::string& session_id, int64_t host_id) {
  TunnelRestoreResult result{.host_id = host_id};
  // 1. One entry per target.
  std::vector<TunnelSpec> memory, dropped;
  {
    std::lock_guard lock(tunnel_mu_);
    auto& held = TunnelMemoryLocked(host_id);
    memory = DeduplicateTunnelMemory(held, &dropped);
    // The held memory is replaced only when something was dropped; the settings write happens
    // below, outside the lock.
    if (!dropped.empty()) held = memory;
  }
  for (const TunnelSpec& d : dropped) {
    std::fputs(fmt::format("tunnel memory: dropping {} → {}:{}, a second tunnel to a target already remembered\n",
                           d.local_port, d.remote_host, d.remote_port)
                   .c_str(),
               stdout);
  }
  if (!dropped.empty()) {
    std::fflush(stdout);
    StoreTunnelMemory(host_id, memory);
  }
  // 2. What is open on the host's sessions already.
  std::vector<ssh::TunnelInfo> open;
  for (const auto& e : sessions_.EntriesForHost(host_id)) {
    for (auto& t : tunnels_->List(e.id)) open.push_back(std::move(t));
  }
  // 3. The rest, on the exact ports.
  auto entry = sessions_.Get(session_id);
  bool attempted = false;
  for (const TunnelSpec& s : memory) {
    // A remembered entry is skipped when its local port is already in use or its target is already
    // reached by any session of the host.
    bool taken = std::ranges::any_of(open, [&](const ssh::TunnelInfo& t) {
      return t.local_port == s.local_port || ssh::SameTarget(t.remote_host, t.remote_port, s.remote_host, s.remote_port);
    });
    if (taken) continue;
    attempted = true;
    // If the session went away since the restore started, each pending entry is reported as
    // failed.
    if (!entry) {
      result.failed.push_back({s, "session not found"});
      continue;
    }
    // One try: a remembered tunnel comes back on its exact port or is reported as failed.
    auto bound = tunnels_->Open(session_id, entry->connection, s.local_port, s.remote_host, s.remote_port, 1);
    if (bound) {
      result.restored.push_back(s);
    } else {
      result.failed.push_back({s, bound.error().message()});
    }
  }
  // 4. Told once.
  if (!attempted) return result;
  if (!result.restored.empty()) Emit("tunnels:changed");
  core::Json restored = core::Json::array(), failed = core::Json::array();
  for (const TunnelSpec& s : result.restored) restored.push_back(EncodeSpec(s));
  for (const TunnelFail& f : result.failed) {
    core::Json j = EncodeSpec(f.spec);
    j["reason"] = f.reason;
    failed.push_back(std::move(j));
  }
  // One event carries both lists, each failed entry with its reason.
  Emit("tunnels:restored",
       {core::Json{{"hostId", host_id}, {"restored", std::move(restored)}, {"failed", std::move(failed)}}});
  return result;
}

}  // namespace korvane::app
