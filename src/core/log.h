// Developer diagnostics: plain lines on standard error ("[host] …",
// "store: …"). Nothing written here is shown to the user, and no secret may
// ever be passed in. Thread-safe; tests may capture the lines.
#pragma once

#include <functional>
#include <string_view>

namespace korvane::core {

// Writes one line (a trailing newline is added when missing).
void LogLine(std::string_view line);

// Routes every later LogLine to `sink` (nullptr restores standard error).
// Returns the previous sink.
using LogSink = std::function<void(std::string_view)>;
LogSink SetLogSink(LogSink sink);

}  // namespace korvane::core
