/*
 * Keeps what the stages report to the front end so that a test can read it back. The constructor
 * registers four static functions, which reach the live recorder through one file-wide pointer, so
 * one recorder may exist at a time. Writers and readers take the same mutex and readers return
 * copies, so a test may look while another thread is still reporting.
 */
#include "recorded_reports.h"

#include "report/gui.h"

namespace {

RecordedReports* recording = nullptr;

}  // namespace

RecordedReports::RecordedReports() {
  // Set before registering, because a report that arrives right after use_front_end already
  // dereferences it. The destructor goes the other way round for the same reason.
  recording = this;
  use_front_end({set_status, set_progress, finish_success, finish_error});
}

RecordedReports::~RecordedReports() {
  use_front_end({});
  recording = nullptr;
}

std::vector<std::string> RecordedReports::lines() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::string RecordedReports::last_line() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return lines_.empty() ? std::string() : lines_.back();
}

std::string RecordedReports::last_text() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return last_text_;
}

bool RecordedReports::ended_in_error() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return ended_in_error_;
}

std::string RecordedReports::cause() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return cause_;
}

double RecordedReports::fraction() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return fractions_.empty() ? 0 : fractions_.back();
}

std::vector<double> RecordedReports::fractions() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return fractions_;
}

void RecordedReports::set_status(const std::string& text) {
  const std::lock_guard<std::mutex> lock(recording->mutex_);
  recording->lines_.push_back(text);
  recording->last_text_ = text;
}

void RecordedReports::set_progress(double fraction, long long, long long) {
  const std::lock_guard<std::mutex> lock(recording->mutex_);
  recording->fractions_.push_back(fraction);
}

void RecordedReports::finish_success() {
  const std::lock_guard<std::mutex> lock(recording->mutex_);
  // last_text_ and cause_ stay as they are, so last_text() still gives the latest status after a
  // success.
  recording->lines_.emplace_back(success_line);
  recording->ended_in_error_ = false;
}

void RecordedReports::finish_error(const std::string& message, const std::string& cause) {
  const std::lock_guard<std::mutex> lock(recording->mutex_);
  recording->lines_.push_back(error_line(message));
  recording->last_text_ = message;
  recording->ended_in_error_ = true;
  recording->cause_ = cause;
}
