/* A stand-in for the desktop's notification service, for the end-to-end
 * tests: owns org.freedesktop.Notifications on the bus named by
 * DBUS_SESSION_BUS_ADDRESS (a private bus the test started) and records
 * what it is asked to show.
 *
 * Standard output: one JSON line per Notify call, flushed at once:
 *   {"app_name":…,"replaces_id":N,"id":N,"summary":…,"body":…,"actions":[…]}
 * Standard error: "notifyd: ready" once the name is owned; failures.
 * Standard input: one command a line; "click <id>" sends ActionInvoked(id,
 * "default"), as a click on the notification's body does. The end of
 * standard input ends the program.
 *
 * Notify answers increasing ids; a call that replaces one keeps its id, as
 * real services do.
 *
 * Usage: notifyd
 */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Introspection data parsed in main. Its only interface is what gets registered, and `Notify`'s
   in-arguments appear in the order on_method unpacks them: app name, replaces id, icon, summary,
   body, actions, hints, timeout. */
static const char kXml[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg direction='in' type='s'/><arg direction='in' type='u'/>"
    "<arg direction='in' type='s'/><arg direction='in' type='s'/><arg direction='in' type='s'/>"
    "<arg direction='in' type='as'/><arg direction='in' type='a{sv}'/><arg direction='in' type='i'/>"
    "<arg direction='out' type='u'/></method>"
    "<method name='CloseNotification'><arg direction='in' type='u'/></method>"
    "<method name='GetCapabilities'><arg direction='out' type='as'/></method>"
    "<method name='GetServerInformation'><arg direction='out' type='s'/><arg direction='out' type='s'/>"
    "<arg direction='out' type='s'/><arg direction='out' type='s'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

static const char kPath[] = "/org/freedesktop/Notifications";
static const char kInterface[] = "org.freedesktop.Notifications";

/* Shared with emit and main; `g_loop` is quit by on_stdin. */
static GDBusConnection* g_bus;
static GMainLoop* g_loop;
/* Starts at 1, so no new notification is given id 0, the value that marks a Notify call that
   replaces nothing. */
static guint32 g_next_id = 1;

/* Appends `s` as a JSON string. */
static void json_string(GString* out, const char* s) {
  g_string_append_c(out, '"');
  for (const unsigned char* p = (const unsigned char*)s; *p; ++p) {
    switch (*p) {
      case '"': g_string_append(out, "\\\""); break;
      case '\\': g_string_append(out, "\\\\"); break;
      case '\n': g_string_append(out, "\\n"); break;
      case '\r': g_string_append(out, "\\r"); break;
      case '\t': g_string_append(out, "\\t"); break;
      default:
        if (*p < 0x20 || *p == 0x7f) g_string_append_printf(out, "\\u%04x", *p);
        else g_string_append_c(out, (char)*p);
    }
  }
  g_string_append_c(out, '"');
}

static void emit(const char* signal, GVariant* params) {
  GError* error = NULL;
  /* A NULL destination broadcasts the signal. A failure is only logged, and the flush still runs
     so a sent signal leaves before the next stdin command is read. */
  if (!g_dbus_connection_emit_signal(g_bus, NULL, kPath, kInterface, signal, params, &error)) {
    fprintf(stderr, "notifyd: %s: %s\n", signal, error->message);
    g_error_free(error);
  }
  g_dbus_connection_flush_sync(g_bus, NULL, NULL);
}

static void on_method(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  (void)bus, (void)sender, (void)path, (void)iface, (void)data;
  if (strcmp(method, "Notify") == 0) {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces = 0;
    GVariantIter* actions = NULL;
    GVariant* hints = NULL;
    gint32 timeout = 0;
    /* `&s` borrows strings from `params` without copying. `as` gives an iterator and `@a{sv}` a
       new reference, and both are released further down. */
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    /* With `g_next_id` at 5, replaces 0 gives id 5 and the counter becomes 6; replaces 3 gives id
       3 and leaves the counter alone. A replaced id is not checked against ids already handed out. */
    const guint32 id = replaces != 0 ? replaces : g_next_id++;
    GString* line = g_string_new("{\"app_name\":");
    json_string(line, app);
    g_string_append_printf(line, ",\"replaces_id\":%u,\"id\":%u,\"summary\":", replaces, id);
    json_string(line, summary);
    g_string_append(line, ",\"body\":");
    json_string(line, body);
    g_string_append(line, ",\"actions\":[");
    const gchar* action;
    for (int n = 0; g_variant_iter_next(actions, "&s", &action); ++n) {
      /* `n` counts the actions written so far, so commas go only between them. */
      if (n > 0) g_string_append_c(line, ',');
      json_string(line, action);
    }
    g_string_append(line, "]}\n");
    fputs(line->str, stdout);
    fflush(stdout);
    g_string_free(line, TRUE);
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    /* The reply is sent only after the JSON line is flushed, so a test that has the reply can
       already read that line. */
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "notifyd", "korvane tests", "1.0", "1.2"));
  } else if (strcmp(method, "GetCapabilities") == 0) {
    /* The NULL ends the list that `^as` turns into a string array. */
    const gchar* caps[] = {"body", "actions", NULL};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (strcmp(method, "CloseNotification") == 0) {
    guint32 id = 0;
    g_variant_get(params, "(u)", &id);
    /* The method reply is returned first and the NotificationClosed signal is emitted after it. */
    g_dbus_method_invocation_return_value(invocation, NULL);
    emit("NotificationClosed", g_variant_new("(uu)", id, 3u)); /* 3: closed by a call */
  } else {
    /* The method name is the error message. */
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

/* One command from standard input; the end of it ends the program. */
static gboolean on_stdin(GIOChannel* in, GIOCondition cond, gpointer data) {
  (void)cond, (void)data;
  gchar* line = NULL;
  GError* error = NULL;
  /* The line keeps its terminator, which g_strstrip removes together with surrounding whitespace. */
  const GIOStatus st = g_io_channel_read_line(in, &line, NULL, NULL, &error);
  /* No complete line yet: keep the watch and wait. */
  if (st == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
  /* End of input or a read error stops the main loop, and removing the watch stops further calls. */
  if (st != G_IO_STATUS_NORMAL) {
    if (error) g_error_free(error);
    g_main_loop_quit(g_loop);
    return G_SOURCE_REMOVE;
  }
  g_strstrip(line);
  char* end = NULL;
  if (g_str_has_prefix(line, "click ")) {
    const unsigned long id = strtoul(line + 6, &end, 10);
    /* Accepted only when at least one digit follows "click ", nothing follows the digits, and the
       value fits in 32 bits. "click 7" emits ActionInvoked(7, "default"); "click 7x" is reported
       as a bad id. Blank lines are ignored without a message. */
    if (end != line + 6 && *end == '\0' && id <= G_MAXUINT32) {
      emit("ActionInvoked", g_variant_new("(us)", (guint32)id, "default"));
    } else {
      fprintf(stderr, "notifyd: bad id in \"%s\"\n", line);
    }
  } else if (*line != '\0') {
    fprintf(stderr, "notifyd: unknown command \"%s\"\n", line);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

int main(void) {
  GError* error = NULL;
  g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (g_bus == NULL) {
    fprintf(stderr, "notifyd: session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, &error);
  if (node == NULL) {
    fprintf(stderr, "notifyd: %s\n", error->message);
    return 1;
  }
  static const GDBusInterfaceVTable vtable = {on_method, NULL, NULL, {0}};
  /* The object is registered before the name is requested, so calls are already handled by the
     time the name becomes visible. */
  if (g_dbus_connection_register_object(g_bus, kPath, node->interfaces[0], &vtable, NULL, NULL, &error) == 0) {
    fprintf(stderr, "notifyd: register: %s\n", error->message);
    return 1;
  }
  /* Waits up to 5000 ms for the bus daemon's answer. */
  GVariant* reply = g_dbus_connection_call_sync(g_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", kInterface, 4u /* do not queue */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, NULL, &error);
  if (reply == NULL) {
    fprintf(stderr, "notifyd: request name: %s\n", error->message);
    return 1;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  /* Any other answer means the name is not owned, and the program exits with status 1. */
  if (answer != 1 /* primary owner */) {
    fprintf(stderr, "notifyd: %s is taken\n", kInterface);
    return 1;
  }

  g_loop = g_main_loop_new(NULL, FALSE);
  GIOChannel* in = g_io_channel_unix_new(0);
  /* HUP and ERR also run on_stdin, whose read then reports end of input or an error and quits the
     loop. */
  g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, on_stdin, NULL);
  /* Printed only after the name is owned and the stdin watch is in place, so a test that waits for
     it can send calls and commands at once. */
  fprintf(stderr, "notifyd: ready\n");
  fflush(stderr);
  g_main_loop_run(g_loop);

  g_io_channel_unref(in);
  /* Sends any messages still queued before the connection is released. */
  g_dbus_connection_flush_sync(g_bus, NULL, NULL);
  g_object_unref(g_bus);
  g_dbus_node_info_unref(node);
  g_main_loop_unref(g_loop);
  return 0;
}
