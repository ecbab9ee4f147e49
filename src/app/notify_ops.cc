// Desktop notifications. (being built)
#include "app/app.h"

namespace korvane::app {

core::AppResult<void> App::NotifyDesktop(const std::string&, const std::string&, const std::string&, int64_t,
                                         const std::string&) {
  return std::unexpected(core::MakeAppError(core::codes::kSys000, "not built yet"));
}
core::AppResult<bool> App::RequestNotificationPermission() {
  return std::unexpected(core::MakeAppError(core::codes::kSys000, "not built yet"));
}

}  // namespace korvane::app
