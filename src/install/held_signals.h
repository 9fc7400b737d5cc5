#pragma once

#include <signal.h>

// While one lives, SIGHUP, SIGINT and SIGTERM wait: a dropped SSH session,
// a Ctrl-C or a stop request takes effect when it ends, once what it guards
// is whole, instead of cutting it in half. The commands it runs inherit the
// wait.
class HeldSignals {
 public:
  HeldSignals();
  // A signal that arrived meanwhile is delivered here.
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_;
};
