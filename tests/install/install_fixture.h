#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "endpoint.h"
#include "test_home.h"
#include "ui/widgets.h"
#include "window_probe.h"

// A window, an empty endpoint and a throwaway HOME for one stage test.
class InstallTest : public testing::Test {
 protected:
  // What the status line shows as text, markup taken away.
  static std::string shown_text() { return gtk_label_get_text(GTK_LABEL(status_label)); }

  static unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }

  std::filesystem::path units() const { return home / ".config/systemd/user"; }
  std::filesystem::path wants() const { return units() / "default.target.wants"; }

  static std::string red(const std::string& text) {
    return "<span foreground='red'><b>" + text + "</b></span>";
  }

  WindowProbe probe;
  TestEndpoint endpoint;
  TestHome home;
};

inline constexpr char success_line[] = "<span foreground='green'><b>Kurulum Tamamlandı</b></span>";
