// Records every event an App emits, for tests.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/event_sink.h"

namespace korvane::testing {

struct Event {
  std::string name;
  std::vector<nlohmann::ordered_json> values;
};

// Collects emitted events in arrival order, under one mutex, so several threads may emit at once.
class EventLog : public app::EventSink {
 public:
  void Emit(std::string_view name, std::vector<nlohmann::ordered_json> values) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), std::move(values)});
  }
  // Hands over everything recorded so far and leaves the log empty, so each event is returned
  // once.
  std::vector<Event> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }
  // Drains the log through Take, so a later Take sees none of these events.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const Event& e : Take()) names.push_back(e.name);
    return names;
  }

 private:
  std::mutex mu_;
  std::vector<Event> events_;
};

}  // namespace korvane::testing
