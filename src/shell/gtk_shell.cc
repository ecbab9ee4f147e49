#include "shell/gtk_shell.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstring>
#include <fmt/format.h>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "bridge/resource.h"
#include "shell/webview_rendering.h"
#include "shell/window_rules.h"

namespace korvane::shell {

namespace {

constexpr std::string_view kScheme = "korvane";
constexpr std::string_view kPageRoot = "korvane://app";
constexpr auto kCrossThreadWait = std::chrono::seconds(10);

GdkRGBA ToGdk(Rgba c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// JavaScript string literal of `text` (JSON is a subset of JavaScript).
std::string JsString(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The program's log, as handed over at creation (one shell per process).
std::function<void(std::string_view)> g_log;

void LogLine(const std::string& line) {
  if (g_log) g_log(line);
}

// ---- remote files ----
//
// korvane://app/sftp-resource/… never blocks the window thread: the file is
// opened in a GTask thread, and the answer's body is a stream whose read_fn
// calls ReadAt. WebKit reads the body with g_input_stream_read_async, and a
// GInputStream without async methods of its own runs read_fn in a GIO
// worker thread (the class's default read_async), so the reads stay off the
// window thread too.

using ReaderPtr = std::shared_ptr<bridge::ResourceReader>;

// Lets a reader go in a GTask thread: closing a remote file may wait on the
// network.
void ReleaseInThread(ReaderPtr reader) {
  if (!reader) return;
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_set_task_data(task, new ReaderPtr(std::move(reader)), [](gpointer p) { delete static_cast<ReaderPtr*>(p); });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    static_cast<ReaderPtr*>(data)->reset();
    g_task_return_boolean(t, TRUE);
  });
  g_object_unref(task);
}

// What a body stream has left to send: the reader and the rest of the
// range, and the piece read last, handed out in the small reads WebKit
// makes. Touched by one read at a time (GInputStream allows no more).
struct ResourceBody {
  ReaderPtr reader;
  uint64_t offset = 0;
  uint64_t remaining = 0;
  std::string piece;
  std::size_t used = 0;
};

struct KorvaneResourceStream {
  GInputStream parent_instance;
  ResourceBody* body;
};

struct KorvaneResourceStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(KorvaneResourceStream, korvane_resource_stream, G_TYPE_INPUT_STREAM)

ResourceBody* BodyOf(GInputStream* stream) {
  return G_TYPE_CHECK_INSTANCE_CAST(stream, korvane_resource_stream_get_type(), KorvaneResourceStream)->body;
}

gssize ResourceStreamRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  ResourceBody* body = BodyOf(stream);
  if (body->used == body->piece.size()) {
    if (body->remaining == 0 || !body->reader) return 0;
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    auto want = static_cast<std::size_t>(std::min<uint64_t>(bridge::kResourcePiece, body->remaining));
    auto got = body->reader->ReadAt(body->offset, want);
    if (!got || got->empty()) {
      // Failing the read, not ending the stream: the page must not take
      // what it got for the whole file.
      std::string why = got ? "it ended early" : got.error().message();
      LogLine("[shell] a remote file broke off while being sent: " + why);
      g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "remote file: %s", why.c_str());
      return -1;
    }
    if (got->size() > want) got->resize(want);
    body->offset += got->size();
    body->remaining -= got->size();
    body->piece = std::move(*got);
    body->used = 0;
  }
  gsize n = std::min<gsize>(count, body->piece.size() - body->used);
  memcpy(buffer, body->piece.data() + body->used, n);
  body->used += n;
  return static_cast<gssize>(n);
}

gboolean ResourceStreamClose(GInputStream* stream, GCancellable*, GError**) {
  ResourceBody* body = BodyOf(stream);
  ReleaseInThread(std::exchange(body->reader, nullptr));
  body->piece.clear();
  return TRUE;
}

void ResourceStreamFinalize(GObject* object) {
  ResourceBody* body = BodyOf(G_INPUT_STREAM(object));
  ReleaseInThread(std::move(body->reader));
  delete body;
  G_OBJECT_CLASS(korvane_resource_stream_parent_class)->finalize(object);
}

void korvane_resource_stream_class_init(KorvaneResourceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = ResourceStreamFinalize;
  // Only the blocking calls: the default async ones run them in a thread.
  G_INPUT_STREAM_CLASS(klass)->read_fn = ResourceStreamRead;
  G_INPUT_STREAM_CLASS(klass)->close_fn = ResourceStreamClose;
}

void korvane_resource_stream_init(KorvaneResourceStream* self) { self->body = new ResourceBody(); }

// A body stream over `length` bytes of `reader` from `offset`.
GInputStream* NewResourceStream(ReaderPtr reader, uint64_t offset, uint64_t length) {
  auto* stream = static_cast<KorvaneResourceStream*>(g_object_new(korvane_resource_stream_get_type(), nullptr));
  stream->body->reader = std::move(reader);
  stream->body->offset = offset;
  stream->body->remaining = length;
  return G_INPUT_STREAM(stream);
}

// Finishes a scheme request: status, headers (Content-Type given both ways:
// with headers set, WebKit takes the type from them) and body.
void FinishRequest(WebKitURISchemeRequest* request, int status, const bridge::ResourceHeaders& headers,
                   GInputStream* body, uint64_t length) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// A plain-text failure on the remote-file route, as inert as a file.
void FinishResourceError(WebKitURISchemeRequest* request, int status, std::string_view message) {
  bridge::ResourceHeaders headers = bridge::ResourceErrorHeaders(message.size());
  if (status == 405) headers.emplace_back("Allow", "GET, HEAD");
  GInputStream* body = g_memory_input_stream_new_from_data(g_memdup2(message.data(), message.size()),
                                                           static_cast<gssize>(message.size()), g_free);
  FinishRequest(request, status, headers, body, message.size());
  g_object_unref(body);
}

// A remote-file request between the window thread and the GTask thread
// that opens the file.
struct ResourceOpen {
  // Held until the answer is given, and let go there, on the window thread
  // (the task itself may end in its thread).
  WebKitURISchemeRequest* request;
  bridge::ResourceOpener opener;
  std::string path;
  std::string range;
  bool head = false;
  // Set in the thread:
  ReaderPtr reader;
  bridge::ResourcePlan plan;
  std::string failure;

  // Lets go what the answer did not take (all of it when the window loop
  // ended before the answer was given).
  ~ResourceOpen() {
    ReleaseInThread(std::move(reader));
    if (request) g_object_unref(request);
  }
};

void OpenResourceInThread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* open = static_cast<ResourceOpen*>(data);
  auto opened = open->opener(open->path);
  if (opened && *opened) {
    open->reader = std::move(*opened);
    open->plan = bridge::PlanResource(open->reader->size(), open->range, bridge::ResourceContentType(open->path));
  } else {
    open->failure = opened ? "the file could not be opened" : opened.error().message();
  }
  g_task_return_boolean(task, TRUE);
}

// Back on the window thread: the answer.
void OnResourceOpened(GObject*, GAsyncResult* result, gpointer) {
  auto* open = static_cast<ResourceOpen*>(g_task_get_task_data(G_TASK(result)));
  WebKitURISchemeRequest* request = std::exchange(open->request, nullptr);
  if (!open->reader) {
    FinishResourceError(request, 404, open->failure);
  } else {
    uint64_t length = open->head ? 0 : open->plan.length;
    ReaderPtr reader = std::exchange(open->reader, nullptr);
    GInputStream* body =
        length > 0 ? NewResourceStream(std::move(reader), open->plan.offset, length) : g_memory_input_stream_new();
    ReleaseInThread(std::move(reader));  // not taken: a head, or nothing to send
    FinishRequest(request, open->plan.status, open->plan.headers, body, length);
    g_object_unref(body);
  }
  g_object_unref(request);
}

// Answers korvane://app/sftp-resource/…; `target` is the part after the
// page root, still percent-encoded.
void ServeResource(WebKitURISchemeRequest* request, const std::string& target, const bridge::ResourceOpener& opener) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view verb = method ? method : "GET";
  if (verb != "GET" && verb != "HEAD") return FinishResourceError(request, 405, "method not allowed");
  auto path = bridge::DecodeResourceTarget(target);
  if (!path || !opener) return FinishResourceError(request, 404, bridge::kResourceNotFound);
  auto* open = new ResourceOpen{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), opener, std::move(*path)};
  open->head = verb == "HEAD";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* range = soup_message_headers_get_one(headers, "Range")) open->range = range;
  }
  GTask* task = g_task_new(nullptr, nullptr, OnResourceOpened, nullptr);
  g_task_set_task_data(task, open, [](gpointer p) { delete static_cast<ResourceOpen*>(p); });
  g_task_run_in_thread(task, OpenResourceInThread);
  g_object_unref(task);
}

}  // namespace

struct Window {
  std::string name;
  std::string size_key;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  Size last_size;
  bool is_main = false;
  bool closing = false;  // our own close: no interception, size already saved
  // Files of the drag over the main window (the view asks for them while
  // the drag hovers), and a drop that came before them.
  std::vector<std::string> drag_paths;
  std::optional<std::pair<int, int>> drop_point;
};

struct GtkShell::Impl {
  DesktopOptions options;
  bool accelerated = false;  // the web views' rendering path, chosen once
  bool main_mapped = false;  // start-up milestones are told once
  bool main_loaded = false;
  std::shared_ptr<Impl*> alive = std::make_shared<Impl*>(this);  // for callbacks that may outlive the shell
  std::thread::id gtk_thread;
  std::atomic<bool> running{false};
  std::atomic<bool> ended{false};
  ShellEvents* events = nullptr;
  WebKitWebContext* context = nullptr;
  // Touched only on the GTK thread.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  bool portal_unavailable = false;

  // Runs `fn` on the GTK thread and waits for its result; the default value
  // when the loop has ended or does not answer in time.
  template <typename Fn>
  auto OnGtk(Fn fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (std::this_thread::get_id() == gtk_thread) return fn();
    if (ended.load()) return R();
    struct Task {
      Fn fn;
      std::promise<R> done;
    };
    auto* task = new Task{std::move(fn), {}};
    std::future<R> result = task->done.get_future();
    // Always through the loop: g_main_context_invoke would run the task on
    // this thread when the loop is not running yet, and WebKit aborts when a
    // view is made off the thread it started on.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<Task*>(data);
          if constexpr (std::is_void_v<R>) {
            t->fn();
            t->done.set_value();
          } else {
            t->done.set_value(t->fn());
          }
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<Task*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
    // A task that never runs (the loop ended) is freed with the context.
    if (result.wait_for(kCrossThreadWait) != std::future_status::ready) {
      LogLine("[shell] the window thread did not answer in time");
      return R();
    }
    return result.get();
  }

  Window* Find(std::string_view name) {
    auto it = windows.find(name);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // ---- the page scheme ----

  static void ServeScheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    // Only korvane://app/ is ours.
    if (!uri.starts_with(std::string(kPageRoot) + "/")) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    bridge::AssetRequest asset_request;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    asset_request.method = method ? method : "GET";
    asset_request.target = uri.substr(kPageRoot.size());
    if (auto hash = asset_request.target.find('#'); hash != std::string::npos) asset_request.target.resize(hash);
    // Chosen on the raw path, like every route.
    if (asset_request.target.substr(0, asset_request.target.find('?')).starts_with(bridge::kResourcePrefix)) {
      return ServeResource(request, asset_request.target, self->options.open_resource);
    }
    bridge::AssetResponse asset = self->options.serve_page(asset_request);

    GInputStream* stream = nullptr;
    gsize length = 0;
    if (!asset.owned_body.empty()) {
      length = asset.owned_body.size();
      stream = g_memory_input_stream_new_from_data(g_memdup2(asset.owned_body.data(), length), length, g_free);
    } else {
      // The pack lives as long as the program.
      length = asset.body.size();
      stream = g_memory_input_stream_new_from_data(asset.body.data(), length, nullptr);
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, asset.status, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : asset.headers) {
      if (name == "Content-Type") {
        // Given both ways: with headers set, WebKit takes the type from them.
        webkit_uri_scheme_response_set_content_type(response, value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
      } else if (name != "Content-Encoding" && name != "Content-Length") {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
      }
    }
    soup_message_headers_append(headers, "Content-Security-Policy", self->options.content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // ---- windows ----

  std::string ShellScript(const std::string& name) const {
    return fmt::format("window.__KORVANE__ = Object.freeze({{bridge: {}, secret: {}, mode: 'desktop', window: {}}});",
                       JsString(options.bridge_url), JsString(options.secret), JsString(name));
  }

  bool Open(const WindowSpec& spec, Size size, Rgba background) {
    if (Window* open = Find(spec.name)) {
      Raise(open);
      return false;
    }
    auto w = std::make_unique<Window>();
    w->name = spec.name;
    w->size_key = spec.size_key;
    w->is_main = spec.name == kMainWindow;
    w->last_size = size;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = ShellScript(spec.name);
    // The secret goes to our own page only, never into a frame or elsewhere.
    const gchar* allow[] = {"korvane://app/*", nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options.developer_build);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.developer_build);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (!accelerated) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    w->view = view;
    GdkRGBA bg = ToGdk(background);
    webkit_web_view_set_background_color(view, &bg);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = window;
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_role(GTK_WINDOW(window), spec.name.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), size.width, size.height);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    if (spec.min_size.width > 0 && spec.min_size.height > 0) {
      GdkGeometry hints{};
      hints.min_width = spec.min_size.width;
      hints.min_height = spec.min_size.height;
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    Window* raw = w.get();
    g_object_set_data(G_OBJECT(window), "korvane-shell", this);
    g_object_set_data(G_OBJECT(view), "korvane-shell", this);
    g_signal_connect(window, "configure-event", G_CALLBACK(OnConfigure), raw);
    g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(OnDestroy), raw);
    g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), raw);
    g_signal_connect(view, "notify::title", G_CALLBACK(OnTitle), raw);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), raw);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessGone), raw);
    if (w->is_main && options.milestone) g_signal_connect(window, "map-event", G_CALLBACK(OnMainMapped), raw);
    if (!options.developer_build) g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), raw);
    if (spec.accepts_drops) {
      g_signal_connect(view, "drag-drop", G_CALLBACK(OnDragDrop), raw);
      g_signal_connect(view, "drag-data-received", G_CALLBACK(OnDragData), raw);
    } else {
      // Files dropped on other windows do nothing: the view takes no drops.
      gtk_drag_dest_unset(GTK_WIDGET(view));
    }

    windows.emplace(spec.name, std::move(w));
    std::string address = std::string(kPageRoot) + spec.address;
    webkit_web_view_load_uri(view, address.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    LogLine(fmt::format("[shell] opened window {} ({}x{})", spec.name, size.width, size.height));
    return true;
  }

  void Raise(Window* w) {
    LogLine(fmt::format("[shell] brought window {} to the front", w->name));
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_window_deiconify(window);
    gtk_widget_show(w->window);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_present(window);
    // Staying on top is only to get past focus-stealing prevention.
    GtkWidget* ref = GTK_WIDGET(g_object_ref(w->window));
    g_timeout_add(100, [](gpointer data) -> gboolean {
      auto* widget = static_cast<GtkWidget*>(data);
      if (gtk_widget_get_realized(widget)) gtk_window_set_keep_above(GTK_WINDOW(widget), FALSE);
      g_object_unref(widget);
      return G_SOURCE_REMOVE;
    }, ref);
  }

  void CloseWindow(Window* w) {
    if (w->closing) return;
    w->closing = true;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    if (events) events->WindowClosing(w->size_key, {width, height});
    gtk_widget_destroy(w->window);
  }

  // ---- signal handlers (GTK thread) ----

  static Impl* Of(gpointer object) { return static_cast<Impl*>(g_object_get_data(G_OBJECT(object), "korvane-shell")); }

  static gboolean OnConfigure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = Of(widget);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    Size size{width, height};
    if (size != w->last_size) {
      w->last_size = size;
      if (self->events) self->events->WindowResized(w->size_key, size);
    }
    return FALSE;
  }

  static gboolean OnDelete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = Of(widget);
    if (w->closing) return FALSE;
    // The main window closes only once the user confirmed in the page.
    if (w->is_main && self->events && !self->events->MainCloseRequested()) return TRUE;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    w->closing = true;
    if (self->events) self->events->WindowClosing(w->size_key, {width, height});
    return FALSE;
  }

  static void OnDestroy(GtkWidget* widget, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = Of(widget);
    bool was_main = w->is_main;
    std::string name = w->name;
    self->windows.erase(name);  // frees w
    LogLine(fmt::format("[shell] closed window {}", name));
    // The main window lives as long as the application.
    if (was_main) self->EndLoop();
  }

  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    // Windows show our page and nothing else; new windows are ours to open.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri.starts_with(std::string(kPageRoot) + "/")) {
      LogLine("[shell] blocked a navigation away from the page");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void OnTitle(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const gchar* title = webkit_web_view_get_title(view);
    if (title && *title) gtk_window_set_title(GTK_WINDOW(w->window), title);
  }

  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_FINISHED) {
      LogLine(fmt::format("[shell] window {} loaded {}", w->name, webkit_web_view_get_uri(view)));
      Impl* self = Of(view);
      if (w->is_main && self->options.milestone && !self->main_loaded) {
        self->main_loaded = true;
        self->options.milestone("page loaded");
        self->WatchHostList(view);
      }
    }
  }

  static gboolean OnMainMapped(GtkWidget* widget, GdkEvent*, gpointer) {
    Impl* self = Of(widget);
    if (!self->main_mapped) {
      self->main_mapped = true;
      self->options.milestone("window mapped");
    }
    return FALSE;
  }

  // Start-up tracing only: waits in the page until the sidebar shows its
  // first host row and it has been painted (a store without hosts never
  // shows one: "not shown" after 15 s).
  void WatchHostList(WebKitWebView* view) {
    static constexpr const char* kScript = R"js(
      const deadline = performance.now() + 15000;
      const shown = () => document.querySelector('[data-testid="sidebar-host"], [data-testid="sidebar-rail-host"]');
      while (!shown()) {
        if (performance.now() > deadline) return false;
        await new Promise((resolve) => setTimeout(resolve, 4));
      }
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return true;
    )js";
    webkit_web_view_call_async_javascript_function(
        view, kScript, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::weak_ptr<Impl*>> self(static_cast<std::weak_ptr<Impl*>*>(data));
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          bool shown = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
          if (value) g_object_unref(value);
          // The shell may have gone while the page was waited for.
          if (auto alive = self->lock()) (*alive)->options.milestone(shown ? "host list shown" : "host list not shown");
        },
        new std::weak_ptr<Impl*>(alive));
  }

  static void OnWebProcessGone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    LogLine(fmt::format("[shell] the page of window {} stopped ({}); reloading", w->name, static_cast<int>(reason)));
    webkit_web_view_reload(view);
  }

  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // the page draws its own menus
  }

  static gboolean OnDragDrop(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->drag_paths.empty()) {
      w->drop_point = std::pair(x, y);  // reported when the files arrive
    } else {
      Of(widget)->ReportDrop(WEBKIT_WEB_VIEW(widget), x, y, std::exchange(w->drag_paths, {}));
    }
    return FALSE;  // the view goes on with its own handling
  }

  static void OnDragData(GtkWidget* widget, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
                         gpointer data) {
    auto* w = static_cast<Window*>(data);
    gchar** uris = gtk_selection_data_get_uris(selection);
    std::string list;
    for (gchar** u = uris; u && *u; ++u) list.append(*u).append("\n");
    g_strfreev(uris);
    w->drag_paths = Of(widget)->options.paths_from_uri_list(list);
    if (w->drop_point) {
      auto [x, y] = *w->drop_point;
      w->drop_point.reset();
      Of(widget)->ReportDrop(WEBKIT_WEB_VIEW(widget), x, y, std::exchange(w->drag_paths, {}));
    }
  }

  void ReportDrop(WebKitWebView* view, int x, int y, std::vector<std::string> paths) {
    if (paths.empty() || !events) return;
    DroppedFiles files;
    files.paths = std::move(paths);
    DescribeDropTarget(view, x, y, std::move(files));
  }

  // Asks the page which element is under the drop point, then reports.
  void DescribeDropTarget(WebKitWebView* view, int x, int y, DroppedFiles files) {
    std::string script = fmt::format(
        "(() => {{ const hit = document.elementFromPoint({}, {}); if (!hit) return null;"
        // The innermost marked drop target around the point (the element
        // itself when none is marked): the page reads what it means.
        " const el = hit.closest('[data-drop-kind]') || hit;"
        " const attributes = {{}}; for (const a of el.attributes) attributes[a.name] = a.value;"
        " return JSON.stringify({{id: el.id || '', classes: Array.from(el.classList), attributes}}); }})()",
        x, y);
    auto* pending = new std::pair<Impl*, DroppedFiles>(this, std::move(files));
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::pair<Impl*, DroppedFiles>> p(static_cast<std::pair<Impl*, DroppedFiles>*>(data));
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (value) {
            if (jsc_value_is_string(value)) {
              gchar* text = jsc_value_to_string(value);
              auto parsed = nlohmann::json::parse(text, nullptr, false);
              g_free(text);
              if (parsed.is_object()) {
                DroppedFiles& f = p->second;
                if (auto id = parsed.find("id"); id != parsed.end() && id->is_string()) f.target_id = *id;
                if (auto cls = parsed.find("classes"); cls != parsed.end() && cls->is_array()) {
                  for (const auto& c : *cls) {
                    if (c.is_string()) f.target_class.push_back(c.get<std::string>());
                  }
                }
                if (auto attrs = parsed.find("attributes"); attrs != parsed.end() && attrs->is_object()) {
                  for (const auto& [k, v] : attrs->items()) {
                    if (v.is_string()) f.attributes.emplace_back(k, v.get<std::string>());
                  }
                }
              }
            }
            g_object_unref(value);
          }
          if (p->first->events) p->first->events->FilesDropped(std::move(p->second));
        },
        pending);
  }

  void EndLoop() {
    if (ended.exchange(true)) return;
    if (running.load()) gtk_main_quit();
  }

  std::optional<bool> PortalPrefersDark() {
    if (portal_unavailable) return std::nullopt;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      g_clear_error(&error);
      portal_unavailable = true;
      return std::nullopt;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 300, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
      g_clear_error(&error);
      portal_unavailable = true;
      return std::nullopt;
    }
    // (v) holding v holding u: 1 dark, 2 light, 0 no preference.
    GVariant* outer = nullptr;
    g_variant_get(reply, "(v)", &outer);
    GVariant* inner = outer;
    while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
      GVariant* next = g_variant_get_variant(inner);
      if (inner != outer) g_variant_unref(inner);
      inner = next;
    }
    std::optional<bool> dark;
    if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
      uint32_t scheme = g_variant_get_uint32(inner);
      if (scheme == 1) dark = true;
      if (scheme == 2) dark = false;
    }
    if (inner && inner != outer) g_variant_unref(inner);
    if (outer) g_variant_unref(outer);
    g_variant_unref(reply);
    return dark;
  }

  std::optional<bool> PrefersDark() {
    if (auto portal = PortalPrefersDark()) return portal;
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return std::nullopt;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    std::string name = theme ? theme : "";
    g_free(theme);
    if (prefer_dark) return true;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    if (lower.ends_with("-dark") || lower.ends_with(":dark") || lower.ends_with("_dark")) return true;
    if (name.empty()) return std::nullopt;
    return false;
  }
};

// The web view's rendering path on this machine and display.
RenderingChoice ChooseForThisMachine(const std::string& forced) {
  RenderingFacts facts = MachineRenderingFacts(forced);
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) {
    int opcode = 0, event = 0, error = 0;
    facts.x11_dri3 = XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "DRI3", &opcode, &event, &error) != 0;
  }
  return ChooseRendering(facts);
}

core::Result<std::unique_ptr<GtkShell>> GtkShell::Create(DesktopOptions options) {
  if (!options.serve_page || !options.paths_from_uri_list) return core::Fail("desktop: no page to show");
  g_log = options.log;
  if (!gtk_init_check(nullptr, nullptr)) return core::Fail("desktop: cannot open the display");
  if (options.milestone) options.milestone("display opened");
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->gtk_thread = std::this_thread::get_id();
  RenderingChoice rendering = ChooseForThisMachine(impl->options.webview_gpu);
  impl->accelerated = rendering.accelerated;
  LogLine(rendering.accelerated
              ? fmt::format("[webview] rendering accelerated ({})", rendering.reason)
              : fmt::format("[webview] rendering without GPU compositing ({})", rendering.reason));
  // Once per process (GLib warns on a second call; tests make more than one shell).
  static std::once_flag named;
  std::call_once(named, [] { g_set_application_name(std::string(kProductName).c_str()); });

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", impl->options.web_data_dir.c_str(), "base-cache-directory",
      impl->options.web_cache_dir.c_str(), nullptr);
  impl->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(impl->context, std::string(kScheme).c_str(), &Impl::ServeScheme,
                                         impl.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());

  if (!impl->options.icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    const auto* bytes = reinterpret_cast<const guchar*>(impl->options.icon_png.data());
    if (loader && gdk_pixbuf_loader_write(loader, bytes, impl->options.icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
    }
    if (loader) g_object_unref(loader);
  }
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() {
  impl_->ended = true;
  for (auto& [name, w] : impl_->windows) {
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    gtk_widget_destroy(w->window);
  }
  impl_->windows.clear();
  if (impl_->context) g_object_unref(impl_->context);
}

void GtkShell::SetEvents(ShellEvents* events) { impl_->events = events; }

void GtkShell::Run() {
  if (impl_->ended.load()) return;
  impl_->running = true;
  gtk_main();
  impl_->running = false;
  impl_->ended = true;
}

bool GtkShell::OpenOrRaise(const WindowSpec& spec, Size size, Rgba background) {
  return impl_->OnGtk([&] { return impl_->Open(spec, size, background); });
}

void GtkShell::BringToFront(std::string_view name) {
  impl_->OnGtk([&] {
    if (Window* w = impl_->Find(name)) impl_->Raise(w);
  });
}

void GtkShell::Close(const std::vector<std::string>& names) {
  impl_->OnGtk([&] {
    for (const auto& name : names) {
      if (Window* w = impl_->Find(name)) impl_->CloseWindow(w);
    }
  });
}

std::vector<std::string> GtkShell::WindowNames() {
  return impl_->OnGtk([&] {
    std::vector<std::string> names;
    for (const auto& [name, w] : impl_->windows) names.push_back(name);
    return names;
  });
}

void GtkShell::SetBackground(Rgba colour) {
  impl_->OnGtk([&] {
    GdkRGBA bg = ToGdk(colour);
    for (const auto& [name, w] : impl_->windows) webkit_web_view_set_background_color(w->view, &bg);
  });
}

std::optional<bool> GtkShell::SystemPrefersDark() {
  return impl_->OnGtk([&] { return impl_->PrefersDark(); });
}

std::optional<std::string> GtkShell::ClipboardText() {
  if (std::this_thread::get_id() == impl_->gtk_thread) {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }
  // The owner of the clipboard answers through the loop, so the text is
  // asked for there and handed back by the callback.
  using Answer = std::promise<std::string>;
  auto answer = std::make_shared<Answer>();
  std::future<std::string> text = answer->get_future();
  bool asked = impl_->OnGtk([answer] {
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* got, gpointer data) {
          std::unique_ptr<std::shared_ptr<Answer>> held(static_cast<std::shared_ptr<Answer>*>(data));
          (*held)->set_value(got ? got : "");  // no text: an empty clipboard
        },
        new std::shared_ptr<Answer>(answer));
    return true;
  });
  if (!asked || text.wait_for(kCrossThreadWait) != std::future_status::ready) return std::nullopt;
  return text.get();
}

namespace {

// A picture as PNG bytes ("" when there is none or it cannot be encoded).
std::string PixbufPng(GdkPixbuf* pixbuf) {
  if (pixbuf == nullptr) return "";
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  std::string out;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr)) {
    out.assign(buffer, size);
  } else {
    LogLine(std::string("[shell] the clipboard picture could not be encoded: ") + (error ? error->message : "?"));
  }
  g_free(buffer);
  if (error) g_error_free(error);
  return out;
}

}  // namespace

std::optional<std::string> GtkShell::ClipboardImagePng() {
  if (std::this_thread::get_id() == impl_->gtk_thread) {
    GdkPixbuf* pixbuf = gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string out = PixbufPng(pixbuf);
    if (pixbuf) g_object_unref(pixbuf);
    return out;
  }
  // As with text: the owner answers through the loop.
  using Answer = std::promise<std::string>;
  auto answer = std::make_shared<Answer>();
  std::future<std::string> png = answer->get_future();
  bool asked = impl_->OnGtk([answer] {
    gtk_clipboard_request_image(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, GdkPixbuf* got, gpointer data) {
          std::unique_ptr<std::shared_ptr<Answer>> held(static_cast<std::shared_ptr<Answer>*>(data));
          (*held)->set_value(PixbufPng(got));  // no picture: ""
        },
        new std::shared_ptr<Answer>(answer));
    return true;
  });
  if (!asked || png.wait_for(kCrossThreadWait) != std::future_status::ready) return std::nullopt;
  return png.get();
}

bool GtkShell::SetClipboardText(std::string_view text) {
  return impl_->OnGtk([copy = std::string(text)] {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, copy.data(), static_cast<gint>(copy.size()));
    // A clipboard manager may keep it after we end.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return true;
  });
}

std::optional<std::string> GtkShell::ChooseFile(const FileDialog& dialog) {
  // Waiting here on the window thread would stop the loop the dialog needs.
  if (std::this_thread::get_id() == impl_->gtk_thread) return std::nullopt;
  using Answer = std::promise<std::string>;
  auto answer = std::make_shared<Answer>();
  std::future<std::string> chosen = answer->get_future();
  bool shown = impl_->OnGtk([this, &dialog, answer] {
    Window* main = impl_->Find(kMainWindow);
    const bool save = dialog.kind == FileDialog::Kind::kSave;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        dialog.title.c_str(), main ? GTK_WINDOW(main->window) : nullptr,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, FALSE);
    gtk_file_chooser_set_create_folders(fc, dialog.create_folders ? TRUE : FALSE);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      if (!dialog.suggested_name.empty()) gtk_file_chooser_set_current_name(fc, dialog.suggested_name.c_str());
    }
    if (!dialog.folder.empty()) gtk_file_chooser_set_current_folder(fc, dialog.folder.c_str());
    g_signal_connect_data(
        chooser, "response",
        G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
          auto* held = static_cast<std::shared_ptr<Answer>*>(data);
          std::string path;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
              path = file;
              g_free(file);
            }
          }
          (*held)->set_value(path);
          g_object_unref(native);
        }),
        new std::shared_ptr<Answer>(answer),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Answer>*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return true;
  });
  if (!shown) return std::nullopt;
  // The user takes their time; the end of the program ends the wait.
  while (chosen.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    if (impl_->ended.load()) return std::string();
  }
  return chosen.get();
}

void GtkShell::Quit() {
  impl_->OnGtk([&] {
    // Text we own is handed to a clipboard manager, if one runs.
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    // The main window goes last; its end ends the loop.
    std::vector<Window*> order;
    for (const auto& [name, w] : impl_->windows) {
      if (!w->is_main) order.push_back(w.get());
    }
    for (Window* w : order) impl_->CloseWindow(w);
    if (Window* main = impl_->Find(kMainWindow)) {
      impl_->CloseWindow(main);
    }
    impl_->EndLoop();
  });
}

}  // namespace korvane::shell
