#include <gtk/gtk.h>

#include <system_error>
#include <thread>

#include "install/installer.h"
#include "ui/gui.h"
#include "ui/widgets.h"
#include "ui/wizard_window.h"

namespace {

constexpr char worker_start_failed[] = "Kurulum başlatılamadı";

}  // namespace

void start_clicked(GtkButton*, gpointer) {
  gtk_widget_set_sensitive(start_button, FALSE);
  try {
    std::thread(Installer::run).detach();
  } catch (const std::system_error&) {
    // Without a worker nothing would ever re-enable Start.
    gui_finish_error(worker_start_failed);
  }
}

int main(int argc, char* argv[]) {
  gtk_init(&argc, &argv);
  GtkWidget* window = build_wizard_window(G_CALLBACK(start_clicked));
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
