#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// A stage's failure: what() is the installation's text for it, cause() why
// the transfer behind it went wrong, for a front end that can say more;
// empty when nothing more is known.
class StageFailure : public std::runtime_error {
 public:
  StageFailure(const std::string& text, std::string cause)
      : std::runtime_error(text), cause_(std::move(cause)) {}
  const std::string& cause() const { return cause_; }

 private:
  std::string cause_;
};
