// For tests only: a private D-Bus message bus (a dbus-daemon the test starts,
// with a configuration of its own, so that no service installed on the
// machine is ever started on it) and a stand-in for the desktop's
// notification service on it, which records every Notify call and can send
// the signals of a click and of a closed notification.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn so that the daemon inherits the test's environment.
extern char** environ;

namespace korvane::platform::testing {

// A dbus-daemon listening in a folder of the test; stopped (and reaped) on
// destruction.
class PrivateBus {
 public:
  static std::expected<std::unique_ptr<PrivateBus>, std::string> Start(const std::filesystem::path& dir) {
    const std::filesystem::path config = dir / "bus.conf";
    {
      std::ofstream out(config);
      out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n"
             "  <type>session</type>\n"
             "  <listen>unix:dir=" << dir.string() << "</listen>\n"
             "  <auth>EXTERNAL</auth>\n"
             "  <policy context=\"default\">\n"
             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
             "    <allow eavesdrop=\"true\"/>\n"
             "    <allow own=\"*\"/>\n"
             "  </policy>\n"
             "</busconfig>\n";
      // The stream is checked after every write has gone through it; it is closed at the end of
      // this block.
      if (!out) return std::unexpected("cannot write " + config.string());
    }
    int fds[2];
    // Both ends are close-on-exec, so the daemon inherits neither of them, only the descriptor 3
    // made from the write end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // the copy keeps no close-on-exec
    const std::string config_arg = "--config-file=" + config.string();
    // --print-address=3 writes the address to the pipe. --nofork keeps the spawned pid as the
    // daemon's own, so the destructor's kill and waitpid reach it.
    const char* argv[] = {"/usr/bin/dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=3", nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end is already closed, so once the daemon is the only writer, its exit
    // shows up as end of file.
    if (rc != 0) {
      ::close(fds[0]);
      return std::unexpected("cannot start dbus-daemon (is the package dbus-daemon installed?)");
    }
    // Made before the address is read, so every early return below still kills and reaps the
    // daemon.
    std::unique_ptr<PrivateBus> bus(new PrivateBus(pid));
    // The address, one line, once the bus listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fds[0], POLLIN, 0};
      // The remaining time is recomputed on each pass. A poll timeout, a poll error or an expired
      // deadline ends the wait.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[512];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      // End of file: the daemon exited before printing a whole line.
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (text.find('\n') == std::string::npos) return std::unexpected("dbus-daemon gave no address");
    // Only the first line is the address.
    bus->address_ = text.substr(0, text.find('\n'));
    return bus;
  }

  // Waits up to 100 × 50 ms = 5 s after SIGTERM before resorting to SIGKILL.
  ~PrivateBus() {
    ::kill(pid_, SIGTERM);
    // dbus-daemon ends at once on SIGTERM; a bounded wait all the same.
    for (int i = 0; i < 100; ++i) {
      // WNOHANG returns 0 while the daemon still runs.
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  const std::string& address() const { return address_; }

 private:
  explicit PrivateBus(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::string address_;
};

// What the stand-in received in one Notify call.
struct NotifyCall {
  std::string app_name;
  uint32_t replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  // For a replacement, this is the replaced id.
  uint32_t id = 0;  // the id it answered
};

// Owns org.freedesktop.Notifications on a bus, on a thread of its own.
// Notify answers increasing ids (a replacement keeps the id it replaces, as
// real services do).
class NotificationServiceStandIn {
 public:
  // Mirrors the notifier: the connection and the registered object live on a thread and main
  // context of their own.
  static std::expected<std::unique_ptr<NotificationServiceStandIn>, std::string> Start(const std::string& address) {
    std::unique_ptr<NotificationServiceStandIn> s(new NotificationServiceStandIn());
    std::promise<std::string> ready;
    std::future<std::string> started = ready.get_future();
    s->thread_ = std::thread([p = s.get(), address, ready = std::move(ready)]() mutable {
      // Method calls to the registered object are dispatched on this context, so OnMethod runs on
      // this thread.
      g_main_context_push_thread_default(p->context_);
      std::string failure = p->Setup(address);
      const bool ok = failure.empty();
      ready.set_value(std::move(failure));
      if (ok) g_main_loop_run(p->loop_);
      g_main_context_pop_thread_default(p->context_);
    });
    if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // A cancelled connect or name request returns at once with an error, so the get below does
      // not wait much longer.
      g_cancellable_cancel(s->cancel_);
    }
    if (std::string failure = started.get(); !failure.empty()) return std::unexpected(failure);
    return s;
  }

  // Quits from inside the loop and unregisters the object on the thread that registered it.
  ~NotificationServiceStandIn() {
    GSource* stop = g_idle_source_new();
    g_source_set_callback(
        stop,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<NotificationServiceStandIn*>(data);
          // If Setup failed, the loop never ran, so this source is never dispatched; the thread
          // has already ended and join returns.
          if (self->registration_ != 0) g_dbus_connection_unregister_object(self->bus_, self->registration_);
          g_main_loop_quit(self->loop_);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(stop, context_);
    g_source_unref(stop);
    thread_.join();
    // Closing the connection releases the name on the bus, which the notifier then sees as no
    // owner.
    if (bus_ != nullptr) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    // Null when Setup failed before parsing the XML.
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
    g_object_unref(cancel_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Every call so far once there are at least `n` (fewer when the time ran out).
  std::vector<NotifyCall> WaitForCalls(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    // Calls are only appended, so the returned copy holds every call so far in arrival order.
    changed_.wait_for(lock, limit, [&] { return calls_.size() >= n; });
    return calls_;
  }
  int server_information_calls() {
    std::lock_guard lock(mu_);
    return server_information_calls_;
  }

  // The user clicks the notification `id` (or one of its other actions).
  void Click(uint32_t id, const std::string& action = "default") { Emit("ActionInvoked", g_variant_new("(us)", id, action.c_str())); }
  // The notification `id` goes away (2: the user dismissed it).
  void Dismiss(uint32_t id) { Emit("NotificationClosed", g_variant_new("(uu)", id, 2u)); }

 private:
  NotificationServiceStandIn()
      : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)), cancel_(g_cancellable_new()) {}

  // Introspection data for the one interface registered. Notify's in-arguments match the
  // notifier's "(susssasa{sv}i)", so the bus delivers its calls here.
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg direction='in' type='s'/><arg direction='in' type='u'/>"
      "<arg direction='in' type='s'/><arg direction='in' type='s'/><arg direction='in' type='s'/>"
      "<arg direction='in' type='as'/><arg direction='in' type='a{sv}'/><arg direction='in' type='i'/>"
      "<arg direction='out' type='u'/></method>"
      "<method name='CloseNotification'><arg direction='in' type='u'/></method>"
      "<method name='GetCapabilities'><arg direction='out' type='as'/></method>"
      "<method name='GetServerInformation'><arg direction='out' type='s'/><arg direction='out' type='s'/>"
      "<arg direction='out' type='s'/><arg direction='out' type='s'/></method>"
      "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
      "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
      "</interface></node>";

  // On the stand-in's thread: connects, serves the object, takes the name.
  std::string Setup(const std::string& address) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel_, &error);
    if (bus_ == nullptr) return Failure("connect", error);
    // A closed connection must not end the test process.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    node_ = g_dbus_node_info_new_for_xml(kXml, &error);
    if (node_ == nullptr) return Failure("introspection", error);
    // Only method calls are served; the interface has no properties.
    static const GDBusInterfaceVTable vtable = {&OnMethod, nullptr, nullptr, {}};
    // The XML declares a single interface, so index 0 is it.
    registration_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", node_->interfaces[0],
                                                      &vtable, this, nullptr, &error);
    if (registration_ == 0) return Failure("register", error);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, cancel_, &error);
    if (reply == nullptr) return Failure("request name", error);
    uint32_t answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // 1 means this connection became the primary owner; anything else means another connection
    // holds the name.
    if (answer != 1) return "the notification service's name is taken";
    return {};
  }

  // Takes ownership of the error and frees it after copying its message.
  static std::string Failure(const std::string& step, GError* error) {
    std::string text = step + ": " + error->message;
    g_error_free(error);
    return text;
  }

  static void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationServiceStandIn*>(data);
    const std::string name = method;
    if (name == "Notify") {
      NotifyCall call;
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      // "&s" borrows the strings from params, so they are copied into the record before the
      // handler returns. "as" yields an iterator and "@a{sv}" a new reference, and both are freed
      // below.
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &call.replaces_id, &icon, &summary, &body, &actions,
                    &hints, &timeout);
      call.app_name = app;
      call.app_icon = icon;
      call.summary = summary;
      call.body = body;
      const gchar* action = nullptr;
      while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      {
        std::lock_guard lock(self->mu_);
        // A replacement answers the id it replaces; otherwise ids count up from next_id_, so the
        // first is 1.
        call.id = call.replaces_id != 0 ? call.replaces_id : self->next_id_++;
        self->calls_.push_back(call);
      }
      // Notified after the lock is released; WaitForCalls re-checks the count under the lock.
      self->changed_.notify_all();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
    } else if (name == "GetServerInformation") {
      {
        std::lock_guard lock(self->mu_);
        ++self->server_information_calls_;
      }
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "stand-in", "korvane tests", "1.0", "1.2"));
    } else if (name == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "CloseNotification") {
      uint32_t id = 0;
      g_variant_get(params, "(u)", &id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // The reply is sent first, then the closed signal with reason 3.
      self->Emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
    } else {
      // Any other method gets the bus's standard unknown-method error.
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  // No destination, so every subscriber on the bus receives it. Click and Dismiss call this from
  // the test's thread, and a floating params value is consumed by the call.
  void Emit(const char* signal, GVariant* params) {
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  signal, params, nullptr);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  GCancellable* cancel_;
  std::thread thread_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;

  std::mutex mu_;  // guards the members below
  std::condition_variable changed_;
  std::vector<NotifyCall> calls_;
  // Starts at 1 because a replaces_id of 0 means no replacement.
  uint32_t next_id_ = 1;
  int server_information_calls_ = 0;
};

}  // namespace korvane::platform::testing
