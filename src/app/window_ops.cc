// Window operations and the quit flow of App.
#include "app/app.h"
#include "credentials/encoding.h"
#include "core/log.h"
#include "shell/window_rules.h"

namespace korvane::app {

// windows_ is read once per call; before SetWindows it is null and the call does nothing, as with
// every window operation below.
void App::OpenSettingsWindow() {
  if (auto* w = windows_.load()) w->Open(shell::SettingsWindowSpec());
}

void App::OpenMonitorWindow() {
  if (auto* w = windows_.load()) w->Open(shell::MonitorWindowSpec());
}

void App::OpenNewConnectionWindow() {
  if (auto* w = windows_.load()) w->Open(shell::NewConnectionWindowSpec());
}

void App::OpenHostSettingsWindow(int64_t host_id, const std::string& view) {
  if (auto* w = windows_.load()) w->Open(shell::HostSettingsWindowSpec(host_id, view));
}

void App::OpenHostAreaWindow(int64_t host_id, const std::string& area) {
  auto spec = shell::HostAreaWindowSpec(host_id, area);
  if (!spec) return;  // the Docker area never gets a window of its own
  if (auto* w = windows_.load()) w->Open(*spec);
}

void App::CloseHostWindows(int64_t host_id) {
  if (auto* w = windows_.load()) w->CloseHostWindows(host_id);
}

void App::OpenHostInMain(int64_t host_id) {
  // The event goes out even when no windows exist; only bringing the main window to the front
  // needs them.
  Emit("host:open", {host_id});
  if (auto* w = windows_.load()) w->BringToFront(shell::kMainWindow);
}

void App::ApplyWindowChrome() {
  if (auto* w = windows_.load()) w->ApplyChrome();
}

// quitting_ is shared between threads and guarded by quitting_mu_.
bool App::Quitting() {
  std::lock_guard lock(quitting_mu_);
  return quitting_;
}

// Before ConfirmClose this refuses the quit and instead asks the page with close:request, carrying
// the active session count; after it, it answers true without emitting anything.
bool App::ShouldQuit() {
  if (Quitting()) return true;
  Emit("close:request", {ActiveSessionCount()});
  return false;
}

// The flag is set before any window is closed, so a close that arrives during the quit passes
// ShouldQuit; it is set even when no windows exist. Satellite windows close before the shell
// quits.
void App::ConfirmClose() {
  {
    std::lock_guard lock(quitting_mu_);
    quitting_ = true;
  }
  auto* w = windows_.load();
  if (!w) return;
  w->CloseSatellites();
  w->shell().Quit();
}

void App::ReportDroppedFiles(const shell::DroppedFiles& files) {
  // An empty drop produces neither a log line nor an event.
  if (files.paths.empty()) return;
  core::LogLine("[shell] " + std::to_string(files.paths.size()) + " file(s) dropped on the main window, on element #" +
                files.target_id);
  // ordered_json keeps the keys in insertion order, so the payload always reads paths, targetId,
  // targetClass, attributes.
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  data["paths"] = files.paths;
  data["targetId"] = files.target_id;
  data["targetClass"] = files.target_class;
  nlohmann::ordered_json attributes = nlohmann::ordered_json::object();
  for (const auto& [name, value] : files.attributes) attributes[name] = value;
  data["attributes"] = std::move(attributes);
  Emit("files:dropped", {std::move(data)});
}

core::AppResult<std::string> App::ClipboardGetText() {
  auto* w = windows_.load();
  // Missing windows and a platform read failure both end in the same SYS_000 error; an empty
  // string is a successful read.
  std::optional<std::string> text = w ? w->shell().ClipboardText() : std::nullopt;
  if (!text) return core::AppFail(core::codes::kSys000, "clipboard could not be read");
  return *std::move(text);
}

// Three outcomes: an error when the clipboard cannot be reached or does not answer, an empty
// optional when the answer is empty (no picture), else the PNG in base64 with its raw byte count.
core::AppResult<std::optional<ClipboardImageData>> App::ClipboardImage() {
  auto* w = windows_.load();
  if (!w) return core::AppFail(core::codes::kSys000, "clipboard could not be read: no clipboard here");
  std::optional<std::string> png = w->shell().ClipboardImagePng();
  if (!png) return core::AppFail(core::codes::kSys000, "clipboard could not be read: no answer from the clipboard");
  if (png->empty()) return std::optional<ClipboardImageData>();
  return ClipboardImageData{credentials::Base64Encode(*png), "png", "", static_cast<int64_t>(png->size())};
}

// false without windows, or when the shell refuses the write.
bool App::ClipboardSetText(const std::string& text) {
  auto* w = windows_.load();
  return w && w->shell().SetClipboardText(text);
}

}  // namespace korvane::app
