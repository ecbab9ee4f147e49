#include "core/log.h"

#include "core/text.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace korvane::core {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mu;
  return mu;
}
LogSink& Sink() {  // guarded by SinkMutex()
  static LogSink sink;
  return sink;
}

}  // namespace

void LogLine(std::string_view line) {
  // One line per call: what a value holds cannot start another.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::string text = EscapeControls(line);
  text.push_back('\n');
  std::lock_guard lock(SinkMutex());
  if (Sink()) {
    Sink()(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

LogSink SetLogSink(LogSink sink) {
  std::lock_guard lock(SinkMutex());
  LogSink old = std::move(Sink());
  Sink() = std::move(sink);
  return old;
}

}  // namespace korvane::core
