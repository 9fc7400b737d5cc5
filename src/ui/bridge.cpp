#include "ui/bridge.h"

#include <memory>
#include <string>

#include "report/outcome_texts.h"
#include "ui/accessibility.h"
#include "ui/widgets.h"

namespace {

// g_idle_add hands each payload to the main thread under GLib's own futex-based
// lock, which ThreadSanitizer cannot see; these tell it about the hand-over in
// a -fsanitize=thread build and are nothing otherwise.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
void hand_over(void* payload) { __tsan_release(payload); }
void take_over(void* payload) { __tsan_acquire(payload); }
#else
void hand_over(void*) {}
void take_over(void*) {}
#endif

constexpr char success_markup_open[] = "<span foreground='green'><b>";
constexpr char error_markup_open[] = "<span foreground='red'><b>";
constexpr char markup_close[] = "</b></span>";

struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFree>;

gboolean apply_status(gpointer data) {
  take_over(data);
  GText text(static_cast<gchar*>(data));
  gtk_label_set_text(GTK_LABEL(status_label), text.get());
  return G_SOURCE_REMOVE;
}

gboolean apply_progress(gpointer data) {
  take_over(data);
  std::unique_ptr<double> fraction(static_cast<double*>(data));
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_bar), *fraction);
  return G_SOURCE_REMOVE;
}

gboolean apply_success(gpointer) {
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_bar), 1.0);
  const std::string markup =
      success_markup_open + std::string(texts::installation_succeeded) + markup_close;
  gtk_label_set_markup(GTK_LABEL(status_label), markup.c_str());
  gtk_widget_grab_focus(status_label);
  announce(status_label, texts::installation_succeeded);
  return G_SOURCE_REMOVE;
}

gboolean apply_error(gpointer data) {
  take_over(data);
  GText markup(static_cast<gchar*>(data));
  gtk_label_set_markup(GTK_LABEL(status_label), markup.get());
  gtk_widget_set_sensitive(start_button, TRUE);
  // On Start, Return retries at once.
  gtk_widget_grab_focus(start_button);
  announce(status_label, gtk_label_get_text(GTK_LABEL(status_label)));
  return G_SOURCE_REMOVE;
}

void queue(GSourceFunc apply, void* payload) {
  hand_over(payload);
  g_idle_add(apply, payload);
}

void set_status(const std::string& text) { queue(apply_status, g_strdup(text.c_str())); }

void set_progress(double fraction, long long, long long) {
  queue(apply_progress, new double(fraction));
}

void finish_success() { g_idle_add(apply_success, nullptr); }

void finish_error(const std::string& message, const std::string&) {
  // Error texts carry file paths, which may hold '<' or '&' or bytes of a
  // legacy encoding; either would make the markup invalid and the error would
  // never be shown. Invalid bytes become replacement characters.
  GText valid(g_utf8_make_valid(message.c_str(), static_cast<gssize>(message.size())));
  GText escaped(g_markup_escape_text(valid.get(), -1));
  const std::string markup = error_markup_open + std::string(escaped.get()) + markup_close;
  queue(apply_error, g_strdup(markup.c_str()));
}

}  // namespace

const FrontEnd window_bridge{set_status, set_progress, finish_success, finish_error};
