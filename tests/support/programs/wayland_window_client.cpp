// A stand-in for a native Wayland application: a GTK 3 window with the app id and the title given
// (wayland_window_client <app id> <title>). It writes "shown" to its standard output once the
// compositor has the window's first frame, takes a line "title <text>" on its standard input as its new
// title, and ends with its input.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

gboolean onInput(GIOChannel* channel, GIOCondition, gpointer window) {
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status != G_IO_STATUS_NORMAL) {
    g_free(line);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string text(line, length);
  g_free(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.rfind("title ", 0) == 0) {
    gtk_window_set_title(GTK_WINDOW(window), text.substr(6).c_str());
    std::printf("titled\n");
    std::fflush(stdout);
  }
  return G_SOURCE_CONTINUE;
}

// GTK maps a window on its side before the compositor has seen a frame of it, and a compositor
// that focuses new windows does so when it maps the window, later: the frame painted after the
// compositor's first configure is the window's first content, and a round trip after it makes
// sure the compositor has taken it in.
gboolean announce(gpointer) {
  gdk_display_sync(gdk_display_get_default());
  std::printf("shown\n");
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

void onPainted(GdkFrameClock* clock, gpointer) {
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(onPainted), nullptr);
  g_idle_add(announce, nullptr);
}

gboolean onConfigured(GtkWidget* window, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(onConfigured), nullptr);
  g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(onPainted), nullptr);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wayland_window_client <app id> <title>\n");
    return 2;
  }
  // GTK 3 gives a Wayland window the program name as its app id.
  g_set_prgname(argv[1]);
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[2]);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
  g_signal_connect(window, "configure-event", G_CALLBACK(onConfigured), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, window);
  gtk_widget_show_all(window);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
