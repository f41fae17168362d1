/* The reference for the window benchmark: a plain GTK window holding a
 * default WebKitWebView that shows one static paragraph. Prints "LOADED" on
 * standard output at its first finished load and then stays open until it is
 * ended.
 *   window_floor [--no-compositing] [--size WIDTHxHEIGHT]
 * --no-compositing sets the hardware-acceleration policy to "never", the
 * only change made to the defaults. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  static gboolean reported = FALSE;
  if (event != WEBKIT_LOAD_FINISHED || reported) return;
  reported = TRUE;
  fputs("LOADED\n", stdout);
  fflush(stdout);
}

int main(int argc, char** argv) {
  gboolean no_compositing = FALSE;
  int width = 1440;
  int height = 960;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--no-compositing") == 0) {
      no_compositing = TRUE;
    } else if (strcmp(argv[i], "--size") == 0 && i + 1 < argc && sscanf(argv[i + 1], "%dx%d", &width, &height) == 2) {
      ++i;
    } else {
      fprintf(stderr, "usage: %s [--no-compositing] [--size WIDTHxHEIGHT]\n", argv[0]);
      return 2;
    }
  }
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget* view = webkit_web_view_new();
  if (no_compositing) {
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>One static paragraph.</p>", NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
