#include "report/gui.h"

namespace {

FrontEnd chosen{};

}  // namespace

void use_front_end(const FrontEnd& front_end) { chosen = front_end; }

void gui_set_status(const std::string& text) {
  if (chosen.set_status != nullptr) {
    chosen.set_status(text);
  }
}

void gui_set_progress(double fraction, long long received_bytes, long long total_bytes) {
  if (chosen.set_progress != nullptr) {
    chosen.set_progress(fraction, received_bytes, total_bytes);
  }
}

void gui_finish_success() {
  if (chosen.finish_success != nullptr) {
    chosen.finish_success();
  }
}

void gui_finish_error(const std::string& message, const std::string& cause) {
  if (chosen.finish_error != nullptr) {
    chosen.finish_error(message, cause);
  }
}
