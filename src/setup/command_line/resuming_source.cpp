/*
 * Wraps the endpoint's program, manifest and signature transfers in retrying calls, each given an
 * observer that turns a retry notice into one reported line.
 */
#include "setup/command_line/resuming_source.h"

#include <cstdio>
#include <string>

#include "install/components.h"
#include "setup/command_line/console_report.h"
#include "transfer/request_url.h"
#include "transfer/signature_fetch.h"

namespace {

// %g drops trailing zeros: 1500 ms gives "1.5 s", 2000 ms gives "2 s".
std::string seconds_text(std::chrono::milliseconds wait) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(wait.count()) / 1000);
  return text;
}

}  // namespace

RetryObserver retry_reporter(const Component& component, const char* transfer) {
  // Compared by address, so a copy of updater_component would be named the application.
  const std::string name = &component == &updater_component ? "updater" : "application";
  // The name is held by copy but transfer as a bare pointer, so its text must outlive the
  // observer, as the string literals passed below do.
  return [name, transfer](const RetryNotice& notice) {
    std::string line = "retry " + std::to_string(notice.retry) + " of the " + name + "'s " +
                       transfer + " in " + seconds_text(notice.wait);
    // A retry from byte 0 names no position; one from 4096 adds ", from byte 4096" before the
    // cause.
    if (notice.from_byte > 0) {
      line += ", from byte " + std::to_string(notice.from_byte);
    }
    report_retry(line + ": " + notice.cause);
  };
}

const ProgramSource& resuming_endpoint_source() {
  static const ProgramSource source{
      [](const Component& component, const std::filesystem::path& destination) {
        return Downloader::transfer_file_resuming(request_url(component.remote_program),
                                                  destination,
                                                  retry_reporter(component, "download"));
      },
      [](const Component& component) {
        return Downloader::transfer_text_retrying(request_url(component.remote_manifest),
                                                  retry_reporter(component, "manifest"));
      },
      [](const Component& component) {
        return fetch_signature_retrying(component.remote_manifest,
                                        retry_reporter(component, "signature"));
      },
  };
  return source;
}
