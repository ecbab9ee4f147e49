// Desktop notifications on Linux and other freedesktop systems: the
// notification service (org.freedesktop.Notifications) on the session bus,
// spoken to with GDBus.
//
// The notifier owns a GLib main context run by a thread of its own: the bus
// connection is made there, and the service's signals (a click, a closed
// notification) are dispatched there, so the activation handler never runs
// on a caller's thread. Method calls are made from the caller's thread
// (GDBusConnection is thread-safe), each with a time limit.
#include "platform/notifications.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "core/log.h"

namespace korvane::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The action a click on the notification's body invokes.
constexpr const char* kDefaultAction = "default";
// Notifications remembered for clicks and replacement; a service that never
// reports them closed cannot make the table grow past this.
constexpr std::size_t kMaxRemembered = 256;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

core::Error NoBackend() { return core::Error(std::string(kNoNotificationBackend), core::ErrorKind::kNotFound); }

// A failed call: the service being absent reads as "no backend"; anything
// else keeps the service's own words behind the step.
core::Error CallError(GError* error, std::string_view step) {
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) {
    return NoBackend();
  }
  core::ErrorKind kind = core::ErrorKind::kOther;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) {
    kind = core::ErrorKind::kTimeout;
  }
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return core::Error(std::string(step) + ": " + error->message, kind);
}

int TimeoutMs(std::chrono::milliseconds limit) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 1, 600000));
}

class FreedesktopNotifier final : public Notifier {
 public:
  static core::Result<std::unique_ptr<Notifier>> Open(const std::string& bus_address, const NotifierOptions& options) {
    std::unique_ptr<FreedesktopNotifier> notifier(new FreedesktopNotifier(options));
    std::promise<core::Status> ready;
    std::future<core::Status> connected = ready.get_future();
    notifier->thread_ = std::thread([n = notifier.get(), bus_address, ready = std::move(ready)]() mutable {
      n->Run(bus_address, std::move(ready));
    });
    // A bus that accepts but never answers is given up on; the cancelled
    // steps return at once.
    if (connected.wait_for(options.call_timeout) != std::future_status::ready) {
      g_cancellable_cancel(notifier->connecting_);
    }
    if (core::Status st = connected.get(); !st) return core::Fail(st.error());
    return std::unique_ptr<Notifier>(std::move(notifier));
  }

  ~FreedesktopNotifier() override {
    // Stops the loop from inside (a quit asked before the loop runs would be
    // lost), with the signal subscriptions ended on the thread that made them.
    GSource* stop = g_idle_source_new();
    g_source_set_callback(
        stop,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<FreedesktopNotifier*>(data);
          self->Unsubscribe();
          g_main_loop_quit(self->loop_);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(stop, context_);
    g_source_unref(stop);
    if (thread_.joinable()) thread_.join();
    Unsubscribe();  // when the loop never ran
    if (bus_ != nullptr) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_object_unref(connecting_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  core::Status Notify(const NotificationRequest& request) override {
    // One notification at a time, so that two with the same request ID
    // cannot both miss the other's id and stand side by side.
    std::lock_guard send(send_mu_);
    uint32_t replaces = 0;
    {
      std::lock_guard lock(mu_);
      if (auto it = latest_.find(request.id); it != latest_.end()) replaces = it->second;
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", "");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* params = g_variant_new("(susssasa{sv}i)", options_.app_name.c_str(), replaces, icon_uri_.c_str(),
                                     request.title.c_str(), request.body.c_str(), &actions, &hints, -1);
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus_, kService, kObjectPath, kInterface, "Notify", params,
                                                 G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                                 TimeoutMs(options_.call_timeout), nullptr, &raw));
    ErrorPtr error(raw);
    if (!reply) return core::Fail(CallError(error.get(), "notify"));
    uint32_t id = 0;
    g_variant_get(reply.get(), "(u)", &id);

    std::lock_guard lock(mu_);
    if (replaces != 0 && replaces != id) Forget(replaces);
    shown_[id] = Shown{request.id, request.host_id, request.tab_id};
    latest_[request.id] = id;
    while (shown_.size() > kMaxRemembered) Forget(shown_.begin()->first);  // the oldest
    return {};
  }

  core::Result<bool> Authorise() override {
    // The freedesktop service has no permission step: a service that
    // answers may be used.
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus_, kService, kObjectPath, kInterface, "GetServerInformation",
                                                 nullptr, G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE,
                                                 TimeoutMs(options_.call_timeout), nullptr, &raw));
    ErrorPtr error(raw);
    if (!reply) return core::Fail(CallError(error.get(), "get server information"));
    return true;
  }

 private:
  struct Shown {
    std::string request_id;
    int64_t host_id = 0;
    std::string tab_id;
  };

  explicit FreedesktopNotifier(const NotifierOptions& options)
      : options_(options),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)),
        connecting_(g_cancellable_new()) {
    if (!options_.icon.empty()) {
      if (gchar* uri = g_filename_to_uri(options_.icon.c_str(), nullptr, nullptr)) {
        icon_uri_ = uri;
        g_free(uri);
      }
    }
  }

  // The notifier's thread: connects, reports, then dispatches until stopped.
  void Run(const std::string& bus_address, std::promise<core::Status> ready) {
    g_main_context_push_thread_default(context_);
    core::Status st = Connect(bus_address);
    const bool ok = st.has_value();
    ready.set_value(std::move(st));
    if (ok) g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  }

  // On the notifier's thread, with its context as the thread default (the
  // signal subscriptions dispatch there).
  core::Status Connect(const std::string& bus_address) {
    GError* raw = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, connecting_, &raw);
    ErrorPtr error(raw);
    if (bus_ == nullptr) {
      core::LogLine(std::string("[notify] session bus: ") + error->message);
      return core::Fail(NoBackend());
    }
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    if (auto present = ServicePresent(); !present) {
      core::LogLine("[notify] " + present.error().message());
      return core::Fail(NoBackend());
    } else if (!*present) {
      return core::Fail(NoBackend());
    }
    action_sub_ = g_dbus_connection_signal_subscribe(bus_, kService, kInterface, "ActionInvoked", kObjectPath,
                                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &OnSignal, this, nullptr);
    closed_sub_ = g_dbus_connection_signal_subscribe(bus_, kService, kInterface, "NotificationClosed", kObjectPath,
                                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &OnSignal, this, nullptr);
    return {};
  }

  // Whether the service runs or the bus can start it.
  core::Result<bool> ServicePresent() {
    auto ask = [this](const char* method, GVariant* params, const char* type) -> core::Result<VariantPtr> {
      GError* raw = nullptr;
      VariantPtr reply(g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", method, params, G_VARIANT_TYPE(type),
                                                   G_DBUS_CALL_FLAGS_NONE, TimeoutMs(options_.call_timeout),
                                                   connecting_, &raw));
      ErrorPtr error(raw);
      if (!reply) return core::Fail(CallError(error.get(), method));
      return reply;
    };
    auto owned = ask("NameHasOwner", g_variant_new("(s)", kService), "(b)");
    if (!owned) return core::Fail(owned.error());
    gboolean has_owner = FALSE;
    g_variant_get(owned->get(), "(b)", &has_owner);
    if (has_owner) return true;
    auto activatable = ask("ListActivatableNames", nullptr, "(as)");
    if (!activatable) return core::Fail(activatable.error());
    GVariantIter* names = nullptr;
    g_variant_get(activatable->get(), "(as)", &names);
    bool found = false;
    const gchar* name = nullptr;
    while (!found && g_variant_iter_next(names, "&s", &name)) found = std::string_view(name) == kService;
    g_variant_iter_free(names);
    return found;
  }

  void Unsubscribe() {
    if (bus_ == nullptr) return;
    if (action_sub_ != 0) g_dbus_connection_signal_unsubscribe(bus_, std::exchange(action_sub_, 0));
    if (closed_sub_ != 0) g_dbus_connection_signal_unsubscribe(bus_, std::exchange(closed_sub_, 0));
  }

  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                       GVariant* params, gpointer data) {
    auto* self = static_cast<FreedesktopNotifier*>(data);
    const std::string_view name = signal;
    if (name == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
      uint32_t id = 0;
      const gchar* action = nullptr;
      g_variant_get(params, "(u&s)", &id, &action);
      if (std::string_view(action) == kDefaultAction) self->Activated(id);
    } else if (name == "NotificationClosed" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
      uint32_t id = 0;
      uint32_t reason = 0;
      g_variant_get(params, "(uu)", &id, &reason);
      std::lock_guard lock(self->mu_);
      self->Forget(id);
    }
  }

  // A click on one of ours; others' ids are not ours to answer.
  void Activated(uint32_t id) {
    int64_t host_id = 0;
    std::string tab_id;
    {
      std::lock_guard lock(mu_);
      auto it = shown_.find(id);
      if (it == shown_.end()) return;
      host_id = it->second.host_id;
      tab_id = it->second.tab_id;
    }
    if (options_.activated) options_.activated(host_id, tab_id);
  }

  // Drops a notification that is gone (closed or replaced). Holds mu_.
  void Forget(uint32_t id) {
    auto it = shown_.find(id);
    if (it == shown_.end()) return;
    if (auto latest = latest_.find(it->second.request_id); latest != latest_.end() && latest->second == id) {
      latest_.erase(latest);
    }
    shown_.erase(it);
  }

  const NotifierOptions options_;
  std::string icon_uri_;
  GMainContext* context_;
  GMainLoop* loop_;
  GCancellable* connecting_;  // cancels a connection attempt that takes too long
  std::thread thread_;
  // Made on the notifier's thread before it reports ready; not changed after.
  GDBusConnection* bus_ = nullptr;
  // Only touched on the notifier's thread, or after it has ended.
  guint action_sub_ = 0;
  guint closed_sub_ = 0;

  std::mutex send_mu_;  // one Notify at a time
  std::mutex mu_;       // guards shown_ and latest_
  std::map<uint32_t, Shown> shown_;         // server id → what it was shown for
  std::map<std::string, uint32_t> latest_;  // request ID → the server id shown last for it
};

}  // namespace

core::Result<std::unique_ptr<Notifier>> OpenFreedesktopNotifier(const std::string& bus_address,
                                                                const NotifierOptions& options) {
  if (bus_address.empty()) return core::Fail(NoBackend());
  return FreedesktopNotifier::Open(bus_address, options);
}

core::Result<std::unique_ptr<Notifier>> OpenSystemNotifier(const NotifierOptions& options) {
  std::string address;
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS")) address = env;
  if (address.empty()) {
    // Where systemd's user bus listens when the variable is not passed on.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
      std::error_code ec;
      const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
      if (std::filesystem::is_socket(socket, ec)) {
        gchar* escaped = g_dbus_address_escape_value(socket.c_str());
        address = std::string("unix:path=") + escaped;
        g_free(escaped);
      }
    }
  }
  return OpenFreedesktopNotifier(address, options);
}

}  // namespace korvane::platform
