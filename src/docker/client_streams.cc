// The client's long-lived requests: followed logs, statistics samples and
// exec shells.
#include <charconv>
#include <nlohmann/json.hpp>

#include "core/json_codec.h"
#include "docker/client.h"
#include "docker/records.h"

namespace korvane::docker {

namespace {

using Clock = std::chrono::steady_clock;

// The body of a long-lived response, or the daemon's refusal as an error.
core::Result<std::unique_ptr<BodyStream>> StreamOf(core::Result<HttpChannel::Opened> opened) {
  // A failure to open the request is passed up unchanged.
  if (!opened) return core::Fail(std::move(opened.error()));
  // No stream means the daemon gave an ordinary answer instead of a long-lived body. CheckStatus
  // turns an error status into the daemon's message, and any status it accepts still fails here,
  // because the caller needs a body to read.
  if (!opened->stream) {
    if (auto st = Client::CheckStatus(opened->response); !st) return core::Fail(std::move(st.error()));
    return core::Fail("unexpected answer from the daemon: status " + std::to_string(opened->response.status));
  }
  return std::move(opened->stream);
}

// Checks run in order: transport failure, then status, then parsing. Any JSON value passes, so
// callers check its shape themselves.
core::Result<core::Json> JsonAnswer(core::Result<HttpResponse> response) {
  if (!response) return core::Fail(std::move(response.error()));
  if (auto st = Client::CheckStatus(*response); !st) return core::Fail(std::move(st.error()));
  return core::ParseJson(response->body);
}

}  // namespace

core::Result<std::unique_ptr<BodyStream>> Client::StreamLogs(std::string_view id, std::string_view tail,
                                                             std::stop_token stop) {
  // An empty tail asks for the whole log. Both the id and the tail are escaped, so neither can add
  // path segments or query parameters; the tests show "../x?y#z" becoming "..%2Fx%3Fy%23z".
  std::string target = "/containers/" + PathEscape(id) + "/logs?follow=1&stdout=1&stderr=1&timestamps=0&tail=" +
                       PathEscape(tail.empty() ? "all" : tail);
  // The caller gives no deadline; one is computed from kRequestLimit at the moment of the call.
  return StreamOf(OpenStream({.method = "GET", .target = std::move(target)}, Clock::now() + kRequestLimit, stop));
}

core::Result<ContainerStats> Client::GetStats(std::string_view id, Deadline deadline, std::stop_token stop) {
  // stream=0 asks the daemon for a single sample and a finished response, not a stream of samples.
  auto response = Do({.method = "GET", .target = "/containers/" + PathEscape(id) + "/stats?stream=0"}, deadline, stop);
  if (!response) return core::Fail(response.error().Wrap("stats " + std::string(id)));
  if (auto st = CheckStatus(*response); !st) return core::Fail(st.error().Wrap("stats " + std::string(id)));
  auto doc = core::ParseJson(response->body);
  // A value that parses but is not an object is reported as a kParse error, just as bad JSON is,
  // and both are wrapped with the container's id.
  if (!doc || !doc->is_object()) {
    core::Error why = doc ? core::Error("not an object", core::ErrorKind::kParse) : doc.error();
    return core::Fail(std::move(why).Wrap("decode stats " + std::string(id)));
  }
  return ComputeStats(id, *doc);
}

core::Result<std::string> Client::ExecCreate(std::string_view id, const std::vector<std::string>& command,
                                             Deadline deadline, std::stop_token stop) {
  // Tty is true, so the attached exec's output comes as raw terminal bytes rather than multiplexed
  // frames; ExecAttach's body must say the same.
  core::Json body{{"AttachStdin", true}, {"AttachStdout", true}, {"AttachStderr", true},
                  {"Tty", true},         {"Cmd", command}};
  auto created = JsonAnswer(Do({.method = "POST",
                                .target = "/containers/" + PathEscape(id) + "/exec",
                                .body = core::DumpJson(body, -1),
                                .content_type = "application/json"},
                               deadline, stop));
  if (!created) return core::Fail(created.error().Wrap("exec create"));
  // A non-object answer, a missing Id, a non-string Id and an empty Id all end in the same parse
  // error.
  auto it = created->is_object() ? created->find("Id") : created->end();
  if (it == created->end() || !it->is_string() || it->get<std::string>().empty()) {
    return core::Fail(core::Error("the daemon named no exec", core::ErrorKind::kParse).Wrap("exec create"));
  }
  return it->get<std::string>();
}

core::Result<std::unique_ptr<BodyStream>> Client::ExecAttach(std::string_view exec_id, Deadline deadline,
                                                             std::stop_token stop) {
  // upgrade asks the daemon to turn the connection into a two-way byte stream; the tests expect
  // status 101 for it.
  return StreamOf(OpenStream({.method = "POST",
                              .target = "/exec/" + PathEscape(exec_id) + "/start",
                              .body = R"({"Detach":false,"Tty":true})",
                              .content_type = "application/json",
                              .upgrade = true},
                             deadline, stop));
}

core::Status Client::ExecResize(std::string_view exec_id, int cols, int rows, Deadline deadline,
                                std::stop_token stop) {
  // The daemon's h is the row count and w the column count.
  auto response = Do({.method = "POST",
                      .target = "/exec/" + PathEscape(exec_id) + "/resize?h=" + std::to_string(rows) +
                                "&w=" + std::to_string(cols)},
                     deadline, stop);
  if (!response) return core::Fail(std::move(response.error()));
  return CheckStatus(*response);
}

core::Result<ExecExit> Client::ExecInspect(std::string_view exec_id, Deadline deadline, std::stop_token stop) {
  auto doc = JsonAnswer(Do({.method = "GET", .target = "/exec/" + PathEscape(exec_id) + "/json"}, deadline, stop));
  if (!doc) return core::Fail(doc.error().Wrap("exec inspect"));
  // Fields that are missing or of another type keep ExecExit's defaults, and a non-object answer
  // yields those defaults rather than an error.
  ExecExit out;
  if (doc->is_object()) {
    if (auto it = doc->find("Running"); it != doc->end() && it->is_boolean()) out.running = it->get<bool>();
    if (auto it = doc->find("ExitCode"); it != doc->end() && it->is_number_integer()) {
      // The exit code is read as a 64-bit integer and narrowed to int.
      out.exit_code = static_cast<int>(it->get<int64_t>());
    }
  }
  return out;
}

}  // namespace korvane::docker
