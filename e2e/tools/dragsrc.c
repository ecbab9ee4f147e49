/* A drag source for the desktop smoke test: a small window at the top right
 * of the screen that offers the URIs given as arguments as text/uri-list,
 * the way a file manager does. xdotool drags from it onto our window.
 *
 * Usage: dragsrc URI...
 */
#include <gtk/gtk.h>
static char** g_uris;
static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* d, guint info, guint t, gpointer p) {
  gtk_selection_data_set_uris(d, g_uris);
}
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_uris = argv + 1;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "dragsrc");
  gtk_window_set_default_size(GTK_WINDOW(win), 200, 200);
  gtk_window_move(GTK_WINDOW(win), 1350, 50);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  GtkTargetEntry target = {"text/uri-list", 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
