#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// A freshly built wizard window for one test, with everything the status
// line and the bar showed recorded as the main loop applied it.
class WindowProbe {
 public:
  WindowProbe();
  ~WindowProbe();
  WindowProbe(const WindowProbe&) = delete;
  WindowProbe& operator=(const WindowProbe&) = delete;

  GtkWidget* window() const { return window_; }

  // Runs the main loop until nothing is pending.
  void drain();
  // Runs the main loop until done() holds or the timeout passes; returns done().
  bool run_until(const std::function<bool()>& done, std::chrono::seconds timeout);

  // Label source text (markup where markup was set), in the order shown.
  const std::vector<std::string>& status_history() const { return statuses_; }
  const std::vector<double>& fraction_history() const { return fractions_; }
  // What the window announced to assistive technologies, in order.
  const std::vector<std::string>& announcements() const { return announcements_; }
  std::string status() const;
  double fraction() const;
  bool start_sensitive() const;
  // The widget that holds the window's keyboard focus, or null.
  GtkWidget* focus() const;

  // Times the handler given to the window ran with null user data, as wired.
  int clicks() const;

 private:
  static void on_label(GObject*, GParamSpec*, gpointer self);
  static void on_fraction(GObject*, GParamSpec*, gpointer self);
  static void on_announcement(AtkObject*, const gchar* text, gpointer self);

  GtkWidget* window_;
  std::vector<std::string> statuses_;
  std::vector<double> fractions_;
  std::vector<std::string> announcements_;
  int clicks_before_;
};
