#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "endpoint.h"
#include "recorded_reports.h"
#include "test_home.h"

// The reports recorded, an empty endpoint and a throwaway HOME for one stage
// test.
class InstallTest : public testing::Test {
 protected:
  // What the window's status line would show as text.
  std::string shown_text() const { return report.last_text(); }

  static unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }

  std::filesystem::path units() const { return home / ".config/systemd/user"; }
  std::filesystem::path wants() const { return units() / "default.target.wants"; }

  static std::string error_line(const std::string& text) {
    return RecordedReports::error_line(text);
  }

  RecordedReports report;
  TestEndpoint endpoint;
  TestHome home;
};

inline constexpr const char* success_line = RecordedReports::success_line;
