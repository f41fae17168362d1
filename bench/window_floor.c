/* The reference for the window benchmark: a plain GTK window holding a
 * default WebKitWebView that shows one static paragraph. Prints "LOADED" on
 * standard output at its first finished load, "PAINTED" when the window next
 * draws the view, and then stays open until it is ended.
 *   window_floor [--no-compositing] [--size WIDTHxHEIGHT]
 * --no-compositing sets the hardware-acceleration policy to "never", the
 * only change made to the defaults. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean loaded = FALSE;

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED || loaded) return;
  loaded = TRUE;
  fputs("LOADED\n", stdout);
  fflush(stdout);
}

/* The first time the window draws the view after the load. */
static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  (void)widget;
  (void)cr;
  (void)data;
  static gboolean painted = FALSE;
  if (!loaded || painted) return FALSE;
  painted = TRUE;
  fputs("PAINTED\n", stdout);
  fflush(stdout);
  return FALSE;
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
  g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>One static paragraph.</p>", NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
