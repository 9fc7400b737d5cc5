/*
 * Builds the real wizard window and records what its status label, progress bar and accessible
 * object report through GTK signals. The handlers are connected right after the build and before
 * the window is shown, and they append to the probe's histories. Updates queued for the main loop
 * become visible only when drain() or run_until() runs it, so tests call one of these before they
 * look.
 */
#include "window_probe.h"

#include <thread>

#include "ui/widgets.h"
#include "ui/wizard_window.h"

namespace {

// Shared by all probes in the process and never reset; each probe subtracts the count it found at
// its construction. With 3 clicks before and 4 now, clicks() gives 1.
int start_clicks = 0;

void count_start_click(GtkButton*, gpointer user_data) {
  // Clicks that arrive with other user data are left out, so wrong wiring shows up as a missing
  // click.
  if (user_data == nullptr) {
    ++start_clicks;
  }
}

}  // namespace

WindowProbe::WindowProbe()
    : window_(build_wizard_window(G_CALLBACK(count_start_click))), clicks_before_(start_clicks) {
  // Held so that a test may destroy the window itself.
  g_object_ref(window_);
  g_signal_connect(status_label, "notify::label", G_CALLBACK(on_label), this);
  g_signal_connect(progress_bar, "notify::fraction", G_CALLBACK(on_fraction), this);
  g_signal_connect(gtk_widget_get_accessible(status_label), "announcement",
                   G_CALLBACK(on_announcement), this);
  gtk_widget_show_all(window_);
  drain();
}

WindowProbe::~WindowProbe() {
  // Pending updates are run while the widgets still exist and the handlers can still write to this
  // object.
  drain();
  // Destroying the window outside a main loop must not try to quit one.
  g_signal_handlers_disconnect_by_func(window_, reinterpret_cast<gpointer>(gtk_main_quit), nullptr);
  gtk_widget_destroy(window_);
  drain();
  // Releases the reference taken in the constructor, which kept window_ valid even if the test had
  // already destroyed the window.
  g_object_unref(window_);
}

void WindowProbe::drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool WindowProbe::run_until(const std::function<bool()>& done, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // Iterates without blocking and sleeps briefly when idle, so the deadline is noticed even if
    // no event ever comes.
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Asked once more, so a condition met by the last iteration before the deadline still counts.
  return done();
}

std::string WindowProbe::status() const { return gtk_label_get_label(GTK_LABEL(status_label)); }

double WindowProbe::fraction() const {
  return gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(progress_bar));
}

bool WindowProbe::start_sensitive() const { return gtk_widget_get_sensitive(start_button); }

GtkWidget* WindowProbe::focus() const { return gtk_window_get_focus(GTK_WINDOW(window_)); }

int WindowProbe::clicks() const { return start_clicks - clicks_before_; }

// A notify signal says only that the property was set, so the handler reads the current value back
// from the widget.
void WindowProbe::on_label(GObject* label, GParamSpec*, gpointer self) {
  static_cast<WindowProbe*>(self)->statuses_.emplace_back(gtk_label_get_label(GTK_LABEL(label)));
}

void WindowProbe::on_fraction(GObject* bar, GParamSpec*, gpointer self) {
  static_cast<WindowProbe*>(self)->fractions_.push_back(
      gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)));
}

void WindowProbe::on_announcement(AtkObject*, const gchar* text, gpointer self) {
  static_cast<WindowProbe*>(self)->announcements_.emplace_back(text);
}
