/*
 * Blocks signals in the calling thread's mask for one scope.
 */
#include "install/held_signals.h"

#include <pthread.h>

#include <initializer_list>

HeldSignals::HeldSignals() : previous_() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
    sigaddset(&held, signal);
  }
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

// Restores the whole saved mask, so a signal blocked beforehand stays blocked.
HeldSignals::~HeldSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
