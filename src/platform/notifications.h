// Desktop notifications through the platform's notification service.
//
// A Notifier shows notifications under the program's name and icon and
// reports a click on one (its host id and tab id) to the handler given when
// it was made. Notifications with the same request ID replace each other.
// Each platform adds one file with its service and OpenSystemNotifier (on
// Linux: the freedesktop notification service on the session bus, over
// D-Bus); the rest of this header is platform-free.
//
// Notifier is thread-safe: Notify and Authorise may be called from any
// thread. The activation handler runs on a thread of the notifier, never on
// a caller's, and never while the notifier holds a lock; it must not destroy
// the notifier. Destroying the notifier stops and joins its thread, after
// which the handler is no longer called.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvane::platform {

// The failure of every operation when the platform has no notification
// service (no session bus, or nobody owns the service's name).
inline constexpr std::string_view kNoNotificationBackend = "no notification backend available";

struct NotificationRequest {
  std::string id;  // an earlier notification with the same id is replaced
  std::string title;
  std::string body;
  int64_t host_id = 0;
  std::string tab_id;  // may be empty
};

// The request ID of a notification: the tag, else the tab id, else
// "korvane:ad-hoc".
std::string NotificationID(const std::string& tag, const std::string& tab_id);

struct NotifierOptions {
  std::string app_name = "Veyra Terminal";
  // A PNG file shown as the sender's icon; empty for none.
  std::filesystem::path icon;
  // Called when the user clicks a notification. May be empty.
  std::function<void(int64_t host_id, const std::string& tab_id)> activated;
  // The limit of each call to the service (and of connecting to it).
  std::chrono::milliseconds call_timeout{5000};
};

class Notifier {
 public:
  virtual ~Notifier() = default;

  // Shows the notification, replacing the one shown last under the same
  // request ID. Fails with kNoNotificationBackend when the service has gone,
  // or with the service's error.
  virtual core::Status Notify(const NotificationRequest& request) = 0;

  // Whether the program may show notifications. Fails with
  // kNoNotificationBackend when the service does not answer.
  virtual core::Result<bool> Authorise() = 0;
};

// The platform's notification service. Fails with kNoNotificationBackend
// when there is none.
core::Result<std::unique_ptr<Notifier>> OpenSystemNotifier(const NotifierOptions& options);

// The freedesktop notification service (org.freedesktop.Notifications) on
// the message bus at `bus_address` (a D-Bus address such as
// "unix:path=/run/user/1000/bus"). Fails with kNoNotificationBackend when
// the bus cannot be reached or neither runs nor can start the service.
core::Result<std::unique_ptr<Notifier>> OpenFreedesktopNotifier(const std::string& bus_address,
                                                                const NotifierOptions& options);

// The program's icon as a file a notification service can read:
// `dir`/"appicon.png", written from `png` (mode 0644, the folder made with
// 0755) when it is missing or its size differs. Nothing when `png` is empty
// or the file cannot be written.
std::optional<std::filesystem::path> EnsureIconFile(const std::filesystem::path& dir, std::string_view png);

}  // namespace korvane::platform
