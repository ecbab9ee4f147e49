// Where the App's events go. The bridge implements it and fans events out to
// the windows that listen; tests capture them.
//
// An event has a name and no value, one value, or several values in a fixed
// order. Emit may be called from any thread and must not block for long.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace korvane::app {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Emit(std::string_view name, std::vector<nlohmann::ordered_json> values) = 0;
  // Whether any window listens to `name` now (a stream nobody shows need
  // not wait for acknowledgements).
  virtual bool HasListeners(std::string_view /*name*/) { return true; }
};

}  // namespace korvane::app
