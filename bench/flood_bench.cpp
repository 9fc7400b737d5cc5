// The wizard window and the real bridge while a worker downloads the updater's
// program file: prints whether it arrived, how many bar updates were applied
// (one per progress report with a known total), the longest time in ms the main
// loop was late for a 5 ms timer, and the ms from the end of the transfer to
// the last bar update applied (negative: applied before the transfer
// returned). Needs a display; HOME names a scratch folder.

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "install/components.h"
#include "transfer/downloader.h"
#include "transfer/request_url.h"
#include "ui/bridge.h"
#include "ui/widgets.h"
#include "ui/wizard_window.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto tick = std::chrono::milliseconds(5);

std::atomic<bool> worker_done{false};
Clock::time_point transfer_end;
Clock::time_point last_update;
Clock::time_point last_tick;
double worst_lateness_ms = 0;
long updates_applied = 0;

void on_fraction(GObject*, GParamSpec*, gpointer) {
  ++updates_applied;
  last_update = Clock::now();
}

gboolean on_tick(gpointer) {
  const auto now = Clock::now();
  const std::chrono::duration<double, std::milli> late = now - last_tick - tick;
  worst_lateness_ms = std::max(worst_lateness_ms, late.count());
  last_tick = now;
  // Finish once the worker is done and the loop has nothing left to apply.
  if (worker_done && !g_main_context_pending(nullptr)) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void noop(GtkButton*, gpointer) {}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  use_front_end(window_bridge);
  GtkWidget* window = build_wizard_window(G_CALLBACK(noop));
  g_signal_connect(progress_bar, "notify::fraction", G_CALLBACK(on_fraction), nullptr);
  gtk_widget_show_all(window);

  const std::string destination = std::string(g_get_home_dir()) + "/flood.bin";
  bool downloaded = false;
  std::thread worker([&] {
    downloaded = Downloader::download(request_url(updater_component.remote_program), destination);
    transfer_end = Clock::now();
    worker_done = true;
  });
  last_tick = Clock::now();
  g_timeout_add(static_cast<guint>(tick.count()), on_tick, nullptr);
  gtk_main();
  worker.join();

  const std::chrono::duration<double, std::milli> tail = last_update - transfer_end;
  std::printf("%d %ld %.1f %.1f\n", downloaded ? 1 : 0, updates_applied, worst_lateness_ms,
              tail.count());
  return downloaded ? 0 : 1;
}
