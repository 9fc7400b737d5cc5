#include "install/descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> interrupted{false};

void note_interruption(int) { interrupted = true; }

// A handler without SA_RESTART: a write blocked when it arrives fails with
// EINTR rather than going on.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = note_interruption;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, &before_);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &before_, nullptr); }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;

 private:
  struct sigaction before_ {};
};

// Whether the thread is in the write system call, as the kernel shows it.
bool in_write(pid_t thread) {
  std::ifstream call("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  return call >> number && number == SYS_write;
}

}  // namespace

TEST(WriteAll, GoesOnAfterASignalInterruptsAWriteThatWroteNothing) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const Descriptor reading(ends[0]);
  const Descriptor writing(ends[1]);
  ASSERT_EQ(::fcntl(reading.get(), F_SETFL, O_NONBLOCK), 0);
  const int capacity = ::fcntl(writing.get(), F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // Full, so that the next write blocks before writing a byte.
  const std::vector<char> filler(static_cast<std::size_t>(capacity), 'f');
  ASSERT_TRUE(write_all(writing.get(), filler.data(), filler.size()));

  const InterruptingSignal signal;
  interrupted = false;
  const pid_t writer = static_cast<pid_t>(::syscall(SYS_gettid));
  const pthread_t writer_thread = ::pthread_self();
  std::size_t drained = 0;
  std::thread reader([&] {
    for (int wait = 0; wait < 1000 && !in_write(writer); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::pthread_kill(writer_thread, SIGUSR1);
    for (int wait = 0; wait < 1000 && !interrupted; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Non-blocking and bounded: a writer that gave up sends nothing more.
    char buffer[4096];
    for (int wait = 0; wait < 400 && drained < filler.size() + 100; ++wait) {
      const ssize_t count = ::read(reading.get(), buffer, sizeof buffer);
      if (count > 0) {
        drained += static_cast<std::size_t>(count);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  });
  const std::string text(100, 't');
  const bool written = write_all(writing.get(), text.data(), text.size());
  reader.join();
  EXPECT_TRUE(interrupted);
  EXPECT_TRUE(written);
  EXPECT_EQ(drained, filler.size() + text.size());
}
