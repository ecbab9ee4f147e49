// The glue between the App and the bridge server: the App's events and its
// remote byte streams go to the windows that listen. Used by the program,
// its tests and the benchmarks (all link the bridge server).
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/event_sink.h"
#include "bridge/server.h"
#include "ssh/stream.h"

namespace korvane::app {

class ServerEvents : public EventSink, public ssh::StreamOutlet {
 public:
  explicit ServerEvents(bridge::Server* server) : server_(server) {}
  void Emit(std::string_view name, std::vector<nlohmann::ordered_json> values) override {
    server_->Emit(name, std::move(values));
  }
  bool HasListeners(std::string_view name) override { return server_->HasListeners(name); }
  void Send(std::string_view kind, const std::string& id, std::string bytes) override {
    server_->SendStream(kind, id, bytes);
  }
  bool AwaitCredit(std::string_view kind, const std::string& id, std::stop_token stop) override {
    return server_->AwaitStreamCredit(kind, id, std::move(stop));
  }
  void Finished(const std::string& id) override { server_->EndStream(id); }
  int64_t Backlog(const std::string& id) override { return server_->StreamBacklog(id); }

 private:
  bridge::Server* server_;
};

}  // namespace korvane::app
