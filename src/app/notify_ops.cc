// Desktop notifications: the notification service made at start-up, the two
// bound operations, and what a click on a notification does.
#include "app/app.h"
#include "core/log.h"
#include "platform/paths.h"
#include "shell/window_rules.h"

namespace korvane::app {

// Builds the notifier at start-up. An options.notifier factory, when given, replaces the system
// notifier. On failure the error is logged and notifier_ stays empty, so NotifyDesktop and
// RequestNotificationPermission later fail with kNoNotificationBackend.
void App::StartNotifications(const AppOptions& options) {
  platform::NotifierOptions notifier_options;
  if (auto cache = platform::UserCacheDir(); cache && !options.icon_png.empty()) {
    // The icon is written only with both a cache directory and icon bytes. A failed write leaves
    // the icon path empty.
    notifier_options.icon = platform::EnsureIconFile(*cache / "korvane", options.icon_png).value_or("");
  }
  // A click on a notification calls back into this App, so the notifier must not outlive it.
  notifier_options.activated = [this](int64_t host_id, const std::string& tab_id) {
    NotificationActivated(host_id, tab_id);
  };
  auto made = options.notifier ? options.notifier(notifier_options) : platform::OpenSystemNotifier(notifier_options);
  if (!made) {
    core::LogLine("[notify] no desktop notifications: " + made.error().message());
    return;
  }
  std::lock_guard lock(notifier_mu_);
  notifier_ = std::move(*made);
}

void App::StopNotifications() {
  std::shared_ptr<platform::Notifier> notifier;
  {
    std::lock_guard lock(notifier_mu_);
    // After the swap notifier_ is empty, so CurrentNotifier returns null from then on. The old
    // notifier is released outside the lock.
    notifier.swap(notifier_);
  }
  // Destroyed here (its thread joined) unless a call still holds it.
  notifier.reset();
}

std::shared_ptr<platform::Notifier> App::CurrentNotifier() {
  std::lock_guard lock(notifier_mu_);
  // A shared copy keeps the notifier alive for the caller even if StopNotifications runs
  // meanwhile.
  return notifier_;
}

void App::NotificationActivated(int64_t host_id, const std::string& tab_id) {
  if (auto* w = windows_.load()) w->BringToFront(shell::kMainWindow);
  // Any click raises the main window, but only a click on a notification with a tab emits an
  // event.
  if (tab_id.empty()) return;
  Emit("notification:activated", {host_id, tab_id});
}

core::AppResult<void> App::NotifyDesktop(const std::string& title, const std::string& body, const std::string& tag,
                                         int64_t host_id, const std::string& tab_id) {
  auto notifier = CurrentNotifier();
  if (!notifier) return core::AppFail(core::codes::kSys000, std::string(platform::kNoNotificationBackend));
  // The notification id comes from the tag and the tab id. The tests show an empty tag falling
  // back to the tab, so a tab's next notification replaces its last.
  auto sent = notifier->Notify({platform::NotificationID(tag, tab_id), title, body, host_id, tab_id});
  if (!sent) return core::AppFail(core::codes::kSys000, sent.error().message());
  return {};
}

core::AppResult<bool> App::RequestNotificationPermission() {
  auto notifier = CurrentNotifier();
  if (!notifier) return core::AppFail(core::codes::kSys000, std::string(platform::kNoNotificationBackend));
  auto allowed = notifier->Authorise();
  if (!allowed) return core::AppFail(core::codes::kSys000, allowed.error().message());
  return *allowed;
}

}  // namespace korvane::app
