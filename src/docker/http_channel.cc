// Beast's parser and serializer over a Channel. Beast stays in this file:
// everything else in the folder sees only http_channel.h.
#include "docker/http_channel.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <limits>
#include <mutex>

namespace korvane::docker {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;

// The bytes a long-lived response's error body may take.
constexpr std::size_t kMaxErrorBody = 1u << 20;

// A synchronous Beast stream over a Channel. Each read waits for the
// deadline and stop token of the operation in progress (Arm); the first
// failure that is not the end of the stream is kept for the caller.
class ChannelStream {
 public:
  // Keeps the shared channel so that reads and writes from Beast go straight to it; the same
  // channel is also held by HttpChannel::Impl, which closes it on failure.
  explicit ChannelStream(std::shared_ptr<ssh::Channel> channel) : channel_(std::move(channel)) {}

  // Must be called before each Beast operation: it installs that operation's deadline and stop
  // token and clears any error left from the previous one, so error() afterwards describes only
  // this operation.
  void Arm(std::optional<Deadline> deadline, std::stop_token stop) {
    deadline_ = deadline;
    stop_ = std::move(stop);
    error_.reset();
  }
  const std::optional<core::Error>& error() const { return error_; }
  ssh::Channel& channel() { return *channel_; }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
    ec = {};
    std::size_t want = net::buffer_size(buffers);
    if (want == 0) return 0;
    // A Read failure is kept in error_ and the error_code only has to stop Beast. Failure()
    // returns error_ first, so the timed_out chosen for non-cancel errors never reaches the caller
    // as text.
    auto got = channel_->Read(want, deadline_, stop_);
    if (!got) {
      error_ = std::move(got.error());
      ec = error_->Is(core::ErrorKind::kCancelled) ? net::error::operation_aborted : net::error::timed_out;
      return 0;
    }
    // An empty successful read is the channel's end of stream, which Beast needs as eof to finish
    // a message closed by the peer.
    if (got->empty()) {
      ec = net::error::eof;
      return 0;
    }
    // Copies into the caller's buffer sequence and reports the bytes copied, which is what Beast
    // adds to its buffer.
    return net::buffer_copy(buffers, net::buffer(*got));
  }
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, error_code& ec) {
    ec = {};
    // Flattens the buffer sequence into one string and writes it with a single Write, then reports
    // every byte as written, so Beast never retries part of a sequence.
    std::string data(net::buffer_size(buffers), '\0');
    net::buffer_copy(net::buffer(data), buffers);
    if (auto st = channel_->Write(data); !st) {
      error_ = std::move(st.error());
      ec = net::error::broken_pipe;
      return 0;
    }
    return data.size();
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  std::shared_ptr<ssh::Channel> channel_;
  std::optional<Deadline> deadline_;
  std::stop_token stop_;
  std::optional<core::Error> error_;
};

// ASCII case-insensitive equality; the cast to unsigned char keeps std::tolower defined for bytes
// above 127.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

template <class Body>
void CopyHeaders(const http::response<Body>& message, HttpResponse& out) {
  // result_int() is used rather than result() so that a status Beast has no enum for keeps its
  // number.
  out.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    // Headers are copied in received order, duplicates included, which is why Header() returns the
    // first match.
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
}

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return "";
}

struct HttpChannel::Impl {
  // The parameter is copied into `channel` before being moved into `stream`; this works because
  // `channel` is declared before `stream`, so reordering the two members would leave `channel`
  // null.
  explicit Impl(std::shared_ptr<ssh::Channel> channel) : channel(channel), stream(std::move(channel)) {}

  std::shared_ptr<ssh::Channel> channel;
  ChannelStream stream;
  beast::flat_buffer buffer;
  bool keep_alive = false;  // the last response allows another request
  // Set by Failure() and HttpChannel::Close(); once true, Send refuses and reusable() is false,
  // because a half-read exchange leaves the stream position unknown.
  bool broken = false;

  // Why an operation failed: the channel's own error (timeout, cancel, a
  // write to a closed channel) or the daemon ending the connection early.
  core::Error Failure(const error_code& ec) {
    broken = true;
    // Closes the channel on every failure so the connection cannot be handed out again.
    channel->Close();
    if (stream.error()) return *stream.error();
    if (ec == net::error::eof || ec == http::error::end_of_stream || ec == http::error::partial_message) {
      std::string why = channel->error();
      return core::Error(why.empty() ? "the daemon closed the connection" : "the daemon closed the connection: " + why,
                         core::ErrorKind::kIo);
    }
    return core::Error("http: " + ec.message(), core::ErrorKind::kIo);
  }

  core::Status Send(const HttpRequest& request, Deadline deadline, std::stop_token stop) {
    // Checked before Arm, so a dead connection fails at once without waiting for the deadline.
    if (broken || channel->closed() || channel->eof()) {
      return core::Fail("the connection to the daemon has ended", core::ErrorKind::kIo);
    }
    stream.Arm(deadline, std::move(stop));
    http::verb verb = http::string_to_verb(request.method);
    if (verb == http::verb::unknown) return core::Fail("http: unknown method " + request.method);
    // 11 is Beast's encoding of HTTP/1.1.
    http::request<http::string_body> message{verb, request.target, 11};
    // The daemon ignores the host; a placeholder, as for any local socket.
    message.set(http::field::host, "docker");
    message.set(http::field::user_agent, "korvane");
    // Content-Type is sent only with both a body and a type; a type without a body is dropped.
    if (!request.body.empty() && !request.content_type.empty()) {
      message.set(http::field::content_type, request.content_type);
    }
    if (request.upgrade) {
      message.set(http::field::connection, "Upgrade");
      message.set(http::field::upgrade, "tcp");
    }
    message.body() = request.body;
    // Sets the length headers from the body, so the daemon knows where the request ends on a
    // kept-alive connection.
    message.prepare_payload();
    error_code ec;
    http::write(stream, message, ec);
    if (ec) return core::Fail(Failure(ec));
    return {};
  }
};

struct BodyStream::Impl {
  std::unique_ptr<HttpChannel> connection;
  // Points into connection's Impl; the unique_ptr in `connection` keeps that object alive and in
  // place for as long as this Impl lives.
  HttpChannel::Impl* http = nullptr;
  // Null for an upgraded (raw) stream.
  std::unique_ptr<http::response_parser<http::buffer_body>> parser;
  bool done = false;
  std::mutex close_mu;
};

BodyStream::BodyStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BodyStream::~BodyStream() { Close(); }

bool BodyStream::upgraded() const { return impl_->parser == nullptr; }

core::Result<std::string> BodyStream::Read(std::size_t max, std::optional<Deadline> deadline, std::stop_token stop) {
  HttpChannel::Impl& http = *impl_->http;
  // Once the end has been seen, every later call returns an empty string without touching the
  // channel.
  if (impl_->done || max == 0) return std::string();
  if (!impl_->parser) {
    // Raw: what the header read took beyond the headers comes first.
    if (http.buffer.size() > 0) {
      std::size_t n = std::min(max, http.buffer.size());
      std::string out(static_cast<const char*>(http.buffer.data().data()), n);
      http.buffer.consume(n);
      return out;
    }
    // Raw reads bypass ChannelStream and Beast, so the channel's own error is returned unchanged.
    auto got = http.channel->Read(max, deadline, std::move(stop));
    if (got && got->empty()) impl_->done = true;
    return got;
  }
  auto& parser = *impl_->parser;
  if (parser.is_done()) {
    impl_->done = true;
    return std::string();
  }
  http.stream.Arm(deadline, std::move(stop));
  // The parser's buffer_body writes decoded body bytes into `out` and lowers body().size by that
  // amount, so max minus the remaining size is the count written: max 4096 with 3996 left gives
  // 100.
  std::string out(max, '\0');
  for (;;) {
    parser.get().body().data = out.data();
    parser.get().body().size = max;
    error_code ec;
    http::read_some(http.stream, http.buffer, parser, ec);
    // need_buffer only means `out` is full, which is a normal end of this read.
    if (ec == http::error::need_buffer) ec = {};
    std::size_t n = max - parser.get().body().size;
    if (ec && n == 0) {
      // An error after the message is complete, such as the daemon closing the connection, is the
      // body's normal end.
      if (parser.is_done()) break;
      return core::Fail(http.Failure(ec));
    }
    // Bytes already decoded are returned even when ec is set; the loop reads again on the next
    // call.
    if (n > 0) {
      out.resize(n);
      return out;
    }
    // A read that produced no body bytes and no error consumed only framing, such as a chunk
    // header, so the loop reads again.
    if (parser.is_done()) break;
  }
  impl_->done = true;
  return std::string();
}

core::Status BodyStream::Write(std::string_view data) {
  if (impl_->parser) return core::Fail("http: the response is not an upgraded stream");
  // Raw writes go straight to the channel, bypassing Beast.
  return impl_->http->channel->Write(data);
}

void BodyStream::CloseWrite() {
  if (!impl_->parser) impl_->http->channel->SendEof();
}

void BodyStream::Close() {
  // Only closes the channel; `done` is left unchanged.
  if (impl_ && impl_->http) impl_->http->channel->Close();
}

HttpChannel::HttpChannel(std::shared_ptr<ssh::Channel> channel) : impl_(std::make_unique<Impl>(std::move(channel))) {}

HttpChannel::~HttpChannel() { Close(); }

void HttpChannel::Close() {
  // Marking broken first keeps reusable() false whatever the channel reports afterwards.
  impl_->broken = true;
  impl_->channel->Close();
}

bool HttpChannel::reusable() const {
  return impl_->keep_alive && !impl_->broken && !impl_->channel->closed() && !impl_->channel->eof();
}

core::Result<HttpResponse> HttpChannel::RoundTrip(const HttpRequest& request, Deadline deadline, std::stop_token stop) {
  // Reset first so that any failure below leaves the connection not reusable.
  impl_->keep_alive = false;
  if (auto sent = impl_->Send(request, deadline, stop); !sent) return core::Fail(std::move(sent.error()));
  http::response_parser<http::string_body> parser;
  // A larger body makes the read fail with a Beast body-limit error, which Failure() turns into a
  // broken connection.
  parser.body_limit(kMaxBody);
  // A HEAD response announces a length but carries no body; without skip the parser would wait for
  // those bytes.
  if (request.method == "HEAD") parser.skip(true);
  error_code ec;
  http::read(impl_->stream, impl_->buffer, parser, ec);
  if (ec) return core::Fail(impl_->Failure(ec));
  // Counts only round trips that read a whole response, which is what reused() reports.
  ++completed_;
  impl_->keep_alive = parser.keep_alive();
  HttpResponse out;
  CopyHeaders(parser.get(), out);
  out.body = std::move(parser.get().body());
  return out;
}

core::Result<HttpChannel::Opened> HttpChannel::Open(std::unique_ptr<HttpChannel> connection, const HttpRequest& request,
                                                    Deadline deadline, std::stop_token stop) {
  // A reference into the connection's Impl; it stays valid after `connection` is moved into the
  // BodyStream, because moving a unique_ptr does not move the object.
  Impl& http = *connection->impl_;
  http.keep_alive = false;  // the stream ends this connection
  if (auto sent = http.Send(request, deadline, stop); !sent) return core::Fail(std::move(sent.error()));
  auto parser = std::make_unique<http::response_parser<http::buffer_body>>();
  // Streamed bodies, such as a followed log, have no size cap.
  parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  error_code ec;
  http::read_header(http.stream, http.buffer, *parser, ec);
  if (ec) return core::Fail(http.Failure(ec));

  Opened out;
  CopyHeaders(parser->get(), out.response);
  int status = out.response.status;
  std::string type = out.response.Header("Content-Type");
  // For example, an upgrade request answered 200 with a multiplexed-stream Content-Type is raw,
  // while the same 200 without `upgrade` is read as an ordinary 2xx body through the parser.
  bool raw = status == 101 || (request.upgrade && status == 200 &&
                               (type.starts_with("application/vnd.docker.raw-stream") ||
                                type.starts_with("application/vnd.docker.multiplexed-stream")));
  if (raw || (status >= 200 && status < 300)) {
    auto impl = std::make_unique<BodyStream::Impl>();
    impl->http = &http;
    // The parser is dropped for raw streams, so upgraded() reports true and Read takes the raw
    // path.
    if (!raw) impl->parser = std::move(parser);
    impl->connection = std::move(connection);
    out.stream = std::make_unique<BodyStream>(std::move(impl));
    return out;
  }
  // Not what was asked for: the body says why.
  std::string chunk(64u << 10, '\0');
  // The cap is checked before each read, so the body can exceed kMaxErrorBody by up to one chunk
  // of 64 KiB.
  while (!parser->is_done() && out.response.body.size() < kMaxErrorBody) {
    parser->get().body().data = chunk.data();
    parser->get().body().size = chunk.size();
    http::read_some(http.stream, http.buffer, *parser, ec);
    if (ec == http::error::need_buffer) ec = {};
    out.response.body.append(chunk.data(), chunk.size() - parser->get().body().size);
    // A read error ends the loop but is not reported: the caller gets the status, headers and as
    // much body as arrived.
    if (ec) break;
  }
  // The connection was not handed to a stream, so it ends here with the error response.
  connection->Close();
  return out;
}

}  // namespace korvane::docker
