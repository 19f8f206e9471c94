// The yardstick of the launcher's first window: a bare GTK 3 window with a label and a button,
// nothing else loaded or read. startup_bench times it as it times the game.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("A label"));
  gtk_container_add(GTK_CONTAINER(box), gtk_button_new_with_label("A button"));
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Ends on SIGTERM as the game does, through the main loop.
  g_unix_signal_add(
      SIGTERM, +[](gpointer) { return gtk_main_quit(), gboolean(G_SOURCE_REMOVE); }, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
