// Opening links in the user's browser and fetching documents for display
// inside the program.
#include "app/app.h"
#include "platform/links.h"

namespace korvane::app {

core::AppResult<void> App::OpenExternalURL(const std::string& url) {
  auto address = platform::SafeExternalURL(url);
  if (!address) return core::AppFail(core::codes::kUrl001, address.error().message());
  if (launcher_ == nullptr) return core::AppFail(core::codes::kUrl006, "no program found to open the link");
  if (auto opened = launcher_->Open(*address); !opened) {
    return core::AppFail(core::codes::kUrl006, opened.error().message());
  }
  return {};
}

core::AppResult<platform::FetchResult> App::FetchExternalURL(const std::string& url) {
  return platform::FetchURL(url);
}

}  // namespace korvane::app
