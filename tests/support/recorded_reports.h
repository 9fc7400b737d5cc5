#pragma once

#include <mutex>
#include <string>
#include <vector>

// The front end of a test without a window, registered for the recorder's
// lifetime: every report of the stages kept in order, from any thread.
class RecordedReports {
 public:
  RecordedReports();
  ~RecordedReports();
  RecordedReports(const RecordedReports&) = delete;
  RecordedReports& operator=(const RecordedReports&) = delete;

  // How the outcome stands among the lines.
  static constexpr char success_line[] = "success";
  static std::string error_line(const std::string& message) { return "error: " + message; }

  // Each status text, and each outcome as success_line or error_line, in the
  // order reported.
  std::vector<std::string> lines() const;
  // The last of them; empty when nothing was reported.
  std::string last_line() const;
  // The last status text, or the message of an error reported after it: what
  // the window's status line would say, without its markup.
  std::string last_text() const;
  bool ended_in_error() const;
  // The cause given with the last error; empty when none was.
  std::string cause() const;
  // The last fraction reported; 0 when none was.
  double fraction() const;
  // Every fraction, in the order reported.
  std::vector<double> fractions() const;

 private:
  static void set_status(const std::string& text);
  static void set_progress(double fraction, long long, long long);
  static void finish_success();
  static void finish_error(const std::string& message, const std::string& cause);

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::string last_text_;
  bool ended_in_error_ = false;
  std::string cause_;
  std::vector<double> fractions_;
};
