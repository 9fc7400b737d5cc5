#include <gtk/gtk.h>

#include <cstdlib>
#include <system_error>
#include <thread>

#include "install/installer.h"
#include "report/gui.h"
#include "ui/bridge.h"
#include "ui/wizard_window.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr char worker_start_failed[] = "Kurulum başlatılamadı";

// Closing the window ends the process at once, wherever a worker is. Exit
// handlers are skipped on purpose: OpenSSL's would tear down what a worker may
// still be using (its trust store, its ciphers) and crash the process. Nothing
// is lost: the installation flushes what it writes, and the next run's cleanup
// removes whatever a run left behind.
[[noreturn]] void end_process() {
#if defined(__SANITIZE_ADDRESS__)
  // The leak check would otherwise have run among the skipped exit handlers.
  __lsan_do_leak_check();
#endif
  std::_Exit(0);
}

}  // namespace

void start_clicked(GtkButton*, gpointer) {
  show_run_started();
  try {
    std::thread(Installer::run).detach();
  } catch (const std::system_error&) {
    // Without a worker nothing would ever re-enable Start.
    gui_finish_error(worker_start_failed);
  }
}

int main(int argc, char* argv[]) {
  gtk_init(&argc, &argv);
  use_front_end(window_bridge);
  GtkWidget* window = build_wizard_window(G_CALLBACK(start_clicked));
  gtk_widget_show_all(window);
  gtk_main();
  end_process();
}
