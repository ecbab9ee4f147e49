// Opening links and fetching pages. (being built)
#include "app/app.h"

namespace korvane::app {

core::AppResult<void> App::OpenExternalURL(const std::string&) {
  return std::unexpected(core::MakeAppError(core::codes::kSys000, "not built yet"));
}
core::AppResult<platform::FetchResult> App::FetchExternalURL(const std::string&) {
  return std::unexpected(core::MakeAppError(core::codes::kSys000, "not built yet"));
}

}  // namespace korvane::app
